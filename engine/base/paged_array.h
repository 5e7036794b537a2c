// paged_array.h: indexable arrays in 4096-byte pages.
#pragma once

#include <cstdint>

