// external_content.h: content the engine hands to the user interface.
//
// Content the engine does not show itself (media files, archives,
// certificates, anything without a display handler) goes to the user
// interface as external content. The user interface takes a content type,
// or the loads of hosts that match a domain pattern, by adding a group
// (ContentRegistry_AddExternal). Every load handed over becomes a transfer
// under its group: the engine keeps the load running, tells the user
// interface through requests when data first arrives (kind 19), how far it
// has come (kind 21) and when it is complete (kind 20), notes the URL as
// visited, and keeps the transfer until the user interface closes it.
//
// Groups and transfers are nodes of the engine's general IdTree: groups
// under the list's root in registration order, transfers under their group
// in arrival order. A transfer's id is its node id; requests carry it as
// argument 0. The list is stepped by the engine's own step
// (Engine_NextTimeout). Single-threaded.
//
// Transfer states, and the call that moves a transfer on:
//   1 waiting   made by ExternalContent_Start; waits for data or the end
//   2 started   the poll saw data or the end and the group's start callback
//               took it; progress goes out while bytes come in
//   3 complete  the poll saw the end and the end callback told the user
//               interface; the visit is noted; waits for the user interface
//   4 closing   the start callback refused; the next poll closes it
//   5 closed    ExternalContent_Close: the load is stopped and released and
//               the transfer's pending requests are cancelled; the next poll
//               frees the node
#pragma once

#include <cstdint>

#include "engine/base/strings.h"

struct DocumentFrame;
struct EngineContext;
struct IdTree;
struct LoadHandle;
struct LoadRef;

// The list kept in the engine context (made at start step 22).
struct ExternalContentList {
    EngineContext *context;
    int32_t count;                   // kept 0
    IdTree *tree;                    // the engine's general IdTree
    int32_t root;                    // 1-byte root node; the groups are its children
};

enum : int32_t {
    EXTERNAL_WAITING = 1,
    EXTERNAL_STARTED = 2,
    EXTERNAL_COMPLETE = 3,
    EXTERNAL_CLOSING = 4,
    EXTERNAL_CLOSED = 5,
};

enum : int32_t {
    EXTERNAL_GROUP_RECORD_SIZE = 28, // the record-size word of a group
    EXTERNAL_NO_TYPE = -2,           // a group content type that matches no load by type
};

// Group callbacks: (group id, list, transfer id). Start and end answer 0
// when done and nonzero when not (refused, or nothing could be posted).
typedef int (*ExternalTransferFn)(int32_t group, ExternalContentList *list, int32_t transfer);
// Called once for every group at engine end.
typedef void (*ExternalCloseFn)(int32_t group, ExternalContentList *list);

// One group (the body of its node).
struct ExternalGroup {
    int32_t size;                    // EXTERNAL_GROUP_RECORD_SIZE
    int32_t content_type;            // media type id taken; EXTERNAL_NO_TYPE none
    HandleString pattern;            // domain pattern matched against a load's host (owned), or 0
    ExternalTransferFn start;        // when data first arrives
    ExternalTransferFn end;          // when the load is complete
    ExternalCloseFn close;           // at engine end
    EngineContext *context;
};

// One transfer (the body of its node).
struct ExternalTransfer {
    int32_t state;                   // EXTERNAL_*
    LoadRef *load;                   // keeps the load; 0 once closed
    int32_t reported;                // byte count last sent with kind 21
    int32_t content_type;            // the group's
    HandleString pattern;            // the group's (lent), or 0
};

// ---- Groups

// Appends a group with its callbacks (any may be null: start and end then
// answer 0, close does nothing) and a copy of the domain pattern (null or
// empty: none). The group's id, or 0 when memory runs out.
int32_t ExternalContent_AddGroup(ExternalContentList *list, int32_t content_type, const char *pattern,
                                 ExternalTransferFn start, ExternalTransferFn end, ExternalCloseFn close);
// The user interface takes a content type (or, with EXTERNAL_NO_TYPE and a
// pattern, the loads of matching hosts): a group whose start and end
// callbacks post request kinds 19 and 20, and, for a type id of 0 or more,
// the type bound to the registry's first external handler (made when there
// is none). `keep` is not read. 1, or 0 when the group or the binding
// could not be made.
int ContentRegistry_AddExternal(ExternalContentList *list, int32_t content_type, const char *pattern,
                                int32_t keep, EngineContext *engine);

// ---- Transfers

// The dispatch of an external handler (installed as the frames' external
// start hook): the first group whose type is the load's, else the first
// whose pattern matches the load's host, takes the load as a new transfer,
// and the list is polled once. The frame's own incoming load then ends
// without stopping its job (a frame made for a frame element that shows
// nothing yet gets an empty placeholder document); any other load handle is
// released (the transfer holds its own reference). 0; -5 no group or no
// transfer could be made (the caller runs the unhandled path, the load
// stays the caller's); -6 the placeholder could not be loaded.
int ExternalContent_Start(EngineContext *ctx, LoadHandle *load, DocumentFrame *frame);
// Steps every transfer in order and frees the closed ones: the
// milliseconds until the list needs another step (0 at once,
// 0x7fffffff nothing waits).
int32_t ExternalContent_Poll(ExternalContentList *list);
// Closes a transfer (the user interface is done with it, or cancels it):
// its load is stopped and released and its pending requests of kinds 19 to
// 21 are cancelled. An id that is no open transfer of the list is ignored.
void ExternalContent_Close(ExternalContentList *list, int32_t transfer);
// At engine end: stops and releases every transfer's load, calls every
// group's close callback and frees the groups' patterns. The nodes go with
// the tree.
void ExternalContent_CloseAll(ExternalContentList *list);
// Copies a transfer out (its LoadRef is lent: the user interface reads the
// load's job and data through it). 1, or 0 when the id is no transfer of
// the list that is still there.
int ExternalContent_GetTransfer(ExternalContentList *list, int32_t transfer, ExternalTransfer *out);
