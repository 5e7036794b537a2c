// cert_list.cpp: certificate lists, their flat image and sets of lists.
//
// A CertList is a HeapHandle (cast to CertList *) whose movable block is a
// ListRecord: a PagedArray of CertListEntry, the list type and the store.
// Every operation locks the record for its duration, so the array inside
// it stays put while pages are made or DER copies allocated.
//
// Invariants (CertList_Check):
//   1. the type is CERT_LIST_SERVER, CERT_LIST_CLIENT or CERT_LIST_STORE;
//   2. no entry carries a bit of CERT_IMAGE_MARKER;
//   3. a free slot (CERT_ENTRY_FREE) owns nothing: no CERT_ENTRY_OWNED, no handle;
//   4. an owned entry holds a live handle of at least `length` > 0 bytes;
//   5. a live entry that owns nothing refers to the store: CERT_ENTRY_FROM_STORE,
//      a provider index below CERT_STORE_PROVIDERS and an entry id >= 0.
//
// Reading an image checks all of it (count, every marker, every length,
// the total against the bytes given) before the list is touched, and
// takes back what it added when memory runs out, so a failing read leaves
// the list as it was.
#include "engine/tls/pki/cert_list.h"

#include <cstring>
#include <initializer_list>

#include "engine/base/paged_array.h"
#include "engine/tls/pki/cert_chain.h"
#include "engine/tls/pki/cert_store.h"

