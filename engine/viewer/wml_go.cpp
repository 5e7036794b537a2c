// wml_go.cpp: a go task's flags, post body and address check.
#include "engine/viewer/wml_go.h"

#include "engine/base/charset_substitute.h"
#include "engine/markup/names.h"
#include "engine/markup/wml_vocabulary.h"
#include "engine/net/post_body.h"

namespace {

// An attribute of a WML element as a new string (substituted when vars is
// not null), or 0 when the element has none; *failed on a failure.
HandleString attribute(DocumentTree *tree, void *element, int32_t id, const WmlVarTable *vars, int lenient,
                       const WmlCharsets *charsets, int32_t *failed)
{
    int32_t offset = -1, length = 0;
    if (!((ElementNode *)element)->attributes ||
        !Attr_FindOnElement(tree, element, nullptr, id, WML_VOCABULARY, &offset, &length) || offset < 0)
        return 0;
    // The raw value is copied into a string of its own, which the caller must free. The document
    // text stays locked only for the copy.
    HandleString raw = HStr_Create(nullptr, length);
    if (!raw) {
        *failed = -6;
        return 0;
    }
    char *out = (char *)Heap_Lock(raw);
    const char *text = Document_LockText(tree);
    Mem_Copy(out, text + offset, length);
    Document_UnlockText(tree);
    Heap_Unlock(raw);
    // The charsets decide here: without them the raw text is returned, even if it holds
    // references. Wml_BuildPostBody passes a table and charsets together or neither.
    if (!charsets)
        return raw;
    HandleString substituted = 0;
    const char *t = (const char *)Heap_Lock(raw);
    int32_t r = Wml_SubstituteText(vars, t, length, Wml_DefaultConversion(id), lenient, *charsets, &substituted);
    // The raw string stays locked until the substitution has returned, because t points into it,
    // and it is freed whatever the result.
    Heap_Unlock(raw);
    Heap_FreeHandleAndBlock(raw);
    if (r)
        *failed = r;
    return substituted;
}

int equals(DocumentTree *tree, void *element, int32_t id, const char *text)
{
    int32_t failed = 0;
    HandleString v = attribute(tree, element, id, nullptr, 0, nullptr, &failed);
    // An absent attribute and a copy that could not be made both compare as not equal, so the
    // matching go flag stays clear.
    if (!v)
        return 0;
    const char *s = (const char *)Heap_Lock(v);
    int same = Str_Equal(s, HStr_Length(v), text, Str_Length(text));
    Heap_Unlock(v);
    Heap_FreeHandleAndBlock(v);
    return same;
}

// The string converted between charsets (a copy when they agree or a
// conversion fails), or 0; a character the target lacks goes as the host's
// stand-in, if any.
HandleString convert(HandleString s, CharsetId from, CharsetId to)
{
    int32_t length = HStr_Length(s);
    const char *text = (const char *)Heap_Lock(s);
    HandleString out = 0;
    // Empty text, a charset id outside the table and equal charsets skip the conversion and take
    // the plain copy at the end.
    if (length > 0 && from >= 0 && to >= 0 && from < CHARSET_COUNT && to < CHARSET_COUNT && from != to) {
        CharsetRange range = {text, length};
        // The first call has no output buffer and only measures. A size of zero or less, or one
        // above WML_SUBSTITUTED_MAX, falls through to the unconverted copy.
        int32_t need = Charset_ConvertSubstituting(nullptr, &range, to, from);
        if (need > 0 && need <= WML_SUBSTITUTED_MAX) {
            char *raw = (char *)Heap_Alloc(need);
            if (raw) {
                // The range is passed by pointer, so it is set again to make the writing pass
                // start at the beginning of the text.
                range = {text, length};
                int32_t written = Charset_ConvertSubstituting(raw, &range, to, from);
                out = HStr_Create(raw, written > 0 && written <= need ? written : 0);
                Heap_Free(raw);
            }
            Heap_Unlock(s);
            return out;
        }
    }
    out = HStr_Create(text, length);
    Heap_Unlock(s);
    return out;
}

int scheme_length(const char *text, int32_t length)
{
    int32_t i = 0;
    while (i < length && text[i] != ':') {
        char c = text[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && ((c >= '0' && c <= '9') || c == '+' ||
                                                                         c == '-' || c == '.'))))
            return 0;
        i++;
    }
    return i < length && i > 0 ? i : 0;
}

}  // namespace

// The values are read as they stand in the tree, with no substitution. The flags are independent
// of each other: method post with the multipart enctype gives 2 + 4 = 6, and the enctype alone
// gives 4.
uint32_t Wml_GoFlags(DocumentTree *tree, void *go)
{
    uint32_t flags = 0;
    if (equals(tree, go, WML_AT_SENDREFERER, "false"))
        flags |= WML_GO_NO_REFERER;
    if (equals(tree, go, WML_AT_METHOD, "post"))
        flags |= WML_GO_POST;
    if (equals(tree, go, WML_AT_ENCTYPE, "multipart/form-data"))
        flags |= WML_GO_MULTIPART;
    if (equals(tree, go, WML_AT_CACHE_CONTROL, "no-cache"))
        flags |= WML_GO_NO_CACHE;
    return flags;
}

