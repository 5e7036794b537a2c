// qvrender: loads a page through the engine on the test host, waits until
// its images have their sizes and first frames (or have failed), lays it
// out and paints it into the raster test display, then writes a PNG. The
// window opens on the widget system's page display over the raster display,
// with the look and built-in skin the browser starts with, so that form
// controls are drawn as in the browser's window (their text in the box font).
//
//   qvrender [--width W] [--height H] [--full] [--depth 32|16] [--small-screen]
//            [--tick-step MS] [--dump FILE] [--log FILE] [--timeout S] [--memory KB]
//            [--simplified 1|2|3 [--images-off]] [--plugins DIR]
//            INPUT OUT.png | --no-png INPUT
//
// INPUT is a URL or a file path. The view is W x H (240 x 320 by default);
// --full paints the whole document, band by band, at the view's width.
// --depth 16 paints on a 16-bit surface and widens each channel by bit
// replication in the PNG. --small-screen sets line layout's small-screen
// mode; --tick-step runs the engine on a clock that moves MS milliseconds
// at every read. --dump writes the box tree with its geometry, --log the
// display's calls of the paint. --no-png paints as usual but encodes and
// writes no picture, so that a benchmark times the engine alone. The
// engine has the memory the browser would give it on this machine, or
// --memory KB when that is less; a load cut short by its memory says so.
// --plugins registers the plug-in libraries of DIR (by their
// NP_GetMIMEDescription), lets every plug-in start, waits for the plug-ins'
// streams to end and paints their views where their objects are.
// Exit status 0 written (or painted, with --no-png), 1 usage, 2 the engine
// did not start, 3 the load or the layout failed, 4 a file could not be
// written.
// --simplified builds HTML pages with the simplified-view builder in that
// mode (engine/markup/simplified_builder.h): 1 and 2 show images as texts,
// 2 also asks for the page's images, sheets and scripts ahead of the build
// (its images not with --images-off), 3 keeps images.
// --fragment NAME shows WML decks (text/vnd.wap.wml, application/vnd.wap.wmlc)
// through the engine's WML builder and viewer, with the card NAME (the
// address's fragment; an empty NAME: the first card); --wml-options N gives
// the WML builder's option bits (1 extended names, 2 lenient structure, 4
// grammar errors ignored, 8 lenient references).
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/browser_window.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/layout/image_use.h"
#include "engine/layout/view_resource.h"
#include "engine/markup/page_document.h"
#include "engine/markup/simplified_builder.h"
#include "engine/viewer/plugin_registry.h"
#include "support/http_fetch.h"
#include "support/net_host.h"
#include "support/page_render.h"
#include "support/plugin_loader.h"
#include "support/plugin_views.h"
#include "support/test_host.h"
#include "support/wml_render.h"
#include "support/test_assembly.h"

namespace {

int Usage()
{
    std::fprintf(stderr,
                 "usage: qvrender [--width W] [--height H] [--full] [--depth 32|16] [--small-screen]\n"
                 "                [--tick-step MS] [--dump FILE] [--log FILE] [--timeout S] [--memory KB]\n"
                 "                [--simplified 1|2|3 [--images-off]] [--plugins DIR]\n"
                 "                [--fragment NAME [--wml-options N]]\n"
                 "                INPUT OUT.png | --no-png INPUT\n");
    return 1;
}

bool Number(const char *text, long low, long high, int32_t *out)
{
    char *end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end || value < low || value > high)
        return false;
    *out = (int32_t)value;
    return true;
}

