// qvfetch_saved.cpp: qvfetch's saved-page modes (see qvfetch_saved.h).
#include "support/qvfetch_saved.h"

#include <fstream>
#include <iterator>

#include "engine/core/background_window.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_interface.h"
#include "engine/core/page_saving.h"
#include "engine/markup/web_archive.h"
#include "engine/net/load_request.h"
#include "support/http_fetch.h"
#include "support/recording_builder.h"

namespace {

// An engine context with a window on the background display set.
struct SavedWindow {
    EngineContext ctx;
    RecordingBuilder recorder;
    BrowserWindow *window = nullptr;
    // Tells Stop that the context was initialised and has to be terminated.
    bool started = false;
};

// Gives up at the first step that fails and leaves the earlier ones in place, so the caller must
// call Stop after a false result too. The display set and the recorder come before the window,
// which is created on that display.
bool Start(SavedWindow *w)
{
    if (!EngineContext_Init(&w->ctx))
        return false;
    w->started = true;
    FetchEngine_PushSettings(&w->ctx);
    if (BackgroundDisplay_Acquire(&w->ctx) && RecordingBuilder_Register(&w->recorder, &w->ctx))
        w->window = BrowserWindow_Create(&w->ctx.window_class, &w->ctx, nullptr, nullptr, nullptr, nullptr,
                                         BACKGROUND_DISPLAY_INDEX);
    return w->window != nullptr;
}

// Undoes Start in reverse order. Each step is guarded, so it also works after a partial start or
// when the window was already closed and set to null.
void Stop(SavedWindow *w)
{
    if (w->window)
        BrowserWindow_Close(w->window);
    if (w->started && w->ctx.background_displays)
        BackgroundDisplay_Release(&w->ctx);
    if (w->started)
        EngineContext_Term(&w->ctx);
}

// Runs until the top frame shows a complete document.
bool RunUntilShown(SavedWindow *w, int timeout_ms)
{
    DocumentFrame *top = w->window->top_frame;
    // A document must be present, no newer load may be pending in the frame, and the document's
    // own load must be complete. Engine requests get their default answers meanwhile.
    return EngineContext_RunUntil(
        &w->ctx, [&](EngineRequest *r) { EngineContext_AnswerDefault(&w->ctx, r); },
        [&] { return top->document_load && !top->current_load && LoadHandle_IsComplete(top->document_load); },
        timeout_ms);
}

std::string AtomText(Atom atom) { return atom ? std::string(Atom_Text(atom), Atom_Length(atom)) : std::string(); }

}  // namespace

