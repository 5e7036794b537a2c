// dom_records.cpp: binding records, the nodes of DomBinding::records that tie
// script objects to a frame and its document.
//
// A record is a child of the store's root; its body is a BindingRecord. It
// lives while its count is above zero: every wrapper of the frame's document
// holds one reference, the DocumentBinding one on its own frame's record.
// Flags mark the frame's document gone (replaced or unloaded) and the frame
// itself gone; a record with the document-gone flag is no longer live.
#include <cstring>

#include "engine/core/document_frame.h"
#include "engine/layout/page_view_ops.h"
#include "engine/markup/page_document.h"

#include "engine/bindings/bindings.h"

namespace {

// Records of the store are walked at most this many at a time (a bound on a
// corrupt or cyclic sibling chain).
enum : int32_t { RECORD_WALK_MAX = 1 << 20 };

bool read_record(DomBinding *binding, int32_t id, BindingRecord *out)
{
    if (id <= 0)
        return false;
    IdTree_GetData(&binding->records, id, (int32_t)sizeof *out, out);
    return true;
}

// A link word of a store node (its first child or its next sibling), 0 when none.
int32_t link_of(IdTree *tree, int32_t id, int32_t IdTreeLinks::*link)
{
    IdTreeCursor cursor;
    if (!IdTree_CursorBegin(tree, id, &cursor))
        return 0;
    int32_t value = ((IdTreeLinks *)cursor.address)->*link;
    if (cursor.page)
        Heap_Unlock(cursor.page);
    return value;
}
int32_t first_child(IdTree *tree, int32_t id) { return link_of(tree, id, &IdTreeLinks::first_child); }
int32_t next_sibling(IdTree *tree, int32_t id) { return link_of(tree, id, &IdTreeLinks::next); }

}  // namespace

int32_t DomBind_NewRecord(DomBinding *binding, DocumentFrame *frame)
{
    if (!binding || !binding->root_record)
        return 0;
    int32_t id = IdTree_NewNode(&binding->records, (int32_t)sizeof(BindingRecord));
    if (!id)
        return 0;
    BindingRecord record{};
    record.frame = frame;
    record.refs = 1;
    IdTree_SetData(&binding->records, id, (int32_t)sizeof record, &record);
    IdTree_InsertAfter(&binding->records, binding->root_record, 0, id);
    return id;
}

// The first record of the frame without any of the flags, its count raised;
// else a new record.
int32_t DomBind_FindRecordWithout(DomBinding *binding, DocumentFrame *frame, uint32_t flags)
{
    if (!binding || !binding->root_record)
        return 0;
    int32_t walked = 0;
    for (int32_t id = first_child(&binding->records, binding->root_record); id && walked < RECORD_WALK_MAX;
         id = next_sibling(&binding->records, id), walked++) {
        BindingRecord record;
        read_record(binding, id, &record);
        if (record.frame == frame && !(record.flags & flags)) {
            record.refs++;
            IdTree_SetData(&binding->records, id, (int32_t)sizeof record, &record);
            return id;
        }
    }
    return DomBind_NewRecord(binding, frame);
}

int32_t DomBind_FindRecord(DomBinding *binding, DocumentFrame *frame)
{
    return DomBind_FindRecordWithout(binding, frame, RECORD_DOCUMENT_GONE | RECORD_STANDALONE);
}

void DomBind_ReleaseRecord(DomBinding *binding, int32_t id, int32_t delta)
{
    BindingRecord record;
    if (!binding || !read_record(binding, id, &record))
        return;
    record.refs += delta;
    if (record.refs > 0) {
        IdTree_SetData(&binding->records, id, (int32_t)sizeof record, &record);
        return;
    }
    IdTree_SetData(&binding->records, id, (int32_t)sizeof record, &record);
    if (record.release) {
        BindingRecord copy = record;
        record.release(binding, id, &copy);
    }
    IdTree_FreeSubtree(&binding->records, id);
}

BindingRecord *DomBind_Record(DomBinding *binding, int32_t id)
{
    if (!binding || id <= 0)
        return nullptr;
    IdTreeCursor cursor;
    if (!IdTree_CursorBegin(&binding->records, id, &cursor))
        return nullptr;
    BindingRecord *record = (BindingRecord *)IdTree_CursorMove(&binding->records, id, &cursor);
    // The page is left unlocked: the pointer holds until the next allocation.
    if (cursor.page)
        Heap_Unlock(cursor.page);
    return record;
}

// A document is usable by scripts while it is still its holder's document
// and its build was not abandoned.
static int document_usable(PageDocument *document)
{
    if (!document || (document->flags & PD_ABORTED))
        return 0;
    return document->tree.heap.root != nullptr;
}

PageDocument *DomBind_RecordDocument(DomBinding *binding, int32_t id)
{
    BindingRecord record;
    if (!binding || !read_record(binding, id, &record))
        return nullptr;
    if (record.flags & RECORD_DOCUMENT_GONE)
        return nullptr;
    return document_usable(record.document) ? record.document : nullptr;
}

DocumentBinding *DomBind_RecordBinding(DomBinding *binding, int32_t id)
{
    BindingRecord record;
    if (!binding || !read_record(binding, id, &record))
        return nullptr;
    if (record.db)
        return record.db;
    return record.frame ? DomBind_FrameBinding(record.frame) : nullptr;
}

DocumentBinding *DomBind_FrameBinding(DocumentFrame *frame)
{
    PageModuleSlot *slot = PageView_GetModule(&frame->page_view, SCRIPT_MODULE_ID, 1);
    ScriptAdapterInstance *in = slot ? (ScriptAdapterInstance *)slot->instance : nullptr;
    return in && in->db.binding ? &in->db : nullptr;
}

// Every record of the frame gets the document-gone flag, and the window-gone
// flag as well when the frame itself goes.
void DomBind_MarkFrameRecords(DomBinding *binding, DocumentFrame *frame, int window_gone)
{
    if (!binding || !binding->root_record)
        return;
    int32_t walked = 0;
    for (int32_t id = first_child(&binding->records, binding->root_record); id && walked < RECORD_WALK_MAX;
         id = next_sibling(&binding->records, id), walked++) {
        BindingRecord record;
        read_record(binding, id, &record);
        if (record.frame != frame)
            continue;
        record.flags |= RECORD_DOCUMENT_GONE | (window_gone ? RECORD_WINDOW_GONE : 0u);
        IdTree_SetData(&binding->records, id, (int32_t)sizeof record, &record);
    }
}

int32_t DomBind_EachLiveRecord(DomBinding *binding, PageDocument *document,
                               void (*each)(DomBinding *binding, int32_t id, BindingRecord *record, void *context),
                               void *context)
{
    if (!binding || !binding->root_record || !each)
        return 0;
    int32_t count = 0, walked = 0;
    for (int32_t id = first_child(&binding->records, binding->root_record); id && walked < RECORD_WALK_MAX;
         walked++) {
        int32_t next = next_sibling(&binding->records, id);
        BindingRecord record;
        read_record(binding, id, &record);
        if (!(record.flags & RECORD_DOCUMENT_GONE) && (!document || record.document == document)) {
            each(binding, id, &record, context);
            count++;
        }
        id = next;
    }
    return count;
}
