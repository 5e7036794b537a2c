// japanese_text.h: Japanese prose with ASCII words, form punctuation and
// line breaks, in UTF-8, for the form benchmarks.
#pragma once

#include <cstddef>
#include <string>

// About n bytes (the last piece may pass n).
inline std::string JapaneseText(size_t n)
{
    static const char *const pieces[] = {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe6\x96\x87\xe7\xab\xa0",
                                         "form data ", "\xe3\x81\x82\xe3\x81\x84\xe3\x81\x86\xe3\x81\x88\xe3\x81\x8a",
                                         "&= +%", "\xe6\xbc\xa2\xe5\xad\x97\xe3\x81\xa8\xe3\x82\xab\xe3\x83\x8a",
                                         "\n"};
    std::string out;
    for (size_t i = 0; out.size() < n; i++)
        out += pieces[(i + i / 6) % 6];
    return out;
}
