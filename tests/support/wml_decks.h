// wml_decks.h: WML decks built by the engine's WML builder, for tests and qvparse.
//
// WmlDecks registers the WML vocabulary in a started engine context and
// builds a deck body as a page document of media type 37 (text) or 42
// (WBXML), handed over `chunk` bytes at a time (0: all at once). The tree
// prints in the html5lib tree form of support/markup_trees.h, in UTF-8.
#pragma once

#include <cstdint>
#include <string>

#include "engine/markup/wml_builder.h"
#include "support/html_page_view.h"

struct WmlDecks {
    HtmlPages pages;
    WmlDocumentBuilder builder{};
    int32_t budget = -1;
    bool started = false;

    // Registers the vocabulary and sets the builder up with the options. false when it cannot.
    bool Start(EngineContext *ctx, uint32_t options = 0);
    void Stop();
    // The tree of the deck; *failed set when the build failed (the tree
    // built so far is returned) or the document did not finish.
    std::string Build(const std::string &body, int32_t media_type, size_t chunk = 0, bool *failed = nullptr,
                      const char *url = "http://qvparse.invalid/deck.wml");
};

// The page document of a deck built whole (null when it did not finish); it
// stays open until the next build or Stop.
PageDocument *WmlDecks_Document(WmlDecks *decks, const std::string &body, int32_t media_type = 37);
// The first element of the WML id in document order below the node, or null.
void *WmlDecks_Find(DocumentTree *tree, void *node, int32_t id);

// qvparse --type text/vnd.wap.wml or application/vnd.wap.wmlc: prints the
// deck's tree; 0 built, 1 a failed build, 2 the engine did not start.
int QvParse_Wml(int32_t media_type, const std::string &body, long chunk, long budget, uint32_t options);
