// qvfetch: fetches URLs with the engine's loader and http handler, on the test host.
//
//   qvfetch [options] URL...
//     -X METHOD        GET (default), HEAD or POST
//     -d DATA          the POST body (urlencoded text); implies POST
//     -H 'Name: value' an extra request header (repeatable); a header the
//                      engine refuses (malformed, or one that frames the
//                      request or steers its connection, which the engine
//                      sets itself) is a usage error that names the reason
//     --identity       ask for the body without a content coding
//     --max-redirects N  the loader's redirect limit (default 30; -1 none)
//     --timeout S      give up after S seconds (default 120)
//     --response-timeout S  the HTTP library's time-out for each phase of
//                      a request (connect, send, receive; default 20)
//     --user NAME:PASSWORD  answer authentication questions (Basic or
//                      Digest) with these credentials, once per URL
//     --data DIR       keep the disk cache and the cookie file in the
//                      folder DIR (made when missing; its parent must
//                      exist): read at start, saved at exit, so that a
//                      later run sends the cookies and validates what this
//                      one cached
//     --cache-only     answer from the cache alone (any entry it holds;
//                      a URL it does not hold fails)
//     --now MS         the engine's clock reads MS milliseconds since 1970
//                      (UTC) instead of the real time, so that tests can
//                      move it between runs
//     --proxy HOST:PORT  send every request through this HTTP proxy
//     --ssl-versions N  the engine's version setting (the browser's
//                      SSLVersion switches: 1 SSL 2.0, 2 SSL 3.0, 4 TLS 1.0
//                      and 1.1; TLS 1.2 always), applied as the browser
//                      applies it; without it the default (TLS 1.2 alone)
//     --urls FILE      fetch the URLs listed in FILE too (one a line), after
//                      those of the command line
//     --ahead N        submit at most N loads ahead of the one being written
//                      out (default 256; 0: every URL at once)
//     -s               no headers on standard error
//     --memory KB      the engine's memory at most (default: what the
//                      browser would have on this machine)
//     --window         load the URLs in turn into one browser window through
//                      the engine's interface instead, answer its requests
//                      as a user who says yes would, and print one line per
//                      request the user interface receives ("kind N" and
//                      its main arguments), then one line per entry of the
//                      window's history, oldest first: "history URL"
//                      ("history* URL" for the current one); the pages'
//                      bytes are not printed, and a load error (kind 29 or
//                      32) makes the exit status 1; with --data DIR the
//                      visit table is loaded from DIR/RE3.vis first and
//                      saved there at the end, and its URLs follow as
//                      "visit URL" lines, newest first
//     --refuse-certs   with --window: answer server-certificate questions
//                      (kind 8, printed with the chain-check flags, the
//                      chain's length and the leaf's common name) with no
//     --client-cert N  with --window: answer client-certificate questions
//                      (kind 9, printed with the common names of the
//                      chains offered) with the index N (-1 none, the
//                      default)
//     --own CERT:KEY   with --window: put an own certificate (DER) with its
//                      RSA private key (DER) into the engine's certificate
//                      store first (repeatable)
//     --wap            with --window: WML support switched on with the WML
//                      layer (decks run their entry tasks and card timers);
//                      its notices print as "kind 30 line=L column=C
//                      message=M", "kind 31 sub=S a=TEXT b=TEXT" and
//                      "kind 33 format=F value=V"
//     --go N           with --window: after the loads, move the window's
//                      history by N (back when negative; repeatable, in
//                      order); a move the history refuses exits with 1
//     --save FILE      with --window and one URL: save the page (its
//                      document) into FILE as a saved-page stream
//     --mht            with --save: as a web archive instead
//
//   qvfetch --boxes [--composed] [--timeout S] URL
//                      (--composed: URL is the path of a web archive whose
//                      parts are shown as one composed document)
//                      loads the page into a window whose frames run the
//                      document viewer and, once its loads ended and its
//                      layout finished, prints the box-tree dump with
//                      geometry, each element's principal box followed by
//                      the element's name, its computed style entries that
//                      differ from its parent's and its focus-item flags,
//                      with each link's state, shortcut key and tab index;
//                      then "object N: DECISION" for each OBJECT in
//                      document order (image, frame, plug-in, separate
//                      load, undecided)
//
//   qvfetch --forms [--timeout S] URL
//                      loads the page as --boxes does and prints its form
//                      tree: a line per form (method, enctype, charset,
//                      action, target), its controls indented below it
//                      (type, name, value, flags in hex, widget class), a
//                      select's options below the select (index and text);
//                      controls outside any form at the left margin; then
//                      for each child frame, depth first, "frame PATH URL"
//                      (PATH: the frame's position at each depth from 1,
//                      dotted) and the form tree of its own page view
//
//   qvfetch [--set NAME=TEXT] [--check NAME[=VALUE]] [--select NAME=VALUE|#N]
//           [--choose NAME=PATH] --submit [BUTTON] [--timeout S] [--data DIR] URL
//                      loads the page as --forms does, fills its controls
//                      as a user would (options repeatable, in order):
//                      types TEXT into the text field or textarea NAME,
//                      checks the check box or radio NAME (the one of that
//                      value), picks the option of select NAME by its
//                      value (its text without one) or its index #N (a
//                      multiple select keeps each pick), chooses the file
//                      PATH in file select NAME (the chooser gives no
//                      content type); then clicks the submit button or
//                      image BUTTON (by name, else the value of an unnamed
//                      one), or without BUTTON presses Enter in the first
//                      text field, and waits for the navigation:
//                      "navigated URL" (exit 0), else the submission's
//                      "error kind 32 code C", "format error MASK VALUE",
//                      "new window URL" or "load error S" (exit 1); with
//                      --data the engine's disk cache lives in DIR
//
//   qvfetch --crawl URL --depth D [--flags HEX] [--timeout S]
//                      crawls from URL with the engine's crawler, links
//                      followed D levels deep under the job flags HEX,
//                      and prints "page DEPTH URL REFERRER" per page
//                      loaded and "refused REASON LINK PAGE" per link not
//                      followed (filter, nofollow, robots, limit)
//
//   qvfetch --open-saved FILE [--timeout S]
//                      shows the saved page of FILE in a window, asks the
//                      shown document for every address the file holds
//                      and prints "served URL BYTES" for each load the
//                      saved page served
//
// The URLs are submitted in order, at most --ahead of them beyond the one
// being written out, and run through the engine's loop (the loader's tick,
// waiting for socket notifications in between). The bodies
// go to standard output in the order of the URLs, each streamed as it
// arrives once the ones before it are complete; the status line and
// headers of each final response go to standard error, whole, with control
// bytes other than CR, LF and tab (a NUL among them) and backslashes
// escaped as \xNN and \\, followed by an empty line; an https response's
// server chain follows as "qvfetch: URL: chain N flags 0xF leaf NAME" and
// its protocol as "qvfetch: URL: protocol NAME" (unknown: "protocol ?").
// Each load is released once its body is written out. A load that fails prints "qvfetch: URL:
// error CODE (TEXT)" on standard error, TEXT the engine's status text (Status_Text,
// the error box's text for load statuses); the exit status is then 1. Usage
// errors and a start that fails exit with 2, a time-out with 3. A run that
// failed when the engine's memory ran out says so on standard error.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/engine_certificates.h"
#include "engine/core/engine_settings.h"
#include "engine/core/document_frame.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/page_document.h"
#include "engine/net/header_values.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"
#include "engine/tls/pki/cert_list.h"
#include "engine/tls/pki/certificate.h"
#include "engine/tls/ssl_client.h"
#include "engine/viewer/form_controls.h"
#include "engine/viewer/viewer.h"
#include "engine/widgets/widget_system.h"
#include "support/composed_page.h"
#include "support/document_order.h"
#include "support/form_dump.h"
#include "support/http_fetch.h"
#include "support/interaction_stand_ins.h"
#include "support/page_render.h"
#include "support/recording_display.h"
#include "support/qvfetch_crawl.h"
#include "support/qvfetch_download.h"
#include "support/qvfetch_saved.h"
#include "support/qvfetch_search.h"
#include "support/qvfetch_submit.h"
#include "support/net_host.h"
#include "support/test_host.h"
#include "support/viewer_box_dump.h"
#include "support/window_fetch.h"
#include "support/test_assembly.h"

