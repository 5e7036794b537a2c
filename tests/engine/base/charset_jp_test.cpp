// Tests of the Japanese charsets: the decoders and the ISO 2022 tokeniser;
// every code of the tables against glibc's iconv (SHIFT_JIS, CP932, EUC-JP,
// EUC-JP-MS, ISO-2022-JP) with the departures named where they are checked;
// conversions inside the family and through Unicode; streaming in pieces;
// the detector on text made by iconv; half-width folding; line-break
// classes; and qvconv against iconv.
#include <iconv.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "charset_support.h"
#include "engine/base/charset_jp.h"
#include "engine/base/charset_text.h"
#include "engine/base/charset_unicode.h"
#include "support/test_host.h"
#include "support/command_output.h"
#include "support/growth_check.h"
#include "support/test_paths.h"

namespace {

class JapaneseTest : public EngineTest {};

// glibc's iconv from its initial state: the whole input converted and the
// state closed (ISO-2022-JP ends in ASCII), or false when iconv refuses.
class Iconv {
public:
    Iconv(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok()) iconv_close(cd_);
    }
    Iconv(const Iconv &) = delete;
    Iconv &operator=(const Iconv &) = delete;
    bool ok() const { return cd_ != (iconv_t)-1; }

    bool Run(const std::string &in, std::string *out) {
        out->clear();
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char *src = const_cast<char *>(in.data());
        size_t left = in.size();
        // The input, then the closing sequence (src null).
        for (int flush = 0; flush < 2; flush++) {
            for (;;) {
                char buffer[4096], *dst = buffer;
                size_t room = sizeof buffer;
                size_t rc = flush ? iconv(cd_, nullptr, nullptr, &dst, &room) : iconv(cd_, &src, &left, &dst, &room);
                out->append(buffer, (size_t)(dst - buffer));
                if (rc != (size_t)-1) break;
                if (errno != E2BIG) return false;
            }
        }
        return true;
    }
    // The output, or "" when iconv refuses.
    std::string operator()(const std::string &in) {
        std::string out;
        return Run(in, &out) ? out : std::string();
    }

private:
    iconv_t cd_;
};

std::string Utf8(uint32_t cp) {
    DecodedChar pivot, out;
    Unicode_MakePivot(cp, &pivot);
    Utf8_FromUcs2(&pivot, &out);
    return std::string((const char *)out.bytes, (size_t)(out.length > 0 ? out.length : 0));
}

std::string CodeHex(uint32_t cp) {
    char text[16];
    snprintf(text, sizeof text, "U+%04X", cp);
    return text;
}

// Engine conversion of a whole text (measured, then written; the guard
// and the bounds are checked by Convert).
std::string Engine(CharsetId from, const std::string &in, CharsetId to) {
    return Convert(from, in, to).bytes;
}

// Collects mismatches and prints the first ones.
struct Mismatches {
    std::vector<std::string> lines;
    void Add(const std::string &what, const std::string &got, const std::string &want) {
        lines.push_back(what + ": engine [" + ToHex(got) + "] oracle [" + ToHex(want) + "]");
    }
    std::string Text() const {
        std::string s = std::to_string(lines.size()) + " mismatches\n";
        for (size_t i = 0; i < lines.size() && i < 30; i++) s += lines[i] + "\n";
        return s;
    }
};

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Sample() {
    std::string text = ReadFile(TestPaths_Source() + "/tests/data/charset_jp/sample.txt");
    EXPECT_GT(text.size(), 500u);
    return text;
}

// ---------------------------------------------------------------- decoders

TEST_F(JapaneseTest, DecodersFollowTheirByteRules) {
    struct {
        CharsetId id;
        const char *hex;
        int32_t length, cls;
    } cases[] = {
        {CHARSET_SHIFT_JIS, "", 0, 0},
        {CHARSET_SHIFT_JIS, "41", 1, CHARCLASS_ASCII},
        {CHARSET_SHIFT_JIS, "0A", 1, CHARCLASS_CONTROL},
        {CHARSET_SHIFT_JIS, "82A0", 2, CHARCLASS_JIS_DOUBLE},
        {CHARSET_SHIFT_JIS, "82", 0, 0},                      // ends inside the character
        {CHARSET_SHIFT_JIS, "823F", -1, 0},                   // trail below 0x40
        {CHARSET_SHIFT_JIS, "827F", -1, 0},
        {CHARSET_SHIFT_JIS, "82FD", -1, 0},
        {CHARSET_SHIFT_JIS, "F040", 2, CHARCLASS_SJIS_HIGH},
        {CHARSET_SHIFT_JIS, "FA40", 2, CHARCLASS_SJIS_HIGH},
        {CHARSET_SHIFT_JIS, "B1", 1, CHARCLASS_KATAKANA},
        {CHARSET_SHIFT_JIS, "80", -1, 0},
        {CHARSET_SHIFT_JIS, "A0", -1, 0},
        {CHARSET_SHIFT_JIS, "FD41", -1, 0},
        {CHARSET_EUC_JP, "A4A2", 2, CHARCLASS_JIS_DOUBLE},
        {CHARSET_EUC_JP, "A4", 0, 0},
        {CHARSET_EUC_JP, "A441", -1, 0},
        {CHARSET_EUC_JP, "8EB1", 2, CHARCLASS_KATAKANA},
        {CHARSET_EUC_JP, "8EE0", -1, 0},
        {CHARSET_EUC_JP, "8E", 0, 0},
        {CHARSET_EUC_JP, "8FA2AF", 3, CHARCLASS_EUCJP_TRIPLE},
        {CHARSET_EUC_JP, "8FA2", 0, 0},
        {CHARSET_EUC_JP, "8FA241", -2, 0},                    // skips 8F A2, then reads A
        {CHARSET_EUC_JP, "8F41", -1, 0},
        {CHARSET_EUC_JP, "80", -1, 0},
        {CHARSET_EUC_JP, "FF", -1, 0},
        {CHARSET_EUC_JP, "7F", 1, CHARCLASS_CONTROL},
    };
    for (auto &c : cases) {
        std::string bytes = Hex(c.hex);
        SCOPED_TRACE(std::string(Charset_Name(c.id)) + " " + c.hex);
        const CharsetCodec *codec = Charset_Codec(c.id);
        DecodedChar d;
        EXPECT_EQ(c.length, codec->decode((const uint8_t *)bytes.data(), (int32_t)bytes.size(), &d, nullptr, c.id));
        EXPECT_EQ(c.length, d.length);
        EXPECT_EQ(c.id, d.charset);
        if (c.length > 0) {
            EXPECT_EQ(c.cls, d.cls);
        }
        int32_t cls = -1;
        EXPECT_EQ(c.length, codec->measure((const uint8_t *)bytes.data(), (int32_t)bytes.size(), &cls));
        if (c.length > 0) {
            EXPECT_EQ(c.cls, cls);
        }
    }
    // EUC-JP three-byte characters count as one and convert to nothing.
    EXPECT_EQ(2, Charset_CountChars("\x8F\xA2\xAF" "A", 4, CHARSET_EUC_JP));
    EXPECT_EQ("A", Engine(CHARSET_EUC_JP, Hex("8FA2AF 41"), CHARSET_UTF8));
    EXPECT_EQ("A", Engine(CHARSET_EUC_JP, Hex("8FA241"), CHARSET_UTF8));
}

