// strings_test.cpp: byte strings, memory primitives, character tables,
// HandleString and StrBuf.
#include <cctype>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/growth_check.h"
#include "support/test_host.h"

namespace {

// Copies the text up to its NUL into a string of its own, so the result stays valid when the heap
// later moves the block. The block is read without a lock, which holds only because no engine
// allocation happens during the copy.
std::string text_of(HandleString s) { return std::string(static_cast<const char *>(s->block)); }

// ---- Character tables against the C library's classification ----

TEST(CharTables, AgreeWithCtype)
{
    for (int c = 0; c < 256; c++) {
        uint32_t m = CharClassTable[c];
        SCOPED_TRACE(c);
        // Bytes from 0x80 up carry the one class CC_NON_ASCII and fold to themselves; the ctype
        // functions are not asked about them.
        if (c >= 0x80) {
            EXPECT_EQ(m, CC_NON_ASCII);
            EXPECT_EQ(LowerCaseTable[c], c);
            continue;
        }
        EXPECT_EQ(LowerCaseTable[c], std::tolower(c));
        // Both sides are reduced to 0 or 1, since a mask test and a ctype function may each give
        // any nonzero value for true.
        EXPECT_EQ(!!(m & CC_UPPER), !!std::isupper(c));
        EXPECT_EQ(!!(m & CC_LOWER), !!std::islower(c));
        EXPECT_EQ(!!(m & CC_CONTROL), !!std::iscntrl(c));
        EXPECT_EQ(!!(m & CC_DIGIT), !!std::isdigit(c));
        EXPECT_EQ(!!(m & CC_SPACE), !!std::isspace(c));
        EXPECT_EQ(!!(m & CC_HEX), !!std::isxdigit(c));
        EXPECT_EQ(!!(m & CC_PUNCT), !!std::ispunct(c));
        // Only the space itself counts; a tab is CC_SPACE but not CC_BLANK.
        EXPECT_EQ(!!(m & CC_BLANK), c == ' ');
        // The test of c is needed because strchr also finds the terminating NUL, which would make
        // byte 0 look unreserved.
        EXPECT_EQ(!!(m & CC_URI_UNRESERVED),
                  std::isalnum(c) || (c && std::strchr("-._~", c)));
    }
    // A few combinations callers rely on.
    EXPECT_TRUE(Char_Is('>', CC_TAG_NAME_END));
    // The same character can end one kind of name and not another: '=' closes an attribute name
    // but not a tag name.
    EXPECT_TRUE(Char_Is('=', CC_ATTR_NAME_END));
    EXPECT_FALSE(Char_Is('=', CC_TAG_NAME_END));
    EXPECT_TRUE(Char_Is(':', CC_XML_NAME_CHAR));
    EXPECT_FALSE(Char_Is('~', CC_XML_NAME_CHAR));
}

// ---- Byte strings ----

TEST(Str, Hash)
{
    EXPECT_EQ(Str_Hash("a", 1), 30473423u);
    // A length of zero or less hashes to 0, whatever the pointer leads to.
    EXPECT_EQ(Str_Hash("a", 0), 0u);
    EXPECT_EQ(Str_Hash("a", -5), 0u);
    EXPECT_EQ(Str_Hash("hello world", 11), 390978458u);
    EXPECT_EQ(Str_Hash("http://www.example.com/index.html", 33), 384288553u);
    std::string high(40, '\xff');
    EXPECT_EQ(Str_Hash(high.data(), 40), 335232174u);
    // Hashing without case gives the plain hash of the lower-case text, so the two functions can
    // be mixed when one side is already in lower case.
    EXPECT_EQ(Str_HashNoCase("HeLLo WORLD", 11), Str_Hash("hello world", 11));
}

TEST(Str, CompareNoCaseN)
{
    struct Case { const char *a, *b; int32_t n; int expected; };
    // The result is the difference of the first two folded bytes that differ, not just a sign: '['
    // against 'a' gives 91 - 97 = -6.
    const Case cases[] = {
        {"ABC", "abd", 2, 0},
        {"ABC", "abd", 3, 'c' - 'd'},
        {"ab", "AB", 10, 0},            // NUL met in both
        {"abc", "ab", 5, 'c'},          // NUL in one only
        {"a", "b", 0, -1},              // n below 1 counts as 1
        {"a", "b", -3, -1},
        {"\xff", "a", 1, 0xff - 'a'},   // unsigned byte values
        {"[", "a", 1, '[' - 'a'},       // folding is A-Z only
    };
    for (const Case &c : cases)
        EXPECT_EQ(Str_CompareNoCaseN(c.a, c.b, c.n), c.expected) << c.a << " " << c.b << " " << c.n;
}

TEST(Str, SkipSpaceAndTrim)
{
    struct Case { const char *text; const char *skipped; const char *trimmed; };
    // Control bytes such as 1, 0x1f and 0x7f are stripped like spaces, while a space between
    // letters stays.
    const Case cases[] = {
        {" \t\x01 ab c \r\n\x7f", "ab c \r\n\x7f", "ab c"},
        {" \t\x1f\x7f  ", "", ""},
        {"", "", ""},
        {"x", "x", "x"},
        {"\xa0x\xa0", "\xa0x\xa0", "\xa0x\xa0"},  // non-ASCII is not space
    };
    for (const Case &c : cases) {
        const char *p = c.text;
        int32_t n = static_cast<int32_t>(std::strlen(c.text));
        Str_SkipSpace(&p, &n);
        EXPECT_EQ(std::string(p, n), c.skipped);
        // Both are set again because Str_SkipSpace moved the pointer and shortened the length.
        p = c.text;
        n = static_cast<int32_t>(std::strlen(c.text));
        Str_Trim(&p, &n);
        EXPECT_EQ(std::string(p, n), c.trimmed);
    }
}

TEST(Str, EqualAndStartsWith)
{
    EXPECT_TRUE(Str_Equal("abc", 3, "abc", 3));
    EXPECT_FALSE(Str_Equal("abc", 3, "abd", 3));
    EXPECT_FALSE(Str_Equal("abc", 3, "abc", 2));
    EXPECT_TRUE(Str_Equal("x", 0, "y", -1));   // both empty
    EXPECT_TRUE(Str_EqualNoCase("Content-Type", 12, "content-TYPE", 12));
    // '[' and '{' differ by 0x20 just as 'A' and 'a' do, so a fold that merely sets that bit would
    // wrongly match them.
    EXPECT_FALSE(Str_EqualNoCase("a[", 2, "A{", 2));
    EXPECT_TRUE(Str_StartsWith("abc", 3, "", 0));
    EXPECT_TRUE(Str_StartsWith("abc", 3, "ab", 2));
    EXPECT_FALSE(Str_StartsWith("ab", 2, "abc", 3));
    EXPECT_TRUE(Str_StartsWithNoCase("HTTP/1.1", 8, "http/", 5));
    EXPECT_FALSE(Str_StartsWithNoCase("HTTX/1.1", 8, "http/", 5));
    char out[8] = "#######";
    EXPECT_EQ(Str_CopyCStr(out, "abc"), 3);
    EXPECT_EQ(std::string(out), "abc####");  // no NUL written
    // Without a destination the call only measures.
    EXPECT_EQ(Str_CopyCStr(nullptr, "abcd"), 4);
}

// ---- Memory primitives against libc, over every alignment ----

int sign(int v) { return (v > 0) - (v < 0); }

TEST(Mem, AgreesWithLibcOverAlignments)
{
    // A fixed seed makes a failure repeatable.
    std::mt19937 rng(7);
    // The furthest byte touched lies below 7 + 7 + 40 = 54, so 96 bytes leave room behind it.
    // Comparing whole arrays then also catches a write outside the requested range.
    alignas(16) unsigned char src[96], a[96], b[96];
    for (int round = 0; round < 3; round++) {
        // Round 0 takes random bytes, round 1 only 0x80 and 0x81, and round 2 only 0 to 2. The
        // narrow rounds are full of repeats, so a search has to return the first match and a
        // comparison meets long equal runs.
        for (unsigned char &c : src)
            c = static_cast<unsigned char>(round == 0 ? rng() : round == 1 ? 0x80 | (rng() & 1) : rng() % 3);
        for (int so = 0; so < 8; so++)
            for (int d = 0; d < 8; d++)
                for (int n = 0; n <= 40; n++) {
                    SCOPED_TRACE(testing::Message() << "round " << round << " src " << so << " dst " << d << " n " << n);
                    // Copy and fill.
                    std::memset(a, 0x5a, sizeof a);
                    std::memset(b, 0x5a, sizeof b);
                    EXPECT_EQ(Mem_Copy(a + d, src + so, n), a + d);
                    std::memcpy(b + d, src + so, n);
                    ASSERT_EQ(0, std::memcmp(a, b, sizeof a));
                    EXPECT_EQ(Mem_Set(a + d, 0xc3 + n, n), a + d);
                    std::memset(b + d, 0xc3 + n, n);
                    ASSERT_EQ(0, std::memcmp(a, b, sizeof a));
                    // Overlapping moves in both directions.
                    std::memcpy(a, src, sizeof a);
                    std::memcpy(b, src, sizeof b);
                    // The destination lies d bytes above the source. When 0 < d < n, a plain
                    // forward copy would overwrite source bytes before reading them.
                    Mem_Move(a + so + d, a + so, n);
                    std::memmove(b + so + d, b + so, n);
                    ASSERT_EQ(0, std::memcmp(a, b, sizeof a));
                    // Now the destination lies below the source, where copying backwards would do
                    // the damage.
                    Mem_Move(a + so, a + so + d, n);
                    std::memmove(b + so, b + so + d, n);
                    ASSERT_EQ(0, std::memcmp(a, b, sizeof a));
                    // Compare with a difference planted at each place.
                    std::memcpy(a, src, sizeof a);
                    // memcmp promises only the sign of its result, so it is reduced to -1, 0 or 1,
                    // which Mem_Compare must return exactly.
                    EXPECT_EQ(Mem_Compare(a + d, src + so, n), sign(std::memcmp(a + d, src + so, n)));
                    std::memcpy(a + d, src + so, n);
                    for (int k = 0; k < n; k += 3) {
                        unsigned char keep = a[d + k];
                        // An odd k flips the top bit, an even k the lowest. The top bit shows
                        // whether bytes compare as unsigned: 0x01 becomes 0x81, which is larger,
                        // but would be negative as a signed char.
                        a[d + k] ^= (k & 1) ? 0x80 : 0x01;
                        EXPECT_EQ(Mem_Compare(a + d, src + so, n), sign(std::memcmp(a + d, src + so, n)));
                        // Put back, so that each pass has a single difference.
                        a[d + k] = keep;
                    }
                    EXPECT_EQ(Mem_Compare(a + d, src + so, n), 0);
                    // Find each byte value that occurs, and some that do not.
                    for (int v : {0, 1, 0x80, 0x81, 0xff, int(src[so + n / 2]), int(src[so + n - (n > 0)])})
                        EXPECT_EQ(Mem_FindByte(src + so, v, n), std::memchr(src + so, v, n)) << v;
                }
    }
}

TEST(Str, LengthAgreesWithStrlen)
{
    // Terminators at every offset of every alignment, behind bytes that give
    // the word test false alarms (0x80) and none (0x01, 0xff).
    alignas(16) char buffer[64];
    for (int fill : {0x01, 0x80, 0xff, 0x7f})
        for (int start = 0; start < 8; start++)
            for (int len = 0; len < 40; len++) {
                // Refills the whole buffer to wipe out the previous terminator, which might
                // otherwise end the string early.
                std::memset(buffer, fill, sizeof buffer);
                buffer[start + len] = 0;
                EXPECT_EQ(Str_Length(buffer + start), static_cast<int32_t>(std::strlen(buffer + start)));
            }
}

// ---- HandleString and StrBuf (every unlocked block moves at each allocation) ----

class HStrTest : public MovingHeapTest {};

TEST_F(HStrTest, CreateDuplicateSetAssign)
{
    // Without source bytes the string is zeroed: 10 bytes of room and the NUL make 11.
    HandleString empty = HStr_Create(nullptr, 10);
    ASSERT_TRUE(empty);
    EXPECT_GE(Heap_HandleSize(empty), 11);
    const char *block = static_cast<const char *>(empty->block);
    for (int i = 0; i < 11; i++)
        EXPECT_EQ(block[i], 0);

    HandleString s = HStr_Create("hello, world", 5);
    ASSERT_TRUE(s);
    EXPECT_EQ(text_of(s), "hello");
    HandleString copy = HStr_Duplicate(s);
    ASSERT_TRUE(copy);
    EXPECT_NE(copy, s);
    EXPECT_EQ(text_of(copy), "hello");

    std::string long_text(3000, 'q');
    // The handle stays the same when the text outgrows its block, so holders of the handle need no
    // update.
    EXPECT_EQ(HStr_Set(copy, long_text.data(), 3000), copy);
    EXPECT_EQ(text_of(copy), long_text);
    // A null source empties the text but still provides room for 4 bytes and the NUL.
    EXPECT_EQ(HStr_Set(copy, nullptr, 4), copy);
    EXPECT_EQ(text_of(copy), "");
    EXPECT_GE(Heap_HandleSize(copy), 5);

    EXPECT_EQ(HStr_Assign(empty, s), empty);
    EXPECT_EQ(text_of(empty), "hello");
    // Source and target are one string here, and its text must survive.
    EXPECT_EQ(HStr_Assign(empty, empty), empty);
    EXPECT_EQ(text_of(empty), "hello");

    for (HandleString h : {empty, s, copy})
        Heap_FreeHandleAndBlock(h);
}

TEST_F(HStrTest, DeleteAndInsert)
{
    struct Case { const char *text; int32_t position, count, removed; const char *after; };
    // The count is cut to what is left: from position 2 of 6 bytes, a count of 10 removes 4. A
    // position at the end or before the start removes nothing.
    const Case deletes[] = {
        {"abcdef", 2, 10, 4, "ab"},
        {"abcdef", 1, 2, 2, "adef"},
        {"abcdef", 0, 6, 6, ""},
        {"abcdef", 5, 1, 1, "abcde"},
        {"abc", 3, 1, 0, "abc"},
        {"abc", -1, 1, 0, "abc"},
        {"abc", 1, 0, 0, "abc"},
    };
    for (const Case &c : deletes) {
        HandleString s = HStr_Create(c.text, static_cast<int32_t>(std::strlen(c.text)));
        ASSERT_TRUE(s);
        EXPECT_EQ(HStr_Delete(s, c.position, c.count), c.removed) << c.text << " " << c.position;
        EXPECT_EQ(text_of(s), c.after);
        Heap_FreeHandleAndBlock(s);
    }

    struct Insert { int32_t position; const char *bytes; int result; const char *after; };
    // Positions 0 to the length, 3 here, are valid, the last one appending. Others return 0 and
    // leave the text alone, whereas inserting no bytes at a valid position succeeds.
    const Insert inserts[] = {
        {-1, "X", 0, "abc"}, {4, "X", 0, "abc"}, {3, "XY", 1, "abcXY"},
        {0, "XY", 1, "XYabc"}, {1, "XY", 1, "aXYbc"}, {2, "", 1, "abc"},
    };
    for (const Insert &c : inserts) {
        HandleString s = HStr_Create("abc", 3);
        ASSERT_TRUE(s);
        EXPECT_EQ(HStr_Insert(s, c.position, c.bytes, static_cast<int32_t>(std::strlen(c.bytes))), c.result);
        EXPECT_EQ(text_of(s), c.after);
        Heap_FreeHandleAndBlock(s);
    }
    // A long insert that has to grow the block past the small classes.
    HandleString s = HStr_Create("<>", 2);
    std::string middle(5000, 'm');
    ASSERT_EQ(HStr_Insert(s, 1, middle.data(), 5000), 1);
    EXPECT_EQ(text_of(s), "<" + middle + ">");
    Heap_FreeHandleAndBlock(s);
}

TEST_F(HStrTest, BuilderAppends)
{
    HandleString s = HStr_Create("x", 1);
    HandleString other = HStr_Create("<other>", 7);
    Atom atom = Atom_Intern("Atom", 4, 0);
    ASSERT_TRUE(s && other && atom);

    StrBuf buffer;
    // Building continues behind the text already there, so the "x" stays in front. Until
    // StrBuf_End the block is locked and appends go through the buffer.
    EXPECT_EQ(StrBuf_Begin(s, &buffer), 1);
    // A value above 0xff is stored as two bytes, high byte first; 0x41 below adds only one.
    EXPECT_EQ(StrBuf_AppendDbcs(s, &buffer, 0x8140), 1);
    EXPECT_EQ(StrBuf_AppendDbcs(s, &buffer, 0x41), 1);
    EXPECT_EQ(StrBuf_AppendCStr(s, &buffer, "cstr"), 1);
    EXPECT_EQ(StrBuf_AppendHStr(s, &buffer, other), 1);
    EXPECT_EQ(StrBuf_AppendAtom(s, &buffer, atom), 1);
    // The literal is split because a hex escape takes every hex digit that follows: \x40 would
    // swallow the 'A' and the 'c'.
    std::string expected = "x\x81\x40" "Acstr<other>Atom";
    // Byte by byte until the block is full, then an append of the other
    // string or the atom, which has to grow the block first: their
    // addresses must be read again after the room is made.
    auto fill = [&] {
        // The extra 1 is the NUL's byte. When the loop ends not one more character fits, so the
        // next append must grow the block.
        while (buffer.length + 1 < Heap_HandleSize(s)) {
            char c = static_cast<char>('a' + buffer.length % 26);
            ASSERT_EQ(StrBuf_AppendByte(s, &buffer, c), 1);
            expected += c;
        }
    };
    for (int round = 0; round < 3; round++) {
        fill();
        ASSERT_EQ(StrBuf_AppendHStr(s, &buffer, other), 1);
        expected += "<other>";
        // The growth just made may have left spare room, so the block is filled again before the
        // atom is appended.
        fill();
        ASSERT_EQ(StrBuf_AppendAtom(s, &buffer, atom), 1);
        expected += "Atom";
    }
    EXPECT_EQ(buffer.length, static_cast<int32_t>(expected.size()));
    // Returns the final length; from here on the string is an ordinary one again, as the
    // HStr_Append below shows.
    EXPECT_EQ(StrBuf_End(s, &buffer), static_cast<int32_t>(expected.size()));
    EXPECT_EQ(text_of(s), expected);
    EXPECT_LT(Heap_HandleSize(s), static_cast<int64_t>(expected.size()) + 4096);  // shrunk to fit
    EXPECT_EQ(HStr_Append(s, "!", 1), 1);
    EXPECT_EQ(text_of(s), expected + "!");

    // Gives back the reference taken by Atom_Intern above.
    Atom_AddRef(atom, -1);
    Heap_FreeHandleAndBlock(other);
    Heap_FreeHandleAndBlock(s);
}

// Growth fails: the main arena is 1 MB and the budget forbids another.
class HStrNoMemoryTest : public HStrTest {
protected:
    TestHostOptions Options() override
    {
        TestHostOptions options;
        // 3 << 19 is 1.5 MB, too little for a second arena of 1 MB beside the first.
        options.budget = 3 << 19;
        return options;
    }
};

TEST_F(HStrNoMemoryTest, FailedGrowthLeavesStringsAsTheyWere)
{
    TestHost_FailHostAllocAfter(0);
    // 2 MB is more than the main arena and more than the whole budget, so no request of this size
    // can succeed.
    const int32_t huge = 2 << 20;
    // This text lives in the C++ library's memory and does not use up the engine's budget.
    std::string big(huge, 'b');

    HandleString s = HStr_Create("abc", 3);
    ASSERT_TRUE(s);
    EXPECT_FALSE(HStr_Create(big.data(), huge));
    EXPECT_FALSE(HStr_Set(s, big.data(), huge));
    EXPECT_EQ(text_of(s), "abc");
    EXPECT_EQ(HStr_Insert(s, 1, big.data(), huge), 0);
    EXPECT_EQ(text_of(s), "abc");
    EXPECT_EQ(HStr_Append(s, big.data(), huge), 0);
    EXPECT_EQ(text_of(s), "abc");

    StrBuf buffer;
    StrBuf_Begin(s, &buffer);
    ASSERT_EQ(StrBuf_AppendCStr(s, &buffer, "def"), 1);
    EXPECT_EQ(StrBuf_AppendBytes(s, &buffer, big.data(), huge), 0);
    // Three bytes of "abc" and three of "def"; the failed append added nothing, not even a part of
    // its text.
    EXPECT_EQ(buffer.length, 6);
    EXPECT_EQ(buffer.data, s->block);                 // still locked in place
    EXPECT_EQ(std::string(buffer.data, 6), "abcdef");
    EXPECT_EQ(StrBuf_AppendByte(s, &buffer, 'g'), 1);  // small appends still work
    StrBuf_End(s, &buffer);
    EXPECT_EQ(text_of(s), "abcdefg");
    Heap_FreeHandleAndBlock(s);
}

}  // namespace

