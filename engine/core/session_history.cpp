// session_history.cpp: committed entries of a window, in order, oldest first.
#include "engine/core/session_history.h"

#include <cstring>

#include "engine/core/browser_window.h"
#include "engine/core/engine_context.h"
#include "engine/core/tree_nodes.h"
#include "engine/net/loader.h"

static IdTree *tree_of(SessionHistory *history) { return &history->engine->tree; }

static void free_entry(IdTree *tree, int32_t id)
{
    HistoryEntry entry;
    Node_Read(tree, id, &entry, sizeof entry);
    if (entry.url)
        Atom_AddRef(entry.url, -1);
    IdTree_FreeSubtree(tree, id);
}

// Drops every entry after the current one.
static void drop_ahead(SessionHistory *history)
{
    IdTree *tree = tree_of(history);
    int32_t id = history->current ? Node_NextSibling(tree, history->current)
                                  : Node_FirstChild(tree, history->entry_list);
    while (id) {
        int32_t next = Node_NextSibling(tree, id);
        free_entry(tree, id);
        history->count--;
        id = next;
    }
}

int History_CommitNew(SessionHistory *history, DocumentFrame *frame)
{
    if ((history->window->state_flags & WINDOW_SECONDARY) || !frame->document_load ||
        !frame->document_load->job)
        return 1;
    IdTree *tree = tree_of(history);
    if (!history->entry_list && !(history->entry_list = IdTree_NewNode(tree, 1)))
        return 0;
    int32_t id = IdTree_NewNode(tree, (int32_t)sizeof(HistoryEntry));
    if (!id)
        return 0;
    drop_ahead(history);
    HistoryEntry entry = {frame->document_load->job->url, frame, frame->document_load->flags, 1};
    Atom_AddRef(entry.url, 1);
    Node_Write(tree, id, &entry, sizeof entry);
    Node_Append(tree, history->entry_list, id);
    history->count++;
    history->current = id;
    history->oldest = Node_FirstChild(tree, history->entry_list);
    return 1;
}

void History_CommitFromHistory(SessionHistory *history, DocumentFrame *frame)
{
    int32_t entry = (int32_t)(intptr_t)frame->history_entry;
    if (entry)
        history->current = entry;
    if (history->pending_entry == entry)
        history->pending_entry = 0;
}

void History_DropFormState(SessionHistory *history, DocumentFrame *)
{
    if (!history->current)
        return;
    IdTree *tree = tree_of(history);
    HistoryEntry entry;
    Node_Read(tree, history->current, &entry, sizeof entry);
    entry.form_state = 0;
    Node_Write(tree, history->current, &entry, sizeof entry);
}

void History_ForgetEntry(SessionHistory *history, int32_t entry)
{
    if (entry && history->pending_entry == entry)
        history->pending_entry = 0;
}

void History_Term(SessionHistory *history)
{
    if (!history->entry_list)
        return;
    history->current = 0;
    drop_ahead(history);
    IdTree_FreeSubtree(tree_of(history), history->entry_list);
    history->entry_list = history->oldest = 0;
}

int History_GetEntry(SessionHistory *history, int32_t index, HistoryEntry *out)
{
    if (!history->entry_list)
        return 0;
    IdTree *tree = tree_of(history);
    for (int32_t id = Node_FirstChild(tree, history->entry_list); id; id = Node_NextSibling(tree, id), index--)
        if (index == 0) {
            Node_Read(tree, id, out, sizeof *out);
            return 1;
        }
    return 0;
}
