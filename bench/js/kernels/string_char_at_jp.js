// charAt and charCodeAt over a 2,000-character text of kana, kanji and
// ASCII, 20 times. The runner runs it in a UTF-8 realm and, converted, in
// a Shift_JIS realm; the character codes are the same in both.
function run() {
  var piece = 'かな漢字とASCIIの混じった文章です。カタカナ、ひらがな、数字123も入る。';
  var text = '';
  while (text.length < 2000) {
    text += piece;
  }
  text = text.substring(0, 2000);
  var sum = 0;
  for (var round = 0; round < 20; round++) {
    for (var i = 0; i < text.length; i++) {
      sum = (sum + text.charCodeAt(i) + (text.charAt(i) == '字' ? 1 : 0)) | 0;
    }
  }
  return text.length + ' ' + sum;
}
