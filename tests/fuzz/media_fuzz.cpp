// media_fuzz.cpp: media types, header values, MIME fields and multipart bodies.
//
// Input: a chunk-size byte, then the text. The text is read as a header
// block (each lookup, value parser and the unfolding), as a Content-Type
// and other values, as MIME header fields, and as a multipart entity fed
// in chunks; every range handed back must lie inside the input.
#include <vector>

#include "engine/base/id_tree.h"
#include "engine/net/header_values.h"
#include "engine/net/media_type.h"
#include "engine/net/mime.h"
#include "engine/net/multipart.h"
#include "fuzz_host.h"

namespace {

// Bounds of the current run's text, which check_range compares against; they must be set before
// any parser runs and hold only while that text lives.
const char *begin_of, *end_of;

// An empty range passes with any pointer, even null; a negative length fails. In a 10-byte input,
// a range at 8 may have length 2 but not 3.
void check_range(const char *p, int32_t n)
{
    if (n == 0)
        return;
    if (!(n > 0 && p >= begin_of && p + n <= end_of))
        FuzzHost_Fail("a range points outside the input");
}

MediaTypeRegistry *registry()
{
    // Made on the first call and kept for the whole process. The tree comes first because the
    // types are built on it, and a failure is remembered, not tried again.
    static IdTree tree;
    static MediaTypeRegistry types;
    static bool made = IdTree_Init(&tree) == 1 && MediaTypes_Init(&types, &tree) == 1;
    return made ? &types : nullptr;
}

void header_block(const std::string &text)
{
    HeaderCursor cursor = {text.data(), (int32_t)text.size(), nullptr, 0, nullptr, 0};
    // With no name given, the third argument selects the header: 0 to 53, then 0 to 9 again. One
    // cursor serves all the lookups, and the first that finds nothing ends the loop.
    for (int i = 0; i < 64 && Http_GetHeaderValue(&cursor, nullptr, i % 54); i++)
        check_range(cursor.value, cursor.value_length);
    // A fresh cursor, so that the search by name starts at the top of the block again.
    cursor = {text.data(), (int32_t)text.size(), nullptr, 0, nullptr, 0};
    for (int i = 0; i < 64 && Http_GetHeaderValue(&cursor, "Content-Type", 12); i++) {
        check_range(cursor.value, cursor.value_length);
        (void)ContentType_Parse(registry(), cursor.value, cursor.value_length, nullptr, nullptr);
    }
    // Unfolding works on this separate string, since the ranges checked later must still refer to
    // the unchanged text.
    HandleString block = HStr_Create(text.data(), (int32_t)text.size());
    if (!block)
        return;
    int32_t code = Http_SplitStatusLine(block, nullptr, nullptr, nullptr, nullptr);
    int32_t length = 0;
    (void)Http_CheckRangeResponse(block, code, 7, &length);
    int32_t unfolded = (int32_t)text.size();
    if (Http_UnfoldHeaders(block, &unfolded) == 0)
        FUZZ_CHECK(unfolded >= 0 && unfolded <= (int32_t)text.size());
    Heap_FreeHandleAndBlock(block);
}

void values(const std::string &text)
{
    const char *p = text.data();
    int32_t n = (int32_t)text.size();
    // Starting at -1 means the name lookup below gets a value outside the table if the parse sets
    // no type.
    int32_t type = -1, charset = -1;
    (void)ContentType_Parse(registry(), p, n, &type, &charset);
    (void)MediaTypes_Name(registry(), type);
    (void)MediaTypes_Lookup(registry(), p, n, 0);
    int32_t max_age;
    int no_cache, no_store, must;
    (void)Http_ParseCacheControl(p, n, &max_age, &no_cache, &no_store, &must);
    MimeCursor params = {p, n, nullptr, 0, nullptr, 0};
    for (int i = 0; i < 64 && Http_NextParam(&params); i++) {
        check_range(params.token, params.token_length);
        check_range(params.name, params.name_length);
    }
    // Zeroed first, so a value without a filename leaves an empty range, which check_range
    // accepts.
    DispositionParams disposition = {};
    disposition.rest = {p, n};
    (void)Http_ParseContentDisposition(&disposition);
    check_range(disposition.filename.bytes, disposition.filename.length);
    MultipartParams multipart = {};
    // boundary is both input and output: it goes in as the whole value and is checked afterwards
    // as the range the parser left there.
    multipart.boundary = {p, n};
    (void)Http_ParseMultipartParams(&multipart);
    check_range(multipart.boundary.bytes, multipart.boundary.length);
    int32_t first, last, total;
    // The three numbers are read only on success. A negative total skips the comparison with last;
    // 0, 9 and 10 pass.
    if (Http_ParseContentRange(p, n, &first, &last, &total))
        FUZZ_CHECK(first >= 0 && last >= first && (total < 0 || last <= total));
}

void mime_fields(const std::string &text)
{
    MimeCursor cursor = {text.data(), (int32_t)text.size(), nullptr, 0, nullptr, 0};
    for (int i = 0; i < 256 && cursor.remaining > 0; i++) {
        const char *before = cursor.position;
        int r = Mime_ReadHeaderField(&cursor, 1, 0);
        // Position and remaining must move together: whatever the reader takes from one it adds to
        // the other, so their sum stays at the end of the text.
        FUZZ_CHECK(cursor.remaining >= 0 && cursor.position + cursor.remaining == end_of);
        if (r == MIME_DONE) {
            check_range(cursor.token, cursor.token_length);
            check_range(cursor.name, cursor.name_length);
        }
        // A call that takes nothing would give the same result again, so it ends the loop.
        if (cursor.position == before)
            break;
    }
}

void multipart(const std::string &text, size_t chunk)
{
    MultipartParser parser;
    if (!MultipartParser_Init(&parser, &MultipartDefaultTable))
        return;
    size_t available = std::min(chunk, text.size());
    int32_t consumed = 0;
    // A token that does not move consumed forward could repeat, so the number of steps is bounded.
    for (int steps = 0; steps < 4096; steps++) {
        int final = available == text.size();
        TextWindow window = {text.data(), (int32_t)available, consumed, (int32_t)available};
        int r = Multipart_ParseBody(&parser, &window, final);
        if (r == MIME_NO_MEMORY || r == MIME_TOO_DEEP)
            break;
        // More text is offered from the same consumed offset; a parser still asking when the text
        // is final has an unfinished body, which is allowed.
        if (r == MIME_MORE) {
            if (final)
                break;
            available = std::min(available + chunk, text.size());
            continue;
        }
        const MultipartToken *t = MultipartParser_CurrentToken(&parser);
        check_range(t->text, t->text_length);
        check_range(t->name, t->name_length);
        check_range(t->value, t->value_length);
        int32_t next = (int32_t)(t->text + t->text_length - text.data());
        FUZZ_CHECK(next <= (int32_t)available);
        if (next <= consumed && final && consumed == (int32_t)text.size())
            break;
        // consumed never goes back, even if a token ends before the offset already reached.
        consumed = next > consumed ? next : consumed;
        if (consumed == (int32_t)text.size() && final)
            break;
    }
    MultipartParser_Free(&parser);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    // Made before the run starts because it outlives every run and is not freed at the end of one.
    if (!registry())
        return 0;
    FuzzHost_Run([&] {
        FuzzInput in{data, size};
        size_t chunk = 1 + in.Below(64);
        std::string text = in.Rest();
        begin_of = text.data();
        end_of = text.data() + text.size();
        header_block(text);
        values(text);
        mime_fields(text);
        multipart(text, chunk);
    });
    return 0;
}