// A PNG written a band of rows at a time (8-bit RGB).
class PngRows {
public:
    bool Open(const std::string &path, int32_t width, int32_t height)
    {
        width_ = width;
        file_ = std::fopen(path.c_str(), "wb");
        if (!file_)
            return false;
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        info_ = png_ ? png_create_info_struct(png_) : nullptr;
        if (!info_ || setjmp(png_jmpbuf(png_)))
            return false;
        png_init_io(png_, file_);
        // A whole long page is taller than libpng's default limit of a
        // million rows; the format allows up to 2^31 - 1.
        png_set_user_limits(png_, (png_uint_32)width, (png_uint_32)height);
        png_set_IHDR(png_, info_, (png_uint_32)width, (png_uint_32)height, 8, PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png_, info_);
        return true;
    }
    // Rows of 0x00RRGGBB pixels.
    bool Write(const std::vector<uint32_t> &pixels, int32_t rows)
    {
        if (setjmp(png_jmpbuf(png_)))
            return false;
        std::vector<png_byte> row((size_t)width_ * 3);
        for (int32_t y = 0; y < rows; y++) {
            for (int32_t x = 0; x < width_; x++) {
                uint32_t p = pixels[(size_t)y * width_ + x];
                row[(size_t)x * 3] = (png_byte)(p >> 16);
                row[(size_t)x * 3 + 1] = (png_byte)(p >> 8);
                row[(size_t)x * 3 + 2] = (png_byte)p;
            }
            png_write_row(png_, row.data());
        }
        return true;
    }
    bool Close()
    {
        bool ok = png_ && info_ && !setjmp(png_jmpbuf(png_));
        if (ok)
            png_write_end(png_, info_);
        if (png_)
            png_destroy_write_struct(&png_, info_ ? &info_ : nullptr);
        png_ = nullptr;
        info_ = nullptr;
        if (file_)
            ok = std::fclose(file_) == 0 && ok;
        file_ = nullptr;
        return ok;
    }
    ~PngRows() { Close(); }

private:
    FILE *file_ = nullptr;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    int32_t width_ = 0;
};

struct Arguments {
    PageRenderOptions render;
    bool full = false;
    bool no_png = false;   // paint, but write no picture
    int32_t tick_step = 0;
    int32_t timeout_s = 60;
    int32_t memory_kb = 0;   // 0: the machine's budget
    int32_t simplified = 0;  // 0: the engine's HTML builder
    bool images_off = false;
    std::string dump, log, input, out;
    std::string plugins;   // folder of plug-in libraries, or empty
    bool wml = false;      // --fragment: WML decks are shown
    std::string fragment;
    uint32_t wml_options = 0;   // the WML builder's option bits
};

bool Parse(int argc, char **argv, Arguments *a)
{
    a->render.widgets = true;   // the browser's widget system
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        bool has_value = i + 1 < argc;
        if (arg == "--width" && has_value) {
            if (!Number(argv[++i], 1, 8192, &a->render.width))
                return false;
        } else if (arg == "--height" && has_value) {
            if (!Number(argv[++i], 1, 8192, &a->render.height))
                return false;
        } else if (arg == "--full") {
            a->full = true;
        } else if (arg == "--depth" && has_value) {
            if (!Number(argv[++i], 16, 32, &a->render.depth) || (a->render.depth != 16 && a->render.depth != 32))
                return false;
        } else if (arg == "--no-png") {
            a->no_png = true;
        } else if (arg == "--small-screen") {
            a->render.small_screen = true;
        } else if (arg == "--tick-step" && has_value) {
            if (!Number(argv[++i], 1, 60000, &a->tick_step))
                return false;
        } else if (arg == "--plugins" && has_value) {
            a->plugins = argv[++i];
        } else if (arg == "--dump" && has_value) {
            a->dump = argv[++i];
        } else if (arg == "--log" && has_value) {
            a->log = argv[++i];
        } else if (arg == "--timeout" && has_value) {
            if (!Number(argv[++i], 1, 3600, &a->timeout_s))
                return false;
        } else if (arg == "--memory" && has_value) {
            if (!Number(argv[++i], 1, 0x7fffffff, &a->memory_kb))
                return false;
        } else if (arg == "--simplified" && has_value) {
            if (!Number(argv[++i], 1, 3, &a->simplified))
                return false;
        } else if (arg == "--fragment" && has_value) {
            a->wml = true;
            a->fragment = argv[++i];
        } else if (arg == "--wml-options" && has_value) {
            int32_t bits = 0;
            if (!Number(argv[++i], 0, 15, &bits))
                return false;
            a->wml_options = (uint32_t)bits;
        } else if (arg == "--images-off") {
            a->images_off = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return false;
        } else if (a->input.empty()) {
            a->input = arg;
        } else if (a->out.empty()) {
            a->out = arg;
        } else {
            return false;
        }
    }
    a->render.timeout_ms = a->timeout_s * 1000;
    a->render.keep_log = !a->log.empty();   // the display's lines are made only to be written
    if (!a->plugins.empty()) {
        // The folder's libraries join the engine's registry before the
        // load, and every plug-in may start.
        // Their views draw on the raster display.
        std::string folder = a->plugins;
        static EngineContext *plugin_context = nullptr;
        static DisplayRecord *page_display = nullptr;
        static PluginViews views;
        a->render.prepare_display = [](DisplayRecord *record, void *) { page_display = record; };
        a->render.prepare_window = [folder](BrowserWindow *window) {
            plugin_context = window && window->context ? window->context : nullptr;
            if (!plugin_context || !plugin_context->plugins)
                return;
            if (PluginLoader_RegisterFolder(plugin_context->plugins, folder) == 0)
                std::fprintf(stderr, "qvrender: no plug-in library in %s\n", folder.c_str());
            if (page_display && PluginViews_Init(&views, page_display, TestHost_TempDir() + "/plugin-streams"))
                plugin_context->plugins->display = &views.record;
        };
        a->render.on_request = [](EngineRequest *request) {
            if (request->kind != REQUEST_PLUGIN_START || !plugin_context)
                return false;
            RequestAnswer answer = {};
            answer.answer = 1;
            (void)Request_Complete(plugin_context, request, &answer);
            return true;
        };
    }
    return !a->input.empty() && a->out.empty() == a->no_png;
}