namespace {

// The block behind a CertList handle. An entry's two value fields depend on its flags: with
// CERT_ENTRY_OWNED, data is the heap handle of the DER copy and length its size in bytes; in a
// store-backed entry, data is the provider index and length the entry id.
struct ListRecord {
    PagedArray entries;   // CertListEntry elements
    int32_t type;         // CERT_LIST_*
    // Borrowed: CertList_Copy shares the pointer and CertList_Free leaves the store alone, so the
    // store must outlive every use of a list that refers to it.
    CertStore *store;     // the store a type 3 list lists; copied with the list
};

struct SetRecord {
    PagedArray lists;     // CertListSetEntry elements
};

// The block a store-backed certificate keeps as its store part: the
// reference Cert_Free releases, then the record to give back.
struct StoreBacking {
    // Being the first member, it has the address of the whole block, which is what lets
    // CertList_ReleaseCertificate cast cert->store back to StoreBacking.
    CertStoreRef ref;     // first: Cert_Free frees the block through it
    StoreEntry entry;     // what CertStore_GetRecord delivered
};

// Chain-check options used on client chains.
constexpr uint32_t CLIENT_CHAIN_OPTIONS =
    CHAIN_OPT_KEY_USAGE | CHAIN_OPT_BASIC_CONSTRAINTS | CHAIN_OPT_NAME_ONLY_TOO;

constexpr int32_t IMAGE_HEADER = 4;     // the count
// An image is the count, then all flags, then all verification words, then all lengths, then the
// DER bytes back to back. With two entries the flags are at 4 and 8, verification at 12 and 16,
// lengths at 20 and 24, and the DER starts at 28.
constexpr int32_t IMAGE_PER_ENTRY = 12; // flags, verification, length

HeapHandle handle_of(const CertList *list) { return (HeapHandle) const_cast<CertList *>(list); }
HeapHandle handle_of(const CertListSet *set) { return (HeapHandle) const_cast<CertListSet *>(set); }

// Holds a list's record locked for one operation.
class Locked {
public:
    // The handle must not be null, so the public functions test the list before they make a
    // Locked.
    explicit Locked(const CertList *list)
        : handle_(handle_of(list)), record_(static_cast<ListRecord *>(Heap_Lock(handle_)))
    {
    }
    ~Locked() { Heap_Unlock(handle_); }
    // A copy would unlock the same handle a second time when it is destroyed.
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;
    ListRecord *operator->() const { return record_; }
    ListRecord *get() const { return record_; }

private:
    // Must stay declared before record_: members are initialised in declaration order and record_
    // is locked through handle_.
    HeapHandle handle_;
    ListRecord *record_;
};

// Little-endian whatever the host's byte order, and without needing p aligned: the bytes 01 02 00
// 00 give 0x0201, which is 513.
uint32_t get32(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

void put32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

// Returns a copy of the element, so changing the result leaves the list alone until write_entry
// puts it back.
CertListEntry read_entry(PagedArray *array, int32_t index)
{
    CertListEntry entry;
    PagedArray_Get(array, index, &entry);
    return entry;
}

// Overwrites element index (below the count).
void write_entry(PagedArray *array, int32_t index, const CertListEntry &entry)
{
    ArrayCursor cursor;
    PagedArray_CursorBegin(array, index, &cursor);
    void *at = PagedArray_CursorSeek(array, index, &cursor);
    std::memcpy(at, &entry, sizeof entry);
    // The seek leaves the element's page locked, so the pointer holds for the copy above and the
    // lock has to be given back here.
    Heap_Unlock(cursor.page);
}

bool is_live(const CertListEntry &e) { return !(e.flags & CERT_ENTRY_FREE); }
// The test to make before treating data as a heap handle; in a store-backed entry the same field
// is a small provider index.
bool owns_copy(const CertListEntry &e) { return is_live(e) && (e.flags & CERT_ENTRY_OWNED) && e.data; }

// Does nothing for free and store-backed entries, so callers can pass whatever entry they are
// about to drop.
void free_copy(const CertListEntry &e)
{
    if (owns_copy(e))
        Heap_FreeHandleAndBlock((HeapHandle)e.data);
}

// A new movable block holding a copy of length bytes, or null.
HeapHandle copy_bytes(const uint8_t *bytes, int32_t length)
{
    HeapHandle h = Heap_AllocHandle(length, 0);
    if (!h)
        return nullptr;
    std::memcpy(Heap_Lock(h), bytes, (size_t)length);
    Heap_Unlock(h);
    return h;
}

// Drops the entries from `keep` on, freeing their copies.
void truncate_list(ListRecord *r, int32_t keep)
{
    // Works from the end, so entries below keep hold their indices. The copy is freed before the
    // pop, while the entry that names its handle can still be read.
    while (r->entries.count > keep) {
        free_copy(read_entry(&r->entries, r->entries.count - 1));
        PagedArray_Pop(&r->entries);
    }
}

// Frees the pages and then the table that lists them. DER copies are not touched, so the caller
// must free those first, while the entries can still be read.
void release_array(PagedArray *array)
{
    HandleArray_FreeAll(&array->pages);
    Heap_Free(array->pages.table);
    array->pages.table = nullptr;
}

// Appends an owned copy; index or -1 (nothing changed).
int32_t add_der(ListRecord *r, const uint8_t *der, int32_t length, uint32_t flags, uint32_t verification)
{
    HeapHandle copy = copy_bytes(der, length);
    if (!copy)
        return -1;
    // Clears the free bit and sets the owned bit whatever the caller passed; otherwise the new
    // copy could sit in a slot that free_copy passes over.
    CertListEntry entry{(flags & ~CERT_ENTRY_FREE) | CERT_ENTRY_OWNED, verification, (uintptr_t)copy, length};
    int32_t index = PagedArray_Push(&r->entries, &entry);
    // No entry took the copy, so it would leak unless freed here.
    if (index < 0)
        Heap_FreeHandleAndBlock(copy);
    return index;
}

// The image size of a list, or 0 when it cannot be written as one: type 3,
// empty, an entry that owns no copy, or beyond the limits a reader accepts.
int64_t image_size(ListRecord *r)
{
    int32_t n = r->entries.count;
    if (r->type == CERT_LIST_STORE || n <= 0 || n > CERT_LIST_MAX_ENTRIES)
        return 0;
    // Summed in 64 bits, so adding up many large certificates cannot wrap before the comparison
    // with CERT_LIST_MAX_BYTES.
    int64_t total = IMAGE_HEADER + (int64_t)IMAGE_PER_ENTRY * n;
    for (int32_t i = 0; i < n; i++) {
        CertListEntry e = read_entry(&r->entries, i);
        // One free or store-backed entry is enough to make the whole list unwritable; such entries
        // are not skipped.
        if (!owns_copy(e) || e.length <= 0 || e.length > CERT_LIST_MAX_DER)
            return 0;
        total += e.length;
    }
    return total <= CERT_LIST_MAX_BYTES ? total : 0;
}

// Checks an image of `length` bytes; its size in bytes, or -1 when it is bad.
int64_t check_image(const uint8_t *image, int64_t length)
{
    // The count itself must be present before it is read.
    if (!image || length < IMAGE_HEADER)
        return -1;
    // Kept unsigned, so a count with its top bit set is rejected as too large and not taken for a
    // negative number.
    uint32_t n = get32(image);
    if (n > (uint32_t)CERT_LIST_MAX_ENTRIES)
        return -1;
    int64_t total = IMAGE_HEADER + (int64_t)IMAGE_PER_ENTRY * n;
    // The three tables must lie inside the given bytes before the loop reads them. For n = 2 that
    // takes 4 + 12 * 2 = 28 bytes.
    if (total > length)
        return -1;
    for (uint32_t i = 0; i < n; i++) {
        if (!(get32(image + IMAGE_HEADER + 4 * i) & CERT_IMAGE_MARKER))
            return -1;
        // Compared unsigned, so a length with its top bit set fails here and the cast to int32_t
        // in read_image cannot produce a negative length.
        uint32_t der = get32(image + IMAGE_HEADER + 8 * n + 4 * i);
        if (der == 0 || der > (uint32_t)CERT_LIST_MAX_DER)
            return -1;
        total += der;
    }
    // Only a shortage is an error: bytes after the last certificate are ignored, which allows a
    // handle larger than its image. A count of 0 also passes, although image_size refuses to write
    // an empty list.
    if (total > length || total > CERT_LIST_MAX_BYTES)
        return -1;
    return total;
}

// Appends the entries of a checked image; 1, or 0 with the list as before.
int read_image(ListRecord *r, const uint8_t *image)
{
    uint32_t n = get32(image);
    int32_t before = r->entries.count;
    const uint8_t *der = image + IMAGE_HEADER + (int64_t)IMAGE_PER_ENTRY * n;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t flags = get32(image + IMAGE_HEADER + 4 * i);
        uint32_t verification = get32(image + IMAGE_HEADER + 4 * n + 4 * i);
        int32_t length = (int32_t)get32(image + IMAGE_HEADER + 8 * n + 4 * i);
        // Only the class byte and the store mark come from outside.
        flags &= CERT_ENTRY_CLASS_MASK | CERT_ENTRY_FROM_STORE;
        if (add_der(r, der, length, flags, verification) < 0) {
            // New entries go only at the end, so cutting back to the old count removes exactly
            // those added by this call.
            truncate_list(r, before);
            return 0;
        }
        der += length;
    }
    return 1;
}

// Compares only the public half, modulus and exponent, byte for byte. A missing or empty part
// counts as a mismatch, so two empty keys do not match.
bool same_key(const RsaKey &a, const RsaKey *b)
{
    for (int part : {RSA_MODULUS, RSA_PUBLIC_EXPONENT}) {
        const RsaPart &x = a.part[part], &y = b->part[part];
        if (x.length <= 0 || x.length != y.length || !x.bytes || !y.bytes ||
            std::memcmp(x.bytes, y.bytes, (size_t)x.length) != 0)
            return false;
    }
    return true;
}

void swap_entries(ListRecord *r, int32_t i, int32_t j)
{
    if (i == j)
        return;
    // Both entries are read before either is written. The DER handles move with their entries, so
    // nothing is copied or freed.
    CertListEntry a = read_entry(&r->entries, i), b = read_entry(&r->entries, j);
    write_entry(&r->entries, i, b);
    write_entry(&r->entries, j, a);
}

// The first entry from `from` on whose subject is the issuer of `cert`; -1.
int32_t find_issuer(CertList *list, int32_t from, int32_t count, const Certificate *cert)
{
    for (int32_t i = from; i < count; i++) {
        Certificate *candidate = nullptr;
        // A free slot or a certificate that cannot be read is passed over, and the search goes on.
        if (CertList_GetCertificate(list, i, &candidate) != 0)
            continue;
        // Compared through a local cursor, because Cert_Compare gets a pointer to it; the
        // candidate's own subject field stays as parsed.
        NameCursor subject = candidate->subject;
        int same = Cert_Compare(&subject, cert->issuer.name, cert->issuer.length);
        CertList_ReleaseCertificate(list, candidate);
        if (same)
            return i;
    }
    return -1;
}

}  // namespace

