// qvtestplugin.cpp: a plug-in library the tests build and load. It logs
// every call it receives, with its arguments, one line each, to the file
// named by QV_PLUGIN_LOG (appending), and does what the element's
// arguments script:
//   stype=N            stream type asked for in new stream (1, 3 or 4)
//   writeready=N       the write-ready answer (default 65536)
//   pause=K            the first K write-ready calls answer 0
//   writefail=N        the N-th write answers -1
//   windowless=0|1     set value 102 in new
//   geturl=URL         at the first set window: get URL notify (target from
//   target=NAME        "target", none without), notify data 7
//   posturl=URL        at the first set window: post URL notify with
//   postbuf=TEXT       TEXT as the buffer ("\n" written as "\\n")
//   timer=MS           a host timer of that interval, logging each run
//   paint=RRGGBB       a paint event fills the whole window in that colour
//                      through the host's display record
//   events=pass        events other than paint are answered 0 (not taken)
//   urls=1             at the first set window: log the host services'
//                      document URL and base URL
// Bytes handed to write are appended to QV_PLUGIN_LOG.data; a file given
// by stream as file is copied to QV_PLUGIN_LOG.asfile and its mode logged.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/core/display_record.h"
#include "engine/viewer/plugin_host.h"

namespace {

// The browser's function table. NP_Initialize stores the pointer and NP_Shutdown clears it, so
// code that calls into the browser first tests it for null.
const NPNetscapeFuncs *browser;

// The state of one plug-in instance. p_new allocates it and hangs it on npp->pdata, and p_destroy
// deletes it. The value -1 in windowless, timer and paint means "not scripted", because 0 is a
// real request there: paint=000000 is black.
struct Script {
    int stype = NP_NORMAL;
    int writeready = 65536;
    int pause = 0;
    int writefail = 0;
    int windowless = -1;
    std::string geturl, target, posturl, postbuf;
    // Keeps an empty target apart from an absent one: target="" sends an empty string, no target
    // sends null.
    bool has_target = false;
    int timer = -1;
    long paint = -1;
    bool pass = false;
    bool urls = false;
    // Window and size come from the latest set window call; a paint event fills that area.
    void *window = nullptr;
    int32_t width = 0, height = 0;
    // Both counters run for the whole life of the instance. A new stream does not reset them, so
    // pause and writefail count across streams.
    int writes = 0, readies = 0;
    bool window_seen = false;
};

// Opens and closes the file for each line, so what was logged is already in the file if the
// process dies in a later call. Without QV_PLUGIN_LOG nothing is written.
void log_line(const std::string &line)
{
    const char *path = std::getenv("QV_PLUGIN_LOG");
    if (!path)
        return;
    if (FILE *f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

// The caller's mode decides what happens to old content: "a" adds to it, "w" replaces it. With "w"
// and no bytes it leaves an empty file.
void append_file(const char *suffix, const void *bytes, size_t n, const char *mode)
{
    const char *path = std::getenv("QV_PLUGIN_LOG");
    if (!path)
        return;
    std::string name = std::string(path) + suffix;
    if (FILE *f = std::fopen(name.c_str(), mode)) {
        // An empty call may pass null for the bytes, which must not reach fwrite.
        if (n)
            std::fwrite(bytes, 1, n, f);
        std::fclose(f);
    }
}

// Gives null for a null instance and after p_destroy has cleared pdata, so callers must allow for
// a missing script.
Script *script_of(NPP npp) { return npp ? (Script *)npp->pdata : nullptr; }

// Turns the two characters backslash and n into one newline and copies everything else, other
// backslashes included. Reading p[1] is within bounds because at the last character it is the
// terminator.
std::string unescape(const char *text)
{
    std::string out;
    for (const char *p = text; *p; p++) {
        if (p[0] == '\\' && p[1] == 'n') {
            out += '\n';
            p++;
        } else {
            out += *p;
        }
    }
    return out;
}

// Builds the script from the element's arguments. Names must match exactly, unknown ones are
// ignored, and of two equal names the later one wins. The logged argc is the raw count, so it
// includes a separator entry.
int16_t p_new(const char *type, NPP npp, uint16_t mode, int16_t argc, char **argn, char **argv, NPSavedData *)
{
    auto *s = new Script();
    npp->pdata = s;
    std::string line = "New type=" + std::string(type ? type : "") + " mode=" + std::to_string(mode) +
                       " argc=" + std::to_string(argc);
    for (int i = 0; i < argc; i++) {
        if (!argv[i])
            continue;   // the PARAM separator
        std::string n = argn[i];
        const char *v = argv[i];
        // Text that is not a number counts as 0 here. Only paint is read as hexadecimal, so
        // paint=FF0000 is stored as 0xFF0000.
        if (n == "stype") s->stype = std::atoi(v);
        else if (n == "writeready") s->writeready = std::atoi(v);
        else if (n == "pause") s->pause = std::atoi(v);
        else if (n == "writefail") s->writefail = std::atoi(v);
        else if (n == "windowless") s->windowless = std::atoi(v);
        else if (n == "geturl") s->geturl = v;
        else if (n == "target") s->target = v, s->has_target = true;
        else if (n == "posturl") s->posturl = v;
        else if (n == "postbuf") s->postbuf = unescape(v);
        else if (n == "timer") s->timer = std::atoi(v);
        else if (n == "paint") s->paint = std::strtol(v, nullptr, 16);
        else if (n == "events") s->pass = std::string(v) == "pass";
        else if (n == "urls") s->urls = std::string(v) == "1";
    }
    log_line(line);
    // The value travels in the pointer argument itself, not behind it. The test is for 0 and up so
    // that windowless=0 is sent too.
    if (s->windowless >= 0 && browser)
        browser->setvalue(npp, NPN_VAR_WINDOWLESS, (void *)(intptr_t)s->windowless);
    return NPERR_NO_ERROR;
}

int16_t p_destroy(NPP npp, NPSavedData **)
{
    log_line("Destroy");
    // Clearing pdata after the delete makes script_of answer null rather than a dangling pointer.
    delete script_of(npp);
    npp->pdata = nullptr;
    return NPERR_NO_ERROR;
}

void on_timer(NPP npp, uint32_t flags, int64_t)
{
    log_line("Timer flags=" + std::to_string(flags));
    (void)npp;
}

// Each call logs and stores the window's size; the scripted requests below run once per instance.
int16_t p_setwindow(NPP npp, NPWindow *w)
{
    Script *s = script_of(npp);
    log_line("SetWindow w=" + std::to_string(w->width) + " h=" + std::to_string(w->height));
    if (s) {
        s->window = w->window;
        s->width = (int32_t)w->width;
        s->height = (int32_t)w->height;
    }
    if (!s || s->window_seen || !browser)
        return NPERR_NO_ERROR;
    // Set before the requests go out, so a set window call arriving from inside one of them does
    // not send them again.
    s->window_seen = true;
    if (!s->geturl.empty()) {
        // The 7 comes back as data in p_urlnotify; the post below uses 9, so the log shows which
        // request ended.
        int16_t r = browser->geturlnotify(npp, s->geturl.c_str(), s->has_target ? s->target.c_str() : nullptr,
                                          (void *)7);
        log_line("GetURLNotify=" + std::to_string(r));
    }
    if (!s->posturl.empty()) {
        // The length leaves out the string's terminator, and the 0 after the buffer says that it
        // holds the data itself, not a file name.
        int16_t r = browser->posturlnotify(npp, s->posturl.c_str(), s->has_target ? s->target.c_str() : nullptr,
                                           (uint32_t)s->postbuf.size(), s->postbuf.data(), 0, (void *)9);
        log_line("PostURLNotify=" + std::to_string(r));
    }
    // Reset to null if the query fails, so the steps below need to test only this pointer.
    const PluginHostServices *services = nullptr;
    if (browser->getvalue(npp, NPN_VAR_HOST_SERVICES, &services) != NPERR_NO_ERROR)
        services = nullptr;
    if (s->timer >= 0 && services)
        services->set_timer(npp, s->timer, on_timer);
    if (s->urls && services) {
        // Both strings are given back through the browser's memfree, not free or delete, since the
        // host allocated them.
        char *document = services->document_url(npp);
        char *base = services->base_url(npp);
        log_line(std::string("DocumentUrl=") + (document ? document : "(null)"));
        log_line(std::string("BaseUrl=") + (base ? base : "(null)"));
        browser->memfree(document);
        browser->memfree(base);
    }
    return NPERR_NO_ERROR;
}

int16_t p_newstream(NPP npp, const char *type, NPStream *stream, uint8_t, uint16_t *stype)
{
    Script *s = script_of(npp);
    log_line("NewStream type=" + std::string(type ? type : "") + " url=" + (stream->url ? stream->url : "") +
             " end=" + std::to_string(stream->end));
    // Empties the data file, so it holds the bytes of the latest stream, and exists even if that
    // stream brings none.
    append_file(".data", nullptr, 0, "w");
    *stype = (uint16_t)(s ? s->stype : NP_NORMAL);
    return NPERR_NO_ERROR;
}

int16_t p_destroystream(NPP, NPStream *, int16_t reason)
{
    log_line("DestroyStream reason=" + std::to_string(reason));
    return NPERR_NO_ERROR;
}

void p_asfile(NPP, NPStream *, const char *fname)
{
    struct stat st = {};
    std::string line = "StreamAsFile";
    // lstat does not follow links, so a symbolic link would show its own mode and size.
    if (fname && lstat(fname, &st) == 0) {
        char mode[8];
        // The mask drops the file type and keeps the permission bits, so a file only its owner may
        // read and write logs as mode=0600.
        std::snprintf(mode, sizeof mode, "%04o", (unsigned)(st.st_mode & 07777));
        line += std::string(" mode=") + mode + " size=" + std::to_string((long long)st.st_size);
        if (FILE *f = std::fopen(fname, "rb")) {
            std::string bytes;
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
                bytes.append(buf, n);
            std::fclose(f);
            append_file(".asfile", bytes.data(), bytes.size(), "w");
        }
        const char *path = std::getenv("QV_PLUGIN_LOG");
        if (path)
            append_file(".asfile.name", fname, std::strlen(fname), "w");
    } else {
        line += " missing";
    }
    log_line(line);
}

int32_t p_writeready(NPP npp, NPStream *)
{
    Script *s = script_of(npp);
    int n = s ? ++s->readies : 0;
    // The counter is raised before the test, so it starts at 1. With pause=2 calls 1 and 2 answer
    // 0 and call 3 answers writeready.
    int32_t answer = s && n <= s->pause ? 0 : s ? s->writeready : 0;
    log_line("WriteReady=" + std::to_string(answer));
    return answer;
}

int32_t p_write(NPP npp, NPStream *, int32_t offset, int32_t len, void *buffer)
{
    Script *s = script_of(npp);
    int n = s ? ++s->writes : 0;
    // Only the N-th write fails, and its bytes are not stored. With writefail=3 writes 1 and 2 are
    // appended, 3 answers -1, and a fourth would be stored again. The default 0 turns this off.
    if (s && s->writefail && n == s->writefail) {
        log_line("Write offset=" + std::to_string(offset) + " len=" + std::to_string(len) + " -> -1");
        return -1;
    }
    append_file(".data", buffer, (size_t)len, "a");
    log_line("Write offset=" + std::to_string(offset) + " len=" + std::to_string(len));
    return len;
}

int16_t p_event(NPP npp, void *event)
{
    Script *s = script_of(npp);
    auto *e = (PluginEvent *)event;
    log_line("Event kind=" + std::to_string(e->kind) + " x=" + std::to_string(e->x) + " y=" + std::to_string(e->y));
    // Other events are reported as taken (1) unless the script says events=pass. A paint event
    // answers 1 even when nothing is drawn.
    if (e->kind != PLUGIN_EVENT_PAINT)
        return s && s->pass ? 0 : 1;
    const PluginHostServices *services = nullptr;
    if (s && s->paint >= 0 && s->window && browser &&
        browser->getvalue(npp, NPN_VAR_HOST_SERVICES, &services) == NPERR_NO_ERROR && services) {
        const PluginDisplayRecord *d = services->display_record(npp);
        Rect all = {0, 0, s->width, s->height};
        if (d && d->fill_rect)
            d->fill_rect((DisplayView)s->window, (DisplayGc)e->gc, &all, (uint32_t)s->paint);
    }
    return 1;
}

void p_urlnotify(NPP, const char *url, int16_t reason, void *data)
{
    log_line("URLNotify url=" + std::string(url ? url : "") + " reason=" + std::to_string(reason) +
             " data=" + std::to_string((intptr_t)data));
}

}  // namespace

// Fills the host's table with this plug-in's functions. The slots set to null are calls it does
// not offer. A null table is refused before anything is logged.
extern "C" __attribute__((visibility("default"))) int16_t NP_GetEntryPoints(NPPluginFuncs *f)
{
    if (!f)
        return NPERR_GENERIC_ERROR;
    f->size = PLUGIN_FUNCS_SIZE;
    f->version = 0;
    f->newp = p_new;
    f->destroy = p_destroy;
    f->setwindow = p_setwindow;
    f->newstream = p_newstream;
    f->destroystream = p_destroystream;
    f->asfile = p_asfile;
    f->writeready = p_writeready;
    f->write = p_write;
    f->print = nullptr;
    f->event = p_event;
    f->urlnotify = p_urlnotify;
    f->javaClass = nullptr;
    f->getvalue = nullptr;
    f->setvalue = nullptr;
    log_line("GetEntryPoints");
    return NPERR_NO_ERROR;
}

// The media types, extensions and descriptions: "type:extensions:description;...".
extern "C" __attribute__((visibility("default"))) const char *NP_GetMIMEDescription()
{
    return "application/x-qvtest:qvt:Quorvel test;application/x-qvtest2:qvt2,qv2:Quorvel test 2";
}

// Keeps the pointer, not a copy, so the table must stay valid until NP_Shutdown.
extern "C" __attribute__((visibility("default"))) int16_t NP_Initialize(const NPNetscapeFuncs *funcs)
{
    browser = funcs;
    log_line("Initialize size=" + std::to_string(funcs ? funcs->size : 0) +
             " version=" + std::to_string(funcs ? funcs->version : 0));
    return NPERR_NO_ERROR;
}

extern "C" __attribute__((visibility("default"))) int16_t NP_Shutdown()
{
    browser = nullptr;
    log_line("Shutdown");
    return NPERR_NO_ERROR;
}
