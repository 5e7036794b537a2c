// Statement edge cases: line breaks, labels, loops and declarations in blocks.
function retBreak() {
  return
  "never";
}
print(retBreak());
var i = 1, j = 1;
i
++
j
print(i, j);
var x = 0;
try { eval("do x++; while (x < 3) print(x)"); } catch (e) { print(e.name); }
var k = 0;
do { if (++k < 5) continue; } while (k < 3);
print(k);
function sw(v) { var r = ""; switch (v) { default: r += "a"; case 1: r += "b"; } return r; }
print(sw(1), sw(2));
function hoist(c) { if (c) function inner() { return "declared"; } return typeof inner; }
print(hoist(false));
x: { break x; }
var o = {a: 1, b: 2, c: 3}, p = {x: 1, y: 2}, trail = "";
outer: for (var a in o) { for (var b in p) { trail += a + b; continue outer; } }
print(trail);
trail = "";
for (var a2 in o) { if (a2 == "b") break; trail += a2; }
print(trail);
trail = "";
lab: for (var a3 in o) { try { for (var b3 in p) { if (b3 == "y") break lab; trail += a3 + b3; } } finally { trail += "!"; } }
print(trail);
trail = "";
again: for (var a4 in o) { with ({w: a4}) { for (var b4 in p) { if (b4 == "x") continue again; } trail += w; } }
print(trail + "|");
var wb = "";
function twoWiths() { var r = ""; out2: for (var n = 0; n < 2; n++) { with ({a: n}) { with ({b: n}) { r += a + b; break out2; } } } return r + typeof a; }
print(twoWiths());
function longLoop() { var count = 0; while (count < 999999) count++; return count; }
print(longLoop());
var semi = 1
var after = 2
print(semi + after);
for (var f = 0, g = 10; f < g; f += 3, g--) ;
print(f, g);
function noReturn() {}
print(noReturn(), typeof noReturn());
var fromIf;
if (true) var fromIf = "block var";
print(fromIf);
