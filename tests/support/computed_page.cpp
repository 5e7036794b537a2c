// computed_page.cpp: a styled page's computed style, printed.
#include "support/computed_page.h"

#include <map>

#include "engine/markup/document_tree.h"
#include "support/style_stand_ins.h"

std::string StyledPage_PrintComputed(StyledPage *page)
{
    DocumentTree *tree = &page->document->tree;
    StandInLayout layout;
    StandInLayout_Init(&layout, &page->view.store);
    std::map<void *, StyleLayoutRecord *> records;
    std::string out = StyledPage_PrintElements(page, [&](void *element) {
        auto parent = records.find(Node_Parent(tree, element));
        StyleLayoutRecord *up = parent == records.end() ? nullptr : parent->second;
        StyleLayoutRecord *record = StandInLayout_Add(&layout, up);
        records[element] = record;
        std::vector<std::string> lines;
        int ok = TestViewer_Declare(&page->viewer, element, 0, &record->declared, up ? &up->computed : nullptr);
        ok = ok && (up ? Style_ComputeNode(&layout.view, record) : Style_ComputeRoot(&layout.view, record));
        if (!ok)
            lines.push_back("(not computed)");
        std::vector<std::string> entries = StyledPage_ListLines(page, record->computed);
        lines.insert(lines.end(), entries.begin(), entries.end());
        return lines;
    });
    StandInLayout_Free(&layout);
    return out;
}