TEST_F(JapaneseTest, Iso2022TokensAndTheirEscapes) {
    struct {
        const char *hex;
        int32_t length, cls, aux;
    } cases[] = {
        {"1B2842", 3, CHARCLASS_DESIGNATE_G0, ISO2022_ASCII},
        {"1B284A", 3, CHARCLASS_DESIGNATE_G0, ISO2022_JIS_ROMAN},
        {"1B2849", 3, CHARCLASS_DESIGNATE_G0, ISO2022_JIS_KANA},
        {"1B2441", 3, CHARCLASS_DESIGNATE_G0, ISO2022_ASCII},       // other multi-byte set
        {"1B2440", 3, CHARCLASS_DESIGNATE_G0, ISO2022_JIS_C6226},
        {"1B2442", 3, CHARCLASS_DESIGNATE_G0, ISO2022_JIS_X0208},
        {"1B242842", 4, CHARCLASS_DESIGNATE_G0, ISO2022_JIS_X0208},
        {"1B242942", 4, CHARCLASS_DESIGNATE_G1, ISO2022_JIS_X0208},
        {"1B242D42", 4, CHARCLASS_DESIGNATE_G1, ISO2022_ASCII},     // 96-character set
        {"1B2949", 3, CHARCLASS_DESIGNATE_G1, ISO2022_JIS_KANA},
        {"1B2A4A", 3, CHARCLASS_DESIGNATE_G2, ISO2022_JIS_ROMAN},
        {"1B2E41", 3, CHARCLASS_DESIGNATE_G2, ISO2022_ASCII},
        {"1B2B49", 3, CHARCLASS_DESIGNATE_G3, ISO2022_JIS_KANA},
        {"1B2F4A", 3, CHARCLASS_DESIGNATE_G3, ISO2022_ASCII},
        {"1B2C41", -1, 0, 0},
        {"1B242C41", -2, 0, 0},
        {"1B78", -1, 0, 0},
        {"1B4E", 2, CHARCLASS_SHIFT, ISO2022_SS2},
        {"1B22", 2, CHARCLASS_SHIFT, ISO2022_ESC_22},
        {"1B7D", 2, CHARCLASS_SHIFT, ISO2022_LS2R},
        {"0E", 1, CHARCLASS_SHIFT, ISO2022_SO},
        {"0F", 1, CHARCLASS_SHIFT, ISO2022_SI},
        {"8E", 1, CHARCLASS_SHIFT, ISO2022_SS2_8},
        {"8F", 1, CHARCLASS_SHIFT, ISO2022_SS3_8},
        {"41", 1, CHARCLASS_ISO2022_BYTE, 0},
        {"7F", 1, CHARCLASS_ISO2022_BYTE, 0},
        {"0A", 1, CHARCLASS_CONTROL, 0},
        {"85", 1, CHARCLASS_HIGH_C1, 0},
        {"C1", 1, CHARCLASS_HIGH, 0},
        {"1B", 0, 0, 0},
        {"1B28", 0, 0, 0},
        {"1B24", 0, 0, 0},
        {"1B2428", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (auto &c : cases) {
        std::string bytes = Hex(c.hex);
        SCOPED_TRACE(c.hex);
        DecodedChar d;
        EXPECT_EQ(c.length, Iso2022_Tokenize((const uint8_t *)bytes.data(), (int32_t)bytes.size(), &d));
        if (c.length <= 0) continue;
        EXPECT_EQ(c.cls, d.cls);
        EXPECT_EQ(c.aux, d.aux);
        EXPECT_EQ(bytes.substr(0, (size_t)c.length), std::string((const char *)d.bytes, (size_t)c.length));
    }
    // Every designation and shift function written reads back as itself.
    for (int32_t cls = CHARCLASS_DESIGNATE_G0; cls <= CHARCLASS_SHIFT; cls++) {
        for (int32_t aux = 0; aux <= (cls == CHARCLASS_SHIFT ? (int32_t)ISO2022_SS3_8 : (int32_t)ISO2022_JIS_X0208); aux++) {
            DecodedChar w = {}, r;
            w.cls = cls;
            w.aux = aux;
            int32_t n = Iso2022_WriteEscape(&w);
            SCOPED_TRACE(std::to_string(cls) + "/" + std::to_string(aux) + ": " +
                         ToHex(std::string((const char *)w.bytes, (size_t)n)));
            ASSERT_GT(n, 0);
            EXPECT_EQ(n, Iso2022_Tokenize(w.bytes, n, &r));
            EXPECT_EQ(cls, r.cls);
            EXPECT_EQ(aux, r.aux);
        }
    }
    DecodedChar g0 = {}, other = {};
    g0.cls = CHARCLASS_DESIGNATE_G0;
    g0.aux = ISO2022_JIS_X0208;
    EXPECT_EQ(Hex("1B2442"), std::string((const char *)g0.bytes, (size_t)Iso2022_WriteEscape(&g0)));
    other.cls = CHARCLASS_ASCII;
    EXPECT_EQ(0, Iso2022_WriteEscape(&other));
}

// Decodes a whole ISO-2022-JP text from the initial state: "class:hex" of
// each token, "!n" for a malformed one.
std::string Iso2022Walk(const std::string &bytes) {
    CharsetDecoderState state = {};
    std::string out;
    size_t pos = 0;
    while (pos < bytes.size()) {
        DecodedChar d;
        int32_t n = Iso2022Jp_DecodeChar((const uint8_t *)bytes.data() + pos, (int32_t)(bytes.size() - pos), &d,
                                         &state, CHARSET_ISO_2022_JP);
        if (n == 0) break;
        if (!out.empty()) out += " ";
        if (n < 0) {
            out += "!" + std::to_string(-n);
            pos += (size_t)-n;
            continue;
        }
        out += std::to_string(d.cls) + ":" + ToHex(std::string((const char *)d.bytes, (size_t)n));
        pos += (size_t)n;
    }
    return out;
}

TEST_F(JapaneseTest, Iso2022JpReadsBytesInTheDesignatedSet) {
    EXPECT_EQ("2:41 6:1B 24 42 21:24 22 6:1B 28 49 20:31 6:1B 28 4A 2:5C 6:1B 28 42 2:41",
              Iso2022Walk(Hex("41 1B2442 2422 1B2849 31 1B284A 5C 1B2842 41")));
    // G1-G3 designations and shift functions are malformed: only ESC (or
    // the shift byte) is skipped and the rest is read in the current set.
    EXPECT_EQ("!1 2:29 2:49 2:41 2:42", Iso2022Walk(Hex("1B2949 41 42")));
    EXPECT_EQ("6:1B 24 42 !1 21:29 42 21:24 24", Iso2022Walk(Hex("1B2442 1B2942 2424")));
    EXPECT_EQ("!1 2:41 !1 !1", Iso2022Walk(Hex("0E 41 A4 8E")));
    // Space and DEL keep their meaning in a two-byte set; a pair needs a
    // second byte 0x21-0x7E.
    EXPECT_EQ("6:1B 24 42 21:24 22 2:20 21:24 24 1:0A !1 2:20", Iso2022Walk(Hex("1B2442 2422 20 2424 0A 24 20")));
    // An escape sequence or pair cut by the end of the bytes: nothing yet.
    EXPECT_EQ("6:1B 24 42", Iso2022Walk(Hex("1B2442 24")));
    EXPECT_EQ("2:41", Iso2022Walk(Hex("41 1B24")));
    // Counting follows the state: the designation is one character.
    EXPECT_EQ(3, Charset_CountChars("\x1B$B$\"$$", 7, CHARSET_ISO_2022_JP));
}

// ---------------------------------------------------------------- tables against iconv

// Where the engine departs from glibc's iconv. The tests that compare every
// code with iconv below pick their oracle by these rules and allow nothing
// else; this table pins each rule on an example, with both answers.
struct Departure {
    const char *why;
    CharsetId from, to;        // the engine's conversion
    const char *input;         // hex
    const char *engine;        // hex the engine writes
    const char *iconv_from, *iconv_to;
    const char *iconv;         // hex glibc writes; null: glibc refuses the input
};
const Departure kDepartures[] = {
    {"Shift_JIS bytes below 0x80 are ASCII", CHARSET_SHIFT_JIS, CHARSET_UTF8, "5C 7E", "5C 7E",
     "SHIFT_JIS", "UTF-8", "C2A5 E280BE"},
    {"NEC row 13 reads as code page 932", CHARSET_SHIFT_JIS, CHARSET_UTF8, "8740", "E291A0",
     "SHIFT_JIS", "UTF-8", nullptr},
    {"IBM rows read as code page 932 (what the encoder writes reads back)", CHARSET_SHIFT_JIS,
     CHARSET_UTF8, "FA40 FA55", "E285B0 EFBFA4", "SHIFT_JIS", "UTF-8", nullptr},
    {"JIS X 0208 reads as JIS, not as code page 932", CHARSET_SHIFT_JIS, CHARSET_UTF8, "8160 81CA",
     "E3809C C2AC", "CP932", "UTF-8", "EFBD9E EFBFA2"},
    {"NEC-selected IBM rows read as nothing", CHARSET_SHIFT_JIS, CHARSET_UTF8, "ED40", "", "CP932",
     "UTF-8", "E7BA8A"},
    {"user-defined rows read as nothing", CHARSET_SHIFT_JIS, CHARSET_UTF8, "F040", "", "CP932", "UTF-8",
     "EE8080"},
    {"private use has no code", CHARSET_UTF8, CHARSET_SHIFT_JIS, "EE8080", "", "UTF-8", "CP932", "F040"},
    {"U+2014 has no code (0x815C reads as U+2015)", CHARSET_UTF8, CHARSET_SHIFT_JIS, "E28094", "",
     "UTF-8", "CP932", "815C"},
    {"EUC-JP row 13 reads as NEC row 13", CHARSET_EUC_JP, CHARSET_UTF8, "ADA1", "E291A0", "EUC-JP",
     "UTF-8", nullptr},
    {"JIS X 0212 reads as nothing", CHARSET_EUC_JP, CHARSET_UTF8, "8FB0A1", "", "EUC-JP", "UTF-8",
     "E4B882"},
    {"EUC-JP bytes 0x80-0x9F are malformed", CHARSET_EUC_JP, CHARSET_UTF8, "85 41", "41", "EUC-JP",
     "UTF-8", "C285 41"},
    {"EUC-JP rows 0xF5-0xFE read as nothing", CHARSET_EUC_JP, CHARSET_UTF8, "F5A1", "", "EUC-JP-MS",
     "UTF-8", "EE8080"},
    {"code page 932 forms written at their JIS X 0208 codes", CHARSET_UTF8, CHARSET_EUC_JP, "EFBD9E",
     "A1C1", "UTF-8", "EUC-JP", "8FA2B7"},
    {"U+2014 has no EUC-JP code", CHARSET_UTF8, CHARSET_EUC_JP, "E28094", "", "UTF-8", "EUC-JP-MS",
     "A1BD"},
    {"ISO-2022-JP row 13 reads as NEC row 13", CHARSET_ISO_2022_JP, CHARSET_UTF8, "1B2442 2D21 1B2842",
     "E291A0", "ISO-2022-JP", "UTF-8", nullptr},
    {"JIS X 0201 Roman reads as ASCII", CHARSET_ISO_2022_JP, CHARSET_UTF8, "1B284A 5C7E 1B2842", "5C7E",
     "ISO-2022-JP", "UTF-8", "C2A5 E280BE"},
    {"JIS X 0201 katakana (ESC ( I) are read (glibc passes the escape through)", CHARSET_ISO_2022_JP,
     CHARSET_UTF8, "1B2849 31 1B2842", "EFBDB1", "ISO-2022-JP", "UTF-8", "1B2849 31"},
    {"and written", CHARSET_UTF8, CHARSET_ISO_2022_JP, "EFBDB1", "1B2849 31 1B2842", "UTF-8",
     "ISO-2022-JP", nullptr},
    {"the yen sign is written as 0x5C", CHARSET_UTF8, CHARSET_ISO_2022_JP, "C2A5", "5C", "UTF-8",
     "ISO-2022-JP", "1B284A 5C 1B2842"},
    {"code page 932 forms written in JIS X 0208", CHARSET_UTF8, CHARSET_ISO_2022_JP, "EFBD9E",
     "1B2442 2141 1B2842", "UTF-8", "ISO-2022-JP", nullptr},
    {"a text that ends in a two-byte set waits for its next piece", CHARSET_ISO_2022_JP, CHARSET_UTF8,
     "1B2442 2422", "", "ISO-2022-JP", "UTF-8", "E38182"},
};

TEST_F(JapaneseTest, DeparturesFromIconv) {
    for (const Departure &d : kDepartures) {
        SCOPED_TRACE(d.why);
        std::string in = Hex(d.input);
        EXPECT_EQ(ToHex(Hex(d.engine)), ToHex(Engine(d.from, in, d.to)));
        Iconv oracle(d.iconv_to, d.iconv_from);
        ASSERT_TRUE(oracle.ok());
        std::string out;
        bool ok = oracle.Run(in, &out);
        EXPECT_EQ(d.iconv != nullptr, ok) << ToHex(out);
        if (d.iconv && ok) {
            EXPECT_EQ(ToHex(Hex(d.iconv)), ToHex(out));
        }
    }
}

// Shift_JIS two-byte codes decode as glibc's SHIFT_JIS reads them (JIS X
// 0208), except NEC row 13 (0x87) and the IBM rows 0xFA-0xFC, which decode
// as glibc's CP932 reads them; the NEC-selected IBM rows 0xED-0xEE and the
// user-defined rows 0xF0-0xF9 decode to nothing (CP932: the same IBM
// characters again, private use). Every decoded character encodes as CP932
// writes it.
TEST_F(JapaneseTest, ShiftJisCodesAgreeWithIconv) {
    Iconv sjis("UTF-8", "SHIFT_JIS"), cp932("UTF-8", "CP932"), to_cp932("CP932", "UTF-8");
    ASSERT_TRUE(sjis.ok() && cp932.ok() && to_cp932.ok());
    Mismatches bad;
    int mapped = 0;
    for (int lead = 0x81; lead <= 0xFC; lead++) {
        if (lead >= 0xA0 && lead <= 0xDF) continue;
        for (int trail = 0x40; trail <= 0xFC; trail++) {
            if (trail == 0x7F) continue;
            std::string code = {(char)lead, (char)trail};
            bool windows_row = lead == 0x87 || lead >= 0xFA;
            std::string want = windows_row ? cp932(code) : sjis(code);
            std::string got = Engine(CHARSET_SHIFT_JIS, code, CHARSET_UTF8);
            if (got != want) bad.Add("decode " + ToHex(code), got, want);
            if (got.empty()) continue;
            mapped++;
            std::string back = Engine(CHARSET_UTF8, got, CHARSET_SHIFT_JIS);
            if (back != to_cp932(got)) bad.Add("encode " + ToHex(got), back, to_cp932(got));
        }
    }
    EXPECT_EQ(7350, mapped);   // 6879 JIS X 0208, 83 NEC row 13, 388 IBM
    EXPECT_TRUE(bad.lines.empty()) << bad.Text();
    // One-byte codes: ASCII (glibc's SHIFT_JIS reads 0x5C and 0x7E as the
    // yen sign and the overline of JIS X 0201) and katakana.
    for (int b = 0; b < 0x100; b++) {
        std::string code(1, (char)b), got = Engine(CHARSET_SHIFT_JIS, code, CHARSET_UTF8);
        if (b < 0x80) EXPECT_EQ(code, got) << b;
        else if (b >= 0xA1 && b <= 0xDF) EXPECT_EQ(sjis(code), got) << b;
        else EXPECT_EQ("", got) << b;
    }
}

// The browser's start switch: 0x8160 reads as CP932 reads it (U+FF5E), every
// other code of the first row as before, by character and in whole texts
// (whose routes keep tables filled before the switch), in EUC-JP too;
// writing is unchanged, and the switch goes off again.
TEST_F(JapaneseTest, WaveDashSwitchReadsTheCp932Tilde) {
    Iconv cp932("UTF-8", "CP932");
    ASSERT_TRUE(cp932.ok());
    // A row of the first lead byte, with the code in the middle of a text.
    std::string row;
    for (int trail = 0x40; trail <= 0xFC; trail++)
        if (trail != 0x7F) row += {(char)0x81, (char)trail, 'a'};
    std::string before_text = Engine(CHARSET_SHIFT_JIS, row, CHARSET_UTF8);
    ASSERT_NE(std::string::npos, before_text.find(Utf8(0x301C)));
    auto read = [](int trail) {
        uint8_t code[2] = {0x81, (uint8_t)trail};
        DecodedChar in = {}, out = {};
        Sjis_DecodeChar(code, 2, &in, nullptr, CHARSET_SHIFT_JIS);
        return Sjis_ToUcs2(&in, &out) > 0 ? Utf8((uint32_t)Unicode_CodePoint(&out)) : std::string();
    };
    std::string before[0xFD - 0x40];
    for (int trail = 0x40; trail <= 0xFC; trail++)
        before[trail - 0x40] = read(trail);
    Sjis_SetWaveDashAsFullwidthTilde(true);
    for (int trail = 0x40; trail <= 0xFC; trail++) {
        std::string code = {(char)0x81, (char)trail};
        std::string got = read(trail);
        if (trail == 0x60) {
            EXPECT_EQ(cp932(code), got);
            EXPECT_EQ(Utf8(0xFF5E), got);
        } else {
            EXPECT_EQ(before[trail - 0x40], got) << trail;
        }
    }
    // Whole texts agree with CP932 on the code and with the texts before
    // on every other one.
    std::string text = Engine(CHARSET_SHIFT_JIS, row, CHARSET_UTF8);
    std::string expected = before_text;
    expected.replace(expected.find(Utf8(0x301C)), Utf8(0x301C).size(), Utf8(0xFF5E));
    EXPECT_EQ(expected, text);
    std::string short_text = "x" + Hex("8160") + "y";
    EXPECT_EQ(cp932(short_text), Engine(CHARSET_SHIFT_JIS, short_text, CHARSET_UTF8));
    // EUC-JP reads through Shift_JIS: its 0xA1C1 as glibc's EUC-JP-MS reads it.
    Iconv euc_ms("UTF-8", "EUC-JP-MS");
    ASSERT_TRUE(euc_ms.ok());
    std::string euc_text = "x" + Hex("a1c1") + "y";
    EXPECT_EQ(euc_ms(euc_text), Engine(CHARSET_EUC_JP, euc_text, CHARSET_UTF8));
    EXPECT_EQ(ToHex(Hex("8160")), ToHex(Engine(CHARSET_UTF8, Utf8(0x301C), CHARSET_SHIFT_JIS)));
    EXPECT_EQ(ToHex(Hex("8160")), ToHex(Engine(CHARSET_UTF8, Utf8(0xFF5E), CHARSET_SHIFT_JIS)));
    Sjis_SetWaveDashAsFullwidthTilde(false);
    EXPECT_EQ(Utf8(0x301C), read(0x60));
    EXPECT_EQ(before_text, Engine(CHARSET_SHIFT_JIS, row, CHARSET_UTF8));
}

// Every code point U+0080-U+FFFF encodes as glibc's CP932 writes it, except
// the private-use area (CP932's user-defined rows), which has no code, and
// U+2014, which glibc's CP932 also writes as 0x815C (U+2015): the encoder
// writes only characters the decoder reads, and the code page 932 forms
// that the mapping names.
TEST_F(JapaneseTest, ShiftJisEncoderAgreesWithCp932) {
    Iconv to_cp932("CP932", "UTF-8");
    ASSERT_TRUE(to_cp932.ok());
    Mismatches bad;
    int encoded = 0;
    for (uint32_t cp = 0x80; cp <= 0xFFFF; cp++) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        std::string u = Utf8(cp), want = to_cp932(u);
        if ((cp >= 0xE000 && cp <= 0xF8FF) || cp == 0x2014) want.clear();
        std::string got = Engine(CHARSET_UTF8, u, CHARSET_SHIFT_JIS);
        if (got != want) bad.Add("encode " + CodeHex(cp), got, want);
        encoded += !got.empty();
    }
    EXPECT_TRUE(bad.lines.empty()) << bad.Text();
    EXPECT_GT(encoded, 7300);
    // The cases the mapping names.
    struct { uint32_t cp; const char *sjis; } named[] = {
        {0x00A5, "5C"}, {0x203E, "7E"}, {0x005C, "5C"}, {0x3042, "82A0"}, {0x301C, "8160"},
        {0xFF5E, "8160"}, {0x2225, "8161"}, {0x2016, "8161"}, {0xFF0D, "817C"}, {0xFFE0, "8191"},
        {0xFFE1, "8192"}, {0xFFE2, "81CA"}, {0x2170, "FA40"}, {0xFF07, "FA56"}, {0xFFE4, "FA55"},
        {0xF929, "FAE0"}, {0xFA0E, "FA90"}, {0x2160, "8754"}, {0x2252, "81E0"}, {0xE000, ""},
        {0x1F600, ""},
    };
    for (auto &n : named)
        EXPECT_EQ(ToHex(Hex(n.sjis)), ToHex(Engine(CHARSET_UTF8, Utf8(n.cp), CHARSET_SHIFT_JIS))) << CodeHex(n.cp);
    // Text written with the IBM codes reads back (they decode as CP932 does).
    std::string ibm = Utf8(0x2170) + Utf8(0xFFE4) + Utf8(0xF929);
    EXPECT_EQ(ibm, Engine(CHARSET_SHIFT_JIS, Engine(CHARSET_UTF8, ibm, CHARSET_SHIFT_JIS), CHARSET_UTF8));
}

// The full-width form table follows the encoder.
TEST_F(JapaneseTest, FullwidthForms) {
    struct { uint32_t cp, code; } cases[] = {
        {0xFF01, 0x8149}, {0xFF02, 0xFA57}, {0xFF07, 0xFA56}, {0xFF21, 0x8260}, {0xFF3C, 0x815F},
        {0xFF5E, 0x8160}, {0xFF00, 0}, {0xFF5F, 0}, {0xFF61, 0xA1}, {0xFF9F, 0xDF}, {0xFFE0, 0x8191},
        {0xFFE1, 0x8192}, {0xFFE2, 0x81CA}, {0xFFE3, 0x8150}, {0xFFE4, 0xFA55}, {0xFFE5, 0x818F},
        {0xFFE6, 0}, {0x3042, 0}, {0x41, 0},
    };
    for (auto &c : cases) EXPECT_EQ(c.code, Sjis_FullwidthForm(c.cp)) << CodeHex(c.cp);
}

// EUC-JP two-byte codes decode as glibc's EUC-JP reads them, except NEC
// row 13 (0xADxx), which decodes as glibc's EUC-JP-MS reads it, and the
// rows 0xF5-0xFE, which decode to nothing (EUC-JP-MS: private use and the
// NEC-selected IBM characters). JIS X 0212 (0x8F xx xx) decodes to nothing.
// Every decoded character encodes back to its code, and the encoder writes
// Shift_JIS's repertoire.
TEST_F(JapaneseTest, EucJpCodesAgreeWithIconv) {
    Iconv euc("UTF-8", "EUC-JP"), eucms("UTF-8", "EUC-JP-MS");
    Iconv to_euc("EUC-JP", "UTF-8"), to_eucms("EUC-JP-MS", "UTF-8");
    ASSERT_TRUE(euc.ok() && eucms.ok() && to_euc.ok() && to_eucms.ok());
    Mismatches bad;
    int mapped = 0;
    for (int b1 = 0xA1; b1 <= 0xFE; b1++) {
        for (int b2 = 0xA1; b2 <= 0xFE; b2++) {
            std::string code = {(char)b1, (char)b2};
            std::string want = b1 == 0xAD ? eucms(code) : b1 >= 0xF5 ? "" : euc(code);
            std::string got = Engine(CHARSET_EUC_JP, code, CHARSET_UTF8);
            if (got != want) bad.Add("decode " + ToHex(code), got, want);
            if (got.empty()) continue;
            mapped++;
            // Back to the code, or to the JIS X 0208 code of a NEC row 13
            // character that has one.
            std::string back = Engine(CHARSET_UTF8, got, CHARSET_EUC_JP), back_want = to_euc(got);
            if (back_want.size() != 2) back_want = code;
            if (back != back_want) bad.Add("encode " + ToHex(got), back, back_want);
        }
    }
    for (int b = 0xA1; b <= 0xDF; b++) {
        std::string code = {'\x8E', (char)b};
        std::string got = Engine(CHARSET_EUC_JP, code, CHARSET_UTF8);
        if (got != euc(code)) bad.Add("decode " + ToHex(code), got, euc(code));
        if (Engine(CHARSET_UTF8, got, CHARSET_EUC_JP) != code) bad.Add("encode " + ToHex(got), "", code);
    }
    EXPECT_EQ(6879 + 83, mapped);
    std::string x0212 = Hex("8FB0A1");
    EXPECT_NE("", euc(x0212));
    EXPECT_EQ("", Engine(CHARSET_EUC_JP, x0212, CHARSET_UTF8));
    // The encoder writes what EUC-JP writes in one or two bytes, else what
    // EUC-JP-MS writes there (NEC row 13, the code page 932 forms such as
    // U+FF5E); nothing for IBM, private-use and JIS X 0212 characters, nor
    // for the C1 controls (which glibc passes through) and U+2014 (as in
    // Shift_JIS).
    auto short_code = [](const std::string &code) {
        return code.size() <= 1 || (code.size() == 2 && (uint8_t)code[0] < 0xF5) ? code : std::string();
    };
    for (uint32_t cp = 0x80; cp <= 0xFFFF; cp++) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        std::string u = Utf8(cp), want = short_code(to_euc(u));
        if (want.empty()) want = short_code(to_eucms(u));
        if (cp < 0xA0 || cp == 0x2014) want.clear();
        std::string got = Engine(CHARSET_UTF8, u, CHARSET_EUC_JP);
        if (got != want) bad.Add("encode " + CodeHex(cp), got, want);
    }
    EXPECT_TRUE(bad.lines.empty()) << bad.Text();
}

