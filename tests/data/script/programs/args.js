// arguments aliasing, length, callee and f.arguments.
function a1(x, y) { arguments[1] = "y2"; return x + " " + y + " " + arguments.length; }
print(a1("x"), a1("x", "y"));
function a2(x) { x = 9; return arguments[0]; }
print(a2(1), a2());
function a3(x) { arguments[0] = 5; return x; }
print(a3(1), a3());
function a4(x, x2) { var s = ""; for (var i = 0; i < arguments.length; i++) s += arguments[i]; return s; }
print(a4(1, 2, 3, 4));
function a5() { return arguments.callee === a5; }
print(a5());
function a6(x) { var arguments; return typeof arguments; }
print(a6(1));
function a7(x) { function arguments() {} return typeof arguments; }
print(a7(1));
function a8(arguments) { return arguments; }
function a8e(arguments) { eval("1"); return arguments; }
var a8c = (function (arguments) { return function () { return arguments; }; })("captured");
print(a8("param"), a8(), a8e("with eval"));
function a9() { return a9.arguments === null ? "null" : typeof a9.arguments; }
try { print(a9(), a9.arguments); } catch (e) { print(e.name); }
function outer() { return inner(); }
function inner() { return outer.arguments[0] + inner.arguments.length; }
try { print(outer("o", "p")); } catch (e) { print(e.name); }
function a10(x) { arguments.length = 7; return arguments.length; }
print(a10(1));
function a11(x) { delete arguments[0]; arguments[0] = 2; return x; }
print(a11(1));
function a12() { var s = ""; for (var k in arguments) s += k; return s; }
print(a12("a", "b") === "" ? "hidden" : "enumerable");
function a13(a, b) { b = 3; return arguments[1]; }
print(a13(1));
function a14(a) { return typeof arguments + " " + (arguments instanceof Object); }
print(a14());
