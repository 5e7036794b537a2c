// charset_cjk_support.h: helpers of the Chinese and Korean charset tests:
// glibc's iconv as the oracle, one character through the engine, and the
// sweeps that hold every two-byte code and every code point against iconv
// except a named list of departures.
#pragma once

#include <iconv.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "charset_support.h"
#include "engine/base/charset.h"
#include "engine/base/charset_unicode.h"

// One iconv conversion descriptor, opened for the holder's lifetime.
class Iconv {
public:
    Iconv(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok()) iconv_close(cd_);
    }
    Iconv(const Iconv &) = delete;
    Iconv &operator=(const Iconv &) = delete;
    bool ok() const { return cd_ != (iconv_t)-1; }
    // Converts in whole; false when iconv refuses any of it.
    bool Convert(const std::string &in, std::string *out) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char buffer[64];
        char *in_ptr = const_cast<char *>(in.data());
        size_t in_left = in.size();
        char *out_ptr = buffer;
        size_t out_left = sizeof buffer;
        if (iconv(cd_, &in_ptr, &in_left, &out_ptr, &out_left) == (size_t)-1 ||
            iconv(cd_, nullptr, nullptr, &out_ptr, &out_left) == (size_t)-1)
            return false;
        out->assign(buffer, (size_t)(out_ptr - buffer));
        return true;
    }

private:
    iconv_t cd_;
};

inline std::string Utf8Of(uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += (char)cp;
    } else if (cp < 0x800) {
        s += (char)(0xC0 | cp >> 6);
        s += (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += (char)(0xE0 | cp >> 12);
        s += (char)(0x80 | (cp >> 6 & 0x3F));
        s += (char)(0x80 | (cp & 0x3F));
    } else {
        s += (char)(0xF0 | cp >> 18);
        s += (char)(0x80 | (cp >> 12 & 0x3F));
        s += (char)(0x80 | (cp >> 6 & 0x3F));
        s += (char)(0x80 | (cp & 0x3F));
    }
    return s;
}

// The code point of a UTF-8 text of exactly one character, else -1.
inline int32_t OneCodePoint(const std::string &s) {
    const uint8_t *b = (const uint8_t *)s.data();
    size_t n = s.size();
    if (n == 1 && b[0] < 0x80) return b[0];
    if (n == 2 && b[0] >= 0xC0 && b[0] < 0xE0) return (b[0] & 0x1F) << 6 | (b[1] & 0x3F);
    if (n == 3 && b[0] >= 0xE0 && b[0] < 0xF0)
        return (b[0] & 0x0F) << 12 | (b[1] & 0x3F) << 6 | (b[2] & 0x3F);
    if (n == 4 && b[0] >= 0xF0)
        return (b[0] & 0x07) << 18 | (b[1] & 0x3F) << 12 | (b[2] & 0x3F) << 6 | (b[3] & 0x3F);
    return -1;
}

// Converts with the engine in one call (destination sized generously).
inline std::string EngineConvert(CharsetId source, const std::string &in, CharsetId target,
                                 int32_t *consumed = nullptr) {
    std::vector<char> buffer(in.size() * 8 + 16);
    CharsetRange range = {in.data(), (int32_t)in.size()};
    int32_t n = Charset_Convert(buffer.data(), &range, target, source);
    if (consumed) *consumed = range.length;
    return n > 0 ? std::string(buffer.data(), (size_t)n) : std::string();
}

// The code point the engine reads a whole code as, -1 for none (or when
// the code is not read as one character from all its bytes).
inline int32_t EngineDecode(CharsetId id, const std::string &code) {
    int32_t consumed = 0;
    std::string utf8 = EngineConvert(id, code, CHARSET_UTF8, &consumed);
    int32_t cp = OneCodePoint(utf8);
    return consumed == (int32_t)code.size() && cp >= 0x80 ? cp : -1;
}

// What an iconv descriptor reads a code as (one character of 0x80 up), -1 none.
inline int32_t IconvDecode(Iconv &to_utf8, const std::string &code) {
    std::string utf8;
    if (!to_utf8.Convert(code, &utf8)) return -1;
    int32_t cp = OneCodePoint(utf8);
    return cp >= 0x80 ? cp : -1;
}

