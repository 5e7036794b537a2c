// call and apply, the Function constructor, new and instanceof.
var gl = this;
function who() { return this === gl ? "global" : typeof this; }
print(who.call(), who.call(null), who.call(undefined), who.apply(), who.call({}));
function args() { return arguments.length + ":" + Array_join(arguments); }
function Array_join(a) { var s = ""; for (var i = 0; i < a.length; i++) s += (i ? "," : "") + a[i]; return s; }
print(args.call(null, 1, 2), args.apply(null, null), args.apply(null, undefined));
try { print(args.apply(null, {length: 2, 0: "a", 1: "b"})); } catch (e) { print(e.name); }
function passThrough() { return args.apply(this, arguments); }
print(passThrough(7, 8, 9));
try { args.apply(null, "str"); } catch (e) { print(e.name); }
try { args.apply(null, 5); } catch (e) { print(e.name); }
try { who.call.call(5); } catch (e) { print(e.name); }
print(who.call.length, who.apply.length, typeof who.call);
var add = new Function("a", "b", "return a + b");
var add2 = Function("a, b", "c", "return a + b + c");
var none = new Function();
print(add(1, 2), add2(1, 2, 3), none(), add.length, add2.length);
try { new Function("a", "return ("); } catch (e) { print(e.name); }
try { Function("a b", "return 1"); } catch (e) { print(e.name); }
var shadowed = "global";
function makeF() { var shadowed = "local"; return new Function("return shadowed"); }
print(makeF()());
function P() {}
P.prototype = 7;
var p = new P();
print(typeof p, p instanceof Object, Object.prototype.isPrototypeOf(p));
function Q() {}
var q = new Q();
Q.prototype = {};
print(q instanceof Q, new Q() instanceof Q);
try { q instanceof {}; } catch (e) { print(e.name); }
function R() {}
R.prototype = null;
print(new R() instanceof Object);
try { ({}) instanceof R; } catch (e) { print(e.name); }
print(5 instanceof Object, null instanceof Object, who instanceof Function, who instanceof Object);
function Shape() {}
function Sq() {}
Sq.prototype = new Shape();
var sq = new Sq();
print(sq instanceof Sq, sq instanceof Shape, sq.constructor === Shape);
print(who.toString === Function.prototype.toString, typeof who.toString());
print(Object.prototype.toString.call(who), Object.prototype.toString.call(null === null ? {} : 0));
var bound = {v: "o"};
function getV(extra) { return this.v + extra; }
print(getV.call(bound, "!"), getV.apply(bound, (function () { return arguments; })("?")));
