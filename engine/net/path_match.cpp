// path_match.cpp: path containment for protection spaces and cookies, and
// extension lists for downloads and file types.
#include "path_match.h"

#include "engine/base/strings.h"

// a is longer than b: 0 (one byte longer), 2 (below) or 3 (unrelated).
static int compare_longer(const char *a, int32_t a_length, const char *b, int32_t b_length)
{
    if (a[b_length - 1] != '/' || Mem_Compare(a, b, b_length) != 0)
        return 3;
    return a_length == b_length + 1 ? 0 : 2;
}

int Path_Compare(const char *a, int32_t a_length, const char *b, int32_t b_length)
{
    if (!a)
        return b ? 3 : 0;
    if (!b)
        return 3;
    if (a_length <= 0)
        return b_length <= 0 ? 0 : 1;
    if (b_length <= 0)
        return 2;
    if (a_length == b_length)
        return Mem_Compare(a, b, a_length) == 0 ? 0 : 3;
    if (a_length > b_length)
        return compare_longer(a, a_length, b, b_length);
    int r = compare_longer(b, b_length, a, a_length);
    return r == 2 ? 1 : r;
}

int FileName_ExtensionInList(const char *name, int32_t length, const char *list)
{
    if (!list)
        return 0;
    if (!*list)
        return 1;
    int32_t dot = -1;
    for (int32_t i = 0; i < length; i++)
        if (name[i] == '.')
            dot = i;
    if (dot < 0)
        return 0;
    const char *extension = name + dot + 1;
    int32_t extension_length = length - dot - 1;
    const char *p = list;
    for (;;) {
        while (*p && (*p == ',' || Char_Is((uint8_t)*p, CC_SPACE_OR_CONTROL)))
            p++;
        if (!*p)
            return 0;
        const char *word = p;
        while (*p && *p != ',' && !Char_Is((uint8_t)*p, CC_SPACE_OR_CONTROL))
            p++;
        if (Str_EqualNoCase(word, (int32_t)(p - word), extension, extension_length))
            return 1;
    }
}
