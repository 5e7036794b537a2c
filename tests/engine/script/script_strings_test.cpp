// Tests of script strings: counts and release, the position cache,
// character offsets, substrings and searches in UTF-8, Shift_JIS and EUC-JP
// beside Python's codecs (fixtures converted by iconv), and the builders
// with their growth, insertion, failure and length bound.
#include <cstring>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/script/script_strings.h"
#include "support/command_output.h"
#include "support/memory_sweep.h"
#include "support/test_host.h"

namespace {

// The length comes from the string's header instead of from a terminating NUL, so embedded zero
// bytes stay in the comparison; the four-NUL string below depends on that.
std::string Text(ScriptString s) { return std::string(Script_StringBytes(s), Script_StringLength(s)); }

class ScriptStringTest : public MovingHeapTest {};

TEST_F(ScriptStringTest, MakesCopiesAndCountsReferences)
{
    ScriptString a = Script_NewString("abc", 3);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ("abc", Text(a));
    EXPECT_EQ(0, Script_StringBytes(a)[3]);
    EXPECT_EQ(1, Script_StringHeader(a)->count);
    // A null source with a positive length asks for that many zero bytes.
    ScriptString zero = Script_NewString(nullptr, 4);
    EXPECT_EQ(std::string(4, '\0'), Text(zero));
    // The handle string is freed before b is read, and the atom's reference is given back before c
    // is read, so both script strings must hold their own copy of the bytes.
    HandleString h = HStr_Create("from text", 9);
    ScriptString b = Script_StringFromText(h);
    Heap_FreeHandleAndBlock(h);
    EXPECT_EQ("from text", Text(b));
    Atom atom = Atom_Intern("name", 4, 0);
    ScriptString c = Script_StringFromCounted(atom);
    Atom_AddRef(atom, -1);
    EXPECT_EQ("name", Text(c));
    // A negative length and a length one past the bound both answer nullptr. The null source means
    // no buffer of that size has to exist.
    EXPECT_EQ(nullptr, Script_NewString("x", -1));
    EXPECT_EQ(nullptr, Script_NewString(nullptr, (int32_t)(SCRIPT_STRING_MAX_LENGTH + 1)));

    // The delta is added to the count and the new count is the answer: 1 + 1 = 2, then 2 + 0 = 2,
    // then 1, then 0. After the 0 the handle must not be used again.
    EXPECT_EQ(2, Script_ReleaseString(a, 1));
    EXPECT_EQ(2, Script_ReleaseString(a, 0));  // reads only
    EXPECT_EQ(1, Script_ReleaseString(a, -1));
    EXPECT_EQ(0, Script_ReleaseString(a, -1));  // freed
    // A temporary string nobody took: count 0, freed by a delta of 0.
    EXPECT_EQ(0, Script_ReleaseString(zero, -1));
    for (ScriptString s : {b, c})
        EXPECT_EQ(0, Script_ReleaseString(s, -1));
}

TEST_F(ScriptStringTest, CacheOnlyFromThirtyTwoBytes)
{
    // 31 and 32 stand on the two sides of the threshold. The text is all 'q', one byte in both
    // charsets asked for, so the character count must equal the byte length whether or not a cache
    // answers it.
    for (int32_t length : {31, 32, 200}) {
        SCOPED_TRACE(length);
        std::string text(length, 'q');
        ScriptString s = Script_NewString(text.data(), length);
        // Creation alone makes no cache, even at 200 bytes; the first character operation does.
        EXPECT_EQ(nullptr, Script_StringCache(s));
        EXPECT_EQ(length, Script_StringCharCount(s, CHARSET_UTF8));
        EXPECT_EQ(length >= SCRIPT_STRING_CACHE_MIN, Script_StringCache(s) != nullptr);
        if (length >= SCRIPT_STRING_CACHE_MIN) {
            // Asked in another charset, the cache is made again for it.
            EXPECT_EQ(length, Script_StringCharCount(s, CHARSET_SHIFT_JIS));
            // This is a raw address inside the cache's block, so it is fetched after the last call
            // that may rebuild the cache and used at once.
            auto *index = static_cast<const ScriptStringIndex *>(Script_StringCache(s)->block);
            EXPECT_EQ(CHARSET_SHIFT_JIS, index->charset);
        }
        Script_ReleaseString(s, -1);
    }
}

// A string's block is its header, its bytes and the NUL, and the cache's
// link once it has a cache: strings of up to 51 bytes take a 64-byte block
// until a character operation gives them a cache. The checker holds through
// each step (made, cached, cached again for another charset, rebuilt) and
// names a broken length, NUL or link.
TEST_F(ScriptStringTest, BlocksHoldHeaderBytesAndTheCacheLink)
{
    // The sizes follow from an 8-byte header, the text, one NUL and, when cached, an 8-byte link.
    // 51 bytes need 8 + 51 + 1 = 60 and just fit, while 52 need 61 and go to 124. With a link, 42
    // bytes need 59 and stay at 60, but 50 need 67 and move up. At 115 the text fills 124 exactly,
    // so the link pushes the block to 252.
    struct Row {
        int32_t length;
        int64_t block;         // usable bytes of the string's block before any cache
        int64_t cached_block;  // and with one (equal: no cache under 32 bytes)
    } rows[] = {{0, 12, 12}, {3, 12, 12}, {31, 60, 60}, {32, 60, 60}, {42, 60, 60},
                {50, 60, 124}, {51, 60, 124}, {52, 124, 124}, {115, 124, 252}, {116, 252, 252}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.length);
        std::string text(r.length, 'k');
        ScriptString s = Script_NewString(text.data(), r.length);
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(nullptr, Script_StringCheck(s));
        EXPECT_EQ(r.block, Heap_HandleSize(s));
        EXPECT_EQ(r.length, Script_StringCharCount(s, CHARSET_UTF8));
        EXPECT_EQ(nullptr, Script_StringCheck(s));
        EXPECT_EQ(r.cached_block, Heap_HandleSize(s));
        // A second charset replaces the cache. The checker then has to find the link still in its
        // place after the NUL and the text untouched.
        EXPECT_EQ(r.length, Script_StringCharCount(s, CHARSET_SHIFT_JIS));
        EXPECT_EQ(nullptr, Script_StringCheck(s));
        EXPECT_EQ(text, Text(s));
        ScriptStringBuilder b;
        // Opening the builder drops the cache, so the count further down has to make a new one.
        // The 31-byte row reaches 32 bytes here and gets its first cache from that count.
        Script_BuildBegin(s, &b);
        ASSERT_EQ(1, Script_BuildAppendText(s, &b, "z"));
        Script_BuildEnd(s, &b);
        EXPECT_EQ(nullptr, Script_StringCheck(s));
        EXPECT_EQ(r.length + 1, Script_StringCharCount(s, CHARSET_UTF8));
        EXPECT_EQ(nullptr, Script_StringCheck(s));
        EXPECT_EQ(text + "z", Text(s));
        Script_ReleaseString(s, -1);
    }
    // From here the header and link are broken on purpose, one field at a time, to see each
    // message. The length must be right again before the link is touched, because the link's place
    // is computed from it.
    std::string text(40, 'k');
    ScriptString s = Script_NewString(text.data(), 40);
    ASSERT_EQ(40, Script_StringCharCount(s, CHARSET_UTF8));
    auto *header = static_cast<ScriptStringHeader *>(s->block);
    // Length 41 makes the checker look for the NUL one byte too far, on the first byte of the
    // cache link.
    header->length = 41;
    EXPECT_STREQ("a string's NUL is not at its length", Script_StringCheck(s));
    // The bound has to be tested before the NUL: byte 2000 lies far outside this small block, and
    // reading it would leave the block.
    header->length = 2000;
    EXPECT_STREQ("a string's length passes its block", Script_StringCheck(s));
    header->length = 40;
    // 41 is the 40 bytes of text and their NUL. The link follows with no padding, so it can be
    // unaligned and is read and written with memcpy.
    char *link = static_cast<char *>(s->block) + SCRIPT_STRING_TEXT + 41;
    HeapHandle cache;
    std::memcpy(&cache, link, sizeof cache);
    std::memcpy(link, &s, sizeof s);  // the string named as its own cache
    EXPECT_STREQ("a string's position cache is not a cache of it", Script_StringCheck(s));
    // The true link goes back before the next check, so that the message there can come only from
    // the count. The count in turn is put back to 1 so that the release at the end brings it to 0.
    std::memcpy(link, &cache, sizeof cache);
    header->count = 0;
    EXPECT_STREQ("a string is held with no reference counted", Script_StringCheck(s));
    header->count = 1;
    EXPECT_EQ(nullptr, Script_StringCheck(s));
    Script_ReleaseString(s, -1);
}

