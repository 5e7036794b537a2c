// Operators on primitives.
print(1 + 2, "a" + 1, 1 + "a", 7 - 2.5, 7 % 3, 2 * 3, 7 / 2, -7 % 3, 1 / 0, -1 / 0);
print(5 & 3, 5 | 3, 5 ^ 3, ~5, 1 << 4, -16 >> 2, -16 >>> 28, 1 << 33);
print(1 < 2, 2 <= 1, 3 > 2, 3 >= 4, "a" < "b", "10" < "9", 10 < 9);
print(1 == "1", 1 === "1", 1 != 2, 1 !== 1, null == undefined, null === undefined, 0 == "", NaN == NaN);
print(!0, !"x", +"3", -"2", +true, typeof void 0, typeof "s", typeof 1, typeof null, typeof true);
print(typeof y, typeof print, typeof {});
print((1, 2, 3), 0 || "x", 1 && "y", 0 && "z", "" || 0, null || undefined);
print(true ? "t" : "f", 0 ? "t" : "f", 1 ? 2 ? "a" : "b" : "c");
var o = {a: 1, b: "two"};
print("a" in o, "c" in o, "toString" in o, o.a, o["b"], o["a" + ""], o.missing);
function F() {}
var f = new F();
print(f instanceof F, o instanceof F, f instanceof Object, o instanceof Object);
print(0.1 + 0.2, 1e21, 1e-7, 123456789012345680000, -0, 2147483647 + 1, -2147483648 - 1);
