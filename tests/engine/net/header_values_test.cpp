// header_values_test.cpp: header lookup (by name and by index) over
// repeated, folded and malformed fields, Cache-Control, parameters,
// Content-Disposition, multipart parameters, the status line, unfolding and
// ranges.
#include <cstring>
#include <string>

#include "engine/net/header_values.h"
#include "support/test_host.h"

namespace {

// A null pointer becomes "<null>", so a mismatch gets printed instead of crashing the test.
// Otherwise exactly n bytes are copied, embedded NULs included.
std::string str(const char *p, int32_t n) { return p ? std::string(p, n) : std::string("<null>"); }
std::string str(const HeaderRange &r) { return str(r.bytes, r.length); }

TEST(HeaderLookup, RepeatedFoldedAndMalformedFields)
{
    const std::string block =
        "HTTP/1.1 200 OK\r\n"
        "Set-Cookie: a=1\r\n"
        "Content-Type : text/html\r\n"  // a space before the colon: no field
        "X-Long: first\r\n"
        " second\r\n"
        "set-cookie:b=2 \r\n"
        "Content-Range: bytes 0-9/10\r\n"
        "\r\n";
    // The cursor starts with the whole block unread and no name or value. A successful lookup
    // moves it past the field found, so repeating a name walks through its occurrences in order.
    HeaderCursor c = {block.data(), (int32_t)block.size(), nullptr, 0, nullptr, 0};
    // The length 11 takes in the colon. A name may be given with or without it, and the name
    // handed back leaves it out.
    ASSERT_EQ(1, Http_GetHeaderValue(&c, "Set-Cookie:", 11));
    EXPECT_EQ("a=1", str(c.value, c.value_length));
    EXPECT_EQ("Set-Cookie", str(c.name, c.name_length));
    // With a null name the last argument is a header index, not a length. The search goes on after
    // a=1, ignores case, and trims the space behind b=2.
    ASSERT_EQ(1, Http_GetHeaderValue(&c, nullptr, HEADER_SET_COOKIE));
    EXPECT_EQ("b=2", str(c.value, c.value_length));
    EXPECT_EQ(0, Http_GetHeaderValue(&c, "Set-Cookie", 10));
    // A failed lookup leaves an empty value at the end of the block rather than a null one, and
    // nothing unread.
    EXPECT_EQ(block.data() + block.size(), c.value);
    EXPECT_EQ(0, c.value_length);
    EXPECT_EQ(0, c.rest_length);

    // Lookups run forward and the last one used the cursor up, so it is reset before each new
    // name.
    c = {block.data(), (int32_t)block.size(), nullptr, 0, nullptr, 0};
    ASSERT_EQ(1, Http_GetHeaderValue(&c, "x-long", 6));
    // A folded value comes back as it stands, line break and indent included; joining the lines is
    // the work of Http_UnfoldHeaders.
    EXPECT_EQ("first\r\n second", str(c.value, c.value_length));
    c = {block.data(), (int32_t)block.size(), nullptr, 0, nullptr, 0};
    EXPECT_EQ(0, Http_GetHeaderValue(&c, nullptr, HEADER_CONTENT_TYPE));
    c = {block.data(), (int32_t)block.size(), nullptr, 0, nullptr, 0};
    EXPECT_EQ(0, Http_GetHeaderValue(&c, "Set", 3));  // whole names only
    c = {block.data(), (int32_t)block.size(), nullptr, 0, nullptr, 0};
    ASSERT_EQ(1, Http_GetHeaderValue(&c, nullptr, HEADER_CONTENT_RANGE));
    EXPECT_EQ("bytes 0-9/10", str(c.value, c.value_length));
}

// count is the parser's return value, the number of directives it recognised. max_age is -1 where
// no usable max-age was given.
struct CacheCase {
    const char *value;
    int count;
    int32_t max_age;
    int no_cache, no_store, must_revalidate;
};

TEST(HeaderValues, Decimals)
{
    // The entire text must be one number that fits: 9223372036854775807 is INT64_MAX and passes,
    // while one more is refused instead of wrapping round.
    const struct {
        const char *text;
        int whole;
        int64_t value;
    } wholes[] = {
        {"0", 1, 0},
        {"5", 1, 5},
        {"4294967301", 1, 4294967301LL},
        {"9223372036854775807", 1, INT64_MAX},
        {"9223372036854775808", 0, 0},
        {"99999999999999999999", 0, 0},
        {"", 0, 0},
        {"5 ", 0, 0},
        {"+5", 0, 0},
        {"0x5", 0, 0},
    };
    for (const auto &c : wholes) {
        // No row expects -7, so finding it again shows that a refused text leaves the caller's
        // variable untouched.
        int64_t value = -7;
        EXPECT_EQ(c.whole, Http_ParseDecimal(c.text, (int32_t)strlen(c.text), &value)) << c.text;
        EXPECT_EQ(c.whole ? c.value : -7, value) << c.text;
    }
    // Unlike the strict parser, this one stops at the first non-digit and caps the result at its
    // last argument: 999 with a limit of 100 gives 100. Without a leading digit it gives -1.
    EXPECT_EQ(12, Http_LeadingDecimal("12abc", 5, 100));
    EXPECT_EQ(100, Http_LeadingDecimal("999", 3, 100));
    EXPECT_EQ(INT64_MAX, Http_LeadingDecimal("99999999999999999999", 20, INT64_MAX));
    EXPECT_EQ(-1, Http_LeadingDecimal("abc", 3, 100));
    EXPECT_EQ(-1, Http_LeadingDecimal("", 0, 100));
}

TEST(HeaderValues, CacheControl)
{
    // The comma inside the quotes belongs to the no-cache value, so the first row still yields two
    // directives. A max-age of 99999999999 is capped at 0x7fffffff, not refused.
    const CacheCase cases[] = {
        {"no-cache=\"Set-Cookie, X-Other\", max-age=60", 2, 60, 1, 0, 0},
        {"private", 0, -1, 0, 0, 0},
        {"No-Store, MUST-REVALIDATE", 2, -1, 0, 1, 1},
        {" max-age = 120 , no-cache", 2, 120, 1, 0, 0},
        {"max-age=", 0, -1, 0, 0, 0},
        {"max-age=99999999999", 1, 0x7fffffff, 0, 0, 0},
        {"no-cachex, no-store-ish, must-revalidate=1", 0, -1, 0, 0, 0},
        {"", 0, -1, 0, 0, 0},
    };
    for (const CacheCase &c : cases) {
        // The 7s must be gone afterwards: the parser writes all four outputs even when it
        // recognises nothing.
        int32_t age = 7;
        int nc = 7, ns = 7, mr = 7;
        EXPECT_EQ(c.count, Http_ParseCacheControl(c.value, (int32_t)strlen(c.value), &age, &nc, &ns, &mr)) << c.value;
        EXPECT_EQ(c.max_age, age) << c.value;
        EXPECT_EQ(c.no_cache, nc) << c.value;
        EXPECT_EQ(c.no_store, ns) << c.value;
        EXPECT_EQ(c.must_revalidate, mr) << c.value;
    }
    EXPECT_EQ(1, Http_ParseCacheControl("no-store", 8, nullptr, nullptr, nullptr, nullptr));
}

TEST(HeaderValues, Parameters)
{
    // The media type is not a parameter, and empty parts and the bare word "bad" are passed over.
    // Inside quotes, neither a semicolon nor an escaped quote ends the value.
    const char *value = "multipart/related; type=\"text/html\"; boundary=\"a;b\\\"c\" ; ; bad ; "
                        "start = <x@y> ; start-info=z(comment)";
    MimeCursor c = {value, (int32_t)strlen(value), nullptr, 0, nullptr, 0};
    const std::pair<const char *, const char *> expected[] = {
        {"type", "text/html"}, {"boundary", "a;b\\\"c"}, {"start", "<x@y>"}, {"start-info", "z(comment)"},
    };
    // One cursor serves all rounds, so the expected list must keep the order of the text. The
    // outer quotes are stripped, but the backslash stays: escapes are not decoded.
    for (const auto &[name, v] : expected) {
        ASSERT_EQ(1, Http_NextParam(&c)) << name;
        EXPECT_EQ(name, str(c.name, c.name_length));
        EXPECT_EQ(v, str(c.token, c.token_length));
    }
    EXPECT_EQ(0, Http_NextParam(&c));
}

TEST(HeaderValues, ContentDisposition)
{
    const char *value = " attachment ; FileName=\"report 2.pdf\"; size=1024; creation-date=\"Wed, 12 Feb 1997 16:29:51 -0500\"";
    DispositionParams p = {};
    p.rest = {value, (int32_t)strlen(value)};
    ASSERT_EQ(1, Http_ParseContentDisposition(&p));
    EXPECT_EQ("attachment", str(p.type));
    EXPECT_EQ("report 2.pdf", str(p.filename));
    EXPECT_EQ("1024", str(p.size));
    EXPECT_EQ("Wed, 12 Feb 1997 16:29:51 -0500", str(p.creation_date));
    EXPECT_EQ(0, p.read_date.length);
    // An absent parameter is an empty range at the end of the input, not a null one, so callers
    // must test the length and not the pointer.
    EXPECT_EQ(value + strlen(value), p.read_date.bytes);

    p = {};
    p.rest = {"  ", 2};
    EXPECT_EQ(0, Http_ParseContentDisposition(&p));
    p = {};
    p.rest = {"inline", 6};
    ASSERT_EQ(1, Http_ParseContentDisposition(&p));
    EXPECT_EQ("inline", str(p.type));
    EXPECT_EQ(0, p.filename.length);
}

TEST(HeaderValues, MultipartParams)
{
    const char *value = "Multipart/Related; boundary=\"----=_Part_0\"; type=\"text/html\"; start=\"<root>\"";
    MultipartParams p = {};
    // boundary is both input and output: it goes in as the whole Content-Type value and comes out
    // as the boundary parameter alone.
    p.boundary = {value, (int32_t)strlen(value)};
    ASSERT_EQ(1, Http_ParseMultipartParams(&p));
    EXPECT_EQ("----=_Part_0", str(p.boundary));
    EXPECT_EQ("text/html", str(p.type));
    EXPECT_EQ("<root>", str(p.start));
    EXPECT_EQ(0, p.start_info.length);
    EXPECT_EQ(value + strlen(value), p.start_info.bytes);

    const char *refused[] = {"multipart/mixed", "text/plain; boundary=x", ""};
    for (const char *v : refused) {
        p = {};
        p.boundary = {v, (int32_t)strlen(v)};
        EXPECT_EQ(0, Http_ParseMultipartParams(&p)) << v;
        // On refusal the input range must not stay in boundary, or a caller could take the whole
        // header value for a delimiter.
        EXPECT_EQ(0, p.boundary.length);
    }
}

// -1 stands for a number the header leaves open with "*", and for all three numbers when the value
// is refused.
struct RangeCase {
    const char *value;
    int ok;
    int32_t first, last, total;
};

TEST(HeaderValues, ContentRange)
{
    const RangeCase cases[] = {
        {"bytes 0-99/100", 1, 0, 99, 100},
        {"bytes 0-100/100", 1, 0, 100, 100},
        {"bytes 5-4/100", 0, -1, -1, -1},
        {"bytes 0-99/50", 0, -1, -1, -1},
        {"bytes */100", 1, -1, -1, 100},
        {"  BYTES 10-20/*  ", 1, 10, 20, -1},
        {"bytes 0-99/0", 0, -1, -1, -1},
        {"bytes 0-99/", 0, -1, -1, -1},
        {"bytes 0-9x/100", 0, -1, -1, -1},
        {"bytes -1-5/100", 0, -1, -1, -1},
        {"bytes0-1/2", 0, -1, -1, -1},
        {"items 0-1/2", 0, -1, -1, -1},
        {"bytes 0-99999999999/*", 0, -1, -1, -1},
    };
    for (const RangeCase &c : cases) {
        int32_t first = 7, last = 7, total = 7;
        EXPECT_EQ(c.ok, Http_ParseContentRange(c.value, (int32_t)strlen(c.value), &first, &last, &total)) << c.value;
        EXPECT_EQ(c.first, first) << c.value;
        EXPECT_EQ(c.last, last) << c.value;
        EXPECT_EQ(c.total, total) << c.value;
    }
}

class HeaderText : public EngineTest {
protected:
    // The caller owns the returned handle and must release it with Heap_FreeHandleAndBlock. The
    // explicit size lets the text contain NUL bytes.
    HandleString make(const std::string &text)
    {
        HandleString s = HStr_Create(text.data(), (int32_t)text.size());
        EXPECT_NE(nullptr, s);
        return s;
    }
    // Reads up to the first NUL, so it does not suit text with embedded ones. The copy is made
    // while the handle is locked.
    std::string text(HandleString s)
    {
        std::string r((const char *)Heap_Lock(s));
        Heap_Unlock(s);
        return r;
    }
};

struct StatusCase {
    const char *text;
    int code;
    int32_t line_offset, line_length, reason_offset, reason_length;
};

TEST_F(HeaderText, StatusLine)
{
    // Offsets count from the start of the text. In the second row "junk" and its line break take 6
    // bytes, and the version, the code and their spaces 13 more, which puts the reason at 19.
    const StatusCase cases[] = {
        {"HTTP/1.1 200 OK\r\nServer: x\r\n", 200, 0, 15, 13, 2},
        {"junk\r\nhttp/1.0 404 Not Found\n", 404, 6, 22, 19, 9},
        {"HTTP/1.0 304\r\n", 304, 0, 12, -1, 0},
        {"HTTP/1.1 200 OK", -1, 0, 0, -1, 0},  // no line break
        {"HTTP/1.1\r\n", -1, 0, 0, -1, 0},
        {"HTTP/1.1 2x0 OK\r\n", -1, 0, 0, -1, 0},
        {"Server: x\r\n", -1, 0, 0, -1, 0},
    };
    for (const StatusCase &c : cases) {
        HandleString s = make(c.text);
        int32_t lo = 7, ll = 7, ro = 7, rl = 7;
        EXPECT_EQ(c.code, Http_SplitStatusLine(s, &lo, &ll, &ro, &rl)) << c.text;
        EXPECT_EQ(c.line_offset, lo) << c.text;
        EXPECT_EQ(c.line_length, ll) << c.text;
        EXPECT_EQ(c.reason_offset, ro) << c.text;
        EXPECT_EQ(c.reason_length, rl) << c.text;
        Heap_FreeHandleAndBlock(s);
    }
}

TEST_F(HeaderText, Unfold)
{
    std::string block = "A: 1\r\n  2\r\nB: 3\r\n\t4\n\t 5\r\nC: 6\r\n";
    HandleString s = make(block);
    // length goes in as the old size and comes out as the new one, here 31 and then 24: each fold,
    // meaning a break and the blanks after it, shrinks to one space.
    int32_t length = (int32_t)block.size();
    EXPECT_EQ(0, Http_UnfoldHeaders(s, &length));
    EXPECT_EQ("A: 1 2\r\nB: 3 4 5\r\nC: 6\r\n", text(s));
    EXPECT_EQ((int32_t)text(s).size(), length);
    EXPECT_LE(Heap_HandleSize(s), 64);

    int32_t unchanged = length;
    EXPECT_EQ(0, Http_UnfoldHeaders(s, &unchanged));
    EXPECT_EQ(length, unchanged);
    Heap_FreeHandleAndBlock(s);
}

struct CheckCase {
    const char *headers;
    int status;
    int result;
    int32_t length;
};

TEST_F(HeaderText, CheckRangeResponse)
{
    const CheckCase cases[] = {
        {"HTTP/1.1 206 Partial\r\nContent-Range: bytes 100-199/500\r\n\r\n", 206, 0, 500},
        {"HTTP/1.1 206 Partial\r\nContent-Range: bytes */500\r\n\r\n", 206, -8, 42},
        {"HTTP/1.1 200 OK\r\nContent-Range: bytes */500\r\n\r\n", 200, 0, 500},
        {"HTTP/1.1 206 Partial\r\nContent-Range: bytes 9-1/500\r\n\r\n", 206, -8, 42},
        {"HTTP/1.1 206 Partial\r\nContent-Length: 10\r\n\r\n", 206, -5, 42},
    };
    for (const CheckCase &c : cases) {
        HandleString s = make(c.headers);
        int32_t length = 7;
        EXPECT_EQ(c.result, Http_CheckRangeResponse(s, c.status, 42, &length)) << c.headers;
        EXPECT_EQ(c.length, length) << c.headers;
        Heap_FreeHandleAndBlock(s);
    }
}

// A NUL inside a value is a byte like others: what follows it stays visible.
TEST_F(HeaderText, NulInsideAValueHidesNothing)
{
    using namespace std::string_literals;
    // The s suffix keeps the full literal. A plain const char * would end at the NUL and lose the
    // Content-Range line.
    HandleString s = make("HTTP/1.1 206 Partial\r\nX-A: a\0b\r\nContent-Range: bytes 0-9/100\r\n\r\n"s);
    int32_t length = 7;
    EXPECT_EQ(0, Http_CheckRangeResponse(s, 206, 42, &length));
    EXPECT_EQ(100, length);
    Heap_FreeHandleAndBlock(s);

    s = make("X-A: \0\r\nHTTP/1.1 404 Not Found\r\n\r\n"s);
    EXPECT_EQ(404, Http_SplitStatusLine(s, nullptr, nullptr, nullptr, nullptr));
    Heap_FreeHandleAndBlock(s);
}

}  // namespace
