// Closure calls: functions that read and write their captured variables.
function counter(step) {
  var value = 0;
  return function (x) {
    value = (value + step + x) | 0;
    return value;
  };
}
function drive(f, n) {
  var last = 0;
  for (var i = 0; i < n; i++) {
    last = f(i & 3);
  }
  return last;
}
function run() {
  var total = 0;
  for (var round = 0; round < 10; round++) {
    total = (total + drive(counter(round), 200000)) | 0;
  }
  return total;
}
