// strings.h: byte strings, memory primitives, character tables, HandleString and StrBuf.
#pragma once

#include <cstdint>

