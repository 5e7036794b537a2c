// qvparse_sax.cpp: the SAX event recorder behind qvparse --sax and the SAX tests.
#include "support/qvparse_sax.h"

#include <cstdio>

#include "engine/core/engine_context.h"
#include "engine/markup/sax_parser.h"
#include "engine/markup/wbxml_events.h"
#include "support/test_host.h"
#include "support/wbxml_vocab_stand_in.h"
#include "support/utf8_text.h"

namespace {

// What the handlers share during a run. Both the handler references and the callbacks point back
// at this object, so it must stay at one address while a parser uses it.
struct Recorder {
    SaxHandlerRef content;
    SaxHandlerRef lexical;
    SaxHandlerRef errors;
    SaxCallbacks callbacks;
    CharsetId charset;
    // The first charset the document declares, or -1 while none has been; SaxEvents_Run compares
    // it with charset to decide on a second parse.
    CharsetId announced = -1;
    bool wbxml = false;                // events come in the header's charset: no restart
    SaxParser *parser = nullptr;
    std::vector<std::string> lines;
};

// Valid only for references whose user field SaxEvents_Run has set to the recorder.
Recorder *of(SaxHandlerRef *ref) { return (Recorder *)ref->user; }

std::string utf8(const Recorder *r, const char *s, int32_t n) { return Utf8Of(s, n, r->charset); }

std::string q(const Recorder *r, SaxRange range) { return SaxEvents_Quote(utf8(r, range.text, range.length)); }
// Tells an absent namespace from an empty one: a null text pointer prints null, while a range of
// length 0 with a pointer prints "".
std::string ns(const Recorder *r, SaxRange range) { return range.text ? q(r, range) : "null"; }

int add(SaxHandlerRef *ref, const std::string &line)
{
    of(ref)->lines.push_back(line);
    return 0;
}

int start_document(SaxHandlerRef *ref) { return add(ref, "startDocument"); }
int end_document(SaxHandlerRef *ref) { return add(ref, "endDocument"); }

int start_element(SaxHandlerRef *ref, SaxRange uri, SaxRange local, SaxRange qname, const SaxAttributes *attributes)
{
    Recorder *r = of(ref);
    std::string line = "startElement " + ns(r, uri) + " " + q(r, local) + " " + q(r, qname);
    SaxAttributes *list = (SaxAttributes *)attributes;
    for (int32_t i = 0; i < SaxAttr_Count(list); i++) {
        const char *text[3];
        int32_t length[3];
        // Fetches local name, qualified name and value into slots 0 to 2, which the SAX_ATTR_
        // constants index below. If one is unavailable the handler answers 4 and the half-built
        // line is dropped.
        for (int32_t which = 0; which < 3; which++)
            if (!SaxAttr_GetString(list, i, &text[which], &length[which], which))
                return 4;
        // The attribute's namespace comes as an atom, not a range, so a zero atom takes the part
        // that a null pointer has in ns().
        Atom a = SaxAttr_Uri(list, i);
        std::string uri_text = a ? SaxEvents_Quote(utf8(r, Atom_Text(a), Atom_Length(a))) : "null";
        line += " @ " + uri_text + " " + q(r, {text[SAX_ATTR_LOCAL], length[SAX_ATTR_LOCAL]}) + " " +
                q(r, {text[SAX_ATTR_QNAME], length[SAX_ATTR_QNAME]}) + " " +
                q(r, {text[SAX_ATTR_VALUE], length[SAX_ATTR_VALUE]});
    }
    return add(ref, line);
}

int end_element(SaxHandlerRef *ref, SaxRange uri, SaxRange local, SaxRange qname)
{
    Recorder *r = of(ref);
    return add(ref, "endElement " + ns(r, uri) + " " + q(r, local) + " " + q(r, qname));
}

int characters(SaxHandlerRef *ref, const char *text, int32_t start, int32_t length)
{
    // The text begins at text + start; start is an offset into the buffer, not part of the length.
    return add(ref, "characters " + q(of(ref), {text + start, length}));
}

int ignorable(SaxHandlerRef *ref, const char *text, int32_t start, int32_t length)
{
    return add(ref, "ignorableWhitespace " + q(of(ref), {text + start, length}));
}

int pi(SaxHandlerRef *ref, SaxRange target, SaxRange data)
{
    return add(ref, "processingInstruction " + q(of(ref), target) + " " + q(of(ref), data));
}

int start_prefix(SaxHandlerRef *ref, SaxRange prefix, SaxRange uri, int)
{
    return add(ref, "startPrefixMapping " + q(of(ref), prefix) + " " + q(of(ref), uri));
}

int end_prefix(SaxHandlerRef *ref, SaxRange prefix) { return add(ref, "endPrefixMapping " + q(of(ref), prefix)); }

int comment(SaxHandlerRef *ref, const char *text, int32_t start, int32_t length)
{
    return add(ref, "comment " + q(of(ref), {text + start, length}));
}

int start_cdata(SaxHandlerRef *ref) { return add(ref, "startCDATA"); }
int end_cdata(SaxHandlerRef *ref) { return add(ref, "endCDATA"); }

int start_dtd(SaxHandlerRef *ref, SaxRange name, SaxRange public_id, SaxRange system_id)
{
    Recorder *r = of(ref);
    return add(ref, "startDTD " + q(r, name) + " " + q(r, public_id) + " " + q(r, system_id));
}

int end_dtd(SaxHandlerRef *ref) { return add(ref, "endDTD"); }
int start_entity(SaxHandlerRef *ref, SaxRange name) { return add(ref, "startEntity " + q(of(ref), name)); }
int end_entity(SaxHandlerRef *ref, SaxRange name) { return add(ref, "endEntity " + q(of(ref), name)); }

int fatal_error(SaxHandlerRef *ref, const SaxErrorRecord *record)
{
    if (!record)
        return add(ref, "fatalError null");
    // The message is a heap handle: it stays locked while its characters are copied into the line
    // and is unlocked before the line is stored.
    const char *id = (const char *)Heap_Lock(record->message);
    std::string line = "fatalError " + SaxEvents_Quote(id) + " " + std::to_string(record->line) + " " +
                       std::to_string(record->column);
    Heap_Unlock(record->message);
    return add(ref, line);
}

// For WBXML the charset is switched in place, so later events are converted from the new one. For
// text only the first announcement is kept; it stops run_once if it differs from the charset in
// use.
void announced(SaxCallbacks *callbacks, CharsetId charset)
{
    Recorder *r = (Recorder *)callbacks->client;
    if (r->wbxml)
        r->charset = charset;
    else if (r->announced < 0)
        r->announced = charset;
}

// These tables are filled by position, so the functions must keep the order of the struct's
// members. Events with a null slot have no recorder here.
const SaxContentHandler kContent = {nullptr, start_document, end_document, start_element, end_element,
                                    characters, ignorable, pi, nullptr, start_prefix, end_prefix, nullptr};
const SaxLexicalHandler kLexical = {nullptr, comment, start_cdata, end_cdata, start_dtd, end_dtd,
                                    start_entity, end_entity};
const SaxErrorHandler kErrors = {{nullptr, nullptr, nullptr}, fatal_error};

void set_own_feature(SaxParser *parser, const char *name)
{
    std::string uri = std::string(kSaxOwnFeaturePrefix) + name;
    Sax_SetFeatureAny(parser, uri.data(), (int32_t)uri.size(), 1);
}

// One parse in one charset; the last step result, or -1 when the parser did not start.
int32_t run_once(EngineContext *ctx, const std::string &body, const SaxRunOptions &o, Recorder *r)
{
    // The context keeps its dialects in an array: entry 1 is used for WBXML, entry 0 for text.
    const XmlDialect *dialect = &ctx->markup->dialects[o.wbxml ? 1 : 0];
    SaxParser parser;
    if (!Sax_Init(&parser, dialect, r))
        return -1;
    // Declared in this scope so that the vocabulary pointer given to Wbxml_Enable stays valid for
    // the whole parse.
    WbxmlStandIn vocabulary;
    WbxmlStandIn_Init(&vocabulary);
    if (o.wbxml && !Wbxml_Enable(&parser, dialect, o.vocabulary ? o.vocabulary : &vocabulary.vocabulary))
        return -1;
    r->parser = &parser;
    parser.content = &r->content;
    parser.errors = &r->errors;
    std::string lexical = std::string(kSaxPropertyPrefix) + "lexical-handler";
    std::string callbacks = std::string(kSaxOwnPropertyPrefix) + "callbacks";
    // The lexical handler and the callbacks are set as properties, their addresses passed as
    // integers; the content and error handlers are plain fields.
    Sax_SetProperty(&parser, lexical.data(), (int32_t)lexical.size(), (intptr_t)&r->lexical);
    Sax_SetProperty(&parser, callbacks.data(), (int32_t)callbacks.size(), (intptr_t)&r->callbacks);
    if (o.ignore_errors)
        set_own_feature(&parser, "ignore-grammer-error");
    if (o.permit_invalid)
        set_own_feature(&parser, "permit-invalid-reference");
    // Runs after the handlers and features are in place, so a caller's setup can replace any of
    // them.
    if (o.setup)
        o.setup(&parser, o.argument);
    MarkupScannerDriver driver;
    Scanner_Init(&driver, body.data(), 0, r->charset, 0);
    // Counts the bytes made available from the start of the body, not the size of the last piece.
    // With a body of 10 and a chunk of 4 it goes 4, 8, 10, and the third buffer is marked final.
    size_t given = 0;
    int32_t result = SAX_STEP_MORE;
    for (size_t steps = 0;; steps++) {
        // Only SAX_STEP_MORE enlarges the buffer; SAX_STEP_AGAIN steps again over the bytes
        // already there. The initial value makes the first turn supply a buffer.
        if (result == SAX_STEP_MORE) {
            // Testing driver.final as well lets an empty body, where given equals the size from
            // the start, still be handed over once as the final buffer.
            if (given == body.size() && driver.final)
                break;   // a handler paused at the end; nothing more can come
            given = o.chunk ? std::min(body.size(), given + o.chunk) : body.size();
            Scanner_SetBuffer(&driver, body.data(), (int32_t)given, given == body.size());
        }
        result = dialect->step(&parser, &driver);
        if (result != SAX_STEP_AGAIN && result != SAX_STEP_MORE)
            break;
        // Going on would record text converted from the wrong charset; the caller discards these
        // lines and parses again.
        if (r->announced >= 0 && r->announced != r->charset)
            break;
        // The bound grows with the body: for 100 bytes it is 1664 steps, after which the run ends
        // with -2.
        if (steps > 16 * body.size() + 64) {
            result = -2;   // a parser that never ends
            break;
        }
    }
    // Reached however the loop ended, so a parse cut short is finished and freed like a complete
    // one.
    dialect->finish(&parser);
    Sax_Free(&parser);
    // The parser is a local of this function, so the recorder must not keep its address.
    r->parser = nullptr;
    return result;
}

}  // namespace

