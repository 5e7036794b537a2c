// Closures, calls, this, arguments, constructors.
function counter() { var n = 0; return function () { return ++n; }; }
var c1 = counter(), c2 = counter();
print(c1(), c1(), c2(), c1());
function adder(a) { return function (b) { return a + b; }; }
print(adder(2)(3), adder("x")("y"));
var fact = function f(n) { return n <= 1 ? 1 : n * f(n - 1); };
print(fact(10));
function args() { return arguments.length + ":" + arguments[0] + ":" + arguments[2]; }
print(args(1, 2, 3), args());
function alias(a) { arguments[0] = "changed"; return a; }
print(alias("orig"));
function alias2(a) { a = "set"; return arguments[0]; }
print(alias2("orig"));
var obj = {name: "obj", get: function () { return this.name; }};
var name = "global";
var loose = obj.get;
print(obj.get(), loose());
function Point(x, y) { this.x = x; this.y = y; }
Point.prototype.sum = function () { return this.x + this.y; };
var p = new Point(3, 4);
print(p.sum(), p.x, p.constructor == Point);
function Ret5() { this.a = 1; return 5; }
function RetObj() { this.a = 1; return {b: 2}; }
print(new Ret5().a, new RetObj().b, new RetObj().a);
function Replaced() {}
Replaced.prototype = 7;
var r = new Replaced();
print(typeof r, r instanceof Object);
function sum() { var t = 0; for (var i = 0; i < arguments.length; i++) t += arguments[i]; return t; }
function viaApply() { return sum.apply(null, arguments); }
print(sum.call(null, 1, 2, 3), viaApply(4, 5), sum.call());
function who() { return this === undefined ? "undefined" : typeof this; }
print(who.call(obj), who());
function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }
print(fib(15));
function hoisted() { return inner(); function inner() { return "hoisted"; } }
print(hoisted());
function early() { return v; var v = 1; }
print(early());
function later() { var late = 1; return function () { return late; }; }
var keep = later(); print(keep(), later()());
print(typeof function () {}, (function () { return 9; })());
function outerArgs(a) { return typeof outerArgs.arguments + " " + outerArgs.arguments[0]; }
try { print(outerArgs("first"), outerArgs.arguments); } catch (e) { print(e.name); }
var capturedLater = (function () { var hits = 0; function inc() { return ++hits; } inc(); return inc; })();
print(capturedLater(), capturedLater());
function escapes() { var local = "kept"; return function () { return local; }; }
var e1 = escapes(), e2 = escapes();
print(e1(), e2(), escapes()());
var made = new Function("a", "b", "return a * b;");
print(made(6, 7), Function("return 'no args';")(), typeof made);
