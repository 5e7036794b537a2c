// system_roots.cpp: the read-only provider of the system's trusted roots.
//
// The table is read once, at the first open of a session: the trust source
// (a folder of PEM files or one PEM bundle) comes through the host's
// HostTrustFiles record, every certificate block is decoded, parsed and
// copied into a heap block of its own, and a subject index (entry ids
// ordered by a hash of the subject name, then by id) lets a subject search
// go straight to the entries of that name. Entry ids are table indexes.
#include "engine/tls/pki/system_roots.h"

#include <cstring>

#include "engine/base/handle_heap.h"
#include "engine/tls/pki/certificate.h"
#include "engine/tls/pki/pem.h"

// Holds the host's callbacks, which this code reaches the trust source through. They must be set
// before the first open: if stat, list or read is null at that time, the load still succeeds with
// an empty table, and later opens do not look again.
HostTrustFiles HostTrustFileServices;

namespace {

enum : int32_t {
    ROOT_DER_BYTES = 64 << 10,    // longest certificate taken from a block
    TRUST_NAME_BYTES = 255,       // longest file name taken from a folder
    TRUST_PATH_BYTES = 4096,      // longest path built from folder and name
};
// Purposes reported for each entry of this provider, whatever the certificate itself says.
constexpr uint32_t ROOT_PURPOSES = CERT_PURPOSE_SERVER | CERT_PURPOSE_FURTHER;

// One certificate of the table. The names and the serial are held as offsets from the start of
// der, so they describe the copy as well as the buffer it was parsed in.
struct RootEntry {
    // Heap block owned by the table and freed in unload; store entries handed out point straight
    // into it.
    uint8_t *der;
    int32_t der_length;
    // Hash of the whole DER, compared before the bytes when looking for duplicates and recomputed
    // by SystemRoots_Check.
    uint32_t der_hash;
    uint32_t subject_hash;
    int32_t serial_offset, serial_length;
    int32_t issuer_offset, issuer_length;
    int32_t subject_offset, subject_length;
};

// An open session. Its address is the handle the caller gets, and it stays in the provider's list
// until it is closed or the provider is freed.
struct RootSession {
    RootSession *next;
    uint32_t mode;
};

struct RootCursor {
    int32_t next;   // the next entry id to examine
};

struct SystemRoots {
    CertProvider ops;      // first: the store reaches the provider through it
    char *path;            // the trust source
    // Set as the last step of a successful load; until then entries and by_subject are null
    // between calls.
    int32_t loaded;
    int32_t count;
    // Counts blocks that could not be decoded or parsed, and new certificates that found the table
    // full. Duplicates are not counted.
    int32_t skipped;
    RootEntry *entries;    // CERT_SYSTEM_ROOTS_MAX records
    int32_t *by_subject;   // count entry ids, by (subject hash, id)
    RootSession *sessions;
};

// The cast holds because ops is the first member, so both pointers have the same address.
SystemRoots *roots_of(CertProvider *p) { return reinterpret_cast<SystemRoots *>(p); }

// The FNV-1a step over n bytes. The caller passes the running hash in, so a value can be hashed in
// pieces: the result of one call is the start of the next, and n = 0 gives h back unchanged.
uint32_t fnv(uint32_t h, const uint8_t *bytes, int64_t n)
{
    for (int64_t k = 0; k < n; k++)
        h = (h ^ bytes[k]) * 16777619u;
    return h;
}

uint32_t fnv_word(uint32_t h, uint32_t word)
{
    // The bytes are taken low end first whatever the machine's byte order: 0x01020304 is hashed as
    // 04 03 02 01.
    uint8_t b[4] = {(uint8_t)word, (uint8_t)(word >> 8), (uint8_t)(word >> 16), (uint8_t)(word >> 24)};
    return fnv(h, b, 4);
}

bool printable_blank(uint8_t c) { return c <= ' '; }

// A hash of a Name that is equal for every two names Cert_Compare finds
// equal: each attribute's type, string type and value, a PrintableString's
// value trimmed, its space runs as one space and its letters in lower case.
uint32_t name_hash(const uint8_t *name, int32_t length)
{
    NameCursor cursor;
    std::memset(&cursor, 0, sizeof cursor);
    cursor.name = name;
    cursor.length = length;
    uint32_t h = 2166136261u;
    // A missing, empty or unopenable name gets the bare starting value, so all such names share
    // one hash.
    if (!name || length <= 0 || !CertName_Open(&cursor, DER_ATTRIBUTE_ANY))
        return h;
    const uint8_t *value;
    for (int32_t n; (n = CertName_Next(&cursor, &value)) >= 0;) {
        h = fnv_word(h, (uint32_t)cursor.attribute_type);
        h = fnv_word(h, cursor.string_type);
        // Other string types are hashed byte for byte, so case and blanks count there.
        if (cursor.string_type != DER_PRINTABLE_STRING) {
            h = fnv(h, value, n);
            continue;
        }
        // Trims to the half-open range from..to. A value of blanks alone ends with from == to and
        // adds no characters.
        int32_t from = 0, to = n;
        while (to > from && printable_blank(value[to - 1]))
            to--;
        while (from < to && printable_blank(value[from]))
            from++;
        for (int32_t k = from; k < to; k++) {
            // Drops a space that follows another space. With the trimming and the lower case
            // below, "  Example   Root " is hashed as "example root".
            if (value[k] == ' ' && k > from && value[k - 1] == ' ')
                continue;
            uint8_t c = value[k] >= 'A' && value[k] <= 'Z' ? (uint8_t)(value[k] + 32) : value[k];
            h = fnv(h, &c, 1);
        }
        h = fnv_word(h, 0xffffffffu);   // the value's end
    }
    return h;
}

// Looks a handle up by walking the list and comparing addresses, so a closed or foreign value is
// never dereferenced. Gives true only if the session was opened with the asked mode bit.
bool holds_session(SystemRoots *roots, uintptr_t session, uint32_t bit)
{
    for (RootSession *s = roots->sessions; s; s = s->next)
        if ((uintptr_t)s == session)
            return (s->mode & bit) != 0;
    return false;
}

// Describes an entry for the store without copying it: out->der points into the table and stays
// valid until the provider is freed. Fields not set here are zero.
void fill_entry(const RootEntry &e, StoreEntry *out)
{
    std::memset(out, 0, sizeof *out);
    out->purposes = ROOT_PURPOSES;
    out->cls = CERT_CLASS_ROOT;
    out->provider = CERT_PROVIDER_SYSTEM;
    out->der = e.der;
    out->der_length = e.der_length;
    out->serial_offset = e.serial_offset;
    out->serial_length = e.serial_length;
    out->issuer_offset = e.issuer_offset;
    out->issuer_length = e.issuer_length;
    out->subject_offset = e.subject_offset;
    out->subject_length = e.subject_length;
}

// ---- Loading ---------------------------------------------------------------

struct Loader {
    SystemRoots *roots;
    uint8_t *der;           // ROOT_DER_BYTES of decoding space
    int no_memory;
};

// Keeps one parsed certificate when not yet held, as a copy.
void keep_parsed(Loader *l, const Certificate *c, int32_t length)
{
    SystemRoots *roots = l->roots;
    // Duplicates are looked for before the table's limit is checked, so a certificate already held
    // is not counted as skipped when the table is full. Hash and length are compared first and the
    // bytes decide.
    uint32_t der_hash = fnv(2166136261u, l->der, length);
    for (int32_t k = 0; k < roots->count; k++) {
        const RootEntry &e = roots->entries[k];
        if (e.der_hash == der_hash && e.der_length == length && std::memcmp(e.der, l->der, (size_t)length) == 0)
            return;
    }
    if (roots->count >= CERT_SYSTEM_ROOTS_MAX) {
        roots->skipped++;
        return;
    }
    uint8_t *copy = (uint8_t *)Heap_Alloc(length);
    if (!copy) {
        l->no_memory = 1;
        return;
    }
    std::memcpy(copy, l->der, (size_t)length);
    RootEntry &e = roots->entries[roots->count++];
    e.der = copy;
    e.der_length = length;
    e.der_hash = der_hash;
    // The parsed record points into l->der, which the next block overwrites, so pointers become
    // distances: an issuer name 30 bytes into l->der is stored as 30 and found again at copy + 30.
    e.serial_offset = (int32_t)(c->serial.bytes - l->der);
    e.serial_length = c->serial.length;
    e.issuer_offset = (int32_t)(c->issuer.name - l->der);
    e.issuer_length = c->issuer.length;
    e.subject_offset = (int32_t)(c->subject.name - l->der);
    e.subject_length = c->subject.length;
    e.subject_hash = name_hash(copy + e.subject_offset, e.subject_length);
}

void keep(Loader *l, int32_t length)
{
    SystemRoots *roots = l->roots;
    // A record is parsed once: each certificate gets a fresh one.
    Certificate *c = Cert_New(0);
    if (!c) {
        l->no_memory = 1;
        return;
    }
    if (Cert_Parse(c, l->der, length) != 0) {
        roots->skipped++;
        Cert_Free(c);
        return;
    }
    // Cutting the length here also lets two blocks that differ only in trailing bytes count as the
    // same certificate. If 1200 bytes were decoded and the certificate's element takes 1180, 1180
    // are hashed, compared and copied.
    length = c->der.length;   // bytes after the certificate's element are not kept
    // The record is freed after this call because keep_parsed still reads its serial, issuer and
    // subject.
    keep_parsed(l, c, length);
    Cert_Free(c);
}

// Every certificate block of one file.
void load_file(Loader *l, const char *path, int64_t size)
{
    const HostTrustFiles &host = HostTrustFileServices;
    // An empty or oversized file is passed over whole and does not raise the skipped count.
    if (size <= 0 || size > CERT_SYSTEM_FILE_BYTES)
        return;
    uint8_t *text = (uint8_t *)Heap_Alloc(size);
    if (!text) {
        l->no_memory = 1;
        return;
    }
    // The read may give fewer bytes than asked, and only those are scanned; zero or a negative
    // result skips the loop. A count above size is cut back, since text has no more room than
    // that.
    int64_t got = host.read(host.ctx, path, text, size);
    if (got > size)
        got = size;
    int64_t offset = 0;
    // The offset carries the position from block to block. PEM_NONE_LEFT ends the loop; another
    // negative result stands for one unusable block and the scan goes on after it.
    for (int32_t r; got > 0 && !l->no_memory &&
                    (r = Pem_NextCertificate(text, got, &offset, l->der, ROOT_DER_BYTES)) != PEM_NONE_LEFT;) {
        if (r < 0)
            l->roots->skipped++;
        else
            keep(l, r);
    }
    Heap_Free(text);
}

// Names collected by add_name. Each is a heap copy owned by the list, and load_folder frees them.
struct NameList {
    char **names;
    int32_t count;
    int no_memory;
};

// While the folder has more names than CERT_SYSTEM_FILES_MAX, the list
// keeps the smallest ones, as a heap with the largest at its top.
void sift_down(char **names, int32_t count, int32_t at)
{
    for (;;) {
        int32_t largest = at, left = 2 * at + 1, right = left + 1;
        if (left < count && std::strcmp(names[left], names[largest]) > 0)
            largest = left;
        if (right < count && std::strcmp(names[right], names[largest]) > 0)
            largest = right;
        if (largest == at)
            return;
        char *t = names[at];
        names[at] = names[largest];
        names[largest] = t;
        at = largest;
    }
}

// Moves a name just put at the end up past smaller parents, for example from index 4 to 1 and then
// to 0.
void sift_up(char **names, int32_t at)
{
    while (at > 0) {
        int32_t parent = (at - 1) / 2;
        if (std::strcmp(names[parent], names[at]) >= 0)
            return;
        char *t = names[at];
        names[at] = names[parent];
        names[parent] = t;
        at = parent;
    }
}

// The callback given to the host's list call, run once per name. It gives 0 for names taken and
// names ignored, and 1 only when memory runs out.
int add_name(void *arg, const char *name)
{
    NameList *list = (NameList *)arg;
    // Measuring stops at 256 bytes, so an overlong name is rejected without being read to its end.
    size_t n = name ? strnlen(name, TRUST_NAME_BYTES + 1) : 0;
    if (n == 0 || n > TRUST_NAME_BYTES || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return 0;
    bool full = list->count >= CERT_SYSTEM_FILES_MAX;
    // With the list full, a name not below the largest one held cannot be among the smallest and
    // is dropped before any allocation. If the limit were 3 with b, d and f held, g would be
    // dropped here, while c would replace f and leave b, c and d.
    if (full && std::strcmp(name, list->names[0]) >= 0)
        return 0;
    char *copy = (char *)Heap_Alloc((int64_t)n + 1);
    if (!copy) {
        list->no_memory = 1;
        return 1;
    }
    std::memcpy(copy, name, n + 1);
    if (full) {
        Heap_Free(list->names[0]);
        list->names[0] = copy;
        sift_down(list->names, list->count, 0);
    } else {
        list->names[list->count] = copy;
        // sift_up gets the index of the new name, which is the count before the increment.
        sift_up(list->names, list->count++);
    }
    return 0;
}

// Heap order to name order.
void sort_names(char **names, int32_t count)
{
    for (int32_t end = count - 1; end > 0; end--) {
        char *t = names[0];
        names[0] = names[end];
        names[end] = t;
        sift_down(names, end, 0);
    }
}

// Every regular file of a folder, by name, each file reached by several
// names (Debian's hash links) read once.
void load_folder(Loader *l, const char *folder)
{
    const HostTrustFiles &host = HostTrustFileServices;
    // The three blocks are tested together below and freed at the end on every path, null or not;
    // list.count is still 0 if the names block is missing.
    NameList list = {(char **)Heap_Alloc((int64_t)CERT_SYSTEM_FILES_MAX * (int64_t)sizeof(char *)), 0, 0};
    // Two-word identities of the files already taken. At most one is added per listed name, so it
    // needs as many rows as the list.
    uint64_t(*seen)[2] = (uint64_t(*)[2])Heap_Alloc((int64_t)CERT_SYSTEM_FILES_MAX * 2 * (int64_t)sizeof(uint64_t));
    char *path = (char *)Heap_Alloc(TRUST_PATH_BYTES);
    if (!list.names || !seen || !path) {
        l->no_memory = 1;
    } else if (host.list(host.ctx, folder, add_name, &list) == 0 || list.count > 0) {
        l->no_memory |= list.no_memory;
        // Entry ids follow the reading order, so sorting makes them independent of the order in
        // which the host lists the folder. It also decides which of several names for one file is
        // used.
        sort_names(list.names, list.count);
        int32_t seen_count = 0;
        size_t folder_length = std::strlen(folder);
        for (int32_t k = 0; k < list.count && !l->no_memory; k++) {
            size_t name_length = std::strlen(list.names[k]);
            // The 2 covers the separator and the terminating zero: a folder of 14 bytes and a name
            // of 20 need 36. A longer path skips that file only.
            if ((uint64_t)folder_length + name_length + 2 > TRUST_PATH_BYTES)
                continue;
            std::memcpy(path, folder, folder_length);
            size_t at = folder_length;
            if (at == 0 || path[at - 1] != '/')
                path[at++] = '/';
            std::memcpy(path + at, list.names[k], name_length + 1);
            int64_t size = 0;
            uint64_t identity[2] = {0, 0};
            // Subfolders and names that cannot be examined are left out, so the folder is not
            // searched in depth.
            if (host.stat(host.ctx, path, &size, identity) != TRUST_PATH_FILE)
                continue;
            // Compares what the host's stat reported, not the paths, which is how two names of one
            // file are recognised.
            bool again = false;
            for (int32_t s = 0; s < seen_count && !again; s++)
                again = seen[s][0] == identity[0] && seen[s][1] == identity[1];
            if (again)
                continue;
            seen[seen_count][0] = identity[0];
            seen[seen_count][1] = identity[1];
            seen_count++;
            load_file(l, path, size);
        }
    }
    for (int32_t k = 0; k < list.count; k++)
        Heap_Free(list.names[k]);
    Heap_Free(list.names);
    Heap_Free(seen);
    Heap_Free(path);
}

// Builds the order that the binary search in roots_next depends on. If ids 0 to 3 have subject
// hashes 20, 30, 20 and 10, the index becomes 3, 0, 2, 1.
void sort_subjects(SystemRoots *roots)
{
    int32_t *index = roots->by_subject;
    for (int32_t k = 0; k < roots->count; k++)
        index[k] = k;
    // Insertion keeps equal hashes in id order; the ids arrive sorted.
    for (int32_t k = 1; k < roots->count; k++) {
        int32_t id = index[k];
        uint32_t h = roots->entries[id].subject_hash;
        int32_t j = k;
        // The comparison must stay strict: moving past equal hashes would reverse their ids and
        // break the search by id within a hash.
        for (; j > 0 && roots->entries[index[j - 1]].subject_hash > h; j--)
            index[j] = index[j - 1];
        index[j] = id;
    }
}

// Returns the table to its state before loading; path and sessions are left alone. It also serves
// a load that failed halfway, where count covers exactly the entries with a DER block.
void unload(SystemRoots *roots)
{
    for (int32_t k = 0; k < roots->count; k++)
        Heap_Free(roots->entries[k].der);
    Heap_Free(roots->entries);
    Heap_Free(roots->by_subject);
    roots->entries = nullptr;
    roots->by_subject = nullptr;
    roots->count = 0;
    roots->skipped = 0;
    roots->loaded = 0;
}

// CERT_STORE_OK (a missing or unreadable source loads no certificate), or
// CERT_STORE_NO_MEMORY with nothing kept, so that a later open tries again.
int32_t load(SystemRoots *roots)
{
    // Makes repeated calls cheap: roots_open, SystemRoots_Count and SystemRoots_Skipped all come
    // through here.
    if (roots->loaded)
        return CERT_STORE_OK;
    const HostTrustFiles &host = HostTrustFileServices;
    roots->entries = (RootEntry *)Heap_Alloc((int64_t)CERT_SYSTEM_ROOTS_MAX * (int64_t)sizeof(RootEntry));
    roots->by_subject = (int32_t *)Heap_Alloc((int64_t)CERT_SYSTEM_ROOTS_MAX * (int64_t)sizeof(int32_t));
    Loader l = {roots, (uint8_t *)Heap_Alloc(ROOT_DER_BYTES), 0};
    if (!roots->entries || !roots->by_subject || !l.der) {
        l.no_memory = 1;
    } else if (host.stat && host.list && host.read) {
        int64_t size = 0;
        uint64_t identity[2] = {0, 0};
        int kind = host.stat(host.ctx, roots->path, &size, identity);
        if (kind == TRUST_PATH_FILE)
            load_file(&l, roots->path, size);
        else if (kind == TRUST_PATH_FOLDER)
            load_folder(&l, roots->path);
    }
    Heap_Free(l.der);
    if (l.no_memory) {
        unload(roots);
        return CERT_STORE_NO_MEMORY;
    }
    // The index is built after the last entry is in, since entries are not added to it one by one.
    sort_subjects(roots);
    roots->loaded = 1;
    return CERT_STORE_OK;
}

// ---- The ten operations ----------------------------------------------------

int32_t roots_open(CertProvider *p, uint32_t mode, uintptr_t *session)
{
    SystemRoots *roots = roots_of(p);
    if (!session)
        return CERT_STORE_REFUSED;
    // The load comes before the session is made, so a failed load leaves no session behind and
    // *session untouched.
    int32_t r = load(roots);
    if (r != CERT_STORE_OK)
        return r;
    RootSession *s = (RootSession *)Heap_Alloc(sizeof(RootSession));
    if (!s)
        return CERT_STORE_NO_MEMORY;
    // The mode is stored as given and not judged here; begin, next and get later ask for its
    // CERT_OPEN_READ bit.
    s->mode = mode;
    s->next = roots->sessions;
    roots->sessions = s;
    *session = (uintptr_t)s;
    return CERT_STORE_OK;
}

void roots_close(CertProvider *p, uintptr_t session)
{
    SystemRoots *roots = roots_of(p);
    // Walks the links rather than the records, so the first session is unlinked like any other. An
    // unknown handle changes nothing.
    for (RootSession **link = &roots->sessions; *link; link = &(*link)->next) {
        if ((uintptr_t)*link == session) {
            RootSession *s = *link;
            *link = s->next;
            Heap_Free(s);
            return;
        }
    }
}

// Adding, removing and updating are refused whatever the session's mode, which keeps the table
// read-only.
int32_t roots_add(CertProvider *, uintptr_t, const StoreEntry *, int32_t *) { return CERT_STORE_REFUSED; }

int32_t roots_remove(CertProvider *, uintptr_t, int32_t) { return CERT_STORE_REFUSED; }

int32_t roots_update(CertProvider *, uintptr_t, int32_t, const StoreEntry *, uint32_t) { return CERT_STORE_REFUSED; }

int32_t roots_begin(CertProvider *p, uintptr_t session, uintptr_t *cursor)
{
    if (!cursor || !holds_session(roots_of(p), session, CERT_OPEN_READ))
        return CERT_STORE_REFUSED;
    // The cursor is not listed in the provider; roots_end is what frees it.
    RootCursor *c = (RootCursor *)Heap_Alloc(sizeof(RootCursor));
    if (!c)
        return CERT_STORE_NO_MEMORY;
    c->next = 0;
    *cursor = (uintptr_t)c;
    return CERT_STORE_OK;
}

// Builds a temporary store entry so that StoreFilter_Match makes the decision for both ways of
// searching in roots_next.
bool passes(const RootEntry &e, const StoreFilter *filter)
{
    StoreEntry entry;
    fill_entry(e, &entry);
    return StoreFilter_Match(filter, &entry) != 0;
}

// Gives the next matching id at or above c->next and moves the cursor just past it. Matches come
// in rising id order on both paths below, so the cursor needs nothing but that one number.
int32_t roots_next(CertProvider *p, uintptr_t session, uintptr_t cursor, const StoreFilter *filter, int32_t *id)
{
    SystemRoots *roots = roots_of(p);
    RootCursor *c = (RootCursor *)cursor;
    if (!c || !filter || !id || !holds_session(roots, session, CERT_OPEN_READ) || c->next < 0)
        return CERT_STORE_REFUSED;
    // The index serves only subject filters that admit roots. Other filters take the linear scan
    // below.
    if (filter->kind == STORE_MATCH_SUBJECT && (filter->class_mask & (1u << CERT_CLASS_ROOT))) {
        // The entries whose subject hashes like the value, from the cursor on.
        uint32_t h = name_hash((const uint8_t *)filter->value, filter->value_length);
        // Finds the first index place with hash h and an id not below c->next. With hashes 10, 20,
        // 20, 30 for ids 3, 0, 2, 1, h = 20 and next = 1: mid 2 holds id 2 and sets hi to 2, mid 1
        // holds id 0 and sets lo to 2, so the search starts at id 2.
        int32_t lo = 0, hi = roots->count;
        while (lo < hi) {
            int32_t mid = lo + (hi - lo) / 2;
            const RootEntry &e = roots->entries[roots->by_subject[mid]];
            if (e.subject_hash < h || (e.subject_hash == h && roots->by_subject[mid] < c->next))
                lo = mid + 1;
            else
                hi = mid;
        }
        for (; lo < roots->count && roots->entries[roots->by_subject[lo]].subject_hash == h; lo++) {
            int32_t k = roots->by_subject[lo];
            // Equal hashes do not prove equal names, so each candidate still goes through the full
            // filter; a collision costs one extra comparison.
            if (passes(roots->entries[k], filter)) {
                *id = k;
                c->next = k + 1;
                return CERT_STORE_OK;
            }
        }
        // No id reaches this value, so further calls with this cursor keep giving CERT_STORE_NONE.
        c->next = CERT_SYSTEM_ROOTS_MAX;
        return CERT_STORE_NONE;
    }
    for (int32_t k = c->next; k < roots->count; k++) {
        if (passes(roots->entries[k], filter)) {
            *id = k;
            c->next = k + 1;
            return CERT_STORE_OK;
        }
    }
    c->next = CERT_SYSTEM_ROOTS_MAX;
    return CERT_STORE_NONE;
}

void roots_end(CertProvider *, uintptr_t, uintptr_t cursor)
{
    if (cursor)
        Heap_Free((void *)cursor);
}

int32_t roots_get(CertProvider *p, uintptr_t session, int32_t id, StoreEntry *entry)
{
    SystemRoots *roots = roots_of(p);
    // An id that could never be in a table is refused, while one within the limit but past the
    // loaded count gives CERT_STORE_NONE below.
    if (!entry || !holds_session(roots, session, CERT_OPEN_READ) || id < 0 || id >= CERT_SYSTEM_ROOTS_MAX)
        return CERT_STORE_REFUSED;
    if (id >= roots->count)
        return CERT_STORE_NONE;
    fill_entry(roots->entries[id], entry);
    return CERT_STORE_OK;
}

// The table never changes while sessions are open: nothing is pinned.
void roots_release(CertProvider *, uintptr_t, int32_t, StoreEntry *) {}

}  // namespace

// Creates the provider without touching the trust source; reading waits for the first open or
// count. Gives null for an empty path, one of 4096 bytes or more, or no memory. The caller frees
// the result with SystemRoots_Free.
CertProvider *SystemRoots_New(const char *path)
{
    if (!path)
        path = CERT_SYSTEM_BUNDLE;
    size_t n = strnlen(path, TRUST_PATH_BYTES);
    if (n == 0 || n >= TRUST_PATH_BYTES)
        return nullptr;
    SystemRoots *roots = (SystemRoots *)Heap_Alloc(sizeof(SystemRoots));
    char *copy = (char *)Heap_Alloc((int64_t)n + 1);
    if (!roots || !copy) {
        Heap_Free(roots);
        Heap_Free(copy);
        return nullptr;
    }
    // The zeros are the unloaded state that load and unload expect: no entries, no index, no
    // sessions and a count of 0.
    std::memset(roots, 0, sizeof *roots);
    std::memcpy(copy, path, n + 1);
    roots->path = copy;
    // The order follows the fields of CertProvider, where update comes after release.
    roots->ops = CertProvider{roots_open, roots_close, roots_add,  roots_remove,  roots_begin,
                              roots_next, roots_end,   roots_get,  roots_release, roots_update, 0};
    return &roots->ops;
}

// Closes sessions still open, then frees the table. Session handles and DER pointers obtained from
// this provider are invalid afterwards.
void SystemRoots_Free(CertProvider *provider)
{
    if (!provider)
        return;
    SystemRoots *roots = roots_of(provider);
    while (roots->sessions) {
        RootSession *s = roots->sessions;
        roots->sessions = s->next;
        Heap_Free(s);
    }
    unload(roots);
    Heap_Free(roots->path);
    Heap_Free(roots);
}

// May read the trust source itself if no session was opened yet. A result of 0 means either an
// empty table or a load that ran out of memory, which the next call tries again.
int32_t SystemRoots_Count(CertProvider *provider)
{
    if (!provider || load(roots_of(provider)) != CERT_STORE_OK)
        return 0;
    return roots_of(provider)->count;
}

int32_t SystemRoots_Skipped(CertProvider *provider)
{
    if (!provider || load(roots_of(provider)) != CERT_STORE_OK)
        return 0;
    return roots_of(provider)->skipped;
}

// Checks the provider's own rules without loading or changing anything: 1 if they hold, else 0.
// The reason is a constant string not to be freed, and it is empty on success; why may be null.
int SystemRoots_Check(CertProvider *provider, const char **why)
{
    const char *reason = nullptr;
    const SystemRoots *roots = provider ? roots_of(provider) : nullptr;
    if (!roots || !roots->path) {
        reason = "no provider or no path";
    } else if (!roots->loaded) {
        if (roots->count != 0 || roots->entries || roots->by_subject)
            reason = "entries held before the load";
    } else if (roots->count < 0 || roots->count > CERT_SYSTEM_ROOTS_MAX || !roots->entries || !roots->by_subject) {
        reason = "count outside the table";
    } else {
        for (int32_t k = 0; k < roots->count && !reason; k++) {
            const RootEntry &e = roots->entries[k];
            if (!e.der || e.der_length <= 0)
                reason = "an entry without DER";
            else if (e.der_hash != fnv(2166136261u, e.der, e.der_length))
                reason = "an entry's DER changed";
            else if (e.serial_offset < 0 || e.issuer_offset < 0 || e.subject_offset < 0 ||
                     (int64_t)e.serial_offset + e.serial_length > e.der_length ||
                     (int64_t)e.issuer_offset + e.issuer_length > e.der_length ||
                     (int64_t)e.subject_offset + e.subject_length > e.der_length)
                reason = "an offset outside the DER";
            else if (e.subject_hash != name_hash(e.der + e.subject_offset, e.subject_length))
                reason = "a subject hash out of date";
        }
        // The index: every id once, ordered by (subject hash, id).
        for (int32_t k = 0; k < roots->count && !reason; k++) {
            // The range test comes first because the id is then used to index entries.
            int32_t id = roots->by_subject[k];
            if (id < 0 || id >= roots->count) {
                reason = "an index id outside the table";
            } else if (k > 0) {
                int32_t prev = roots->by_subject[k - 1];
                uint32_t a = roots->entries[prev].subject_hash, b = roots->entries[id].subject_hash;
                // Strictly rising pairs of hash and id cannot repeat an id, so count ids within
                // range must be each table id exactly once.
                if (a > b || (a == b && prev >= id))
                    reason = "the subject index out of order";
            }
        }
    }
    int32_t sessions = 0;
    // The bound of 1048576 sessions ends the walk if the list has been linked into a ring.
    for (const RootSession *s = roots ? roots->sessions : nullptr; s && !reason; s = s->next)
        if (++sessions > 1 << 20)
            reason = "the session list does not end";
    if (why)
        *why = reason ? reason : "";
    return reason == nullptr;
}