// ISO-2022-JP: every JIS X 0208 code in ESC $ B decodes as glibc's
// ISO-2022-JP reads it, except row 13, which glibc refuses and which
// decodes as its Shift_JIS code does; every character the engine writes
// in a two-byte set matches glibc's bytes, except those glibc cannot write
// (NEC row 13, and the code page 932 forms U+FF5E and the like, written at
// their JIS X 0208 codes).
TEST_F(JapaneseTest, Iso2022JpCodesAgreeWithIconv) {
    Iconv jis("UTF-8", "ISO-2022-JP"), to_jis("ISO-2022-JP", "UTF-8");
    ASSERT_TRUE(jis.ok() && to_jis.ok());
    Mismatches bad;
    int mapped = 0;
    for (int j1 = 0x21; j1 <= 0x7E; j1++) {
        for (int j2 = 0x21; j2 <= 0x7E; j2++) {
            std::string code = Hex("1B2442") + (char)j1 + (char)j2 + Hex("1B2842");
            DecodedChar in = {}, sjis;
            in.cls = CHARCLASS_JIS_DOUBLE;
            in.length = 2;
            in.bytes[0] = (uint8_t)j1;
            in.bytes[1] = (uint8_t)j2;
            Jis_ToSjis(&in, &sjis);
            std::string sjis_code((const char *)sjis.bytes, 2);
            std::string want = j1 == 0x2D ? Engine(CHARSET_SHIFT_JIS, sjis_code, CHARSET_UTF8) : jis(code);
            std::string got = Engine(CHARSET_ISO_2022_JP, code, CHARSET_UTF8);
            if (got != want) bad.Add("decode " + ToHex(code), got, want);
            if (got.empty()) continue;
            mapped++;
            std::string back = Engine(CHARSET_UTF8, got, CHARSET_ISO_2022_JP);
            std::string back_want = j1 == 0x2D ? Engine(CHARSET_UTF8, got, CHARSET_SHIFT_JIS) : to_jis(got);
            if (j1 == 0x2D) back_want = Engine(CHARSET_SHIFT_JIS, back_want, CHARSET_ISO_2022_JP);
            if (back != back_want) bad.Add("encode " + ToHex(got), back, back_want);
        }
    }
    EXPECT_EQ(6879 + 83, mapped);
    // Characters glibc writes in JIS X 0208 are written the same; the
    // code page 932 forms go to the JIS X 0208 codes of their Shift_JIS codes.
    for (uint32_t cp = 0x80; cp <= 0xFFFF; cp++) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        std::string u = Utf8(cp), want = to_jis(u);
        std::string got = Engine(CHARSET_UTF8, u, CHARSET_ISO_2022_JP);
        if (want.compare(0, 3, "\x1B$B") != 0) {
            std::string sjis = Engine(CHARSET_UTF8, u, CHARSET_SHIFT_JIS);
            want = Engine(CHARSET_SHIFT_JIS, sjis, CHARSET_ISO_2022_JP);
            if (want.compare(0, 3, "\x1B$B") != 0) continue;   // one byte or nothing: checked below
        }
        if (got != want) bad.Add("encode " + CodeHex(cp), got, want);
    }
    EXPECT_TRUE(bad.lines.empty()) << bad.Text();
}