// The edge cases of positions, substrings and searches.
TEST_F(ScriptStringTest, PositionEdgeCases)
{
    ScriptString s = Script_NewString("abcdefgh", 8);
    // Both start at 9, an answer no call here gives, so an output left unwritten shows up as a
    // failure.
    int32_t offset = 9, length = 9;
    Script_StringCharAt(s, -1, CHARSET_UTF8, &offset, &length);
    EXPECT_EQ(0, offset);
    EXPECT_EQ(0, length);
    // Index 8 is one past the last character: the offset is the byte length and the character
    // length is 0. An index below zero answers 0 and 0.
    Script_StringCharAt(s, 8, CHARSET_UTF8, &offset, &length);
    EXPECT_EQ(8, offset);
    EXPECT_EQ(0, length);
    struct {
        int32_t start, end;
        // Bounds are clamped to 0..8 and not swapped: -2..2 becomes 0..2, "ab"; 6..100 becomes
        // 6..8, "gh"; 5..3 is empty. An empty result is still a string of its own that has to be
        // released.
        const char *want;
    } subs[] = {{5, 3, ""}, {-2, 2, "ab"}, {3, 3, ""}, {6, 100, "gh"}, {0, 8, "abcdefgh"}, {9, 12, ""}};
    for (const auto &c : subs) {
        ScriptString sub = Script_Substring(s, c.start, c.end, CHARSET_UTF8);
        ASSERT_NE(nullptr, sub);
        EXPECT_EQ(c.want, Text(sub)) << c.start << " " << c.end;
        Script_ReleaseString(sub, -1);
    }
    struct {
        const char *needle;
        // An empty needle is found at the start position clamped to 0..8, so 3 gives 3, -4 gives 0
        // and 20 gives 8. A needle with text must begin at or after the start: "cd" sits at 2, so
        // a search from 3 answers -1.
        int32_t start, want;
    } searches[] = {{"", 3, 3},   {"", -4, 0},   {"", 20, 8},    {"cd", 0, 2},
                    {"cd", 3, -1}, {"h", 7, 7},  {"abc", -5, 0}, {"x", 0, -1}, {"gh", 8, -1}};
    for (const auto &c : searches)
        EXPECT_EQ(c.want, Script_StringIndexOf(s, c.needle, c.start, CHARSET_UTF8))
            << '"' << c.needle << "\" from " << c.start;
    Script_ReleaseString(s, -1);
}

