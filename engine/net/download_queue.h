// download_queue.h: the user's downloads, with pause and resume.
//
// A DownloadQueue holds entries (one per URL, compared without the
// fragment) and listener records in one IdTree. An entry is started when
// the user interface sets it waiting (state 2), within the running limit;
// its load is fed from DownloadQueue_Schedule, and its bytes go to the
// target file when the user interface calls Download_WriteData. A paused
// entry set waiting again asks for the rest with "Range: bytes=N-" and
// "If-Range:" with the recorded validator; the answer decides how the
// file goes on: a 206 starting at the written count appends, anything
// else rewrites the file from its start.
//
// Files are opened, written and closed through the host's file services
// (HostFileServices); the queue refuses to start without them.
// Single-threaded.
//
// Usage:
//     DownloadQueue queue;
//     DownloadQueue_Init(&queue, loader);
//     int32_t entry = Download_Add(&queue, url, 0);
//     Download_SetFile(&queue, entry, "/tmp/out.zip");
//     Download_SetState(&queue, entry, DOWNLOAD_WAITING);
//     ... DownloadQueue_Schedule(&queue); Download_WriteData(&queue, entry); ...
//     DownloadQueue_Term(&queue);
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/base/id_tree.h"
#include "engine/base/strings.h"
#include "engine/net/host_net.h"

struct LoadHandle;
struct LoadRef;
struct LoadRequest;
struct ResourceLoader;
struct DownloadQueue;

// Entry states (the low nibble of DownloadEntry::state).
enum : uint32_t {
    DOWNLOAD_FREE = 0,
    DOWNLOAD_STOPPED = 1,     // added, finished or failed
    DOWNLOAD_WAITING = 2,     // waiting to start
    DOWNLOAD_RUNNING = 3,
    DOWNLOAD_PAUSED = 4,      // load stopped; fed until its data are consumed
    DOWNLOAD_REMOVED = 5,     // freed by the next schedule pass
    DOWNLOAD_STATE_MASK = 0xf,
};

// Entry flags (above the state nibble).
constexpr uint32_t DOWNLOAD_DEFERRED = 0x10;      // the start waits for the user's answer
constexpr uint32_t DOWNLOAD_COMPLETE = 0x20;      // written equals total
constexpr uint32_t DOWNLOAD_FAILED = 0x40;
constexpr uint32_t DOWNLOAD_NEVER_RESUME = 0x80;  // a restart asks for the whole body

enum : int32_t {
    DOWNLOAD_NO_TYPE = -2,          // content type not known yet
    DOWNLOAD_LISTENER_DEFAULT = 0,  // listener kinds
    DOWNLOAD_LISTENER_BY_TYPE = 1,
    DOWNLOAD_TYPE_NEVER = -2,       // a listener media type that matches no load
    DOWNLOAD_EXTENSIONS_MAX = 256,  // bytes of a listener's extension list
};

// Request flags of a download load: bypass the cache, top-level, identity
// coding, and 0x10000000 kept for the HTTP layer's download marking.
constexpr uint32_t DOWNLOAD_REQUEST_FLAGS = 0x11002200;
constexpr int32_t DOWNLOAD_IDLE = INT32_MAX;   // DownloadQueue_Schedule: nothing to do

// Listener callbacks: the queue, the listener's id and the entry's id.
typedef void (*DownloadNoticeFn)(DownloadQueue *queue, int32_t listener, int32_t entry);
typedef void (*DownloadStopFn)(DownloadQueue *queue, int32_t listener);

// A listener as given to DownloadQueue_AddListener (the queue keeps a copy
// of the record and of the extension text).
struct DownloadListener {
    int32_t size;                 // bytes of the stored record (set by the queue)
    int32_t kind;                 // DOWNLOAD_LISTENER_*
    int32_t media_type;           // bound media type; -1 none; DOWNLOAD_TYPE_NEVER
    DownloadStopFn on_stop;       // any may be null
    DownloadNoticeFn on_headers;  // first data of a load (total and validators known)
    DownloadNoticeFn on_type;     // the content type changed
    DownloadNoticeFn on_data;     // more data arrived
    DownloadNoticeFn on_finished; // the load ended
    void *context;                // the host's
    const char *extensions;       // "zip", "gz gzip tgz"; null or empty matches every URL
};