inline std::string IconvEncode(Iconv &from_utf8, uint32_t cp) {
    std::string out;
    return from_utf8.Convert(Utf8Of(cp), &out) ? out : std::string();
}

inline std::string Code2(int32_t code) {
    return std::string{(char)(code >> 8), (char)(code & 0xFF)};
}

inline std::string CodeName(const std::string &bytes) { return "code " + ToHex(bytes); }

// A departure: codes first..last (the code's bytes as one big-endian
// number: single bytes 0x80-0xFF, lead << 8 | trail, four-byte sequences) on which the engine and glibc are
// known to differ, with the reason.
struct CodeDeparture {
    int64_t first, last;   // four-byte sequences as one 32-bit number
    const char *why;
};

// "A140-A1A0 A2E3 ..." -> departures with one reason.
inline std::vector<CodeDeparture> Departures(const char *ranges, const char *why) {
    std::vector<CodeDeparture> out;
    const char *p = ranges;
    while (*p) {
        unsigned first = 0, last = 0;
        int used = 0;
        if (sscanf(p, " %x-%x%n", &first, &last, &used) == 2) {
        } else if (sscanf(p, " %x%n", &first, &used) == 1) {
            last = first;
        } else {
            break;
        }
        out.push_back({(int64_t)first, (int64_t)last, why});
        p += used;
    }
    return out;
}

inline const CodeDeparture *FindDeparture(const std::vector<CodeDeparture> &list, int64_t code) {
    for (const CodeDeparture &d : list)
        if (code >= d.first && code <= d.last) return &d;
    return nullptr;
}

// Every two-byte code (leads 0x81-0xFE, trails 0x40-0xFE): the engine reads
// it as glibc does, and writes the character it reads back as a code that
// reads as the same character, as glibc writes it. Codes in the departures
// are left out; each two-byte departure must differ from glibc at least
// once, so the list names only real departures. Returns the codes the engine maps.
inline int SweepTwoByteCodes(CharsetId id, const char *glibc,
                             const std::vector<CodeDeparture> &departures) {
    Iconv to_utf8("UTF-8", glibc), from_utf8(glibc, "UTF-8");
    EXPECT_TRUE(to_utf8.ok() && from_utf8.ok()) << glibc;
    std::vector<int> seen(departures.size(), 0);
    int mapped = 0;
    for (int32_t code = 0x8140; code <= 0xFEFE; code++) {
        if ((code & 0xFF) < 0x40 || (code & 0xFF) == 0xFF) continue;
        std::string bytes = Code2(code);
        int32_t ours = EngineDecode(id, bytes), theirs = IconvDecode(to_utf8, bytes);
        if (const CodeDeparture *d = FindDeparture(departures, code)) {
            if (ours != theirs) seen[(size_t)(d - departures.data())] = 1;
            continue;
        }
        EXPECT_EQ(theirs, ours) << Charset_Name(id) << " " << CodeName(bytes);
        if (ours < 0) continue;
        mapped++;
        std::string back = EngineConvert(CHARSET_UTF8, Utf8Of((uint32_t)ours), id);
        EXPECT_EQ(ours, EngineDecode(id, back)) << Charset_Name(id) << " " << CodeName(bytes);
        EXPECT_EQ(ToHex(IconvEncode(from_utf8, (uint32_t)ours)), ToHex(back))
            << Charset_Name(id) << " U+" << std::hex << ours;
    }
    for (size_t i = 0; i < departures.size(); i++)
        EXPECT_TRUE(seen[i] || departures[i].last < 0x100 || departures[i].first > 0xFFFF) << Charset_Name(id) << ": departure " << std::hex << departures[i].first
                             << " (" << departures[i].why << ") agrees with glibc";
    return mapped;
}

// One-way entries met by SweepCodePoints: characters that one side writes
// as a code that reads back as another character, while the other side
// writes nothing.
struct OneWay {
    int engine = 0;
    int glibc = 0;
};