// ---------------------------------------------------------------- conversions

TEST_F(JapaneseTest, ConversionsInAndOutOfTheFamily) {
    struct {
        CharsetId source;
        const char *in;
        CharsetId target;
        const char *out;
        int32_t consumed;   // -1: all
    } cases[] = {
        {CHARSET_SHIFT_JIS, "82A0", CHARSET_UTF8, "E38182", -1},
        {CHARSET_SHIFT_JIS, "8160", CHARSET_UTF8, "E3809C", -1},
        {CHARSET_SHIFT_JIS, "FA40", CHARSET_UTF8, "E285B0", -1},       // IBM row read back
        {CHARSET_SHIFT_JIS, "F040 41", CHARSET_UTF8, "41", -1},        // user-defined: nothing
        {CHARSET_SHIFT_JIS, "41 82", CHARSET_UTF8, "41", 1},           // incomplete last character
        {CHARSET_SHIFT_JIS, "41 80 42", CHARSET_UTF8, "41 42", -1},    // malformed byte dropped
        {CHARSET_UCS4_LE, "42300000", CHARSET_SHIFT_JIS, "82A0", -1},
        {CHARSET_UTF16LE, "FFFE 4230", CHARSET_SHIFT_JIS, "82A0", -1},
        {CHARSET_EUC_JP, "A4A2 8EB1 41 ADA1", CHARSET_UTF8, "E38182 EFBDB1 41 E291A0", -1},
        {CHARSET_EUC_JP, "A4A2 8EB1 41 8FA2AF ADA1", CHARSET_SHIFT_JIS, "82A0 B1 41 8740", -1},
        {CHARSET_SHIFT_JIS, "82A0 B1 41 8740 FA40 F040", CHARSET_EUC_JP, "A4A2 8EB1 41 ADA1", -1},
        {CHARSET_SHIFT_JIS, "82A0 41 82", CHARSET_EUC_JP, "A4A2 41", 3},
        // ISO-2022-JP to the family and out of it.
        {CHARSET_ISO_2022_JP, "1B2442 2422 1B2842", CHARSET_SHIFT_JIS, "82A0", -1},
        {CHARSET_ISO_2022_JP, "1B2442 2422 1B2842", CHARSET_EUC_JP, "A4A2", -1},
        {CHARSET_ISO_2022_JP, "1B2442 2422 1B2842", CHARSET_UTF8, "E38182", -1},
        {CHARSET_ISO_2022_JP, "1B2849 31 1B2842", CHARSET_EUC_JP, "8EB1", -1},
        {CHARSET_ISO_2022_JP, "1B2849 31 60 1B2842", CHARSET_SHIFT_JIS, "B1", -1},   // no katakana at 0x60
        {CHARSET_ISO_2022_JP, "1B2440 3021 1B284A 41", CHARSET_UTF8, "E4BA9C 41", -1},
        // Ending in a two-byte set: cut back to the last designation.
        {CHARSET_ISO_2022_JP, "1B2442 2422", CHARSET_SHIFT_JIS, "", 0},
        {CHARSET_ISO_2022_JP, "1B2442 2422", CHARSET_UTF8, "", 0},
        {CHARSET_ISO_2022_JP, "41 1B2442 2422 1B2842 42 1B2442 2424", CHARSET_UTF8, "41 E38182 42", 10},
        {CHARSET_ISO_2022_JP, "41 1B2442 2422 1B2842 42 1B2442 2424", CHARSET_SHIFT_JIS, "41 82A0 42", 10},
        {CHARSET_ISO_2022_JP, "41 1B2849 31", CHARSET_UTF16BE, "0041", 1},
        {CHARSET_ISO_2022_JP, "41 1B24", CHARSET_UTF8, "41", 1},              // escape cut short
        // Malformed escape sequences: only ESC is skipped, the set stays.
        {CHARSET_ISO_2022_JP, "1B2949 41 42", CHARSET_UTF8, "29 49 41 42", -1},
        {CHARSET_ISO_2022_JP, "1B2442 1B2942 2424 1B2842", CHARSET_SHIFT_JIS, "8561 82A2", -1},
        {CHARSET_ISO_2022_JP, "1B2442 2422 1B2942 2424 1B2842", CHARSET_UTF8, "E38182 E38184", -1},
        // Into ISO-2022-JP.
        {CHARSET_SHIFT_JIS, "B1", CHARSET_ISO_2022_JP, "1B2849 31 1B2842", -1},
        {CHARSET_SHIFT_JIS, "41 82A0 82A2 B1 B2 42", CHARSET_ISO_2022_JP,
         "41 1B2442 2422 2424 1B2849 3132 1B2842 42", -1},
        {CHARSET_SHIFT_JIS, "1B 0E 41 FA40", CHARSET_ISO_2022_JP, "41", -1},   // no stray escapes
        {CHARSET_EUC_JP, "A4A2 8EB1", CHARSET_ISO_2022_JP, "1B2442 2422 1B2849 31 1B2842", -1},
        {CHARSET_UTF8, "EFBDB1 E38182 41", CHARSET_ISO_2022_JP, "1B2849 31 1B2442 2422 1B2842 41", -1},
        {CHARSET_WINDOWS_1252, "41 E9", CHARSET_ISO_2022_JP, "41", -1},
        {CHARSET_ISO_2022_JP, "1B2442 2422 1B2842", CHARSET_WINDOWS_1252, "", -1},
    };
    for (auto &c : cases) {
        std::string in = Hex(c.in);
        SCOPED_TRACE(std::string(Charset_Name(c.source)) + " -> " + Charset_Name(c.target) + ": " + c.in);
        Converted r = Convert(c.source, in, c.target);
        EXPECT_EQ(ToHex(Hex(c.out)), ToHex(r.bytes));
        EXPECT_EQ(c.consumed < 0 ? (int32_t)in.size() : c.consumed, r.consumed);
    }
}

