// scanner_decode_test.cpp: references and text decoded into a target
// charset, against Python's codecs.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "support/hex.h"
#include "support/markup_trees.h"

namespace {

// Holds one TextDecoder, set up for HTML afresh before each test, and wraps the two engine calls
// so that a result, a rejection or an error code all come back as a string that one EXPECT_EQ can
// compare.
class DecodeTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        TextDecoder_InitHtml(&decoder);
    }
    // A negative count becomes "<rejected>", which keeps a refusal apart from a success that
    // writes no bytes and so returns "".
    std::string encode(uint32_t cp, CharsetId charset, uint32_t options)
    {
        char out[SCANNER_MAX_CHAR_BYTES];
        int32_t n = Scanner_EncodeChar(&decoder, out, cp, charset, options);
        return n < 0 ? "<rejected>" : std::string(out, (size_t)n);
    }
    // Runs the decoder twice over the same input: a null output pointer asks for the size, then
    // the second call writes. A negative size is an error code and is returned in angle brackets,
    // so -8 reads as "<-8>" in the tables below.
    std::string decode(const std::string &text, CharsetId source, CharsetId target, uint32_t options)
    {
        int32_t size = Scanner_DecodeText(&decoder, nullptr, text.data(), (int32_t)text.size(), source, target, options);
        if (size < 0)
            return "<" + std::to_string(size) + ">";
        // The extra byte keeps the buffer non-empty even for a measured size of 0; the resize
        // below cuts it to the bytes really written.
        std::string out((size_t)size + 1, '\0');
        int32_t n = Scanner_DecodeText(&decoder, &out[0], text.data(), (int32_t)text.size(), source, target, options);
        EXPECT_LE(n, size) << "measuring gives an upper bound";
        out.resize((size_t)n);
        return out;
    }
    TextDecoder decoder;
};

struct Target {
    CharsetId id;
    const char *codec;
};
// The codec string is used three times: in the Python script, in the lines Python prints and as
// part of the map key. It must therefore be a name Python knows, hold no blanks and fit the 31
// characters that sscanf reads.
const Target kTargets[] = {
    {CHARSET_UTF8, "utf-8"}, {CHARSET_ISO_8859_1, "iso-8859-1"}, {CHARSET_WINDOWS_1252, "cp1252"},
    {CHARSET_SHIFT_JIS, "shift_jis"}, {CHARSET_EUC_JP, "euc_jp"},
};
const uint32_t kCodePoints[] = {0x41, 0x26, 0xE9, 0xFF, 0x20AC, 0x2013, 0x3042, 0x30A2, 0x6F22,
                                0x4E00, 0xFF21, 0x1F600, 0x10348, 0x0E01};
const uint32_t kUnencodableProbe = 0x0E01;   // Thai: none of the targets holds it

// Python's bytes of each code point in each codec, "" when it cannot encode it.
std::map<std::pair<uint32_t, std::string>, std::string> python_encodings()
{
    // The script goes to the shell inside double quotes, so it may hold only single quotes itself.
    // Its loops indent by one space for each level.
    std::string script = "import sys\nfor cp in [";
    for (uint32_t cp : kCodePoints)
        script += std::to_string(cp) + ",";
    script += "]:\n for c in [";
    for (const Target &t : kTargets)
        script += "'" + std::string(t.codec) + "',";
    // The '-' stands in for a failed encoding because an empty third field would make sscanf
    // return 2 and the line would be lost.
    script += "]:\n  try: print(cp, c, chr(cp).encode(c).hex())\n  except UnicodeEncodeError: print(cp, c, '-')\n";
    std::string command = "/usr/bin/python3 -c \"" + script + "\"";
    FILE *p = popen(command.c_str(), "r");
    std::map<std::pair<uint32_t, std::string>, std::string> out;
    // An empty map is the failure signal here; the size assertion in the test then stops it.
    if (!p)
        return out;
    char line[256];
    while (fgets(line, sizeof line, p)) {
        unsigned cp;
        char codec[32], bytes[64];
        // The widths 31 and 63 leave room for the terminator in each array. Lines without all
        // three fields are passed over, and '-' turns back into "".
        if (sscanf(line, "%u %31s %63s", &cp, codec, bytes) == 3)
            out[{cp, codec}] = std::string(bytes) == "-" ? "" : bytes;
    }
    pclose(p);
    return out;
}

