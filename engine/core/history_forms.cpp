// history_forms.cpp: the form values saved in history document records,
// and each window's small cache of document snapshots.
//
// Divisions: form-state records; saving and restoring values; the cache.
#include <cstring>

#include "engine/base/strings.h"
#include "engine/core/browser_window.h"
#include "engine/core/engine_context.h"
#include "engine/core/frame_load.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"
#include "session_history_internal.h"

// ---- Form-state records -----------------------------------------------------------------

// Text kinds: the value is a HandleString.
static int is_text_kind(int32_t kind)
{
    return kind == HISTORY_CONTROL_TEXT || kind == HISTORY_CONTROL_PASSWORD ||
           kind == HISTORY_CONTROL_FILE || kind == HISTORY_CONTROL_TEXT_AREA;
}

static void free_options(SessionHistory *history, int32_t id)
{
    while (id) {
        HistoryOptionState o;
        History_Read(history, id, &o, sizeof o);
        history_free(history, id);
        id = o.next;
    }
}

// Releases a control state's value by its kind.
static void release_value(SessionHistory *history, HistoryControlState *c)
{
    if (is_text_kind(c->kind) && c->value)
        Heap_FreeHandleAndBlock((HandleString)c->value);
    else if (c->kind == HISTORY_CONTROL_SELECT)
        free_options(history, (int32_t)c->value);
    c->value = 0;
}

void History_FreeFormState(SessionHistory *history, int32_t first)
{
    while (first) {
        HistoryFormState form;
        History_Read(history, first, &form, sizeof form);
        for (int32_t id = form.first_control; id;) {
            HistoryControlState c;
            History_Read(history, id, &c, sizeof c);
            release_value(history, &c);
            history_free(history, id);
            id = c.next;
        }
        history_free(history, first);
        first = form.next;
    }
}

void History_WipePasswords(SessionHistory *history, int32_t document)
{
    HistoryDocumentRecord d;
    if (!History_Read(history, document, &d, sizeof d))
        return;
    d.flags &= ~HDR_FORMS_SAVED;
    history_put(history, document, &d, sizeof d);
    for (int32_t form = d.form_state; form;) {
        HistoryFormState f;
        History_Read(history, form, &f, sizeof f);
        for (int32_t id = f.first_control; id;) {
            HistoryControlState c;
            History_Read(history, id, &c, sizeof c);
            if (c.kind == HISTORY_CONTROL_PASSWORD && c.value)
                (void)HStr_Set((HandleString)c.value, "", 0);
            id = c.next;
        }
        form = f.next;
    }
}

void History_DropFormState(SessionHistory *history, DocumentFrame *frame)
{
    LoadHandle *load = frame->document_load;
    HistoryFrameRecord r;
    HistoryDocumentRecord d;
    if (!load || !History_Read(history, History_FindFrameRecord(history, frame), &r, sizeof r) ||
        !History_Read(history, r.document, &d, sizeof d))
        return;
    LoadJob *job = load->job;
    int stale = (load->flags & (LOAD_KEEP_RECORDS | LOAD_RELOAD | LOAD_FROM_MEMORY)) ||
                (job && !job->cache_answer && history_is_http(job->url));
    if (!stale || !d.form_state)
        return;
    History_FreeFormState(history, d.form_state);
    d.form_state = 0;
    history_put(history, r.document, &d, sizeof d);
}

// ---- The document cache ---------------------------------------------------------------------

static void release_node(SessionHistory *history, int32_t id, HistoryCachedDocument *node)
{
    History_Read(history, id, node, sizeof *node);
    Resource_ReleaseFinal(node->snapshot);
    Resource_Release(node->source);
}

int32_t History_CacheLookup(SessionHistory *history, int mode, ResourceObject snapshot)
{
    int32_t last = 0;
    for (int32_t id = history->cached_first; id;) {
        HistoryCachedDocument node;
        History_Read(history, id, &node, sizeof node);
        if (mode == 0 && Resource_Equal(node.snapshot, snapshot))
            return id;
        if (mode == 2) {
            release_node(history, id, &node);
            history_free(history, id);
        }
        last = id;
        id = node.next;
    }
    if (mode == 2) {
        history->cached_first = 0;
        history->cached_count = 0;
    }
    return mode == 1 ? last : 0;
}

int History_CacheDocument(SessionHistory *history, ResourceObject source, ResourceObject *snapshot)
{
    int32_t maximum = history->policy ? history->policy->max_cached : 0;
    if (maximum <= 0) {
        (void)History_CacheLookup(history, 2, nullptr);
        return 1;
    }
    if (int32_t id = History_CacheLookup(history, 0, *snapshot)) {
        HistoryCachedDocument node;
        History_Read(history, id, &node, sizeof node);
        Resource_ReleaseFinal(*snapshot);
        *snapshot = Resource_AddRef(node.snapshot);
        return 1;
    }
    int32_t reuse = 0;
    while (history->cached_first && history->cached_count >= maximum) {
        HistoryCachedDocument node;
        if (reuse)
            history_free(history, reuse);
        reuse = history->cached_first;
        release_node(history, reuse, &node);
        history->cached_first = node.next;
        history->cached_count--;
    }
    HistoryCachedDocument node = {0, *snapshot, source};
    int32_t id = reuse;
    if (id)
        history_put(history, id, &node, sizeof node);
    else if (!(id = history_alloc(history, &node, sizeof node)))
        return 0;
    Resource_AddRef(*snapshot);
    Resource_AddRef(source);
    int32_t last = History_CacheLookup(history, 1, nullptr);
    if (last) {
        HistoryCachedDocument tail;
        History_Read(history, last, &tail, sizeof tail);
        tail.next = id;
        history_put(history, last, &tail, sizeof tail);
    } else {
        history->cached_first = id;
    }
    history->cached_count++;
    return 1;
}

// ---- Saving and restoring values ---------------------------------------------------------

void History_SaveFormState(SessionHistory *history, DocumentFrame *, int32_t document)
{
    HistoryDocumentRecord d;
    if (!History_Read(history, document, &d, sizeof d))
        return;
    d.flags |= HDR_FORMS_SAVED;
    history_put(history, document, &d, sizeof d);
}

int History_RestoreFormControl(SessionHistory *, DocumentFrame *, void *, int32_t, int32_t, int32_t)
{
    return 0;
}