SavedFetchResult SavedFetch_Save(const std::string &url, const std::string &file, bool mht, int timeout_ms)
{
    SavedFetchResult result;
    SavedWindow w;
    if (!Start(&w)) {
        Stop(&w);
        return result;
    }
    // The engine is up, so from here a failure counts as 1 unless a branch sets something else.
    result.status = 1;
    if (!Engine_LoadUrl(&w.ctx, w.window, url.data(), (int32_t)url.size(), nullptr)) {
        result.error = "the address cannot be loaded";
    } else if (!RunUntilShown(&w, timeout_ms)) {
        result.status = 3;
        result.error = "timed out";
    } else {
        SavedPageSet set;
        PageStore_Init(&set, &w.ctx.saved_page_callbacks);
        int code = Engine_SavePage(&w.ctx, w.window, &set, SAVE_VALIDATORS | SAVE_CERTIFICATES);
        std::string bytes;
        char buffer[4096];
        // Starting from code lets one check below cover both steps: a failed save skips the loop.
        // Otherwise the loop appends chunks until the writer returns 0 at the end or a negative
        // error.
        int64_t n = code;
        while (code == 0 && (n = mht ? WebArchive_Write(&set, buffer, sizeof buffer)
                                     : PageStore_WriteChunk(&set, PAGE_STORE_STREAM, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, n);
        PageStore_Free(&set);
        std::ofstream out(file, std::ios::binary);
        if (code != 0 || n != 0)
            result.error = "the page cannot be saved (" + std::to_string(code != 0 ? code : n) + ")";
        else if (!(out << bytes) || !out.flush())
            result.error = file + " cannot be written";
        else
            result.status = 0;
    }
    Stop(&w);
    return result;
}

SavedFetchResult SavedFetch_Open(const std::string &file, int timeout_ms)
{
    SavedFetchResult result;
    std::ifstream in(file, std::ios::binary);
    // The iterators read the stream's buffer directly, so reaching the end does not put the stream
    // in a failed state. The later test of in therefore catches a file that did not open.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SavedWindow w;
    if (!Start(&w)) {
        Stop(&w);
        return result;
    }
    result.status = 1;
    SavedPageSet set;
    PageStore_Init(&set, &w.ctx.saved_page_callbacks);
    // The first three bytes choose the reader; anything else, an empty file included, goes to the
    // web archive reader.
    bool stream = bytes.compare(0, 3, "QV3") == 0;
    bool read = false;
    if (stream) {
        // The bound includes the size itself, so the reader is called once more with zero bytes
        // left and can report the end. A positive result is the number of bytes to advance, 0 ends
        // the stream successfully, and a negative one leaves read false.
        for (size_t at = 0; at <= bytes.size();) {
            int64_t n = PageStore_ReadChunk(&set, PAGE_STORE_STREAM, bytes.data() + at, (int64_t)(bytes.size() - at));
            if (n <= 0) {
                read = n == 0;
                break;
            }
            at += n;
        }
    } else {
        // After the whole input is handed over, a second call with zero bytes must return 0 for
        // the archive to be accepted.
        read = WebArchive_Read(&set, bytes.data(), (int64_t)bytes.size()) >= 0 && WebArchive_Read(&set, "", 0) == 0;
    }
    if (!in || !read) {
        result.error = file + " is no saved page";
    } else if (PageStore_ShowInFrame(&set, w.window) != 0) {
        result.error = "the saved page cannot be shown";
    } else if (!RunUntilShown(&w, timeout_ms)) {
        result.status = 3;
        result.error = "timed out";
    } else {
        LoadHandle *document = w.window->top_frame->document_load;
        result.lines.push_back("served " + AtomText(document->job->url) + " " +
                               std::to_string(LoadHandle_GetReceivedLength(document)));
        result.status = 0;
        // Starts at 1 because the document already has its line above.
        for (int32_t i = 1; i < set.entry_count; i++) {
            LoadRequest request;
            LoadHandle *handle = nullptr;
            Atom url = set.entries[i].url;
            if (!url || Loader_CreateRequest(&request, &w.ctx.loader, 0, METHOD_GET, nullptr, url, CHARSET_UTF8,
                                             document) != 0) {
                // One address that fails makes the whole result 1, but the remaining ones are
                // still tried, so lines holds everything that was served.
                result.status = 1;
                continue;
            }
            int code = Loader_Submit(&w.ctx.loader, &request, &handle);
            Loader_ReleaseRequest(&request);
            // The load counts as served by the saved page only if it shares the document's
            // resource object. It must also be complete at once, as the engine is not run between
            // the submit and this check.
            if (code == 0 && handle->resource_object == document->resource_object && LoadHandle_IsComplete(handle))
                result.lines.push_back("served " + AtomText(url) + " " +
                                       std::to_string(LoadHandle_GetReceivedLength(handle)));
            else
                result.status = 1;
            if (handle)
                LoadHandle_Release(handle);
        }
        Engine_StopWindow(&w.ctx, w.window);
    }
    // The window goes before the page set it was shown from. Clearing the pointer keeps Stop from
    // closing it a second time.
    BrowserWindow_Close(w.window);
    w.window = nullptr;
    PageStore_Free(&set);
    Stop(&w);
    return result;
}