namespace {

struct Arguments {
    FetchOptions options;
    std::vector<std::string> urls;
    int32_t max_redirects = 30;
    int timeout_s = 120;
    size_t ahead = 256;
    int phase_timeout_s = 0;
    bool quiet = false;
    bool has_user = false;
    std::string user, password;
    std::string data_directory;
    std::string trust;             // --trust: folder or bundle of trusted roots; empty: the system bundle
    bool window = false;
    bool wap = false;                 // --window --wap: WML decks shown by the WML layer
    bool refuse_certs = false;     // --refuse-certs
    int client_cert = -1;          // --client-cert N
    std::vector<std::pair<std::string, std::string>> own_certs;   // --own CERT:KEY
    std::vector<int> go;
    int64_t now_ms = -1;           // -1: the real time
    std::string proxy_host;        // empty: no proxy
    int32_t ssl_versions = -1;     // --ssl-versions; -1: the engine's default
    int32_t proxy_port = 0;
    std::string save_file;         // --save
    bool mht = false;
    std::string open_saved;        // --open-saved
    bool boxes = false;            // --boxes
    bool composed = false;         // --composed
    bool forms = false;            // --forms
    int64_t memory_kb = 0;         // --memory; 0: the machine's budget
    // Form submission: --set, --check, --select, --choose, --submit.
    bool submit = false;
    FormSubmitOptions form;
    // --download URL OUT (repeatable), --pause-after N, --limit K.
    std::vector<std::pair<std::string, std::string>> downloads;
    int64_t pause_after = -1;
    int32_t limit = 0;
    // --search FILE.src TEXT
    std::string search_file, search_text;
    bool search = false;
    // --crawl URL --depth D [--flags HEX]
    std::string crawl_url;
    int32_t crawl_depth = 0;
    uint32_t crawl_flags = 0;
};

int64_t RealNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Makes the data folder when it is missing (its parent must exist): false,
// with the reason on standard error, when it is not a folder and cannot be
// made one.
bool PrepareDataDirectory(const std::string &directory)
{
    struct stat info;
    if (stat(directory.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return true;
        fprintf(stderr, "qvfetch: --data %s: not a folder\n", directory.c_str());
        return false;
    }
    if (errno == ENOENT && mkdir(directory.c_str(), 0700) == 0)
        return true;
    fprintf(stderr, "qvfetch: --data %s: the folder cannot be made (%s)\n", directory.c_str(), strerror(errno));
    return false;
}

// Checks each -H line as the engine will take it: false, with the header
// and the reason on standard error, for the first one it refuses.
bool CheckExtraHeaders(const std::vector<std::string> &headers)
{
    for (const std::string &line : headers) {
        LoadRequest request = {};
        int added = Loader_AddHeaderLine(&request, line);
        Loader_ReleaseRequest(&request);
        if (added == 1)
            continue;
        const char *why = line.find(':') == std::string::npos ? "not \"Name: value\""
                          : added == ST_INVALID
                              ? "the engine sets the headers that frame the request or steer its connection"
                              : "the name must be an HTTP token and the value hold no CR, LF or NUL";
        fprintf(stderr, "qvfetch: -H '%s' is refused: %s\n", line.c_str(), why);
        return false;
    }
    return true;
}

// A response's header text for the printout: every byte, with controls
// other than CR, LF and tab, DEL and backslashes escaped.
std::string EscapedHeaders(const char *text, int32_t length)
{
    std::string out;
    out.reserve((size_t)length);
    for (int32_t i = 0; i < length; i++) {
        unsigned char c = (unsigned char)text[i];
        if (c == '\\') {
            out += "\\\\";
        } else if ((c < 0x20 && c != '\r' && c != '\n' && c != '\t') || c == 0x7F) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
        } else {
            out += (char)c;
        }
    }
    return out;
}

// The form-submission options (--set, --check, --select, --choose,
// --submit [BUTTON]); false for any other argument.
bool ParseFormOption(int argc, char **argv, int *i, Arguments *a)
{
    std::string arg = argv[*i];
    static const struct {
        const char *option;
        FormFill::Kind kind;
        bool needs_value;
    } fills[] = {{"--set", FormFill::SET, true}, {"--check", FormFill::CHECK, false},
                 {"--select", FormFill::SELECT, true}, {"--choose", FormFill::CHOOSE, true}};
    for (const auto &f : fills) {
        if (arg != f.option || *i + 1 >= argc)
            continue;
        std::string given = argv[++*i];
        size_t equals = given.find('=');
        if (equals == 0 || (f.needs_value && equals == std::string::npos))
            return false;
        a->form.fills.push_back({f.kind, given.substr(0, equals),
                                 equals == std::string::npos ? "" : given.substr(equals + 1)});
        return true;
    }
    if (arg != "--submit")
        return false;
    a->submit = true;
    // A button name is any argument before the URL that is no option.
    if (*i + 2 < argc && argv[*i + 1][0] != '-') {
        a->form.has_button = true;
        a->form.button = argv[++*i];
    }
    return true;
}

bool Parse(int argc, char **argv, Arguments *a)
{
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        bool has_next = i + 1 < argc;
        if (arg == "-X" && has_next) {
            std::string m = argv[++i];
            if (m == "GET") a->options.method = METHOD_GET;
            else if (m == "HEAD") a->options.method = METHOD_HEAD;
            else if (m == "POST") a->options.method = METHOD_POST;
            else return false;
        } else if (arg == "-d" && has_next) {
            a->options.body = argv[++i];
            a->options.method = METHOD_POST;
        } else if (arg == "-H" && has_next) {
            a->options.headers.push_back(argv[++i]);
        } else if (arg == "--identity") {
            a->options.flags |= REQUEST_IDENTITY;
        } else if (arg == "--max-redirects" && has_next) {
            a->max_redirects = atoi(argv[++i]);
        } else if (arg == "--timeout" && has_next) {
            a->timeout_s = atoi(argv[++i]);
        } else if (arg == "--response-timeout" && has_next) {
            a->phase_timeout_s = atoi(argv[++i]);
        } else if (arg == "--user" && has_next) {
            std::string credentials = argv[++i];
            size_t colon = credentials.find(':');
            if (colon == std::string::npos)
                return false;
            a->has_user = true;
            a->user = credentials.substr(0, colon);
            a->password = credentials.substr(colon + 1);
        } else if (arg == "--trust" && has_next) {
            a->trust = argv[++i];
        } else if (arg == "--data" && has_next) {
            a->data_directory = argv[++i];
        } else if (arg == "--now" && has_next) {
            a->now_ms = atoll(argv[++i]);
        } else if (arg == "--proxy" && has_next) {
            std::string proxy = argv[++i];
            size_t colon = proxy.rfind(':');
            if (colon == std::string::npos || colon == 0)
                return false;
            a->proxy_host = proxy.substr(0, colon);
            a->proxy_port = atoi(proxy.c_str() + colon + 1);
        } else if (arg == "--ssl-versions" && has_next) {
            a->ssl_versions = atoi(argv[++i]);
        } else if (arg == "--window") {
            a->window = true;
        } else if (arg == "--wap") {
            a->wap = true;
        } else if (arg == "--cache-only") {
            a->options.flags = (a->options.flags & ~REQUEST_CACHE_MODE) | CACHE_MODE_ONLY;
        } else if (arg == "--refuse-certs") {
            a->refuse_certs = true;
        } else if (arg == "--client-cert" && has_next) {
            a->client_cert = atoi(argv[++i]);
        } else if (arg == "--own" && has_next) {
            std::string pair = argv[++i];
            size_t colon = pair.find(':');
            if (colon == std::string::npos || colon == 0 || colon + 1 == pair.size())
                return false;
            a->own_certs.push_back({pair.substr(0, colon), pair.substr(colon + 1)});
        } else if (arg == "--boxes") {
            a->boxes = true;
        } else if (arg == "--composed") {
            a->composed = true;
        } else if (arg == "--forms") {
            a->forms = true;
        } else if (ParseFormOption(argc, argv, &i, a)) {
            // a form-submission option
        } else if (arg == "--save" && has_next) {
            a->save_file = argv[++i];
        } else if (arg == "--mht") {
            a->mht = true;
        } else if (arg == "--open-saved" && has_next) {
            a->open_saved = argv[++i];
        } else if (arg == "--go" && has_next) {
            a->go.push_back(atoi(argv[++i]));
        } else if (arg == "--ahead" && has_next) {
            a->ahead = (size_t)atoll(argv[++i]);
        } else if (arg == "--urls" && has_next) {
            std::ifstream list(argv[++i]);
            if (!list)
                return false;
            for (std::string line; std::getline(list, line);)
                if (!line.empty())
                    a->urls.push_back(line);
        } else if (arg == "-s") {
            a->quiet = true;
        } else if (arg == "--download" && i + 2 < argc) {
            a->downloads.push_back({argv[i + 1], argv[i + 2]});
            i += 2;
        } else if (arg == "--crawl" && i + 1 < argc) {
            a->crawl_url = argv[++i];
        } else if (arg == "--depth" && i + 1 < argc) {
            a->crawl_depth = (int32_t)strtol(argv[++i], nullptr, 10);
        } else if (arg == "--flags" && i + 1 < argc) {
            a->crawl_flags = (uint32_t)strtoul(argv[++i], nullptr, 16);
        } else if (arg == "--search" && i + 2 < argc) {
            a->search = true;
            a->search_file = argv[i + 1];
            a->search_text = argv[i + 2];
            i += 2;
        } else if (arg == "--pause-after" && has_next) {
            a->pause_after = atoll(argv[++i]);
            if (a->pause_after < 0)
                return false;
        } else if (arg == "--limit" && has_next) {
            a->limit = atoi(argv[++i]);
            if (a->limit < 0)
                return false;
        } else if (arg == "--memory" && has_next) {
            a->memory_kb = atoll(argv[++i]);
            if (a->memory_kb < 1)
                return false;
        } else if (!arg.empty() && arg[0] != '-') {
            a->urls.push_back(arg);
        } else {
            return false;
        }
    }
    if (!a->form.fills.empty() && !a->submit)
        return false;
    if ((a->refuse_certs || a->client_cert != -1 || !a->own_certs.empty()) && !a->window)
        return false;
    if (!a->crawl_url.empty())
        return a->urls.empty() && a->downloads.empty() && !a->search && !a->window && !a->submit && !a->boxes &&
               !a->forms && a->save_file.empty() && a->open_saved.empty() && a->pause_after < 0 &&
               a->limit == 0 && a->crawl_depth >= 0;
    if (a->search)
        return a->urls.empty() && a->downloads.empty() && !a->window && !a->submit && !a->boxes && !a->forms &&
               a->save_file.empty() && a->open_saved.empty() && a->pause_after < 0 && a->limit == 0;
    if (!a->downloads.empty())
        return a->urls.empty() && !a->window && !a->submit && !a->boxes && !a->forms && a->save_file.empty() &&
               a->open_saved.empty();
    if (a->pause_after >= 0 || a->limit > 0)
        return false;
    if (a->submit)
        return !a->boxes && !a->forms && a->urls.size() == 1 && !a->window && a->save_file.empty() &&
               a->open_saved.empty();
    if (a->boxes || a->forms)
        return !(a->boxes && a->forms) && a->urls.size() == 1 && !a->window && a->save_file.empty() && a->open_saved.empty();
    if (!a->open_saved.empty())
        return a->urls.empty() && a->save_file.empty();
    if (!a->save_file.empty())
        return a->window && a->urls.size() == 1 && a->go.empty();
    return !a->urls.empty() && (a->window || a->go.empty()) && !a->mht;
}

