// view_page.h: a page loaded into a window, with the layout installed, for
// tests of a page view's resources and pending style sheets.
//
// ViewPageTest is an NginxEngineTest whose context has the layout
// installed: Open loads a page from nginx into a window (the recording
// builder makes its document) and gives the top frame's page view; Run
// drives the engine until a condition holds; Requests counts the server's
// requests of a path.
#pragma once

#include <functional>
#include <string>

#include "engine/layout/page_view_ops.h"
#include "support/engine_nginx.h"

struct LoadRequest;

class ViewPageTest : public NginxEngineTest {
protected:
    BrowserWindow *window = nullptr;
    PageView *view = nullptr;
    int32_t loads_before = 0;   // the window's running loads once the page was loaded

    void SetUp() override;
    void TearDown() override;
    // Loads the page (a path on nginx) and sets view. True when loaded.
    bool Open(const char *path);
    bool Run(const std::function<bool()> &done, int timeout_ms = 20000);
    // Requests of the path that reached nginx.
    int Requests(const std::string &path) const;
    Atom Url(const std::string &path) const;
    // A GET request of the path with the page as referrer and parent (0, or the loader's error).
    int MakeRequest(LoadRequest *request, const std::string &path) const;
};