// ---------------------------------------------------------------- beside Python's codecs

struct Fixture {
    const char *name;      // for the trace
    const char *utf8;      // the text
    // The same bytes are searched for in each charset, so a needle may be part of a character in
    // one and a whole character in another.
    std::vector<std::string> needles;  // searched for, as bytes in the target charset (hex)
};

// One charset under the three names it needs: the engine's id, the name iconv takes and the name
// of the Python codec.
struct Codec {
    CharsetId id;
    const char *iconv;
    const char *python;
};

// The Python oracle: reads the UTF-8 fixture and the charset's bytes made
// by iconv, checks they agree with the codec, and lists what the engine
// must answer.
const char *kOracle = R"PY(
import sys
codec, utf8_path, bytes_path = sys.argv[1], sys.argv[2], sys.argv[3]
needles = [bytes.fromhex(h) for h in sys.argv[4:]]
text = open(utf8_path, encoding='utf-8').read()
data = open(bytes_path, 'rb').read()
assert text.encode(codec) == data, 'iconv and the codec disagree'
offsets = [0]
for ch in text:
    offsets.append(offsets[-1] + len(ch.encode(codec)))
print('C', len(text))
for i in range(len(text) + 2):
    if i < len(text):
        print('O', i, offsets[i], offsets[i + 1] - offsets[i])
    else:
        print('O', i, len(data), 0)
for start in range(-1, len(text) + 1, 3):
    for end in (start + 1, start + 5, len(text)):
        a, b = max(start, 0), max(min(end, len(text)), 0)
        sub = data[offsets[a]:offsets[b]] if a < b else b''
        print('S', start, end, sub.hex() or '-')
bound = {o: i for i, o in enumerate(offsets)}
for n, needle in enumerate(needles):
    for start in range(0, len(text) + 1, 2):
        found, at = -1, data.find(needle, offsets[start])
        while at >= 0:
            if at in bound:
                found = bound[at]
                break
            at = data.find(needle, at + 1)
        print('I', n, start, found)
for off in range(len(data) + 1):
    prior = max(i for i, o in enumerate(offsets) if o <= off)
    print('X', off, 1 if off in bound else 0, prior)
)PY";

// Lower-case digits match what Python's bytes.hex() prints. The loop takes unsigned char because a
// signed byte of 0x80 or more would give a negative index after the shift.
std::string Hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class CodecStringTest : public MovingHeapTest {};

