// Tests of the Korean charsets: every code and every code point against
// glibc's iconv (EUC-KR, CP949), the decoders' classes and lengths, the
// family converter, the detector, and conversion in pieces.
#include <random>
#include <string>
#include <vector>

#include "charset_cjk_support.h"
#include "engine/base/charset_kr.h"
#include "engine/base/charset_unicode.h"
#include "support/test_host.h"

namespace {

class KoreanTest : public EngineTest {};

// EUC-KR's decoder takes only the KS X 1001 cells of the 1987 edition (with
// the euro and registered signs 0xA2E6, 0xA2E7 of 1998): not the circled
// hangul ieung u of 2002 (0xA2E8, U+327E) that glibc reads. Nor does it
// pass the bytes 0x80-0xA0 through as C1 controls, as glibc does: no
// single byte above 0x7F is a character of EUC-KR here.
const std::vector<CodeDeparture> kEucKrDepartures = [] {
    std::vector<CodeDeparture> list = Departures("A2E8", "KS X 1001:2002 addition");
    list.push_back({0x80, 0xA0, "single bytes 0x80-0xA0"});
    return list;
}();

TEST_F(KoreanTest, EveryCodeAgreesWithIconv) {
    EXPECT_EQ(8226, SweepTwoByteCodes(CHARSET_EUC_KR, "EUC-KR", kEucKrDepartures));
    EXPECT_EQ(17048, SweepTwoByteCodes(CHARSET_KS_C_5601, "CP949", {}));
}

TEST_F(KoreanTest, EveryCodePointAgreesWithIconv) {
    // glibc writes the won sign U+20A9 one way as the full-width won sign.
    OneWay euc_kr = SweepCodePoints(CHARSET_EUC_KR, "EUC-KR", kEucKrDepartures);
    EXPECT_EQ(0, euc_kr.engine);
    EXPECT_EQ(1, euc_kr.glibc);
    OneWay uhc = SweepCodePoints(CHARSET_KS_C_5601, "CP949", {});
    EXPECT_EQ(0, uhc.engine);
    EXPECT_EQ(0, uhc.glibc);
}

TEST_F(KoreanTest, DecodersGiveLengthsAndClasses) {
    const DecodeCase cases[] = {
        {CHARSET_EUC_KR, "", 0, 0, -1},
        {CHARSET_EUC_KR, "41", 1, CHARCLASS_ASCII, 0x41},
        {CHARSET_EUC_KR, "0A", 1, CHARCLASS_ASCII, 0x0A},        // controls are class 2 too
        {CHARSET_EUC_KR, "B0 A1", 2, CHARCLASS_KSX1001, 0xAC00},
        {CHARSET_EUC_KR, "A4 D4", 2, CHARCLASS_KSX1001, 0x3164},
        {CHARSET_EUC_KR, "B0", 0, 0, -1},                        // cut by the end: incomplete
        {CHARSET_EUC_KR, "FE", 0, 0, -1},
        {CHARSET_EUC_KR, "81 41", -1, 0, -1},
        {CHARSET_EUC_KR, "81", -1, 0, -1},
        {CHARSET_EUC_KR, "A0 A1", -1, 0, -1},
        {CHARSET_EUC_KR, "FF", -1, 0, -1},
        {CHARSET_EUC_KR, "B0 41", -1, 0, -1},
        {CHARSET_EUC_KR, "A2 E7", 2, CHARCLASS_KSX1001, 0x00AE},
        {CHARSET_EUC_KR, "A2 E8", -1, 0, -1},
        {CHARSET_EUC_KR, "A5 AB", -1, 0, -1},
        {CHARSET_EUC_KR, "A5 C1", 2, CHARCLASS_KSX1001, 0x0391},
        {CHARSET_EUC_KR, "A8 A5", -1, 0, -1},
        {CHARSET_EUC_KR, "AD A1", -1, 0, -1},
        {CHARSET_EUC_KR, "C9 A1", -1, 0, -1},
        {CHARSET_EUC_KR, "FE A1", -1, 0, -1},
        {CHARSET_EUC_KR, "AC C2", 2, CHARCLASS_KSX1001, -1},     // a cell the table leaves empty
        {CHARSET_EUC_KR, "AC F2", 2, CHARCLASS_KSX1001, -1},
        {CHARSET_EUC_KR, "AC F3", -1, 0, -1},
        {CHARSET_KS_C_5601, "81 41", 2, CHARCLASS_UHC, 0xAC02},
        {CHARSET_KS_C_5601, "C6 52", 2, CHARCLASS_UHC, 0xD7A3},
        {CHARSET_KS_C_5601, "A1 81", 2, CHARCLASS_UHC, 0xC8E6},
        {CHARSET_KS_C_5601, "B0 A1", 2, CHARCLASS_KSX1001, 0xAC00},
        {CHARSET_KS_C_5601, "FE 41", 2, CHARCLASS_UHC, -1},
        {CHARSET_KS_C_5601, "81", 0, 0, -1},
        {CHARSET_KS_C_5601, "80 41", -1, 0, -1},
        {CHARSET_KS_C_5601, "FF 41", -1, 0, -1},
        {CHARSET_KS_C_5601, "81 5B", -1, 0, -1},
        {CHARSET_KS_C_5601, "81 7F", -1, 0, -1},
        {CHARSET_KS_C_5601, "81 FF", -1, 0, -1},
        {CHARSET_KS_C_5601, "C9 A1", -1, 0, -1},
    };
    for (const DecodeCase &c : cases)
        ExpectDecodes(c);
}

// The measure functions agree with the decoders on every two bytes, and
// both agree with the length the iterator takes for a character.
TEST_F(KoreanTest, MeasureAgreesWithDecodeEverywhere) {
    for (CharsetId id : {CHARSET_EUC_KR, CHARSET_KS_C_5601}) {
        const CharsetCodec *codec = Charset_Codec(id);
        for (int code = 0; code <= 0xFFFF; code++) {
            uint8_t bytes[2] = {(uint8_t)(code >> 8), (uint8_t)code};
            for (int32_t length : {1, 2}) {
                DecodedChar d;
                int32_t cls = -5;
                int32_t n = codec->decode(bytes, length, &d, nullptr, id);
                ASSERT_EQ(n, codec->measure(bytes, length, &cls)) << id << " " << code;
                if (n > 0) {
                    ASSERT_EQ(d.cls, cls);
                }
                ASSERT_EQ(n, Charset_CharLength((const char *)bytes, length, id)) << id << " " << code;
            }
        }
    }
}

TEST_F(KoreanTest, TableLookups) {
    uint8_t out[2];
    EXPECT_EQ(2, Korean_FromUnicode(0xAC02, out));
    EXPECT_EQ(Hex("81 41"), std::string((char *)out, 2));
    EXPECT_EQ(1, Korean_FromUnicode(0x41, out));
    EXPECT_EQ(-1, Korean_FromUnicode(0x0500, out));     // between the ranges
    EXPECT_EQ(-1, Korean_FromUnicode(0x10000, out));
    EXPECT_EQ(0xAC00, Korean_ToUnicode((const uint8_t *)"\xB0\xA1", 2));
    EXPECT_EQ(-1, Korean_ToUnicode((const uint8_t *)"\xFE\xA1", 2));
    EXPECT_EQ(-1, Korean_ToUnicode((const uint8_t *)"\xB0", 1));
}

TEST_F(KoreanTest, ConversionsWithinAndAcrossTheFamily) {
    struct Case {
        CharsetId source;
        const char *in;
        CharsetId target;
        const char *out;
    } cases[] = {
        {CHARSET_KS_C_5601, "81 41", CHARSET_EUC_KR, ""},                // extension dropped
        {CHARSET_KS_C_5601, "41 81 41 B0 A1 42", CHARSET_EUC_KR, "41 B0 A1 42"},
        {CHARSET_KS_C_5601, "FF 81 41", CHARSET_EUC_KR, ""},             // malformed dropped
        {CHARSET_EUC_KR, "B0 A1 81 41", CHARSET_KS_C_5601, "B0 A1 41"},  // copied, 81 malformed
        {CHARSET_UTF8, "EA B0 82", CHARSET_KS_C_5601, "81 41"},          // U+AC02
        {CHARSET_UTF8, "EA B0 82", CHARSET_EUC_KR, ""},
        {CHARSET_UTF8, "EF BB BF EA B0 80", CHARSET_EUC_KR, "B0 A1"},    // no byte order mark
        {CHARSET_UTF8, "F0 9F 98 80", CHARSET_KS_C_5601, ""},
        {CHARSET_EUC_KR, "B0 A1", CHARSET_UTF8, "EA B0 80"},
        {CHARSET_EUC_KR, "AC C2", CHARSET_UTF8, ""},                     // a cell without a value
        {CHARSET_EUC_KR, "B0 A1", CHARSET_GBK, ""},                       // GBK has no hangul
        {CHARSET_EUC_KR, "A4 A1", CHARSET_UTF16BE, "31 31"},
    };
    for (const Case &c : cases) {
        std::string in = Hex(c.in);
        Converted r = Convert(c.source, in, c.target);
        EXPECT_EQ(Hex(c.out), r.bytes) << Charset_Name(c.source) << " " << c.in << " -> "
                                        << Charset_Name(c.target) << ": " << ToHex(r.bytes);
        EXPECT_EQ((int32_t)in.size(), r.consumed);
    }
}

// Measuring the family converter counts characters times two; converting
// leaves an incomplete last character unconsumed.
TEST_F(KoreanTest, FamilyConverterMeasuresAndStopsAtAnIncompleteCharacter) {
    std::string in = Hex("41 81 41 FF B0");
    CharsetRange range = {in.data(), (int32_t)in.size()};
    EXPECT_EQ(6, Korean_ConvertInFamily(nullptr, &range, CHARSET_EUC_KR, CHARSET_KS_C_5601));
    EXPECT_EQ(5, range.length);
    char out[16];
    range = {in.data(), (int32_t)in.size()};
    EXPECT_EQ(1, Korean_ConvertInFamily(out, &range, CHARSET_EUC_KR, CHARSET_KS_C_5601));
    EXPECT_EQ(4, range.length);
    range = {in.data(), (int32_t)in.size()};
    EXPECT_EQ(3, Korean_ConvertInFamily(out, &range, CHARSET_KS_C_5601, CHARSET_KS_C_5601));
    EXPECT_EQ(Hex("41 81 41"), std::string(out, 3));
}

TEST_F(KoreanTest, DetectorChoosesByEvidence) {
    struct Case {
        const char *bytes;
        int final;
        CharsetId id;
        int32_t confidence;
    } cases[] = {
        {"81 41 81 42", 0, CHARSET_KS_C_5601, 100},   // one extension decides
        {"B0 A1", 0, CHARSET_EUC_KR, 100},            // a tie goes to EUC-KR
        {"B0 A1 C7 D1 B1 DB", 1, CHARSET_EUC_KR, 100},
        {"", 1, -2, 0},
        {"41 42 0A", 1, -2, 0},                       // ASCII is no evidence
        {"80 80 80", 1, -2, 0},                       // nothing well-formed
        {"B0 A1 B0", 0, CHARSET_EUC_KR, 100},         // an incomplete end stops the count
        {"B0 A1 81", 1, CHARSET_KS_C_5601, 100},      // 81 is malformed only in EUC-KR
        // Weak evidence (confidence 7 of 255) waits for more unless final.
        {"B0 A1 80 80 80 80 80 80 80 80", 0, -2, 0},
        {"B0 A1 80 80 80 80 80 80 80 80", 1, CHARSET_EUC_KR, 20},
    };
    for (const Case &c : cases) {
        std::string bytes = Hex(c.bytes);
        int32_t confidence = -1;
        EXPECT_EQ(c.id, Charset_DetectInFamily(FAMILY_KOREAN, bytes.data(), (int32_t)bytes.size(),
                                               c.final, &confidence)) << c.bytes;
        EXPECT_EQ(c.confidence, confidence) << c.bytes;
    }
    EXPECT_EQ(CHARSET_EUC_KR, Charset_DetectInFamily(FAMILY_KOREAN, "\xB0\xA1", 2, 0, nullptr));
}

// A character split between pieces survives: every text gives the same
// bytes whole and cut anywhere, in every direction.
TEST_F(KoreanTest, ConversionInPiecesGivesTheSameBytes) {
    std::mt19937 rng(949);
    for (int round = 0; round < 12; round++) {
        for (CharsetId id : {CHARSET_EUC_KR, CHARSET_KS_C_5601}) {
            std::string text = RandomText(rng, id, 0xFFE6, 24);
            ExpectSameInPieces(id, text, CHARSET_UTF8);
            ExpectSameInPieces(id, text, CHARSET_UTF16LE);
            ExpectSameInPieces(id, text, id == CHARSET_EUC_KR ? CHARSET_KS_C_5601 : CHARSET_EUC_KR);
            ExpectSameInPieces(id, text, CHARSET_GBK);
            ExpectSameInPieces(CHARSET_UTF8, EngineConvert(id, text, CHARSET_UTF8), id);
        }
    }
    EXPECT_EQ(Hex("EA B0 80"), ConvertInPieces(CHARSET_EUC_KR, Hex("B0 A1"), CHARSET_UTF8, {1}));
}

}  // namespace
