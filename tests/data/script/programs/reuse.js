// Objects that die while their properties were just read, and new objects
// made after them: a new object must see only its own properties, never a
// dead one's, whatever its place in the engine's tables.
function fresh(i) {
  var o = {};
  var before = o.v;
  o.v = i;
  var after = o.v;
  return before === undefined && after === i;
}
var wrong = 0;
for (var i = 0; i < 3000; i++) if (!fresh(i)) wrong++;
print("fresh", wrong);

// The same with several names, one of them deleted before the object dies,
// and an inherited one shadowed and unshadowed.
function Shape() {}
Shape.prototype.v = "inherited";
function mixed(i) {
  var o = new Shape();
  var seen = o.v + "," + o.w + "," + o.x;
  o.w = i;
  o.x = -i;
  o.v = "own";
  var read = o.v + o.w + o.x;
  delete o.x;
  delete o.v;
  return seen + "|" + o.v + "," + o.x + "," + (o.w === i);
}
var answers = {};
var kinds = 0;
for (i = 0; i < 3000; i++) {
  var a = mixed(i);
  if (!answers.hasOwnProperty(a)) { answers[a] = 1; if (++kinds <= 3) print(a); }
}
print("kinds", kinds);

// Objects kept alive beside dying ones keep their values.
var kept = {};
for (i = 0; i < 200; i++) {
  var k = {n: i};
  kept[i] = k;
  for (var j = 0; j < 5; j++) { var d = {n: -1}; d.n = j; }
}
var bad = 0;
for (i = 0; i < 200; i++) if (kept[i].n !== i) bad++;
print("kept", bad);
