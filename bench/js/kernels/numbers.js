// Number and Math built-ins: 20,000 rounds of radix and digit texts of
// integers and binary fractions (read back by parseInt and parseFloat),
// the rounding functions, max and min, pow with integer exponents, sqrt of
// squares and random. Every result summed is exact, so the engines agree
// on the check value.
function run() {
  var total = 0;
  for (var i = 0; i < 20000; i++) {
    var x = i / 4 - 2500;
    total += parseInt(i.toString(16), 16) + parseInt(i.toString(2), 2) + parseInt((i * 7).toString(36), 36);
    total += parseFloat(x.toFixed(1)) + parseFloat((x * 1000).toExponential(3)) + parseFloat((i + 0.5).toPrecision(7));
    total += Math.floor(x) + Math.ceil(x) + Math.round(x) + Math.abs(x);
    total += Math.max(x, i % 7, -3) + Math.min(x, i % 5, 3);
    total += Math.pow(i % 13, 3) + Math.sqrt(i * i);
    if (Math.random() < 1) total++;
  }
  return total;
}