// ---- Lists ----------------------------------------------------------------------

CertList *CertList_New(int32_t type)
{
    if (type != CERT_LIST_SERVER && type != CERT_LIST_CLIENT && type != CERT_LIST_STORE)
        return nullptr;
    HeapHandle h = Heap_AllocHandle(sizeof(ListRecord), 1);
    if (!h)
        return nullptr;
    ListRecord *r = static_cast<ListRecord *>(Heap_Lock(h));
    // The record stays locked while the array is set up, because the array lives inside the
    // movable block.
    int ok = PagedArray_Init(&r->entries, sizeof(CertListEntry));
    r->type = type;
    r->store = nullptr;
    Heap_Unlock(h);
    if (!ok) {
        Heap_FreeHandleAndBlock(h);
        return nullptr;
    }
    return reinterpret_cast<CertList *>(h);
}

// Frees the owned copies, then the pages, then the record. Certificates obtained from the list
// must have been released before this, since their DER lies in those copies.
void CertList_Free(CertList *list)
{
    if (!list)
        return;
    {
        Locked r(list);
        for (int32_t i = 0; i < r->entries.count; i++)
            free_copy(read_entry(&r->entries, i));
        release_array(&r->entries);
    }
    // Comes after the inner scope, so that Locked has already unlocked the record when its block
    // is freed.
    Heap_FreeHandleAndBlock(handle_of(list));
}