// The test host with its network side, for the window modes; its clock
// reads the real time (or the one asked for). False when it did not start.
// The test host's heap: the memory the browser would have here.
TestHostOptions HostOptions(const Arguments &a)
{
    TestHostOptions host;
    host.main_block = a.boxes || a.forms || a.submit ? 256 << 20 : 16 << 20;   // pages with boxes need room
    TestHost_UseMachineMemory(&host, a.memory_kb);
    return host;
}

bool StartHost(const Arguments &a)
{
    if (!TestHost_Start(HostOptions(a))) {
        fprintf(stderr, "qvfetch: the engine did not start\n");
        return false;
    }
    TestHost_SetUtcMs(a.now_ms >= 0 ? a.now_ms : RealNowMs());
    NetHost_Start();
    return TestHost_Assemble(ASSEMBLY_NO_WINDOW | ASSEMBLY_NO_SCRIPTS);
}

// qvfetch --window URL --save FILE and qvfetch --open-saved FILE.
int RunSaved(const Arguments &a)
{
    if (!StartHost(a))
        return 2;
    SavedFetchResult r = a.open_saved.empty() ? SavedFetch_Save(a.urls[0], a.save_file, a.mht, a.timeout_s * 1000)
                                              : SavedFetch_Open(a.open_saved, a.timeout_s * 1000);
    for (const std::string &line : r.lines)
        printf("%s\n", line.c_str());
    NetHost_Stop();
    TestHost_Stop();
    if (r.status == 2)
        fprintf(stderr, "qvfetch: the engine did not start\n");
    else if (r.status != 0)
        fprintf(stderr, "qvfetch: %s\n", r.error.c_str());
    return r.status;
}

