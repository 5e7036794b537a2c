// switch: default first, fall through, strict comparison, break and return.
function sw(v) {
  var r = "";
  switch (v) {
    default: r += "d";
    case 1: r += "1";
    case 2: r += "2"; break;
    case "3": r += "s3";
  }
  return r;
}
print(sw(1), sw(2), sw("3"), sw(3), sw(4));
function sw2(v) {
  switch (v) { case 1: return "one"; case 2: return "two"; }
  return "none";
}
print(sw2(1), sw2(2), sw2(5));
var log = "";
function key(k) { log += k; return k; }
switch (key(2)) { case key(1): log += "a"; case key(2): log += "b"; case key(3): log += "c"; }
print(log);
var hits = 0;
for (var i = 0; i < 4; i++) {
  switch (i % 2) { case 0: continue; default: hits++; }
}
print(hits);
lbl: for (var j = 0; j < 3; j++) {
  switch (j) { case 1: break lbl; }
  print("j", j);
}
switch (1) {}
print("empty");
