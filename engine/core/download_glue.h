// download_glue.h: the download queue's link to the user interface.
//
// The queue (engine/net/download_queue.h) knows nothing of requests or
// frames. The glue gives it:
//   - a content handler: loads of the media types bound with
//     DownloadGlue_Install become downloads, with the data already
//     received; a frame whose load is taken over is told its load ended
//     with reason 6 (handed over, so the load goes on);
//   - a start hook that asks the user interface (kind 2001) before a
//     waiting entry starts, and starts it when the answer is yes;
//   - listener callbacks that post the queue's notices as kinds 2002 (first
//     data), 2003 (type), 2004 (data) and 2005 (finished), each with
//     {queue, entry id} in a block owned by the request;
//   - a change hook that wakes the engine.
// The queue's context and the listeners' context are the EngineContext.
#pragma once

#include <cstdint>

#include "engine/core/content_registry.h"
#include "engine/core/engine_request.h"
#include "engine/net/download_queue.h"

struct EngineContext;

enum : int32_t {
    DOWNLOAD_REQUEST_START = 2001,     // may the entry start? answer 1 yes, 0 no
    DOWNLOAD_REQUEST_HEADERS = 2002,
    DOWNLOAD_REQUEST_TYPE = 2003,
    DOWNLOAD_REQUEST_DATA = 2004,
    DOWNLOAD_REQUEST_FINISHED = 2005,
};

// Argument 0 of the notice requests (kinds 2002 to 2005).
struct DownloadNoticeBlock {
    DownloadQueue *queue;
    int32_t entry;
};

// Argument 0 of a start request (kind 2001): the request the start built.
struct DownloadStartBlock {
    DownloadQueue *queue;
    int32_t entry;
    LoadRequest request;
};

// Content handler (a function handler whose context is the queue).
int DownloadGlue_OnContent(const ContentHandlerRecord *handler, LoadHandle *load, DocumentFrame *frame);
// Start hook: posts kind 2001 with the request; -2 when posted, -1 not.
int DownloadGlue_AskStart(DownloadQueue *queue, int32_t entry, LoadRequest *request);
// The answer of kind 2001: no pauses the entry, yes starts its load.
int DownloadGlue_OnStartAnswer(EngineContext *ctx, EngineRequest *request, RequestAnswer *answer);
// Releases the kept request of kind 2001.
void DownloadGlue_FreeStartRequest(EngineRequest *request, int keep, int32_t kind);
// Posts a notice of the kind: 0 posted, -1 refused, -6 out of memory.
int DownloadGlue_PostNotice(DownloadQueue *queue, int32_t entry, int32_t kind);
// The four listener callbacks (kinds 2002 to 2005).
void DownloadGlue_OnHeaders(DownloadQueue *queue, int32_t listener, int32_t entry);
void DownloadGlue_OnType(DownloadQueue *queue, int32_t listener, int32_t entry);
void DownloadGlue_OnData(DownloadQueue *queue, int32_t listener, int32_t entry);
void DownloadGlue_OnFinished(DownloadQueue *queue, int32_t listener, int32_t entry);
// Change hook: calls the engine's wake callback.
void DownloadGlue_Wake(DownloadQueue *queue, int32_t entry);
// Binds the listener's media type to the download content handler (one
// handler record for every bound type), sets the queue's hooks and context
// and makes it the context's download queue, which every engine step
// schedules. 1, or 0 when memory runs out or the listener has no type.
[[nodiscard]] int DownloadGlue_Install(EngineContext *ctx, DownloadQueue *queue, int32_t listener);
// The engine steps no longer schedule the queue (before it is ended).
void DownloadGlue_Uninstall(EngineContext *ctx, DownloadQueue *queue);
