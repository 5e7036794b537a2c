// dom_xhr_internal.h: what the two halves of XMLHttpRequest share
// (dom_xhr.cpp: the record, its response and its task; dom_xhr_methods.cpp:
// the script-visible methods and constructors).
#pragma once

#include "engine/base/handle_heap.h"
#include "engine/bindings/bindings.h"

// Keeps a record handle locked while in scope.
struct XhrLocked {
    HeapHandle handle;
    XhrRecord *r;
    explicit XhrLocked(HeapHandle h) : handle(h), r(h ? (XhrRecord *)Heap_Lock(h) : nullptr) {}
    ~XhrLocked()
    {
        if (handle)
            Heap_Unlock(handle);
    }
    XhrLocked(const XhrLocked &) = delete;
    XhrLocked &operator=(const XhrLocked &) = delete;
};

// The data of an asynchronous request's host task.
struct XhrPending {
    int32_t object;                  // pinned until the task ends
    uint32_t generation;             // of the request the task advances
};

// Starts the handler's call from the running native with this = obj and
// no arguments (the native's arguments cut to XHR_KEPT_ARGUMENTS): 1
// started (the native is called again after it), 0 when there is nothing
// to call or the call failed (the context says which).
int Xhr_StartHandler(ScriptContextHandle ctx, int32_t obj, ScriptValueStack *stack);
// The response's header text (its stream's), or null.
HandleString Xhr_ResponseHeaders(const XhrRecord *r);