// The registry functions read the pivot in its byte order and refuse byte
// order marks, pairs and private use.
TEST_F(JapaneseTest, RegistryFunctions) {
    DecodedChar pivot, out;
    Unicode_MakePivot(0x3042, &pivot);
    EXPECT_EQ(2, Sjis_FromUcs2(&pivot, &out));
    EXPECT_EQ(CHARSET_SHIFT_JIS, out.charset);
    EXPECT_EQ(CHARCLASS_JIS_DOUBLE, out.cls);
    EXPECT_EQ(2, EucJp_FromUcs2(&pivot, &out));
    EXPECT_EQ(Hex("A4A2"), std::string((const char *)out.bytes, 2));
    DecodedChar le = {CHARSET_UCS2_LE, CHARCLASS_UCS2, 0, 2, {0x42, 0x30}};
    EXPECT_EQ(2, Sjis_FromUcs2(&le, &out));
    EXPECT_EQ(Hex("82A0"), std::string((const char *)out.bytes, 2));
    for (uint32_t cp : {0xFEFFu, 0xE000u, 0x1F600u, 0x20000u}) {
        Unicode_MakePivot(cp, &pivot);
        EXPECT_EQ(0, Sjis_FromUcs2(&pivot, &out)) << CodeHex(cp);
        EXPECT_EQ(0, EucJp_FromUcs2(&pivot, &out)) << CodeHex(cp);
    }
    DecodedChar kana;
    Charset_DecodeChar(&kana, "\xB1", 1, CHARSET_SHIFT_JIS);
    EXPECT_EQ(2, Sjis_ToUcs2(&kana, &out));
    EXPECT_EQ(0xFF71, Unicode_CodePoint(&out));
    Charset_DecodeChar(&kana, "\x8F\xA2\xAF", 3, CHARSET_EUC_JP);
    EXPECT_EQ(0, EucJp_ToUcs2(&kana, &out));
    EXPECT_EQ(CHARSET_EUC_JP, out.charset);
}

// ---------------------------------------------------------------- streaming

// Japanese text with ASCII, katakana, malformed bytes and (for ISO-2022-JP)
// stray escape sequences, in the given charset.
std::string RandomJapanese(std::mt19937 &rng, CharsetId id) {
    static const uint32_t kChars[] = {0x3042, 0x3093, 0x30AB, 0x30F4, 0x4E9C, 0x9ED2, 0x6F22, 0xFF21,
                                      0xFF11, 0x3001, 0x300C, 0x2460, 0xFF71, 0xFF9E, 0x2170, 0xFFE2};
    std::string utf8;
    int n = (int)(rng() % 40);
    for (int i = 0; i < n; i++)
        utf8 += rng() % 3 ? Utf8(kChars[rng() % (sizeof kChars / sizeof kChars[0])]) : std::string(1, (char)(0x20 + rng() % 0x5F));
    std::string text = Engine(CHARSET_UTF8, utf8, id);
    // Damage: a few random bytes, escape sequences of other registers, or
    // designations in the middle of the text.
    static const char *kJunk[] = {"\x80", "\xFF", "\x1B)I", "\x1B$B", "\x1B(B", "\x1B(I", "\x0E", "\x1B"};
    for (int k = (int)(rng() % 3); k > 0 && !text.empty(); k--)
        text.insert(rng() % text.size(), kJunk[rng() % (sizeof kJunk / sizeof kJunk[0])]);
    return text;
}

