// html_page_view.h: the HTML builder over a stand-in page view, without a frame.
//
// TestPageView is the page view's side of a build (HtmlPageServices): the
// words a test sets (options, forced mode, medium, what the script jobs
// answer) and a record of what the builder asked for (title, base, style
// sheets, scripts, event handlers, frame notices, loads). HtmlPages holds
// an HtmlBuilder bound to it and a standalone holder, and parses a body
// handed over in given pieces into a page document.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/core/engine_context.h"
#include "engine/markup/html_builder.h"
#include "engine/markup/page_document.h"
#include "support/script_jobs.h"

struct TestSheet {
    void *node;
    std::string url;      // empty: inline
    std::string title;
    uint32_t media, flags;
};
struct TestHandler {
    void *node;
    int32_t event;
    std::string text;
};

struct TestPageView {
    HtmlPageServices services{};
    int32_t scripts_answer = SCRIPTS_UNAVAILABLE;
    std::vector<std::string> titles;       // each title the frame was given
    std::vector<std::string> bases;        // "href|target" of each base call ("-" for none)
    std::vector<TestSheet> sheets;
    std::vector<std::string> scripts;      // the src, "inline@LINE", or "registered"
    std::vector<std::string> deferred;     // the texts of deferred scripts
    // What inline scripts write: each text in write('...') of the source, one
    // per step; a source "nest N" writes "<script>nest N-1</script><b>N</b>"
    // (just "<b>1</b>" for N 1).
    TestScriptJobs jobs;
    std::vector<TestHandler> handlers;
    std::vector<int> notices;              // 1 frameset, 0 not
    std::vector<std::string> loads;
    int dropped = 0;
    // External scripts whose loads have finished: src attribute -> source.
    std::map<std::string, std::string> external;
    DocumentTree *tree = nullptr;          // for handler texts
    TestPageView();
    TestPageView(const TestPageView &) = delete;
};

struct HtmlPages {
    TextDecoder decoder{};
    int32_t budget = -1;
    HtmlBuilder builder{};
    TestPageView view;
    intptr_t settings[2] = {0, 8};
    PageDocPool pool{};
    DocumentHolder holder{};
    PageDocType type{};
    std::vector<LoadHandle *> loads;
    EngineContext *ctx = nullptr;

    void Start(EngineContext *context);
    void Stop();
    // Opens a page document over a new memory load (the forced charset -1:
    // none) and hands it the pieces of body cut at the offsets, stepping
    // after each; then ends the load and steps until the document is
    // finished. Null when it could not be opened or did not finish.
    PageDocument *Parse(const std::string &body, const std::vector<size_t> &cuts, int32_t media_type = 10,
                        int32_t charset = -1, const char *url = "http://a.test/doc");
    // The same without stepping to the end: the document after the load
    // ended and a few steps (it may still wait for scripts).
    PageDocument *Load(const std::string &body, const std::vector<size_t> &cuts, int32_t media_type = 10,
                       int32_t charset = -1, const char *url = "http://a.test/doc");
    // Steps until the document is finished (bounded): whether it finished.
    bool Finish(PageDocument *pd);
};

// The document as html5lib's tree form (attribute values decoded).
std::string HtmlPages_Dump(PageDocument *pd);
// Cut offsets: every byte, or seeded random cuts.
std::vector<size_t> Cuts_EveryByte(size_t size);
std::vector<size_t> Cuts_Random(size_t size, uint32_t seed);
