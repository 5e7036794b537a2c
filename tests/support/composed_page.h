// composed_page.h: the parts of a saved archive (an MHT file) shown in a
// window as one composed document: the parts go into a part store of the
// engine's saved-part owner, the archive's first part is the store's
// default, the other text parts follow it on the page in archive order,
// and the other parts (images) are only in the store, for the page's
// references. The composed document is loaded into the window's top
// frame with the engine's composed-document content type.
//
//   options.start = [&](BrowserWindow *w) { return ComposedPage_Load(w, path, flags, &error); };
//   options.loaded = ComposedPage_Shown;
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct BrowserWindow;
struct DocumentFrame;

// The part flags of the part at archive position index, of media type id type.
using ComposedPartFlags = std::function<uint32_t(int32_t index, int32_t type)>;

// Reads the archive and starts the load: true, or false with *error.
bool ComposedPage_Load(BrowserWindow *window, const std::string &archive_path, const ComposedPartFlags &flags,
                       std::string *error);
// Whether the frame's composed document is finished and its page made.
bool ComposedPage_Shown(DocumentFrame *frame);
