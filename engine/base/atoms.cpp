// atoms.cpp: the atom table.
#include "atoms.h"

#include <cstring>

#include "handle_heap.h"

static HeapHandle atom_buckets[256];

void Atom_ResetTable() { std::memset(atom_buckets, 0, sizeof atom_buckets); }
