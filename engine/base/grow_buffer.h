// grow_buffer.h: a growable byte buffer on one heap block.
#pragma once

#include <cstdint>

