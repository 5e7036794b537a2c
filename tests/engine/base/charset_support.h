// charset_support.h: helpers shared by the charset tests (bytes from hex,
// conversion with a checked destination, streaming in pieces).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/charset.h"

// "C3 A9 41" -> the three bytes (blanks between bytes optional).
inline std::string Hex(const char *text) {
    std::string out;
    int nibbles = 0, value = 0;
    for (const char *p = text; *p; p++) {
        int c = (unsigned char)*p, d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else continue;
        value = value * 16 + d;
        if (++nibbles == 2) {
            out.push_back((char)value);
            nibbles = value = 0;
        }
    }
    return out;
}

inline std::string ToHex(const std::string &bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        if (!out.empty()) out.push_back(' ');
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

struct Converted {
    std::string bytes;     // what the conversion wrote
    int32_t consumed;      // source bytes consumed
    int32_t measured;      // the measuring call's answer
    int32_t result;        // the converting call's answer
};

// Measures, then converts into a destination of exactly the measured size
// followed by guard bytes; checks that the guard is intact and that the
// conversion wrote no more than measured and consumed no more than given.
inline Converted Convert(CharsetId source, const std::string &input, CharsetId target) {
    Converted c;
    CharsetRange range = {input.data(), (int32_t)input.size()};
    c.measured = Charset_Convert(nullptr, &range, target, source);
    EXPECT_GE(c.measured, 0);
    std::vector<char> buffer((size_t)(c.measured > 0 ? c.measured : 0) + 8, '\x5A');
    range = {input.data(), (int32_t)input.size()};
    c.result = Charset_Convert(buffer.data(), &range, target, source);
    c.consumed = range.length;
    EXPECT_LE(c.result, c.measured) << "source " << source << " target " << target << " input "
                                    << ToHex(input);
    EXPECT_GE(c.consumed, 0);
    EXPECT_LE(c.consumed, (int32_t)input.size());
    for (size_t i = (size_t)(c.measured > 0 ? c.measured : 0); i < buffer.size(); i++)
        EXPECT_EQ('\x5A', buffer[i]) << "wrote past the measured size";
    if (c.result > 0) c.bytes.assign(buffer.data(), (size_t)c.result);
    return c;
}

// Converts input cut at the given offsets as a streaming caller does: each
// piece is prepended with the unconsumed tail of the one before.
inline std::string ConvertInPieces(CharsetId source, const std::string &input, CharsetId target,
                                   const std::vector<size_t> &cuts) {
    std::string out, pending;
    size_t start = 0;
    for (size_t i = 0; i <= cuts.size(); i++) {
        size_t end = i < cuts.size() ? cuts[i] : input.size();
        std::string piece = pending + input.substr(start, end - start);
        Converted c = Convert(source, piece, target);
        out += c.bytes;
        pending = piece.substr((size_t)c.consumed);
        start = end;
    }
    return out;
}