TEST_F(DecodeTest, CodePointsEncodeAsPythonDoes)
{
    auto python = python_encodings();
    // 14 code points times 5 codecs must give 70 entries. This has to be an ASSERT, since
    // python.at() below throws on a missing key.
    ASSERT_EQ(sizeof kCodePoints / sizeof kCodePoints[0] * (sizeof kTargets / sizeof kTargets[0]), python.size());
    for (const Target &t : kTargets) {
        // What the engine does with a character the charset lacks is taken from the probe instead
        // of being written down here. For UTF-8 the value goes unused, as Python encodes every
        // listed code point there.
        std::string unencodable = encode(kUnencodableProbe, t.id, 0);
        for (uint32_t cp : kCodePoints) {
            std::string expected = python.at({cp, t.codec});
            if (t.id == CHARSET_EUC_JP && expected.compare(0, 2, "8f") == 0)
                continue;   // JIS X 0212: the engine's EUC-JP holds JIS X 0208 only
            if (expected.empty())   // treated like any other character the charset cannot hold
                EXPECT_EQ(HexOf(unencodable), HexOf(encode(cp, t.id, 0))) << t.codec << " U+" << std::hex << cp;
            else
                EXPECT_EQ(expected, HexOf(encode(cp, t.id, 0))) << t.codec << " U+" << std::hex << cp;
        }
    }
    EXPECT_EQ("f09f9880", HexOf(decode("&#x1F600;", CHARSET_UTF8, CHARSET_UTF8, 0)));
}

