// qvparse: reads a file as the body of a load and prints its tree or its tokens.
//
//   qvparse [--type TYPE] [--charset NAME] [--chunk N] [--budget MS] [--memory KB] [--tokens | --sax] FILE
//   qvparse [--css FILE]... [--default-css FILE] --cascade FILE   (support/qvparse_cascade.h)
//   qvparse [--css FILE]... [--default-css FILE] --computed FILE  (support/computed_page.h)
//   qvparse --type application/rss+xml|application/rdf+xml|application/atom+xml --feed FILE
//
// FILE is read as the body of a load of TYPE (default text/html) served
// with charset NAME (default: the document decides), handed over N bytes at
// a time (default: all at once), and scanned in slices of MS milliseconds
// (default: no limit). The engine has the memory the browser would give it
// on this machine, or --memory KB when that is less. With --tokens it prints one token a line, adjacent
// text joined, as the markup scanner cuts it (HTML with its raw-text modes,
// or strict XML for XML types); token text is converted from NAME to UTF-8
// when NAME is given. Without --tokens it builds the document with the
// engine's HTML builder (text/html and application/xhtml+xml), or its
// plain-text builder (text/plain), in a page document without a frame, scripts unavailable, and prints the tree in
// UTF-8 in html5lib's tree-construction form (tests/support/markup_trees.h);
// text/xml and application/xml are built as standalone XML documents
// (tests/support/qvparse_xml.h) and print in the same form.
// With --feed it builds the feed and prints its feed view (kinds, roles,
// relations, item pages; tests/support/feed_docs.h).
// With --sax it prints the SAX parser's events one a line
// (tests/support/qvparse_sax.h); TYPE application/vnd.wap.wmlc reads WBXML.
// text/vnd.wap.wml and application/vnd.wap.wmlc build WML decks with the
// engine's WML builder (tests/support/wml_decks.h); --wml-options N gives
// its option bits.
//
// Exit status: 0 done, 1 a failed parse (what was read so far is printed,
// and why it failed on standard error), 2 usage, an unknown charset, a type
// without a scanner or builder, or an engine that did not start (when the
// memory ran out, that is said too).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/base/charset.h"
#include "engine/core/engine_context.h"
#include "support/computed_page.h"
#include "support/feed_docs.h"
#include "support/html_page_view.h"
#include "support/markup_trees.h"
#include "support/qvparse_cascade.h"
#include "support/qvparse_sax.h"
#include "support/wml_decks.h"
#include "support/qvparse_xml.h"
#include "support/utf8_text.h"

namespace {

struct Options {
    std::string type = "text/html";
    const char *charset = nullptr;
    long chunk = 0;
    long budget = -1;
    long memory_kb = 0;   // 0: the machine's budget
    bool tokens = false;
    bool sax = false;
    bool cascade = false;
    bool computed = false;
    bool feed = false;
    uint32_t wml_options = 0;
    QvCascadeOptions cascade_options;
    const char *file = nullptr;
};

int usage()
{
    fprintf(stderr,
            "usage: qvparse [--type TYPE] [--charset NAME] [--chunk N] [--budget MS] [--memory KB] "
            "[--wml-options N] [--tokens | --sax] FILE\n"
            "       qvparse [--css FILE]... [--default-css FILE] --cascade FILE\n"
            "       qvparse [--css FILE]... [--default-css FILE] --computed FILE\n"
            "       qvparse --type application/rss+xml|application/rdf+xml|application/atom+xml --feed FILE\n");
    return 2;
}

bool parse_options(int argc, char **argv, Options *o)
{
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        bool more = i + 1 < argc;
        if (a == "--tokens") {
            o->tokens = true;
        } else if (a == "--sax") {
            o->sax = true;
        } else if (a == "--feed") {
            o->feed = true;
        } else if (a == "--cascade") {
            o->cascade = true;
        } else if (a == "--computed") {
            o->computed = true;
        } else if (QvCascade_TakeOption(argc, argv, &i, &o->cascade_options)) {
        } else if (a == "--type" && more) {
            o->type = argv[++i];
        } else if (a == "--wml-options" && more) {
            char *end;
            long v = strtol(argv[++i], &end, 10);
            if (*end || v < 0 || v > 15)
                return false;
            o->wml_options = (uint32_t)v;
        } else if (a == "--charset" && more) {
            o->charset = argv[++i];
        } else if ((a == "--chunk" || a == "--budget" || a == "--memory") && more) {
            char *end;
            long v = strtol(argv[++i], &end, 10);
            if (*end || v < 0 || v > 0x7fffffff || (a != "--budget" && v == 0))
                return false;
            (a == "--chunk" ? o->chunk : a == "--budget" ? o->budget : o->memory_kb) = v;
        } else if (a[0] != '-' && !o->file) {
            o->file = argv[i];
        } else {
            return false;
        }
    }
    return o->file != nullptr && !(o->tokens && o->sax);
}

