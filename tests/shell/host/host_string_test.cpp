// host_string_test.cpp: the host's conversions against glibc's iconv, and
// the lifetime of the conversion-buffer lists (leaks show under LeakSanitizer).
#include <iconv.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "engine/base/atoms.h"
#include "engine/base/charset.h"
#include "engine/base/handle_heap.h"
#include "shell/host/host_string.h"
#include "support/test_host.h"

namespace {

// The charset each CharsetId names, as iconv calls it.
const char *const Oracle[CHARSET_COUNT] = {
    "ASCII", "SJIS", "EUC-JP", "ISO-2022-JP", "LATIN1", "LATIN-9", "WINDOWS-1252", "EUC-KR",
    "UHC", "EUC-CN", "GBK", "GB18030", "BIG-5", "ISO-8859-4", "WINDOWS-1257", "ISO-8859-2",
    "WINDOWS-1250", "ISO-8859-5", "WINDOWS-1251", "KOI8-R", "ISO-8859-7", "WINDOWS-1253",
    "ISO-8859-10", "ISO-8859-3", "WINDOWS-874", "ISO-8859-9", "WINDOWS-1254", "ISO-8859-6",
    "WINDOWS-1256", "ISO-8859-8", "ISO-8859-8", "WINDOWS-1255", "UTF-8", "UTF-16BE", "UTF-16LE",
    "UCS-2BE", "UCS-2LE", "UCS-4BE", "UCS-4LE",
};

// Succeeds only if all of the input converts: iconv returns -1 for a character the target lacks as
// well as for a malformed or cut-off sequence. On such a failure out still receives what was
// written before the stop, so callers must test the result first.
bool iconv_whole(const char *to, const char *from, const std::string &in, std::string *out)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1)
        return false;
    // Eight bytes for each input byte, plus 16 for short input. One UTF-32 character gets 4 * 8 +
    // 16 = 48 bytes, well above the 8 that a kanji takes in ISO-2022-JP with an escape sequence
    // before and after it.
    std::string buffer(in.size() * 8 + 16, '\0');
    char *in_ptr = const_cast<char *>(in.data());
    size_t in_left = in.size();
    char *out_ptr = buffer.data();
    size_t out_left = buffer.size();
    // The second call, with no input, flushes the shift state. Without it ISO-2022-JP text ending
    // in kanji would lack the escape back to ASCII.
    bool ok = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) != (size_t)-1 &&
              iconv(cd, nullptr, nullptr, &out_ptr, &out_left) != (size_t)-1;
    iconv_close(cd);
    // iconv has moved out_ptr past the last byte written, so the difference is the length. A
    // search for a terminator would stop early, since UTF-16 text holds zero bytes.
    out->assign(buffer.data(), out_ptr - buffer.data());
    return ok;
}

// Characters from many scripts, as UTF-32LE code points.
std::u32string Sample()
{
    std::u32string s;
    // These are 95 characters, 0x20 to 0x7E, which is what lets even the ASCII row pass the bound
    // of more than 90 in the test below.
    for (char32_t c = 0x20; c < 0x7F; c++)
        s += c;
    // Both ends are included, so a single character is a pair of equal values. The last two ranges
    // lie above U+FFFF and take two UTF-16 units each.
    const char32_t ranges[][2] = {
        {0xA0, 0x17F}, {0x384, 0x3CE}, {0x401, 0x45F}, {0x5D0, 0x5EA}, {0x621, 0x64A},
        {0xE01, 0xE5B}, {0x2013, 0x2026}, {0x20AC, 0x20AC}, {0x2122, 0x2122}, {0x3041, 0x3093},
        {0x30A1, 0x30F6}, {0x4E00, 0x4E40}, {0x5B57, 0x5B60}, {0xAC00, 0xAC20}, {0xFF61, 0xFF9F},
        {0x1F600, 0x1F603}, {0x20000, 0x20002},
    };
    for (auto &r : ranges)
        for (char32_t c = r[0]; c <= r[1]; c++)
            s += c;
    return s;
}

// Copies the code points as they lie in memory, which is UTF-32LE on a little-endian machine. The
// size is passed because 'A' is 41 00 00 00 and would end a C string early.
std::string utf32(const std::u32string &s) { return std::string((const char *)s.data(), s.size() * 4); }