int32_t CertList_Type(const CertList *list)
{
    if (!list)
        return 0;
    Locked r(list);
    return r->type;
}

int32_t CertList_Length(const CertList *list)
{
    if (!list)
        return 0;
    Locked r(list);
    return r->entries.count;
}

CertStore *CertList_Store(const CertList *list)
{
    if (!list)
        return nullptr;
    Locked r(list);
    return r->store;
}

void CertList_SetStore(CertList *list, CertStore *store)
{
    if (!list)
        return;
    Locked r(list);
    r->store = store;
}

// Copies every entry of `from` onto `to` (owned entries as fresh copies);
// false when memory runs out (what was copied stays in `to`).
static bool copy_entries(ListRecord *from, ListRecord *to)
{
    for (int32_t i = 0; i < from->entries.count; i++) {
        CertListEntry e = read_entry(&from->entries, i);
        int32_t index;
        if (owns_copy(e)) {
            // The source copy stays locked while add_der allocates, so der remains valid if the
            // heap moves other blocks.
            const uint8_t *der = static_cast<const uint8_t *>(Heap_Lock((HeapHandle)e.data));
            index = add_der(to, der, e.length, e.flags, e.verification);
            Heap_Unlock((HeapHandle)e.data);
        } else {
            // Store-backed and free entries own nothing, so copying the entry itself is enough.
            index = PagedArray_Push(&to->entries, &e);
        }
        if (index < 0)
            return false;
    }
    return true;
}

// Returns a list of the same type that the caller frees, or null for a null or type 3 list or when
// memory runs out. The indices match those of the original, free slots included.
CertList *CertList_Copy(const CertList *list)
{
    if (!list)
        return nullptr;
    Locked r(list);
    if (r->type == CERT_LIST_STORE)
        return nullptr;
    CertList *copy = CertList_New(r->type);
    if (!copy)
        return nullptr;
    bool ok;
    {
        Locked c(copy);
        c->store = r->store;
        ok = copy_entries(r.get(), c.get());
    }
    if (!ok) {
        // Also frees the entries copied before memory ran out; the inner scope has already
        // unlocked the new record.
        CertList_Free(copy);
        return nullptr;
    }
    return copy;
}

// Copies the DER, so the caller keeps its own buffer. The class bits of flags are kept, and
// verification starts at 0.
int32_t CertList_AddDer(CertList *list, const uint8_t *der, int32_t length, uint32_t flags)
{
    if (!list || !der || length <= 0)
        return -1;
    Locked r(list);
    return add_der(r.get(), der, length, flags & ~CERT_IMAGE_MARKER, 0);
}

// An entry as the list keeps it: no marker bits, and a free slot owning
// nothing (the list takes no copy along with a free entry).
static CertListEntry normalised(const CertListEntry &given)
{
    CertListEntry e = given;
    e.flags &= ~CERT_IMAGE_MARKER;
    if (!is_live(e) && (e.flags & CERT_ENTRY_OWNED)) {
        e.flags &= ~CERT_ENTRY_OWNED;
        e.data = 0;
        e.length = 0;
    }
    return e;
}

// Fills the first free slot or else appends, so the index returned need not be the last one. An
// owned entry is stored with its handle, not duplicated: the list frees that block later, and the
// caller must not.
int32_t CertList_PutEntry(CertList *list, const CertListEntry *entry)
{
    if (!list || !entry)
        return -1;
    Locked r(list);
    for (int32_t i = 0; i < r->entries.count; i++) {
        CertListEntry old = read_entry(&r->entries, i);
        if (!is_live(old)) {
            write_entry(&r->entries, i, normalised(*entry));
            return i;
        }
    }
    CertListEntry e = normalised(*entry);
    return PagedArray_Push(&r->entries, &e);
}

void CertList_SetEntry(CertList *list, int32_t index, const CertListEntry *entry)
{
    if (!list || !entry)
        return;
    Locked r(list);
    if (index < 0 || index >= r->entries.count)
        return;
    CertListEntry old = read_entry(&r->entries, index);
    CertListEntry e = normalised(*entry);
    // The old copy is freed unless the new entry carries the same handle. That exception lets a
    // caller read an entry with CertList_GetEntry, change its flags and write it back without
    // losing the DER.
    if (owns_copy(old) && !(owns_copy(e) && e.data == old.data))
        free_copy(old);
    write_entry(&r->entries, index, e);
}

