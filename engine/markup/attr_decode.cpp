// attr_decode.cpp: attribute values decoded and resolved as URLs.
#include "engine/markup/attr_decode.h"

#include "engine/base/handle_heap.h"
#include "engine/base/status.h"
#include "engine/base/strings.h"
#include "engine/core/frame_load.h"
#include "engine/markup/parse_session.h"

namespace {

// The decoding context of URL values.
const int32_t kUrlContext = 7;

// Decodes into a new NUL-terminated block: measures, then writes. The
// block (null: -6 or -8 in *status) and its length.
char *decode_block(const char *text, int32_t length, ParseSession *session, CharsetId source,
                   CharsetId target, int32_t context, int32_t *out_length, int *status)
{
    *status = ST_INVALID;
    // The measuring pass has no output block. Both passes must get the same arguments, since the
    // first one's result sizes the block for the second.
    int32_t n = ParseSession_DecodeValue(session, nullptr, text, length, source, target, context);
    if (n < 0)
        return nullptr;
    // Widened before adding the terminator's byte, so the largest int32_t length cannot overflow.
    // An empty value still gets a one-byte block.
    char *block = (char *)Heap_Alloc((int64_t)n + 1);
    if (!block) {
        *status = ST_NO_MEMORY;
        return nullptr;
    }
    int32_t written = ParseSession_DecodeValue(session, block, text, length, source, target,
                                               context);
    // The status is still ST_INVALID here. It also stays so on success, so callers must test the
    // block and not the status.
    if (written < 0 || written > n) {
        Heap_Free(block);
        return nullptr;
    }
    block[written] = 0;
    *out_length = written;
    return block;
}

}  // namespace

void *Attr_DecodeValue(const char *text, int32_t length, ParseSession *session, CharsetId source,
                       CharsetId target, int32_t context, int32_t kind)
{
    int32_t n;
    int status;
    char *block = decode_block(text, length, session, source, target, context, &n, &status);
    // For ATTR_DECODE_BLOCK the block itself is the result and the caller must free it; the other
    // kinds free it below. The status is dropped, so null does not tell a bad value from lack of
    // memory.
    if (!block || kind == ATTR_DECODE_BLOCK)
        return block;
    void *result = kind == ATTR_DECODE_STRING ? (void *)HStr_Create(block, n)
                                              : (void *)Atom_Intern(block, n, 0);
    Heap_Free(block);
    return result;
}

int Url_ResolveInCharset(Atom base, const char *text, int32_t length, CharsetId text_charset,
                         CharsetId charset, const SchemeRegistry *registry, Atom *out_url,
                         CharsetId *out_charset)
{
    // Negative ids are handled first, so the family is looked up only for real charsets.
    if (charset < 0)
        charset = CHARSET_US_ASCII;
    else if (Charset_FamilyOf(charset) == FAMILY_UNICODE)
        charset = CHARSET_UTF8;
    return Url_ResolveText(base, text, length, text_charset, charset, registry, out_url,
                           out_charset);
}

int Attr_ResolveUrl(Atom base, const char *text, int32_t length, CharsetId charset,
                    DocumentFrame *frame, const SchemeRegistry *registry, Atom *out_url,
                    CharsetId *out_charset)
{
    *out_url = 0;
    int32_t n;
    int status;
    // Source and target are the same charset, so the decoded bytes are still in charset, as the
    // resolving call below is told. The document's charset affects only the escaping.
    char *block = decode_block(text, length, nullptr, charset, charset, kUrlContext, &n, &status);
    // On this path *out_url is already null and out_charset has not been written.
    if (!block)
        return status;
    CharsetId document_charset = frame ? Frame_GetCharset(frame, 0) : charset;
    status = Url_ResolveInCharset(base, block, n, charset, document_charset, registry, out_url,
                                  out_charset);
    Heap_Free(block);
    return status;
}
