// xml_sniff.cpp: the classifier's two markup hooks over the HTML token table.
#include "engine/markup/xml_sniff.h"

#include "engine/base/charset.h"
#include "engine/base/strings.h"
#include "engine/core/content_registry.h"
#include "engine/net/content_classifier.h"
#include "engine/net/media_type.h"

namespace {

// Finds a body's media type or charset by running the HTML tokenizer over the bytes received so
// far. Each sniffer prepares an XmlSniffRecord, passes it with its token handler to Xml_ScanTokens
// and then reads its answer from the record. The handlers see tokens in document order, store what
// they learn and pause the scanner once the answer is settled. The media type handler also keeps a
// progress value that only rises, so a late declaration or DOCTYPE is ignored.
enum : int32_t {
    KIND_NOT_SET = -2,
    TYPE_HTML = 10, TYPE_XHTML = 11, TYPE_SMIL = 24, TYPE_RDF = 30, TYPE_RSS = 31, TYPE_ATOM = 32,
    TYPE_WML = 37, TYPE_SVG = 45,
    PROGRESS_DECLARATION = 1, PROGRESS_DOCTYPE = 2, PROGRESS_ROOT = 3,
    GO_ON = 0, STOP_SCAN = 2,   // handler answers: a pause ends Scanner_Run with input left
};

struct NameKind {
    const char *name;
    int32_t kind;
};

int is(const char *text, int32_t length, const char *name)
{
    return Str_Equal(text, length, name, Str_Length(name));
}

// 1 when the text holds the word.
int contains(const char *text, int32_t length, const char *word)
{
    int32_t n = Str_Length(word);
    // A word longer than the text gives no iterations and so the answer 0.
    for (int32_t i = 0; i + n <= length; i++)
        if (Str_Equal(text + i, n, word, n))
            return 1;
    return 0;
}

// The kind of an exact name in the list, KIND_NOT_SET when absent.
template <size_t N>
int32_t kind_of(const NameKind (&list)[N], const char *text, int32_t length)
{
    for (const NameKind &k : list)
        if (is(text, length, k.name))
            return k.kind;
    return KIND_NOT_SET;
}

// The html root is missing here because doctype_kind handles it first, with its own case rules.
const NameKind kDoctypeRoots[] = {
    {"rdf:RDF", TYPE_RDF}, {"rss", TYPE_RSS}, {"wml", TYPE_WML}, {"smil", TYPE_SMIL}, {"svg", TYPE_SVG},
};
// Compared with the whole tag name including its prefix: "rdf:RDF" matches, but "a:feed" does not
// match "feed" and needs its namespace declaration to be recognised.
const NameKind kRootNames[] = {
    {"rdf:RDF", TYPE_RDF}, {"RDF", TYPE_RDF}, {"rss", TYPE_RSS}, {"feed", TYPE_ATOM},
    {"wml", TYPE_WML},     {"smil", TYPE_SMIL}, {"svg", TYPE_SVG},
};

// The media type of a namespace URI: by the document type of its row in
// the namespace table; -1 for any other namespace.
int32_t namespace_kind(const char *uri, int32_t length)
{
    // No row leads to TYPE_WML, so WML is recognised only by its DOCTYPE or root name.
    switch (Namespace_TypeOfName(uri, length)) {
    case DOCTYPE_XHTML: return TYPE_XHTML;
    case DOCTYPE_RDF: return TYPE_RDF;
    case DOCTYPE_RSS091: return TYPE_RSS;
    case DOCTYPE_ATOM: return TYPE_ATOM;
    case DOCTYPE_SMIL: return TYPE_SMIL;
    case DOCTYPE_SVG: return TYPE_SVG;
    default: return -1;
    }
}

// Calls visit(name, length, value, value length) for each attribute of a
// tag's attribute text, in order, until it answers non-zero; that answer,
// or 0 at the end.
template <typename Visit>
int each_attribute(const MarkupToken *token, Visit visit)
{
    AttributeCursor c = {token->second, token->second ? token->second_length : 0, nullptr, 0, nullptr, 0};
    while (c.remaining > 0) {
        const char *before = c.position;
        uint32_t word = 0;
        int32_t error = 0;
        // An error, an empty name or a cursor that did not move ends the scan, which guarantees
        // that the loop terminates on malformed attribute text.
        if (Scanner_NextAttribute(&c, 1, 0, &word, &error) != 0 || c.name_length <= 0 || c.position <= before)
            return 0;
        int answer = visit(c.name, c.name_length, c.value, c.value ? c.value_length : 0);
        if (answer)
            return answer;
    }
    return 0;
}

// An XML declaration PI: its encoding's CharsetId (-1 unknown or absent),
// or -2 when the token is no well-formed XML declaration.
int32_t declaration_charset(const MarkupToken *t)
{
    XmlDeclaration decl;
    if (!is(t->first, t->first_length, "xml") ||
        !Scanner_ParseXmlDecl(t->second ? t->second : "", t->second ? t->second_length : 0, 1, &decl))
        return KIND_NOT_SET;
    // A well-formed declaration without an encoding must differ from KIND_NOT_SET, since
    // media_type_token still counts it as a declaration.
    if (!decl.encoding)
        return CHARSET_NONE;
    const CharsetDescriptor *d = Charset_FindByName(decl.encoding, decl.encoding_length);
    return d ? CharsetDescriptor_Id(d) : CHARSET_NONE;
}

int is_tag(const MarkupToken *t)
{
    return t->type == TOKEN_START_TAG || t->type == TOKEN_EMPTY_TAG;
}

// ---- The media type ----------------------------------------------------------------------

void doctype_kind(XmlSniffRecord *r, const MarkupToken *t)
{
    // Set even when the root name is unknown, so a second DOCTYPE cannot change the result.
    r->progress = PROGRESS_DOCTYPE;
    const char *root = t->first;
    int32_t n = t->first_length;
    // Only lowercase html can be XHTML, because XML names are case-sensitive. An identifier such
    // as "-//W3C//DTD XHTML 1.0 Strict//EN" gives TYPE_XHTML; a DOCTYPE without an identifier
    // gives TYPE_HTML.
    if (is(root, n, "html")) {
        const char *id = t->second;
        int32_t m = t->second ? t->second_length : 0;
        int xhtml = id && (contains(id, m, "//DTD XHTML ") || contains(id, m, "//DTD WML 2.0"));
        r->doctype_kind = xhtml ? TYPE_XHTML : TYPE_HTML;
    } else if (Str_EqualNoCase(root, n, "html", 4)) {
        r->doctype_kind = TYPE_HTML;
    } else {
        int32_t kind = kind_of(kDoctypeRoots, root, n);
        if (kind != KIND_NOT_SET)
            r->doctype_kind = kind;
    }
}

// The root element: its namespace declaration, else its name. 1 when decided.
int root_kind(XmlSniffRecord *r, const MarkupToken *t)
{
    r->progress = PROGRESS_ROOT;
    const char *name = t->first;
    int32_t n = t->first_length;
    const char *colon = (const char *)Mem_FindByte(name, ':', n);
    const char *prefix = colon ? name : nullptr;
    int32_t prefix_length = colon ? (int32_t)(colon - name) : 0;
    // Looks for the declaration that binds the root's own prefix. For a root named a:feed the
    // prefix length is 1, so the attribute must be 7 bytes long and read "xmlns:a"; an unprefixed
    // root needs plain "xmlns".
    int declared = each_attribute(t, [&](const char *a, int32_t an, const char *v, int32_t vn) {
        if (prefix ? !(an == 6 + prefix_length && Str_StartsWith(a, an, "xmlns:", 6) &&
                       Str_Equal(a + 6, prefix_length, prefix, prefix_length))
                   : !is(a, an, "xmlns"))
            return 0;
        // A namespace outside the list stores -1 and still counts as decided, so the root's name
        // is not consulted.
        r->namespace_kind = v ? namespace_kind(v, vn) : -1;
        return 1;
    });
    if (declared)
        return 1;
    int32_t kind = kind_of(kRootNames, name, n);
    // Leaves the scan running. Progress is already PROGRESS_ROOT, so later tags are tested only
    // for html, head and body.
    if (kind == KIND_NOT_SET)
        return 0;
    r->name_kind = kind;
    return 1;
}

int media_type_token(MarkupTokenHandler *, const MarkupToken *t, void *context)
{
    XmlSniffRecord *r = (XmlSniffRecord *)context;
    if (t->type == TOKEN_PI && r->progress == 0) {
        int32_t charset = declaration_charset(t);
        // Other processing instructions leave progress at 0, and a declaration after them is still
        // accepted.
        if (charset != KIND_NOT_SET) {
            r->progress = PROGRESS_DECLARATION;
            r->declaration = 1;
            // Fills the charset only while it is unset, so a value found earlier wins.
            if (charset >= 0 && r->classifier && r->classifier->markup_charset == -1)
                r->classifier->markup_charset = charset;
        }
        return GO_ON;
    }
    if (t->type == TOKEN_DOCTYPE && r->progress < PROGRESS_DOCTYPE) {
        doctype_kind(r, t);
        return GO_ON;
    }
    if (!is_tag(t))
        return GO_ON;
    if (r->progress < PROGRESS_ROOT && root_kind(r, t))
        return STOP_SCAN;
    // Also catches the root itself: an html element without xmlns is not in kRootNames, falls
    // through to here and becomes TYPE_HTML.
    if (Str_EqualNoCase(t->first, t->first_length, "html", 4) ||
        Str_EqualNoCase(t->first, t->first_length, "head", 4) ||
        Str_EqualNoCase(t->first, t->first_length, "body", 4)) {
        r->name_kind = TYPE_HTML;
        return STOP_SCAN;
    }
    return GO_ON;
}

// ---- The charset -------------------------------------------------------------------------------

int charset_token(MarkupTokenHandler *, const MarkupToken *t, void *context)
{
    XmlSniffRecord *r = (XmlSniffRecord *)context;
    if (t->type == TOKEN_PI) {
        int32_t charset = declaration_charset(t);
        // A declaration that names no known charset does not end the search; a later meta element
        // may still decide.
        if (charset >= 0) {
            r->charset = charset;
            return STOP_SCAN;
        }
        return GO_ON;
    }
    if (t->type != TOKEN_START_TAG || !Str_EqualNoCase(t->first, t->first_length, "meta", 4))
        return GO_ON;
    const MediaTypeRegistry *types =
        r->classifier && r->classifier->params ? (const MediaTypeRegistry *)r->classifier->params->media_types
                                               : nullptr;
    // A charset attribute names the charset itself; a content attribute
    // counts once an http-equiv attribute is seen.
    int http_equiv = 0;
    int32_t found = -1, named = -1;
    // Attribute order does not matter for the http-equiv pair: a content charset seen first waits
    // in found until http-equiv turns up. Only the presence of http-equiv is tested, not its
    // value. The visit ends as soon as either form is complete.
    each_attribute(t, [&](const char *a, int32_t an, const char *v, int32_t vn) {
        if (Str_EqualNoCase(a, an, "http-equiv", 10)) {
            http_equiv = 1;
        } else if (Str_EqualNoCase(a, an, "charset", 7) && v && named < 0) {
            named = Xml_MetaCharset(v, vn);
        } else if (Str_EqualNoCase(a, an, "content", 7) && v && found < 0) {
            int32_t charset = -1;
            if (ContentType_Parse(types, v, vn, nullptr, &charset) && charset >= 0)
                found = charset;
        }
        return named >= 0 || (http_equiv && found >= 0);
    });
    if (named < 0 && (!http_equiv || found < 0))
        return GO_ON;
    // The charset attribute wins when both were read. An unknown name there leaves named at -1,
    // and the content value can still count.
    r->charset = named >= 0 ? named : found;
    return STOP_SCAN;
}

const MarkupTokenHandlerTable kMediaTypeHandler = {media_type_token};
const MarkupTokenHandlerTable kCharsetHandler = {charset_token};

// The values follow the member order of XmlSniffRecord, so reordering that struct means changing
// this line.
void record_init(XmlSniffRecord *r, ContentClassifier *classifier)
{
    *r = XmlSniffRecord{classifier, KIND_NOT_SET, KIND_NOT_SET, KIND_NOT_SET, KIND_NOT_SET, 0, 0};
}

// A paused scan and a body cut off in the middle of a token are normal ends here; only the other
// results count as failure.
int scan_ended_well(int32_t run)
{
    return run == RUN_DONE || run == RUN_INPUT_LEFT || run == RUN_NEED_INPUT;
}

}  // namespace

