// charset_outputs_test.cpp: whole conversions of texts that hold every code
// of a charset (and malformed and truncated sequences between them) give the
// same measured size, written bytes and consumed count as the converters
// before they were rewritten for speed. The texts are made here; the old
// outputs are kept as their sizes and 64-bit FNV-1a hashes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "charset_support.h"
#include "support/test_host.h"

namespace {

// Runs each conversion in the case table over one of two generated texts and compares three counts
// and a hash with stored values. The generators are deterministic, so a change to either text
// alters the expected numbers of the rows that read it. The fixture itself just sets the host's
// options before the test body runs.
class CharsetOutputsTest : public EngineTest {
protected:
    TestHostOptions Options() override
    {
        TestHostOptions options;
        // This is 8,388,608 bytes, while the largest measured size in the table is 1,749,036.
        options.main_block = 8 << 20;
        return options;
    }
};

// Reads bytes as unsigned char, so values from 0x80 up are not sign-extended before the xor. The
// product wraps modulo 2^64, as the hash requires, and an empty string returns the starting value.
uint64_t Fnv1a(const std::string &bytes)
{
    uint64_t h = 0xcbf29ce484222325u;
    for (unsigned char b : bytes)
        h = (h ^ b) * 0x100000001b3u;
    return h;
}

// Every lead and trail byte pair from 0x80 and 0x30 up, each after an ASCII
// letter so that a malformed pair ends there; then EUC-JP's three-byte
// codes and GB18030's four-byte ones (also read by the other decoders).
std::string MultiByteText()
{
    std::string s;
    // The counters are int because an 8-bit one would wrap after 0xFF and never end the loop. 128
    // leads by 208 trails give 26,624 pairs, or 79,872 bytes with the letters.
    for (int lead = 0x80; lead <= 0xFF; lead++)
        for (int trail = 0x30; trail <= 0xFF; trail++) {
            s += 'a';
            s += (char)lead;
            s += (char)trail;
        }
    // 94 by 94 codes of three bytes, 26,508 bytes in all. No letter separates them, so a decoder
    // that does not take 0x8F as a three-byte lead may pair the bytes differently.
    for (int b1 = 0xA1; b1 <= 0xFE; b1++)
        for (int b2 = 0xA1; b2 <= 0xFE; b2++) {
            s += "\x8F";
            s += (char)b1;
            s += (char)b2;
        }
    // 4 * 10 * 126 * 10 gives 50,400 codes, or 201,600 bytes, the largest share of the text.
    for (int b1 = 0x81; b1 <= 0x84; b1++)
        for (int b2 = 0x30; b2 <= 0x39; b2++)
            for (int b3 = 0x81; b3 <= 0xFE; b3++)
                for (int b4 = 0x30; b4 <= 0x39; b4++) {
                    s += (char)b1;
                    s += (char)b2;
                    s += (char)b3;
                    s += (char)b4;
                }
    s += "<p>tail \x01\x7F\x00 end</p>\xA4";  // ends in an incomplete character
    return s;
}

// Picks the shortest form for the value and does not check for surrogates or values above
// 0x10FFFF; the caller keeps those out. For example, 0x20AC takes the three-byte branch and
// appends E2 82 AC.
void AppendUtf8(std::string *s, uint32_t c)
{
    if (c < 0x80) {
        *s += (char)c;
    } else if (c < 0x800) {
        *s += (char)(0xC0 | c >> 6);
        *s += (char)(0x80 | (c & 63));
    } else if (c < 0x10000) {
        *s += (char)(0xE0 | c >> 12);
        *s += (char)(0x80 | (c >> 6 & 63));
        *s += (char)(0x80 | (c & 63));
    } else {
        *s += (char)(0xF0 | c >> 18);
        *s += (char)(0x80 | (c >> 12 & 63));
        *s += (char)(0x80 | (c >> 6 & 63));
        *s += (char)(0x80 | (c & 63));
    }
}

// Every Unicode scalar value of the first plane and every 97th above it,
// with malformed UTF-8 (overlong, surrogate, stray and cut sequences)
// between them, ending in an incomplete character.
std::string Utf8Text()
{
    std::string s;
    // Starts at 1, so this text holds no NUL. The step is 1 up to 0xFFFF, which leads exactly to
    // 0x10000, and 97 from there on.
    for (uint32_t c = 1; c < 0x110000; c += c < 0x10000 ? 1 : 97) {
        if (c >= 0xD800 && c < 0xE000)
            continue;
        AppendUtf8(&s, c);
        // True for 18 of the values visited, 15 below 0x10000 and 3 above. Each '|' is ASCII, so
        // it cuts off the unfinished sequence before it and shows where decoding resumes.
        if (c % 4099 == 0)
            s += "\xC0\x80|\xED\xA0\x80|\x80|\xE3\x81|\xF8\x88\x80\x80\x80|";
    }
    // The text is 231,857 bytes long, but the UTF-8 rows expect 231,855 consumed: these two bytes
    // are left unread because their third never comes.
    s += "\xE6\x97";
    return s;
}

// One conversion and its expected outcome. The measured size is an upper bound, not the size
// written: the first row measures 1,701,108 bytes and writes 333,716.
struct Case {
    CharsetId source, target;
    int32_t measured, result, consumed;
    uint64_t hash;
};

TEST_F(CharsetOutputsTest, WholeConversionsMatchTheFormerOutputs)
{
    // From any one source, targets 34 and 33 share all three counts, so only the hash tells their
    // outputs apart.
    const Case cases[] = {
        {(CharsetId)1, (CharsetId)32, 1701108, 333716, 307990, 0x515b529ef2ebea5fu},
        {(CharsetId)1, (CharsetId)34, 1134072, 395646, 307990, 0x78335b846f97b342u},
        {(CharsetId)1, (CharsetId)33, 1134072, 395646, 307990, 0x35b3fea4c36ad3bcu},
        {(CharsetId)2, (CharsetId)32, 1687950, 158624, 307990, 0xcb4cda0addcac126u},
        {(CharsetId)2, (CharsetId)34, 1125300, 289398, 307990, 0xadea98387d53f782u},
        {(CharsetId)2, (CharsetId)33, 1125300, 289398, 307990, 0xfea8df1dafd85a30u},
        {(CharsetId)7, (CharsetId)32, 1749036, 186688, 307990, 0x3c092c75c9bf1629u},
        {(CharsetId)7, (CharsetId)34, 1166024, 308252, 307990, 0x8d1f1f4324760185u},
        {(CharsetId)7, (CharsetId)33, 1166024, 308252, 307990, 0x6a839b2b5f4e6cadu},
        {(CharsetId)8, (CharsetId)32, 1634106, 212279, 307990, 0x4fbe7306d3582a93u},
        {(CharsetId)8, (CharsetId)34, 1089404, 315392, 307990, 0x5f7a5c27fb7e47a2u},
        {(CharsetId)8, (CharsetId)33, 1089404, 315392, 307990, 0x7657afa0c3b4f39cu},
        {(CharsetId)9, (CharsetId)32, 1741908, 190382, 307990, 0x95f6d8a3f4118d35u},
        {(CharsetId)9, (CharsetId)34, 1161272, 310692, 307990, 0x7c3bb75cb8415019u},
        {(CharsetId)9, (CharsetId)33, 1161272, 310692, 307990, 0x9142f20d73dcddb9u},
        {(CharsetId)10, (CharsetId)32, 1623264, 242218, 307990, 0x8c40cd016df099a2u},
        {(CharsetId)10, (CharsetId)34, 1082176, 334280, 307990, 0x2b5889f0ff35ce36u},
        {(CharsetId)10, (CharsetId)33, 1082176, 334280, 307990, 0xacd76d2d1cbd7398u},
        {(CharsetId)11, (CharsetId)32, 708504, 256023, 307990, 0x407a4309c6a9f8edu},
        {(CharsetId)11, (CharsetId)34, 472336, 208578, 307990, 0xb03452d36b9e60c4u},
        {(CharsetId)11, (CharsetId)33, 472336, 208578, 307990, 0x1eb9578adfe8b5c6u},
        {(CharsetId)12, (CharsetId)32, 1687200, 204023, 307990, 0x52f398895c5f47bbu},
        {(CharsetId)12, (CharsetId)34, 1124800, 307590, 307990, 0x209ee0af61850814u},
        {(CharsetId)12, (CharsetId)33, 1124800, 307590, 307990, 0x453f6cf8f22de1eeu},
        {(CharsetId)32, (CharsetId)1, 148956, 14946, 231855, 0xc5957ac16248425eu},
        {(CharsetId)32, (CharsetId)2, 223434, 14263, 231855, 0x1968299a70951d3fu},
        {(CharsetId)32, (CharsetId)7, 148956, 16669, 231855, 0xce831d3a94ef3567u},
        {(CharsetId)32, (CharsetId)9, 148956, 18329, 231855, 0xbc9f696f6173e430u},
        {(CharsetId)32, (CharsetId)10, 148956, 48820, 231855, 0x0a4b0b60f5d45b48u},
        {(CharsetId)32, (CharsetId)11, 297912, 248697, 231855, 0xe94512cea82066f1u},
        {(CharsetId)32, (CharsetId)12, 148956, 28013, 231855, 0x4a155daa7419ededu},
        {(CharsetId)32, (CharsetId)34, 297912, 170396, 231855, 0xa5d81867bc3a89c5u},
        {(CharsetId)32, (CharsetId)33, 297912, 170396, 231855, 0x951d84501b9fda21u},
        {(CharsetId)32, (CharsetId)35, 148956, 127152, 231855, 0xf0b343aff152ecceu},
        {(CharsetId)32, (CharsetId)37, 297912, 297548, 231855, 0x81eb1188cf248badu},
        {(CharsetId)1, (CharsetId)2, 850554, 270316, 307990, 0x164c1497a9eaf671u},
        {(CharsetId)2, (CharsetId)1, 562650, 155409, 307990, 0xc3465e5ab99bd426u},
        {(CharsetId)11, (CharsetId)12, 236168, 70352, 307990, 0x74a90bbf87678dbfu},
        {(CharsetId)12, (CharsetId)11, 1124800, 179436, 307990, 0xad04ba3d98d47069u},
        {(CharsetId)7, (CharsetId)1, 583012, 156610, 307990, 0xf640082b0d7dc729u},
    };
    const std::string multi = MultiByteText(), utf8 = Utf8Text();
    for (const Case &k : cases) {
        // Both texts are built once and shared by all rows; every source other than UTF-8 reads
        // the multi-byte one, whatever its encoding.
        const std::string &input = k.source == CHARSET_UTF8 ? utf8 : multi;
        Converted c = Convert(k.source, input, k.target);
        // EXPECT rather than ASSERT lets the remaining checks and rows run after a mismatch, so
        // one run shows every conversion that changed.
        EXPECT_EQ(c.measured, k.measured) << k.source << " to " << k.target;
        EXPECT_EQ(c.result, k.result) << k.source << " to " << k.target;
        EXPECT_EQ(c.consumed, k.consumed) << k.source << " to " << k.target;
        EXPECT_EQ(Fnv1a(c.bytes), k.hash) << k.source << " to " << k.target;
        // When the variable is set, prints the actual values in the table's layout, on passing
        // rows too, but with the charset ids as plain numbers without their casts.
        if (getenv("QV_PRINT_OUTPUT_CASES"))
            printf("        {%d, %d, %d, %d, %d, 0x%016llxu},\n", k.source, k.target, c.measured, c.result,
                   c.consumed, (unsigned long long)Fnv1a(c.bytes));
    }
}

}  // namespace
