// Tests of the global functions: the URI functions against node's answers
// over random texts in UTF-8, Shift_JIS and EUC-JP realms (the committed
// corpus of tests/tools/uri_oracle.py), the escapes decodeURI refuses, the
// number functions, each called as a native on a frame built by hand.
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/script/script_numbers.h"
#include "globals_support.h"
#include "support/memory_sweep.h"
#include "support/test_paths.h"

namespace {

// Writes each byte as two lower-case digits, high half first: 0xE9 gives "e9". The loop variable
// is unsigned so that bytes from 0x80 up index the digit table with 0 to 15 and not with a
// negative number.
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

// The inverse of Hex, for the corpus inputs: "e697" gives the bytes E6 97. Digits are taken in
// pairs, so an odd last digit is left out.
std::string FromHex(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += (char)std::stoi(hex.substr(i, 2), nullptr, 16);
    return out;
}

struct NamedNative {
    const char *name;
    ScriptNative native;
};
const NamedNative Natives[] = {
    {"escape", Global_Escape},
    {"unescape", Global_Unescape},
    {"encodeURI", Global_EncodeUri},
    {"encodeURIComponent", Global_EncodeUriComponent},
    {"decodeURI", Global_DecodeUri},
    {"decodeURIComponent", Global_DecodeUriComponent},
    {"parseInt", Global_ParseInt},
    {"parseFloat", Global_ParseFloat},
    {"isNaN", Global_IsNaN},
    {"isFinite", Global_IsFinite},
};

// ADD_FAILURE marks the test as failed and lets it go on. An ASSERT macro could not stand here,
// since it returns without a value and this function has one to return.
ScriptNative NativeNamed(const std::string &name)
{
    for (const NamedNative &n : Natives)
        if (name == n.name)
            return n.native;
    ADD_FAILURE() << "no native " << name;
    return nullptr;
}

// The names are matched exactly, case and hyphen included. An unknown one has already failed the
// test, so the UTF-8 it falls back to only gives the caller something to return.
CharsetId CharsetNamed(const std::string &name)
{
    if (name == "UTF-8")
        return CHARSET_UTF8;
    if (name == "SHIFT_JIS")
        return CHARSET_SHIFT_JIS;
    if (name == "EUC-JP")
        return CHARSET_EUC_JP;
    ADD_FAILURE() << "no charset " << name;
    return CHARSET_UTF8;
}

// RunCorpus is a free function and cannot reach the protected helpers of GlobalsFixture, so the
// using lines make these two public for it.
class GlobalsTest : public GlobalsFixture {
public:
    using GlobalsFixture::Call;
    using GlobalsFixture::Text;
};

// Node's answers over the committed corpus (again with the heap moving
// every unlocked block at each allocation).
void RunCorpus(GlobalsTest *test)
{
    std::ifstream in(TestPaths_Data() + "/script/uri/cases.txt");
    ASSERT_TRUE(in) << "missing corpus";
    std::string line;
    size_t cases = 0, errors = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string function, charset, input, want;
        fields >> function >> charset >> input >> want;
        // The fields are parted by blanks and >> skips runs of them, so an empty input leaves no
        // field of its own: the answer lands in input and want stays empty. Hex digits never begin
        // with '=' or '!', which tells the two apart.
        if (input[0] == '=' || input[0] == '!') {  // an empty input
            want = input;
            input.clear();
        }
        SCOPED_TRACE(line);
        // The hex becomes a string of raw bytes in the case's charset. Each call gets a context of
        // its own, while the realm of a charset is made once and shared by its cases.
        NativeOutcome o = test->Call(NativeNamed(function), CharsetNamed(charset), {test->Text(FromHex(input))});
        if (want == "!URIError") {
            errors++;
            EXPECT_EQ(NativeOutcome::THREW, o.kind);
            EXPECT_EQ(SCRIPT_URI_ERROR, o.code);
        } else {
            ASSERT_EQ(NativeOutcome::RESULT, o.kind);
            // The leading '=' is only a marker and is cut off. It lets an empty answer stand as a
            // field: "=" alone expects a result with no bytes.
            EXPECT_EQ(want.substr(1), Hex(o.text));
        }
        cases++;
    }
    // A cut or misread corpus would pass with few comparisons or none. The two bounds make sure
    // that both branches above have run often.
    EXPECT_GT(cases, 1000u);
    EXPECT_GT(errors, 50u);
}

