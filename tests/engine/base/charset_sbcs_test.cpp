// Tests of the single-byte charsets: every byte and every BMP code point of
// each charset against glibc's iconv, except the departures listed here;
// the family converters against the same oracle; and the conversions named
// for these charsets, end to end through Charset_Convert.
#include <iconv.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/charset.h"
#include "engine/base/charset_sbcs.h"
#include "engine/base/handle_heap.h"
#include "support/test_host.h"

namespace {

// ---- Oracle

// One iconv conversion descriptor, opened for the test's lifetime.
class Iconv {
public:
    Iconv(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
    ~Iconv()
    {
        if (ok())
            iconv_close(cd_);
    }
    bool ok() const { return cd_ != (iconv_t)-1; }
    // Converts in whole; false when iconv refuses it.
    bool Convert(const std::string &in, std::string *out)
    {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char buffer[64];
        char *in_ptr = const_cast<char *>(in.data());
        size_t in_left = in.size();
        char *out_ptr = buffer;
        size_t out_left = sizeof buffer;
        if (iconv(cd_, &in_ptr, &in_left, &out_ptr, &out_left) == (size_t)-1 ||
            iconv(cd_, nullptr, nullptr, &out_ptr, &out_left) == (size_t)-1)
            return false;
        out->assign(buffer, out_ptr - buffer);
        return true;
    }

private:
    iconv_t cd_;
};

std::string Utf8(uint32_t code)
{
    std::string s;
    if (code < 0x80) {
        s += (char)code;
    } else if (code < 0x800) {
        s += (char)(0xC0 | code >> 6);
        s += (char)(0x80 | (code & 0x3F));
    } else {
        s += (char)(0xE0 | code >> 12);
        s += (char)(0x80 | (code >> 6 & 0x3F));
        s += (char)(0x80 | (code & 0x3F));
    }
    return s;
}

// The one code point of a UTF-8 text of one BMP character, else -1.
int32_t OneCode(const std::string &s)
{
    const uint8_t *b = (const uint8_t *)s.data();
    if (s.size() == 1 && b[0] < 0x80)
        return b[0];
    if (s.size() == 2)
        return (b[0] & 0x1F) << 6 | (b[1] & 0x3F);
    if (s.size() == 3)
        return (b[0] & 0x0F) << 12 | (b[1] & 0x3F) << 6 | (b[2] & 0x3F);
    return -1;
}

// ---- The departures from iconv
//
// Applies to every charset: NUL has no Unicode value except in ISO-8859-15
// (a NUL byte never survives conversion out of these charsets), and U+0000
// is written only by US-ASCII, ISO-8859-1, ISO-8859-15 and windows-1252.

// Bytes first..last decode as glibc's charset `like` decodes them; a null
// `like`: to nothing.
struct ByteRule {
    int first, last;
    const char *like;
};

struct SbcsCase {
    CharsetId id;
    const char *glibc;                 // glibc's name for the charset
    std::vector<ByteRule> decode;
};

// The ISO 8859 parts other than 1, 9 and 15 give 0x80-0x9F no character
// (glibc reads them as C1 controls).
const ByteRule kC1Dropped = {0x80, 0x9F, nullptr};

const std::vector<SbcsCase> &Cases()
{
    // The encoders write exactly the published tables: a character a
    // charset lacks has no byte there, even where the byte of the same
    // value exists (glibc writes none either).
    static const std::vector<SbcsCase> cases = {
        // US-ASCII writes nothing from U+0080 on.
        {CHARSET_US_ASCII, "ANSI_X3.4-1968", {}},
        {CHARSET_ISO_8859_1, "ISO-8859-1", {}},
        {CHARSET_ISO_8859_15, "ISO-8859-15", {}},
        {CHARSET_WINDOWS_1252, "WINDOWS-1252", {}},
        // The ISO 8859 parts read 0x80-0x9F as nothing but write U+0080-U+009F there.
        {CHARSET_ISO_8859_4, "ISO-8859-4", {kC1Dropped}},
        {CHARSET_WINDOWS_1257, "WINDOWS-1257", {}},
        {CHARSET_ISO_8859_2, "ISO-8859-2", {kC1Dropped}},
        {CHARSET_WINDOWS_1250, "WINDOWS-1250", {}},
        {CHARSET_ISO_8859_5, "ISO-8859-5", {kC1Dropped}},
        {CHARSET_WINDOWS_1251, "WINDOWS-1251", {}},
        {CHARSET_KOI8_R, "KOI8-R", {}},
        {CHARSET_ISO_8859_7, "ISO-8859-7", {kC1Dropped}},
        {CHARSET_WINDOWS_1253, "WINDOWS-1253", {}},
        {CHARSET_ISO_8859_10, "ISO-8859-10", {kC1Dropped}},
        {CHARSET_ISO_8859_3, "ISO-8859-3", {kC1Dropped}},
        {CHARSET_WINDOWS_874, "WINDOWS-874", {}},
        // ISO-8859-9 reads 0x80-0x9F as windows-1254 does, but writes only
        // its own repertoire there (U+0080-U+009F).
        {CHARSET_ISO_8859_9, "ISO-8859-9", {{0x80, 0x9F, "WINDOWS-1254"}}},
        {CHARSET_WINDOWS_1254, "WINDOWS-1254", {}},
        {CHARSET_ISO_8859_6, "ISO-8859-6", {kC1Dropped}},
        {CHARSET_WINDOWS_1256, "WINDOWS-1256", {}},
        // ISO-8859-8-i is the same charset as ISO-8859-8.
        {CHARSET_ISO_8859_8, "ISO-8859-8", {kC1Dropped}},
        {CHARSET_ISO_8859_8_I, "ISO-8859-8", {kC1Dropped}},
        {CHARSET_WINDOWS_1255, "WINDOWS-1255", {}},
    };
    return cases;
}

const CharsetCodec *Codec(CharsetId id)
{
    for (int32_t i = 0; i < SingleByteCharsets.codec_count; i++)
        if (SingleByteCharsets.codecs[i].id == id)
            return &SingleByteCharsets.codecs[i];
    return nullptr;
}

// The code point a byte decodes to in our charset (via the registry row), -1 none.
int32_t OurDecode(CharsetId id, uint8_t byte)
{
    const CharsetCodec *codec = Codec(id);
    DecodedChar c, u;
    CharsetDecoderState state = {};
    if (codec->decode(&byte, 1, &c, &state, id) != 1 || codec->to_ucs2(&c, &u) != 2)
        return -1;
    EXPECT_EQ(CHARSET_UCS2, u.charset);
    EXPECT_EQ(CHARCLASS_UCS2, u.cls);
    return u.bytes[0] << 8 | u.bytes[1];
}

// The byte a code point encodes to in our charset, -1 none.
int32_t OurEncode(CharsetId id, uint32_t code)
{
    DecodedChar u = {CHARSET_UCS2, CHARCLASS_UCS2, 0, 2, {(uint8_t)(code >> 8), (uint8_t)code}};
    DecodedChar out;
    if (Codec(id)->from_ucs2(&u, &out) != 1)
        return -1;
    EXPECT_EQ(id, out.charset);
    EXPECT_EQ(1, out.length);
    return out.bytes[0];
}

// The decoding the charset is expected to have: iconv's with the departures.
std::vector<int32_t> ExpectedDecoding(const SbcsCase &c)
{
    std::vector<int32_t> table(256, -1);
    Iconv own("UTF-8", c.glibc);
    EXPECT_TRUE(own.ok()) << c.glibc;
    for (int byte = 0; byte < 256; byte++) {
        std::string out;
        const char *like = c.glibc;
        bool dropped = byte == 0 && c.id != CHARSET_ISO_8859_15;
        for (const ByteRule &rule : c.decode) {
            if (byte >= rule.first && byte <= rule.last) {
                like = rule.like;
                dropped = dropped || rule.like == nullptr;
            }
        }
        if (dropped)
            continue;
        Iconv other("UTF-8", like);
        if ((like == c.glibc ? own : other).Convert(std::string(1, (char)byte), &out))
            table[byte] = OneCode(out);
    }
    return table;
}

TEST(SingleByteTest, EveryByteDecodesAsIconvSaysExceptTheDepartures)
{
    ASSERT_EQ(23, SingleByteCharsets.codec_count);
    for (const SbcsCase &c : Cases()) {
        std::vector<int32_t> expected = ExpectedDecoding(c);
        for (int byte = 0; byte < 256; byte++)
            EXPECT_EQ(expected[byte], OurDecode(c.id, (uint8_t)byte))
                << c.glibc << " (id " << c.id << ") byte " << std::hex << byte;
    }
}

TEST(SingleByteTest, EveryBmpCodePointEncodesAsIconvSaysExceptNul)
{
    for (const SbcsCase &c : Cases()) {
        Iconv oracle(c.glibc, "UTF-8");
        ASSERT_TRUE(oracle.ok()) << c.glibc;
        for (uint32_t code = 0; code <= 0xFFFF; code++) {
            int32_t expected = -1;
            std::string out;
            if (code == 0) {
                int writes_nul = c.id == CHARSET_US_ASCII || c.id == CHARSET_ISO_8859_1 ||
                                 c.id == CHARSET_ISO_8859_15 || c.id == CHARSET_WINDOWS_1252;
                expected = writes_nul ? 0 : -1;
            } else if ((code < 0xD800 || code > 0xDFFF) && oracle.Convert(Utf8(code), &out) && out.size() == 1) {
                expected = (uint8_t)out[0];
            }
            ASSERT_EQ(expected, OurEncode(c.id, code))
                << c.glibc << " (id " << c.id << ") U+" << std::hex << code;
        }
    }
}

// Decoders: one byte a character; classes 1, 2, 4, 5, or 0 for the high
// bytes of US-ASCII, koi8-r and windows-874. The measure row agrees.
TEST(SingleByteTest, DecodersClassEveryByte)
{
    for (const SbcsCase &c : Cases()) {
        const CharsetCodec *codec = Codec(c.id);
        ASSERT_NE(nullptr, codec);
        bool high_none = c.id == CHARSET_US_ASCII || c.id == CHARSET_KOI8_R ||
                         c.id == CHARSET_WINDOWS_874;
        EXPECT_EQ(c.id == CHARSET_KOI8_R || c.id == CHARSET_WINDOWS_874, codec->measure == nullptr);
        for (int byte = 0; byte < 256; byte++) {
            int32_t cls = byte < 0x20 || byte == 0x7F ? 1 : byte < 0x80 ? 2 : high_none ? 0
                        : byte < 0xA0 ? 4 : 5;
            uint8_t b = (uint8_t)byte;
            DecodedChar d;
            CharsetDecoderState state = {};
            ASSERT_EQ(1, codec->decode(&b, 1, &d, &state, c.id));
            EXPECT_EQ(c.id, d.charset);
            EXPECT_EQ(cls, d.cls) << c.glibc << " byte " << byte;
            EXPECT_EQ(1, d.length);
            EXPECT_EQ(b, d.bytes[0]);
            int32_t measured = -1;
            if (codec->measure != nullptr) {
                EXPECT_EQ(1, codec->measure(&b, 1, &measured));
                EXPECT_EQ(cls, measured);
            }
        }
        DecodedChar d;
        EXPECT_EQ(0, codec->decode((const uint8_t *)"", 0, &d, nullptr, c.id));
        EXPECT_EQ(0, d.length);
    }
}

// From UCS-2 reads the record in its byte order; a surrogate pair (a
// character above U+FFFF) and a record without a unit write nothing.
TEST(SingleByteTest, FromUcs2ReadsTheRecordsByteOrder)
{
    DecodedChar out;
    DecodedChar le = {CHARSET_UCS2_LE, CHARCLASS_UCS2, 0, 2, {0x04, 0x01}};     // U+0104
    ASSERT_EQ(1, Codec(CHARSET_ISO_8859_2)->from_ucs2(&le, &out));
    EXPECT_EQ(0xA1, out.bytes[0]);
    EXPECT_EQ(CHARCLASS_HIGH, out.cls);
    DecodedChar pair = {CHARSET_UCS2, CHARCLASS_UTF16_PAIR, 0, 4, {0xD8, 0x00, 0xDC, 0x00}};
    EXPECT_EQ(-1, Codec(CHARSET_ISO_8859_1)->from_ucs2(&pair, &out));
    DecodedChar none = {CHARSET_UCS2, CHARCLASS_UCS2, 0, 0, {0, 0x41}};
    EXPECT_EQ(-1, Codec(CHARSET_ISO_8859_1)->from_ucs2(&none, &out));
    // A character of another class is not a single-byte character.
    DecodedChar utf8 = {CHARSET_UTF8, CHARCLASS_UTF8_MULTI, 2, 1, {0xE9}};
    EXPECT_EQ(-1, Latin1_ToUcs2(&utf8, &out));
}

// ---- Family converters

struct Family {
    int32_t family;
    std::vector<CharsetId> members;
};

const std::vector<Family> kFamilies = {
    {FAMILY_WESTERN,
     {CHARSET_US_ASCII, CHARSET_ISO_8859_1, CHARSET_ISO_8859_15, CHARSET_WINDOWS_1252}},
    {FAMILY_BALTIC, {CHARSET_ISO_8859_4, CHARSET_WINDOWS_1257}},
    {FAMILY_CENTRAL_EUROPEAN, {CHARSET_ISO_8859_2, CHARSET_WINDOWS_1250}},
    {FAMILY_CYRILLIC, {CHARSET_ISO_8859_5, CHARSET_WINDOWS_1251, CHARSET_KOI8_R}},
    {FAMILY_GREEK, {CHARSET_ISO_8859_7, CHARSET_WINDOWS_1253}},
    {FAMILY_TURKISH, {CHARSET_ISO_8859_9, CHARSET_WINDOWS_1254}},
    {FAMILY_ARABIC, {CHARSET_ISO_8859_6, CHARSET_WINDOWS_1256}},
    {FAMILY_HEBREW, {CHARSET_ISO_8859_8, CHARSET_ISO_8859_8_I, CHARSET_WINDOWS_1255}},
};

const SbcsCase &CaseOf(CharsetId id)
{
    for (const SbcsCase &c : Cases())
        if (c.id == id)
            return c;
    abort();
}

CharsetConvertFn FamilyConverter(int32_t family)
{
    for (int32_t i = 0; i < SingleByteCharsets.family_count; i++)
        if (SingleByteCharsets.families[i].family == family)
            return SingleByteCharsets.families[i].convert;
    return nullptr;
}

// What a byte of source becomes in target: the byte holding the same
// character (by the expected decodings), or -1. ISO-8859-9's 0x80-0x9F count
// as controls; ISO-8859-8 and -8-i are one charset and copy.
int32_t ExpectedInFamily(CharsetId source, CharsetId target, int byte,
                         const std::vector<int32_t> &from, const std::vector<int32_t> &to)
{
    bool hebrew_iso = (source == CHARSET_ISO_8859_8 || source == CHARSET_ISO_8859_8_I) &&
                      (target == CHARSET_ISO_8859_8 || target == CHARSET_ISO_8859_8_I);
    if (byte < 0x80 || hebrew_iso)
        return byte;
    if (source == CHARSET_ISO_8859_9 && byte < 0xA0)
        return -1;
    for (int t = 0x80; t < 256 && from[byte] >= 0; t++)
        if (to[t] == from[byte])
            return target == CHARSET_ISO_8859_9 && t < 0xA0 ? -1 : t;
    return -1;
}

TEST(SingleByteTest, FamilyConvertersMapEachByteOntoTheSameCharacter)
{
    for (const Family &family : kFamilies) {
        CharsetConvertFn convert = FamilyConverter(family.family);
        ASSERT_NE(nullptr, convert);
        for (CharsetId source : family.members) {
            for (CharsetId target : family.members) {
                if (source == target)
                    continue;
                std::vector<int32_t> from = ExpectedDecoding(CaseOf(source));
                std::vector<int32_t> to = ExpectedDecoding(CaseOf(target));
                std::string all, expected;
                for (int byte = 0; byte < 256; byte++) {
                    all += (char)byte;
                    int32_t t = ExpectedInFamily(source, target, byte, from, to);
                    if (t >= 0)
                        expected += (char)t;
                }
                CharsetRange range = {all.data(), 256};
                EXPECT_EQ((int32_t)expected.size(), convert(nullptr, &range, target, source));
                char out[256];
                range = {all.data(), 256};
                int32_t n = convert(out, &range, target, source);
                EXPECT_EQ(256, range.length);
                EXPECT_EQ(expected, std::string(out, n)) << source << " -> " << target;
            }
        }
    }
}

// ---- End to end

// Conversions through Charset_Convert (the driver routes same-family pairs
// to the family converters and others through UCS-2).
class SingleByteConvertTest : public MovingHeapTest {};

std::string Convert(const std::string &in, CharsetId target, CharsetId source)
{
    CharsetRange range = {in.data(), (int32_t)in.size()};
    int32_t need = Charset_Convert(nullptr, &range, target, source);
    std::string out(need > 0 ? need : 0, '\0');
    range = {in.data(), (int32_t)in.size()};
    int32_t n = Charset_Convert(out.data(), &range, target, source);
    EXPECT_EQ((int32_t)in.size(), range.length);      // single-byte text is consumed whole
    EXPECT_LE(n, need);
    out.resize(n > 0 ? n : 0);
    return out;
}

TEST_F(SingleByteConvertTest, Conversions)
{
    struct Case {
        std::string in;
        CharsetId source, target;
        std::string expected;
    } cases[] = {
        {"\xA1", CHARSET_ISO_8859_2, CHARSET_UTF8, "\xC4\x84"},          // Ą
        // A character the target lacks has no byte, never the byte of the
        // same value: ¡ is not Ą, é not ι, Ð not Ğ, € not the Windows byte.
        {"\xC2\xA1", CHARSET_UTF8, CHARSET_ISO_8859_2, ""},
        {"\xC3\xA9\xCE\xB1", CHARSET_UTF8, CHARSET_ISO_8859_7, "\xE1"},     // é α
        {"\xC3\x90\xC4\x9E", CHARSET_UTF8, CHARSET_ISO_8859_9, "\xD0"},     // Ð Ğ
        {"\x80", CHARSET_WINDOWS_1252, CHARSET_UTF8, "\xE2\x82\xAC"},
        {"\x80", CHARSET_ISO_8859_1, CHARSET_UTF8, "\xC2\x80"},
        {"\x80", CHARSET_ISO_8859_2, CHARSET_UTF8, ""},
        {"\x80", CHARSET_ISO_8859_9, CHARSET_UTF8, "\xE2\x82\xAC"},
        {"\x80", CHARSET_ISO_8859_9, CHARSET_WINDOWS_1254, ""},         // a control in the family
        {"\x80", CHARSET_WINDOWS_1254, CHARSET_ISO_8859_9, ""},
        {std::string("a\0b", 3), CHARSET_WINDOWS_1251, CHARSET_UTF8, "ab"},
        {std::string("a\0b", 3), CHARSET_ISO_8859_15, CHARSET_UTF8, std::string("a\0b", 3)},
        {std::string("a\0b", 3), CHARSET_UTF8, CHARSET_ISO_8859_1, std::string("a\0b", 3)},
        {std::string("a\0b", 3), CHARSET_UTF8, CHARSET_ISO_8859_2, "ab"},
        {"\xE2\x82\xAC", CHARSET_UTF8, CHARSET_ISO_8859_8, ""},
        {"\xC3", CHARSET_KOI8_R, CHARSET_ISO_8859_5, "\xE6"},            // ц
        {"\x9A", CHARSET_KOI8_R, CHARSET_ISO_8859_5, "\xA0"},            // no-break space
        {"\xB8", CHARSET_ISO_8859_4, CHARSET_WINDOWS_1257, "\x8F"},      // cedilla
        {"\xA2", CHARSET_ISO_8859_4, CHARSET_WINDOWS_1257, ""},          // ĸ
        {"\xE9", CHARSET_ISO_8859_2, CHARSET_ISO_8859_1, "\xE9"},        // é across families
        {"\xA1", CHARSET_ISO_8859_2, CHARSET_WINDOWS_1251, ""},
        // Same repertoire under two names: the bytes stay as they are.
        {"\xA4\xDF\xE0\xFD", CHARSET_ISO_8859_8, CHARSET_ISO_8859_8_I, "\xA4\xDF\xE0\xFD"},
        {"\xA4\xDF\xE0\xFD", CHARSET_ISO_8859_8_I, CHARSET_ISO_8859_8, "\xA4\xDF\xE0\xFD"},
        // Different repertoires in one family: a character never turns into
        // another (¤ is not €; ₪ is not ¤).
        {"\xA4", CHARSET_ISO_8859_1, CHARSET_ISO_8859_15, ""},
        {"\xA4", CHARSET_ISO_8859_15, CHARSET_WINDOWS_1252, "\x80"},     // €
        {"\xA4\xE0", CHARSET_ISO_8859_8, CHARSET_WINDOWS_1255, "\xE0"},
        {"\xA4\xE0", CHARSET_WINDOWS_1255, CHARSET_ISO_8859_8_I, "\xE0"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, Convert(c.in, c.target, c.source))
            << c.source << " -> " << c.target << " " << c.in;
}

}  // namespace
