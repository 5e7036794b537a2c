// Tests of the charset-aware appends, strings and scans.
#include <string>

#include "charset_support.h"
#include "engine/base/charset_text.h"
#include "support/test_host.h"

namespace {

class CharsetTextTest : public MovingHeapTest {};

std::string TextOf(HandleString s) {
    std::string out((const char *)Heap_Lock(s));
    Heap_Unlock(s);
    return out;
}

TextCursor CursorOver(const std::string &text) {
    return TextCursor{text.data(), (int32_t)text.size(), text.data(), 0};
}

int32_t Offset(const TextCursor &c, const std::string &text) { return (int32_t)(c.position - text.data()); }
std::string Token(const TextCursor &c) { return std::string(c.token, (size_t)c.token_length); }

// 40000 bytes of windows-1252 go to UTF-8 in pieces: the string never holds
// much more room than the text needs (one measure of the whole text would
// reserve six bytes a character).
TEST_F(CharsetTextTest, AppendConvertedWorksInBoundedPieces) {
    std::string text;
    for (int i = 0; i < 40000; i++) text.push_back((char)(i % 3 ? 'a' + i % 26 : 0x80 + i % 0x80));
    std::string expected = Convert(CHARSET_WINDOWS_1252, text, CHARSET_UTF8).bytes;
    HandleString s = HStr_Create("<", 1);
    ASSERT_TRUE(s);
    StrBuf buffer;
    StrBuf_Begin(s, &buffer);
    int32_t added = -1;
    ASSERT_EQ(1, StrBuf_AppendConverted(s, &buffer, text.data(), (int32_t)text.size(), CHARSET_UTF8,
                                        CHARSET_WINDOWS_1252, &added));
    EXPECT_EQ((int32_t)expected.size(), added);
    EXPECT_LE(Heap_HandleSize(s), buffer.length + 102400 + 2048);
    StrBuf_End(s, &buffer);
    EXPECT_EQ("<" + expected, TextOf(s));
    Heap_FreeHandleAndBlock(s);

    // The same charset on both sides: one piece, the bytes as they are.
    s = HStr_Create(nullptr, 0);
    StrBuf_Begin(s, &buffer);
    ASSERT_EQ(1, StrBuf_AppendConverted(s, &buffer, text.data(), (int32_t)text.size(), CHARSET_WINDOWS_1252,
                                        CHARSET_WINDOWS_1252, &added));
    EXPECT_EQ(40000, added);
    StrBuf_End(s, &buffer);
    EXPECT_EQ(text, TextOf(s));
    Heap_FreeHandleAndBlock(s);

    // Malformed input opening every piece does not make the whole text one piece.
    std::string junk(200000, '\xFF');
    s = HStr_Create(nullptr, 0);
    StrBuf_Begin(s, &buffer);
    ASSERT_EQ(1, StrBuf_AppendConverted(s, &buffer, junk.data(), (int32_t)junk.size(), CHARSET_UTF16LE,
                                        CHARSET_UTF8, &added));
    EXPECT_EQ(0, added);
    EXPECT_LE(Heap_HandleSize(s), 102400 + 4096);   // one piece's measure, in whole pages
    StrBuf_End(s, &buffer);
    Heap_FreeHandleAndBlock(s);
}

TEST_F(CharsetTextTest, StringFromCharset) {
    CharsetId id = 99;
    std::string cyrillic = "\xCF\xF0\xE8\xE2\xE5\xF2";   // windows-1251
    HandleString s = HStr_FromCharset(cyrillic.data(), (int32_t)cyrillic.size(), CHARSET_WINDOWS_1251, &id);
    ASSERT_TRUE(s);
    EXPECT_EQ(CHARSET_UTF8, id);
    EXPECT_EQ("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", TextOf(s));
    Heap_FreeHandleAndBlock(s);
    // Without a charset: a byte copy.
    std::string raw = "\x80\xFF" "ab";
    s = HStr_FromCharset(raw.data(), 4, CHARSET_NONE, &id);
    ASSERT_TRUE(s);
    EXPECT_EQ(CHARSET_NONE, id);
    EXPECT_EQ(raw, TextOf(s));
    Heap_FreeHandleAndBlock(s);
    // UTF-8 stays UTF-8 and loses what is ill-formed.
    std::string utf8 = Hex("EFBBBF 61 C080 62");
    s = HStr_FromCharset(utf8.data(), (int32_t)utf8.size(), CHARSET_UTF8, &id);
    EXPECT_EQ("ab", TextOf(s));
    Heap_FreeHandleAndBlock(s);
}

class CharsetTextNoMemoryTest : public CharsetTextTest {
protected:
    TestHostOptions Options() override {
        TestHostOptions o;
        o.budget = 3 << 19;
        return o;
    }
};

TEST_F(CharsetTextNoMemoryTest, FailedAppendKeepsEarlierPiecesAndLeaksNothing) {
    TestHost_FailHostAllocAfter(0);
    std::string text(1 << 20, '\xE9');   // ISO-8859-1: two UTF-8 bytes each
    int64_t in_use = HeapBytesInUse;
    int32_t free_pages = HeapMainArena.free_pages;
    EXPECT_FALSE(HStr_FromCharset(text.data(), (int32_t)text.size(), CHARSET_ISO_8859_1, nullptr));
    EXPECT_EQ(in_use, HeapBytesInUse);
    EXPECT_EQ(free_pages, HeapMainArena.free_pages);

    HandleString s = HStr_Create("x", 1);
    StrBuf buffer;
    StrBuf_Begin(s, &buffer);
    int32_t added = -1;
    EXPECT_EQ(0, StrBuf_AppendConverted(s, &buffer, text.data(), (int32_t)text.size(), CHARSET_UTF8,
                                        CHARSET_ISO_8859_1, &added));
    EXPECT_EQ(-1, added);
    EXPECT_GT(buffer.length, 1);                       // pieces appended before the failure stay
    EXPECT_EQ(0, (buffer.length - 1) % 2);
    EXPECT_EQ(Hex("C3A9C3A9"), std::string(buffer.data + 1, 4));
    StrBuf_End(s, &buffer);
    Heap_FreeHandleAndBlock(s);
}

TEST_F(CharsetTextTest, UntilCharAcrossCharsets) {
    struct Case {
        const char *text_hex;
        CharsetId text_id;
        const char *ch;
        CharsetId ch_id;
        int32_t flags;
        int found;
        int32_t count;
        int32_t position;   // byte offset of the cursor afterwards
        int32_t token;      // token length
    } cases[] = {
        // The ISO-8859-1 character 0xE9 in UTF-8 text: the two-byte character found.
        {"61 E282AC C3A9 62", CHARSET_UTF8, "\xE9", CHARSET_ISO_8859_1, 1, 1, 2, 6, 4},
        {"61 E282AC C3A9 62", CHARSET_UTF8, "\xE9", CHARSET_ISO_8859_1, 2, 1, 3, 6, 6},
        {"61 E282AC C3A9 62", CHARSET_UTF8, "\xE9", CHARSET_ISO_8859_1, 4, 1, 2, 4, 4},
        // Case-insensitive over a byte text.
        {"78 41 79", CHARSET_WINDOWS_1252, "a", CHARSET_US_ASCII, 16 | 1, 1, 1, 2, 1},
        {"78 41 79", CHARSET_WINDOWS_1252, "a", CHARSET_US_ASCII, 16 | 4, 1, 1, 1, 1},
        {"78 41 79", CHARSET_WINDOWS_1252, "a", CHARSET_US_ASCII, 16 | 2, 1, 2, 2, 2},
        {"78 41 79", CHARSET_WINDOWS_1252, "a", CHARSET_US_ASCII, 1, 0, 3, 3, 3},
        // The euro sign of windows-1252 in an ISO-8859-15 text is its byte 0xA4.
        {"41 80 A4", CHARSET_ISO_8859_15, "\x80", CHARSET_WINDOWS_1252, 4, 1, 2, 2, 2},
        // Case-insensitive beyond ASCII: É finds é in UTF-8.
        {"61 C3A9", CHARSET_UTF8, "\xC3\x89", CHARSET_UTF8, 16 | 4, 1, 1, 1, 1},
        // Malformed bytes count as characters and are never matched.
        {"FF C3A9", CHARSET_UTF16LE, "\xE9", CHARSET_ISO_8859_1, 4, 0, 1, 2, 2},
        {"6100 00D8 E900", CHARSET_UTF16LE, "\xE9", CHARSET_ISO_8859_1, 1, 1, 2, 6, 4},
        // A text ending inside a character: the cursor stays before it unless flag 32.
        {"61 62 E282", CHARSET_UTF8, "z", CHARSET_US_ASCII, 4, 0, 2, 2, 2},
        {"61 62 E282", CHARSET_UTF8, "z", CHARSET_US_ASCII, 4 | 32, 0, 2, 4, 4},
        // A character that cannot be decoded or represented gives up at the end.
        {"61 62", CHARSET_UTF8, "\xC0\x80", CHARSET_UTF8, 1, 0, 2, 2, 2},
        {"61 62", CHARSET_ISO_8859_1, "\xE2\x82\xAC", CHARSET_UTF8, 1, 0, 2, 2, 2},
        // ISO-2022-JP text is stateful: never found.
        {"1B2442 2422 1B2842 41", CHARSET_ISO_2022_JP, "A", CHARSET_US_ASCII, 1, 0, -1, 9, 9},
    };
    for (auto &c : cases) {
        std::string text = Hex(c.text_hex);
        SCOPED_TRACE(std::string(c.text_hex) + " flags " + std::to_string(c.flags));
        TextCursor cursor = CursorOver(text);
        int32_t count = -7;
        EXPECT_EQ(c.found, Scan_UntilChar(&cursor, c.text_id, c.ch, (int32_t)strlen(c.ch), c.ch_id, &count, c.flags));
        if (c.count >= 0) {
            EXPECT_EQ(c.count, count);
        }
        EXPECT_EQ(c.position, Offset(cursor, text));
        EXPECT_EQ((int32_t)text.size() - c.position, cursor.remaining);
        EXPECT_EQ(c.token, cursor.token_length);
    }
}

TEST_F(CharsetTextTest, FindStringAndIndexOf) {
    // UTF-8 text, the string given in ISO-8859-1 (converted for the search).
    std::string text = Hex("78 C3A9 79 C3A9 7A 21");   // x é y é z !
    TextCursor cursor = CursorOver(text);
    int32_t index = -1;
    EXPECT_EQ(1, Scan_FindStringCharset(&cursor, CHARSET_UTF8, "\xE9z", 2, CHARSET_ISO_8859_1, &index, 2));
    EXPECT_EQ(5, index);                       // 3 before the match, 2 in it
    EXPECT_EQ(Hex("78 C3A9 79 C3A9 7A"), Token(cursor));
    cursor = CursorOver(text);
    EXPECT_EQ(1, Scan_FindStringCharset(&cursor, CHARSET_UTF8, "\xE9z", 2, CHARSET_ISO_8859_1, &index, 1));
    EXPECT_EQ(3, index);
    EXPECT_EQ(7, Offset(cursor, text));
    cursor = CursorOver(text);
    EXPECT_EQ(0, Scan_FindStringCharset(&cursor, CHARSET_UTF8, "\xE9q", 2, CHARSET_ISO_8859_1, &index, 1));
    EXPECT_EQ(6, index);
    EXPECT_EQ(0, cursor.remaining);

    // Case-insensitive beyond ASCII.
    std::string upper = "STRA\xC3\x9F" "E!";
    cursor = CursorOver(upper);
    EXPECT_EQ(1, Scan_FindStringCharset(&cursor, CHARSET_UTF8, "stra\xC3\x9F" "e", 7, CHARSET_UTF8, &index, 16 | 4));
    EXPECT_EQ(0, index);

    // Byte text and byte pattern: the byte search.
    std::string latin = "abc\xE9" "def";
    cursor = CursorOver(latin);
    EXPECT_EQ(1, Scan_FindStringCharset(&cursor, CHARSET_ISO_8859_1, "DE", 2, CHARSET_US_ASCII, &index, 16 | 1));
    EXPECT_EQ(4, index);
    EXPECT_EQ("f", std::string(cursor.position, (size_t)cursor.remaining));

    // Scan_IndexOfString.
    cursor = CursorOver(text);
    EXPECT_EQ(0, Scan_IndexOfString(&cursor, "", CHARSET_UTF8));
    EXPECT_EQ(0, Offset(cursor, text));
    EXPECT_EQ(0, cursor.token_length);
    EXPECT_EQ(text.data(), cursor.token);
    EXPECT_EQ(3, Scan_IndexOfString(&cursor, "\xC3\xA9z", CHARSET_UTF8));
    EXPECT_EQ("!", std::string(cursor.position, (size_t)cursor.remaining));
    cursor = CursorOver(text);
    EXPECT_EQ(-1, Scan_IndexOfString(&cursor, "zz", CHARSET_UTF8));
}

int32_t DigitsStop(const DecodedChar *c) { return c->length == 2 && c->bytes[1] == 0 && c->bytes[0] >= '0' && c->bytes[0] <= '9'; }

TEST_F(CharsetTextTest, SetScansOverUtf16) {
    std::string text = Hex("6100 6200 3C00 6300 2600");   // a b < c &   (UTF-16LE)
    TextCursor cursor = CursorOver(text);
    EXPECT_EQ(1, Scan_UntilStringCharset(&cursor, CHARSET_UTF16LE, "<>&", 3, CHARSET_US_ASCII, nullptr, 8 | 4));
    EXPECT_EQ(4, Offset(cursor, text));
    EXPECT_EQ(4, cursor.token_length);
    // Without flag 8 over members only: not found, cursor at the end.
    std::string members = Hex("3C00 2600 3E00 2600");
    cursor = CursorOver(members);
    EXPECT_EQ(0, Scan_UntilStringCharset(&cursor, CHARSET_UTF16LE, "<>&", 3, CHARSET_US_ASCII, nullptr, 4));
    EXPECT_EQ(0, cursor.remaining);
    // Passing over members in mode 1, the first non-member consumed.
    cursor = CursorOver(text);
    EXPECT_EQ(1, Scan_UntilStringCharset(&cursor, CHARSET_UTF16LE, "ba", 2, CHARSET_US_ASCII, nullptr, 1));
    EXPECT_EQ(4, cursor.token_length);
    EXPECT_EQ(6, Offset(cursor, text));
    // The callback can stop at a non-member.
    std::string digits = Hex("6100 3700 3C00");
    cursor = CursorOver(digits);
    EXPECT_EQ(1, Scan_UntilStringCharset(&cursor, CHARSET_UTF16LE, "<", 1, CHARSET_US_ASCII, DigitsStop, 8 | 4));
    EXPECT_EQ(2, Offset(cursor, digits));
    // Byte text with a byte set: the byte scanners.
    std::string latin = "ab<c";
    cursor = CursorOver(latin);
    EXPECT_EQ(1, Scan_UntilStringCharset(&cursor, CHARSET_WINDOWS_1252, "<>&", 3, CHARSET_US_ASCII, nullptr, 8 | 1));
    EXPECT_EQ("ab", Token(cursor));
    // A set with nothing representable in the text's charset gives up.
    cursor = CursorOver(latin);
    EXPECT_EQ(0, Scan_UntilStringCharset(&cursor, CHARSET_ISO_8859_1, "\xE2\x82\xAC", 3, CHARSET_UTF8, nullptr, 8 | 1));
    EXPECT_EQ(0, cursor.remaining);
}

TEST_F(CharsetTextTest, PatternToCharset) {
    ScanPattern view;
    void *block = (void *)1;
    EXPECT_EQ(1, Scan_PatternToCharset(&view, "abc", 3, CHARSET_UTF8, CHARSET_ISO_8859_1, &block));
    EXPECT_EQ(nullptr, block);                 // printable ASCII in an ASCII-transparent text
    EXPECT_EQ(3, view.length);
    EXPECT_EQ(1, Scan_PatternToCharset(&view, "a\xE9", 2, CHARSET_UTF16BE, CHARSET_ISO_8859_1, &block));
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(Hex("0061 00E9"), std::string(view.bytes, (size_t)view.length));
    Heap_Free(block);
    EXPECT_EQ(1, Scan_PatternToCharset(&view, "\xE2\x82\xAC", 3, CHARSET_ISO_8859_1, CHARSET_UTF8, &block));
    EXPECT_EQ(0, view.length);
    if (block) Heap_Free(block);
}

TEST_F(CharsetTextTest, CursorSteps) {
    std::string text = Hex("61 C3A9 E282AC 62");
    TextCursor cursor = CursorOver(text);
    EXPECT_EQ(6, Scan_NextChars(&cursor, 3, CHARSET_UTF8));
    EXPECT_EQ(Hex("61 C3A9 E282AC"), Token(cursor));
    EXPECT_EQ(1, Scan_NextChars(&cursor, 5, CHARSET_UTF8));
    EXPECT_EQ(0, cursor.remaining);

    std::string equals = " \t= \"v\"";
    cursor = CursorOver(equals);
    EXPECT_EQ(1, Scan_ParseEquals(&cursor));
    EXPECT_EQ(" \t= ", Token(cursor));
    EXPECT_EQ("\"v\"", std::string(cursor.position, (size_t)cursor.remaining));
    std::string none = "  x=";
    cursor = CursorOver(none);
    EXPECT_EQ(0, Scan_ParseEquals(&cursor));
    EXPECT_EQ("x=", std::string(cursor.position, (size_t)cursor.remaining));
    EXPECT_EQ(2, cursor.token_length);
}

}  // namespace
