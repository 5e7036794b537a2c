// Expression edge cases: folding, references, this of calls, ++ and --.
var x = 1;
print(1 + 2 * 3, "a" + "b", x + 1 + 2, "s" + 1 + 2, 1 + 2 + "s");
var a = 0;
print(a ? 1 : 2 + 3, (a && 1) + 2, (1, 2), (a, 2));
var obj = {c: function () { return this === obj; }};
var gl = this;
var b = obj;
print((a || b).c(), (null || obj).c());
var loose = obj.c;
function thisOf() { return this === gl; }
print(loose(), (a || thisOf)(), thisOf());
var m = {f: thisOf};
print(m.f(), (m.f)(), (0, m.f)());
var deep = {b: {c: 0}};
deep.b.c = 1;
print(deep.b.c);
var n = 5;
print(n++ + ++n, n-- - --n, n);
print(-"3", +"", +" 12 ", +"0x10", -null, +undefined, !"", !"0", ~5, ~~"7.9");
print(typeof null, typeof undefined, typeof {}, typeof "", typeof 1, typeof true, typeof thisOf, typeof notDeclared);
print(void 0, void "x", typeof void 0);
print(1 == "1", null == undefined, null == 0, "" == 0, NaN == NaN, "a" < "b", "10" < "9", 10 < "9");
print(1 === 1.0, "1" !== 1, null === null, undefined === void 0);
print(7 / 2, 7 % 3, -7 % 3, 7 % -3, 5.5 % 2, 1 / 0, -1 / 0, 0 / 0);
print(1 << 31, -1 >>> 0, -1 >> 1, 1 << 32, 5 & 3, 5 | 3, 5 ^ 3);
print("b" in {b: 1}, "toString" in {}, 0.1 + 0.2, 1e21, 1e-7, 123456789012345680000);
var cond = 0 ? "t" : "" ? "t2" : "f";
print(cond, 1 && "last", 0 || null || "end", 0 && x++, x);
function F() { this.v = 1; }
print(new F().v, new F instanceof F, typeof new F, new F() instanceof Object);
var ctor = {F: F};
print(new ctor.F().v);
var chain = {a: {b: function () { return {c: "called"}; }}};
print(chain.a.b().c, chain["a"]["b"]()["c"]);
print(2 * (3 + 4), (2 * 3) + 4, 2 - 3 - 4, 2 - (3 - 4), 16 / 4 / 2);
var s = "str";
s += s;
print(s);