bool is_xml_type(const std::string &type)
{
    return type == "text/xml" || type == "application/xml" || type == "application/xhtml+xml" ||
           (type.size() > 4 && type.compare(type.size() - 4, 4, "+xml") == 0);
}

// Prints tokens; joins adjacent text; error stops come through the step wrapper.
struct Printer {
    MarkupTokenHandler base;
    CharsetId charset;
    std::string text;
    MarkupTokenizer *tokenizer;
    const ScannerTokenTable *inner;
    int errors = 0;
};

Printer *gPrinter;

std::string utf8(const Printer *p, const char *s, int32_t n) { return Utf8Of(s, n, p->charset); }

std::string escaped(const std::string &s)
{
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        default: out += c;
        }
    }
    return out + "\"";
}

void flush_text(Printer *p)
{
    if (!p->text.empty())
        printf("text %s\n", escaped(p->text).c_str());
    p->text.clear();
}

int on_token(MarkupTokenHandler *handler, const MarkupToken *t, void *)
{
    Printer *p = (Printer *)handler;
    if (t->type == TOKEN_TEXT) {
        p->text += utf8(p, t->first, t->first_length);
        return 0;
    }
    flush_text(p);
    auto q = [&](const char *s, int32_t n) { return escaped(utf8(p, s, n)); };
    switch (t->type) {
    case TOKEN_START_TAG: printf("start %s %s\n", q(t->first, t->first_length).c_str(), q(t->second, t->second_length).c_str()); break;
    case TOKEN_END_TAG: printf("end %s %s\n", q(t->first, t->first_length).c_str(), q(t->second, t->second_length).c_str()); break;
    case TOKEN_EMPTY_TAG: printf("empty %s %s\n", q(t->first, t->first_length).c_str(), q(t->second, t->second_length).c_str()); break;
    case TOKEN_REFERENCE: printf("reference %s\n", q(t->start, t->length).c_str()); break;
    case TOKEN_PI: printf("pi %s %s\n", q(t->first, t->first_length).c_str(), q(t->second, t->second_length).c_str()); break;
    case TOKEN_COMMENT: printf("comment %s\n", q(t->first, t->first_length).c_str()); break;
    case TOKEN_CDATA: printf("cdata %s\n", q(t->first, t->first_length).c_str()); break;
    case TOKEN_DOCTYPE:
        printf("doctype %s %s %s %s\n", q(t->first, t->first_length).c_str(), q(t->second, t->second_length).c_str(),
               q(t->system, t->system_length).c_str(), q(t->subset, t->subset_length).c_str());
        break;
    default: printf("declaration %s\n", q(t->start, t->length).c_str()); break;
    }
    return 0;
}

const MarkupTokenHandlerTable kPrinterTable = {on_token};

// The scanner's own step, with error stops printed where they happen.
int32_t printing_step(void *tokenizer, MarkupScannerDriver *driver)
{
    int32_t r = gPrinter->inner->scan_step(tokenizer, driver);
    if (r == STEP_ERROR_STOP) {
        flush_text(gPrinter);
        printf("error %d\n", ((MarkupTokenizer *)tokenizer)->error);
        gPrinter->errors++;
    }
    return r;
}

int print_tokens(const Options &o, const std::string &body, CharsetId charset)
{
    ScannerTokenTable standard, table;
    if (is_xml_type(o.type))
        Scanner_MakeXmlTable(&standard, 0);
    else
        Scanner_MakeHtmlTable(&standard, 0);
    table = standard;
    table.scan_step = printing_step;
    MarkupTokenizer z = {};
    if (!Scanner_AttachTable(&z, &table))
        return 1;
    z.raw_switch = 1;   // qvparse owns the HTML scanner: raw-text elements are recognised
    Printer p = {{&kPrinterTable}, charset, "", &z, &standard};
    gPrinter = &p;
    ScannerBinding binding = {&p.base, &z, nullptr};
    MarkupScannerDriver driver;
    Scanner_Init(&driver, body.data(), 0, charset, 0);
    size_t given = 0;
    int32_t r = RUN_NEED_INPUT;
    for (;;) {
        if (r == RUN_NEED_INPUT) {
            if (given == body.size() && driver.final)
                break;
            given = o.chunk ? std::min(body.size(), given + (size_t)o.chunk) : body.size();
            Scanner_SetBuffer(&driver, body.data(), (int32_t)given, given == body.size());
        }
        r = Scanner_Run(&binding, &driver, (int32_t)o.budget);
        if (r == RUN_DONE || r == RUN_STOPPED || r == RUN_FAILED)
            break;
    }
    flush_text(&p);
    return r == RUN_FAILED || p.errors ? 1 : 0;
}

