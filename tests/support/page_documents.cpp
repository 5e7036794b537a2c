// page_documents.cpp: standalone page documents for tests and benchmarks.
#include "support/page_documents.h"

#include "engine/net/load_request.h"
#include "engine/net/loader.h"
#include "engine/net/media_type.h"

// Opens page documents over in-memory text/html loads and keeps every load made. Start has to run
// first, as it ties the recorder, pool, holder and document type together. Open gets its load from
// Load and hands it to the one shared holder, and Stop closes the documents before it releases the
// loads.
void TestPageDocs::Start(EngineContext *context, const VocabularyRecord *default_vocabulary,
                         PageDocument *pool_array, int32_t pool_count, void (*release)(PageDocument *))
{
    ctx = context;
    RecordingBuilder_Init(&recorder, ctx);
    settings[0] = (intptr_t)default_vocabulary;
    pool = PageDocPool{pool_count, pool_array, 0, nullptr, release, settings};
    Holder_Init(&holder, &pool, nullptr);
    type = PageDocType{&recorder.builder, nullptr, nullptr, nullptr};
}

void TestPageDocs::Stop()
{
    PageDoc_CloseAll(&holder);
    for (LoadHandle *load : loads)
        LoadHandle_Release(load);
    loads.clear();
}

LoadHandle *TestPageDocs::Load(const std::string &body, bool complete)
{
    // 17 is the length of the URL text, so the two change together.
    Atom url = Atom_Intern("http://a.test/doc", 17, 0);
    LoadHandle *load = nullptr;
    int made = url && Loader_CreateMemoryResource(&ctx->loader, url, MEDIA_TEXT_HTML, CHARSET_UTF8, 0, &load) == 0;
    Tree_ReleaseAtom(url);
    if (!made || !load)
        return nullptr;
    // Recorded before the body is written, so Stop still releases the load when the write fails.
    loads.push_back(load);
    if (!body.empty() && !LoadHandle_WriteData(load, body.data(), (int32_t)body.size()))
        return nullptr;
    if (complete)
        LoadHandle_EndData(load);
    return load;
}

PageDocument *TestPageDocs::Open(const std::string &body, bool complete)
{
    LoadHandle *load = Load(body, complete);
    return load && PageDoc_Open(&holder, load, &type) ? holder.current : nullptr;
}
