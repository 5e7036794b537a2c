// sax_fuzz.cpp: the SAX parser over random XML and WBXML bytes, whole and in random chunks.
//
// Input: a flags byte (bit 0: WBXML; bit 1: ignore-grammer-error; bit 2:
// permit-invalid-reference; bit 3: a charset of the Japanese family for
// the driver), a chunk byte (chunks of 1 + byte % 64 bytes), then the
// bytes. The parser runs over them whole and in chunks with a recording
// handler; every run must end with a known result within a bounded number
// of steps, every attribute list must read back, and the two runs' events
// (adjacent text joined, error positions left out) must be equal. The
// vocabulary names every code and answers every slot, so that all paths
// of the WBXML layer run.
#include <string>
#include <vector>

#include "engine/markup/sax_parser.h"
#include "engine/markup/wbxml_events.h"
#include "engine/markup/wbxml_scanner.h"
#include "fuzz_host.h"

namespace {

// Finished events in the order they came, plus the character data still being collected. Text
// waits here because the parser may hand over one stretch in different cuts when the input comes
// in chunks; joined, both runs give the same event.
struct Recorder {
    std::vector<std::string> events;
    std::string text;
};

// The content, lexical and error refs of a run carry the same Recorder as their user pointer, so
// their events keep one common order.
Recorder *of(SaxHandlerRef *ref) { return (Recorder *)ref->user; }

void flush(Recorder *r)
{
    // Without pending text nothing is pushed, so two events in a row leave no empty "T" between
    // them.
    if (!r->text.empty())
        r->events.push_back("T" + r->text);
    r->text.clear();
}

int add(SaxHandlerRef *ref, const std::string &event)
{
    // Pending text goes out first, so that it stands before the event that ended it.
    flush(of(ref));
    of(ref)->events.push_back(event);
    return 0;
}

std::string s(SaxRange range)
{
    // A null pointer is accepted only with length 0; it is written as "(null)", so a null range
    // and an empty one compare as different.
    FUZZ_CHECK(range.length >= 0 && (range.text || range.length == 0));
    return range.text ? std::string(range.text, (size_t)range.length) : "(null)";
}

// Only adds to the pending text and goes round add, which would close the text after every piece.
int text(SaxHandlerRef *ref, const char *bytes, int32_t start, int32_t length)
{
    FUZZ_CHECK(start >= 0 && length > 0);
    of(ref)->text.append(bytes + start, (size_t)length);
    return 0;
}

int start_element(SaxHandlerRef *ref, SaxRange uri, SaxRange local, SaxRange qname, const SaxAttributes *attributes)
{
    SaxAttributes *list = (SaxAttributes *)attributes;
    std::string event = "<" + s(uri) + "|" + s(local) + "|" + s(qname);
    for (int32_t i = 0; i < SaxAttr_Count(list); i++) {
        for (int32_t which = 0; which < 3; which++) {
            const char *t;
            int32_t n;
            // Each attribute must yield all three of its strings, and they become part of the
            // event.
            FUZZ_CHECK(SaxAttr_GetString(list, i, &t, &n, which) == 1 && n >= 0);
            event += " " + std::string(t, (size_t)n);
        }
        const char *local_text;
        int32_t local_length;
        SaxAttr_GetString(list, i, &local_text, &local_length, SAX_ATTR_LOCAL);
        // Looking an attribute up by URI and local name must lead back to its own index. Two
        // attributes with the same pair would fail here, since one lookup cannot return both
        // indexes.
        FUZZ_CHECK(SaxAttr_Find(list, SaxAttr_Uri(list, i), local_text, local_length) == i);
    }
    return add(ref, event);
}

int end_element(SaxHandlerRef *ref, SaxRange uri, SaxRange local, SaxRange qname)
{
    return add(ref, ">" + s(uri) + "|" + s(local) + "|" + s(qname));
}

int pi(SaxHandlerRef *ref, SaxRange target, SaxRange data) { return add(ref, "?" + s(target) + " " + s(data)); }
int start_prefix(SaxHandlerRef *ref, SaxRange prefix, SaxRange uri, int) { return add(ref, "+" + s(prefix) + "=" + s(uri)); }
int end_prefix(SaxHandlerRef *ref, SaxRange prefix) { return add(ref, "-" + s(prefix)); }
int start_document(SaxHandlerRef *ref) { return add(ref, "start"); }
int end_document(SaxHandlerRef *ref) { return add(ref, "end"); }
// Each call makes an event of its own, so a comment has to arrive in one piece however the input
// was cut.
int comment(SaxHandlerRef *ref, const char *t, int32_t start, int32_t n) { return add(ref, "!" + std::string(t + start, (size_t)n)); }
int start_cdata(SaxHandlerRef *ref) { return add(ref, "[["); }
int end_cdata(SaxHandlerRef *ref) { return add(ref, "]]"); }
int start_dtd(SaxHandlerRef *ref, SaxRange n, SaxRange p, SaxRange sys) { return add(ref, "D" + s(n) + s(p) + s(sys)); }
int end_dtd(SaxHandlerRef *ref) { return add(ref, "/D"); }
// Fills the last two slots of kLexical, so both calls leave the same kind of event.
int entity(SaxHandlerRef *ref, SaxRange name) { return add(ref, "&" + s(name)); }

int fatal(SaxHandlerRef *ref, const SaxErrorRecord *record)
{
    // The identifier only: positions depend on how text was cut.
    if (!record)
        return add(ref, "error (no memory)");
    // The string is copied while the message handle is locked, so it stays usable after the
    // unlock.
    std::string id = (const char *)Heap_Lock(record->message);
    Heap_Unlock(record->message);
    return add(ref, "error " + id);
}

// The same text function sits in two neighbouring slots, so what arrives through either is joined
// into one event.
const SaxContentHandler kContent = {nullptr, start_document, end_document, start_element, end_element, text,
                                    text, pi, nullptr, start_prefix, end_prefix, nullptr};
const SaxLexicalHandler kLexical = {nullptr, comment, start_cdata, end_cdata, start_dtd, end_dtd, entity, entity};
const SaxErrorHandler kErrors = {{nullptr, nullptr, nullptr}, fatal};

// ---- A vocabulary that knows every code

const char *const kNames[] = {"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7"};

void name_of(WbxmlRequest *request, int index)
{
    // The mask keeps the index within the eight names: page 1 with code 5 gives 12 & 7 = 4, "t4".
    // Codes 8 apart on a page share a name.
    const char *n = kNames[(request->page * 7 + request->code) & 7];
    // The 2 is the length every name has; the closing 0 marks constant text, where copy_string
    // sets 1 for an allocated one.
    request->text[index] = WbxmlText{CHARSET_NONE, n, 2, 0};
}

// Answers 0 for a length of exactly 3 and 1 for any other, so the input can reach both outcomes.
int select_document(WbxmlVocabulary *, const char *, int32_t length) { return length != 3; }
int tag_name(WbxmlVocabulary *, WbxmlRequest *r) { return name_of(r, 0), r->code != 63; }
int attribute_start(WbxmlVocabulary *, WbxmlRequest *r)
{
    name_of(r, 0);
    name_of(r, 1);
    return r->code != 63;
}
int attribute_value(WbxmlVocabulary *, WbxmlRequest *r) { return name_of(r, 0), r->code != 255; }

// Copies the request's string into an allocated text (freed by the layer).
int copy_string(WbxmlRequest *r)
{
    // The extra byte keeps the request above zero for an empty string; no terminator is written,
    // the length travels with the text.
    char *copy = (char *)Heap_Alloc(r->length + 1);
    if (!copy)
        return -6;
    if (r->length > 0)
        Mem_Copy(copy, r->string, r->length);
    r->text[0] = WbxmlText{r->charset, copy, r->length, 1};
    return 0;
}
int attribute_extension(WbxmlVocabulary *, WbxmlRequest *r) { return r->code == 2 ? 1 : (name_of(r, 0), 0); }
// A request with a string passes it to the parser right here and answers 4 if Sax_Characters
// returns nonzero, else 0. Without a string, code 2 answers 3 and other codes 0; no text is filled
// in.
int content_extension(WbxmlVocabulary *, SaxParser *parser, WbxmlRequest *r)
{
    return r->string ? (Sax_Characters(parser, r->string, r->length) ? 4 : 0) : r->code == 2 ? 3 : 0;
}
int content_string(WbxmlVocabulary *, WbxmlRequest *r) { return r->length == 1 ? 1 : copy_string(r); }
int attribute_string(WbxmlVocabulary *, WbxmlRequest *r) { return copy_string(r); }
// Values up to 0x7F get a name chosen by page and code, not by the value; higher ones answer 1
// with no text.
int entity_text(WbxmlVocabulary *, WbxmlRequest *r) { return r->value > 0x7F ? 1 : (name_of(r, 0), 0); }

const WbxmlVocabularyOps kOps = {select_document, tag_name, attribute_start, attribute_value, attribute_extension,
                                 content_extension, content_string, attribute_string, entity_text, nullptr};

// Runs one parse with its own parser, driver and recorder, so only the dialect is shared between
// runs. A chunk of 0 gives the whole input at once.
std::vector<std::string> run(const XmlDialect *dialect, const std::string &input, size_t chunk, uint8_t flags)
{
    Recorder recorder;
    SaxHandlerRef content = {&kContent, &recorder}, lexical = {&kLexical, &recorder}, errors = {&kErrors, &recorder};
    WbxmlVocabulary vocabulary = {&kOps};
    SaxParser parser;
    if (!Sax_Init(&parser, dialect, &recorder))
        return {"no memory"};
    if ((flags & 1) && !Wbxml_Enable(&parser, dialect, &vocabulary))
        return {"no memory"};
    parser.content = &content;
    parser.errors = &errors;
    parser.lexical = &lexical;
    if (flags & 2)
        parser.own_features |= SAX_OWN_IGNORE_GRAMMAR_ERROR;
    if (flags & 4)
        parser.own_features |= SAX_OWN_PERMIT_INVALID_REFERENCE;
    CharsetId charset = (flags & 8) ? CHARSET_SHIFT_JIS : CHARSET_UTF8;
    MarkupScannerDriver driver;
    Scanner_Init(&driver, input.data(), 0, charset, 0);
    size_t given = 0;
    // Starting with "more" makes the first pass set a buffer before the first step.
    int32_t r = SAX_STEP_MORE;
    for (size_t steps = 0;; steps++) {
        // Stops a parser that keeps asking for another step without getting on: 10 input bytes
        // allow steps 0 to 56.
        FUZZ_CHECK(steps <= 4 * input.size() + 16);
        if (r == SAX_STEP_MORE) {
            // The parser wants more after the last buffer, so the run ends with r still
            // SAX_STEP_MORE. Empty input has given equal to its size from the start, hence the
            // second test.
            if (given == input.size() && driver.final)
                break;
            // The buffer grows from the same start instead of moving on: 150 bytes in chunks of 64
            // give lengths 64, 128 and 150.
            given = chunk ? std::min(input.size(), given + chunk) : input.size();
            Scanner_SetBuffer(&driver, input.data(), (int32_t)given, given == input.size());
        }
        r = dialect->step(&parser, &driver);
        FUZZ_CHECK(r == SAX_STEP_AGAIN || r == SAX_STEP_MORE || r == SAX_STEP_ENDED || r == SAX_STEP_STOPPED ||
                   r == SAX_STEP_FAILED || r == SAX_STEP_FATAL);
        if (r != SAX_STEP_AGAIN && r != SAX_STEP_MORE)
            break;
    }
    dialect->finish(&parser);
    Sax_Free(&parser);
    // Text at the very end has no later event to push it out.
    flush(&recorder);
    // The last step result is compared too, so both runs must end in the same way.
    recorder.events.push_back("result " + std::to_string(r));
    return recorder.events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    FuzzHost_Run([&] {
        FuzzInput in{data, size};
        uint8_t flags = in.Byte();
        // The 1 + keeps the chunk from being 0, which run takes as the whole input; a byte of 200
        // gives 1 + 8 = 9.
        size_t chunk = 1 + in.Byte() % 64;
        std::string input = in.Rest();
        ScannerTokenTable wbxml_table;
        WbxmlScan_MakeTable(&wbxml_table);
        XmlDialect dialect;
        if (flags & 1)
            Sax_MakeWbxmlDialect(&dialect, &wbxml_table);
        else
            Sax_MakeXmlDialect(&dialect);
        std::vector<std::string> whole = run(&dialect, input, 0, flags);
        std::vector<std::string> chunked = run(&dialect, input, chunk, flags);
        FUZZ_CHECK(whole == chunked);
    });
    return 0;
}
