// join over 10,000 mixed elements and a concatenation loop building the
// same text by hand; the two lengths are the check value.
function run() {
  var a = [];
  for (var i = 0; i < 10000; i++) {
    a.push(i % 3 ? i : 'x' + i);
  }
  var joined = a.join(',');
  var built = '';
  for (i = 0; i < a.length; i++) {
    built = built.concat(i ? ',' : '', a[i]);
  }
  return joined.length + ' ' + built.length + ' ' + (joined == built);
}