TEST_F(DecodeTest, Windows1252RangeAndControls)
{
    // 128-159 under option 0x1 are windows-1252 bytes; 150 is the en dash.
    EXPECT_EQ("\xe2\x80\x93", encode(150, CHARSET_UTF8, DECODE_CP1252));
    // The byte makes a round trip: 150 is read as the en dash U+2013, whose windows-1252 byte is
    // again 0x96.
    EXPECT_EQ("\x96", encode(150, CHARSET_WINDOWS_1252, DECODE_CP1252));
    // Without the option 150 is simply U+0096, written as the two bytes c2 96.
    EXPECT_EQ("\xc2\x96", encode(150, CHARSET_UTF8, 0));
    EXPECT_EQ("", encode(0x81, CHARSET_UTF8, DECODE_CP1252)) << "a byte without a character";
    EXPECT_EQ("\xe2\x82\xac", encode(128, CHARSET_UTF8, DECODE_CP1252));
    EXPECT_EQ("<rejected>", encode(0, CHARSET_UTF8, 0));
    // The expected string is built with an explicit length, because the literal "" could not
    // express one NUL byte.
    EXPECT_EQ(std::string(1, '\0'), encode(0, CHARSET_UTF8, DECODE_ALLOW_NUL));
    // The two tab rows show that DECODE_KEEP_TABS takes tabs back out of what
    // DECODE_LINES_TO_SPACE replaces.
    struct Case {
        uint32_t cp;
        uint32_t options;
        const char *out;
    } cases[] = {
        {'\n', DECODE_LINES_TO_SPACE, " "}, {'\r', DECODE_LINES_TO_SPACE, " "},
        {'\t', DECODE_LINES_TO_SPACE, " "}, {'\t', DECODE_LINES_TO_SPACE | DECODE_KEEP_TABS, "\t"},
        {'\n', 0, "\n"}, {7, DECODE_CONTROLS_TO_SPACE, " "}, {7, 0, "\x07"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.out, encode(c.cp, CHARSET_UTF8, c.options)) << c.cp << " " << c.options;
}

TEST_F(DecodeTest, NoBreakSpaceByCharsetFamily)
{
    // The single-byte charsets have a no-break space at a0 and UTF-8 writes c2 a0. The Japanese
    // charsets and the id -1 fall back to a plain space unless DECODE_NBSP_BYTE asks for the raw
    // byte.
    struct Case {
        CharsetId charset;
        uint32_t options;
        const char *out;
    } cases[] = {
        {CHARSET_ISO_8859_1, 0, "\xa0"}, {CHARSET_WINDOWS_1252, 0, "\xa0"},
        {CHARSET_UTF8, 0, "\xc2\xa0"}, {CHARSET_UTF8, DECODE_NBSP_TO_SPACE, " "},
        {CHARSET_SHIFT_JIS, 0, " "}, {CHARSET_SHIFT_JIS, DECODE_NBSP_BYTE, "\xa0"},
        {CHARSET_EUC_JP, 0, " "}, {-1, 0, " "}, {-1, DECODE_NBSP_BYTE, "\xa0"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(HexOf(c.out), HexOf(encode(0xA0, c.charset, c.options))) << c.charset << " " << c.options;
}

TEST_F(DecodeTest, TextWithReferences)
{
    // Without DECODE_NEED_SEMICOLON, "&lt" and "&copy" are decoded unterminated but "&trade" stays
    // text. Under DECODE_COLLAPSE a blank from "&#32;" counts like a literal one, so "a&#32; b"
    // gives a single space. "&#0;" stays as written. One expected string is split before "c"
    // because the letter would otherwise extend the hex escape.
    struct Case {
        const char *text;
        uint32_t options;
        const char *out;
    } cases[] = {
        {"a&amp;b&#150;c&nbsp;", DECODE_CP1252, "a&b\xe2\x80\x93" "c\xc2\xa0"},
        {"&lt&copy &copy; &trade &bogus; &", 0, "<\xc2\xa9 \xc2\xa9 &trade &bogus; &"},
        {"&amp", DECODE_NEED_SEMICOLON, "&amp"},
        {"a\r\n\tb", DECODE_LINES_TO_SPACE, "a   b"},
        {"a \r\n\t b&#32;c", DECODE_LINES_TO_SPACE | DECODE_COLLAPSE, "a b c"},
        {"a&#32; b", DECODE_COLLAPSE, "a b"},
        {"x&Amp;y", DECODE_XML, "<-8>"},                       // predefined names keep their case
        {"x&Amp;y", DECODE_XML | DECODE_LENIENT_XML, "x&y"},
        {"x&unknown;y", DECODE_XML, "<-8>"},
        {"x&unknown;y", DECODE_XML | DECODE_LENIENT_XML, "x&unknown;y"},
        {"a<b", DECODE_XML, "<-8>"},
        {"a<b>&lt;", 0, "a<b><"},
        {"&#0;", 0, "&#0;"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(HexOf(c.out), HexOf(decode(c.text, CHARSET_UTF8, CHARSET_UTF8, c.options))) << c.text;
    // Text runs change charset; references are written in the target.
    EXPECT_EQ(HexOf("\xe9\x80\xa0"), HexOf(decode("\xc3\xa9\xe2\x82\xac&nbsp;", CHARSET_UTF8, CHARSET_WINDOWS_1252, 0)));
    // Both paths meet in one string: the first character is converted from UTF-8 text to 82 a0,
    // the second comes from the reference U+6F22 as 8a bf.
    EXPECT_EQ(HexOf("\x82\xa0\x8a\xbf"), HexOf(decode("\xe3\x81\x82&#x6F22;", CHARSET_UTF8, CHARSET_SHIFT_JIS, 0)));
}

}  // namespace