TEST(HostString, ConvertToWideAgreesWithIconvForEveryCharset)
{
    CHostString keep;   // keeps the shared list alive
    for (int id = 0; id < CHARSET_COUNT; id++) {
        SCOPED_TRACE(Oracle[id]);
        // The sample's characters that this charset holds, encoded whole.
        std::u32string held;
        // Tried one at a time, because a single character the charset lacks would fail the whole
        // string.
        for (char32_t c : Sample()) {
            std::string bytes;
            if (iconv_whole(Oracle[id], "UTF-32LE", utf32(std::u32string(1, c)), &bytes))
                held += c;
        }
        ASSERT_GT(held.size(), 90u);
        std::string encoded, expected;
        // Encoded again in one go rather than joined from the pieces above, so that a stateful
        // charset switches state only where the text needs it.
        ASSERT_TRUE(iconv_whole(Oracle[id], "UTF-32LE", utf32(held), &encoded));
        ASSERT_TRUE(iconv_whole("UTF-16LE", Oracle[id], encoded, &expected));
        int32_t count = -1;
        char16_t *wide = ConvertToWide(HostString_SharedList(), encoded.data(), (int32_t)encoded.size(),
                                       id, &count);
        ASSERT_NE(nullptr, wide);
        // expected is measured in bytes and count in UTF-16 units, so U+1F600 adds 4 to one and 2
        // to the other.
        ASSERT_EQ(expected.size() / 2, (size_t)count);
        EXPECT_EQ(0, std::memcmp(expected.data(), wide, expected.size()));
        // The terminator sits just past the counted units and is not part of count.
        EXPECT_EQ(0, wide[count]);
    }
}

TEST(HostString, KoiBytesAreCyrillicLetters)
{
    CHostString keep;
    // "привет" in KOI8-R; the same bytes in code page 866 are box drawings.
    const char koi[] = "\xD0\xD2\xC9\xD7\xC5\xD4";
    int32_t count = 0;
    // With a length of -1 the source is read up to its terminator, which is not counted: six bytes
    // give six letters.
    char16_t *wide = ConvertToWide(HostString_SharedList(), koi, -1, CHARSET_KOI8_R, &count);
    ASSERT_NE(nullptr, wide);
    EXPECT_EQ(std::u16string(u"привет"), std::u16string(wide, (size_t)count));
}

TEST(HostString, MalformedAndUnknown)
{
    ConvBufferList list;
    // A bad byte becomes U+FFFD and the text after it is kept. A sequence cut off by the end gives
    // one U+FFFD in all: E3 81 is two bytes of a three-byte character, and 81 is a Shift_JIS lead
    // byte with no trail byte.
    struct Case {
        std::string bytes;
        int32_t charset;
        std::u16string wide;
    } cases[] = {
        {"a\xFF" "b", CHARSET_UTF8, u"a\uFFFDb"},
        {"a\xE3\x81", CHARSET_UTF8, u"a\uFFFD"},
        {"", CHARSET_UTF8, u""},
        {"\x82\xA0\x81", CHARSET_SHIFT_JIS, u"\u3042\uFFFD"},
    };
    for (const Case &c : cases) {
        int32_t count = -1;
        char16_t *wide = ConvertToWide(&list, c.bytes.data(), (int32_t)c.bytes.size(), c.charset, &count);
        ASSERT_NE(nullptr, wide);
        EXPECT_EQ(c.wide, std::u16string(wide, (size_t)count));
    }
    // Just below the valid ids, just above them, and far outside. count starts at 7 to show that a
    // refused call resets it to 0.
    for (int32_t unknown : {-1, (int32_t)CHARSET_COUNT, 1000}) {
        int32_t count = 7;
        EXPECT_EQ(nullptr, ConvertToWide(&list, "abc", 3, unknown, &count));
        EXPECT_EQ(0, count);
    }
    // One block for each of the four conversions that succeeded, the empty one included; the three
    // refused calls added none.
    EXPECT_EQ(4u, list.blocks.size());
    FreeConvBuffers(&list);
    EXPECT_TRUE(list.blocks.empty());
}

