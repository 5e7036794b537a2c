// Regular-expression searches over about 1 MB of page-like text (made once,
// outside the timed rounds): a literal the text lacks, a class pattern
// with a group that matches near the end, and a global scan counting
// every word.
var TEXT = (function () {
  var pieces = ['<p class="intro">The quick brown fox jumps over the lazy dog. ',
                'Lorem ipsum dolor sit amet, consectetur adipiscing elit 1234. ',
                '<a href="/path/to/page.html">link text</a> and more words ', '</p>\n'];
  var parts = [];
  var size = 0;
  for (var i = 0; size < 1048576; i++) {
    parts.push(pieces[i % 4]);
    size += pieces[i % 4].length;
  }
  parts.push('order number 98765-4321 at the end');
  return parts.join('');
})();
function run() {
  var missing = TEXT.search(/zebra crossing/);
  var found = /(\d+)-\d{4} at the end/.exec(TEXT);
  var words = 0;
  var word = /[A-Za-z]+/g;
  while (word.exec(TEXT)) words++;
  return TEXT.length + ' ' + missing + ' ' + found.index + ' ' + found[1] + ' ' + words;
}
