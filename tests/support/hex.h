// hex.h: bytes as lower-case hexadecimal text, for comparing binary results
// with what an oracle prints.
#pragma once

#include <cstddef>
#include <string>

inline std::string HexOf(const void *bytes, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    const unsigned char *p = (const unsigned char *)bytes;
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; i++) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

inline std::string HexOf(const std::string &bytes) { return HexOf(bytes.data(), bytes.size()); }

// The bytes of hexadecimal text (pairs of digits; a last odd digit is left out).
inline std::string BytesOfHex(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += (char)std::stoi(hex.substr(i, 2), nullptr, 16);
    return out;
}