// One download (the body of its node).
struct DownloadEntry {
    int32_t listener;             // 0 none
    uint32_t state;               // state nibble and DOWNLOAD_* flags
    LoadRef *load;                // the running load, or 0
    Atom url;                     // one reference
    Atom origin;                  // or 0; one reference
    int32_t content_type;         // DOWNLOAD_NO_TYPE none yet
    int64_t total;                // -1 unknown
    int64_t written;              // bytes of the file written by earlier loads: the resume offset
    int64_t received;             // bytes the current load had received at the last look
    int64_t load_written;         // bytes of the current load the file took
    int32_t last_received;        // the stream's counter at the last look (wraps)
    int32_t looked;               // 1 once the first data of the load were seen
    HandleString validators[2];   // entity tag and last-modified copies, or 0
    HandleString file_name;       // target engine path, or 0
    HostFile file;                // -1 none
};

// Asked before a waiting entry starts: 0 go on, -2 deferred (the hook
// keeps the request, which the call then no longer owns), else a failure.
typedef int (*DownloadStartHook)(DownloadQueue *queue, int32_t entry, LoadRequest *request);
typedef void (*DownloadChangeHook)(DownloadQueue *queue, int32_t entry);

struct DownloadQueue {
    IdTree tree;                  // entries and listener records
    ResourceLoader *loader;
    int32_t listeners;            // parent node of the listener records
    int32_t downloads;            // parent node of the entries, in order of addition
    int32_t running;              // entries in state 3
    int32_t waiting;              // entries in state 2
    int32_t running_limit;        // 0 no limit
    DownloadStartHook start_hook; // or null
    DownloadChangeHook change_hook;
    void *context;                // for the hooks
    HostFiles files;              // copied at init
};

// Results: 0, -6 out of memory, -8 invalid, -15 no host file services.
[[nodiscard]] int DownloadQueue_Init(DownloadQueue *queue, ResourceLoader *loader);
// Stops everything (DownloadQueue_StopAll) and frees the tree.
void DownloadQueue_Term(DownloadQueue *queue);
// Checks the queue's records: counters match the states, every entry's
// fields are in range. 1 sound, 0 not.
int DownloadQueue_Check(DownloadQueue *queue);

int32_t Download_Add(DownloadQueue *queue, Atom url, Atom origin);
int32_t Download_AddFromLoad(DownloadQueue *queue, LoadHandle *handle);
int32_t Download_FindByUrl(DownloadQueue *queue, Atom url);
void Download_SetState(DownloadQueue *queue, int32_t entry, uint32_t state);
int Download_SetListener(DownloadQueue *queue, int32_t entry, int32_t listener);
int Download_SetFile(DownloadQueue *queue, int32_t entry, const char *path);
int64_t Download_WriteData(DownloadQueue *queue, int32_t entry);
int Download_Pause(DownloadQueue *queue, int32_t entry);
int Download_Remove(DownloadQueue *queue, int32_t entry);
// A copy of the entry's record (false when the id names no entry).
bool Download_Get(DownloadQueue *queue, int32_t entry, DownloadEntry *out);

int Download_Start(DownloadQueue *queue, int32_t entry);
// Submits the request (the caller releases it) and opens the file.
int Download_StartLoad(DownloadQueue *queue, int32_t entry, LoadRequest *request);
int Download_OpenFile(DownloadQueue *queue, int32_t entry, int append);
int32_t Download_Feed(DownloadQueue *queue, int32_t entry);
void Download_Finish(DownloadQueue *queue, int32_t entry);

int32_t DownloadQueue_Schedule(DownloadQueue *queue);
void DownloadQueue_StopAll(DownloadQueue *queue);
int32_t DownloadQueue_AddListener(DownloadQueue *queue, const DownloadListener *record);
int32_t DownloadQueue_FindListener(DownloadQueue *queue, int32_t kind, int32_t media_type,
                                   const char *url, int32_t length);
// A copy of a listener record (its extension text not included).
bool DownloadQueue_GetListener(DownloadQueue *queue, int32_t listener, DownloadListener *out);
