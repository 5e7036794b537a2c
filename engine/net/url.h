// url.h: the URL library: parsing, schemes, building, escaping, comparison, derived URLs, mailto:.
//
// Inside the engine a URL is an Atom holding the finished, escaped URL text.
// Url_ResolveText makes one from document, user or script text: it splits
// the text into components (UrlParts, pointing into the text, nothing
// copied), resolves it against a base URL, converts it into the charset in
// which its non-ASCII bytes are escaped, removes dot segments, normalises
// port and host, escapes every component by its own rules and interns the
// result.
//
// Every text argument is a {pointer, length} pair; nothing needs a NUL.
// Texts passed as bytes must not lie in an unlocked movable block (these
// calls allocate). URL arguments given as an Atom are read under a lock of
// the atom's handle. Calls that return a new Atom or HandleString give the
// caller one reference or ownership. Status results: 0 done, -5 no scheme,
// -6 out of memory, -8 invalid.
//
// The engine context holds the SchemeRegistry; a null registry means the
// built-in schemes with ports 80 and 443 and no file: charset, and no
// registered schemes.
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/base/charset.h"
#include "engine/base/id_tree.h"
#include "engine/base/strings.h"

// ---- Components ----

struct UrlRange {
    const char *text;  // first byte; for an empty component, where it would begin
    int32_t length;    // bytes, 0 when empty
};

enum : int {
    URL_SCHEME = 0,       // the scheme with its colon ("http:")
    URL_AUTHORITY = 1,    // the authority with its leading "//"
    URL_USER = 2,         // the text before "@", without it
    URL_HOST = 3,         // the host; IPv6 brackets stay part of it
    URL_PORT = 4,         // the characters after ":", without it
    URL_PATH_QUERY = 5,   // everything after the authority up to the fragment
    URL_PATH = 6,         // component 5 up to the first "?"
    URL_QUERY = 7,        // from the "?" (included) to the fragment
    URL_FRAGMENT = 8,     // from the "#" (included) to the end
    URL_PART_COUNT = 9,
};

// A parsed URL: nine ranges into the parsed text, valid as long as it is.
struct UrlParts {
    UrlRange part[URL_PART_COUNT];
};

// ---- Schemes ----

// Built-in scheme ids; registered schemes get 7 on.
enum : int32_t {
    SCHEME_HTTP = 0, SCHEME_HTTPS = 1, SCHEME_FILE = 2, SCHEME_PICT = 3,
    SCHEME_JAVASCRIPT = 4, SCHEME_DATA = 5, SCHEME_ABOUT = 6, SCHEME_BUILTIN_COUNT = 7,
};

// Registered URL schemes: built-in ids 0..6, registered ones from 7 on.
struct SchemeRegistry {
    IdTree *tree;
    int32_t root;          // 20-byte root node
    int32_t next_id;        // id of the next registered scheme; 7 at start
    uint32_t flags;         // SCHEMES_* below; 0 at start, set from the engine settings
    int32_t http_port;      // default port of http: and pict:; 80 until the settings give one
    int32_t https_port;     // default port of https:; 443
    int32_t file_charset;   // CharsetId of file: URLs; -2 none
};

// Scheme flags.
enum : uint32_t {
    URL_SF_HIERARCHICAL = 0x1,   // "//" authority; relative paths merge; dot segments go
    URL_SF_DOC_CHARSET = 0x2,    // encoded in the document's charset (else the text's)
    URL_SF_OPAQUE = 0x4,         // CR and LF are removed after the scheme
    URL_SF_FRAGMENT = 0x8,       // "#" starts a fragment
    URL_SF_QUERY = 0x10,         // "?" starts a query
    URL_SF_USER = 0x20,          // user information before "@"
    URL_SF_ROOT_PATH = 0x40,     // an empty path after an authority becomes "/"
    URL_SF_IDN = 0x80,           // the host may be an internationalised name
    URL_SF_UTF8 = 0x10000,       // encoded in UTF-8 when the registry says so
    URL_SF_NO_SCHEME = 0xfb,     // how a text without a scheme is split
};

// Registry flags (the registry's flags word).
enum : uint32_t {
    SCHEMES_UTF8_URLS = 0x1,     // URL_SF_UTF8 schemes encode in UTF-8
    SCHEMES_IDN_TO_ASCII = 0x2,  // Url_ResolveText converts internationalised hosts
};