// A text converted in one piece and in pieces cut anywhere gives the same
// bytes. Into ISO-2022-JP each piece closes its escape sequences, so there
// the pieces must give the same characters.
TEST_F(JapaneseTest, PiecesGiveTheSameBytes) {
    std::mt19937 rng(125);
    const CharsetId sources[] = {CHARSET_SHIFT_JIS, CHARSET_EUC_JP, CHARSET_ISO_2022_JP};
    const CharsetId targets[] = {CHARSET_SHIFT_JIS, CHARSET_EUC_JP, CHARSET_ISO_2022_JP, CHARSET_UTF8,
                                 CHARSET_UTF16LE, CHARSET_WINDOWS_1252};
    for (CharsetId source : sources) {
        for (CharsetId target : targets) {
            if (source == target) continue;   // a copy, not a conversion
            for (int round = 0; round < 40; round++) {
                std::string in = RandomJapanese(rng, source);
                SCOPED_TRACE(std::string(Charset_Name(source)) + " -> " + Charset_Name(target) + ": " + ToHex(in));
                std::vector<size_t> cuts;
                if (round < 20) {
                    if (!in.empty()) cuts.push_back(1 + rng() % in.size());   // one cut anywhere
                } else {
                    for (size_t i = 1; i < in.size(); i++)
                        if (rng() % 3 == 0) cuts.push_back(i);
                }
                std::string whole = Convert(source, in, target).bytes;
                std::string pieces = ConvertInPieces(source, in, target, cuts);
                if (target == CHARSET_ISO_2022_JP) {
                    EXPECT_EQ(ToHex(Engine(target, whole, CHARSET_UTF8)), ToHex(Engine(target, pieces, CHARSET_UTF8)));
                } else {
                    EXPECT_EQ(ToHex(whole), ToHex(pieces));
                }
            }
        }
    }
    // Every single cut of a text that changes sets often.
    std::string jis = Engine(CHARSET_UTF8, Sample(), CHARSET_ISO_2022_JP);
    std::string whole = Engine(CHARSET_ISO_2022_JP, jis, CHARSET_UTF8);
    EXPECT_EQ(Sample(), whole);
    for (size_t cut = 1; cut < jis.size(); cut += 7)
        ASSERT_EQ(whole, ConvertInPieces(CHARSET_ISO_2022_JP, jis, CHARSET_UTF8, {cut})) << cut;
}

// Two-byte runs longer than one piece of StrBuf_AppendConverted (17,066
// bytes into UTF-8): HStr_FromCharset reads them as glibc does, with and
// without the closing ESC ( B; so does a conversion in pieces of any size
// that carries one decoder state, each piece consumed up to its last whole
// character.
TEST_F(JapaneseTest, LongTwoByteRunsReadAsIconvReadsThem) {
    Iconv to_jis("ISO-2022-JP", "UTF-8"), from_jis("UTF-8", "ISO-2022-JP");
    ASSERT_TRUE(to_jis.ok() && from_jis.ok());
    std::string a, katakana;
    for (int i = 0; i < 20000; i++) a += Utf8(0x3042);
    for (int i = 0; i < 30000; i++) katakana += Utf8(0x30A1 + i % 86);   // katakana of row 5
    const std::string texts[] = {a, "x" + a + "y" + katakana + "z", a + Utf8(0xFF21) + katakana};
    std::mt19937 rng(14);
    for (const std::string &utf8 : texts) {
        // As iconv writes it, and without the closing ESC ( B where it has one.
        const std::string closed = to_jis(utf8);
        ASSERT_FALSE(closed.empty());
        std::vector<std::string> variants = {closed};
        if (closed.compare(closed.size() - 3, 3, "\x1B(B") == 0) variants.push_back(closed.substr(0, closed.size() - 3));
        for (const std::string &jis : variants) {
            const std::string expected = from_jis(jis);
            ASSERT_EQ(utf8, expected);
            CharsetId id = -1;
            HandleString s = HStr_FromCharset(jis.data(), (int32_t)jis.size(), CHARSET_ISO_2022_JP, &id);
            ASSERT_TRUE(s);
            std::string got((const char *)Heap_Lock(s));
            Heap_Unlock(s);
            Heap_FreeHandleAndBlock(s);
            EXPECT_EQ(CHARSET_UTF8, id);
            EXPECT_EQ(expected.size(), got.size());
            EXPECT_TRUE(expected == got) << "first difference at "
                                         << std::mismatch(expected.begin(), expected.end(), got.begin()).first - expected.begin();

            for (CharsetId target : {CHARSET_UTF8, CHARSET_SHIFT_JIS, CHARSET_UTF16LE}) {
                CharsetDecoderState state = {};
                std::string out;
                size_t at = 0;
                while (at < jis.size()) {
                    size_t piece = 1 + rng() % 9000;
                    std::string bytes = jis.substr(at, piece);
                    CharsetRange range = {bytes.data(), (int32_t)bytes.size(), &state};
                    int32_t need = Charset_Convert(nullptr, &range, target, CHARSET_ISO_2022_JP);
                    ASSERT_GE(need, 0);
                    std::vector<char> buffer((size_t)need + 1);
                    range = {bytes.data(), (int32_t)bytes.size(), &state};
                    int32_t written = Charset_Convert(buffer.data(), &range, target, CHARSET_ISO_2022_JP);
                    ASSERT_GE(written, 0);
                    ASSERT_LE(written, need);
                    out.append(buffer.data(), (size_t)written);
                    // Only an incomplete last character stays behind.
                    ASSERT_GE(range.length, (int32_t)bytes.size() - 2);
                    if (at + bytes.size() == jis.size() && range.length == 0) break;
                    at += (size_t)range.length;
                }
                EXPECT_TRUE(Engine(CHARSET_UTF8, expected, target) == out) << Charset_Name(target);
            }
        }
    }
}

// ---------------------------------------------------------------- detector

TEST_F(JapaneseTest, DetectorRecognisesTextMadeByIconv) {
    std::string sample = Sample();
    struct { const char *iconv_name; CharsetId id; } cases[] = {
        {"SHIFT_JIS", CHARSET_SHIFT_JIS}, {"EUC-JP", CHARSET_EUC_JP}, {"ISO-2022-JP", CHARSET_ISO_2022_JP},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.iconv_name);
        Iconv to(c.iconv_name, "UTF-8");
        std::string text;
        ASSERT_TRUE(to.Run(sample, &text));
        for (size_t size : {text.size(), (size_t)200, (size_t)40}) {
            int32_t confidence = -1;
            EXPECT_EQ(c.id, Charset_DetectInFamily(FAMILY_JAPANESE, text.data(), (int32_t)size, 0, &confidence)) << size;
            EXPECT_GE(confidence, 90) << size;
        }
        // What the engine writes is recognised too.
        std::string mine = Engine(CHARSET_UTF8, sample, c.id);
        EXPECT_EQ(c.id, Japanese_Detect((const uint8_t *)mine.data(), (int32_t)mine.size(), 0, nullptr));
    }
    // Pure ASCII is never recognised, even when no more data will come.
    std::string ascii = "Plain ASCII text, nothing Japanese in it (at all).\r\n";
    int32_t confidence = -1;
    EXPECT_EQ(-2, Japanese_Detect((const uint8_t *)ascii.data(), (int32_t)ascii.size(), 1, &confidence));
    EXPECT_EQ(0, confidence);
    EXPECT_EQ(-2, Japanese_Detect(nullptr, 0, 1, &confidence));
    // One designation is enough for ISO-2022-JP.
    EXPECT_EQ(CHARSET_ISO_2022_JP, Japanese_Detect((const uint8_t *)"\x1B$B", 3, 0, &confidence));
    EXPECT_EQ(100, confidence);
}

// The candidates' scores and the weak-evidence rule.
TEST_F(JapaneseTest, DetectorScoresAndThresholds) {
    struct { CharsetId id; const char *hex; int64_t score, valid, invalid; } scores[] = {
        {CHARSET_SHIFT_JIS, "82A0 8340 8141 889F 9872 9873 8181 8250 8260 EAA4 B1 F040 80 41", 18, 23, 1},
        {CHARSET_EUC_JP, "A4A2 A5A1 A1A2 B0A1 CFD3 D0A1 A1E1 A3B0 A3C1 F4A6 8EB1 8FA2AF 80", 18, 25, 1},
        {CHARSET_ISO_2022_JP, "1B2442 2422 2521 2122 3021 4F53 5021 2161 2330 2341 7426 1B2842", 38, 26, 0},
        {CHARSET_ISO_2022_JP, "82A0", 0, 0, 2},
    };
    for (auto &s : scores) {
        std::string bytes = Hex(s.hex);
        CharsetRange range = {bytes.data(), (int32_t)bytes.size()};
        JapaneseCandidate c = {s.id, 0, 0, 0};
        JapaneseDetector_Score(&range, &c);
        EXPECT_EQ(s.score, c.score) << s.hex;
        EXPECT_EQ(s.valid, c.valid) << s.hex;
        EXPECT_EQ(s.invalid, c.invalid) << s.hex;
    }
    // One-byte katakana alone score nothing: undecided whatever final says.
    std::string kana = Hex("B1 41 B2 42");
    EXPECT_EQ(-2, Japanese_Detect((const uint8_t *)kana.data(), 4, 1, nullptr));
    // A weak candidate (a symbol among malformed bytes) decides only when
    // no more data will come.
    std::string weak = Hex("8181 80 80 80 80 80 80 80 80 80 80 80 80 80 80");
    int32_t confidence = -1;
    EXPECT_EQ(-2, Japanese_Detect((const uint8_t *)weak.data(), (int32_t)weak.size(), 0, &confidence));
    EXPECT_EQ(CHARSET_SHIFT_JIS, Japanese_Detect((const uint8_t *)weak.data(), (int32_t)weak.size(), 1, &confidence));
    EXPECT_EQ(12, confidence);   // 2 valid bytes of 16
}