// "object N: DECISION" for each OBJECT of the tree, in document order.
std::string ObjectDecisionLines(DocumentTree *tree)
{
    std::string lines;
    int n = 0;
    for (void *node = tree->heap.root; node; node = DocumentOrder_Next(tree, node)) {
        if (Viewer_ElementId(node) != HTML_EL_OBJECT)
            continue;
        intptr_t decision = Viewer_ObjectDecision(node);
        const char *name = decision == OBJECT_AS_IMAGE    ? "image"
                           : decision == OBJECT_AS_FRAME  ? "frame"
                           : decision == OBJECT_AS_PLUGIN ? "plug-in"
                           : decision == OBJECT_AS_LOAD   ? "separate load"
                                                          : "undecided";
        lines += "object " + std::to_string(n++) + ": " + name + "\n";
    }
    return lines;
}

// qvfetch --boxes URL: the boxes the viewer made of the page. Form
// controls and inline frames get their records from the test stand-ins,
// as in qvinput.
int RunBoxes(const Arguments &a)
{
    if (!StartHost(a))
        return 2;
    InteractionStandIns_Install();
    int status = 0;
    {
        PageRender r;
        PageRenderOptions options;
        options.timeout_ms = a.timeout_s * 1000;
        std::string composed_error;
        if (a.composed) {
            options.start = [&](BrowserWindow *w) { return ComposedPage_Load(w, a.urls[0], nullptr, &composed_error); };
            options.loaded = ComposedPage_Shown;
        }
        if (!PageRender_Load(&r, a.urls[0], options)) {
            fprintf(stderr, "qvfetch: %s: %s%s%s\n", a.urls[0].c_str(), r.error.c_str(),
                    composed_error.empty() ? "" : ": ", composed_error.c_str());
            status = 1;
        } else {
            DocumentFrame *frame = PageRender_Frame(&r);
            PageDocument *pd = frame ? frame->documents.current : nullptr;
            if (!pd) {
                fprintf(stderr, "qvfetch: %s: no document\n", a.urls[0].c_str());
                status = 1;
            } else {
                fputs(ViewerBoxDump(&frame->viewport.layout, &pd->tree).c_str(), stdout);
                fputs(ObjectDecisionLines(&pd->tree).c_str(), stdout);
            }
        }
        PageRender_Close(&r);
    }
    InteractionStandIns_Remove();
    NetHost_Stop();
    TestHost_Stop();
    return status;
}

