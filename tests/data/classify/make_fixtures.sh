#!/bin/sh
# Makes the classifier and body-reader fixtures with glibc iconv, the oracle
# for every conversion the tests check. Run from anywhere:
#   sh tests/data/classify/make_fixtures.sh
# Each NAME.<charset> body has a NAME.utf8 twin: the body as iconv decodes it.
set -eu
cd "$(dirname "$0")"

# A Western text using the windows-1252 letters above 0x7F (0x80-0x9F too).
western() {
    i=0
    while [ $i -lt 12 ]; do
        printf '%s\n' "Line $i: “Smart quotes” cost 5 € — naïve café, Œuvre, Straße, Ÿ, ‰, †‡, •, ™, š, ž, ¿Qué?"
        i=$((i + 1))
    done
}

# A text with UTF-8 sequences of two, three and four bytes.
multilingual() {
    i=0
    while [ $i -lt 50 ]; do
        printf '%s\n' "$i: Ελληνικά, русский, 日本語のテキスト, 한국어, 𝄞 music 😀 and ASCII."
        i=$((i + 1))
    done
}

japanese_html() {
    printf '%s\n' '<html><head><title>日本語のページ</title></head>' \
        '<body><p>これはシフトJISで書かれた文書です。カタカナ、ひらがな、漢字。</p></body></html>'
}

japanese_text() {
    printf '%s\n' 'これは ISO-2022-JP で書かれた文書です。' 'カタカナ、ひらがな、漢字。'
}

html_page() {
    printf '%s\n' '<html><head><title>Grüße 𝄞</title></head><body>'
    i=0
    while [ $i -lt 30 ]; do
        printf '%s\n' "<p>Paragraph $i: naïve — ĉu vi parolas? 日本 😀</p>"
        i=$((i + 1))
    done
    printf '%s\n' '</body></html>'
}

western | iconv -f UTF-8 -t WINDOWS-1252 > western.windows-1252
iconv -f WINDOWS-1252 -t UTF-8 western.windows-1252 > western.utf8

multilingual | iconv -f UTF-8 -t UTF-8 > multilingual.utf-8
cp multilingual.utf-8 multilingual.utf8

{ printf '\377\376'; html_page | iconv -f UTF-8 -t UTF-16LE; } > page.utf-16le
iconv -f UTF-16 -t UTF-8 page.utf-16le > page.utf8

japanese_html | iconv -f UTF-8 -t SHIFT_JIS > japanese.shift_jis
japanese_text | iconv -f UTF-8 -t ISO-2022-JP > japanese.iso-2022-jp
