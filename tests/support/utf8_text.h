// utf8_text.h: text in one of the engine's charsets as UTF-8, for tools and
// tests that print or compare what the engine holds.
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/charset.h"

// The bytes as UTF-8 ("" for none; as they are when the charset is UTF-8 or
// unknown, which is below zero).
inline std::string Utf8Of(const char *text, int32_t length, CharsetId charset)
{
    if (!text || length <= 0)
        return "";
    if (charset < 0 || charset == CHARSET_UTF8)
        return std::string(text, (size_t)length);
    CharsetRange range = {text, length};
    int32_t need = Charset_Convert(nullptr, &range, CHARSET_UTF8, charset);
    std::string out((size_t)(need > 0 ? need : 0) + 1, '\0');
    range = {text, length};
    int32_t written = Charset_Convert(&out[0], &range, CHARSET_UTF8, charset);
    out.resize(written > 0 ? (size_t)written : 0);
    return out;
}

inline std::string Utf8Of(const std::string &text, CharsetId charset)
{
    return Utf8Of(text.data(), (int32_t)text.size(), charset);
}