// The class of a form control's widget, by name: the class the display
// made it of (the page is shown on the recording display, whose widgets
// carry the widget system's class for their description).
std::string WidgetClassName(void *widget)
{
    if (!widget)
        return "none";
    const RecordedWidget *w = RecordingDisplay_Widget(widget);
    if (!w)
        return "unknown";
    switch (w->widget_class) {
    case CLASS_BUTTON: return "button";
    case CLASS_CHECK_BOX: return "check-box";
    case CLASS_TEXT_FIELD: return "text-field";
    case CLASS_LIST_BOX: return "list-box";
    case CLASS_DROP_DOWN: return "drop-down";
    case CLASS_FILE_SELECT: return "file-select";
    default: return "class-" + std::to_string(w->widget_class);
    }
}

// Frames: each child frame's form tree, under a line naming the frame by
// its position and the URL of its document, depth first.
std::string ChildFrameForms(DocumentFrame *frame, const std::string &path = "", int depth = 0)
{
    std::string out;
    int n = 0;
    constexpr int kDepthLimit = 16, kChildLimit = 1024;
    for (DocumentFrame *c = depth < kDepthLimit ? frame->first_child : nullptr; c && n < kChildLimit;
         c = c->next_sibling) {
        std::string at = path + (path.empty() ? "" : ".") + std::to_string(++n);
        LoadJob *job = c->document_load ? c->document_load->job : nullptr;
        out += "frame " + at + " " + (job && job->url ? std::string(Atom_Text(job->url), Atom_Length(job->url)) : "none") + "\n";
        out += FormDump(&c->page_view, WidgetClassName) + ChildFrameForms(c, at, depth + 1);
    }
    return out;
}

