// idn_test.cpp: Punycode (RFC 3492 samples, random strings against Python's
// codec, limits), the reduced Nameprep, labels and whole hosts (against
// Python's encodings.idna where the preparations agree), refusals.
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/net/net.h"
#include "support/tab_rows.h"
#include "support/test_host.h"
#include "support/test_paths.h"

namespace {

// One Unicode code point per element. Punycode_Encode, Punycode_Decode and Nameprep_Map take
// arrays of this element type directly, while the Idn_ label functions take the same values as
// packed bytes, which Ucs4 and FromUcs4 convert.
typedef std::vector<uint32_t> CodePoints;

// Expects well-formed UTF-8: the lead byte alone decides the length and continuation bytes are not
// checked.
CodePoints FromUtf8(const std::string &s)
{
    CodePoints out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = (unsigned char)s[i];
        int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two, three or
        // four bytes. For C3 A9, n is 2, the lead gives 3, and 3 << 6 | 0x29 is U+00E9.
        uint32_t cp = n == 1 ? c : c & (0xFF >> (n + 1));
        for (int k = 1; k < n; k++)
            cp = cp << 6 | ((unsigned char)s[i + k] & 0x3F);
        out.push_back(cp);
        i += (size_t)n;
    }
    return out;
}

// Inverse of FromUtf8, choosing the shortest form by range. U+00E9 is below 0x800, so it becomes
// 0xC0 | 3 and 0x80 | 0x29, that is C3 A9. Surrogates are not singled out; they come out as three
// bytes like other values below 0x10000.
std::string ToUtf8(const CodePoints &cps)
{
    std::string out;
    for (uint32_t c : cps) {
        if (c < 0x80) {
            out += (char)c;
        } else if (c < 0x800) {
            out += (char)(0xC0 | c >> 6);
            out += (char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += (char)(0xE0 | c >> 12);
            out += (char)(0x80 | (c >> 6 & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        } else {
            out += (char)(0xF0 | c >> 18);
            out += (char)(0x80 | (c >> 12 & 0x3F));
            out += (char)(0x80 | (c >> 6 & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Packs each code point as four bytes, most significant first, whatever the byte order of the
// machine: U+30AC becomes 00 00 30 AC. The resulting size is therefore four times the number of
// code points, and the label functions are given that byte size.
std::string Ucs4(const CodePoints &cps)
{
    std::string out;
    for (uint32_t c : cps) {
        out += (char)(c >> 24);
        out += (char)(c >> 16);
        out += (char)(c >> 8);
        out += (char)c;
    }
    return out;
}

// Here count is in code points, not bytes, so a caller holding a byte length must divide it by
// four first.
CodePoints FromUcs4(const char *bytes, int32_t count)
{
    CodePoints out;
    // Read as unsigned so that a byte of 0x80 or more is not sign-extended into the higher bits of
    // the code point.
    const unsigned char *p = (const unsigned char *)bytes;
    for (int32_t i = 0; i < count; i++, p += 4)
        out.push_back((uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]);
    return out;
}

// Widens each char to one code point with no decoding, so it suits ASCII text only; other text
// goes through FromUtf8.
CodePoints Ascii(const std::string &s)
{
    return CodePoints(s.begin(), s.end());
}

// Punycode_Encode with a large limit; "!" and the code on failure.
std::string Encode(const CodePoints &cps, int32_t limit = 1000)
{
    // Four guard bytes follow the limit handed to the encoder; they must still hold the fill value
    // after a successful call, which shows that nothing was written past the limit.
    std::string out((size_t)limit + 4, '\x5A');
    int32_t n = Punycode_Encode(cps.data(), (int32_t)cps.size(), limit, &out[0]);
    if (n < 0)
        return std::string("!") + std::to_string(n);
    EXPECT_EQ(std::string(4, '\x5A'), out.substr((size_t)limit, 4));
    return out.substr(0, (size_t)n);
}

// Returns the decoder's own result, a count or a negative code, so that tests can compare either.
// On failure, *out is left empty rather than holding a partial result.
int32_t Decode(const std::string &text, CodePoints *out, int32_t limit = 1000)
{
    CodePoints in = Ascii(text);
    // One element more than the decoder may use; the marker in it must survive on success and on
    // failure.
    out->assign((size_t)limit + 1, 0xDEAD);
    int32_t n = Punycode_Decode(in.data(), (int32_t)in.size(), limit, out->data());
    EXPECT_EQ(0xDEADu, (*out)[(size_t)limit]) << "wrote past the limit";
    out->resize(n > 0 ? (size_t)n : 0);
    return n;
}

// Fixture whose helpers turn every conversion into a plain string, with a refusal written as "!"
// and its code. A single EXPECT_EQ can thus check either a result or the exact reason it was
// refused. The heap runs in its block-moving mode, so code that keeps a raw pointer across an
// allocation shows up as wrong output or a failed heap check.
class IdnTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        HeapDebugMoveAll = 1;   // every allocation moves the unlocked blocks
    }
    void TearDown() override
    {
        // The heap is checked before the base fixture's own teardown runs, so the check sees the
        // state the test left behind.
        EXPECT_EQ(1, Heap_Check());
        EngineTest::TearDown();
    }

    // Idn_HostToAscii / Idn_HostToUnicode of UTF-8 text; "!" and the code on failure.
    std::string Host(const std::string &host, int to_unicode, CharsetId charset = CHARSET_UTF8)
    {
        // Starts out null so that the failure branch can tell whether a refused conversion still
        // handed back a handle.
        HandleString out = 0;
        int status = to_unicode ? Idn_HostToUnicode(host.data(), (int32_t)host.size(), charset, &out)
                                : Idn_HostToAscii(host.data(), (int32_t)host.size(), charset, &out);
        if (status != 0) {
            EXPECT_EQ(nullptr, out);
            return std::string("!") + std::to_string(status);
        }
        // The text is read up to its terminating zero and copied before the handle is freed; the
        // caller of the conversion owns the handle and its block.
        std::string text((const char *)out->block);
        Heap_FreeHandleAndBlock(out);
        return text;
    }

    // The label goes in as UCS-4 with its length in bytes, and comes back as ASCII bytes taken by
    // count, so no terminator is relied on.
    std::string LabelToAscii(const CodePoints &label)
    {
        std::string ucs4 = Ucs4(label);
        char out[IDN_LABEL_MAX + 8];
        memset(out, 0x5A, sizeof out);
        int32_t n = Idn_ToAscii(ucs4.data(), (int32_t)ucs4.size(), out);
        if (n < 0)
            return std::string("!") + std::to_string(n);
        EXPECT_LE(n, IDN_LABEL_MAX);
        return std::string(out, (size_t)n);
    }

    // Unlike the input length, which is in bytes, the count returned here is in code points. The
    // buffer has four bytes for each of IDN_LABEL_MAX code points.
    std::string LabelToUnicode(const std::string &ascii)
    {
        std::string ucs4 = Ucs4(FromUtf8(ascii));
        char out[IDN_LABEL_MAX * 4];
        int32_t n = Idn_ToUnicode(ucs4.data(), (int32_t)ucs4.size(), out);
        if (n < 0)
            return std::string("!") + std::to_string(n);
        return ToUtf8(FromUcs4(out, n));
    }
};

// ---------------------------------------------------------------- Punycode

// RFC 3492 section 7.1. The encoder writes digits in lower case and the
// decoder accepts only lower-case digits, so the samples' one upper-case
// digit (the "D" of sample I, a case annotation) is taken in lower case;
// the sample as printed is refused.
TEST_F(IdnTest, Rfc3492Samples)
{
    struct Sample {
        const char *name, *text, *punycode;
    } samples[] = {
        {"A Arabic", "\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631\u0628\u064A\u061F",
         "egbpdaj6bu4bxfgehfvwxn"},
        {"B Chinese (simplified)", "\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
        {"C Chinese (traditional)", "\u4ED6\u5011\u7232\u4EC0\u9EBD\u4E0D\u8AAA\u4E2D\u6587", "ihqwctvzc91f659drss3x8bo0yb"},
        {"D Czech", "Pro\u010Dprost\u011Bnemluv\u00ED\u010Desky", "Proprostnemluvesky-uyb24dma41a"},
        {"E Hebrew", "\u05DC\u05DE\u05D4\u05D4\u05DD\u05E4\u05E9\u05D5\u05D8\u05DC\u05D0\u05DE\u05D3\u05D1\u05E8\u05D9\u05DD\u05E2\u05D1\u05E8\u05D9\u05EA",
         "4dbcagdahymbxekheh6e0a7fei0b"},
        {"F Hindi", "\u092F\u0939\u0932\u094B\u0917\u0939\u093F\u0928\u094D\u0926\u0940\u0915\u094D\u092F\u094B\u0902\u0928\u0939\u0940\u0902\u092C\u094B\u0932\u0938\u0915\u0924\u0947\u0939\u0948\u0902",
         "i1baa7eci9glrd9b2ae1bj0hfcgg6iyaf8o0a1dig0cd"},
        {"G Japanese", "\u306A\u305C\u307F\u3093\u306A\u65E5\u672C\u8A9E\u3092\u8A71\u3057\u3066\u304F\u308C\u306A\u3044\u306E\u304B",
         "n8jok5ay5dzabd5bym9f0cm5685rrjetr6pdxa"},
        {"H Korean", "\uC138\uACC4\uC758\uBAA8\uB4E0\uC0AC\uB78C\uB4E4\uC774\uD55C\uAD6D\uC5B4\uB97C\uC774\uD574\uD55C\uB2E4\uBA74\uC5BC\uB9C8\uB098\uC88B\uC744\uAE4C",
         "989aomsvi5e83db1d2a355cv1e0vak1dwrv93d5xbh15a0dt30a5jpsd879ccm6fea98c"},
        {"I Russian", "\u043F\u043E\u0447\u0435\u043C\u0443\u0436\u0435\u043E\u043D\u0438\u043D\u0435\u0433\u043E\u0432\u043E\u0440\u044F\u0442\u043F\u043E\u0440\u0443\u0441\u0441\u043A\u0438",
         "b1abfaaepdrnnbgefbadotcwatmq2g4l"},
        {"J Spanish", "Porqu\u00E9nopuedensimplementehablarenEspa\u00F1ol", "PorqunopuedensimplementehablarenEspaol-fmd56a"},
        {"K Vietnamese", "T\u1EA1isaoh\u1ECDkh\u00F4ngth\u1EC3ch\u1EC9n\u00F3iti\u1EBFngVi\u1EC7t",
         "TisaohkhngthchnitingVit-kjcr8268qyxafd2f1b9g"},
        {"L", "3\u5E74B\u7D44\u91D1\u516B\u5148\u751F", "3B-ww4c5e180e575a65lsy2b"},
        {"M", "\u5B89\u5BA4\u5948\u7F8E\u6075-with-SUPER-MONKEYS", "-with-SUPER-MONKEYS-pc58ag80a8qai00g7n9n"},
        {"N", "Hello-Another-Way-\u305D\u308C\u305E\u308C\u306E\u5834\u6240", "Hello-Another-Way--fc4qua05auwb3674vfr0b"},
        {"O", "\u3072\u3068\u3064\u5C4B\u6839\u306E\u4E0B" "2", "2-u9tlzr9756bt3uc0v"},
        {"P", "Maji\u3067Koi\u3059\u308B" "5\u79D2\u524D", "MajiKoi5-783gue6qz075azm5e"},
        {"Q", "\u30D1\u30D5\u30A3\u30FC" "de\u30EB\u30F3\u30D0", "de-jg4avhby1noc0d"},
        {"R", "\u305D\u306E\u30B9\u30D4\u30FC\u30C9\u3067", "d9juau41awczczp"},
        {"S", "-> $1.00 <-", "-> $1.00 <--"},
    };
    // Each sample is run both ways, so an error that encoder and decoder share would still differ
    // from the printed code. Sample S is all ASCII and still gets a closing "-": the delimiter
    // follows whenever there are basic code points, even with no digits after it.
    for (const Sample &s : samples) {
        CodePoints cps = FromUtf8(s.text);
        EXPECT_EQ(s.punycode, Encode(cps)) << s.name;
        CodePoints decoded;
        EXPECT_EQ((int32_t)cps.size(), Decode(s.punycode, &decoded)) << s.name;
        EXPECT_EQ(cps, decoded) << s.name;
    }
    CodePoints decoded;
    EXPECT_EQ(PUNYCODE_BAD_INPUT, Decode("b1abfaaepdrnnbgefbaDotcwatmq2g4l", &decoded));
}

// Each row holds the code points as hex words separated by spaces, then the Punycode expected for
// them. The row count is asserted so that a truncated fixture cannot pass unnoticed.
TEST_F(IdnTest, RandomStringsAgreeWithPythonsCodec)
{
    auto rows = TabRows_Read(TestPaths_Data() + "/url/punycode_random.txt");
    ASSERT_EQ(400u, rows.size());
    for (const auto &row : rows) {
        ASSERT_EQ(2u, row.size());
        CodePoints cps;
        std::stringstream hex(row[0]);
        std::string word;
        while (hex >> word)
            cps.push_back((uint32_t)std::stoul(word, nullptr, 16));
        EXPECT_EQ(row[1], Encode(cps)) << row[0];
        CodePoints decoded;
        EXPECT_EQ((int32_t)cps.size(), Decode(row[1], &decoded)) << row[1];
        EXPECT_EQ(cps, decoded) << row[1];
    }
}

// Exercises the output limits of both directions at their exact edges, then malformed input. The
// encoder limit of 59 is what a 63-byte label leaves after the four bytes of "xn--".
TEST_F(IdnTest, PunycodeLimitsAndBadInput)
{
    // 59 bytes pass, a 60th is refused: basic code points and the digits alike.
    CodePoints basic = Ascii(std::string(58, 'a'));
    basic.push_back(0xE9);
    std::string out = Encode(basic, IDN_PUNYCODE_MAX);
    EXPECT_EQ("!-8", out);                                 // 58 + "-" + digits
    // With room to spare the same input takes 58 + 1 + 3 = 62 bytes, which is why the limit of 59
    // refused it; 55 letters with the same kind of tail make 55 + 1 + 3 = 59.
    EXPECT_EQ(std::string(58, 'a') + "-xdf", Encode(basic));
    CodePoints fits = Ascii(std::string(55, 'a'));
    fits.push_back(0xE9);
    EXPECT_EQ(std::string(55, 'a') + "-u3e", Encode(fits, IDN_PUNYCODE_MAX));   // exactly 59
    CodePoints kanji(20, 0x4E00);
    std::string long_digits = Encode(kanji);
    EXPECT_GT(long_digits.size(), 0u);
    // Tries every limit below the needed length, zero included, so that running out of room is
    // reported at whichever digit it happens; the exact length must then succeed.
    for (int32_t limit = 0; limit < (int32_t)long_digits.size(); limit++)
        EXPECT_EQ("!-8", Encode(kanji, limit)) << limit;
    EXPECT_EQ(long_digits, Encode(kanji, (int32_t)long_digits.size()));
    // No code points means no output at all, not even a delimiter.
    EXPECT_EQ("", Encode({}));

    CodePoints decoded;
    // Delimiter at index 63 and 64; 63 decoded code points and one more.
    EXPECT_EQ(63, Decode(std::string(63, 'a') + "-", &decoded, IDN_LABEL_MAX));
    EXPECT_EQ(PUNYCODE_TOO_LONG, Decode(std::string(64, 'a') + "-", &decoded, IDN_LABEL_MAX));
    // These inputs have no basic code points, so here the limit is reached by insertions and not
    // by copying the part before the delimiter.
    std::string sixty_three = Encode(CodePoints(63, 0xE9));
    std::string sixty_four = Encode(CodePoints(64, 0xE9));
    EXPECT_EQ(63, Decode(sixty_three, &decoded, IDN_LABEL_MAX));
    EXPECT_EQ(PUNYCODE_TOO_LONG, Decode(sixty_four, &decoded, IDN_LABEL_MAX));
    EXPECT_EQ(64, Decode(std::string(62, 'a') + "-1pfa", &decoded));         // 62 + two insertions
    // The 62 basic letters exactly fill this limit of 62, so the refusal has to come from the
    // first insertion.
    EXPECT_EQ(PUNYCODE_TOO_LONG, Decode(std::string(62, 'a') + "-1pfa", &decoded, IDN_LABEL_MAX - 1));
    // Bad digits, capitals, a non-ASCII basic code point, input ending inside a number, overflow.
    EXPECT_EQ(PUNYCODE_BAD_INPUT, Decode("a-9_a", &decoded));
    EXPECT_EQ(PUNYCODE_BAD_INPUT, Decode("-9ta", &decoded));   // a leading "-" is read as a digit
    EXPECT_EQ(PUNYCODE_BAD_INPUT, Decode("9TA", &decoded));
    EXPECT_EQ(PUNYCODE_BAD_INPUT, Decode("9t", &decoded));
    // The digit 9 has the value 35, above the highest threshold of 26, so the number never ends.
    // The weights grow 1, 35, 1225, 12250 and then tenfold, and the sum passes 32 bits at the
    // eighth digit.
    EXPECT_EQ(PUNYCODE_BAD_INPUT, Decode("99999999999", &decoded));
    // Built by hand and passed straight to the decoder, because the Decode helper widens plain
    // chars and is meant for ASCII text.
    CodePoints bad = {0xE9, '-', 'a', 'a'};
    decoded.assign(10, 0);
    EXPECT_EQ(PUNYCODE_BAD_INPUT, Punycode_Decode(bad.data(), 4, 10, decoded.data()));
    // Reaching the second value takes a delta of 1 + 2 * 0x7FFFFFFF + 1 = 2^32, one more than 32
    // bits hold. The code differs from the -8 given for lack of room.
    EXPECT_EQ("!-1", Encode({0x7FFFFFFF, 0xFFFFFFFF}));
}

TEST_F(IdnTest, AdaptAndNoncharacters)
{
    // The RFC's adapt() run in Python: the first call damps by 700, later ones by 2.
    EXPECT_EQ(0u, Punycode_Adapt(0, 1, 1));
    // Both calls start from 10, as 7000 / 700 and as 20 / 2, and so must agree from there on.
    EXPECT_EQ(Punycode_Adapt(7000, 1, 1), Punycode_Adapt(20, 1, 0));
    // 7000 / 700 is 10, and 10 / 1000 adds nothing; 36 * 10 / (10 + 38) then gives 7.
    EXPECT_EQ(7u, Punycode_Adapt(7000, 1000, 1));
    // Halved and doubled again this is 1000000; three divisions by 35 bring it to 23 and add 3 *
    // 36 = 108, and 36 * 23 / 61 adds 13, making 121.
    EXPECT_EQ(121u, Punycode_Adapt(1000000, 1, 0));
    EXPECT_EQ(198u, Punycode_Adapt(0x7FFFFFFF, 1, 0));
    for (uint32_t c : {0xFDD0u, 0xFDEFu, 0xFFFEu, 0xFFFFu, 0x1FFFEu, 0x10FFFFu})
        EXPECT_EQ(1, Idn_IsNoncharacter(c)) << std::hex << c;
    // The neighbours just outside each range. 0x11FFFE ends in FFFE like a noncharacter but lies
    // above U+10FFFF, so it does not count as one.
    for (uint32_t c : {0xFDCFu, 0xFDF0u, 0xFFFDu, 0x1FFFDu, 0x20000u, 0x11FFFEu})
        EXPECT_EQ(0, Idn_IsNoncharacter(c)) << std::hex << c;
}

// ---------------------------------------------------------------- Nameprep

TEST_F(IdnTest, NameprepSteps)
{
    // Code points before and after preparation. Rows combine steps: halfwidth FF76 becomes 30AB
    // and the mark FF9E becomes 3099, and the pair then composes to 30AC. Where no composition
    // applies, as for wa, the mapped letter and mark stay side by side.
    struct Case {
        const char *name;
        CodePoints in, out;
    } cases[] = {
        {"fullwidth capitals become ASCII", FromUtf8("\uFF21\uFF22\uFF43\uFF11\uFF0D"), Ascii("abc1-")},
        {"ASCII capitals fold", Ascii("AbZ"), Ascii("abz")},
        {"other capitals stay", {0xC0, 0x410, 0x391}, {0xC0, 0x410, 0x391}},
        {"halfwidth ka + voiced mark", {0xFF76, 0xFF9E}, {0x30AC}},
        {"halfwidth ha + semi-voiced mark", {0xFF8A, 0xFF9F}, {0x30D1}},
        {"halfwidth u + voiced mark", {0xFF73, 0xFF9E}, {0x30F4}},
        {"halfwidth wa + voiced mark stays apart", {0xFF9C, 0xFF9E}, {0x30EF, 0x3099}},
        {"halfwidth punctuation stays", {0xFF61, 0xFF62, 0xFF64}, {0xFF61, 0xFF62, 0xFF64}},
        {"middle dot and long vowel", {0xFF65, 0xFF70}, {0x30FB, 0x30FC}},
        {"hiragana compositions", {0x304B, 0x3099, 0x3064, 0x3099, 0x306F, 0x309A, 0x309D, 0x3099},
         {0x304C, 0x3065, 0x3071, 0x309E}},
        {"no composition outside the rows", {0x304C, 0x3099, 0x3065, 0x3099, 0x3070, 0x309A, 0x307E, 0x309A},
         {0x304C, 0x3099, 0x3065, 0x3099, 0x3070, 0x309A, 0x307E, 0x309A}},
        {"a mark composes with the letter as written", {0x304B, 0x3099, 0x3099}, {0x304C, 0x3099}},
        {"a leading mark stays", {0x3099, 0x304B}, {0x3099, 0x304B}},
        {"mapped to nothing", {'a', 0xAD, 0x34F, 0x1806, 0x180B, 0x180D, 0x2060, 0xFE00, 0xFE0F, 0xFEFF, 'b'}, Ascii("ab")},
        {"prohibited removed", {'a', 0x200B, 0xA0, 0x3000, 0x80, 0x9F, 0x200E, 0x202E, 0xD800, 0xFFFD, 0x2FF0,
                                0xE0001, 0xE007F, 0x1D173, 0xFDD0, 0x10FFFF, 0x6DD, 'b'}, Ascii("ab")},
        {"private use stays", {0xE000, 0xF8FF}, {0xE000, 0xF8FF}},
        {"a label of nothing", {0xAD, 0x200B}, {}},
    };
    for (const Case &c : cases) {
        CodePoints cps = c.in;
        cps.push_back(0xDEAD);   // must stay untouched beyond the count
        // The mapping works in place and returns the new count, so the expected text is found at
        // the front of the same array.
        int32_t n = Nameprep_Map(cps.data(), (int32_t)c.in.size());
        EXPECT_EQ(0xDEADu, cps[c.in.size()]);
        cps.resize(n > 0 ? (size_t)n : 0);
        EXPECT_EQ(c.out, cps) << c.name;
    }
}

// ---------------------------------------------------------------- labels and hosts

TEST_F(IdnTest, LabelConversionAndRefusals)
{
    EXPECT_EQ("abc", LabelToAscii(FromUtf8("\uFF21\uFF22\uFF23")));       // no Punycode needed
    // U+00C0 is 64 above U+0080, which encodes as the digits 3, b, a. Had it been folded to
    // U+00E0, the distance would be 96 and the result that of the lower-case letter, "0ca".
    EXPECT_EQ("xn--3ba", LabelToAscii({0xC0}));                            // U+00C0 kept unfolded
    EXPECT_EQ("xn--3ba", LabelToAscii({0xC0, 0xAD}));
    EXPECT_EQ("xn--0ca", LabelToAscii({0xE0}));
    EXPECT_EQ("xn--wgv71a", LabelToAscii({0x65E5, 0x672C}));
    EXPECT_EQ("ascii", LabelToAscii(Ascii("ASCII")));
    EXPECT_EQ(std::string(63, 'a'), LabelToAscii(Ascii(std::string(63, 'A'))));
    // The 63-byte limit holds for plain ASCII labels too, which never pass through Punycode.
    EXPECT_EQ("!-8", LabelToAscii(Ascii(std::string(64, 'a'))));
    EXPECT_EQ("!-8", LabelToAscii({}));
    EXPECT_EQ("!-8", LabelToAscii({0xAD}));                                // empty once prepared
    EXPECT_EQ("!-8", LabelToAscii({'x', 'n', '-', '-', 0xE9}));           // ACE prefix with non-ASCII
    EXPECT_EQ("!-8", LabelToAscii({'X', 'N', '-', '-', 0xE9}));
    CodePoints kanji;
    // Steps of 97 keep the code points distinct, so each insertion has a gap to encode and the
    // digits add up beyond the limit.
    for (uint32_t i = 0; i < 40; i++)
        kanji.push_back(0x4E00 + i * 97);
    EXPECT_EQ("!-8", LabelToAscii(kanji));                                 // more than 59 Punycode bytes
    CodePoints padded(300, 0xAD);                                          // long, but short once prepared
    padded.push_back(0xE9);
    EXPECT_EQ("xn--9ca", LabelToAscii(padded));
    std::string odd = "abcde";
    char out[IDN_LABEL_MAX];
    EXPECT_EQ(-8, Idn_ToAscii(odd.data(), 5, out));                        // not whole UCS-4 units

    EXPECT_EQ("\xC3\xA9", LabelToUnicode("xn--9ca"));
    EXPECT_EQ("\xC3\xA9", LabelToUnicode("XN--9CA"));                      // prepared to lower case first
    EXPECT_EQ("!-8", LabelToUnicode("xn--"));
    EXPECT_EQ("!-8", LabelToUnicode("example"));
    // Encoding "abc" again would give "abc" without a prefix, so this spelling is not the ACE form
    // of any label.
    EXPECT_EQ("!-8", LabelToUnicode("xn--abc-"));                          // decodes to plain ASCII
    EXPECT_EQ("!-8", LabelToUnicode("xn--a_b"));
    // U+FF21 is prepared to "a", so converting the decoded label back gives a different ACE string
    // from the one supplied.
    EXPECT_EQ("!-8", LabelToUnicode("xn--" + Encode({0xFF21, 0xE9})));    // does not round-trip
    EXPECT_EQ("!-8", LabelToUnicode("xn--" + Encode(CodePoints(64, 0xE9)))); // decodes to 64 code points
}

// Fullwidth and halfwidth stops and the ideographic full stop separate labels just as "." does.
// Two separators in a row yield an empty label, and so does one at the end.
TEST_F(IdnTest, NextLabelSplitsAtTheFourSeparators)
{
    std::string text = Ucs4(FromUtf8("a.b\u3002c\uFF0E\uFF61d."));
    TextCursor cursor = {text.data(), (int32_t)text.size(), nullptr, 0};
    std::vector<std::string> labels;
    int more;
    // The last label arrives together with a zero result, so it has to be collected before the
    // result is tested. The token length is in bytes, hence the division by four.
    do {
        more = Idn_NextLabel(&cursor);
        labels.push_back(ToUtf8(FromUcs4(cursor.token, cursor.token_length / 4)));
    } while (more);
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "", "d", ""}), labels);
    EXPECT_EQ(0, cursor.remaining);
}

// Columns are the host, its ACE form or "!" for a refusal, and the Unicode form. The way back
// starts from the ACE column, so a mistake in the first conversion does not spill into the second.
TEST_F(IdnTest, HostsAgreeWithPythonsIdna)
{
    auto rows = TabRows_Read(TestPaths_Data() + "/url/idna_hosts.txt");
    ASSERT_EQ(600u, rows.size());
    int refused = 0;
    for (const auto &row : rows) {
        ASSERT_EQ(3u, row.size());
        if (row[1] == "!") {
            refused++;
            EXPECT_EQ("!-8", Host(row[0], 0)) << row[0];
            continue;
        }
        EXPECT_EQ(row[1], Host(row[0], 0)) << row[0];
        EXPECT_EQ(row[2], Host(row[1], 1)) << row[1];
    }
    // Without refused rows in the fixture, the refusal branch above would pass without testing
    // anything.
    EXPECT_GT(refused, 10) << "the fixture should hold labels that are too long";
}

// Covers what the table does not: empty hosts and labels, malformed bytes, and charsets other than
// UTF-8. The charset applies to the host text going in for the ASCII direction and to the result
// for the Unicode direction.
TEST_F(IdnTest, HostConversionEdges)
{
    EXPECT_EQ("!-8", Host("", 0));
    EXPECT_EQ("!-8", Host("", 1));
    EXPECT_EQ("a..b.", Host("A..B.", 0));                                  // empty labels stay empty
    EXPECT_EQ("!-8", Host("a.\xC3", 0));                                   // not well-formed UTF-8
    EXPECT_EQ("!-8", Host(std::string(64, 'a') + ".com", 0));
    // The four bytes are U+65E5 U+672C in Shift_JIS, the same label LabelConversionAndRefusals
    // encodes from code points.
    EXPECT_EQ("xn--wgv71a.jp", Host("\x93\xFA\x96\x7B.jp", 0, CHARSET_SHIFT_JIS));
    EXPECT_EQ("\x93\xFA\x96\x7B.jp", Host("xn--wgv71a.JP", 1, CHARSET_SHIFT_JIS));
    EXPECT_EQ("xn--wgv71a.jp", Host("xn--wgv71a.jp", 1, CHARSET_ISO_8859_1)); // cannot be shown: ACE stays
    EXPECT_EQ("xn--abc-.example", Host("XN--ABC-.example", 1));           // not valid ACE: ASCII form
    EXPECT_EQ("m\xC3\xBCnchen.de", Host("xn--mnchen-3ya.de", 1, -1));       // no charset: UTF-8
}

}  // namespace
