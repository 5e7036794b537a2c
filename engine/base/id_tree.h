// id_tree.h: a tree of variable-size nodes addressed by 32-bit ids.
#pragma once

#include <cstdint>