// Hands out the entry as stored, handle included; an owned handle still belongs to the list.
int CertList_GetEntry(const CertList *list, int32_t index, CertListEntry *entry)
{
    if (!list || !entry)
        return 0;
    Locked r(list);
    if (index < 0 || index >= r->entries.count)
        return 0;
    *entry = read_entry(&r->entries, index);
    return 1;
}

void CertList_AddVerification(CertList *list, int32_t index, uint32_t flags)
{
    if (!list)
        return;
    Locked r(list);
    if (index < 0 || index >= r->entries.count)
        return;
    CertListEntry e = read_entry(&r->entries, index);
    // Flags only accumulate: 0x4 followed by 0x400 leaves 0x404, and 0 changes nothing. To clear
    // them, rewrite the entry with CertList_SetEntry.
    e.verification |= flags;
    write_entry(&r->entries, index, e);
}

int32_t CertList_FindStoreEntry(const CertList *list, int32_t provider, int32_t entry_id)
{
    if (!list)
        return -1;
    Locked r(list);
    for (int32_t i = 0; i < r->entries.count; i++) {
        CertListEntry e = read_entry(&r->entries, i);
        // The owned test matters because an owned copy of a root may carry CERT_ENTRY_FROM_STORE
        // too, and its data is a handle, not a provider index.
        if (is_live(e) && !(e.flags & CERT_ENTRY_OWNED) && (e.flags & CERT_ENTRY_FROM_STORE) &&
            e.data == (uintptr_t)(intptr_t)provider && e.length == entry_id)
            return i;
    }
    return -1;
}

// A store-backed entry: the record fetched from the store into a
// certificate made with a store part.
static uint32_t get_from_store(ListRecord *r, const CertListEntry &e, Certificate **out)
{
    if (!r->store || e.data >= (uintptr_t)CERT_STORE_PROVIDERS)
        return CHAIN_STORE_FAILED;
    Certificate *cert = Cert_New(0);
    StoreBacking *backing = static_cast<StoreBacking *>(Heap_Alloc(sizeof(StoreBacking)));
    if (!cert || !backing) {
        Cert_Free(cert);
        Heap_Free(backing);
        return CHAIN_NO_MEMORY;
    }
    std::memset(backing, 0, sizeof *backing);
    backing->ref.provider = (int32_t)e.data;
    backing->ref.entry = e.length;
    int32_t got = CertStore_GetRecord(r->store, (int32_t)e.data, e.length, &backing->entry);
    if (got != CERT_STORE_OK) {
        Cert_Free(cert);
        Heap_Free(backing);
        return got == CERT_STORE_NO_MEMORY ? CHAIN_NO_MEMORY : CHAIN_STORE_FAILED;
    }
    // From here on the certificate owns the backing block and Cert_Free frees it, so the failure
    // path below has no Heap_Free as the one above does.
    cert->store = &backing->ref;
    if (!backing->entry.der || backing->entry.der_length <= 0 ||
        Cert_Parse(cert, backing->entry.der, backing->entry.der_length) != 0) {
        // The record is kept inside the backing block, so it must go back to the store before
        // Cert_Free releases that block.
        CertStore_ReleaseRecord(r->store, backing->ref.provider, backing->ref.entry, &backing->entry);
        Cert_Free(cert);
        return CHAIN_UNREADABLE;
    }
    *out = cert;
    return 0;
}

// Parses the entry into a new certificate; returns 0 or a CHAIN_* flag with out set to null. Pair
// each success with CertList_ReleaseCertificate, and until then do not move or replace the entry,
// because the release finds its handle again by index.
uint32_t CertList_GetCertificate(CertList *list, int32_t index, Certificate **out)
{
    if (!out)
        return CHAIN_UNREADABLE;
    *out = nullptr;
    if (!list)
        return CHAIN_UNREADABLE;
    Locked r(list);
    if (index < 0 || index >= r->entries.count)
        return CHAIN_UNREADABLE;
    CertListEntry e = read_entry(&r->entries, index);
    if (!is_live(e))
        return CHAIN_UNREADABLE;
    // The owned bit decides, not CERT_ENTRY_FROM_STORE: a root appended as an owned copy has both
    // and is read from its own DER.
    if (!(e.flags & CERT_ENTRY_OWNED)) {
        uint32_t found = get_from_store(r.get(), e, out);
        if (found == 0)
            (*out)->list_index = index;
        return found;
    }
    if (!e.data || e.length <= 0)
        return CHAIN_UNREADABLE;
    Certificate *cert = Cert_New(0);
    if (!cert)
        return CHAIN_NO_MEMORY;
    // On success this lock is kept, so the DER stays in place while the certificate is in use;
    // CertList_ReleaseCertificate undoes it. The failing parse below unlocks at once.
    const uint8_t *der = static_cast<const uint8_t *>(Heap_Lock((HeapHandle)e.data));
    if (Cert_Parse(cert, der, e.length) != 0) {
        Heap_Unlock((HeapHandle)e.data);
        Cert_Free(cert);
        return CHAIN_UNREADABLE;
    }
    cert->list_index = index;
    *out = cert;
    return 0;
}