// qvfetch --forms URL: the page's form tree once it is made, then its
// child frames'.
int RunForms(const Arguments &a)
{
    if (!StartHost(a))
        return 2;
    int status = 0;
    {
        PageRender r;
        PageRenderOptions options;
        options.timeout_ms = a.timeout_s * 1000;
        // A control whose widget the display refuses keeps its record (and
        // is dumped without a widget): that error does not fail the load.
        int refused = 0;
        options.on_request = [&](EngineRequest *q) {
            if (q->kind != REQUEST_ERROR || Request_ErrorArgs(q)->code != FORM_ERROR_NO_WIDGET)
                return false;
            refused++;
            EngineContext_AnswerDefault(PageRender_Context(&r), q);
            return true;
        };
        DocumentFrame *frame = nullptr;
        if (!PageRender_Load(&r, a.urls[0], options)) {
            fprintf(stderr, "qvfetch: %s: %s\n", a.urls[0].c_str(), r.error.c_str());
            status = 1;
        } else if (!(frame = PageRender_Frame(&r))) {
            fprintf(stderr, "qvfetch: %s: no frame\n", a.urls[0].c_str());
            status = 1;
        } else {
            fputs(FormDump(&frame->page_view, WidgetClassName).c_str(), stdout);
            fputs(ChildFrameForms(frame).c_str(), stdout);
            if (refused)
                printf("widgets refused: %d\n", refused);
        }
        PageRender_Close(&r);
    }
    NetHost_Stop();
    TestHost_Stop();
    return status;
}

// qvfetch --submit: the navigation a filled form's submission makes.
int RunSubmit(const Arguments &a)
{
    if (!StartHost(a))
        return 2;
    FormSubmitOptions options = a.form;
    options.timeout_ms = a.timeout_s * 1000;
    options.cache_directory = a.data_directory;
    FormSubmitResult r = FormSubmit_Run(a.urls[0], options);
    for (const std::string &line : r.lines)
        printf("%s\n", line.c_str());
    NetHost_Stop();
    TestHost_Stop();
    if (r.status != 0)
        fprintf(stderr, "qvfetch: %s: %s\n", a.urls[0].c_str(), r.error.c_str());
    return r.status;
}

// "chain N flags 0xF leaf NAME": a response's server chain, the OR of its
// entries' verification flags and the leaf's common names.
std::string DescribeChain(CertList *chain)
{
    uint32_t flags = 0;
    CertListEntry entry;
    for (int32_t i = 0; CertList_GetEntry(chain, i, &entry); i++)
        flags |= entry.verification;
    std::string leaf;
    Certificate *cert = nullptr;
    if (CertList_GetCertificate(chain, 0, &cert) == 0 && cert) {
        NameCursor cursor = cert->subject;
        const uint8_t *value;
        if (CertName_Open(&cursor, DER_ATTRIBUTE_COMMON_NAME))
            for (int32_t n; (n = CertName_Next(&cursor, &value)) >= 0;)
                leaf += (leaf.empty() ? "" : "/") + std::string((const char *)value, (size_t)n);
        CertList_ReleaseCertificate(chain, cert);
    }
    char text[64];
    snprintf(text, sizeof text, "chain %d flags 0x%x leaf ", (int)CertList_Length(chain), (unsigned)flags);
    return text + (leaf.empty() ? std::string("?") : leaf);
}

// qvfetch --window: the requests of a window load, one line each.
int RunWindow(const Arguments &a)
{
    if (!StartHost(a))
        return 2;
    WindowFetchOptions options;
    options.has_user = a.has_user;
    options.user = a.user;
    options.password = a.password;
    options.timeout_ms = a.timeout_s * 1000;
    options.go = a.go;
    options.wap = a.wap;
    options.trust = a.trust;
    options.refuse_certs = a.refuse_certs;
    options.client_cert = a.client_cert;
    options.own_certs = a.own_certs;
    if (!a.data_directory.empty())
        options.visit_file = a.data_directory + "/RE3.vis";
    WindowFetchResult r = WindowFetch_Run(a.urls, options);
    for (const std::string &line : r.lines)
        printf("%s\n", line.c_str());
    for (const std::string &line : r.history)
        printf("%s\n", line.c_str());
    for (const std::string &url : r.visits)
        printf("visit %s\n", url.c_str());
    if (!options.visit_file.empty() && !r.visits_saved)
        fprintf(stderr, "qvfetch: %s could not be saved\n", options.visit_file.c_str());
    NetHost_Stop();
    TestHost_Stop();
    if (!r.started) {
        fprintf(stderr, "qvfetch: the engine did not start\n");
        return 2;
    }
    if (r.load_result == 1 && !r.finished) {
        fprintf(stderr, "qvfetch: %s: timed out\n", a.urls.back().c_str());
        return 3;
    }
    if (r.moves < (int)a.go.size()) {
        fprintf(stderr, "qvfetch: the history refused move %d\n", r.moves + 1);
        return 1;
    }
    if (!a.quiet)
        fprintf(stderr, "qvfetch: %zu bytes reached the window's document\n", r.bytes.size());
    bool load_error = false;
    for (const std::string &line : r.lines)
        load_error |= line.rfind("kind 29 ", 0) == 0 || line.rfind("kind 32 ", 0) == 0;
    return r.load_result == 1 && !load_error ? 0 : 1;
}

