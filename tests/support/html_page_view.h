// html_page_view.h: the HTML builder over a stand-in page view, without a frame.
//
// TestPageView is a PageView (engine/core/page_view.h) that belongs to no
// frame, with modules that record what the builder asked for: style
// sheets, event handlers, requested scripts, compiled script texts, the
// dropped documents and the destroys of the frame's plug-in instances. Its words (options, state, forced mode, medium) are
// the test's to set; the script jobs (support/script_jobs.h) answer what
// the test sets. An external script's load is a memory resource that
// finishes when the test hands over its source (at once when the source is
// already in `external`); until then it counts as a pending load of the
// page view. HtmlPages holds an HtmlBuilder and a standalone holder with
// that page view and parses a body handed over in given pieces into a page
// document.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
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
    PageView page{};
    PageViewModules modules{};
    TestScriptJobs jobs;
    std::vector<TestSheet> sheets;
    std::vector<TestHandler> handlers;
    std::vector<std::string> requested;            // URLs of requested scripts
    std::deque<std::string> compiled;              // texts the script module compiled (the compiled scripts)
    std::vector<int32_t> compiled_lines;
    int dropped = 0;
    int plugin_destroys = 0;                       // the frame's plug-in instances destroyed
    // External scripts' sources by URL: a script requested while its
    // source is here loads at once.
    std::map<std::string, std::string> external;
    DocumentTree *tree = nullptr;                  // for handler texts
    EngineContext *ctx = nullptr;
    std::vector<std::pair<std::string, LoadHandle *>> script_loads;
    TestPageView();
    TestPageView(const TestPageView &) = delete;
    // The document's title, or "(none)".
    std::string Title() const;
    // Each script record: its URL, "inline@LINE", or "registered" (never
    // requested nor run); "+deferred" when it waits for the end of the page.
    std::vector<std::string> Scripts() const;
    // Finishes the load of a requested script with its source: 1, or 0 when
    // it was not requested or has finished.
    bool FinishScript(const std::string &url, const std::string &source);
    void ReleaseLoads();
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
    // Called after every builder step of Load and Finish, when set.
    std::function<void(PageDocument *)> after_step;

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
    // One builder step, then after_step.
    void Step(PageDocument *pd);
    // Steps until the document is finished (bounded): whether it finished.
    bool Finish(PageDocument *pd);
};

// The document as html5lib's tree form (attribute values decoded).
std::string HtmlPages_Dump(PageDocument *pd);
// Cut offsets: every byte, or seeded random cuts.
std::vector<size_t> Cuts_EveryByte(size_t size);
std::vector<size_t> Cuts_Random(size_t size, uint32_t seed);
