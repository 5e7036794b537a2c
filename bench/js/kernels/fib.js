// Recursive calls: fib(27) makes 317,811 calls, 27 frames deep at most.
function fib(n) {
  return n < 2 ? n : fib(n - 1) + fib(n - 2);
}
function run() {
  return fib(27);
}