namespace {

class StrBufGrowthTest : public EngineTest {
protected:
    TestHostOptions Options() override { return Growth_HostOptions(); }
};

// A string built a byte at a time grows its block by a share of its size,
// so that 8 times the bytes take about 8 times as long, not 64.
TEST_F(StrBufGrowthTest, AppendingByteByByteIsLinear)
{
    // Filled by the growth check and printed only when the test fails.
    std::string report;
    EXPECT_TRUE(Growth_IsLinear(
        [&](int64_t n) {
            HandleString s = HStr_Create("", 0);
            ASSERT_TRUE(s);
            StrBuf buffer;
            StrBuf_Begin(s, &buffer);
            std::vector<HeapHandle> others;   // blocks made between the growths
            for (int64_t i = 0; i < n; i++) {
                ASSERT_EQ(1, StrBuf_AppendByte(s, &buffer, 'a' + (int)(i % 26)));
                // A block of 40000 bytes after every 16384 characters, kept until the string is
                // finished, takes up space between the growths. The string's block then cannot
                // count on free memory right behind it.
                if (i % 16384 == 0) {
                    others.push_back(Heap_AllocHandle(40000, 0));
                    ASSERT_TRUE(others.back());
                }
            }
            StrBuf_End(s, &buffer);
            for (HeapHandle h : others)
                Heap_FreeHandleAndBlock(h);
            // Counting up to the NUL also shows that no zero byte got into the text. The lock
            // keeps the block in place while it is read.
            ASSERT_EQ(n, Str_Length(static_cast<const char *>(Heap_Lock(s))));
            Heap_Unlock(s);
            Heap_FreeHandleAndBlock(s);
        },
        1 << 19, &report))
        << report;
}

}  // namespace
