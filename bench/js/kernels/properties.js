// Property loops over 100,000 objects: made into a table keyed by number,
// then read and written five times over.
var COUNT = 100000;
function make() {
  var table = {};
  for (var i = 0; i < COUNT; i++) {
    table[i] = { a: i, b: i & 7, next: null };
  }
  return table;
}
function pass(table) {
  var sum = 0;
  for (var i = 0; i < COUNT; i++) {
    var o = table[i];
    o.a = (o.a + o.b) | 0;
    sum = (sum + o.a) | 0;
  }
  return sum;
}
function run() {
  var table = make();
  var result = 0;
  for (var round = 0; round < 5; round++) {
    result = (result + pass(table)) | 0;
  }
  return result;
}