CharsetId Wml_PostCharset(const char *text, int32_t length, CharsetId document_charset)
{
    int32_t i = 0;
    while (text && i < length) {
        while (i < length && (text[i] == ' ' || text[i] == ',' || text[i] == '\t'))
            i++;
        int32_t start = i;
        while (i < length && text[i] != ' ' && text[i] != ',' && text[i] != '\t')
            i++;
        // Unknown names are passed over, so a list starting with one still yields a later known
        // charset. Separators at the end of the list leave an empty name, which is not looked up.
        if (i > start) {
            const CharsetDescriptor *d = Charset_FindByName(text + start, i - start);
            if (d)
                return CharsetDescriptor_Id(d);
        }
    }
    return document_charset;
}

int32_t Wml_BuildPostBody(DocumentTree *tree, void *go, const WmlVarTable *vars, int lenient,
                          CharsetId document_charset, HeapHandle *body_out, CharsetId *charset_out)
{
    *body_out = nullptr;
    int32_t failed = 0;
    // If this copy fails, failed is already set: the field loop does not run and the function
    // returns -6, with *charset_out holding the document's charset.
    HandleString accept = attribute(tree, go, WML_AT_ACCEPT_CHARSET, nullptr, 0, nullptr, &failed);
    CharsetId charset = document_charset;
    if (accept) {
        charset = Wml_PostCharset((const char *)Heap_Lock(accept), HStr_Length(accept), document_charset);
        Heap_Unlock(accept);
        Heap_FreeHandleAndBlock(accept);
    }
    *charset_out = charset;
    uint32_t flags = Wml_GoFlags(tree, go);
    HeapHandle body = nullptr;
    const WmlCharsets charsets = {tree->charset, charset, document_charset};
    // Without a table the fields stand substituted in the tree already: a
    // second pass would read a value's "$(" as a reference.
    const WmlCharsets *substitute = vars ? &charsets : nullptr;
    for (void *c = Node_FirstChild(tree, go); c && !failed; c = Node_Next(tree, c)) {
        if (Wml_NodeId(c) != WML_POSTFIELD)
            continue;
        HandleString name = attribute(tree, c, WML_AT_NAME, vars, lenient, substitute, &failed);
        // Each step runs only if the one before gave a string. A 0 handle means either an absent
        // attribute or a failure, and failed tells them apart: an absent one just skips the
        // postfield.
        HandleString value = name ? attribute(tree, c, WML_AT_VALUE, vars, lenient, substitute, &failed) : 0;
        HandleString n = name && value ? convert(name, tree->charset, charset) : 0;
        HandleString v = n ? convert(value, tree->charset, charset) : 0;
        // Both attributes exist here, so a missing converted string can only mean that it could
        // not be allocated.
        if (name && value && (!n || !v))
            failed = -6;
        if (!failed && n && v) {
            // The body is made at the first complete field, so a go without one returns 0 with a
            // null body. Its kind is settled here and holds for all later fields.
            if (!body)
                body = PostBody_Create(POST_BODY_ITEMS, (flags & WML_GO_MULTIPART) ? POST_KIND_MULTIPART
                                                                                   : POST_KIND_URLENCODED);
            if (!body) {
                failed = -6;
            } else {
                const char *nt = (const char *)Heap_Lock(n);
                const char *vt = (const char *)Heap_Lock(v);
                if (PostBody_AddField(body, nt, HStr_Length(n), vt, HStr_Length(v)) != 0)
                    failed = -6;
                Heap_Unlock(v);
                Heap_Unlock(n);
            }
        }
        // The strings of this field are freed on every path, also after a failure, which ends the
        // loop only at its next test.
        HandleString made[] = {name, value, n, v};
        for (HandleString s : made)
            if (s)
                Heap_FreeHandleAndBlock(s);
    }
    // A failure at a later field drops the fields already added: the caller gets the code and a
    // null body, never a partial one.
    if (failed) {
        PostBody_Release(body);
        return failed;
    }
    *body_out = body;
    return 0;
}

int Wml_GoSchemeAllowed(const char *address, int32_t length, const char *deck_url, int32_t deck_length)
{
    int32_t n = address ? scheme_length(address, length) : 0;
    // A relative address has no scheme and is refused, so the caller must resolve it before
    // asking.
    if (!n)
        return 0;
    if (Str_EqualNoCase(address, n, "http", 4) || Str_EqualNoCase(address, n, "https", 5))
        return 1;
    int32_t m = deck_url ? scheme_length(deck_url, deck_length) : 0;
    return m && Str_EqualNoCase(address, n, deck_url, m);
}
