// page_documents.h: page documents over memory resources, without a frame.
//
// TestPageDocs holds a standalone DocumentHolder over a pool of the given
// size, the recording builder as the document type's builder, and opens
// page documents over complete (or still open) memory loads of text/html.
#pragma once

#include <string>
#include <vector>

#include "engine/core/engine_context.h"
#include "engine/markup/page_document.h"
#include "support/recording_builder.h"

struct TestPageDocs {
    RecordingBuilder recorder;
    intptr_t settings[2] = {0, 8};
    PageDocPool pool{};
    DocumentHolder holder;
    PageDocType type{};
    std::vector<LoadHandle *> loads;
    EngineContext *ctx = nullptr;

    // settings[0]: the trees' default vocabulary (null: none).
    void Start(EngineContext *context, const VocabularyRecord *default_vocabulary, PageDocument *pool_array = nullptr,
               int32_t pool_count = 0, void (*release)(PageDocument *) = nullptr);
    // Closes every page document and releases the loads.
    void Stop();
    // A memory load of text/html with the body, ended when complete.
    LoadHandle *Load(const std::string &body, bool complete = true);
    // Opens a page document over a new load: the holder's current one, or null.
    PageDocument *Open(const std::string &body, bool complete = true);
};
