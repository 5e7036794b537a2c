// atoms.cpp: the atom table.
//
// 256 buckets of singly linked chains, each ordered by length (shortest
// first); an atom lives in bucket hash & 255. A folded atom stores its text
// already in lower case, with the hash of that text, so a lookup with fold
// compares the folded input against the stored bytes. Atoms are counted and
// freed (block, then handle) when their count drops to 0.
#include "atoms.h"

#include <cassert>
#include <cstring>

static Atom atom_buckets[256];

static inline AtomRecord *record_of(Atom atom) { return static_cast<AtomRecord *>(atom->block); }
static inline uint8_t *text_of(Atom atom) { return static_cast<uint8_t *>(atom->block) + ATOM_TEXT_OFFSET; }

void Atom_ResetTable() { std::memset(atom_buckets, 0, sizeof atom_buckets); }

// Whether the atom's text equals the n input bytes (null: n zero bytes).
static int text_matches(Atom atom, const char *bytes, int32_t n, int fold)
{
    const uint8_t *text = text_of(atom);
    if (!bytes) {
        for (int32_t i = 0; i < n; i++)
            if (text[i])
                return 0;
        return 1;
    }
    if (!fold)
        return Mem_Compare(text, bytes, n) == 0;
    for (int32_t i = 0; i < n; i++)
        if (LowerCaseTable[static_cast<uint8_t>(bytes[i])] != text[i])
            return 0;
    return 1;
}

// Whether a chain is ordered by length and every atom in it sits in its bucket.
[[maybe_unused]] static int chain_is_sound(uint32_t bucket)
{
    int32_t length = 0;
    for (Atom a = atom_buckets[bucket]; a; a = record_of(a)->next) {
        const AtomRecord *r = record_of(a);
        if (r->length < length || (r->hash & 255) != bucket || r->count < 1)
            return 0;
        length = r->length;
    }
    return 1;
}

// The last atom of the bucket whose length is at most n (null: none), after
// which an atom of length n is linked.
static Atom insertion_point(uint32_t bucket, int32_t n)
{
    Atom last = nullptr;
    for (Atom a = atom_buckets[bucket]; a && record_of(a)->length <= n; a = record_of(a)->next)
        last = a;
    return last;
}

Atom Atom_Intern(const char *bytes, int32_t n, int fold)
{
    if (n < 0)
        n = 0;
    // n zero bytes hash to 0, so a null text hashes as the zeros it stands for.
    uint32_t hash = !bytes ? 0 : fold ? Str_HashNoCase(bytes, n) : Str_Hash(bytes, n);
    uint32_t bucket = hash & 255;
    for (Atom a = atom_buckets[bucket]; a; a = record_of(a)->next) {
        AtomRecord *r = record_of(a);
        if (r->length > n)
            break;
        if (r->length == n && r->hash == hash && text_matches(a, bytes, n, fold)) {
            r->count++;
            return a;
        }
    }

    Atom atom = Heap_AllocHandle(static_cast<int64_t>(ATOM_TEXT_OFFSET) + n + 1, 0);
    if (!atom)
        return nullptr;
    // A purge handler run by the allocation may have released atoms of this
    // bucket, so the place in the chain is found after it.
    Atom previous = insertion_point(bucket, n);
    AtomRecord *r = record_of(atom);
    r->next = previous ? record_of(previous)->next : atom_buckets[bucket];
    r->length = n;
    r->count = 1;
    r->hash = hash;
    uint8_t *text = text_of(atom);
    if (!bytes)
        Mem_Set(text, 0, n);
    else if (fold)
        for (int32_t i = 0; i < n; i++)
            text[i] = LowerCaseTable[static_cast<uint8_t>(bytes[i])];
    else
        Mem_Copy(text, bytes, n);
    text[n] = 0;
    if (previous)
        record_of(previous)->next = atom;
    else
        atom_buckets[bucket] = atom;
    assert(chain_is_sound(bucket));
    return atom;
}

Atom Atom_InternHStr(HandleString string)
{
    const char *text = static_cast<const char *>(Heap_Lock(string));
    Atom atom = Atom_Intern(text, Str_Length(text), 0);
    Heap_Unlock(string);
    return atom;
}

int32_t Atom_AddRef(Atom atom, int32_t delta)
{
    AtomRecord *r = record_of(atom);
    r->count += delta;
    int32_t count = r->count;
    if (count > 0)
        return count;
    uint32_t bucket = r->hash & 255;
    for (Atom *link = &atom_buckets[bucket]; *link; link = &record_of(*link)->next) {
        if (*link != atom)
            continue;
        *link = r->next;
        Heap_ArenaFree(atom->arena, atom->block);
        Heap_FreeHandle(atom);
        break;
    }
    assert(chain_is_sound(bucket));
    return count;
}