// For each pair of fixture and codec, iconv makes the bytes, the Python script works out the
// answers from them, and each line it prints is replayed as one call on a string holding the same
// bytes.
TEST_F(CodecStringTest, OffsetsSubstringsAndSearchesAgreeWithPython)
{
    const std::string dir = TestHost_TempDir();
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before a command reads it. The same holds for the two files written in the loop.
    std::ofstream(dir + "/oracle.py") << kOracle;
    // 表 and ソ end in 0x5C ('\') in Shift_JIS; あい puts A2 A4 across a
    // character boundary in EUC-JP; E3 81 is a UTF-8 lead pair.
    const Fixture fixtures[] = {
        {"short", "aあ表z", {"5c", "7a", "61"}},
        {"long",
         "The 表 and ソ: かなカナ漢字 mixed with ASCII; あいうえお 表ソ\\ end. 日本語のテキスト 終",
         {"5c", "a2a4", "e381", "20", "656e64"}},
        {"ascii", "plain ascii text that is longer than thirty-two bytes", {"74", "7468"}},
    };
    const Codec codecs[] = {{CHARSET_UTF8, "UTF-8", "utf-8"},
                            {CHARSET_SHIFT_JIS, "SHIFT_JIS", "shift_jis"},
                            {CHARSET_EUC_JP, "EUC-JP", "euc_jp"}};
    int checked = 0;
    for (const Fixture &f : fixtures)
        for (const Codec &c : codecs) {
            SCOPED_TRACE(std::string(f.name) + " in " + c.iconv);
            std::ofstream(dir + "/in.txt", std::ios::binary) << f.utf8;
            int status;
            std::string bytes = CommandOutput("iconv -f UTF-8 -t " + std::string(c.iconv) + " " + dir + "/in.txt", &status);
            ASSERT_EQ(0, status);
            std::ofstream(dir + "/out.bin", std::ios::binary) << bytes;
            std::string command = "python3 " + dir + "/oracle.py " + c.python + " " + dir + "/in.txt " + dir + "/out.bin";
            for (const std::string &n : f.needles)
                command += " " + n;
            std::vector<std::string> lines = CommandLines(command, &status);
            // A failed assert in the script ends Python with a nonzero status, so a disagreement
            // between iconv and the codec stops the test here instead of giving wrong
            // expectations.
            ASSERT_EQ(0, status);
            ASSERT_FALSE(lines.empty());
            ScriptString s = Script_NewString(bytes.data(), (int32_t)bytes.size());
            // One cursor serves the whole string and starts from zero. It is made anew for the
            // next string, since a position kept from other bytes would mean nothing there.
            ScriptStringCursor cursor = {};
            for (const std::string &line : lines) {
                std::istringstream in(line);
                std::string kind;
                in >> kind;
                if (kind == "C") {
                    int32_t count;
                    in >> count;
                    // This line is printed first, so strings of 32 bytes or more have their cache
                    // made here and the later answers go through it. The "short" fixture stays
                    // below that and is answered without one.
                    EXPECT_EQ(count, Script_StringCharCount(s, c.id));
                } else if (kind == "O") {
                    int32_t i, want_offset, want_length, offset, length;
                    in >> i >> want_offset >> want_length;
                    // The indexes run two past the last character; both of those expect the byte
                    // length as offset and 0 as length.
                    Script_StringCharAt(s, i, c.id, &offset, &length);
                    EXPECT_EQ(want_offset, offset) << line;
                    EXPECT_EQ(want_length, length) << line;
                } else if (kind == "S") {
                    int32_t start, end;
                    std::string want;
                    in >> start >> end >> want;
                    ScriptString sub = Script_Substring(s, start, end, c.id);
                    ASSERT_NE(nullptr, sub);
                    // The script prints "-" for an empty substring, because reading an empty field
                    // with >> would fail and leave nothing to compare.
                    EXPECT_EQ(want == "-" ? "" : want, Hex(Text(sub))) << line;
                    Script_ReleaseString(sub, -1);
                } else if (kind == "I") {
                    int32_t n, start, want;
                    in >> n >> start >> want;
                    std::string needle;
                    // Two hex digits make one byte. The needle is then passed as a NUL-terminated
                    // string, so a fixture cannot use a 00 byte.
                    for (size_t k = 0; k < f.needles[n].size(); k += 2)
                        needle += (char)std::stoi(f.needles[n].substr(k, 2), nullptr, 16);
                    // The answer is a character index, and a match counts only where a character
                    // begins. "aあ表z" in Shift_JIS is 61 82 A0 95 5C 7A with characters at bytes 0,
                    // 1, 3 and 5: needle 5c occurs at byte 4, inside 表, so the answer is -1, while
                    // 7a at byte 5 answers 3.
                    EXPECT_EQ(want, Script_StringIndexOf(s, needle.c_str(), start, c.id)) << line;
                } else if (kind == "X") {
                    // Growing offsets through one cursor, and each alone.
                    int32_t offset, boundary, want, index = -1, alone = -1;
                    in >> offset >> boundary >> want;
                    // The return value says whether the offset is a character boundary, and index
                    // receives the character holding it. In the same Shift_JIS bytes, offset 2 is
                    // inside あ and gives 0 with index 1; offset 6, the end, gives 1 with index 4.
                    EXPECT_EQ(boundary, Script_StringCharIndex(s, offset, c.id, &cursor, &index)) << line;
                    EXPECT_EQ(want, index) << line;
                    EXPECT_EQ(boundary, Script_StringCharIndex(s, offset, c.id, nullptr, &alone)) << line;
                    EXPECT_EQ(want, alone) << line;
                }
                checked++;
            }
            Script_ReleaseString(s, -1);
        }
    // Guards against an oracle that runs cleanly but prints next to nothing, which would let the
    // loops pass unchecked.
    EXPECT_GT(checked, 500);
}

