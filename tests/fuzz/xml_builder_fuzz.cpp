// xml_builder_fuzz.cpp: the XML document builder over random bytes in random chunks.
//
// Input: a flags byte (bit 0: the plain builder with an Atom default type,
// every entity name and the elements named "content" kept as source text,
// instead of a standalone document; bit 1: a 0 ms step budget; bit 2: no
// transport charset, the document decides; bit 3: ignore-grammer-error on
// the plain builder), a chunk byte (pieces of 1 + byte % 64 bytes), then the
// document. It is loaded whole and in pieces into a page document of an
// XML parse context over a memory load, stepped after every piece and then
// to its end; each build must finish within a bounded number of steps with
// a complete (or failed) tree and close without leaving anything
// allocated, and with a transport charset both builds give the same tree.
#include <cstring>
#include <string>

#include "engine/core/engine_context.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/names.h"
#include "engine/markup/xml_document.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"
#include "fuzz_host.h"
#include "fuzz_assembly.h"

namespace {

uint8_t g_flags;

EngineContext *context()
{
    static EngineContext ctx;
    static bool started = false;
    if (!started) {
        FuzzHost_Assemble(ASSEMBLY_NO_SCRIPTS);
        FUZZ_CHECK(EngineContext_Init(&ctx) == 1);
        FUZZ_CHECK(ctx.xml_context != nullptr);
        started = true;
    }
    return &ctx;
}

int plain_start(ParseSession *s, DocumentBuilder *builder, LoadHandle *load, PageDocument *, DocumentTree *, int)
{
    if (!XmlBuilder_BeginParse(s, builder, load, DOCTYPE_ATOM))
        return 0;
    XmlSession *x = XmlBuilder_Session(s);
    x->entity_mode = XML_ENTITIES_HTML | XML_ENTITY_NBSP | XML_ENTITY_SHY;
    if (g_flags & 8) {
        static const char kIgnore[] = "ignore-grammer-error";
        std::string uri = std::string(kSaxOwnFeaturePrefix) + kIgnore;
        FUZZ_CHECK(Sax_SetFeatureAny(x->parser, uri.data(), (int32_t)uri.size(), 1) == 0);
    }
    return XmlBuilder_OpenDocument(s, 13);
}

int32_t capturing_start(ParseSession *s, void *parent, const QName *name, SaxRange uri, SaxRange prefix,
                        AttributeBlock *attributes, int32_t position)
{
    int32_t r = XmlContext_CreateElement(s, parent, name, uri, prefix, attributes, position);
    NameText text;
    if (r == 0 && QName_Text(name, 1, &text)) {
        bool content = text.length == 7 && std::memcmp(text.text, "content", 7) == 0;
        QName_EndText(name, 1);
        if (content)
            r = XmlBuilder_CaptureSource(s);
    }
    return r;
}

// The tree as text: kinds, names, attribute values and character data.
void serialise(DocumentTree *tree, void *node, std::string *out)
{
    for (void *c = Node_FirstChild(tree, node); c; c = Node_Next(tree, c)) {
        *out += (char)('0' + Node_Type(c));
        if (Node_Type(c) == NODE_ELEMENT) {
            ElementNode *e = (ElementNode *)c;
            NameText t;
            if (QName_Text(&e->name, 1, &t)) {
                out->append(t.text, (size_t)t.length);
                QName_EndText(&e->name, 1);
            }
            AttrIterator it;
            const AttributeRecord *r;
            const char *value;
            int32_t length;
            if (Attr_IterBegin(&it, tree, e->attributes)) {
                while (Attr_IterNext(&it, &r, &value, &length)) {
                    *out += '@';
                    out->append(value ? value : "", (size_t)length);
                }
                Attr_IterEnd(&it);
            }
        } else if (Node_Type(c) != NODE_PI) {
            TextNode *t = (TextNode *)c;
            const char *base = Document_LockText(tree);
            out->append(base + t->offset, (size_t)t->length);
            Document_UnlockText(tree);
        }
        *out += '(';
        serialise(tree, c, out);
        *out += ')';
    }
}

std::string build(XmlParseContext *c, const std::string &document, size_t chunk)
{
    Atom url = Atom_Intern("http://fuzz.test/doc.xml", 24, 0);
    LoadHandle *load = nullptr;
    int32_t charset = (g_flags & 4) ? -1 : CHARSET_UTF8;
    FUZZ_CHECK(url && Loader_CreateMemoryResource(c->loader, url, 13, charset, 0, &load) == 0);
    Atom_AddRef(url, -1);
    FUZZ_CHECK(XmlContext_Open(c, load));
    PageDocument *pd = c->holder.current;
    for (size_t at = 0; at < document.size();) {
        size_t n = std::min(chunk, document.size() - at);
        FUZZ_CHECK(LoadHandle_WriteData(load, document.data() + at, (int32_t)n));
        at += n;
        for (int i = 0; i < 4 && !(pd->flags & PD_FINISHED); i++)
            PageDoc_Step(pd, nullptr);
    }
    LoadHandle_EndData(load);
    size_t steps = 0;
    while (!(pd->flags & PD_FINISHED)) {
        FUZZ_CHECK(steps++ < document.size() * 8 + 64);
        PageDoc_Step(pd, nullptr);
    }
    FUZZ_CHECK((pd->flags & PD_FAILED) || (pd->tree.flags & TREE_COMPLETE));
    std::string tree = (pd->flags & PD_FAILED) ? "failed:" : "";
    serialise(&pd->tree, pd->tree.heap.root, &tree);
    XmlParseContext_Term(c);
    return tree;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    EngineContext *ctx = context();
    FuzzHost_Run([&] {
        FuzzInput in{data, size};
        g_flags = in.Byte();
        size_t chunk = 1 + in.Byte() % 64;
        std::string document = in.Rest();
        if (document.size() > 65536)
            document.resize(65536);
        static XmlParseContext plain;
        XmlParseContext *c = ctx->xml_context;
        if (g_flags & 1) {
            FUZZ_CHECK(XmlParseContext_Init(&plain, ctx));
            plain.xml_builder.base.start = plain_start;
            plain.xml_builder.base.hook_factory = nullptr;
            plain.xml_builder.errors.fatal_error = XmlBuilder_FatalError;
            plain.xml_builder.element_start = capturing_start;
            c = &plain;
        }
        c->step_budget = (g_flags & 2) ? 0 : -1;
        std::string whole = build(c, document, document.size() + 1);
        std::string pieces = build(c, document, chunk);
        if (!(g_flags & 4))
            FUZZ_CHECK(whole == pieces);
    });
    return 0;
}