int32_t Xml_ScanTokens(ContentClassifier *, const char *bytes, int32_t length, int final,
                       MarkupTokenHandler *handler, XmlSniffRecord *record)
{
    if (!bytes || length < 0)
        return RUN_FAILED;
    ScannerTokenTable table;
    Scanner_MakeHtmlTable(&table, 0);
    MarkupTokenizer tokenizer;
    // The table lives on this stack frame, so the tokenizer must not outlive the call.
    if (!Scanner_AttachTable(&tokenizer, &table))
        return RUN_FAILED;
    tokenizer.raw_switch = 1;
    MarkupScannerDriver driver;
    Scanner_Init(&driver, bytes, length, CHARSET_NONE, final ? 1 : 0);
    ScannerBinding binding = {handler, &tokenizer, record};
    // Empty input never reaches the scanner. Both substitute results count as a good end, so the
    // sniffers report "not found" and not a failure.
    int32_t run = length > 0 ? Scanner_Run(&binding, &driver, -1) : (final ? RUN_DONE : RUN_NEED_INPUT);
    if (table.free)
        table.free(&tokenizer);
    return run;
}

int32_t Xml_SniffMediaType(ContentClassifier *classifier, const char *bytes, int32_t length, int final)
{
    XmlSniffRecord r;
    record_init(&r, classifier);
    MarkupTokenHandler handler = {&kMediaTypeHandler};
    if (!scan_ended_well(Xml_ScanTokens(classifier, bytes, length, final, &handler, &r)))
        return -1;
    if (r.namespace_kind != KIND_NOT_SET)
        return r.namespace_kind;
    // With the root still to come, even a known DOCTYPE is held back, because the root's namespace
    // outranks it. A DOCTYPE meaning TYPE_HTML followed by a root in the XHTML namespace yields
    // TYPE_XHTML.
    if (!final && r.progress < PROGRESS_ROOT)
        return KIND_NOT_SET;
    if (r.doctype_kind != KIND_NOT_SET)
        return r.doctype_kind;
    // Still KIND_NOT_SET when nothing decisive was found, also for a final body.
    return r.name_kind;
}

int32_t Xml_MetaCharset(const char *value, int32_t length)
{
    // Moves only the local pointer and length; the caller's text is not changed.
    Str_Trim(&value, &length);
    const CharsetDescriptor *d = length > 0 ? Charset_FindByName(value, length) : nullptr;
    return d ? CharsetDescriptor_Id(d) : CHARSET_NONE;
}

int32_t Xml_SniffMetaCharset(ContentClassifier *classifier, const char *bytes, int32_t length, int final)
{
    const MediaTypeRegistry *types =
        classifier && classifier->params ? (const MediaTypeRegistry *)classifier->params->media_types : nullptr;
    // Depends on final_type, so the classifier must have settled the type before asking for the
    // charset. The check also ensures that charset_token gets a media type registry for parsing
    // content values.
    if (!types || !MediaTypes_HasClass(types, classifier->final_type, MEDIA_CLASS_HTML | MEDIA_CLASS_XML))
        return -1;
    XmlSniffRecord r;
    record_init(&r, classifier);
    MarkupTokenHandler handler = {&kCharsetHandler};
    if (!scan_ended_well(Xml_ScanTokens(classifier, bytes, length, final, &handler, &r)))
        return -1;
    return r.charset;
}
