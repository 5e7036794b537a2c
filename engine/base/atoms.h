// atoms.h: interned, reference-counted strings.
//
// An Atom is a heap handle whose block holds an AtomRecord followed by the
// text and a NUL. The handle is the atom's identity: equal texts interned in
// the same mode (case kept, or folded to lower case) give the same handle,
// so atoms compare by handle. Whoever stores an atom holds one reference and
// drops it with Atom_AddRef(atom, -1).
//
// The table starts with 256 buckets and doubles as atoms outnumber buckets;
// each chain is ordered by length, shortest first. Atoms are placed by a
// word-at-a-time hash of their text (key), since Str_Hash, kept in every
// record for its users, costs several cycles a byte. Heap_Init empties it.
#pragma once

#include <cstdint>

#include "handle_heap.h"
#include "strings.h"

typedef HeapHandle Atom;

// The head of an atom's block; the text follows at ATOM_TEXT_OFFSET.
struct AtomRecord {
    Atom next;       // next atom in the same bucket, null ends the chain
    int32_t length;  // bytes of text, without the NUL
    int32_t count;   // references; the atom is freed when this drops to 0
    uint32_t hash;   // Str_Hash of the stored text (folded text for folded atoms)
    uint32_t key;    // the table's own hash of the stored text (places the atom)
};
enum : int { ATOM_TEXT_OFFSET = sizeof(AtomRecord) };

// Finds or creates the atom of n bytes (n + 1 zeros for a null source),
// folded to lower case when fold is non-zero, and takes a reference.
// Returns 0 when out of memory. The bytes must not lie in an unlocked
// movable block.
Atom Atom_Intern(const char *bytes, int32_t n, int fold);
// Atom_Intern of a HandleString's text, case kept.
Atom Atom_InternHStr(HandleString string);
// Adds delta to the count and returns the new count; at 0 or below the atom
// is unlinked and freed (its handle is then no longer valid). A null atom
// is left alone and gives 0.
int32_t Atom_AddRef(Atom atom, int32_t delta);

// The atom's NUL-terminated text; valid until the next call that may allocate.
inline const char *Atom_Text(Atom atom)
{
    return static_cast<const char *>(atom->block) + ATOM_TEXT_OFFSET;
}
inline int32_t Atom_Length(Atom atom) { return static_cast<const AtomRecord *>(atom->block)->length; }

// Empties the atom table (called by Heap_Init; the heap's blocks are gone then).
void Atom_ResetTable();
