// shell_quote.h: a text as one word of a POSIX shell command line, for
// tests that run a peer or an oracle through CommandOutput.
#pragma once

#include <string>

inline std::string ShellQuote(const std::string &s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}
