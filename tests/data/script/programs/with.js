// with: lookups, assignment, declarations and closures made inside.
var o = {a: 1, b: 2};
var a = "global a", c = "global c";
with (o) { print(a, b, c); a = 10; c = "set c"; var b = 20; var d = 30; }
print(o.a, o.b, o.d, a, c, d);
function f() { var x = "local"; var w = {x: "w"}; with (w) { return function () { return x; }; } }
print(f()());
var w2 = {v: 1};
var g;
with (w2) { g = function () { return v; }; }
w2.v = 2;
print(g());
function P() {}
P.prototype.inh = "inherited";
with (new P()) { print(inh); }
var obj = {m: function () { return this === obj; }};
with (obj) { print(m()); }
var count = 0;
with ({}) { count++; }
print(count);
function thrower() { var z = {q: 1}; try { with (z) { throw q; } } catch (e) { return e; } }
print(thrower());
var nested = {a: "outer"}, inner = {b: "inner"};
with (nested) with (inner) print(a, b);
with ({undefined: "shadowed"}) print(undefined);
try { with (null) print("no"); } catch (e) { print(e.name); }
