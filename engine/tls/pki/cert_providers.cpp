// cert_providers.cpp: the reference and copy providers of the certificate
// store.
//
// Divisions: sessions and cursors (shared); reference provider; copy
// provider; creation, freeing and the checker.
#include "cert_providers.h"

#include <cassert>
#include <cstring>

namespace {

// Turns the public provider pointer back into the record that holds it. The cast works only
// because ops is the first member of SlotProvider, so both have the same address; a member placed
// before ops would break every operation below.
SlotProvider *slot_provider(CertProvider *p) { return reinterpret_cast<SlotProvider *>(p); }
const SlotProvider *slot_provider(const CertProvider *p) { return reinterpret_cast<const SlotProvider *>(p); }

// ---- Sessions and cursors ------------------------------------------------------

// A part of the DER: absent (-1 or an empty length) or inside it.
bool part_inside(int32_t offset, int32_t length, int32_t der_length)
{
    // A negative offset or an empty length counts as absent and passes, but a negative length
    // fails whatever the offset is. Offset -1 with length 0 is accepted; offset 4 with length -2
    // is not.
    if (offset < 0 || length <= 0)
        return length >= 0;
    // The sum is made in 64 bits so that a huge offset cannot wrap round to a small value. With 30
    // bytes of DER, offset 10 and length 20 just fit (30 <= 30), while length 21 is refused.
    return (int64_t)offset + length <= der_length;
}

// A record a provider takes: DER present, its parts inside it.
bool sound_record(const StoreEntry *e)
{
    return e->der && e->der_length >= 1 && part_inside(e->serial_offset, e->serial_length, e->der_length) &&
           part_inside(e->issuer_offset, e->issuer_length, e->der_length) &&
           part_inside(e->subject_offset, e->subject_length, e->der_length);
}

// Allocates a session record, links it at the head of the provider's list and hands out its
// address as the session value. The mode is stored as given; find_session later tests it for each
// operation.
int32_t provider_open(CertProvider *p, uint32_t mode, uintptr_t *session)
{
    if (!session)
        return CERT_STORE_REFUSED;
    auto *s = static_cast<ProviderSession *>(Heap_Alloc(sizeof(ProviderSession)));
    if (!s)
        return CERT_STORE_NO_MEMORY;
    SlotProvider *sp = slot_provider(p);
    s->mode = mode;
    s->next = sp->sessions;
    sp->sessions = s;
    *session = reinterpret_cast<uintptr_t>(s);
    return CERT_STORE_OK;
}

// The session when the provider issued it and it holds the bits wanted.
ProviderSession *find_session(CertProvider *p, uintptr_t session, uint32_t need)
{
    // Walks the provider's own list and compares addresses, so the value passed in is never
    // dereferenced unless it matches a listed session. Every wanted bit must be in the mode: a
    // session opened only for writing cannot get or walk entries, and one opened only for reading
    // cannot add, remove or update.
    if (!session)
        return nullptr;
    for (ProviderSession *s = slot_provider(p)->sessions; s; s = s->next)
        if (reinterpret_cast<uintptr_t>(s) == session)
            return (s->mode & need) == need ? s : nullptr;
    return nullptr;
}

void provider_close(CertProvider *p, uintptr_t session)
{
    SlotProvider *sp = slot_provider(p);
    // Follows the address of each link instead of the node, so unlinking the head works like
    // unlinking any later session. An unknown or already unlinked value matches nothing and is
    // ignored.
    for (ProviderSession **link = &sp->sessions; *link; link = &(*link)->next) {
        if (reinterpret_cast<uintptr_t>(*link) == session) {
            ProviderSession *s = *link;
            *link = s->next;
            Heap_Free(s);
            return;
        }
    }
}

// Starts a walk by allocating a cursor that holds the index of the next slot to look at, 0 at
// first. The cursor is linked to neither the provider nor the session, so closing the session does
// not free it: each successful begin needs its own provider_end.
int32_t provider_begin(CertProvider *p, uintptr_t session, uintptr_t *cursor)
{
    if (!cursor || !find_session(p, session, CERT_OPEN_READ))
        return CERT_STORE_REFUSED;
    auto *at = static_cast<int32_t *>(Heap_Alloc(sizeof(int32_t)));
    if (!at)
        return CERT_STORE_NO_MEMORY;
    *at = 0;
    *cursor = reinterpret_cast<uintptr_t>(at);
    return CERT_STORE_OK;
}

void provider_end(CertProvider *, uintptr_t, uintptr_t cursor)
{
    if (cursor)
        Heap_Free(reinterpret_cast<void *>(cursor));
}

bool bad_index(int32_t id) { return id < 0 || id >= CERT_PROVIDER_SLOTS; }

// The walk of next: from the cursor, the first used slot whose record
// passes the filter (record_of assembles it).
template <typename Slot, typename RecordOf>
int32_t next_matching(CertProvider *p, uintptr_t session, uintptr_t cursor, const StoreFilter *filter,
                      int32_t *id, RecordOf record_of)
{
    if (!cursor || !id || !find_session(p, session, CERT_OPEN_READ))
        return CERT_STORE_REFUSED;
    int32_t *at = reinterpret_cast<int32_t *>(cursor);
    // Cursor values run from 0 to CERT_PROVIDER_SLOTS. The top value means the walk is over, and
    // further calls keep answering CERT_STORE_NONE without touching *id.
    if (*at < 0)
        return CERT_STORE_REFUSED;
    if (*at >= CERT_PROVIDER_SLOTS)
        return CERT_STORE_NONE;
    SlotProvider *sp = slot_provider(p);
    // StoreFilter_Match allocates nothing: the table stays put while it is read.
    const Slot *slots = static_cast<const Slot *>(sp->slots->block);
    // The cursor moves past the slot it returns: a match in slot 5 leaves 6, so the next call
    // starts there. Because the position is an index and not a pointer, the entry just returned
    // can be removed during the walk. An entry added in a slot already passed is not seen.
    for (int32_t i = *at; i < CERT_PROVIDER_SLOTS; i++) {
        if (!(slots[i].used & CERT_SLOT_USED))
            continue;
        StoreEntry record = record_of(slots[i]);
        if (!filter || StoreFilter_Match(filter, &record)) {
            *at = i + 1;
            *id = i;
            return CERT_STORE_OK;
        }
    }
    *at = CERT_PROVIDER_SLOTS;
    return CERT_STORE_NONE;
}

// ---- Reference provider --------------------------------------------------------

ReferenceSlot *ref_slots(CertProvider *p) { return static_cast<ReferenceSlot *>(slot_provider(p)->slots->block); }

// Stores the record in the lowest free slot, so the id of a removed entry is given out again by a
// later add. Equal records are not detected and take a slot each. Only the structure is copied;
// the label, DER and key pointers inside it are kept as they are.
int32_t ref_add(CertProvider *p, uintptr_t session, const StoreEntry *entry, int32_t *id)
{
    if (!find_session(p, session, CERT_OPEN_WRITE) || !entry || !id || !sound_record(entry))
        return CERT_STORE_REFUSED;
    SlotProvider *sp = slot_provider(p);
    ReferenceSlot *slots = ref_slots(p);
    for (int32_t i = 0; i < CERT_PROVIDER_SLOTS; i++) {
        if (slots[i].used & CERT_SLOT_USED)
            continue;
        slots[i].used = CERT_SLOT_USED;
        slots[i].entry = *entry;
        // The count must be raised before the check below, which compares it with the number of
        // used flags.
        sp->used++;
        *id = i;
        assert(SlotProvider_Check(p));
        return CERT_STORE_OK;
    }
    return CERT_STORE_FULL;
}

int32_t ref_remove(CertProvider *p, uintptr_t session, int32_t id)
{
    if (!find_session(p, session, CERT_OPEN_WRITE) || bad_index(id))
        return CERT_STORE_REFUSED;
    ReferenceSlot *slot = &ref_slots(p)[id];
    if (!(slot->used & CERT_SLOT_USED))
        return CERT_STORE_NONE;
    // Clearing the whole slot drops the used flag and the borrowed pointers together. The bytes
    // they point to are not freed, since this provider never owned them.
    std::memset(slot, 0, sizeof *slot);
    slot_provider(p)->used--;
    assert(SlotProvider_Check(p));
    return CERT_STORE_OK;
}

int32_t ref_next(CertProvider *p, uintptr_t session, uintptr_t cursor, const StoreFilter *filter, int32_t *id)
{
    return next_matching<ReferenceSlot>(p, session, cursor, filter, id,
                                        [](const ReferenceSlot &slot) { return slot.entry; });
}

// Copies the stored record out, pointers included. Nothing is locked or counted, which is why
// ref_release has nothing to undo and an entry can be removed while a copy of its record is in
// use.
int32_t ref_get(CertProvider *p, uintptr_t session, int32_t id, StoreEntry *entry)
{
    if (!entry || !find_session(p, session, CERT_OPEN_READ) || bad_index(id))
        return CERT_STORE_REFUSED;
    const ReferenceSlot *slot = &ref_slots(p)[id];
    if (!(slot->used & CERT_SLOT_USED))
        return CERT_STORE_NONE;
    *entry = slot->entry;
    return CERT_STORE_OK;
}

void ref_release(CertProvider *, uintptr_t, int32_t, StoreEntry *) {}

// Changes just the fields named in the mask, in place. All refusals come before the first
// assignment, so a refused update leaves the entry as it was.
int32_t ref_update(CertProvider *p, uintptr_t session, int32_t id, const StoreEntry *entry, uint32_t mask)
{
    if (!entry || !find_session(p, session, CERT_OPEN_WRITE) || bad_index(id))
        return CERT_STORE_REFUSED;
    // New DER must be sound, as for an add.
    if ((mask & CERT_FIELD_DER) && !sound_record(entry))
        return CERT_STORE_REFUSED;
    StoreEntry *e = &ref_slots(p)[id].entry;
    if (!(ref_slots(p)[id].used & CERT_SLOT_USED))
        return CERT_STORE_NONE;
    if (mask & CERT_FIELD_PURPOSES)
        e->purposes = entry->purposes;
    if (mask & CERT_FIELD_CLASS)
        e->cls = entry->cls;
    if (mask & CERT_FIELD_LABEL) {
        e->label = entry->label;
        e->label_length = entry->label_length;
    }
    // The part offsets have meaning only relative to their own DER, so they are replaced together
    // with it. Keeping the old offsets with new, shorter DER could leave a part outside the bytes.
    if (mask & CERT_FIELD_DER) {
        e->der = entry->der;
        e->der_length = entry->der_length;
        e->serial_offset = entry->serial_offset;
        e->serial_length = entry->serial_length;
        e->issuer_offset = entry->issuer_offset;
        e->issuer_length = entry->issuer_length;
        e->subject_offset = entry->subject_offset;
        e->subject_length = entry->subject_length;
    }
    if (mask & CERT_FIELD_KEY) {
        e->key = entry->key;
        e->key_length = entry->key_length;
    }
    assert(SlotProvider_Check(p));
    return CERT_STORE_OK;
}

// ---- Copy provider -------------------------------------------------------------

CopySlot *copy_slots(CertProvider *p) { return static_cast<CopySlot *>(slot_provider(p)->slots->block); }

// A new handle holding a copy of the bytes; null for no bytes (*failed
// stays 0) or when memory runs out (*failed set).
HeapHandle copy_bytes(const uint8_t *bytes, int32_t length, int *failed)
{
    if (!bytes || length <= 0)
        return nullptr;
    // Allocation may move unlocked movable blocks, so the caller must make sure that the source
    // bytes stay in place during this call.
    HeapHandle h = Heap_AllocHandle(length, 0);
    if (!h) {
        *failed = 1;
        return nullptr;
    }
    std::memcpy(Heap_Lock(h), bytes, (size_t)length);
    Heap_Unlock(h);
    return h;
}

// Sets the handle to null after freeing it, so a second call does nothing. The failure paths rely
// on the null test to pass in copies that were never made.
void free_handle(HeapHandle *h)
{
    if (*h)
        Heap_FreeHandleAndBlock(*h);
    *h = nullptr;
}

const uint8_t *block_of(HeapHandle h) { return h ? static_cast<const uint8_t *>(h->block) : nullptr; }

// The slot's record with the handles' current block addresses (no key).
StoreEntry copy_record(const CopySlot &slot)
{
    StoreEntry e;
    e.purposes = slot.purposes;
    e.cls = slot.cls;
    // A slot does not store a provider index, so the constant is filled in here, whatever the
    // added record said.
    e.provider = CERT_PROVIDER_COPY;
    e.label = block_of(slot.label);
    e.label_length = slot.label_length;
    e.der = block_of(slot.der);
    e.der_length = slot.der_length;
    e.serial_offset = slot.serial_offset;
    e.serial_length = slot.serial_length;
    e.issuer_offset = slot.issuer_offset;
    e.issuer_length = slot.issuer_length;
    e.subject_offset = slot.subject_offset;
    e.subject_length = slot.subject_length;
    // The walk's filter therefore sees no key for a copied entry, whereas the reference provider
    // passes its stored key pointer. copy_get fills the key in afterwards.
    e.key = nullptr;
    e.key_length = 0;
    return e;
}

// Finds the lowest free slot, makes all the copies and only then fills the slot. When any copy
// fails, the others are freed and the slot stays free, with the used count unchanged.
int32_t copy_add(CertProvider *p, uintptr_t session, const StoreEntry *entry, int32_t *id)
{
    if (!find_session(p, session, CERT_OPEN_WRITE) || !entry || !id || !sound_record(entry))
        return CERT_STORE_REFUSED;
    SlotProvider *sp = slot_provider(p);
    int32_t index = -1;
    for (int32_t i = 0; i < CERT_PROVIDER_SLOTS && index < 0; i++)
        if (!(copy_slots(p)[i].used & CERT_SLOT_USED))
            index = i;
    if (index < 0)
        return CERT_STORE_FULL;
    // The table stays where it is while the copies are made.
    Heap_Lock(sp->slots);
    // The pointer is taken after the lock, so the allocations below cannot leave it pointing at
    // the table's former place.
    CopySlot *slot = &copy_slots(p)[index];
    int failed = 0;
    HeapHandle label = copy_bytes(entry->label, entry->label_length, &failed);
    // After one failure the remaining copies are skipped. A null handle alone does not mean
    // failure, since an entry without a label or key gives null too; only the failed flag tells
    // the two apart.
    HeapHandle der = failed ? nullptr : copy_bytes(entry->der, entry->der_length, &failed);
    HeapHandle key = failed ? nullptr : copy_bytes(entry->key, entry->key_length, &failed);
    if (failed) {
        free_handle(&label);
        free_handle(&der);
        free_handle(&key);
        std::memset(slot, 0, sizeof *slot);
        Heap_Unlock(sp->slots);
        return CERT_STORE_NO_MEMORY;
    }
    slot->used = CERT_SLOT_USED;
    slot->purposes = entry->purposes;
    slot->cls = entry->cls;
    slot->label = label;
    // The length follows the handle: a record with a null label but length 12 is stored with
    // length 0. SlotProvider_Check refuses a slot that has a length without a handle, and the key
    // is treated the same way.
    slot->label_length = label ? entry->label_length : 0;
    slot->der = der;
    slot->der_length = entry->der_length;
    slot->serial_offset = entry->serial_offset;
    slot->serial_length = entry->serial_length;
    slot->issuer_offset = entry->issuer_offset;
    slot->issuer_length = entry->issuer_length;
    slot->subject_offset = entry->subject_offset;
    slot->subject_length = entry->subject_length;
    slot->key = key;
    slot->key_length = key ? entry->key_length : 0;
    slot->records_out = 0;
    Heap_Unlock(sp->slots);
    sp->used++;
    *id = index;
    assert(SlotProvider_Check(p));
    return CERT_STORE_OK;
}

// Takes back one lock from each handle the slot holds, the exact counterpart of one copy_get. It
// does not change records_out; the callers do.
void unlock_slot(CopySlot *slot)
{
    if (slot->label)
        Heap_Unlock(slot->label);
    if (slot->der)
        Heap_Unlock(slot->der);
    if (slot->key)
        Heap_Unlock(slot->key);
}

int32_t free_copy_slot(CertProvider *p, int32_t id)
{
    if (bad_index(id))
        return CERT_STORE_REFUSED;
    CopySlot *slot = &copy_slots(p)[id];
    if (!(slot->used & CERT_SLOT_USED))
        return CERT_STORE_NONE;
    // Each record out stands for one lock on each handle present. With records_out at 2, every
    // handle is unlocked twice, so none is still locked when it is freed below. Pointers held by
    // the receivers of those records end here.
    for (; slot->records_out > 0; slot->records_out--)
        unlock_slot(slot);
    // Freeing handles allocates nothing: the slot pointer stays valid.
    free_handle(&slot->label);
    free_handle(&slot->der);
    free_handle(&slot->key);
    std::memset(slot, 0, sizeof *slot);
    slot_provider(p)->used--;
    assert(SlotProvider_Check(p));
    return CERT_STORE_OK;
}

// Unlike CopySlots_FreeSlot, this needs a write session and refuses while a record is out, instead
// of taking the record back. A free slot has a zero count, so it passes that test and gets
// CERT_STORE_NONE from free_copy_slot.
int32_t copy_remove(CertProvider *p, uintptr_t session, int32_t id)
{
    if (!find_session(p, session, CERT_OPEN_WRITE) || bad_index(id))
        return CERT_STORE_REFUSED;
    // A record still out points into the slot's bytes.
    if (copy_slots(p)[id].records_out > 0)
        return CERT_STORE_REFUSED;
    return free_copy_slot(p, id);
}

int32_t copy_next(CertProvider *p, uintptr_t session, uintptr_t cursor, const StoreFilter *filter, int32_t *id)
{
    return next_matching<CopySlot>(p, session, cursor, filter, id, copy_record);
}

int32_t copy_get(CertProvider *p, uintptr_t session, int32_t id, StoreEntry *entry)
{
    if (!entry || !find_session(p, session, CERT_OPEN_READ) || bad_index(id))
        return CERT_STORE_REFUSED;
    CopySlot *slot = &copy_slots(p)[id];
    if (!(slot->used & CERT_SLOT_USED))
        return CERT_STORE_NONE;
    *entry = copy_record(*slot);
    // Locking pins each block, so the addresses handed out stay valid until the matching
    // copy_release. Each get locks again: two gets of one id need two releases before the entry
    // can be removed or updated.
    entry->label = slot->label ? static_cast<const uint8_t *>(Heap_Lock(slot->label)) : nullptr;
    entry->der = slot->der ? static_cast<const uint8_t *>(Heap_Lock(slot->der)) : nullptr;
    entry->key = slot->key ? static_cast<const uint8_t *>(Heap_Lock(slot->key)) : nullptr;
    entry->key_length = slot->key_length;
    slot->records_out++;
    return CERT_STORE_OK;
}

// Unlocks through the slot's handles and ignores the record passed in. These are still the handles
// that get locked, because remove and update refuse while records_out is above 0. The session must
// be open with read access, so release records before closing it.
void copy_release(CertProvider *p, uintptr_t session, int32_t id, StoreEntry *)
{
    if (!find_session(p, session, CERT_OPEN_READ) || bad_index(id))
        return;
    CopySlot *slot = &copy_slots(p)[id];
    // Only what get locked is unlocked.
    if (!(slot->used & CERT_SLOT_USED) || slot->records_out <= 0)
        return;
    unlock_slot(slot);
    slot->records_out--;
}

int32_t copy_update(CertProvider *p, uintptr_t session, int32_t id, const StoreEntry *entry, uint32_t mask)
{
    if (!entry || !find_session(p, session, CERT_OPEN_WRITE) || bad_index(id))
        return CERT_STORE_REFUSED;
    if ((mask & CERT_FIELD_DER) && !sound_record(entry))
        return CERT_STORE_REFUSED;
    SlotProvider *sp = slot_provider(p);
    if (!(copy_slots(p)[id].used & CERT_SLOT_USED))
        return CERT_STORE_NONE;
    if (copy_slots(p)[id].records_out > 0)
        return CERT_STORE_REFUSED;
    // Holds the table in place while the new copies are allocated, so that slot stays valid until
    // the last assignment.
    Heap_Lock(sp->slots);
    CopySlot *slot = &copy_slots(p)[id];
    int failed = 0;
    HeapHandle label = nullptr, der = nullptr, key = nullptr;
    if (mask & CERT_FIELD_LABEL)
        label = copy_bytes(entry->label, entry->label_length, &failed);
    if ((mask & CERT_FIELD_DER) && !failed)
        der = copy_bytes(entry->der, entry->der_length, &failed);
    if ((mask & CERT_FIELD_KEY) && !failed)
        key = copy_bytes(entry->key, entry->key_length, &failed);
    // The slot has not been touched yet, so running out of memory leaves the old entry whole, even
    // when the mask names several fields.
    if (failed) {
        free_handle(&label);
        free_handle(&der);
        free_handle(&key);
        Heap_Unlock(sp->slots);
        return CERT_STORE_NO_MEMORY;
    }
    if (mask & CERT_FIELD_PURPOSES)
        slot->purposes = entry->purposes;
    if (mask & CERT_FIELD_CLASS)
        slot->cls = entry->cls;
    if (mask & CERT_FIELD_LABEL) {
        // The old copy is freed only now that every new one exists. A mask with CERT_FIELD_LABEL
        // and no label bytes removes the label: the handle becomes null and the length 0. The key
        // works the same way.
        free_handle(&slot->label);
        slot->label = label;
        slot->label_length = label ? entry->label_length : 0;
    }
    if (mask & CERT_FIELD_DER) {
        free_handle(&slot->der);
        slot->der = der;
        slot->der_length = entry->der_length;
        slot->serial_offset = entry->serial_offset;
        slot->serial_length = entry->serial_length;
        slot->issuer_offset = entry->issuer_offset;
        slot->issuer_length = entry->issuer_length;
        slot->subject_offset = entry->subject_offset;
        slot->subject_length = entry->subject_length;
    }
    if (mask & CERT_FIELD_KEY) {
        free_handle(&slot->key);
        slot->key = key;
        slot->key_length = key ? entry->key_length : 0;
    }
    Heap_Unlock(sp->slots);
    assert(SlotProvider_Check(p));
    return CERT_STORE_OK;
}

// ---- Creation, freeing, checker ------------------------------------------------

CertProvider *new_provider(const CertProvider &ops, int64_t slot_size)
{
    auto *sp = static_cast<SlotProvider *>(Heap_Alloc(sizeof(SlotProvider)));
    if (!sp)
        return nullptr;
    // Zeroing gives an empty session list and a used count of 0, matching a table in which no slot
    // has its used flag set.
    std::memset(sp, 0, sizeof *sp);
    sp->slots = Heap_AllocHandle(slot_size * CERT_PROVIDER_SLOTS, 1);
    if (!sp->slots) {
        Heap_Free(sp);
        return nullptr;
    }
    sp->ops = ops;
    sp->capacity = CERT_PROVIDER_SLOTS;
    return &sp->ops;
}

// Frees the sessions, the table and the record, but not what the slots refer to. For a copy
// provider the slots must be emptied first, or their label, DER and key handles would be lost with
// the table.
void free_provider(SlotProvider *sp)
{
    while (sp->sessions) {
        ProviderSession *s = sp->sessions;
        sp->sessions = s->next;
        Heap_Free(s);
    }
    free_handle(&sp->slots);
    Heap_Free(sp);
}

// The initializers are positional, so their order must follow the member order of CertProvider.
// The two tables share the session and cursor functions and differ in the rest.
const CertProvider REF_OPS = {provider_open, provider_close, ref_add,     ref_remove,  provider_begin,
                              ref_next,      provider_end,   ref_get,     ref_release, ref_update, 0};
const CertProvider COPY_OPS = {provider_open, provider_close, copy_add,     copy_remove,  provider_begin,
                               copy_next,     provider_end,   copy_get,     copy_release, copy_update, 0};

// The add function serves as the type mark of a provider. The two add functions must therefore
// stay distinct, and ops.add must not be replaced after creation, or the free and check functions
// would no longer recognize the record.
bool is_copy(const CertProvider *p) { return p->add == copy_add; }
bool is_reference(const CertProvider *p) { return p->add == ref_add; }

}  // namespace