// Undoes CertList_GetCertificate and needs the same list, since the lock or store record is
// reached through it. A null certificate is ignored.
void CertList_ReleaseCertificate(CertList *list, Certificate *cert)
{
    if (!cert)
        return;
    if (list) {
        Locked r(list);
        if (cert->store && cert->store->provider >= 0) {
            StoreBacking *backing = reinterpret_cast<StoreBacking *>(cert->store);
            // Done before Cert_Free at the end, which frees the block that holds both the
            // reference and the record.
            CertStore_ReleaseRecord(r->store, backing->ref.provider, backing->ref.entry, &backing->entry);
        } else if (cert->list_index >= 0 && cert->list_index < r->entries.count) {
            // The handle is not kept in the certificate but looked up by list_index, so the entry
            // must still be at the index it was read from.
            CertListEntry e = read_entry(&r->entries, cert->list_index);
            if (owns_copy(e))
                Heap_Unlock((HeapHandle)e.data);
        }
    }
    Cert_Free(cert);
}

// The number of bytes CertList_Serialize would produce, or 0 where it would return null because
// the list has no image.
int64_t CertList_DataSize(const CertList *list)
{
    if (!list)
        return 0;
    Locked r(list);
    return image_size(r.get());
}

// Returns a new handle that the caller owns. Type 3 lists, empty lists and lists with a free or
// store-backed entry give null.
HeapHandle CertList_Serialize(const CertList *list)
{
    if (!list)
        return nullptr;
    Locked r(list);
    int64_t size = image_size(r.get());
    if (size <= 0)
        return nullptr;
    HeapHandle image = Heap_AllocHandle(size, 0);
    if (!image)
        return nullptr;
    uint8_t *out = static_cast<uint8_t *>(Heap_Lock(image));
    int32_t n = r->entries.count;
    put32(out, (uint32_t)n);
    uint8_t *der = out + IMAGE_HEADER + (int64_t)IMAGE_PER_ENTRY * n;
    for (int32_t i = 0; i < n; i++) {
        CertListEntry e = read_entry(&r->entries, i);
        // check_image demands this marker in every flags word. It exists only in the image:
        // read_image masks it off again.
        put32(out + IMAGE_HEADER + 4 * i, e.flags | CERT_IMAGE_MARKER);
        put32(out + IMAGE_HEADER + 4 * n + 4 * i, e.verification);
        put32(out + IMAGE_HEADER + 8 * n + 4 * i, (uint32_t)e.length);
        std::memcpy(der, Heap_Lock((HeapHandle)e.data), (size_t)e.length);
        Heap_Unlock((HeapHandle)e.data);
        der += e.length;
    }
    Heap_Unlock(image);
    return image;
}

// Appends to what the list already holds. Returns 1 on success, including for an image with a
// count of 0, and 0 for a type 3 list, a bad image or a lack of memory.
int CertList_DeserializeBytes(CertList *list, const uint8_t *image, int64_t length)
{
    if (!list || !image)
        return 0;
    Locked r(list);
    if (r->type == CERT_LIST_STORE || check_image(image, length) < 0)
        return 0;
    return read_image(r.get(), image);
}

int CertList_Deserialize(CertList *list, HeapHandle image)
{
    if (!list || !image)
        return 0;
    // The block's size is the only bound available here; it may exceed the image, as trailing
    // bytes are ignored.
    int64_t held = Heap_HandleSize(image);
    int read = CertList_DeserializeBytes(list, static_cast<const uint8_t *>(Heap_Lock(image)), held);
    Heap_Unlock(image);
    return read;
}

