// path_match.h: comparing URL paths and testing file-name extensions.
#pragma once

#include <cstdint>

// How path a relates to path b (a null pointer is a missing path):
//   0 the same path (also: one byte longer than b where b ends in "/");
//   1 b lies below a; 2 a lies below b; 3 unrelated, or one path missing.
// Both missing: 0. An empty path is the root: it contains every other.
int Path_Compare(const char *a, int32_t a_length, const char *b, int32_t b_length);

// 1 when the file name's extension (after its last ".") is one of the words
// of the list (separated by commas, spaces and control characters),
// compared without ASCII case. A null list gives 0, an empty one 1; a name
// without "." gives 0.
int FileName_ExtensionInList(const char *name, int32_t length, const char *list);