CertProvider *RefSlots_New() { return new_provider(REF_OPS, sizeof(ReferenceSlot)); }
CertProvider *CopySlots_New() { return new_provider(COPY_OPS, sizeof(CopySlot)); }

void RefSlots_Free(CertProvider *provider)
{
    if (provider && is_reference(provider))
        free_provider(slot_provider(provider));
}

void CopySlots_Free(CertProvider *provider)
{
    if (!provider || !is_copy(provider))
        return;
    // Visits all slots without looking at used flags; a free one just returns CERT_STORE_NONE.
    // Records still out are taken back here, so their pointers must not be used afterwards.
    for (int32_t i = 0; i < CERT_PROVIDER_SLOTS; i++)
        CopySlots_FreeSlot(provider, i);
    free_provider(slot_provider(provider));
}

int32_t CopySlots_FreeSlot(CertProvider *provider, int32_t index)
{
    if (!provider || !is_copy(provider))
        return CERT_STORE_REFUSED;
    return free_copy_slot(provider, index);
}

int32_t SlotProvider_Used(const CertProvider *provider)
{
    return provider && (is_copy(provider) || is_reference(provider)) ? slot_provider(provider)->used : 0;
}

// Recounts the table and compares it with the record, returning 0 at the first mismatch. The add,
// remove and update functions assert it after their last change, so it must not be called while a
// slot and the used count disagree.
int SlotProvider_Check(const CertProvider *provider)
{
    if (!provider || !(is_copy(provider) || is_reference(provider)))
        return 0;
    const SlotProvider *sp = slot_provider(provider);
    if (sp->capacity != CERT_PROVIDER_SLOTS || !sp->slots || !sp->slots->block)
        return 0;
    bool copy = is_copy(provider);
    int64_t need = (int64_t)(copy ? sizeof(CopySlot) : sizeof(ReferenceSlot)) * CERT_PROVIDER_SLOTS;
    if (Heap_HandleSize(sp->slots) < need)
        return 0;
    int32_t used = 0;
    for (int32_t i = 0; i < CERT_PROVIDER_SLOTS; i++) {
        if (copy) {
            const CopySlot &s = static_cast<const CopySlot *>(sp->slots->block)[i];
            if (!(s.used & CERT_SLOT_USED)) {
                // A free copy slot must hold no handles and no records out, because copy_add
                // overwrites those fields without freeing them.
                if (s.label || s.der || s.key || s.records_out)
                    return 0;
                continue;
            }
            used++;
            // DER is the one part a used copy slot cannot lack. The handle may be larger than the
            // stated length but never smaller.
            if (!s.der || s.der_length < 1 || Heap_HandleSize(s.der) < s.der_length || s.records_out < 0)
                return 0;
            if ((s.label && Heap_HandleSize(s.label) < s.label_length) ||
                (s.key && Heap_HandleSize(s.key) < s.key_length))
                return 0;
            if ((!s.label && s.label_length) || (!s.key && s.key_length))
                return 0;
            if (!part_inside(s.serial_offset, s.serial_length, s.der_length) ||
                !part_inside(s.issuer_offset, s.issuer_length, s.der_length) ||
                !part_inside(s.subject_offset, s.subject_length, s.der_length))
                return 0;
        } else {
            const ReferenceSlot &s = static_cast<const ReferenceSlot *>(sp->slots->block)[i];
            if (!(s.used & CERT_SLOT_USED))
                continue;
            used++;
            if (!sound_record(&s.entry))
                return 0;
        }
    }
    if (used != sp->used)
        return 0;
    int32_t sessions = 0;
    for (const ProviderSession *s = sp->sessions; s; s = s->next)
        if (++sessions > 1 << 20)   // a ring
            return 0;
    return 1;
}
