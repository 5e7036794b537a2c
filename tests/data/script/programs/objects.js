// with, for-in, delete.
var o = {a: 1, b: 2, c: 3};
var keys = "";
for (var k in o) keys += k;
print(keys);
function Base() { this.own = 1; }
Base.prototype.inherited = 2;
Base.prototype.own = "shadowed";
var b = new Base();
keys = "";
for (k in b) keys += k + ",";
print(keys);
var n = 0;
for (k in null) n++;
for (k in undefined) n++;
print(n);
keys = "";
outer: for (k in o) { for (var j in o) { if (j == "b") continue outer; keys += k + j + " "; } }
print(keys);
var target = {};
for (target.prop in o) {}
print(target.prop);
print(delete o.a, "a" in o, o.a, delete o.zz);
try { print(eval("delete 3")); } catch (e) { print(e.name); }
var x = 10;
with (o) { print(b, c, x); b = 20; x = 11; var fromWith = "w"; }
print(o.b, x, fromWith);
var deep = {a: {b: {c: "deep"}}};
print(deep.a.b.c, deep["a"]["b"].c);
deep.a.b.c = "changed"; print(deep.a.b.c);
var lit = {"quoted key": 1, 2: "two", x: {y: 3}};
print(lit["quoted key"], lit[2], lit["2"], lit.x.y);
print(o.hasOwnProperty("b"), o.hasOwnProperty("toString"));