// The box dump written a line at a time: a deep tree's indentation alone
// may be larger than memory.
bool WriteBoxDump(const std::string &path, PageRender *r)
{
    std::ofstream f(path, std::ios::binary);
    PageRender_WriteBoxDump(r, [&](const std::string &line) { f << line; });
    return bool(f.flush());
}

// The simplified-view builder of --simplified; its pre-scan asks the page
// view for what it finds, as the page's own elements would.
SimplifiedBuilder g_simplified;

int32_t RequestAhead(void *, PageView *view, Atom url, int32_t kind)
{
    if (!view)
        return -8;
    ViewResource *resource = nullptr;
    if (kind == PRESCAN_REQUEST_IMAGE)
        return PageView_RequestImageUrl(view, url, -1, IMAGE_LOAD_REUSE, &resource);
    return PageView_RequestUrl(view, url, kind == PRESCAN_REQUEST_SHEET ? 21 : 22, &resource);
}

// HTML pages of the window's engine are built by the simplified builder.
bool UseSimplified(EngineContext *ctx, const Arguments &a)
{
    MarkupBuilders *b = ctx->markup ? ctx->markup->builders : nullptr;
    if (!b || !SimplifiedBuilder_Init(&g_simplified, ctx, &b->html_decoder, &b->step_budget))
        return false;
    g_simplified.mode = a.simplified;
    g_simplified.request = RequestAhead;
    if (a.images_off)
        g_simplified.options_off = PRESCAN_IMAGES;
    ContentHandlerRegistry *registry = &ctx->registries.content;
    int32_t handler = ContentRegistry_NewDisplayHandler(registry, &g_simplified.html.base, nullptr,
                                                        ContentRegistry_ViewerNodeSize);
    return handler && ContentRegistry_Register(registry, MEDIA_TEXT_HTML, handler, nullptr);
}

// The input's address with the card's name as its fragment.
std::string WithFragment(const std::string &url, const std::string &fragment)
{
    return url.substr(0, url.find('#')) + "#" + fragment;
}

