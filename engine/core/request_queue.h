// request_queue.h: the queue that carries requests to the listeners.
//
// Posting copies a request into a node of the context's IdTree and wakes the
// pump; the pump takes requests first-in first-out (urgent posts go to the
// front) into holders and hands them to its listeners. Owners that go away
// (a frame stopping, a window destroyed, a network job ending) cancel the
// requests that speak of them with a RequestFilter: pending ones end at once
// through their done function, ones already taken are flagged so that their
// later answer is ignored.
//
// A request is in exactly one place at a time: the poster's stack, a node of
// the pending (or held) list, a holder, or nowhere.
#pragma once

#include <cstdint>

#include "engine/core/engine_request.h"

struct IdTree;

// Filter kinds (see Request_MatchFilter).
enum : int32_t {
    FILTER_ALL = 0,           // every request
    FILTER_OBJECT = 1,        // the object is the request's frame, window or job argument
    FILTER_WINDOW = 2,        // the request's window is the object (rule of kind 8)
    FILTER_FRAME_STOPPED = 3, // requests of a frame that stopped
    FILTER_JOB = 4,           // kinds 4-7 of a network job
    FILTER_CONNECTION = 5,    // kinds 8-9 of a connection
    FILTER_FUNCTION = 6,      // extra(request, object) != 0
    FILTER_FRAME_UNLOADED = 7,// like 1 under a mode (extra)
    FILTER_WINDOW_GONE = 8,   // the request's window is the object
    FILTER_LOAD_ID = 9,       // kind 0 of a window (frame = extra when set, load id = extra2)
    FILTER_TRANSFER = 10,     // kinds 19-21 of a transfer
    FILTER_DECISION = 11,     // kind 1 of a frame for one resource (extra)
};

// Four words: {filter kind, object, extra, extra 2}. All zero matches
// every request. For kind 6, extra is a RequestFilterFn.
struct RequestFilter {
    int32_t kind;
    void *object;
    intptr_t extra;
    intptr_t extra2;
};
typedef int (*RequestFilterFn)(EngineRequest *request, void *object);

// A request taken from the queue: in delivery or waiting for its answer.
// Free when its request's kind is REQUEST_FREE.
struct RequestHolder {
    RequestHolder *next;
    EngineRequest request;
};

// The list indexes of RequestQueue_AddCount and RequestQueue_Remove.
enum : int { QUEUE_PENDING = 0, QUEUE_HELD = 1, QUEUE_SPARE = 2 };

// Queue flags.
enum : uint16_t {
    QUEUE_CANCEL_WHILE_HELD = 1,  // a cancellation arrived while delivery was held
    QUEUE_HELD_REQUEST = 2,       // a request went to the held list
};

// Modes of RequestQueue_Put and RequestQueue_AllocNode.
enum : int {
    QUEUE_URGENT = 1,      // to the front (or to the held list while held)
    QUEUE_RESERVE_A = 2,   // take the first reserve node
    QUEUE_RESERVE_B = 4,   // take the second reserve node
};

// Modes of RequestQueue_FindListener and RequestQueue_Purge.
enum : int {
    QUEUE_WALK_FIRST_FREE = 1,  // stop at the first free holder
    QUEUE_WALK_CANCEL = 2,      // cancel matching holders / purge cancelled nodes
    QUEUE_WALK_END_ALL = 3,     // end everything (termination)
};

// The queue inside the EngineContext. Lists are IdTree nodes whose 4-byte
// body is the count of their children; request nodes are children holding
// one EngineRequest each.
struct RequestQueue {
    EngineContext *context;
    IdTree *tree;           // the context's general IdTree
    uint16_t flags;         // QUEUE_CANCEL_WHILE_HELD | QUEUE_HELD_REQUEST
    int16_t hold_count;     // while above 0 nothing is taken; stays 0 in this system
    int32_t pending;       // list root: pending requests (0 before init)
    int32_t held;          // list root: held urgent requests
    int32_t spare;         // list root: free request nodes kept for reuse
    int32_t reserve[2];    // nodes kept for posts that must not fail; 0 = in use
    RequestHolder *first_holder, *last_holder;
    RequestHolder builtin[3];
};

// Makes the three list roots and the two reserve nodes and links the three
// built-in holders. 1, or 0 with everything made so far freed again.
[[nodiscard]] int RequestQueue_Init(RequestQueue *queue, EngineContext *ctx);
// Ends every holder's request (done function, release), frees the holders
// beyond the built-in ones, purges the three lists and frees the reserve
// nodes and the roots. The queue is then as before init.
void RequestQueue_Term(RequestQueue *queue);

// Request_Post: RequestQueue_Put (mode 0), then the wake callback unless the
// engine's own step is running. 1, or 0 when no node could be had (the
// caller then releases its record).
[[nodiscard]] int Request_Post(EngineContext *ctx, const EngineRequest *request);
// Copies the request into a node: appended, or first/held when urgent.
// Refuses free and cancelled requests. Node id or 0.
int32_t RequestQueue_Put(RequestQueue *queue, const EngineRequest *request, int mode);
// A request node: a reserve node (modes 2, 4), a spare node, or a new one.
int32_t RequestQueue_AllocNode(RequestQueue *queue, int mode);
// The oldest pending request copied into a holder, removed from the queue.
// Null when nothing is pending, delivery is held or no holder can be had.
// The pointer stays valid until the request is released (Request_Clear).
EngineRequest *Request_Take(EngineContext *ctx);
// A free holder moved to the front of the list, or a new one; null when the
// heap is exhausted.
RequestHolder *RequestQueue_TakeBuffer(RequestQueue *queue);
// Unlinks a node of a list: pending and held nodes go back to an empty
// reserve slot or onto the spare list; spare nodes are freed.
void RequestQueue_Remove(RequestQueue *queue, int32_t node, int list);
void RequestQueue_AddCount(RequestQueue *queue, int32_t delta, int list);
// The count of a list.
int32_t RequestQueue_Count(const RequestQueue *queue, int list);
// Mode 3 ends every request of the list, mode 2 those flagged cancelled:
// done function, release and removal.
int RequestQueue_Purge(RequestQueue *queue, int mode, int list);
// Walks the holders (see the modes above); returns where the walk stopped
// and, when asked, the holder before it.
RequestHolder *RequestQueue_FindListener(RequestQueue *queue, int mode, const RequestFilter *filter,
                                         RequestHolder **previous);
// Cancels by filter: matching pending requests end through their done
// function and leave the queue; matching holders get their done function
// and the cancelled flag.
RequestHolder *Request_Notify(RequestQueue *queue, const RequestFilter *filter);
// Id of the first pending request node that matches, 0 when none.
int32_t Request_HasListener(RequestQueue *queue, const RequestFilter *filter);
// 1 when the request matches the filter. Filter kind 7 with mode 0 on a
// history load removes the frame from the request's frame list instead.
int Request_MatchFilter(EngineRequest *request, const RequestFilter *filter);
