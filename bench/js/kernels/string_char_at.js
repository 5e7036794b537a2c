// charAt and charCodeAt over a 2,000-character text, 20 times.
function run() {
  var text = '';
  for (var i = 0; i < 2000; i++) {
    text += String.fromCharCode(97 + i % 26);
  }
  var sum = 0;
  for (var round = 0; round < 20; round++) {
    for (i = 0; i < text.length; i++) {
      sum = (sum + text.charCodeAt(i) + (text.charAt(i) == 'q' ? 1 : 0)) | 0;
    }
  }
  return sum;
}