// Writes what the load holds past its first `from` unconsumed bytes to
// standard output, straight from the engine's block; the count written.
size_t WriteHeld(LoadHandle *handle, size_t from)
{
    LoadJob *job = handle->job;
    LoadStream *stream = job ? job->stream : nullptr;
    if (!stream || !stream->data)
        return 0;
    int32_t held = stream->received - job->consumed;
    if (held <= (int64_t)from)
        return 0;
    const char *data = (const char *)Heap_Lock(stream->data);
    size_t count = (size_t)held - from;
    fwrite(data + from, 1, count, stdout);
    Heap_Unlock(stream->data);
    return count;
}

// qvfetch URL...: the bodies on standard output.
int RunSearch(const Arguments &a)
{
    if (!TestHost_Start(HostOptions(a))) {
        fprintf(stderr, "qvfetch: the engine did not start\n");
        return 2;
    }
    int status = SearchFetch_Run(a.search_file, a.search_text);
    TestHost_Stop();
    return status;
}

int RunDownload(const Arguments &a)
{
    FetchEngine engine;
    if (!TestHost_Start(HostOptions(a)) || !FetchEngine_Start(&engine)) {
        fprintf(stderr, "qvfetch: the engine did not start\n");
        return 2;
    }
    TestHost_SetUtcMs(a.now_ms >= 0 ? a.now_ms : RealNowMs());
    int status = DownloadFetch_Run(&engine, a.downloads, a.pause_after, a.limit, a.timeout_s * 1000);
    FetchEngine_Stop(&engine);
    TestHost_Stop();
    return status;
}

// qvfetch --crawl URL --depth D [--flags HEX]
int RunCrawl(const Arguments &a)
{
    if (!StartHost(a))
        return 2;
    int status = CrawlFetch_Run(a.crawl_url, a.crawl_depth, a.crawl_flags, a.timeout_s * 1000);
    NetHost_Stop();
    TestHost_Stop();
    if (status == 2)
        fprintf(stderr, "qvfetch: the crawler did not start\n");
    else if (status == 3)
        fprintf(stderr, "qvfetch: timed out after %d s\n", a.timeout_s);
    return status;
}

int RunFetch(const Arguments &a)
{
    FetchEngine engine;
    if (!TestHost_Start(HostOptions(a)) || !FetchEngine_Start(&engine)) {
        fprintf(stderr, "qvfetch: the engine did not start\n");
        return 2;
    }
    // The engine's clock is the test host's, which stands still: set it to
    // the real time (or the one asked for) so that cookie and cache
    // expiries mean what they say.
    TestHost_SetUtcMs(a.now_ms >= 0 ? a.now_ms : RealNowMs());
    if (!a.proxy_host.empty()) {
        HttpLibrary *library = &engine.net.library;
        Atom host = Atom_Intern(a.proxy_host.data(), (int32_t)a.proxy_host.size(), 0);
        if (!host) {
            fprintf(stderr, "qvfetch: the proxy cannot be set\n");
            FetchEngine_Stop(&engine);
            TestHost_Stop();
            return 2;
        }
        Http_SetHandleField(&library->proxy_host, host);
        Atom_AddRef(host, -1);
        library->proxy_port_http = library->proxy_port_https = a.proxy_port;
        library->flags |= HTTP_USE_PROXY;
    }
    if (!CheckExtraHeaders(a.options.headers)) {
        FetchEngine_Stop(&engine);
        TestHost_Stop();
        return 2;
    }
    if (a.has_user)
        FetchEngine_SetCredentials(&engine, a.user, a.password);
    if (!a.data_directory.empty() && !FetchEngine_UseDataDirectory(&engine, a.data_directory)) {
        fprintf(stderr, "qvfetch: %s cannot hold the cache and cookies\n", a.data_directory.c_str());
        FetchEngine_Stop(&engine);
        TestHost_Stop();
        return 2;
    }
    if (!a.trust.empty() && Engine_SetTrustPath(&engine.ctx, a.trust.c_str()) != 0) {
        fprintf(stderr, "qvfetch: the trust folder cannot be set\n");
        FetchEngine_Stop(&engine);
        TestHost_Stop();
        return 2;
    }
    if (a.ssl_versions >= 0) {
        EngineSettings record = {};
        record.value[SET_SSL_VERSIONS].number = a.ssl_versions;
        record.set[SET_SSL_VERSIONS] = 1;
        Settings_Apply(&engine.ctx, &record, 0);
    }
    engine.ctx.loader.max_redirects = a.max_redirects;
    if (a.phase_timeout_s > 0) {
        HttpLibrary *library = &engine.net.library;
        library->timeout_connect = library->timeout_receive = library->timeout_send =
            a.phase_timeout_s * 1000;
    }
    std::vector<LoadHandle *> handles(a.urls.size());
    std::vector<LoadRef *> refs(a.urls.size());
    // The first URL whose body is not written out whole yet, and how much of
    // it was written. With a data directory the bytes stay in the load (a
    // consumed body could not be cached).
    size_t current = 0;
    size_t written = 0;
    size_t submitted = 0;
    auto submit_more = [&] {
        for (; submitted < a.urls.size() && (a.ahead == 0 || submitted < current + a.ahead); submitted++) {
            LoadHandle *handle = FetchEngine_Submit(&engine, a.urls[submitted], a.options);
            if (handle && LoadRef_Create(handle, &refs[submitted]) != 0)
                refs[submitted] = nullptr;
            handles[submitted] = handle;
        }
    };
    submit_more();
    bool keep_bodies = !a.data_directory.empty();
    int exit_status = 0;
    auto release = [&](size_t i) {
        if (refs[i])
            LoadRef_Release(refs[i]);
        if (handles[i])
            LoadHandle_Release(handles[i]);
        refs[i] = nullptr;
        handles[i] = nullptr;
    };
    // Read from the job itself: FetchEngine_Result would copy the body too.
    auto report = [&](size_t i) {
        LoadJob *job = handles[i]->job;
        HandleString headers = job ? job->stream->header_text : nullptr;
        if (!a.quiet) {
            std::string text;
            if (headers) {
                text = EscapedHeaders((const char *)Heap_Lock(headers), Http_HeaderTextLength(headers));
                Heap_Unlock(headers);
            }
            fprintf(stderr, "%s\n", text.c_str());
            if (CertList *chain = LoadHandle_GetSecurityInfo(handles[i])) {
                fprintf(stderr, "qvfetch: %s: %s\n", a.urls[i].c_str(), DescribeChain(chain).c_str());
                const char *protocol = Ssl_VersionName(LoadHandle_GetTlsVersion(handles[i]));
                fprintf(stderr, "qvfetch: %s: protocol %s\n", a.urls[i].c_str(), protocol ? protocol : "?");
            }
        }
        if (job && (job->flags & JOB_FAILED)) {
            fprintf(stderr, "qvfetch: %s: error %d (%s)\n", a.urls[i].c_str(), job->error,
                    Status_Text(job->error));
            exit_status = 1;
        }
    };
    bool done = FetchEngine_Run(&engine, [&] {
        while (current < handles.size()) {
            submit_more();
            if (!handles[current] || (!keep_bodies && !refs[current])) {
                fprintf(stderr, "qvfetch: %s: cannot be fetched\n", a.urls[current].c_str());
                exit_status = 1;
                current++;
                continue;
            }
            size_t count = WriteHeld(handles[current], keep_bodies ? written : 0);
            if (keep_bodies)
                written += count;
            else if (count > 0)
                LoadRef_Consume(refs[current], (int32_t)count);
            if (!LoadHandle_IsComplete(handles[current]))
                return false;
            report(current);
            // Done with it: its memory can serve the loads still coming
            // (a cached response stays with the cache).
            release(current);
            current++;
            written = 0;
        }
        return true;
    }, a.timeout_s * 1000);
    fflush(stdout);
    if (!done) {
        fprintf(stderr, "qvfetch: timed out after %d s\n", a.timeout_s);
        exit_status = 3;
    }
    for (size_t i = 0; i < handles.size(); i++)
        release(i);
    FetchEngine_Stop(&engine);
    TestHost_Stop();
    return exit_status;
}

}  // namespace

