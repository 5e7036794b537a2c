// list_pool.h: fixed-size elements addressed by 32-bit ids.
#pragma once

#include <cstdint>

