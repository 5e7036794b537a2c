// A counting loop: ten runs of 900,000 iterations, each in its own frame.
function count(n) {
  var sum = 0;
  for (var i = 0; i < n; i++) {
    sum = (sum + i) | 0;
  }
  return sum;
}
function run() {
  var total = 0;
  for (var round = 0; round < 10; round++) {
    total = (total + count(900000)) | 0;
  }
  return total;
}
