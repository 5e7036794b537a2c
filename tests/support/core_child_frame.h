// core_child_frame.h: an inline child frame made through the engine core
// at a block of a shown page (until pages make their own), for tests of
// what crosses frames.
#pragma once

#include <functional>
#include <string>

#include "support/page_render.h"

struct DocumentFrame;

// Makes a child frame of the shown page's top frame whose element is the
// block with id holder (given a frame focus item), loads html into it and
// runs the engine until its load has ended, its view is laid out and
// ready (when given) holds. Null, with the test failed, otherwise.
DocumentFrame *CoreChildFrame_Make(PageRender *render, const char *holder, const std::string &html,
                                   const std::function<bool(DocumentFrame *)> &ready = nullptr);
// The same in a shown frame of the page (a child frame made before).
DocumentFrame *CoreChildFrame_MakeIn(PageRender *render, DocumentFrame *parent, const char *holder,
                                     const std::string &html,
                                     const std::function<bool(DocumentFrame *)> &ready = nullptr);