// True only for two server lists with the same certificates, byte for byte, in the same order and
// with the same flags. Verification results are not compared, a store-backed or free entry makes
// the lists unequal, and two empty lists are equal.
int CertList_Equal(const CertList *a, const CertList *b)
{
    if (!a || !b)
        return 0;
    Locked ra(a), rb(b);
    if (ra->type != CERT_LIST_SERVER || rb->type != CERT_LIST_SERVER || ra->entries.count != rb->entries.count)
        return 0;
    for (int32_t i = 0; i < ra->entries.count; i++) {
        CertListEntry x = read_entry(&ra->entries, i), y = read_entry(&rb->entries, i);
        if (!owns_copy(x) || !owns_copy(y) || x.flags != y.flags || x.length != y.length)
            return 0;
        int same = std::memcmp(Heap_Lock((HeapHandle)x.data), Heap_Lock((HeapHandle)y.data), (size_t)x.length) == 0;
        Heap_Unlock((HeapHandle)x.data);
        Heap_Unlock((HeapHandle)y.data);
        if (!same)
            return 0;
    }
    return 1;
}

// The index of the first entry whose certificate carries the key, or -1.
static int32_t find_key(CertList *list, int32_t count, const RsaKey *key)
{
    for (int32_t i = 0; i < count; i++) {
        Certificate *cert = nullptr;
        if (CertList_GetCertificate(list, i, &cert) != 0)
            continue;
        // Decided before the release, because the certificate and its key are gone afterwards.
        bool match = cert->signature_algorithm != 0 && same_key(cert->public_key, key);
        CertList_ReleaseCertificate(list, cert);
        if (match)
            return i;
    }
    return -1;
}

static uint32_t class_of(ListRecord *r, int32_t index)
{
    return read_entry(&r->entries, index).flags & CERT_ENTRY_CLASS_MASK;
}

// Puts the certificate with the key first and each issuer after the one it issued, then drops the
// rest. With A holding the key and issued by B, [X, A, B] becomes [A, X, B], then [A, B, X], and
// is cut to [A, B]. Returns 0 with the list unchanged when no certificate has the key. Links are
// by name only; no signature is checked here.
int CertList_OrderWithKey(CertList *list, const RsaKey *key)
{
    if (!list || !key)
        return 0;
    int32_t count = CertList_Length(list);
    int32_t own = find_key(list, count, key);
    if (own < 0)
        return 0;
    int32_t placed = 1;
    {
        Locked r(list);
        swap_entries(r.get(), 0, own);
        CertListEntry first = read_entry(&r->entries, 0);
        // Replaces only the class and keeps the entry's other flags.
        first.flags = (first.flags & ~CERT_ENTRY_CLASS_MASK) | CERT_CLASS_OWN;
        write_entry(&r->entries, 0, first);
    }
    for (int32_t p = 1; p < count; p++) {
        {
            Locked r(list);
            // A root ends the chain, so nothing is looked for above it.
            if (class_of(r.get(), p - 1) == CERT_CLASS_ROOT)
                break;
        }
        Certificate *previous = nullptr;
        if (CertList_GetCertificate(list, p - 1, &previous) != 0)
            break;
        // Searches from p on, so entries already placed cannot be chosen again. A self-signed
        // certificate does not find itself, and names that refer to each other cannot loop.
        int32_t issuer = find_issuer(list, p, count, previous);
        // Must come before the swap: the release unlocks the DER of the entry at list_index, and
        // another entry might be there afterwards.
        CertList_ReleaseCertificate(list, previous);
        if (issuer < 0)
            break;
        Locked r(list);
        swap_entries(r.get(), p, issuer);
        placed = p + 1;
    }
    Locked r(list);
    // Frees the copies of the entries that did not join the chain; at least the key's own
    // certificate remains.
    truncate_list(r.get(), placed);
    return 1;
}

// Returns 1 when the invariants at the top of the file hold and 0 at the first breach or for a
// null list. It changes nothing and parses no certificate.
int CertList_Check(const CertList *list)
{
    if (!list)
        return 0;
    Locked r(list);
    if (r->type != CERT_LIST_SERVER && r->type != CERT_LIST_CLIENT && r->type != CERT_LIST_STORE)
        return 0;
    if (r->entries.element_size != sizeof(CertListEntry) || r->entries.count < 0)
        return 0;
    for (int32_t i = 0; i < r->entries.count; i++) {
        CertListEntry e = read_entry(&r->entries, i);
        if (e.flags & CERT_IMAGE_MARKER)
            return 0;
        if (!is_live(e)) {
            if (e.flags & CERT_ENTRY_OWNED)
                return 0;
        } else if (e.flags & CERT_ENTRY_OWNED) {
            // The block may be larger than length but not smaller, since readers take length bytes
            // from it.
            if (!e.data || e.length <= 0 || Heap_HandleSize((HeapHandle)e.data) < e.length)
                return 0;
        } else if (!(e.flags & CERT_ENTRY_FROM_STORE) || e.data >= (uintptr_t)CERT_STORE_PROVIDERS ||
                   e.length < 0) {
            return 0;
        }
    }
    return 1;
}

