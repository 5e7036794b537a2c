// for-in order, shadowing, deletion and additions during the walk.
function keys(o) { var t = ""; for (var k in o) t += k + ","; return t; }
print(keys({b: 1, a: 2, c: 3}));
function P() { this.own = 1; }
P.prototype.inherited = 2;
P.prototype.shadowed = 3;
var p = new P();
p.shadowed = 4;
print(keys(p));
var seen = "";
for (var k in p) seen += k + "=" + p[k] + ";";
print(seen);
var o = {x: 1, y: 2, z: 3}, visited = "";
for (var k2 in o) { visited += k2; if (k2 == "x") delete o.y; }
print(visited);
var nothing = 0;
for (var k3 in null) nothing++;
for (var k4 in undefined) nothing++;
print(nothing);
var target = {};
for (target.name in {first: 1, second: 2});
print(target.name);
var last;
for (last in {p: 1, q: 2}) ;
print(last);
function Q() {}
Q.prototype = {base: 1};
var q = new Q();
q.base = "own";
var count = 0;
for (var k7 in q) count++;
print(count);
var withToString = {toString: 1, valueOf: 2, hasOwnProperty: 3};
print(keys(withToString));
print(keys(Object.prototype), keys(function () {}));
