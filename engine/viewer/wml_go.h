// wml_go.h: what a WML go task sends: its flags, its post body and where it may go.
//
// A go names its address, method, enctype and accept-charset; its postfield
// children (with both a name and a value) are the fields sent. The body is
// URL-encoded, or multipart when the enctype says so exactly, in the first
// known charset of accept-charset, else the document's. A go whose address
// after substitution has a scheme other than http, https or the deck's
// own is not loaded: a variable set by one deck cannot send a later deck's
// go to "file:".
#pragma once

#include <cstdint>

#include "engine/base/charset.h"
#include "engine/base/handle_heap.h"
#include "engine/markup/document_tree.h"
#include "engine/viewer/wml_vars.h"

// Go flags (exact attribute values).
enum : uint32_t {
    WML_GO_NO_REFERER = 1,   // sendreferer="false"
    WML_GO_POST = 2,         // method="post"
    WML_GO_MULTIPART = 4,    // enctype="multipart/form-data"
    WML_GO_NO_CACHE = 8,     // cache-control="no-cache"
};

// The flags of a go element.
uint32_t Wml_GoFlags(DocumentTree *tree, void *go);
// The charset of the body: the first name of the list (separated by blanks
// and commas) that is a known charset, else the document's.
CharsetId Wml_PostCharset(const char *accept_charset, int32_t length, CharsetId document_charset);
// The body of the go's postfields: 0 with a new PostBody (one reference)
// and its charset, or 0 with a null body when no postfield has both a name
// and a value; -6 out of memory, -8 a malformed reference. A null table
// takes the fields as they stand in the tree (substituted already).
int32_t Wml_BuildPostBody(DocumentTree *tree, void *go, const WmlVarTable *vars, int lenient,
                          CharsetId document_charset, HeapHandle *body_out, CharsetId *charset_out);
// 1 when a go may load the address: its scheme is http:, https: or the
// deck's own (compared without case); 0 otherwise, also without a scheme.
int Wml_GoSchemeAllowed(const char *address, int32_t length, const char *deck_url, int32_t deck_length);
