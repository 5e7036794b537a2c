// node_heap.h: trees of variable-size nodes in pinned pages.
#pragma once

#include <cstdint>