// Loads, paints and writes; the exit status.
int Render(const Arguments &a)
{
    PageRender r;
    Arguments options = a;
    if (a.wml) {
        auto before = options.render.prepare_window;
        options.render.prepare_window = [&a, before](BrowserWindow *window) {
            if (before)
                before(window);
            if (!WmlRender_Use(window->context, a.wml_options))
                std::fprintf(stderr, "qvrender: the WML builder did not start\n");
        };
    }
    if (a.simplified) {
        auto before = options.render.prepare_window;
        options.render.prepare_window = [&a, before](BrowserWindow *window) {
            if (before)
                before(window);
            if (!UseSimplified(window->context, a))
                std::fprintf(stderr, "qvrender: the simplified builder did not start\n");
        };
    }
    std::string url = PageRender_Url(a.input);
    if (a.wml)
        url = WithFragment(url, a.fragment);
    if (!PageRender_Load(&r, url, options.render)) {
        std::string shortage = TestHost_MemoryShortage();
        std::fprintf(stderr, "qvrender: %s: %s%s%s\n", a.input.c_str(), r.error.c_str(), shortage.empty() ? "" : ": ",
                     shortage.c_str());
        PageRender_Close(&r);
        return 3;
    }
    // The plug-ins' streams end before the page is painted (an animation
    // shows its first frame once its data is there).
    EngineContext *ctx = PageRender_Context(&r);
    if (!a.plugins.empty() && ctx->plugins &&
        !EngineContext_RunUntil(
            ctx, [&](EngineRequest *q) { if (!options.render.on_request(q)) EngineContext_AnswerDefault(ctx, q); },
            [&] { return PluginViews_StreamsEnded(ctx->plugins); }, options.render.timeout_ms)) {
        std::fprintf(stderr, "qvrender: %s: the plug-ins' data did not end\n", a.input.c_str());
        PageRender_Close(&r);
        return 3;
    }
    int status = 0;
    if (!a.dump.empty() && !WriteBoxDump(a.dump, &r))
        status = 4;
    const int32_t width = a.render.width, band = a.render.height;
    int32_t document_width, height = band;
    if (a.full)
        PageRender_DocumentSize(&r, &document_width, &height);
    // The display's log goes to the file as each band is painted (and is
    // dropped without one), so that it never holds a whole large page.
    std::ofstream log;
    if (!a.log.empty())
        log.open(a.log, std::ios::binary);
    auto take_log = [&] {
        for (const std::string &line : PageRender_TakeLog(&r))
            if (log.is_open())
                log << line << "\n";
    };
    take_log();   // the loading's calls
    PngRows png;
    bool ok = a.no_png || png.Open(a.out, width, height);
    for (int32_t y = 0; ok && y < height; y += band) {
        std::vector<uint32_t> pixels = PageRender_Paint(&r, y, nullptr);
        take_log();
        ok = a.no_png || png.Write(pixels, height - y < band ? height - y : band);
    }
    ok = (a.no_png || png.Close()) && ok;
    if (!ok) {
        std::fprintf(stderr, "qvrender: %s could not be written\n", a.out.c_str());
        status = 4;
    }
    if (!a.log.empty() && !log.flush()) {
        std::fprintf(stderr, "qvrender: %s could not be written\n", a.log.c_str());
        status = 4;
    }
    PageRender_Close(&r);
    return status;
}

}  // namespace

int main(int argc, char **argv)
{
    Arguments a;
    if (!Parse(argc, argv, &a))
        return Usage();
    TestHostOptions host;
    host.main_block = 256 << 20;   // the box tree of a large page lives in it
    TestHost_UseMachineMemory(&host, a.memory_kb);
    if (!TestHost_Start(host)) {
        std::fprintf(stderr, "qvrender: the engine did not start\n");
        return 2;
    }
    if (a.tick_step > 0)
        TestHost_SetTickStep((uint32_t)a.tick_step);
    NetHost_Start();
    if (!TestHost_Assemble(ASSEMBLY_NO_WINDOW | ASSEMBLY_NO_SCRIPTS))
        return 2;
    int status = Render(a);
    NetHost_Stop();
    if (!TestHost_Stop() && status == 0)
        status = 2;
    return status;
}