// The special host of "pict:": a URL naming it equals one with an empty host.
inline constexpr char URL_PICTOGRAM_HOST[] = "pictogram";

// The registry's words as this library reads them.
inline int32_t SchemeRegistry_NextId(const SchemeRegistry *r) { return r->next_id; }
inline uint32_t SchemeRegistry_Flags(const SchemeRegistry *r) { return r->flags; }
inline CharsetId SchemeRegistry_FileCharset(const SchemeRegistry *r) { return r->file_charset; }

// Body of a registered scheme's IdTree node, linked first under the root.
struct RegisteredScheme {
    const char *name;          // the caller's NUL-terminated text, with its colon; not copied
    uint16_t id;               // 7 on
    uint16_t length;           // bytes of name
    uint32_t flags;            // scheme flags, 0
    const char *special_host;  // null
    int32_t default_port;      // -1
    CharsetId charset;         // -2: none
};

// The id of a scheme name (with its colon): registered schemes first,
// newest first, then the built-in table; case-insensitive. -1 when unknown.
int32_t Url_SchemeId(const SchemeRegistry *registry, const char *name, int32_t length);
// 1 and the scheme's information (all outputs optional; *reserved gets 0),
// or 0 for an unknown id (flags 0, no host, port -1, charset -2). Built-in
// ids take their ports and file: charset from the registry.
int Url_SchemeInfo(const SchemeRegistry *registry, int32_t id, uint32_t *flags,
                   const char **special_host, int32_t *default_port, CharsetId *charset,
                   int32_t *reserved);
// Registers a scheme name (NUL-terminated, with its colon, kept by
// pointer for the context's life). Returns its new id, -1 out of memory.
int32_t Url_RegisterScheme(SchemeRegistry *registry, const char *name);
// The IdTree node of a registered id, or 0.
int32_t Url_FindRegisteredScheme(const SchemeRegistry *registry, int32_t id);

// ---- Parsing (nothing copied) ----

// Component 0: 0 with the scheme; -5 no colon before "/", "?", "#" or the
// end; -8 a colon after text that is no scheme name. Else {text, 0}.
int Url_SchemeOf(const char *text, int32_t length, UrlParts *parts);
// Splits the text after the scheme into components 1 and 5 to 8.
void Url_SplitRest(const char *rest, int32_t length, uint32_t scheme_flags, UrlParts *parts);
// Splits component 1 into 2, 3 and 4 (the port only when has_port).
void Url_SplitAuthority(uint32_t scheme_flags, int has_port, UrlParts *parts);
// Trims, finds the scheme and splits with URL_SF_NO_SCHEME and a port.
void Url_Parse(const char *text, int32_t length, UrlParts *parts);
// Trims, finds the scheme and splits by its own flags (with a port when it
// has a default port). An unknown scheme splits with flags 0; no scheme
// gives id -1, flags URL_SF_NO_SCHEME, port -1, with a port. Outputs optional.
void Url_ParseWithScheme(const SchemeRegistry *registry, const char *text, int32_t length,
                         UrlParts *parts, int32_t *id, uint32_t *flags,
                         const char **special_host, int32_t *default_port);
// The leading decimal digits of component 4 as a number (*digits gets their
// count); the default port and 0 digits when there are none.
int32_t Url_PortNumber(const UrlParts *parts, int32_t default_port, int32_t *digits);

// ---- Building ----

// Escape flags (Url_Escape, per component).
enum : uint32_t {
    URL_ESC_CONTROL = 0x1,       // controls become %XX (else dropped)
    URL_ESC_SPACE = 0x2,         // a space becomes %20 (else kept)
    URL_ESC_UNSAFE = 0x4,        // printable ASCII outside the URI sets becomes %XX
    URL_ESC_HIGH = 0x8,          // bytes 0x80 and above become %XX
    URL_DEC_UNRESERVED = 0x10,   // decode escapes of letters, digits, marks/unreserved
    URL_DEC_RESERVED = 0x20,     // decode escapes of reserved characters and delimiters
    URL_DEC_SPACE = 0x40,        // decode %20
    URL_DEC_OTHER = 0x80,        // decode escapes of other printable characters
    URL_DEC_HIGH = 0x100,        // decode escapes of bytes 0x80 and above
    URL_ESC_UPPER_HEX = 0x200,   // kept escapes get upper-case digits
    URL_ESC_RFC2396 = 0x400,     // RFC 2396 sets instead of RFC 3986 ones
    URL_ESC_LOWER = 0x800,       // A-Z written in lower case
    URL_ESC_IDN_ASCII = 0x1000,  // host (Url_Assemble): to the ASCII form
    URL_ESC_IDN_UNICODE = 0x2000,// host (Url_Assemble): to the Unicode form
    URL_ESC_OMIT = 0x4000,       // (Url_Assemble) the component is left out
    URL_MODE_RESOLVE = 0xe,      // Url_ResolveText's mode
    URL_MODE_PLAIN = 0xa,        // the mode of scripts, archives and search queries
};