int print_tree(const Options &o, const std::string &body, CharsetId charset)
{
    int32_t type = o.type == "text/html" ? 10 : o.type == "application/xhtml+xml" ? 11 : o.type == "text/plain" ? 12 : -1;
    if (type < 0) {
        fprintf(stderr, "qvparse: no document builder for %s\n", o.type.c_str());
        return 2;
    }
    EngineContext ctx;
    if (!EngineContext_Init(&ctx)) {
        fprintf(stderr, "qvparse: the engine did not start\n");
        return 2;
    }
    int status;
    {
        HtmlPages pages;
        pages.Start(&ctx);
        pages.budget = (int32_t)o.budget;
        if (type == 12) {
            pages.type.builder = ctx.registries.builders.plain_text;
            ctx.markup->builders->step_budget = (int32_t)o.budget;
        }
        std::vector<size_t> cuts;
        for (size_t at = (size_t)o.chunk; o.chunk && at < body.size(); at += (size_t)o.chunk)
            cuts.push_back(at);
        PageDocument *pd = pages.Parse(body, cuts, type, charset, "http://qvparse.invalid/page");
        // The dump is in the tree's charset: printed as UTF-8, a node at a
        // time.
        if (pd)
            TreePrinter_WriteDocument(&pd->tree, &pd->session.decoder, [&](const std::string &lines) {
                fputs(Utf8Of(lines, pd->tree.charset).c_str(), stdout);
            });
        status = pd && !(pd->flags & PD_FAILED) ? 0 : 1;
        pages.Stop();
    }
    EngineContext_Term(&ctx);
    return status;
}

}  // namespace

int main(int argc, char **argv)
{
    Options o;
    if (!parse_options(argc, argv, &o))
        return usage();
    std::ifstream in(o.file, std::ios::binary);
    if (!in) {
        fprintf(stderr, "qvparse: cannot read %s\n", o.file);
        return 2;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string body = buffer.str();
    if (body.size() > 0x7fffffff / 2) {
        fprintf(stderr, "qvparse: %s is too large\n", o.file);
        return 2;
    }
    TestHostOptions host;
    host.main_block = 64 << 20;
    TestHost_UseMachineMemory(&host, o.memory_kb);
    if (!TestHost_Start(host)) {
        fprintf(stderr, "qvparse: the engine's heap did not start\n");
        return 2;
    }
    CharsetId charset = -1;
    if (o.charset) {
        const CharsetDescriptor *d = Charset_FindByName(o.charset, (int32_t)strlen(o.charset));
        if (!d) {
            fprintf(stderr, "qvparse: unknown charset \"%s\"\n", o.charset);
            TestHost_Stop();
            return 2;
        }
        charset = CharsetDescriptor_Id(d);
    }
    int status;
    if (o.computed) {
        status = QvCascade_Run(o.cascade_options, body, StyledPage_PrintComputed);
    } else if (o.cascade) {
        status = QvCascade_Run(o.cascade_options, body);
    } else if (o.feed) {
        int32_t type = FeedDocs_TypeOf(o.type);
        if (type < 0) {
            fprintf(stderr, "qvparse: %s is not a feed type\n", o.type.c_str());
            status = 2;
        } else {
            status = QvParse_Feed(type, body, charset, o.chunk, o.budget);
        }
    } else if (o.sax) {
        status = QvParse_Sax(o.type, body, charset, o.chunk);
    } else if (o.tokens) {
        status = print_tokens(o, body, charset);
    } else if (o.type == "text/vnd.wap.wml" || o.type == "application/vnd.wap.wmlc") {
        status = QvParse_Wml(o.type == "text/vnd.wap.wml" ? 37 : 42, body, o.chunk, o.budget, o.wml_options);
    } else if (o.type == "text/xml" || o.type == "application/xml") {
        status = QvParse_Xml(o.type == "text/xml" ? 13 : 14, body, charset, o.chunk, o.budget);
    } else {
        status = print_tree(o, body, charset);
    }
    fflush(stdout);
    TestHost_Stop();
    // Why a run failed: the memory, or the input.
    std::string shortage = TestHost_MemoryShortage();
    if (status != 0 && !shortage.empty())
        fprintf(stderr, "qvparse: %s: %s\n", o.file, shortage.c_str());
    else if (status == 1)
        fprintf(stderr, "qvparse: %s: the parse failed\n", o.file);
    return status;
}
