// hash_table.h: chained hash tables over elements their owners keep.
#pragma once

#include <cstdint>