// Url_Build options.
enum : uint32_t {
    URL_OPT_DOC_CHARSET = 0x1,   // keep the document charset (no scheme charset rules)
    URL_OPT_KEEP_CRLF = 0x2,     // keep CR and LF in opaque schemes
    URL_OPT_KEEP_PORT = 0x4,     // no port and special-host normalisation
    URL_OPT_KEEP_CASE = 0x8,     // scheme and host keep their case
    URL_OPT_IDN_ASCII = 0x10,    // internationalised hosts to their ASCII form
    URL_OPT_NO_SCHEME = 0x20,    // a result without a scheme is accepted
};

// Builds the URL of text (in text_charset), resolved against base (an Atom
// or 0), escaped with mode, as a new Atom in *out_url (0 on failure). The
// optional outputs get the scheme id after inheritance from the base and
// the CharsetId the URL was encoded in. 0, -6, or -8 (no scheme where one is
// required, also a relative text without a base).
[[nodiscard]] int Url_Build(const SchemeRegistry *registry, Atom base, const char *text,
                            int32_t length, CharsetId text_charset, CharsetId document_charset,
                            uint32_t mode, uint32_t options, Atom *out_url,
                            int32_t *out_scheme_id, CharsetId *out_charset);
// Url_Build with URL_MODE_RESOLVE, converting internationalised hosts when
// the registry's SCHEMES_IDN_TO_ASCII is set: the entry for every URL that
// comes from a user, a document or a script. out_charset is optional.
[[nodiscard]] int Url_ResolveText(Atom base, const char *text, int32_t length,
                                  CharsetId text_charset, CharsetId document_charset,
                                  const SchemeRegistry *registry, Atom *out_url,
                                  CharsetId *out_charset);
// Assembles components 0 to 4 and 6 to 8, each escaped with its flags (host
// converted first with URL_ESC_IDN_*; charset is the host's). A new
// HandleString, or 0 when out of memory.
HandleString Url_Assemble(const SchemeRegistry *registry, const UrlParts *parts,
                          CharsetId charset, uint32_t scheme_flags, uint32_t user_flags,
                          uint32_t host_flags, uint32_t port_flags, uint32_t path_flags,
                          uint32_t query_flags, uint32_t fragment_flags);
// Escapes text by flags into destination; null measures. Returns the bytes.
int32_t Url_Escape(char *destination, const char *text, int32_t length, uint32_t flags);
// Measures, reserves and escapes into a StrBuf. 1, or 0 when it cannot grow.
[[nodiscard]] int Url_AppendEscaped(HandleString string, StrBuf *buffer, const char *text,
                                    int32_t length, uint32_t flags);
// Joins base_part and *path into a new fixed block (Heap_Alloc), removes the
// dot segments ("%2E" counts as a dot) and points *path at the result.
// Returns the block, which the caller frees with Heap_Free; 0 out of memory.
char *Url_MergePath(UrlRange base_part, UrlRange *path);

// ---- Derived URLs ----
//
// Each gives 0 with a new Atom in *out (the same Atom with one more
// reference when nothing changes), or -6.

int Url_StripFragment(Atom url, const SchemeRegistry *registry, Atom *out);
// Without the query; the fragment stays.
int Url_StripQuery(Atom url, const SchemeRegistry *registry, Atom *out);
// Scheme and authority (without user information); -8 when the URL has
// neither scheme nor host.
int Url_GetOrigin(Atom url, const SchemeRegistry *registry, Atom *out);
// The URL with text as its query (after the old query and "&" when
// keep_query is set and there is one); a scheme without a query rule gets
// no query. A new Atom, or 0.
Atom Url_Join(const SchemeRegistry *registry, Atom url, const char *text, int32_t length,
              int keep_query);
