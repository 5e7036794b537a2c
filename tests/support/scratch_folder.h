// scratch_folder.h: a folder of its own under /tmp for one test, removed
// with everything in it when the test ends, and files written into it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "support/shell_quote.h"

class ScratchFolder {
public:
    // `prefix` names the folder: /tmp/PREFIX-XXXXXX. Empty path on failure.
    explicit ScratchFolder(const char *prefix)
    {
        std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
        if (mkdtemp(pattern.data()))
            path = pattern;
    }
    ~ScratchFolder()
    {
        if (!path.empty())
            (void)std::system(("rm -rf " + ShellQuote(path)).c_str());
    }
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    // Writes `text` to the file `name` in the folder; its path.
    std::string Write(const std::string &name, const std::string &text) const
    {
        std::string file = path + "/" + name;
        if (FILE *f = std::fopen(file.c_str(), "wb")) {
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
        return file;
    }

    std::string path;
};