TEST(HostString, Utf8RoundTripsAstralCharacters)
{
    ConvBufferList list;
    const char16_t *text = u"A\u00E9\u4E2D\U0001F600\U00020000z";
    char *utf8 = ConvertToUtf8(&list, text);
    ASSERT_NE(nullptr, utf8);
    // The bytes per character are 1, 2, 3, 4, 4 and 1. Each surrogate pair must be joined into one
    // four-byte sequence, not written as two of three bytes.
    EXPECT_STREQ("A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xF0\xA0\x80\x80z", utf8);
    int32_t count = 0;
    char16_t *back = ConvertToWide(&list, utf8, -1, CHARSET_UTF8, &count);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(std::u16string(text), std::u16string(back, (size_t)count));
    // A lone surrogate cannot be written in UTF-8.
    const char16_t lone[] = {u'x', 0xD800, u'y', 0xDC00, 0};
    // 0xD800 is followed by a letter and 0xDC00 has no high half before it, so each becomes
    // U+FFFD, written EF BF BD.
    EXPECT_STREQ("x\xEF\xBF\xBDy\xEF\xBF\xBD", ConvertToUtf8(&list, lone));
    // Null text gives an empty string, whereas a null list, as in the next test, gives null.
    EXPECT_STREQ("", ConvertToUtf8(&list, nullptr));
    FreeConvBuffers(&list);
}

TEST(HostString, SharedListLivesWithTheStrings)
{
    // The test needs a start with no string alive, or the null checks below would not hold.
    ASSERT_EQ(0, CHostString::LiveCount());
    EXPECT_EQ(nullptr, HostString_SharedList());
    EXPECT_EQ(nullptr, ConvertToUtf8(HostString_SharedList(), u"x"));
    {
        CHostString a("caf\xC3\xA9");
        EXPECT_EQ(QString::fromUtf8("café"), a.GetString());
        ASSERT_NE(nullptr, HostString_SharedList());
        {
            CHostString b(a);
            // 93 FA and 96 7B are one character each. The last byte alone would be an ASCII brace,
            // so the pairs must be kept together.
            CHostString c("\x93\xfa\x96\x7b", 4);   // Shift_JIS
            EXPECT_EQ(QString::fromUtf8("日本"), c.GetString());
            EXPECT_EQ(QString::fromUtf8("日本"), CHostString::FromWide(u"日本").GetString());
            // QString treats null and empty as equal, so this passes for either.
            EXPECT_EQ(QString(), CHostString(QString()).GetString());
        }
        // The copy and the temporaries have been counted out again; only a remains and keeps the
        // list.
        EXPECT_EQ(1, CHostString::LiveCount());
        EXPECT_NE(nullptr, HostString_SharedList());
        EXPECT_NE(nullptr, ConvertToUtf8(HostString_SharedList(), u"kept until the last string dies"));
    }
    EXPECT_EQ(0, CHostString::LiveCount());
    EXPECT_EQ(nullptr, HostString_SharedList());
}

class HostStringEngine : public EngineTest {};

TEST_F(HostStringEngine, FromEngineStrings)
{
    HandleString h = HStr_Create("\xE2\x82\xAC 5", 5);
    ASSERT_NE(nullptr, h);
    {
        // With false the handle string stays with the caller, so h can be used again below.
        CHostString kept = CHostString::FromHandleString(h, false);
        EXPECT_EQ(QString::fromUtf8("€ 5"), kept.GetString());
    }
    CHostString freed = CHostString::FromHandleString(h, true);   // the string goes with it: the heap check at the end sees no leak
    EXPECT_EQ(QString::fromUtf8("€ 5"), freed.GetString());

    // The literal is split because b and e are hex digits and would be taken into the escape. The
    // length 5 is in bytes: two for the first letter and three for the rest.
    Atom atom = Atom_Intern("\xC3\xBC" "ber", 5, 0);
    ASSERT_NE(nullptr, atom);
    Atom_AddRef(atom, 1);
    {
        CHostString kept = CHostString::FromAtom(atom, true);   // drops the reference taken above
        EXPECT_EQ(QString::fromUtf8("über"), kept.GetString());
    }
    CHostString s("old");
    // Null clears the string instead of leaving the old text in place.
    s.AssignFromEngine(nullptr);
    EXPECT_TRUE(s.GetString().isEmpty());
    s.AssignFromEngine(atom);
    EXPECT_EQ(QString::fromUtf8("über"), s.GetString());
    s.AssignFromHandleString(nullptr);
    EXPECT_TRUE(s.GetString().isEmpty());
    // Gives back the last reference, which had to last until AssignFromEngine had read the atom.
    Atom_AddRef(atom, -1);
}

}  // namespace
