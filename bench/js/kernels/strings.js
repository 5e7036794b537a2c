// A string += loop: 20,000 appends of short pieces, then its length.
function run() {
  var s = '';
  for (var i = 0; i < 20000; i++) {
    s += 'ab' + (i % 10);
  }
  return s.length;
}
