// command_output.h: the standard output of a shell command, for tests that
// ask a tool (a Python reader, an oracle) about what the engine wrote.
#pragma once

#include <cstdio>
#include <string>

// Everything the command wrote to standard output ("" when it could not run).
inline std::string CommandOutput(const std::string &command)
{
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

// The number the command printed first (a timing an outside tool reports),
// or 0 when it printed none.
inline double CommandSeconds(const std::string &command)
{
    std::string out = CommandOutput(command);
    double seconds = 0;
    if (std::sscanf(out.c_str(), "%lf", &seconds) != 1)
        seconds = 0;
    return seconds;
}