std::string SaxEvents_Quote(const std::string &text)
{
    std::string out = "\"";
    // Reading the bytes as unsigned keeps those of multi-byte UTF-8 characters, 0x80 and up, out
    // of the control test below; they are copied unchanged.
    for (unsigned char c : text) {
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        default:
            if (c < 0x20) {
                char hex[8];
                // Two digits always, so byte 0x1b becomes \x1b: four characters and the
                // terminator, within the eight of hex.
                snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            } else {
                out += (char)c;
            }
        }
    }
    return out + "\"";
}

std::vector<std::string> SaxEvents_Run(EngineContext *ctx, const std::string &body, const SaxRunOptions &o)
{
    Recorder r;
    r.content = {&kContent, &r};
    r.lexical = {&kLexical, &r};
    r.errors = {&kErrors, &r};
    r.callbacks = SaxCallbacks{&r, announced, nullptr, nullptr, nullptr};
    r.charset = o.charset;
    r.wbxml = o.wbxml;
    int32_t result = run_once(ctx, body, o, &r);
    // Happens at most once: announced keeps its value, so in the second run it equals charset and
    // later announcements are ignored. The lines of the first run are dropped to avoid recording
    // events twice.
    if (r.announced >= 0 && r.announced != r.charset) {
        r.lines.clear();
        r.charset = r.announced;
        result = run_once(ctx, body, o, &r);
    }
    // Added on every path, a parser that did not start included (result -1), so the returned list
    // is never empty and QvParse_Sax can read its last line.
    r.lines.push_back("result " + std::to_string(result));
    return r.lines;
}

int QvParse_Sax(const std::string &type, const std::string &body, CharsetId charset, long chunk)
{
    EngineContext ctx;
    if (!EngineContext_Init(&ctx)) {
        fprintf(stderr, "qvparse: the engine did not start\n");
        return 2;
    }
    SaxRunOptions o;
    // A chunk of zero or less means the whole body at once, and a negative charset means UTF-8.
    o.chunk = chunk > 0 ? (size_t)chunk : 0;
    o.charset = charset >= 0 ? charset : CHARSET_UTF8;
    o.wbxml = type == "application/vnd.wap.wmlc";
    std::string text = body;
    if (!o.wbxml && text.compare(0, 3, "\xEF\xBB\xBF") == 0 && o.charset == CHARSET_UTF8)
        text.erase(0, 3);   // the byte-order mark is the charset layer's, not the parser's
    std::vector<std::string> lines = SaxEvents_Run(&ctx, text, o);
    for (const std::string &line : lines)
        printf("%s\n", line.c_str());
    EngineContext_Term(&ctx);
    // The exit status is read back from the text of the last line, so it depends on the exact
    // wording SaxEvents_Run gives it.
    return lines.back() == "result 2" ? 0 : 1;
}
