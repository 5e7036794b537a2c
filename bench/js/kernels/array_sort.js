// Sorting SORT_SIZE numbers (1,000 or 10,000, set by the runner's variant)
// in the default order (elements compared as text) or, when
// SORT_COMPARATOR is true, with a numeric comparator, from the same
// pseudo-random sequence each round. The check value holds both ends and
// the number of elements out of order.
function numbers(n) {
  var a = [];
  var x = 12345;
  for (var i = 0; i < n; i++) {
    // 69069 x + 1 stays below 2^53, so every engine computes it exactly.
    x = (x * 69069 + 1) % 4294967296;
    a.push(x % 1000000);
  }
  return a;
}
function run() {
  var a = numbers(SORT_SIZE);
  if (SORT_COMPARATOR) {
    a.sort(function (p, q) { return p - q; });
  } else {
    a.sort();
  }
  var unordered = 0;
  for (var i = 1; i < a.length; i++) {
    if (SORT_COMPARATOR ? a[i - 1] > a[i] : String(a[i - 1]) > String(a[i])) unordered++;
  }
  return a.slice(0, 5).join() + ' ' + a.slice(a.length - 5).join() + ' ' + unordered;
}
