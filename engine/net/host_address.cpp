// host_address.cpp: parsing of IPv4 and IPv6 address literals.
//
// A literal is taken only when every part of it fits its field: an IPv4
// part above 255 or an IPv6 group of more than four digits makes the text
// no literal (it would otherwise be cut to a byte and name another host).
#include "host_address.h"

#include "engine/base/strings.h"
#include "engine/base/text_scan.h"

// Reads one IPv4 part: 1 to 3 decimal digits, no leading zero, at most 255.
// Returns the bytes used, 0 when there is no valid part.
static int32_t ipv4_part(const char *p, int32_t n, uint8_t *out)
{
    int32_t i = 0, value = 0;
    while (i < n && i < 4 && Char_Is((uint8_t)p[i], CC_DIGIT))
        value = value * 10 + (p[i++] - '0');
    if (i == 0 || i > 3 || value > 255 || (i > 1 && p[0] == '0'))
        return 0;
    *out = (uint8_t)value;
    return i;
}

static int parse_ipv4(const char *text, int32_t length, HostAddress *out)
{
    uint8_t bytes[4];
    int32_t at = 0;
    for (int part = 0; part < 4; part++) {
        if (part > 0) {
            if (at >= length || text[at] != '.')
                return 0;
            at++;
        }
        int32_t used = ipv4_part(text + at, length - at, &bytes[part]);
        if (!used)
            return 0;
        at += used;
    }
    if (at != length)
        return 0;
    Mem_Set(out, 0, (int32_t)sizeof(*out));
    out->kind = 4;
    Mem_Copy(out->address, bytes, 4);
    return 1;
}

int Net_ParseHost(const char *text, int32_t length, HostAddress *out)
{
    int32_t i = 0;
    while (i < length && (Char_Is((uint8_t)text[i], CC_DIGIT) || text[i] == '.'))
        i++;
    if (length > 0 && i == length)
        return parse_ipv4(text, length, out);
    return Net_ParseIpv6(text, length, out);
}

int Net_IsNumericName(const char *text, int32_t length)
{
    HostAddress address;
    if (length <= 0 || Net_ParseHost(text, length, &address))
        return 0;
    if (text[length - 1] == '.')
        length--;
    int32_t start = length;
    while (start > 0 && text[start - 1] != '.')
        start--;
    const char *label = text + start;
    int32_t n = length - start, i = 0;
    if (n == 0)
        return 0;
    if (n >= 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X')) {
        for (i = 2; i < n && Char_Is((uint8_t)label[i], CC_HEX); i++) {
        }
    } else {
        for (; i < n && Char_Is((uint8_t)label[i], CC_DIGIT); i++) {
        }
    }
    return i == n;
}

int Net_ParseIpv6(const char *text, int32_t length, HostAddress *out)
{
    if (length >= 2 && text[0] == '[' && text[length - 1] == ']') {
        text++;
        length -= 2;
    }
    if (length <= 0)
        return 0;
    for (int32_t i = 0; i < length; i++)
        if (!Char_Is((uint8_t)text[i], CC_HEX) && text[i] != ':')
            return 0;
    uint16_t groups[8];
    int count = 0, gap = -1;  // gap: the group index where "::" stands
    int32_t i = 0;
    if (text[0] == ':') {     // a leading ":" (normally of "::") marks the gap
        gap = 0;
        i = (length > 1 && text[1] == ':') ? 2 : 1;
    }
    while (i < length && count < 8) {
        if (text[i] == ':') {  // an empty group: the gap
            if (gap >= 0)
                return 0;      // two gaps are ambiguous
            gap = count;
            i++;
            continue;
        }
        int32_t start = i;
        uint32_t value = 0;
        while (i < length && text[i] != ':')
            value = value * 16 + (uint32_t)Num_DigitValue((uint8_t)text[i++]);
        if (i - start > 4)
            return 0;
        groups[count++] = (uint16_t)value;
        if (i < length)
            i++;               // the ":" after the group
    }
    if (count < 8 && gap < 0)
        return 0;
    Mem_Set(out, 0, (int32_t)sizeof(*out));
    out->kind = 6;
    int missing = 8 - count;
    for (int g = 0, slot = 0; g < count; g++, slot++) {
        if (g == gap)
            slot += missing;
        out->address[2 * slot] = (uint8_t)(groups[g] >> 8);
        out->address[2 * slot + 1] = (uint8_t)groups[g];
    }
    return 1;
}

int HostAddress_Equal(const HostAddress *a, const HostAddress *b)
{
    if (a->kind != b->kind)
        return 0;
    return Mem_Compare(a, b, a->kind == 4 ? 8 : (int32_t)sizeof(HostAddress)) == 0;
}