// The URL as text for the user, in output_charset: scheme and host lowered,
// no user information, fragment unescaped. A given fragment (pointer set,
// length >= 0, in fragment_charset, with or without its "#") replaces the
// URL's own when the scheme has fragments. 0 with a new HandleString in
// *out, or -6.
int Url_Normalize(const SchemeRegistry *registry, Atom url, CharsetId url_charset,
                  const char *fragment, int32_t fragment_length, CharsetId fragment_charset,
                  CharsetId output_charset, HandleString *out);
// The URL for the address bar: host labels that are valid ACE shown in
// Unicode (in display_charset), other labels lowered and escaped. A new
// HandleString, or 0.
HandleString Url_ToDisplayForm(const char *text, int32_t length, CharsetId display_charset);

// ---- Comparison ----

// Component mask bits.
enum : uint32_t {
    URL_CMP_SCHEME = 0x1, URL_CMP_USER = 0x2, URL_CMP_HOST = 0x4, URL_CMP_PORT = 0x8,
    URL_CMP_PATH = 0x10, URL_CMP_QUERY = 0x20, URL_CMP_FRAGMENT = 0x40,
    URL_CMP_ALL = 0x7f, URL_CMP_NO_FRAGMENT = 0x3f,
};

// 1 when equal in every component of mask (0 for an empty mask). An empty
// host counts as the special host when there is no user information and the
// port is the default one; ports compare as numbers with the defaults.
int Url_CompareParts(const UrlParts *a, const UrlParts *b, const char *special_host_a,
                     const char *special_host_b, int32_t default_port_a,
                     int32_t default_port_b, uint32_t mask);
// Parses both with their schemes and compares.
int Url_Compare(const SchemeRegistry *registry, Atom a, const char *b, int32_t length_b,
                uint32_t mask);
// Url_Compare under URL_CMP_NO_FRAGMENT with the built-in schemes only.
int Url_SameOrigin(Atom a, const char *b, int32_t length_b);

// ---- Escaping in a charset ----

// Rewrites a URL text walking it by characters of charset: non-ASCII
// characters of host, path, query and fragment become %XX per byte,
// backslashes in host and path become "/", lone spaces %20, controls go.
// Null destination: returns 3 x length.
int32_t Url_EscapeInCharset(char *destination, const char *text, int32_t length,
                            CharsetId charset);
// The writer state Url_EscapeInCharset hands to Charset_ForEachUrlChar.
struct UrlTokenWriter {
    char *destination;           // where the next byte goes
    int32_t written;             // bytes written so far
    uint8_t escape_non_ascii;    // characters beyond printable ASCII become %XX
    uint8_t backslash_to_slash;  // a lone "\" becomes "/"
};
// The per-character step; always 0 (go on).
int Url_WriteToken(void *writer, const DecodedChar *c);
// Decodes "%" and two hexadecimal digits; other "%" stay. Null destination:
// returns length.
int32_t Url_Unescape(char *destination, const char *text, int32_t length);

// ---- mailto: ----

enum : int {
    MAILTO_TO = 0, MAILTO_CC, MAILTO_BCC, MAILTO_FROM, MAILTO_KEYWORDS, MAILTO_SUBJECT,
    MAILTO_COMMENTS, MAILTO_BODY, MAILTO_FIELDS = 8,
};
enum : uint32_t {
    MAILTO_REQUIRE_SCHEME = 0x10000,   // the text must begin with "mailto:"
    MAILTO_NO_ITEMS = 0x20000,         // ignore everything after "?"
};

// Caller-owned. Bits 0-7 of flags collect field 0-7.
struct MailtoParams {
    HandleString field[MAILTO_FIELDS];  // to, cc, bcc, from, keywords, subject, comments, body; 0 not collected
    HandleString separator;             // between addresses; 0 = ","; the caller's
    uint32_t flags;                     // collect bits and MAILTO_*
};

// Fills the collected fields with the unescaped values. 1, or 0 with every
// field freed (a missing "mailto:" under MAILTO_REQUIRE_SCHEME, out of memory).
int Url_ParseMailto(MailtoParams *params, const char *text, int32_t length);
// Frees the eight fields and sets them to 0 (not the separator).
void Mailto_FreeParams(MailtoParams *params);
