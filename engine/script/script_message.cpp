// script_message.cpp: the error-message formatter.
#include <cstdio>
#include <cstring>

#include "script.h"

namespace {

// Writes n bytes at *length when they fit before the terminator (or
// always when only measuring). False when they do not fit.
bool put(char *buffer, int32_t capacity, int32_t *length, const char *bytes, int32_t n)
{
    if (buffer) {
        if ((int64_t)*length + n >= capacity)
            return false;
        std::memcpy(buffer + *length, bytes, (size_t)n);
    }
    *length += n;
    return true;
}

}  // namespace

int32_t Script_FormatMessage(char *buffer, int32_t capacity, const char *format, const void *argument)
{
    if (buffer && capacity < 1)
        return 0;
    int32_t length = 0;
    bool substituted = false;
    for (const char *p = format; *p;) {
        if (*p != '%') {
            const char *run = p;
            while (*p && *p != '%')
                p++;
            if (!put(buffer, capacity, &length, run, (int32_t)(p - run)))
                break;
            continue;
        }
        char directive = p[1];
        if (!directive)
            break;  // a '%' at the end ends the text
        if (substituted)
            break;  // after one substitution the next directive ends the text
        p += 2;
        if (directive == '%') {
            if (!put(buffer, capacity, &length, "%", 1))
                break;
            continue;
        }
        substituted = true;
        char digits[16];
        const char *text = nullptr;
        int32_t n = 0;
        if (directive == 's') {
            text = argument ? (const char *)argument : "";
            n = (int32_t)std::strlen(text);
        } else if (directive == 'd') {
            n = std::snprintf(digits, sizeof digits, "%d", (int32_t)(intptr_t)argument);
            text = digits;
        } else if (directive == 'F') {
            Atom atom = (Atom)argument;
            text = atom ? Atom_Text(atom) : "";
            n = atom ? Atom_Length(atom) : 0;
        }
        if (text && !put(buffer, capacity, &length, text, n))
            break;
    }
    if (buffer)
        buffer[length] = '\0';
    return length;
}
