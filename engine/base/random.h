// random.h: the engine's one pseudo-random sequence.
#pragma once

#include <cstdint>

// Seeds the sequence (Heap_Init seeds it with a fixed value).
void Random_Seed(uint32_t seed);
