// command_output.h: the standard output of a shell command, for tests that
// ask a tool (a Python reader, an oracle) about what the engine wrote.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

// Everything the command wrote to standard output ("" when it could not run).
// With status, also its exit status (-1 when it did not run or was killed).
inline std::string CommandOutput(const std::string &command, int *status = nullptr)
{
    std::string out;
    if (status)
        *status = -1;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    int raw = pclose(pipe);
    if (status && raw != -1 && WIFEXITED(raw))
        *status = WEXITSTATUS(raw);
    return out;
}

// The command's output as lines without their line ends; a last line without
// one counts too.
inline std::vector<std::string> CommandLines(const std::string &command, int *status = nullptr)
{
    std::string out = CommandOutput(command, status);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos)
            end = out.size();
        lines.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The output without its trailing line ends.
inline std::string CommandLine(const std::string &command, int *status = nullptr)
{
    std::string out = CommandOutput(command, status);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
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