// ---------------------------------------------------------------- builders

class ScriptBuilderTest : public MovingHeapTest {};

TEST_F(ScriptBuilderTest, AppendsEachKind)
{
    ScriptString s = Script_NewString("<", 1);
    ScriptString other = Script_NewString("str", 3);
    Atom atom = Atom_Intern("atom", 4, 0);
    ScriptValue number{}, integer = Script_Int(-17), other_value = Script_StringValue(other),
                          null_value = Script_Null();
    number.type = SCRIPT_DOUBLE;
    number.number = 0.1 + 0.2;
    ScriptStringBuilder b;
    Script_BuildBegin(s, &b);
    // insert is where the next bytes go and tail is how many bytes are kept behind that point.
    // Opening puts insert at the end of the text, here 1 for "<", with no tail.
    EXPECT_EQ(1, b.insert);
    EXPECT_EQ(0, b.tail);
    EXPECT_EQ(SCRIPT_STRING_GROWTH, b.reserve);
    struct Step {
        // Each closure works on the same s and b, so the steps must run in this order and each
        // builds on the text left by the one before. An append answers 1 when it succeeds.
        std::function<int()> append;
        const char *adds;
    } steps[] = {
        {[&] { return Script_BuildAppendInt(s, &b, -2147483647 - 1); }, "-2147483648"},
        {[&] { return Script_BuildAppendInt(s, &b, 0); }, "0"},
        {[&] { return Script_BuildAppendChar(s, &b, '|'); }, "|"},
        {[&] { return Script_BuildAppendText(s, &b, "text"); }, "text"},
        {[&] { return Script_BuildAppendAtom(s, &b, atom); }, "atom"},
        {[&] { return Script_BuildAppendString(s, &b, other); }, "str"},
        {[&] { return Script_BuildAppendHex(s, &b, 0x0a); }, "0A"},
        {[&] { return Script_BuildAppendHex(s, &b, 0xf3); }, "F3"},
        {[&] { return Script_BuildAppendText(s, &b, ""); }, ""},
        {[&] { return Script_BuildAppendValue(s, &b, &number); }, "0.30000000000000004"},
        {[&] { return Script_BuildAppendValue(s, &b, &integer); }, "-17"},
        {[&] { return Script_BuildAppendValue(s, &b, &other_value); }, "str"},
        {[&] { return Script_BuildAppendValue(s, &b, &null_value); }, "null"},
    };
    std::string want = "<";
    for (const Step &step : steps) {
        ASSERT_EQ(1, step.append());
        want += step.adds;
        // While the builder is open, the text is read through b.text with b.insert as its length;
        // b.text is taken afresh each time because an append may move the block.
        EXPECT_EQ(want, std::string(b.text, b.insert));
    }
    EXPECT_EQ((int32_t)want.size(), Script_BuildEnd(s, &b));
    EXPECT_EQ(want, Text(s));
    EXPECT_EQ(0, Script_StringBytes(s)[want.size()]);
    // Closed, the block shrinks back to the text.
    EXPECT_LT(Heap_HandleSize(s), SCRIPT_STRING_TEXT + (int64_t)want.size() + 64);
    Atom_AddRef(atom, -1);
    Script_ReleaseString(other, -1);
    Script_ReleaseString(s, -1);
}

