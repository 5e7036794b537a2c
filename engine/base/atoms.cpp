// atoms.cpp: the atom table.
//
// A power-of-two array of bucket heads holding singly linked chains, each
// ordered by length (shortest first); an atom lives in bucket key & mask,
// where key hashes the stored text eight bytes at a time. Str_Hash is
// computed only when an atom is made.
// The table starts with 256 static buckets and doubles (a fixed heap block)
// whenever the atoms outnumber the buckets, so chains stay short; when the
// last atom goes, the grown block is freed and the static buckets serve
// again. A folded atom stores its text already in lower case, with the hash
// of that text, so a lookup with fold compares the folded input against the
// stored bytes. Atoms are counted and freed (block, then handle) when their
// count drops to 0.
#include "atoms.h"

#include <bit>
#include <cassert>
#include <cstring>

// The word loads below read text as little-endian words.
static_assert(std::endian::native == std::endian::little, "little-endian words");

namespace {

enum : uint32_t {
    kInitialBuckets = 256,
    // Str_Hash stays below 2^29, and a table this big already holds 128 MB
    // of heads; past it chains just grow longer.
    kMaxBuckets = 1u << 24,
};

Atom initial_buckets[kInitialBuckets];
Atom *buckets = initial_buckets;   // initial_buckets or a fixed heap block
uint32_t bucket_mask = kInitialBuckets - 1;
uint32_t atom_count;               // atoms linked in the table

inline AtomRecord *record_of(Atom atom) { return static_cast<AtomRecord *>(atom->block); }
inline uint8_t *text_of(Atom atom) { return static_cast<uint8_t *>(atom->block) + ATOM_TEXT_OFFSET; }

// Eight bytes at p as one little-endian word.
inline uint64_t load8(const char *p)
{
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

inline uint64_t load4(const char *p)
{
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

// The last n bytes of text (1 to 8) as a little-endian word, the rest zero,
// reading no byte outside them: two overlapping loads, whose shared bytes
// agree, so that no byte-counted copy is made.
inline uint64_t load_tail(const char *p, int32_t n)
{
    if (n == 8)
        return load8(p);
    if (n >= 4)
        return load4(p) | load4(p + n - 4) << (8 * (n - 4));
    uint64_t first = static_cast<uint8_t>(p[0]), middle = static_cast<uint8_t>(p[n / 2]),
             last = static_cast<uint8_t>(p[n - 1]);
    return first | middle << (8 * (n / 2)) | last << (8 * (n - 1));
}

// Lowers the ASCII capitals of a word, as LowerCaseTable does bytewise.
inline uint64_t fold_word(uint64_t w)
{
    const uint64_t ones = 0x0101010101010101u, highs = ones * 0x80;
    uint64_t low7 = w & ~highs;
    uint64_t at_least_a = low7 + ones * (0x80 - 'A');
    uint64_t above_z = low7 + ones * (0x80 - 'Z' - 1);
    uint64_t upper = at_least_a & ~above_z & ~w & highs;
    return w | upper >> 2;
}

inline uint64_t mix(uint64_t a, uint64_t b)
{
    unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

// The table's hash of the text the atom would store: each eight bytes
// (fewer at the end, the rest zero) folded when asked and mixed in. A null
// text stands for n zeros, which make zero words.
template <int Fold> uint32_t key_of_words(const char *bytes, int32_t n)
{
    const uint64_t k0 = 0x9e3779b97f4a7c15u, k1 = 0xd6e8feb86659fd93u;
    uint64_t h = k0 ^ static_cast<uint64_t>(n);
    int32_t i = 0;
    for (; i + 8 < n; i += 8)
        h = mix(h ^ (Fold ? fold_word(load8(bytes + i)) : load8(bytes + i)), k1);
    if (i < n) {
        uint64_t w = load_tail(bytes + i, n - i);
        h = mix(h ^ (Fold ? fold_word(w) : w), k1);
    }
    h = mix(h, k0);
    return static_cast<uint32_t>(h ^ (h >> 32));
}

uint32_t key_of(const char *bytes, int32_t n, int fold)
{
    if (!bytes) {
        const uint64_t k0 = 0x9e3779b97f4a7c15u, k1 = 0xd6e8feb86659fd93u;
        uint64_t h = k0 ^ static_cast<uint64_t>(n);
        for (int32_t i = 0; i < n; i += 8)
            h = mix(h, k1);
        h = mix(h, k0);
        return static_cast<uint32_t>(h ^ (h >> 32));
    }
    return fold ? key_of_words<1>(bytes, n) : key_of_words<0>(bytes, n);
}

// Whether the atom's text equals the n input bytes (null: n zero bytes).
// A folded atom's text is already in lower case, so the input is folded a
// word at a time and compared with the stored words.
int text_matches(Atom atom, const char *bytes, int32_t n, int fold)
{
    const char *text = reinterpret_cast<const char *>(text_of(atom));
    if (!bytes) {
        for (int32_t i = 0; i < n; i++)
            if (text[i])
                return 0;
        return 1;
    }
    if (!fold)
        return std::memcmp(text, bytes, static_cast<size_t>(n)) == 0;
    int32_t i = 0;
    for (; i + 8 <= n; i += 8)
        if (fold_word(load8(bytes + i)) != load8(text + i))
            return 0;
    return i == n || fold_word(load_tail(bytes + i, n - i)) == load_tail(text + i, n - i);
}

// Whether a chain is ordered by length and every atom in it sits in its bucket.
[[maybe_unused]] int chain_is_sound(uint32_t bucket)
{
    int32_t length = 0;
    for (Atom a = buckets[bucket]; a; a = record_of(a)->next) {
        const AtomRecord *r = record_of(a);
        if (r->length < length || (r->key & bucket_mask) != bucket || r->count < 1)
            return 0;
        length = r->length;
    }
    return 1;
}

// The last atom of the bucket whose length is at most n (null: none), after
// which an atom of length n is linked.
Atom insertion_point(uint32_t bucket, int32_t n)
{
    Atom last = nullptr;
    for (Atom a = buckets[bucket]; a && record_of(a)->length <= n; a = record_of(a)->next)
        last = a;
    return last;
}

// Doubles the table when it holds more atoms than buckets. Each new chain
// takes the atoms of one old chain in their old order, so it stays ordered
// by length. Out of memory keeps the old table, which stays correct.
void grow_if_full()
{
    if (atom_count <= bucket_mask / 2 || bucket_mask + 1 >= kMaxBuckets)
        return;
    uint32_t new_count = (bucket_mask + 1) * 2;
    Atom *grown = static_cast<Atom *>(Heap_Alloc(static_cast<int64_t>(new_count) * sizeof(Atom)));
    if (!grown)
        return;
    // A purge handler run by the allocation may have released atoms, so the
    // table is read only now.
    std::memset(grown, 0, new_count * sizeof(Atom));
    uint32_t new_mask = new_count - 1;
    for (uint32_t b = 0; b <= bucket_mask; b++) {
        // Old bucket b splits into new buckets b and b + old size; append to
        // the tails of both.
        Atom *tail[2] = {&grown[b], &grown[b + bucket_mask + 1]};
        for (Atom a = buckets[b]; a;) {
            Atom next = record_of(a)->next;
            Atom **t = &tail[(record_of(a)->key & new_mask) != b];
            **t = a;
            record_of(a)->next = nullptr;
            *t = &record_of(a)->next;
            a = next;
        }
    }
    if (buckets != initial_buckets)
        Heap_Free(buckets);
    buckets = grown;
    bucket_mask = new_mask;
}

}  // namespace

void Atom_ResetTable()
{
    // The heap's blocks are gone here, so a grown table is dropped, not freed.
    std::memset(initial_buckets, 0, sizeof initial_buckets);
    buckets = initial_buckets;
    bucket_mask = kInitialBuckets - 1;
    atom_count = 0;
}

Atom Atom_Intern(const char *bytes, int32_t n, int fold)
{
    if (n < 0)
        n = 0;
    const uint32_t key = key_of(bytes, n, fold);
    for (Atom a = buckets[key & bucket_mask]; a; a = record_of(a)->next) {
        AtomRecord *r = record_of(a);
        if (r->length > n)
            break;
        if (r->length == n && r->key == key && text_matches(a, bytes, n, fold)) {
            r->count++;
            return a;
        }
    }

    Atom atom = Heap_AllocHandle(static_cast<int64_t>(ATOM_TEXT_OFFSET) + n + 1, 0);
    if (!atom)
        return nullptr;
    AtomRecord *r = record_of(atom);
    r->length = n;
    r->count = 1;
    // n zero bytes hash to 0, so a null text hashes as the zeros it stands for.
    r->hash = !bytes ? 0 : fold ? Str_HashNoCase(bytes, n) : Str_Hash(bytes, n);
    r->key = key;
    uint8_t *text = text_of(atom);
    if (!bytes)
        Mem_Set(text, 0, n);
    else if (fold)
        for (int32_t i = 0; i < n; i++)
            text[i] = LowerCaseTable[static_cast<uint8_t>(bytes[i])];
    else
        Mem_Copy(text, bytes, n);
    text[n] = 0;

    // The new atom's block is unlocked, so it is reached through its handle
    // again after growing, which may allocate (and so move it, or run a purge
    // handler that releases atoms of this table).
    atom_count++;
    grow_if_full();
    uint32_t bucket = key & bucket_mask;
    Atom previous = insertion_point(bucket, n);
    r = record_of(atom);
    r->next = previous ? record_of(previous)->next : buckets[bucket];
    if (previous)
        record_of(previous)->next = atom;
    else
        buckets[bucket] = atom;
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
    if (!atom)   // a failed interning's 0 holds no reference
        return 0;
    AtomRecord *r = record_of(atom);
    r->count += delta;
    int32_t count = r->count;
    if (count > 0)
        return count;
    uint32_t bucket = r->key & bucket_mask;
    for (Atom *link = &buckets[bucket]; *link; link = &record_of(*link)->next) {
        if (*link != atom)
            continue;
        *link = r->next;
        Heap_ArenaFree(atom->arena, atom->block);
        Heap_FreeHandle(atom);
        assert(chain_is_sound(bucket));
        if (--atom_count == 0 && buckets != initial_buckets) {
            Heap_Free(buckets);
            std::memset(initial_buckets, 0, sizeof initial_buckets);  // still holds the heads before growth
            buckets = initial_buckets;
            bucket_mask = kInitialBuckets - 1;
        }
        break;
    }
    return count;
}
