// qvparse_xml.cpp: standalone XML documents for tests and qvparse.
#include "support/qvparse_xml.h"

#include <cstdio>
#include <cstring>

#include "engine/core/engine_context.h"
#include "engine/markup/xml_document.h"
#include "engine/net/load_request.h"
#include "support/markup_trees.h"
#include "support/utf8_text.h"

namespace {

// Steps while the document takes what has arrived (bounded).
void step(PageDocument *pd, size_t rounds)
{
    // The step's own result is ignored: PD_FINISHED tells when to stop, and rounds ends the loop
    // for a document still waiting for data.
    for (size_t i = 0; i < rounds && !(pd->flags & PD_FINISHED); i++)
        (void)PageDoc_Step(pd, nullptr);
}

}  // namespace

PageDocument *XmlDocs_Parse(XmlParseContext *c, const std::string &body, size_t chunk, int32_t media_type,
                            CharsetId charset, const char *url)
{
    Atom u = Atom_Intern(url, (int32_t)strlen(url), 0);
    LoadHandle *load = nullptr;
    int made = u && Loader_CreateMemoryResource(c->loader, u, media_type, charset, 0, &load) == 0;
    // Gives back the reference taken by Atom_Intern, whether or not the resource was made.
    Tree_ReleaseAtom(u);
    if (!made || !load || !XmlContext_Open(c, load))
        return nullptr;
    // The document is reached through the context's holder, so it must be used before
    // XmlParseContext_Term.
    PageDocument *pd = c->holder.current;
    // With a budget every slice may stop early: enough slices for a byte each.
    size_t rounds = c->step_budget >= 0 ? body.size() + 64 : 4;
    // An empty body skips this loop and is handled by the end of data and the steps after it.
    for (size_t at = 0; at < body.size();) {
        size_t n = chunk ? std::min(chunk, body.size() - at) : body.size() - at;
        if (!LoadHandle_WriteData(load, body.data() + at, (int32_t)n))
            return nullptr;
        at += n;
        step(pd, rounds);
    }
    LoadHandle_EndData(load);
    step(pd, rounds + 4);
    // A document that finished with PD_FAILED is still returned, which lets QvParse_Xml print the
    // partial tree.
    return (pd->flags & PD_FINISHED) ? pd : nullptr;
}

std::string XmlDocs_Dump(PageDocument *pd)
{
    return Utf8Of(TreePrinter_PrintDocument(&pd->tree, nullptr), pd->tree.charset);
}

int QvParse_Xml(int32_t media_type, const std::string &body, CharsetId charset, long chunk, long budget)
{
    EngineContext ctx;
    if (!EngineContext_Init(&ctx) || !ctx.xml_context) {
        fprintf(stderr, "qvparse: the engine did not start\n");
        return 2;
    }
    // Must be set before the parse, which picks its number of rounds from it: a budget of 0 or
    // more with a 100-byte body gives 164 per chunk, a negative one gives 4.
    ctx.xml_context->step_budget = (int32_t)budget;
    PageDocument *pd = XmlDocs_Parse(ctx.xml_context, body, chunk > 0 ? (size_t)chunk : 0, media_type, charset,
                                     "http://qvparse.invalid/doc.xml");
    if (pd)
        fputs(XmlDocs_Dump(pd).c_str(), stdout);
    // Status 1 covers both a document that never finished and one that finished as failed.
    int status = pd && !(pd->flags & PD_FAILED) ? 0 : 1;
    // The tree has been printed by now; the XML context goes before the engine context it was
    // taken from.
    XmlParseContext_Term(ctx.xml_context);
    EngineContext_Term(&ctx);
    return status;
}
