// plugin_host.h: the records of the Netscape plug-in interface as this
// engine lays them out (the instance, window and stream records, the
// plug-in's and the browser's function tables) and the engine's own table
// of further host services, with the two constant tables plug-ins call
// back through. Written from the interface's tables in native 64-bit
// layout (pointers are 8 bytes); no outside plug-in header is used. A
// plug-in library built for this engine includes this file.
#pragma once

#include <cstdint>

// Status answers of the interface.
enum : int16_t { NPERR_NO_ERROR = 0, NPERR_GENERIC_ERROR = 1, NPERR_OUT_OF_MEMORY = 5 };
// Reasons of destroy stream and URL notify.
enum : int16_t { NPRES_DONE = 0, NPRES_NETWORK_ERR = 1, NPRES_USER_BREAK = 2 };
// Stream types a plug-in asks for in new stream.
enum : uint16_t { NP_NORMAL = 1, NP_SEEK = 2, NP_ASFILE = 3, NP_ASFILEONLY = 4 };
// Instance modes of new.
enum : uint16_t { NP_EMBED = 1, NP_FULL = 2 };
// Get-value variable of the host-services table; set-value variable of the
// window kind (true: windowless).
enum : int32_t { NPN_VAR_HOST_SERVICES = 101, NPN_VAR_WINDOWLESS = 102 };
// The timer interval that fires on every pass of the engine's deadline computation.
enum : int32_t { PLUGIN_TIMER_EVERY_PASS = 0x7fffffff };

struct NPP_t {
    void *pdata;   // the plug-in's word
    void *ndata;   // the engine's word: the instance while it is locked
};
typedef NPP_t *NPP;

struct NPRect {
    uint16_t top, left, bottom, right;
};
struct NPWindow {
    void *window;          // the view's handle
    int32_t x, y;
    uint32_t width, height;
    NPRect clip;           // left 0
    int32_t type;          // left 0
};

struct NPStream {
    void *pdata;           // the plug-in's word
    void *ndata;           // the engine's word: the stream record
    const char *url;
    uint32_t end;          // expected length, 0 unknown
    uint32_t lastmodified; // 0
    void *notifyData;
    void *view;            // the page view (engine's)
    void *resource;        // the stream record (engine's)
};

struct NPSavedData {
    int32_t len;
    void *buf;
};

// An event handed to a plug-in's event function.
enum : int32_t { PLUGIN_EVENT_KEY = 1, PLUGIN_EVENT_PEN_DOWN = 3, PLUGIN_EVENT_PEN_UP = 4,
                 PLUGIN_EVENT_PEN_MOVE = 5, PLUGIN_EVENT_PAINT = 10 };
struct PluginEvent {
    int32_t kind;          // PLUGIN_EVENT_*
    int32_t x, y;          // pen position in the plug-in's window
    int32_t key;           // key code of a key event
    void *gc;              // graphics context of a paint event
};

typedef int16_t (*NPP_NewFn)(const char *type, NPP instance, uint16_t mode, int16_t argc, char **argn,
                             char **argv, NPSavedData *saved);
typedef int16_t (*NPP_DestroyFn)(NPP instance, NPSavedData **saved);
typedef int16_t (*NPP_SetWindowFn)(NPP instance, NPWindow *window);
typedef int16_t (*NPP_NewStreamFn)(NPP instance, const char *type, NPStream *stream, uint8_t seekable,
                                   uint16_t *stype);
typedef int16_t (*NPP_DestroyStreamFn)(NPP instance, NPStream *stream, int16_t reason);
typedef void (*NPP_StreamAsFileFn)(NPP instance, NPStream *stream, const char *fname);
typedef int32_t (*NPP_WriteReadyFn)(NPP instance, NPStream *stream);
typedef int32_t (*NPP_WriteFn)(NPP instance, NPStream *stream, int32_t offset, int32_t len, void *buffer);
typedef void (*NPP_PrintFn)(NPP instance, void *print);
typedef int16_t (*NPP_HandleEventFn)(NPP instance, void *event);
typedef void (*NPP_URLNotifyFn)(NPP instance, const char *url, int16_t reason, void *notifyData);
typedef void *(*NPP_GetJavaClassFn)();
typedef int16_t (*NPP_GetValueFn)(NPP instance, int32_t variable, void *value);
typedef int16_t (*NPP_SetValueFn)(NPP instance, int32_t variable, void *value);

// The plug-in's table: size (PLUGIN_FUNCS_SIZE), version 0, then its
// functions in the interface's order; any may be null.
enum : uint16_t { PLUGIN_FUNCS_SIZE = 60 };
struct NPPluginFuncs {
    uint16_t size;
    uint16_t version;
    NPP_NewFn newp;
    NPP_DestroyFn destroy;
    NPP_SetWindowFn setwindow;
    NPP_NewStreamFn newstream;
    NPP_DestroyStreamFn destroystream;
    NPP_StreamAsFileFn asfile;
    NPP_WriteReadyFn writeready;
    NPP_WriteFn write;
    NPP_PrintFn print;
    NPP_HandleEventFn event;
    NPP_URLNotifyFn urlnotify;
    NPP_GetJavaClassFn javaClass;
    NPP_GetValueFn getvalue;
    NPP_SetValueFn setvalue;
};

