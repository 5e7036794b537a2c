// core_child_frame.h: an inline frame of a shown page given a document
// from the test, for tests of what crosses frames.
#pragma once

#include <functional>
#include <string>

#include "support/page_render.h"

struct DocumentFrame;

// Loads html into the child frame of the shown page's top frame whose
// element is the IFRAME with id holder and
// runs the engine until its load has ended, its view is laid out and
// ready (when given) holds. Null, with the test failed, otherwise.
DocumentFrame *CoreChildFrame_Make(PageRender *render, const char *holder, const std::string &html,
                                   const std::function<bool(DocumentFrame *)> &ready = nullptr);
// The same in a shown frame of the page (a child frame loaded before).
DocumentFrame *CoreChildFrame_MakeIn(PageRender *render, DocumentFrame *parent, const char *holder,
                                     const std::string &html,
                                     const std::function<bool(DocumentFrame *)> &ready = nullptr);