// ---------------------------------------------------------------- folding and line breaks

TEST_F(JapaneseTest, HalfwidthFolding) {
    struct {
        int32_t mode;
        const char *in, *out;
        int32_t consumed;   // -1: all
    } cases[] = {
        {HALFWIDTH_SJIS, "834B", "B6DE", -1},                  // ガ
        {HALFWIDTH_SJIS, "8260 8281 824F", "41 61 30", -1},    // Ａａ０
        {HALFWIDTH_SJIS, "8394 8370 8340 8392", "B3DE CADF A7 A6", -1},   // ヴパァヲ
        {HALFWIDTH_SJIS, "838E 8390 8391 8395 8396", "838E 8390 8391 8395 8396", -1},
        {HALFWIDTH_SJIS, "8140 8141 8142 815B 818F 8175 8176 8165 8197", "20 A4 A1 B0 5C A2 A3 60 40", -1},
        {HALFWIDTH_SJIS, "814C 815F 82A0 41 B1 0A", "814C 815F 82A0 41 B1 0A", -1},
        {HALFWIDTH_SJIS, "F040 82A0 80 8260 82", "82A0 41", 7},   // high codes and malformed dropped
        {HALFWIDTH_SJIS, "", "", -1},
        // EUC-JP: voiced marks survive as their own 0x8E pair.
        {HALFWIDTH_EUCJP, "A5AC", "8EB6 8EDE", -1},
        {HALFWIDTH_EUCJP, "8EB6 A3C1", "8EB6 41", -1},
        {HALFWIDTH_EUCJP, "A5D1 A4A2 8FA2AF A1A1 A1BC", "8ECA 8EDF A4A2 20 8EB0", -1},
        {HALFWIDTH_EUCJP, "A3C1 A3", "41", 2},
        {3, "8260", "", 0},
    };
    for (auto &c : cases) {
        std::string in = Hex(c.in);
        SCOPED_TRACE(std::to_string(c.mode) + ": " + c.in);
        CharsetRange range = {in.data(), (int32_t)in.size()};
        int32_t need = Jis_ToHalfwidth(nullptr, &range, c.mode);
        std::vector<char> out((size_t)need + 4, 'Z');
        range = {in.data(), (int32_t)in.size()};
        int32_t written = Jis_ToHalfwidth(out.data(), &range, c.mode);
        EXPECT_EQ(need, written);
        EXPECT_EQ(ToHex(Hex(c.out)), ToHex(std::string(out.data(), (size_t)written)));
        EXPECT_EQ(c.consumed < 0 ? (int32_t)in.size() : c.consumed, range.length);
        EXPECT_EQ('Z', out[(size_t)written]);
    }
}

// What Python's NFKC makes of the fold: for each Shift_JIS code (hex, one
// a line) the one- or two-byte half-width form whose NFKC normalization
// equals the code's own, or the code itself when there is none.
const char kNfkcFold[] = R"(
import sys, unicodedata
def nfkc(t): return unicodedata.normalize('NFKC', t)
singles = [bytes([b]) for b in list(range(0x20, 0x7F)) + list(range(0xA1, 0xE0))]
forms = {}
for s in singles + [a + m for a in singles for m in (b'\xde', b'\xdf')]:
    forms.setdefault(nfkc(s.decode('cp932')), s)
for line in open(sys.argv[1]):
    code = bytes.fromhex(line.strip())
    try:
        print(forms.get(nfkc(code.decode('cp932')), code).hex())
    except UnicodeDecodeError:   # no character: the fold leaves the code
        print(code.hex())
)";

// Each code of the fold tables (0x8140-0x8197, 0x824F-0x829A, 0x8340-0x8396)
// folds as NFKC says, except the departures below.
TEST_F(JapaneseTest, HalfwidthFoldAgreesWithNfkc) {
    struct Departure {
        int32_t code;
        const char *why;
    };
    // The fold follows JIS X 0201, where 0x5C is the yen sign and 0x60
    // and 0x27 stand for the quotation marks; NFKC knows none of that.
    const Departure departures[] = {
        {0x814A, "the spacing voiced mark folds to the half-width mark alone (NFKC: space and the combining mark)"},
        {0x814B, "the spacing semi-voiced mark likewise"},
        {0x814D, "the full-width grave accent stays: 0x60 is the left quotation mark's"},
        {0x815F, "the full-width reverse solidus stays: 0x5C is the yen sign's"},
        {0x8165, "the left single quotation mark folds to 0x60"},
        {0x8166, "the right single quotation mark folds to the apostrophe"},
        {0x8168, "the right double quotation mark folds to 0x22"},
        {0x818F, "the full-width yen sign folds to 0x5C"},
    };
    std::vector<int32_t> codes;
    for (int32_t t = 0x40; t <= 0x97; t++) codes.push_back(0x8100 | t);
    for (int32_t t = 0x4F; t <= 0x9A; t++) codes.push_back(0x8200 | t);
    for (int32_t t = 0x40; t <= 0x96; t++) codes.push_back(0x8300 | t);
    codes.erase(std::remove_if(codes.begin(), codes.end(), [](int32_t c) { return (c & 0xFF) == 0x7F; }),
                codes.end());
    std::string dir = TestHost_TempDir();
    {
        std::ofstream script(dir + "/nfkc_fold.py"), list(dir + "/nfkc_fold.txt");
        script << kNfkcFold;
        for (int32_t c : codes) list << std::hex << c << "\n";
    }
    std::string command = "/usr/bin/python3 " + dir + "/nfkc_fold.py " + dir + "/nfkc_fold.txt";
    int status;
    std::string answers = CommandOutput(command, &status);
    ASSERT_EQ(0, status);
    std::istringstream lines(answers);
    for (int32_t code : codes) {
        std::string nfkc;
        ASSERT_TRUE(std::getline(lines, nfkc)) << "python answered too few lines";
        std::string in = {(char)(code >> 8), (char)code}, out(4, '\0');
        CharsetRange range = {in.data(), 2};
        out.resize((size_t)Jis_ToHalfwidth(out.data(), &range, HALFWIDTH_SJIS));
        const Departure *d = std::find_if(std::begin(departures), std::end(departures),
                                          [&](const Departure &x) { return x.code == code; });
        if (d != std::end(departures)) {
            EXPECT_NE(ToHex(Hex(nfkc.c_str())), ToHex(out)) << std::hex << code << " agrees with NFKC: " << d->why;
            continue;
        }
        EXPECT_EQ(ToHex(Hex(nfkc.c_str())), ToHex(out)) << "code " << std::hex << code;
    }
}

// The EUC-JP fold reads back as the Shift_JIS fold of the same character:
// for every code of rows 0xA1-0xA5 that CP932 also holds, iconv reads the
// two folded outputs as the same text, so a voiced or semi-voiced katakana
// keeps its mark (0x8E 0xDE or 0x8E 0xDF) in EUC-JP as in Shift_JIS.
TEST_F(JapaneseTest, EucJpFoldReadsAsTheShiftJisFold) {
    Iconv euc_to_sjis("CP932", "EUC-JP"), euc_to_utf8("UTF-8", "EUC-JP"), sjis_to_utf8("UTF-8", "CP932");
    ASSERT_TRUE(euc_to_sjis.ok() && euc_to_utf8.ok() && sjis_to_utf8.ok());
    int compared = 0, marked = 0;
    Mismatches bad;
    for (int lead = 0xA1; lead <= 0xA5; lead++) {
        for (int trail = 0xA1; trail <= 0xFE; trail++) {
            std::string euc = {(char)lead, (char)trail}, sjis;
            if (!euc_to_sjis.Run(euc, &sjis) || sjis.empty())
                continue;
            std::string folded[2];
            const std::string *ins[2] = {&euc, &sjis};
            const int32_t modes[2] = {HALFWIDTH_EUCJP, HALFWIDTH_SJIS};
            for (int k = 0; k < 2; k++) {
                folded[k].assign(8, '\0');
                CharsetRange range = {ins[k]->data(), (int32_t)ins[k]->size()};
                folded[k].resize((size_t)Jis_ToHalfwidth(folded[k].data(), &range, modes[k]));
            }
            std::string a, b;
            ASSERT_TRUE(euc_to_utf8.Run(euc, &a) && sjis_to_utf8.Run(sjis, &b));
            if (a != b)   // the two tables read the code differently (the double vertical line ...)
                continue;
            ASSERT_TRUE(euc_to_utf8.Run(folded[0], &a)) << ToHex(euc);
            ASSERT_TRUE(sjis_to_utf8.Run(folded[1], &b)) << ToHex(sjis);
            if (a != b)
                bad.Add(ToHex(euc), a, b);
            compared++;
            marked += folded[0].size() == 4 && (uint8_t)folded[0][2] == 0x8E;
        }
    }
    EXPECT_TRUE(bad.lines.empty()) << bad.Text();
    EXPECT_GT(compared, 300);
    EXPECT_EQ(26, marked);   // the voiced and semi-voiced katakana but ヴ, which folds too
}

