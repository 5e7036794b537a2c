// engine_steps.h: the scheduler steps that the pump runs.
#pragma once

#include <cstdint>

struct BrowserWindow;
struct DocumentFrame;
struct EngineContext;

// The engine's own step: runs the loader, the page module and every window
// of both rings, and returns the milliseconds until it must run again (0 at
// once, ENGINE_NO_DEADLINE nothing pending). While it runs, posted requests
// do not wake the pump. 0 whenever requests are pending or a part asked to
// run again; while the network is busy at least the settings' minimum
// network delay.
int32_t Engine_NextTimeout(EngineContext *ctx);
// The layout pass over all windows that runs while requests are held.
int32_t Engine_LayoutPass(EngineContext *ctx);
// The loader's tick (which runs the http handler's pump with the connection
// pool's idle check): its delay; *network_busy gets the network jobs still
// busy.
int32_t Engine_TimerDeadline(EngineContext *ctx, int32_t *network_busy);
// One step of a window: its loads' progress, every frame's step and the
// dispatch of frames whose load's headers arrived. ENGINE_NO_DEADLINE for
// no window.
int32_t BrowserWindow_Step(EngineContext *ctx, BrowserWindow *window);
// The window step's dispatch of a frame whose step answered 2 (the
// context's override, or Frame_DispatchLoad); a result other than -5, -2
// or 0 ends the load with reason 5 unless the handler already replaced or
// ended it. The dispatch result.
int BrowserWindow_DispatchFrame(EngineContext *ctx, DocumentFrame *frame);
// Hands the frame's current load to its content handler: the handler's
// result, -1 while the load is not ready, -5 when nothing handles it (the
// unhandled-load path has run).
int Frame_DispatchLoad(EngineContext *ctx, DocumentFrame *frame);
// A current load that the cache could not serve (-185 expired, -186 not
// cached): a history load gets the expired-content page as its body (0);
// any other load counts as not ready (1), its -185 cleared.
int Frame_ServeExpiredContent(EngineContext *ctx, DocumentFrame *frame);
