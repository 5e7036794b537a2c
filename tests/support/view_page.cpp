// view_page.cpp: a page view on a loaded window (see view_page.h).
#include "support/view_page.h"

#include <cstring>
#include <vector>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_interface.h"
#include "engine/core/engine_request.h"
#include "engine/layout/layout.h"
#include "engine/net/load_request.h"
#include "support/box_tree_checks.h"
#include "support/http_fetch.h"

// Runs a page view test against nginx: it loads pages into one window, keeps the engine going and
// reports which requests the server got. Open pumps the engine until the window reports state 2
// and leaves window, view and loads_before set, so it has to succeed before MakeRequest, which
// reads the top frame's document load. Run and Open both give engine requests the default answer.
// TearDown ends the box checks while the window still exists, then closes it.
void ViewPageTest::SetUp()
{
    Layout_Install();
    NginxEngineTest::SetUp();
    BoxTreeChecks_Begin();
}

void ViewPageTest::TearDown()
{
    BoxTreeChecks_End();
    CloseWindow(window);
    window = nullptr;
    NginxEngineTest::TearDown();
}

bool ViewPageTest::Run(const std::function<bool()> &done, int timeout_ms)
{
    return EngineContext_RunUntil(&ctx, [&](EngineRequest *r) { EngineContext_AnswerDefault(&ctx, r); }, done,
                                  timeout_ms);
}

bool ViewPageTest::Open(const char *path)
{
    // A second Open reuses the window, so a test can load several pages in turn.
    if (!window && !(window = OpenWindow()))
        return false;
    const std::string url = Nginx_Url(&server, path);
    bool loaded = false;
    if (Engine_LoadUrl(&ctx, window, url.data(), (int32_t)url.size(), nullptr) != 1)
        return false;
    if (!EngineContext_RunUntil(
            &ctx,
            [&](EngineRequest *r) {
                // Noting the state does not replace the answer: the request still gets its default
                // one below.
                if (r->kind == REQUEST_WINDOW_STATE && Request_WindowArgs(r)->value == 2)
                    loaded = true;
                EngineContext_AnswerDefault(&ctx, r);
            },
            [&] { return loaded; }, 30000))
        return false;
    view = &window->top_frame->page_view;
    // The recording builder makes no page: set the view up as a page's build does.
    if (!(view->flags & VIEW_ACTIVE) && !PageView_Setup(view, 0, 0))
        return false;
    loads_before = window->all_loads;
    return (view->flags & VIEW_ACTIVE) != 0 && window->top_frame->document_load != nullptr;
}

// The logged uri must equal path exactly; a matching prefix does not count.
int ViewPageTest::Requests(const std::string &path) const
{
    int n = 0;
    for (const NginxRequest &r : Nginx_Log(&server))
        n += r.uri == path;
    return n;
}

// The caller owns the atom's reference and drops it with Atom_AddRef(atom, -1), as MakeRequest
// does.
Atom ViewPageTest::Url(const std::string &path) const
{
    std::string url = Nginx_Url(&server, path);
    return Atom_Intern(url.data(), (int32_t)url.size(), 0);
}

int ViewPageTest::MakeRequest(LoadRequest *request, const std::string &path) const
{
    std::memset((void *)request, 0, sizeof *request);
    Atom url = Url(path);
    LoadHandle *page = window->top_frame->document_load;
    int made = Loader_CreateRequest(request, window->top_frame->frame_class->loader, 0, METHOD_GET,
                                    page->job ? page->job->url : nullptr, url, CHARSET_UTF8, page);
    Atom_AddRef(url, -1);
    return made;
}
