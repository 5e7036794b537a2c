// handle_text.h: a heap string's bytes as a std::string, for tests that
// compare the values the engine stores.
#pragma once

#include <string>

#include "engine/base/handle_heap.h"
#include "engine/base/strings.h"

// The string's bytes; "(none)" for no string.
inline std::string HandleText(HandleString s)
{
    if (!s)
        return "(none)";
    std::string out((const char *)Heap_Lock(s), (size_t)HStr_Length(s));
    Heap_Unlock(s);
    return out;
}
