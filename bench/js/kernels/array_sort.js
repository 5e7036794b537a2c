// Sorting 1,000 numbers: the default order (elements compared as text) and
// a numeric comparator, from the same pseudo-random sequence each round.
function numbers(n) {
  var a = [];
  var x = 12345;
  for (var i = 0; i < n; i++) {
    x = (x * 1103515245 + 12345) % 2147483648;
    a.push(x % 100000);
  }
  return a;
}
function run() {
  var plain = numbers(1000).sort();
  var compared = numbers(1000).sort(function (a, b) { return a - b; });
  return plain.slice(0, 5).join() + ' ' + compared.slice(995).join();
}
