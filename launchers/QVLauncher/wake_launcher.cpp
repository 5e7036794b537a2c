// wake_launcher.cpp: the timed launcher's command line, its waits and the
// start. Texts live in two fixed buffers; every copy is checked against
// the buffer's size first, and a text that does not fit starts nothing
// (cutting it could start another program or change its argument).
#include "launchers/QVLauncher/wake_launcher.h"

#include <cstddef>

namespace {

const char16_t kKeyword[] = u"AppRunAtTime";
const char16_t kBrowserName[] = u"/QVBrowser";

size_t length16(const char16_t *s)
{
    size_t n = 0;
    while (s[n])
        n++;
    return n;
}

bool equal16(const char16_t *a, const char16_t *b)
{
    while (*a && *a == *b)
        a++, b++;
    return *a == *b;
}

// Appends the `count` characters at `from` to the text in `buffer` of
// `size` units; false (and nothing written) when they do not fit.
bool append_bounded(char16_t *buffer, size_t size, const char16_t *from, size_t count)
{
    size_t used = length16(buffer);
    if (count >= size - used)
        return false;
    for (size_t i = 0; i < count; i++)
        buffer[used + i] = from[i];
    buffer[used + count] = 0;
    return true;
}

// Splits `line` into the program token and the rest (see the header).
bool parse_line(const char16_t *line, char16_t *program, char16_t *argument)
{
    const char16_t *p = line;
    while (*p == u' ')
        p++;
    char16_t end = u' ';
    if (*p == u'"') {
        end = u'"';
        p++;
    }
    const char16_t *token = p;
    while (*p && *p != end)
        p++;
    if (!append_bounded(program, WAKE_PATH_CHARS, token, (size_t)(p - token)))
        return false;
    if (*p)
        p++;   // the closing quote or the blank
    return append_bounded(argument, WAKE_ARGUMENT_CHARS, p, length16(p));
}

}  // namespace

int WakeLauncher_Run(const char16_t *commandLine, const char16_t *ownFolder, const WakeLauncherServices &services)
{
    char16_t program[WAKE_PATH_CHARS] = {};
    char16_t argument[WAKE_ARGUMENT_CHARS] = {};
    if (equal16(commandLine, kKeyword)) {
        if (!append_bounded(program, WAKE_PATH_CHARS, ownFolder, length16(ownFolder)) ||
            !append_bounded(program, WAKE_PATH_CHARS, kBrowserName, length16(kBrowserName)) ||
            !append_bounded(argument, WAKE_ARGUMENT_CHARS, kKeyword, length16(kKeyword)))
            return 0;
    } else if (!parse_line(commandLine, program, argument)) {
        return 0;
    }
    if (!program[0])
        return 0;
    bool present = false;
    for (int check = 0; check < WAKE_FILE_CHECKS && !present; check++) {
        present = services.fileExists(services.ctx, program);
        if (!present)
            services.sleepMs(services.ctx, WAKE_CHECK_INTERVAL_MS);
    }
    if (!present)
        return 0;
    services.sleepMs(services.ctx, WAKE_START_DELAY_MS);
    services.start(services.ctx, program, argument);
    return 0;
}
