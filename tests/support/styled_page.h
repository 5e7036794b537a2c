// styled_page.h: an HTML page built by the HTML builder, with its style
// sheets parsed into a stand-in page view and every element matched by the
// test viewer; and the page's declared style printed as text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/core_host.h"
#include "support/html_page_view.h"
#include "support/style_page_view.h"
#include "support/test_viewer.h"

struct StyledPage {
    HtmlPages pages;
    CssConfig config{};
    StylePageView view;
    TestViewer viewer;
    PageDocument *document = nullptr;
    bool open = false;
};

struct StyledPageOptions {
    std::vector<std::string> author_sheets;   // parsed at level 2 after the document's own
    std::string default_sheet;                 // parsed at level 0; empty none
    uint32_t view_options = 0;                 // CssOwner::view_options
    bool standards = false;                    // the parser in standards mode even for a quirks document
    std::string languages;                     // the document's content languages
};

// Builds the page from html, parses the document's inline style sheets in
// document order, then the author sheets, and matches every element.
// False when a step failed (what was made is freed by StyledPage_Close).
bool StyledPage_Open(StyledPage *page, EngineContext *ctx, const std::string &html,
                     const StyledPageOptions &options = StyledPageOptions());
void StyledPage_Close(StyledPage *page);

// The first element whose id attribute is the text, or null.
void *StyledPage_ById(StyledPage *page, const std::string &id);
// The declared list the test viewer builds for the element in a state, as
// "name: value (origin N)" lines in list order.
std::vector<std::string> StyledPage_Declared(StyledPage *page, void *element, uint32_t state = 0);
// Every element as "<name>" (with ` id="..."` when it has one), indented
// by its depth as TreePrinter_Indent does, and under it, one level deeper, one
// "~name: value (origin N)" line per entry of its declared list.
std::string StyledPage_PrintCascade(StyledPage *page);
// Every element as StyledPage_PrintCascade shows it, with the lines `lines`
// gives for it (called in document order, parents before children).
std::string StyledPage_PrintElements(StyledPage *page,
                                     const std::function<std::vector<std::string>(void *)> &lines);
// The CSS name of an internal property id ("?" for none).
const char *StyledPage_PropertyName(int32_t id);
// "name: value (origin N)" for each entry of a list, values as CSS text.
std::vector<std::string> StyledPage_ListLines(StyledPage *page, StylePropertyList *list);

// A fixture that keeps the pages a test opens until it ends.
class StyledPageTest : public CoreTest {
protected:
    void TearDown() override;
    // The page of html with css as one more author sheet (none when empty).
    StyledPage *OpenPage(const std::string &html, const std::string &css,
                         StyledPageOptions options = StyledPageOptions());
    std::vector<std::unique_ptr<StyledPage>> pages;
};