TEST_F(GlobalsTest, UriFunctionsAgreeWithNodeOnRandomTextsInThreeCharsets)
{
    RunCorpus(this);
}

TEST_F(GlobalsTest, UriFunctionsWithTheHeapMoving)
{
    // The flag is global and has to be put back for the tests that follow. A failed ASSERT inside
    // RunCorpus returns only from RunCorpus, so the reset below still runs.
    HeapDebugMoveAll = 1;
    RunCorpus(this);
    HeapDebugMoveAll = 0;
}

// One call with a single string argument. input and want are bytes in the given charset: 93 FA in
// Shift_JIS and C6 FC in EUC-JP are both U+65E5, which is E6 97 A5 in UTF-8.
struct TextCase {
    const char *function;
    CharsetId charset;
    std::string input;
    std::string want;  // the result bytes, or "!" + the URIError message ("!" alone: none)
};

// Cases named by hand, among them what no random text reaches: the
// refused escapes, a character cut off or malformed in the realm, and the
// '?' of a character the realm cannot hold.
TEST_F(GlobalsTest, UriFunctionCases)
{
    // The mark and the message share one string. With the mark cut off, the rest is compared with
    // the thrown message, so a bare "!" asks for a URIError whose message is empty.
    const std::string invalid = std::string("!") + UriInvalidMessage;
    // escape writes UTF-16 units, so U+1F600 gives a pair: less 0x10000 it is 0xF600, whose upper
    // ten bits 0x3D make D83D and whose lower ten bits 0x200 make DE00. Several refused decodes
    // sit just past a limit: E0 9F BF would be U+07FF, which fits in two bytes, ED A0 80 the
    // surrogate U+D800, and F4 90 80 80 would be U+110000, above the last code point.
    const TextCase cases[] = {
        {"escape", CHARSET_UTF8, " ", "%20"},
        {"escape", CHARSET_UTF8, "\xC3\xA9", "%E9"},
        {"escape", CHARSET_UTF8, "\xE2\x82\xAC", "%u20AC"},
        {"escape", CHARSET_UTF8, "@*_+-./", "@*_+-./"},
        {"escape", CHARSET_UTF8, "\xF0\x9F\x98\x80", "%uD83D%uDE00"},
        {"escape", CHARSET_UTF8, "", ""},
        {"escape", CHARSET_UTF8, "a\xFF" "b", "ab"},  // a malformed byte converts to nothing
        {"escape", CHARSET_SHIFT_JIS, "\x93\xFA", "%u65E5"},
        {"escape", CHARSET_SHIFT_JIS, "\xB1", "%uFF71"},
        {"unescape", CHARSET_UTF8, "%u20AC", "\xE2\x82\xAC"},
        {"unescape", CHARSET_UTF8, "%E9", "\xC3\xA9"},
        {"unescape", CHARSET_UTF8, "%ZZ", "%ZZ"},
        {"unescape", CHARSET_UTF8, "%u12", "%u12"},
        {"unescape", CHARSET_UTF8, "%U0041%u0041%", "%U0041A%"},
        {"unescape", CHARSET_UTF8, "a\xE2\x82", "a"},  // a character cut off ends the text
        {"unescape", CHARSET_UTF8, "%uD83D%uDE00", "\xF0\x9F\x98\x80"},
        {"unescape", CHARSET_UTF8, "%uD83D%u0041%uDE00x", "Ax"},  // lone surrogates write nothing
        {"unescape", CHARSET_SHIFT_JIS, "%u65E5%E9x", "\x93\xFAx"},  // no é in Shift_JIS
        {"encodeURI", CHARSET_UTF8, "a:b/c d?e=f#g", "a:b/c%20d?e=f#g"},
        {"encodeURIComponent", CHARSET_UTF8, "a:b/c d?e=f#g", "a%3Ab%2Fc%20d%3Fe%3Df%23g"},
        {"encodeURI", CHARSET_UTF8, "\xC3\xA9", "%C3%A9"},
        {"encodeURI", CHARSET_UTF8, "\xED\xA0\x80", "!"},  // an encoded surrogate is malformed
        {"encodeURI", CHARSET_UTF8, "ab\xC3", "!"},        // cut off
        {"encodeURIComponent", CHARSET_SHIFT_JIS, "\x93\xFA", "%E6%97%A5"},
        {"encodeURIComponent", CHARSET_EUC_JP, "\xC6\xFC", "%E6%97%A5"},
        {"decodeURI", CHARSET_UTF8, "%3B%20%C3%A9", "%3B \xC3\xA9"},
        {"decodeURIComponent", CHARSET_UTF8, "%3B%20%C3%A9", "; \xC3\xA9"},
        {"decodeURI", CHARSET_UTF8, "%3b%2F", "%3b%2F"},
        {"decodeURI", CHARSET_UTF8, "%E9", invalid},
        {"decodeURI", CHARSET_UTF8, "%C3%28", invalid},
        {"decodeURI", CHARSET_UTF8, "%C0%AF", invalid},
        {"decodeURI", CHARSET_UTF8, "%C1%BF", invalid},
        {"decodeURI", CHARSET_UTF8, "%E0%9F%BF", invalid},
        {"decodeURI", CHARSET_UTF8, "%F0%8F%BF%BF", invalid},
        {"decodeURIComponent", CHARSET_UTF8, "%ED%A0%80", invalid},
        {"decodeURIComponent", CHARSET_UTF8, "%ED%BF%BF", invalid},
        {"decodeURIComponent", CHARSET_UTF8, "%F4%90%80%80", invalid},
        {"decodeURIComponent", CHARSET_UTF8, "%F7%BF%BF%BF", invalid},
        {"decodeURIComponent", CHARSET_UTF8, "%F8%80%80%80%80", invalid},
        {"decodeURIComponent", CHARSET_UTF8, "%", invalid},
        {"decodeURIComponent", CHARSET_UTF8, "%4", invalid},
        {"decodeURIComponent", CHARSET_UTF8, "%E6%97", invalid},
        {"decodeURIComponent", CHARSET_UTF8, "%E6%97%", invalid},
        {"decodeURIComponent", CHARSET_UTF8, "%E6%97x", invalid},
        // The largest and smallest of each length still decode.
        {"decodeURIComponent", CHARSET_UTF8, "%C2%80%DF%BF%E0%A0%80%ED%9F%BF%EE%80%80%F0%90%80%80%F4%8F%BF%BF",
         "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        {"decodeURIComponent", CHARSET_SHIFT_JIS, "%E2%82%AC%E6%97%A5", "?\x93\xFA"},
        {"decodeURI", CHARSET_SHIFT_JIS, "%E2%82%ac%E6%97%A5", "%E2%82%ac\x93\xFA"},  // '?' is reserved
        {"decodeURIComponent", CHARSET_EUC_JP, "%E6%97%A5x", "\xC6\xFCx"},
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(std::string(c.function) + " " + Hex(c.input));
        NativeOutcome o = Call(NativeNamed(c.function), c.charset, {Text(c.input)});
        // An empty want is a result with no bytes, not an error, hence the test for empty first.
        if (!c.want.empty() && c.want[0] == '!') {
            ASSERT_EQ(NativeOutcome::THREW, o.kind);
            EXPECT_EQ(SCRIPT_URI_ERROR, o.code);
            EXPECT_EQ(c.want.substr(1), o.message);
        } else {
            ASSERT_EQ(NativeOutcome::RESULT, o.kind);
            EXPECT_EQ(Hex(c.want), Hex(o.text));
        }
    }
}

TEST_F(GlobalsTest, DecodeUtf8EscapeReadsOneSequence)
{
    // The text starts after the first '%', and each further byte of a sequence brings its own. In
    // "C3%A9z" the sequence takes 5 of the 6 characters, which leaves a rest of 1 and an end at
    // text + 5. In "41%42" one byte is complete at once and "%42" is left over.
    const struct {
        const char *text;  // after the '%'
        int32_t length;    // bytes answered, -1 refused
        int32_t rest;      // bytes left after the sequence
    } cases[] = {
        {"41", 1, 0},          {"41%42", 1, 3},     {"C3%A9z", 2, 1},         {"e6%97%a5", 3, 0},
        {"F0%9F%98%80", 4, 0}, {"C3", -1, 0},       {"C3%C3", -1, 0},         {"80", -1, 0},
        {"C0%80", -1, 0},      {"E0%80%80", -1, 0}, {"ED%A0%80", -1, 0},      {"F4%90%80%80", -1, 0},
        {"FC%80", -1, 0},      {"G1", -1, 0},       {"C3%A", -1, 0},          {"", -1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        int32_t n = (int32_t)std::strlen(c.text);
        const char *end = nullptr;
        int32_t rest = -1;
        uint8_t out[URI_UTF8_MAX];
        EXPECT_EQ(c.length, Uri_DecodeUtf8Escape(c.text, n, &end, &rest, out));
        if (c.length > 0) {
            EXPECT_EQ(c.rest, rest);
            EXPECT_EQ(c.text + n - c.rest, end);
        }
    }
}

ScriptValue Double(double x)
{
    ScriptValue v;
    Script_SetNumber(&v, SCRIPT_DOUBLE, x, SCRIPT_STORE_DOUBLE);
    return v;
}

// A value that is no number gives -12345, which no case expects, so the comparison fails instead
// of reading a field that holds something else.
double NumberOf(const ScriptValue &v)
{
    return Script_IsNumber(v) ? Script_NumberToDouble(&v) : -12345;
}

TEST_F(GlobalsTest, NumberFunctions)
{
    ScriptValue nan = {}, infinity = {}, minus_infinity = {};
    nan.type = SCRIPT_NAN;
    infinity.type = SCRIPT_INFINITY;
    minus_infinity.type = SCRIPT_NEG_INFINITY;
    // A leading 0 selects octal, so "08" stops at the 8 and gives 0. Radix 0 counts as not given,
    // while 1 and 37 lie outside 2 to 36 and give NaN. 4294967312 is 2^32 + 16 and wraps to radix
    // 16, hence 255 for "ff". isNaN("") is false because an empty string converts to 0.
    const struct {
        const char *function;
        const char *text;     // argument 0 as a string, or null for none
        ScriptValue second;   // argument 1 (undefined: not passed)
        ScriptValue want;
    } cases[] = {
        {"parseInt", "08", Script_Undefined(), Script_Int(0)},
        {"parseInt", "0x10", Script_Undefined(), Script_Int(16)},
        {"parseInt", "10", Script_Int(16), Script_Int(16)},
        {"parseInt", "10", Script_Int(1), nan},
        {"parseInt", "10", Script_Int(37), nan},
        {"parseInt", "10", Script_Int(0), Script_Int(10)},
        {"parseInt", "10", Script_Int(36), Script_Int(36)},
        {"parseInt", "12px", Script_Undefined(), Script_Int(12)},
        {"parseInt", "", Script_Undefined(), nan},
        {"parseInt", "  -7", Script_Undefined(), Script_Int(-7)},
        {"parseInt", "ff", Double(4294967312.0), Script_Int(255)},
        {"parseFloat", "3.14abc", Script_Undefined(), Double(3.14)},
        {"parseFloat", ".5", Script_Undefined(), Double(0.5)},
        {"parseFloat", "  -1e3x", Script_Undefined(), Script_Int(-1000)},
        {"parseFloat", "-Infinity", Script_Undefined(), minus_infinity},
        {"parseFloat", "0x10", Script_Undefined(), Script_Int(0)},
        {"parseFloat", "e5", Script_Undefined(), nan},
        {"isNaN", "abc", Script_Undefined(), Script_Bool(1)},
        {"isNaN", "", Script_Undefined(), Script_Bool(0)},
        {"isNaN", nullptr, Script_Undefined(), Script_Bool(1)},
        {"isFinite", "12", Script_Undefined(), Script_Bool(1)},
        {"isFinite", "Infinity", Script_Undefined(), Script_Bool(0)},
        {"isFinite", "-Infinity", Script_Undefined(), Script_Bool(0)},
        {"isFinite", "x", Script_Undefined(), Script_Bool(0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.function) + "(" + (c.text ? c.text : "") + ")");
        std::vector<ScriptValue> args;
        if (c.text)
            args.push_back(Text(c.text));
        // Undefined in the table means that the argument is left out of the call, so a case that
        // passes undefined explicitly cannot be written here.
        if (c.second.type != SCRIPT_UNDEFINED)
            args.push_back(c.second);
        NativeOutcome o = Call(NativeNamed(c.function), CHARSET_UTF8, args);
        ASSERT_EQ(NativeOutcome::RESULT, o.kind);
        const ScriptValue &want = c.want;
        if (want.type == SCRIPT_BOOLEAN) {
            ASSERT_EQ(SCRIPT_BOOLEAN, o.value.type);
            EXPECT_EQ(want.integer, o.value.integer);
        } else {
            EXPECT_EQ(want.type, o.value.type);
            // NaN and the infinities are told by their type alone, so only finite numbers have a
            // value left to compare.
            if (want.type == SCRIPT_DOUBLE || want.type == SCRIPT_INT)
                EXPECT_EQ(NumberOf(want), NumberOf(o.value));
        }
    }
}

// parseInt reads its text in the realm's charset: an ideographic space
// (U+3000) is white space in UTF-8 and in Shift_JIS.
TEST_F(GlobalsTest, ParseIntSkipsRealmWhiteSpace)
{
    // The digit is a literal of its own because a hex escape takes all the hex digits that follow
    // it: "\x405" would be one escape. The second Shift_JIS byte, 0x40, is also the code of '@',
    // so a scan by single bytes would not see white space there.
    const struct {
        CharsetId charset;
        const char *text;
    } cases[] = {{CHARSET_UTF8, "\xE3\x80\x80" "5"}, {CHARSET_SHIFT_JIS, "\x81\x40" "5"}};
    for (const auto &c : cases) {
        NativeOutcome o = Call(Global_ParseInt, c.charset, {Text(c.text)});
        ASSERT_EQ(NativeOutcome::RESULT, o.kind);
        EXPECT_EQ(SCRIPT_INT, o.value.type);
        EXPECT_EQ(5, o.value.integer);
    }
}

// Every allocation of each URI function fails once: the call ends in the
// out-of-memory state or with the same text, and nothing leaks.
TEST_F(GlobalsTest, UriFunctionsUnderFailingAllocations)
{
    const struct {
        ScriptNative native;
        const char *input;
        const char *want;
    } cases[] = {
        {Global_Escape, "\xC3\xA9 x\xE2\x82\xAC", "%E9%20x%u20AC"},
        {Global_Unescape, "%E9%20x%u20AC", "\xC3\xA9 x\xE2\x82\xAC"},
        {Global_EncodeUriComponent, "\xC3\xA9 x/", "%C3%A9%20x%2F"},
        {Global_DecodeUri, "%C3%A9%20x%2F", "\xC3\xA9 x%2F"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.want);
        // Made before the sweep, so the argument's own allocation is not among those that fail,
        // and one string serves all the runs.
        ScriptValue arg = Text(c.input);
        int failures = FailEachAllocation([&] {
            NativeOutcome o = Call(c.native, CHARSET_UTF8, {arg});
            // CallIn reports a failure as FATAL wherever it happens: in making the realm, context,
            // stack or frame, or inside the native. A run that does give a result must give the
            // full text.
            if (o.kind == NativeOutcome::RESULT)
                EXPECT_EQ(c.want, o.text);
            else
                EXPECT_EQ(NativeOutcome::FATAL, o.kind);
        });
        EXPECT_GT(failures, 0);
        EXPECT_EQ(1, Heap_Check());
    }
}

}  // namespace