// Insertion before a tail moves the tail up; a string appended to itself
// doubles; a long build crosses many growths.
TEST_F(ScriptBuilderTest, InsertsBeforeTheTailAndGrows)
{
    ScriptString s = Script_NewString("abcXYZ", 6);
    ScriptStringBuilder b;
    Script_BuildBegin(s, &b);
    // The write position is set between "abc" and "XYZ", and tail names the three bytes to keep
    // after it. Insert and tail together must cover the text, as closing takes their sum for the
    // length.
    b.insert = 3;
    b.tail = 3;
    ASSERT_EQ(1, Script_BuildAppendText(s, &b, "12"));
    ASSERT_EQ(1, Script_BuildAppendChar(s, &b, '3'));
    ScriptValue half{};
    half.type = SCRIPT_DOUBLE;
    half.number = 0.5;  // measured as a longer text than it writes
    // The tail has to end up directly after the bytes really written. Left where the measured
    // length put it, it would leave a gap between "0.5" and "XYZ".
    ASSERT_EQ(1, Script_BuildAppendValue(s, &b, &half));
    // 3 + 2 for "12", + 1 for '3', + 3 for "0.5" is 9; closing adds the tail of 3 and answers 12.
    EXPECT_EQ(9, b.insert);
    EXPECT_EQ(12, Script_BuildEnd(s, &b));
    EXPECT_EQ("abc1230.5XYZ", Text(s));

    Script_BuildBegin(s, &b);
    // Source and target are one block here. Growth may move it, so the source bytes have to be
    // found again afterwards, and the length to copy is the 12 bytes from before the append.
    ASSERT_EQ(1, Script_BuildAppendString(s, &b, s));
    Script_BuildEnd(s, &b);
    EXPECT_EQ("abc1230.5XYZabc1230.5XYZ", Text(s));

    std::string want = Text(s);
    Script_BuildBegin(s, &b);
    for (int i = 0; i < 5000; i++) {
        // A change of size means the block grew. Each growth must add at least
        // SCRIPT_STRING_GROWTH bytes, so the 5000 short appends do not each reallocate.
        int64_t size = b.size;
        ASSERT_EQ(1, Script_BuildAppendInt(s, &b, i));
        if (b.size != size)
            EXPECT_GE(b.size, size + SCRIPT_STRING_GROWTH);
        want += std::to_string(i);
    }
    Script_BuildEnd(s, &b);
    EXPECT_EQ(want, Text(s));
    Script_ReleaseString(s, -1);
}

// Opening a builder drops the position cache: counts after the build see
// the new text.
TEST_F(ScriptBuilderTest, BuildingDropsTheCache)
{
    std::string text(40, 'a');
    ScriptString s = Script_NewString(text.data(), 40);
    EXPECT_EQ(40, Script_StringCharCount(s, CHARSET_UTF8));
    ASSERT_NE(nullptr, Script_StringCache(s));
    ScriptStringBuilder b;
    Script_BuildBegin(s, &b);
    // The link lies right behind the NUL, where appended text will go, so it has to be gone before
    // the first write.
    EXPECT_EQ(nullptr, Script_StringCache(s));
    ASSERT_EQ(1, Script_BuildAppendText(s, &b, "漢字"));
    Script_BuildEnd(s, &b);
    // The 40 letters and two three-byte characters are 46 bytes but 42 characters, with 字 at index
    // 41. An old cache would still describe 40.
    EXPECT_EQ(42, Script_StringCharCount(s, CHARSET_UTF8));
    EXPECT_EQ(41, Script_StringIndexOf(s, "字", 0, CHARSET_UTF8));
    Script_ReleaseString(s, -1);
}

// A reserve the heap refuses, or one past the length bound, answers 0 and
// keeps the text written so far; the builder still closes.
TEST_F(ScriptBuilderTest, FailedReserveKeepsTheText)
{
    ScriptString s = Script_NewString("kept", 4);
    ScriptStringBuilder b;
    Script_BuildBegin(s, &b);
    ASSERT_EQ(1, Script_BuildAppendText(s, &b, " text"));
    // With 9 bytes already written, room for the greatest length on top of them passes the bound.
    EXPECT_EQ(0, Script_ReserveString(s, &b, SCRIPT_STRING_MAX_LENGTH));
    // The request must be compared in 64 bits: the low 32 bits of INT64_MAX / 2 are all ones,
    // which would read as -1 and look like a request for nothing.
    EXPECT_EQ(0, Script_ReserveString(s, &b, INT64_MAX / 2));
    EXPECT_EQ("kept text", std::string(b.text, b.insert));
    {
        // The heap refuses growth until the filler goes out of scope at the closing brace. The
        // 8000 bytes must exceed the room the builder already holds, or the append would succeed
        // without allocating.
        HeapFiller filler;
        std::string big(8000, 'x');
        EXPECT_EQ(0, Script_BuildAppendText(s, &b, big.c_str()));
        EXPECT_EQ("kept text", std::string(b.text, b.insert));
    }
    EXPECT_EQ(9, Script_BuildEnd(s, &b));
    EXPECT_EQ("kept text", Text(s));
    Script_ReleaseString(s, -1);
}