int main(int argc, char **argv)
{
    Arguments a;
    if (!Parse(argc, argv, &a)) {
        fprintf(stderr, "usage: qvfetch [-X GET|HEAD|POST] [-d DATA] [-H 'Name: value'] "
                        "[--identity] [--max-redirects N] [--timeout S] [--response-timeout S] "
                        "[--user NAME:PASSWORD] [--data DIR] [--now MS] [--proxy HOST:PORT] [--urls FILE] "
                        "[--ahead N] [-s] [--memory KB] [--trust DIR] [--ssl-versions N] URL...\n"
                        "       qvfetch --window [--user NAME:PASSWORD] [--timeout S] [--data DIR] [--trust DIR]\n"
                        "                [--refuse-certs] [--client-cert N] [--own CERT:KEY]... [--go N]... [--wap] URL...\n"
                        "       qvfetch --window URL --save FILE [--mht]\n"
                        "       qvfetch --open-saved FILE\n"
                        "       qvfetch --boxes [--timeout S] URL\n"
                        "       qvfetch --boxes --composed [--timeout S] ARCHIVE\n"
                        "       qvfetch --forms [--timeout S] URL\n"
                        "       qvfetch [--set NAME=TEXT] [--check NAME[=VALUE]] [--select NAME=VALUE|#N] "
                        "[--choose NAME=PATH] --submit [BUTTON] [--timeout S] URL\n"
                        "       qvfetch --download URL OUT [--download URL OUT]... [--pause-after N] [--limit K] "
                        "[--timeout S]\n"
                        "       qvfetch --search FILE.src TEXT\n"
                        "       qvfetch --crawl URL --depth D [--flags HEX] [--timeout S]\n");
        return 2;
    }
    if (!a.data_directory.empty() && !PrepareDataDirectory(a.data_directory))
        return 2;
    int status = !a.crawl_url.empty()                          ? RunCrawl(a)
                 : a.search                                    ? RunSearch(a)
                 : !a.downloads.empty()                        ? RunDownload(a)
                 : a.submit                                      ? RunSubmit(a)
                 : a.forms                                     ? RunForms(a)
                 : a.boxes                                     ? RunBoxes(a)
                 : !a.open_saved.empty() || !a.save_file.empty() ? RunSaved(a)
                 : a.window                                      ? RunWindow(a)
                                                                 : RunFetch(a);
    std::string shortage = TestHost_MemoryShortage();
    if (status != 0 && !shortage.empty())
        fprintf(stderr, "qvfetch: %s\n", shortage.c_str());
    return status;
}