// The browser's table, 21 slots in the interface's order. Its size word
// is the table's native size; version 9.
enum : uint16_t { BROWSER_FUNCS_VERSION = 9 };
struct NPNetscapeFuncs {
    uint16_t size;
    uint16_t version;
    int16_t (*geturl)(NPP npp, const char *url, const char *target);
    int16_t (*posturl)(NPP npp, const char *url, const char *target, uint32_t len, const char *buf,
                       uint8_t file);
    int16_t (*requestread)(NPStream *stream, void *ranges);
    int16_t (*newstream)(NPP npp, const char *type, const char *target, NPStream **stream);
    int32_t (*write)(NPP npp, NPStream *stream, int32_t len, void *buffer);
    int16_t (*destroystream)(NPP npp, NPStream *stream, int16_t reason);
    void (*status)(NPP npp, const char *message);
    const char *(*uagent)(NPP npp);
    void *(*memalloc)(uint32_t size);
    void (*memfree)(void *ptr);
    uint32_t (*memflush)(uint32_t size);
    void (*reloadplugins)(uint8_t reload);
    void *(*getJavaEnv)();
    void *(*getJavaPeer)(NPP npp);
    int16_t (*geturlnotify)(NPP npp, const char *url, const char *target, void *notifyData);
    int16_t (*posturlnotify)(NPP npp, const char *url, const char *target, uint32_t len, const char *buf,
                             uint8_t file, void *notifyData);
    int16_t (*getvalue)(NPP npp, int32_t variable, void *value);
    int16_t (*setvalue)(NPP npp, int32_t variable, void *value);
    void (*invalidaterect)(NPP npp, NPRect *rect);
    void (*invalidateregion)(NPP npp, void *region);
    void (*forceredraw)(NPP npp);
};

struct PluginDisplayRecord;
struct FontDescription;
typedef void (*PluginTimerFn)(NPP npp, uint32_t flags, int64_t now);

// The engine's further services, reached with get value NPN_VAR_HOST_SERVICES.
// Texts come in engine memory, freed with the browser table's memfree.
struct PluginHostServices {
    uint32_t size;
    char *(*document_url)(NPP npp);
    char *(*base_url)(NPP npp);
    char *(*proxy_host)(NPP npp);
    char *(*no_proxy_hosts)(NPP npp);
    int32_t (*use_proxy)(NPP npp);
    int32_t (*proxy_port)(NPP npp);
    int32_t (*proxy_port2)(NPP npp);
    int32_t (*use_http11_over_proxy)(NPP npp);
    const PluginDisplayRecord *(*display_record)(NPP npp);
    const uint8_t *(*lock_stream_data)(NPP npp, NPStream *stream, int64_t *length);
    void (*unlock_stream_data)(NPP npp, NPStream *stream);
    void (*set_timer)(NPP npp, int32_t interval, PluginTimerFn callback);
    void (*clear_timer)(NPP npp);
    uint32_t (*option_word)(NPP npp);
    void *(*create_font)(NPP npp, const char *faces, const FontDescription *description, uint32_t charset);
};

// The entry points a plug-in library exports.
typedef int16_t (*NP_GetEntryPointsFn)(NPPluginFuncs *functions);
typedef int16_t (*NP_InitializeFn)(const NPNetscapeFuncs *browser);
typedef int16_t (*NP_ShutdownFn)();

struct PluginRegistry;
struct PluginInstance;

// The two constant tables (plugin_host.cpp).
extern const NPNetscapeFuncs PluginHost_BrowserFunctions;
extern const PluginHostServices PluginHost_Services;

// How the host functions reach the registry of an NPP (the engine's one
// registry; set by the registry at init, cleared at its end).
extern PluginRegistry *PluginHost_Registry;

// URL requests of plug-ins, carried out by the page side: a request
// without a target becomes a stream of the instance (notify: URL notify
// wanted with that word); with a target it is a navigation of the named
// frame. NPERR_* answers.
struct PluginUrlRequest {
    const char *url;             // as the plug-in gave it
    const char *target;          // null: a stream for the plug-in
    int post;                    // 1 POST, 0 GET
    const char *const *header_names;   // header lines of a post, trimmed
    const int32_t *header_name_lengths;
    const char *const *header_values;
    const int32_t *header_value_lengths;
    int32_t header_count;
    const char *body;            // the body of a post
    int64_t body_length;
    int notify;
    void *notify_data;
};
struct PluginUrlHooks {
    int16_t (*submit)(PluginRegistry *registry, PluginInstance *instance, const PluginUrlRequest *request);
};
extern PluginUrlHooks PluginHost_UrlHooks;

// Bounds of a post buffer's header lines.
enum : int32_t { PLUGIN_POST_MAX_HEADERS = 64 };
// Splits a post buffer into header lines and body: with a line break in
// the buffer, each line up to the first empty one is "name: value" (a
// line without ':' fails); a buffer without a line break is all body.
// names/values point into the buffer. NPERR_NO_ERROR with *count and
// *body_offset, or NPERR_GENERIC_ERROR (also past PLUGIN_POST_MAX_HEADERS).
int16_t PluginHost_SplitPost(const char *buffer, int64_t length, const char **names, int32_t *name_lengths,
                             const char **values, int32_t *value_lengths, int32_t *count, int64_t *body_offset);