// Concatenation sums lengths in 64 bits: past the bound it fails as out of
// memory instead of wrapping.
TEST_F(ScriptBuilderTest, ConcatenationIsBounded)
{
    ScriptString a = Script_NewString("ab", 2), b = Script_NewString("cd", 2);
    ScriptString ab = Script_ConcatStrings(a, b);
    ASSERT_NE(nullptr, ab);
    EXPECT_EQ("abcd", Text(ab));
    // A header claiming the largest length stands for a huge string without
    // allocating one: the sum is refused before any allocation.
    ScriptStringHeader *header = static_cast<ScriptStringHeader *>(a->block);
    uint32_t real = header->length;
    // The claimed length is far beyond the real two-byte text, so the refusal has to come from the
    // lengths alone; copying would read outside the block.
    header->length = (uint32_t)SCRIPT_STRING_MAX_LENGTH;
    EXPECT_EQ(nullptr, Script_ConcatStrings(a, b));
    header->length = 0x7fffffff;
    EXPECT_EQ(nullptr, Script_ConcatStrings(a, a));  // 2^32 - 2 would wrap in 32 bits
    // The true length must be back before the string is released, so that the release does not
    // work from a false header.
    header->length = real;
    for (ScriptString s : {a, b, ab})
        Script_ReleaseString(s, -1);
}

// Making, caching, cutting and building, with every allocation failing in
// turn: each failure is clean and nothing leaks.
TEST_F(ScriptBuilderTest, SurvivesEachAllocationFailing)
{
    std::string text = "漢字かな mixed with ascii, long enough for a cache";
    int failures = FailEachAllocation([&] {
        ScriptString s = Script_NewString(text.data(), (int32_t)text.size());
        if (!s)
            return;
        // The count is expected to be 46 in every round, including the one where the cache cannot
        // be allocated: the cache speeds up the answer but is not needed for it.
        EXPECT_EQ(46, Script_StringCharCount(s, CHARSET_UTF8));
        ScriptString sub = Script_Substring(s, 2, 4, CHARSET_UTF8);
        // A null substring is an accepted outcome here; one that is made must be complete.
        if (sub) {
            EXPECT_EQ("かな", Text(sub));
            Script_ReleaseString(sub, -1);
        }
        ScriptStringBuilder b;
        Script_BuildBegin(s, &b);
        std::string big(3000, 'y');
        int ok = Script_BuildAppendText(s, &b, big.c_str());
        // The text is 54 bytes, so closing answers 3054 after a successful append and 54 after a
        // refused one: a failed append leaves no part of its bytes behind.
        EXPECT_EQ(ok ? text.size() + big.size() : text.size(), (size_t)Script_BuildEnd(s, &b));
        Script_ReleaseString(s, -1);
    });
    EXPECT_GT(failures, 2);
}

}  // namespace