// Counting, offsets and whole prefixes read an ISO-2022-JP text from its
// start, in ASCII, with each escape sequence counted as one character: on
// texts made by iconv the count is iconv's characters plus the escapes,
// and each prefix up to a character offset reads, through iconv, as that
// many characters less the escapes it holds.
TEST_F(JapaneseTest, Iso2022JpCountsAndOffsetsAgreeWithIconv) {
    Iconv to_jis("ISO-2022-JP", "UTF-8"), from_jis("UTF-8", "ISO-2022-JP"), to_ucs4("UTF-32LE", "UTF-8");
    ASSERT_TRUE(to_jis.ok() && from_jis.ok() && to_ucs4.ok());
    const char *const texts[] = {"", "abc", "\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86", "a\xE3\x81\x82" "b\xE3\x81\x84" "c",
                           "\xE6\xBC\xA2\xE5\xAD\x97\xE3\x81\xA8" "text\n\xE6\x94\xB9\xE8\xA1\x8C\n",
                           "\xEF\xBC\xA1\xEF\xBC\xA2 \xE3\x82\xAC\xE3\x83\x91 1\xE2\x80\x95" "2"};
    for (const char *utf8 : texts) {
        SCOPED_TRACE(utf8);
        std::string jis, ucs4;
        ASSERT_TRUE(to_jis.Run(utf8, &jis));
        ASSERT_TRUE(to_ucs4.Run(utf8, &ucs4));
        int32_t escapes = (int32_t)std::count(jis.begin(), jis.end(), '\x1b');
        int32_t n = (int32_t)(ucs4.size() / 4) + escapes;
        EXPECT_EQ(n, Charset_CountChars(jis.data(), (int32_t)jis.size(), CHARSET_ISO_2022_JP));
        int32_t whole_chars = -1;
        EXPECT_EQ((int32_t)jis.size(),
                  Charset_BytesForChars(jis.data(), (int32_t)jis.size(), &whole_chars, CHARSET_ISO_2022_JP));
        EXPECT_EQ(n, whole_chars);
        CharsetText text = CharsetText_Make(jis.data(), (int32_t)jis.size(), CHARSET_ISO_2022_JP);
        for (int32_t k = 0; k <= n + 1; k++) {
            int32_t chars = -1, bytes = -1;
            int32_t at = Charset_CharOffset(&text, k, &chars, &bytes);
            EXPECT_EQ(std::min(k, n), chars);
            std::string head = jis.substr(0, (size_t)at), prefix, prefix_ucs4;
            int32_t held = (int32_t)std::count(head.begin(), head.end(), '\x1b');
            ASSERT_TRUE(from_jis.Run(head, &prefix)) << k;
            ASSERT_TRUE(to_ucs4.Run(prefix, &prefix_ucs4));
            EXPECT_EQ(ucs4.substr(0, (size_t)(std::min(k, n) - held) * 4), prefix_ucs4) << "offset of character " << k;
        }
    }
}

TEST_F(JapaneseTest, LineBreakClasses) {
    for (int b = 0; b < 0x100; b++) {
        uint8_t byte = (uint8_t)b;
        int32_t want = strchr("$([\\{", b) && b ? 2 : strchr("!%),.:;?]}", b) && b ? 1 : 0;
        EXPECT_EQ(want, LineBreak_AsciiClass(&byte, 1)) << b;
    }
    EXPECT_EQ(0, LineBreak_AsciiClass((const uint8_t *)"((", 2));
    EXPECT_EQ(0, LineBreak_AsciiClass((const uint8_t *)"(", 0));
}

// ---------------------------------------------------------------- qvconv

struct ToolRun {
    int status;
    std::string out, err;
};

ToolRun Qvconv(const char *from, const char *to, const std::string &input) {
    std::string dir = TestHost_TempDir();
    std::ofstream(dir + "/in", std::ios::binary) << input;
    std::string line = TestPaths_Tools() + "/qvconv '" + from + "' '" + to + "' < '" + dir +
                       "/in' > '" + dir + "/out' 2> '" + dir + "/err'";
    int rc = system(line.c_str());
    return ToolRun{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ReadFile(dir + "/out"), ReadFile(dir + "/err")};
}

// qvconv converts the Japanese charsets as iconv does, also across its
// 64 KB pieces (ISO-2022-JP pieces end inside two-byte runs).
TEST_F(JapaneseTest, QvconvAgreesWithIconv) {
    std::string big;
    for (int i = 0; i < 200; i++) big += Sample();   // about 160 KB of UTF-8
    struct { const char *name, *iconv_name; } charsets[] = {
        {"Shift_JIS", "CP932"}, {"x-sjis", "SHIFT_JIS"}, {"EUC-JP", "EUC-JP"}, {"ISO-2022-JP", "ISO-2022-JP"},
    };
    for (auto &c : charsets) {
        SCOPED_TRACE(c.name);
        Iconv to(c.iconv_name, "UTF-8");
        std::string encoded;
        ASSERT_TRUE(to.Run(big, &encoded));
        ToolRun in = Qvconv(c.name, "UTF-8", encoded);
        EXPECT_EQ(0, in.status) << in.err;
        EXPECT_TRUE(in.out == big) << in.out.size() << " of " << big.size();
        ToolRun out = Qvconv("UTF-8", c.name, big);
        EXPECT_EQ(0, out.status) << out.err;
        if (strcmp(c.name, "ISO-2022-JP") == 0) {
            // Each 64 KB piece closes its escape sequences: same text.
            EXPECT_TRUE(Qvconv(c.name, "UTF-8", out.out).out == big);
            EXPECT_TRUE(Qvconv("UTF-8", c.name, Sample()).out == to(Sample()));
        } else {
            EXPECT_TRUE(out.out == encoded);
        }
    }
    ToolRun mine = Qvconv("Shift_JIS", "EUC-JP", Hex("82A0 B1"));
    EXPECT_EQ(Hex("A4A2 8EB1"), mine.out);
    mine = Qvconv("ISO-2022-JP", "UTF-8", Hex("1B2442 2422"));   // never closed
    EXPECT_EQ(1, mine.status);
    EXPECT_NE(std::string::npos, mine.err.find("incomplete")) << mine.err;
}

// An ISO-2022-JP text of one two-byte run of `pairs` kanji (rows 0x30-0x4E
// of JIS X 0208, every code mapped), after `lead` ASCII bytes so that the
// tool's 64 KB reads fall between or inside its characters.
std::string TwoByteRun(int32_t pairs, int32_t lead) {
    std::string text(lead, 'a');
    text += "\x1b$B";
    for (int32_t i = 0; i < pairs; i++) {
        text += (char)(0x30 + (i / 94) % 31);
        text += (char)(0x21 + i % 94);
    }
    return text + "\x1b(B\n";
}

// A long two-byte run read in many pieces, the piece ends falling between
// and inside its characters, converts as iconv converts it whole.
TEST_F(JapaneseTest, QvconvReadsALongTwoByteRunAcrossPieces) {
    Iconv iconv_utf8("UTF-8", "ISO-2022-JP");
    for (int32_t lead : {0, 1, 2}) {
        SCOPED_TRACE(lead);
        std::string input = TwoByteRun(150000, lead), want;
        ASSERT_TRUE(iconv_utf8.Run(input, &want));
        ToolRun run = Qvconv("ISO-2022-JP", "UTF-8", input);
        EXPECT_EQ(0, run.status) << run.err;
        EXPECT_TRUE(run.out == want) << run.out.size() << " bytes against iconv's " << want.size();
    }
}

// The work of a conversion grows with the input, not with its square: a
// two-byte run eight times as long takes at most about twelve times as
// long (the best of a few runs of each, so that a busy machine does not
// decide it). A tool that reread the run from its escape sequence with
// every 64 KB piece takes some thirty times as long.
TEST_F(JapaneseTest, QvconvTimeGrowsLinearlyWithATwoByteRun) {
    auto seconds = [](const std::string &input) {
        double start = Growth_ChildrenSeconds();
        ToolRun run = Qvconv("ISO-2022-JP", "UTF-8", input);
        EXPECT_EQ(0, run.status) << run.err;
        return Growth_ChildrenSeconds() - start;
    };
    const int32_t pairs = 128 << 10;   // 256 KB of run
    std::string small = TwoByteRun(pairs, 0), large = TwoByteRun(8 * pairs, 0);
    double best_small = 1e9, best_large = 1e9;
    for (int attempt = 0; attempt < 5; attempt++) {
        best_small = std::min(best_small, seconds(small));
        best_large = std::min(best_large, seconds(large));
        if (best_large <= 12 * best_small) break;
    }
    EXPECT_LE(best_large, 12 * best_small) << best_small << " s for the run, " << best_large << " s for eight times it";
}

}  // namespace