// Every code point U+0080-U+FFFF but the surrogates, and a sample above:
// the engine writes what glibc writes, except where either writes a code
// of the departures and for one-way entries.
inline OneWay SweepCodePoints(CharsetId id, const char *glibc,
                              const std::vector<CodeDeparture> &departures) {
    Iconv from_utf8(glibc, "UTF-8"), to_utf8("UTF-8", glibc);
    EXPECT_TRUE(from_utf8.ok() && to_utf8.ok()) << glibc;
    auto departing = [&](const std::string &bytes) {
        if (bytes.empty() || bytes.size() > 4) return false;
        int64_t code = 0;
        for (char b : bytes) code = code << 8 | (uint8_t)b;
        return code >= 0x80 && FindDeparture(departures, code) != nullptr;
    };
    OneWay one_way;
    for (uint32_t cp = 0x80; cp <= 0x10FFFF; cp += cp < 0x10000 ? 1 : 97) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        std::string ours = EngineConvert(CHARSET_UTF8, Utf8Of(cp), id);
        std::string theirs = IconvEncode(from_utf8, cp);
        if (ours == theirs || departing(ours) || departing(theirs)) continue;
        if (theirs.empty() && EngineDecode(id, ours) != (int32_t)cp) {
            one_way.engine++;
            continue;
        }
        if (ours.empty() && IconvDecode(to_utf8, theirs) != (int32_t)cp) {
            one_way.glibc++;
            continue;
        }
        ADD_FAILURE() << Charset_Name(id) << " U+" << std::hex << cp << ": engine " << ToHex(ours)
                      << ", glibc " << ToHex(theirs);
    }
    return one_way;
}

// Random text of a charset: ASCII, characters the charset writes (chosen
// among code points up to max_cp), and stray bytes.
inline std::string RandomText(std::mt19937 &rng, CharsetId id, uint32_t max_cp, int length) {
    std::string s;
    while ((int)s.size() < length) {
        switch (rng() % 5) {
        case 0: s.push_back((char)(0x20 + rng() % 0x5F)); break;
        case 1: s.push_back((char)(0x80 + rng() % 0x80)); break;
        default: {
            uint32_t cp = 0x80 + rng() % (max_cp - 0x80);
            if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0x4E00 + cp % 0x5000;
            s += EngineConvert(CHARSET_UTF8, Utf8Of(cp), id);
        }
        }
    }
    return s;
}

// Converts text whole, then cut at every single position and at every
// byte: each gives the bytes of the whole conversion.
inline void ExpectSameInPieces(CharsetId source, const std::string &text, CharsetId target) {
    SCOPED_TRACE(std::string(Charset_Name(source)) + " -> " + Charset_Name(target) + ": " + ToHex(text));
    std::string whole = Convert(source, text, target).bytes;
    for (size_t cut = 1; cut < text.size(); cut++)
        ASSERT_EQ(ToHex(whole), ToHex(ConvertInPieces(source, text, target, {cut}))) << "cut " << cut;
    std::vector<size_t> every;
    for (size_t i = 1; i < text.size(); i++) every.push_back(i);
    EXPECT_EQ(ToHex(whole), ToHex(ConvertInPieces(source, text, target, every)));
}

// The code point the registry reads a decoded character as, -1 for none.
inline int32_t CodePointOf(const DecodedChar &c) {
    DecodedChar pivot;
    if (Charset_Codec(c.charset)->to_ucs2(&c, &pivot) <= 0) return -1;
    return Unicode_CodePoint(&pivot);
}

// One decoder case: the bytes (hex) decode and measure to length, and a
// character (length above 0) has class cls and code point cp (-1: none).
struct DecodeCase {
    CharsetId id;
    const char *bytes;
    int32_t length, cls, cp;
};

inline void ExpectDecodes(const DecodeCase &c) {
    std::string bytes = Hex(c.bytes);
    SCOPED_TRACE(std::string(Charset_Name(c.id)) + " " + c.bytes);
    DecodedChar d;
    const CharsetCodec *codec = Charset_Codec(c.id);
    EXPECT_EQ(c.length, codec->decode((const uint8_t *)bytes.data(), (int32_t)bytes.size(), &d,
                                      nullptr, c.id));
    EXPECT_EQ(c.length, d.length);
    EXPECT_EQ(c.id, d.charset);
    int32_t cls = -5;
    EXPECT_EQ(c.length, codec->measure((const uint8_t *)bytes.data(), (int32_t)bytes.size(), &cls));
    if (c.length > 0) {
        EXPECT_EQ(c.cls, d.cls);
        EXPECT_EQ(c.cls, cls);
        EXPECT_EQ(c.cp, CodePointOf(d));
    }
}