namespace {

// ---------------------------------------------------------------- property names

class ValueToAtomTest : public MovingHeapTest {};

std::string AtomText(Atom atom) { return std::string(Atom_Text(atom), Atom_Length(atom)); }

ScriptValue Double(double x)
{
    ScriptValue v{};
    v.type = SCRIPT_DOUBLE;
    v.number = x;
    return v;
}

// The payload stays zero, so for a type given this way the conversion must decide from the type
// alone.
ScriptValue Typed(int32_t type)
{
    ScriptValue v{};
    v.type = type;
    return v;
}

TEST_F(ValueToAtomTest, NamesEveryPrimitive)
{
    // Four ASCII bytes and the three UTF-8 bytes of 漢 make 7.
    ScriptString s = Script_NewString("key 漢", 7);
    // The numbers follow ECMAScript's number-to-string rules: plain digits below 1e21, an exponent
    // from there on and below 1e-6. Types without a text of their own, including the unknown 99,
    // give "[xxxxx]".
    struct Case {
        ScriptValue value;
        const char *want;
    } cases[] = {
        {Typed(SCRIPT_NAN), "NaN"},
        {Typed(SCRIPT_INFINITY), "Infinity"},
        {Typed(SCRIPT_NEG_INFINITY), "-Infinity"},
        {Typed(SCRIPT_NEG_ZERO), "0"},
        {Script_Int(0), "0"},
        {Script_Int(-2147483647 - 1), "-2147483648"},
        {Double(0.5), "0.5"},
        {Double(0.1 + 0.2), "0.30000000000000004"},
        {Double(1e21), "1e+21"},
        {Double(123456789012345680000.0), "123456789012345680000"},
        {Double(-1e-7), "-1e-7"},
        {Double(4294967296.0), "4294967296"},
        {Script_Undefined(), "undefined"},
        {Script_Null(), "null"},
        {Script_Bool(1), "true"},
        {Script_Bool(0), "false"},
        {Script_StringValue(s), "key 漢"},
        {Typed(SCRIPT_DELAYED), "[xxxxx]"},
        {Typed(SCRIPT_FUNCTION_TAG), "[xxxxx]"},
        {Typed(99), "[xxxxx]"},
    };
    for (const Case &c : cases) {
        Atom atom = Script_ValueToAtom(&c.value);
        ASSERT_NE(nullptr, atom) << c.want;
        EXPECT_EQ(c.want, AtomText(atom));
        // A delta of 0 reads the count without changing it. The test asks for at least 1 because
        // the same name may be interned elsewhere as well.
        EXPECT_EQ(1, Atom_AddRef(atom, 0) >= 1);
        Atom_AddRef(atom, -1);
    }
    // Types 12 and 17 answer their own atom with one more reference.
    Atom name = Atom_Intern("member", 6, 0);
    for (int32_t type : {SCRIPT_DOT_ID, SCRIPT_LEFT_ID}) {
        ScriptValue v = Typed(type);
        v.atom = name;
        EXPECT_EQ(name, Script_ValueToAtom(&v));
        // One reference from Atom_Intern and one from the conversion make 2. The second is dropped
        // before the next type is tried, so that it starts from 1 again.
        EXPECT_EQ(2, static_cast<const AtomRecord *>(name->block)->count);
        Atom_AddRef(name, -1);
    }
    Atom_AddRef(name, -1);
    Script_ReleaseString(s, -1);
}

}  // namespace

namespace {

const char *LongName(ScriptEngine *, int32_t)
{
    // Both parameters are ignored, which is why the test can call the function directly with
    // nullptr and 0 to get the expected text.
    return "ClassNameOfSixtyBytes_abcdefghijklmnopqrstuvwxyz_0123456789X";  // 60 bytes
}
const char *ShortName(ScriptEngine *, int32_t) { return "Widget"; }

class ObjectNameTest : public MovingHeapTest {
protected:
    ScriptEngine engine{};
    void SetUp() override
    {
        MovingHeapTest::SetUp();
        ASSERT_EQ(1, Script_InitEngine(&engine));
    }
    void TearDown() override
    {
        // The engine is released before the base class tears down the heap it was set up on.
        Script_FreeEngine(&engine);
        MovingHeapTest::TearDown();
    }
};

// An object's name keeps at most 50 bytes of its class name.
TEST_F(ObjectNameTest, ClassNameIsCutAtFiftyBytes)
{
    ASSERT_EQ(60u, strlen(LongName(nullptr, 0)));
    // The copies differ from ScriptInertClass only in their name function. Static storage keeps
    // them valid after the body ends, when TearDown frees an engine that still holds the objects.
    static ScriptClass long_class = ScriptInertClass, short_class = ScriptInertClass;
    long_class.name = LongName;
    short_class.name = ShortName;
    struct Case {
        const ScriptClass *cls;
        std::string want;
    } cases[] = {
        {&long_class, "[object " + std::string(LongName(nullptr, 0), SCRIPT_CLASS_NAME_MAX) + "]"},
        {&short_class, "[object Widget]"},
    };
    // The limit covers the class name and not the text around it: 50 of the 60 bytes are kept, up
    // to "z_0", and with "[object " and "]" the atom is 8 + 50 + 1 = 59 bytes long.
    for (const Case &c : cases) {
        int32_t obj = Script_AllocObject(&engine, SCRIPT_GEN_YOUNG);
        // Objects are named by number, and 0 means that none could be allocated.
        ASSERT_NE(0, obj);
        Script_SetClass(&engine, obj, c.cls);
        ScriptValue v = Script_ObjectValue(&engine, obj);
        Atom atom = Script_ValueToAtom(&v);
        ASSERT_NE(nullptr, atom);
        EXPECT_EQ(c.want, AtomText(atom));
        Atom_AddRef(atom, -1);
    }
}

}  // namespace