// ---- Sets of lists ------------------------------------------------------------------

namespace {

// Does for a set's record what Locked does for a list's: the handle must not be null, and handle_
// must stay declared before record_.
class LockedSet {
public:
    explicit LockedSet(const CertListSet *set)
        : handle_(handle_of(set)), record_(static_cast<SetRecord *>(Heap_Lock(handle_)))
    {
    }
    ~LockedSet() { Heap_Unlock(handle_); }
    LockedSet(const LockedSet &) = delete;
    LockedSet &operator=(const LockedSet &) = delete;
    SetRecord *operator->() const { return record_; }

private:
    HeapHandle handle_;
    SetRecord *record_;
};

CertListSetEntry read_set_entry(PagedArray *array, int32_t index)
{
    CertListSetEntry entry;
    PagedArray_Get(array, index, &entry);
    return entry;
}

}  // namespace

CertListSet *CertListSet_New()
{
    HeapHandle h = Heap_AllocHandle(sizeof(SetRecord), 1);
    if (!h)
        return nullptr;
    SetRecord *r = static_cast<SetRecord *>(Heap_Lock(h));
    int ok = PagedArray_Init(&r->lists, sizeof(CertListSetEntry));
    Heap_Unlock(h);
    if (!ok) {
        Heap_FreeHandleAndBlock(h);
        return nullptr;
    }
    return reinterpret_cast<CertListSet *>(h);
}

// Frees the lists along with the set, so a list may be in only one set, and there only once, and
// the caller must not free it as well.
void CertListSet_Free(CertListSet *set)
{
    if (!set)
        return;
    {
        LockedSet r(set);
        for (int32_t i = 0; i < r->lists.count; i++)
            CertList_Free(read_set_entry(&r->lists, i).list);
        release_array(&r->lists);
    }
    Heap_FreeHandleAndBlock(handle_of(set));
}

// On success the set takes over the entry's list and frees it later. On -1 the list still belongs
// to the caller.
int32_t CertListSet_Add(CertListSet *set, const CertListSetEntry *entry)
{
    if (!set || !entry)
        return -1;
    LockedSet r(set);
    return PagedArray_Push(&r->lists, entry);
}

int32_t CertListSet_Length(const CertListSet *set)
{
    if (!set)
        return 0;
    LockedSet r(set);
    return r->lists.count;
}

// The list returned still belongs to the set and is valid only as long as the set; copy it with
// CertList_Copy to keep it longer.
CertList *CertListSet_Get(int32_t index, const CertListSet *set)
{
    if (!set)
        return nullptr;
    LockedSet r(set);
    if (index < 0 || index >= r->lists.count)
        return nullptr;
    return read_set_entry(&r->lists, index).list;
}

// The flags last stored for the list. An index out of range also gives 0, so 0 alone does not show
// that the entry exists.
uint32_t CertListSet_Flags(int32_t index, const CertListSet *set)
{
    if (!set)
        return 0;
    LockedSet r(set);
    if (index < 0 || index >= r->lists.count)
        return 0;
    return read_set_entry(&r->lists, index).verification;
}

void CertListSet_VerifyAll(CertListSet *set, int32_t unused, const DateTime *now, CertStore *store)
{
    (void)unused;
    if (!set)
        return;
    int32_t count = CertListSet_Length(set);
    for (int32_t i = 0; i < count; i++) {
        CertList *list = CertListSet_Get(i, set);
        // Checked as a client chain, with no host name. The set's record is not locked during the
        // check; the lock is taken below, only to store the result.
        uint32_t flags = CertChain_Verify(list, CLIENT_CHAIN_OPTIONS, nullptr, now, store);
        LockedSet r(set);
        ArrayCursor cursor;
        PagedArray_CursorBegin(&r->lists, i, &cursor);
        auto *at = static_cast<CertListSetEntry *>(PagedArray_CursorSeek(&r->lists, i, &cursor));
        // Replaces the earlier result, unlike CertList_AddVerification, so running the check again
        // does not pile up old flags here.
        at->verification = flags;
        Heap_Unlock(cursor.page);
    }
}
