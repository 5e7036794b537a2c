// atoms.h: interned, reference-counted strings.
#pragma once

#include <cstdint>

// Empties the atom table (called by Heap_Init; the heap's blocks are gone then).
void Atom_ResetTable();
