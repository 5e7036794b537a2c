// A string += loop: 20,000 appends of short pieces; the whole text is the
// check value (reading its length needs the String built-in).
function run() {
  var s = '';
  for (var i = 0; i < 20000; i++) {
    s += 'ab' + (i % 10);
  }
  return s;
}
