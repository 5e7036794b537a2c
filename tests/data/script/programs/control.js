// Statements: if, loops, labels, switch.
var out = "";
for (var i = 0; i < 5; i++) { if (i == 1) continue; if (i == 4) break; out += i; }
print(out);
var j = 0;
while (j < 3) j++;
print(j);
var k = 10;
do { k++; } while (k < 5);
print(k);
out = "";
outer: for (var a = 0; a < 3; a++) {
  for (var b = 0; b < 3; b++) {
    if (b == 1) continue outer;
    if (a == 2) break outer;
    out += a + "" + b + " ";
  }
}
print(out);
blk: { out = "in"; break blk; out = "after"; }
print(out);
if (0) print("no"); else if ("") print("no"); else print("else");
var count = 0;
for (;;) { if (++count > 4) break; }
print(count);
