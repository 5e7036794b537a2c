// file_contents.h: a whole file's bytes, for tests that serve or compare
// files they made.
#pragma once

#include <cstdio>
#include <string>

// The file's bytes; "" when it cannot be opened.
inline std::string FileContents(const std::string &path)
{
    std::string out;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            out.append(buffer, n);
        std::fclose(f);
    }
    return out;
}
