// Tests of the Chinese charsets: every code and every code point against
// glibc's iconv (GB2312, GBK, GB18030, BIG5) except the departures named
// here, GB18030's four-byte sequences, the decoders' classes and lengths,
// conversions within and across the families, conversion in pieces, and
// qvconv on these charsets.
#include <sys/wait.h>

#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "charset_cjk_support.h"
#include "engine/base/charset_cn.h"
#include "engine/base/charset_unicode.h"
#include "support/test_host.h"
#include "support/test_paths.h"

namespace {

class ChineseTest : public EngineTest {};

// ---- Departures from glibc

// Code page 936 maps its user-defined areas and the cells it leaves empty
// to the private-use area, as Windows does (glibc's GBK maps none of them);
// the single byte 0x80 is the euro sign.
const char kCp936Private[] =
    "A140-A1A0 A240-A2A0 A2AB-A2B0 A2E3-A2E4 A2EF-A2F0 A2FD-A2FE A340-A3A0 A440-A4A0 A4F4-A4FE "
    "A540-A5A0 A5F7-A5FE A640-A6A0 A6B9-A6C0 A6D9-A6DF A6EC-A6ED A6F3 A6F6-A6FE A740-A7A0 "
    "A7C2-A7D0 A7F2-A7FE A896-A8A0 A8BC A8BF A8C1-A8C4 A8EA-A8FE A958 A95B A95D-A95F A989-A995 "
    "A997-A9A3 A9F0-A9FE AAA1-AAFE ABA1-ABFE ACA1-ACFE ADA1-ADFE AEA1-AEFE AFA1-AFFE D7FA-D7FE "
    "F8A1-F8FE F9A1-F9FE FAA1-FAFE FBA1-FBFE FCA1-FCFE FDA1-FDFE FE50-FEFE";

const std::vector<CodeDeparture> kGbkDepartures = [] {
    std::vector<CodeDeparture> list = Departures(kCp936Private, "code page 936 private use");
    list.push_back({0x80, 0x80, "the euro sign at 0x80"});
    return list;
}();

// GB2312 reads code page 936 in rows 0xA1-0xFE: 0xA1A4 and 0xA1AA are
// U+00B7 and U+2014 there (glibc: the standard's U+30FB and U+2015), and
// the cells the standard leaves empty hold code page 936's characters.
const std::vector<CodeDeparture> kGb2312Departures = [] {
    std::vector<CodeDeparture> list = Departures("A1A4 A1AA", "code page 936 values");
    for (const CodeDeparture &d : Departures(
             "A2A1-A2B0 A2E3-A2E4 A2EF-A2F0 A2FD-A2FE A4F4-A4FE A5F7-A5FE A6B9-A6C0 A6D9-A6FE "
             "A7C2-A7D0 A7F2-A7FE A8BB-A8C4 A8EA-A8FE A9A1-A9A3 A9F0-A9FE AAA1-AFFE D7FA-D7FE F8A1-FEFE",
             "cells of code page 936 outside GB 2312"))
        list.push_back(d);
    return list;
}();

// GB18030 decodes its two-byte codes through code page 936, but for the
// euro sign at 0xA2E3: private use where GB18030 gives standard characters
// (the ideographic description characters, the radicals and CJK extension
// A characters of 0xFE50-0xFEA0, and what the 2005 and 2022 editions moved
// out of the private-use area); glibc follows the 2022 edition.
// The byte order mark U+FEFF (84 31 95 33) is never written and reads as
// nothing, as everywhere in the engine.
const std::vector<CodeDeparture> kGb18030Departures = [] {
    std::vector<CodeDeparture> list = Departures(
        "A6D9-A6DF A6EC-A6ED A6F3 A8BC A8BF A989-A995 FE50-FE7E FE80-FEA0",
        "private use where GB18030 has standard characters");
    list.push_back({0x84319533, 0x84319533, "the byte order mark"});
    return list;
}();

// Four-byte sequences the engine maps as GB18030-2000 does and glibc (2022
// edition) does not: U+1E3F (now 0xA8BC there) and what moved to two-byte
// codes; and the byte order mark.
const std::vector<CodeDeparture> kGb18030FourDepartures = Departures(
    "8135F437 82359037-82359134 84318236-84318335 84319533", "GB18030-2000 four-byte sequences");

// Big5 is code page 950 with three cells changed and the ETEN block of
// 0xC6A1-0xC8FE, which glibc maps to the private-use area. glibc also
// passes the byte 0x80 through as U+0080.
const std::vector<CodeDeparture> kBig5Departures = [] {
    std::vector<CodeDeparture> list = Departures("A2CC A2CE", "U+3038 and U+303A for duplicate ideographs");
    list.push_back({0x80, 0x80, "the single byte 0x80"});
    list.push_back({0xC255, 0xC255, "U+5F5E"});
    list.push_back({0xC6A1, 0xC8FE, "the ETEN extensions"});
    return list;
}();

TEST_F(ChineseTest, EveryCodeAgreesWithIconv) {
    EXPECT_EQ(21791, SweepTwoByteCodes(CHARSET_GBK, "GBK", kGbkDepartures));
    EXPECT_EQ(7443, SweepTwoByteCodes(CHARSET_GB2312, "GB2312", kGb2312Departures));
    EXPECT_EQ(23835, SweepTwoByteCodes(CHARSET_GB18030, "GB18030", kGb18030Departures));
    EXPECT_EQ(13500, SweepTwoByteCodes(CHARSET_BIG5, "BIG5", kBig5Departures));
}

// The encoders write what glibc writes, but for the departures and the
// one-way entries: the best-fit entries of code page 936 (characters it
// lacks written as their plain forms) and Big5's U+3039.
TEST_F(ChineseTest, EveryCodePointAgreesWithIconv) {
    OneWay gbk = SweepCodePoints(CHARSET_GBK, "GBK", kGbkDepartures);
    EXPECT_EQ(368, gbk.engine);
    EXPECT_EQ(0, gbk.glibc);
    OneWay gb2312 = SweepCodePoints(CHARSET_GB2312, "GB2312", kGb2312Departures);
    EXPECT_EQ(225, gb2312.engine);     // those whose code GB2312 takes
    EXPECT_EQ(0, gb2312.glibc);
    OneWay gb18030 = SweepCodePoints(CHARSET_GB18030, "GB18030", kGb18030Departures);
    EXPECT_EQ(0, gb18030.engine);
    EXPECT_EQ(0, gb18030.glibc);
    OneWay big5 = SweepCodePoints(CHARSET_BIG5, "BIG5", kBig5Departures);
    EXPECT_EQ(1, big5.engine);
    EXPECT_EQ(0, big5.glibc);
}

// The four-byte sequence of a linear index (81 30 81 30 = 0).
std::string FourByte(uint32_t linear) {
    return std::string{(char)(0x81 + linear / 12600), (char)(0x30 + linear / 1260 % 10),
                       (char)(0x81 + linear / 10 % 126), (char)(0x30 + linear % 10)};
}

// Every BMP four-byte sequence and a sample of the supplementary ones read
// as glibc reads them (but for GB18030-2000's own), and write back as the
// same sequence, except the 80 private-use characters that code page 936
// gives two-byte codes (U+E76C, code page 936's 0xA2E3, is written as its
// sequence: GB18030 has the euro sign there).
TEST_F(ChineseTest, FourByteSequencesAgreeWithIconv) {
    Iconv to_utf8("UTF-8", "GB18030");
    ASSERT_TRUE(to_utf8.ok());
    int two_byte = 0, departed = 0;
    for (uint32_t linear = 0; linear < 189000 + 0x100000; linear += linear < 39420 ? 1 : 89) {
        if (linear == 39420) linear = 189000;
        std::string bytes = FourByte(linear);
        int32_t ours = EngineDecode(CHARSET_GB18030, bytes);
        int64_t code = (int64_t)(uint8_t)bytes[0] << 24 | (uint8_t)bytes[1] << 16 |
                       (uint8_t)bytes[2] << 8 | (uint8_t)bytes[3];
        if (FindDeparture(kGb18030FourDepartures, code)) {
            departed += ours != IconvDecode(to_utf8, bytes);
            continue;
        }
        ASSERT_EQ(IconvDecode(to_utf8, bytes), ours) << CodeName(bytes);
        ASSERT_GE(ours, 0x80) << CodeName(bytes);
        std::string back = EngineConvert(CHARSET_UTF8, Utf8Of((uint32_t)ours), CHARSET_GB18030);
        if (back.size() == 2) {
            two_byte++;
            EXPECT_GE(ours, 0xE000);
            EXPECT_LE(ours, 0xE864);
        } else {
            ASSERT_EQ(ToHex(bytes), ToHex(back));
        }
    }
    EXPECT_EQ(20, departed);
    EXPECT_EQ(80, two_byte);
    // Past U+10FFFF and between the BMP and the supplementary sequences: nothing.
    EXPECT_EQ(-1, EngineDecode(CHARSET_GB18030, Hex("E3 32 9A 36")));
    EXPECT_EQ(-1, EngineDecode(CHARSET_GB18030, Hex("84 31 A5 30")));
    EXPECT_EQ(-1, EngineDecode(CHARSET_GB18030, Hex("8F 39 FE 39")));
}

// The Big5 codes of 0xC6A1-0xC8FE in code order (trails 0x40-0x7E, then
// 0xA1-0xFE, before the next lead).
std::vector<int32_t> Big5BlockCodes() {
    std::vector<int32_t> codes;
    for (int32_t lead = 0xC6; lead <= 0xC8; lead++)
        for (int32_t trail = 0x40; trail <= 0xFE; trail++) {
            int32_t code = lead << 8 | trail;
            if ((trail <= 0x7E || trail >= 0xA1) && code >= 0xC6A1 && code <= 0xC8FE) codes.push_back(code);
        }
    return codes;
}

// The block's source table (tools/gen/chinese_tables/big5_block.txt): one
// line per run, FIRST[-LAST] and the code points in code order, a single
// U+X-U+Y for consecutive ones, or "none". Codes not named are unmapped (-1).
std::map<int32_t, int32_t> ReadBig5Block() {
    std::ifstream in(TestPaths_Source() + "/tools/gen/chinese_tables/big5_block.txt");
    EXPECT_TRUE(in.good());
    const std::vector<int32_t> order = Big5BlockCodes();
    std::map<int32_t, int32_t> table;
    for (int32_t code : order) table[code] = -1;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::string run;
        if (!(words >> run)) continue;
        unsigned first = 0, last = 0;
        if (sscanf(run.c_str(), "%x-%x", &first, &last) != 2) last = first;
        auto from = std::find(order.begin(), order.end(), (int32_t)first);
        auto to = std::find(order.begin(), order.end(), (int32_t)last);
        EXPECT_TRUE(from != order.end() && to != order.end() && from <= to) << line;
        if (from == order.end() || to == order.end() || from > to) continue;
        std::vector<int32_t> values;
        std::string word;
        while (words >> word) {
            unsigned a = 0, b = 0;
            if (word == "none") break;
            if (sscanf(word.c_str(), "U+%x-U+%x", &a, &b) == 2) {
                for (unsigned cp = a; cp <= b; cp++) values.push_back((int32_t)cp);
            } else {
                EXPECT_EQ(1, sscanf(word.c_str(), "U+%x", &a)) << line;
                values.push_back((int32_t)a);
            }
        }
        if (word == "none") continue;
        EXPECT_EQ(to - from + 1, (std::ptrdiff_t)values.size()) << line;
        for (size_t i = 0; i < values.size() && from + (std::ptrdiff_t)i <= to; i++) table[from[(std::ptrdiff_t)i]] = values[i];
    }
    return table;
}

// Every code of the Big5 block reads as its source table says, and every
// character of it writes back as a code that reads as the same character.
TEST_F(ChineseTest, Big5BlockFollowsItsSourceTable) {
    const std::map<int32_t, int32_t> table = ReadBig5Block();
    int mapped = 0;
    for (const auto &[code, cp] : table) {
        EXPECT_EQ(cp, EngineDecode(CHARSET_BIG5, Code2(code))) << CodeName(Code2(code));
        if (cp < 0) continue;
        mapped++;
        EXPECT_EQ(cp, EngineDecode(CHARSET_BIG5, EngineConvert(CHARSET_UTF8, Utf8Of((uint32_t)cp), CHARSET_BIG5)))
            << "U+" << std::hex << cp;
    }
    EXPECT_EQ(405, mapped);
}

// ---- Decoders

TEST_F(ChineseTest, DecodersGiveLengthsAndClasses) {
    const DecodeCase cases[] = {
        {CHARSET_GB2312, "", 0, 0, -1},
        {CHARSET_GB2312, "41", 1, CHARCLASS_ASCII, 0x41},
        {CHARSET_GB2312, "09", 1, CHARCLASS_CONTROL, 0x09},
        {CHARSET_GB2312, "B0 A1", 2, CHARCLASS_GB2312, 0x554A},
        {CHARSET_GB2312, "A1 A4", 2, CHARCLASS_GB2312, 0x00B7},
        {CHARSET_GB2312, "A1 AA", 2, CHARCLASS_GB2312, 0x2014},
        {CHARSET_GB2312, "AA A1", 2, CHARCLASS_GB2312, 0xE000},
        {CHARSET_GB2312, "B0", 0, 0, -1},
        {CHARSET_GB2312, "80", -1, 0, -1},
        {CHARSET_GB2312, "A0 A1", -1, 0, -1},
        {CHARSET_GB2312, "B0 40", -1, 0, -1},
        {CHARSET_GB2312, "FF", -1, 0, -1},
        {CHARSET_GBK, "80", 1, CHARCLASS_GBK_EURO, 0x20AC},
        {CHARSET_GBK, "A1 40", 2, CHARCLASS_GBK_EXT, 0xE4C6},
        {CHARSET_GBK, "81 40", 2, CHARCLASS_GBK_EXT, 0x4E02},
        {CHARSET_GBK, "81 80", 2, CHARCLASS_GBK_EXT, 0x4E90},
        {CHARSET_GBK, "B0 A1", 2, CHARCLASS_GB2312, 0x554A},
        {CHARSET_GBK, "A2 E3", 2, CHARCLASS_GB2312, 0xE76C},
        {CHARSET_GBK, "81", 0, 0, -1},
        {CHARSET_GBK, "81 7F", -1, 0, -1},
        {CHARSET_GBK, "81 FF", -1, 0, -1},
        {CHARSET_GBK, "81 30", -1, 0, -1},
        {CHARSET_GBK, "FF", -1, 0, -1},
        {CHARSET_GB18030, "B0 A1", 2, CHARCLASS_GB2312, 0x554A},
        {CHARSET_GB18030, "81 40", 2, CHARCLASS_GBK_EXT, 0x4E02},
        {CHARSET_GB18030, "81 30 81 30", 4, CHARCLASS_GB18030_FOUR, 0x0080},
        {CHARSET_GB18030, "81 35 F4 37", 4, CHARCLASS_GB18030_FOUR, 0x1E3F},
        {CHARSET_GB18030, "84 31 A4 39", 4, CHARCLASS_GB18030_FOUR, 0xFFFF},
        {CHARSET_GB18030, "90 30 81 30", 4, CHARCLASS_GB18030_FOUR, 0x10000},
        {CHARSET_GB18030, "E3 32 9A 35", 4, CHARCLASS_GB18030_FOUR, 0x10FFFF},
        {CHARSET_GB18030, "E3 32 9A 36", 4, CHARCLASS_GB18030_FOUR, -1},
        {CHARSET_GB18030, "81", 0, 0, -1},
        {CHARSET_GB18030, "81 30", 0, 0, -1},
        {CHARSET_GB18030, "81 30 81", 0, 0, -1},
        {CHARSET_GB18030, "81 30 20", -2, 0, -1},
        {CHARSET_GB18030, "81 30 81 20", -3, 0, -1},
        {CHARSET_GB18030, "81 20", -1, 0, -1},
        {CHARSET_GB18030, "80", -1, 0, -1},
        {CHARSET_GB18030, "FF", -1, 0, -1},
        {CHARSET_BIG5, "A4 40", 2, CHARCLASS_BIG5, 0x4E00},
        {CHARSET_BIG5, "A3 E1", 2, CHARCLASS_BIG5, 0x20AC},
        {CHARSET_BIG5, "C6 A1", 2, CHARCLASS_BIG5_EXT, 0x2460},
        {CHARSET_BIG5, "C6 DE", 2, CHARCLASS_BIG5_EXT, 0xF6EE},
        {CHARSET_BIG5, "C7 40", 2, CHARCLASS_BIG5_EXT, 0x3059},
        {CHARSET_BIG5, "C7 FE", 2, CHARCLASS_BIG5_EXT, 0x041A},
        {CHARSET_BIG5, "C8 7A", 2, CHARCLASS_BIG5, 0x200CC},
        {CHARSET_BIG5, "C8 7C", 2, CHARCLASS_BIG5, 0x2008A},
        {CHARSET_BIG5, "C8 A4", 2, CHARCLASS_BIG5, 0x27607},
        {CHARSET_BIG5, "C8 F2", 2, CHARCLASS_BIG5, -1},
        {CHARSET_BIG5, "C8 FE", 2, CHARCLASS_BIG5, 0x026A},
        {CHARSET_BIG5, "A2 CC", 2, CHARCLASS_BIG5, 0x3038},
        {CHARSET_BIG5, "C2 55", 2, CHARCLASS_BIG5, 0x5F5E},
        {CHARSET_BIG5, "F9 D6", 2, CHARCLASS_BIG5_EXT, 0x7881},
        {CHARSET_BIG5, "F9 FE", 2, CHARCLASS_BIG5_EXT, 0x2593},
        {CHARSET_BIG5, "FA 40", 2, CHARCLASS_BIG5, -1},
        {CHARSET_BIG5, "A1", 0, 0, -1},
        {CHARSET_BIG5, "A1 80", -1, 0, -1},
        {CHARSET_BIG5, "80", -1, 0, -1},
        {CHARSET_BIG5, "FF", -1, 0, -1},
    };
    for (const DecodeCase &c : cases)
        ExpectDecodes(c);
}

// Measure functions agree with the decoders on every one and two bytes
// (and GB18030 on every start of a four-byte sequence), and with the
// length the iterator takes through its lead/trail shortcut.
TEST_F(ChineseTest, MeasureAgreesWithDecodeEverywhere) {
    for (CharsetId id : {CHARSET_GB2312, CHARSET_GBK, CHARSET_GB18030, CHARSET_BIG5}) {
        const CharsetCodec *codec = Charset_Codec(id);
        for (int code = 0; code <= 0xFFFF; code++) {
            uint8_t bytes[4] = {(uint8_t)(code >> 8), (uint8_t)code, 0x81, 0x30};
            for (int32_t length : {1, 2, 3, 4}) {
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

TEST_F(ChineseTest, TableLookups) {
    uint8_t out[4];
    EXPECT_EQ(1, Chinese_FromUnicode(0x20AC, out));
    EXPECT_EQ(0x80, out[0]);
    EXPECT_EQ(1, Chinese_FromUnicode(0xF8F5, out));
    EXPECT_EQ(0xFF, out[0]);
    EXPECT_EQ(2, Chinese_FromUnicode(0x2312, out));
    EXPECT_EQ(Hex("A1 D0"), std::string((char *)out, 2));
    EXPECT_EQ(2, Chinese_FromUnicode(0x3192, out));          // Kanbun one -> the ideograph
    EXPECT_EQ(Hex("D2 BB"), std::string((char *)out, 2));
    EXPECT_EQ(2, Chinese_FromUnicode(0x00C0, out));
    EXPECT_EQ(Hex("A8 A4"), std::string((char *)out, 2));
    EXPECT_EQ(2, Chinese_FromUnicode(0x0100, out));
    EXPECT_EQ(Hex("A8 A1"), std::string((char *)out, 2));
    EXPECT_EQ(-1, Chinese_FromUnicode(0xAC00, out));
    EXPECT_EQ(-1, Chinese_FromUnicode(0x20000, out));
    EXPECT_EQ(0x20AC, Chinese_ToUnicode((const uint8_t *)"\x80", 1));
    EXPECT_EQ(0xF8F5, Chinese_ToUnicode((const uint8_t *)"\xFF", 1));
    EXPECT_EQ(-1, Chinese_ToUnicode((const uint8_t *)"\x81\x7F", 2));
    EXPECT_EQ(0x200CC, Big5_ToUnicode((const uint8_t *)"\xC8\x7A", 2));
    EXPECT_EQ(2, Big5_FromUnicode(0x27607, out));
    EXPECT_EQ(Hex("C8 A4"), std::string((char *)out, 2));
    EXPECT_EQ(2, Big5_FromUnicode(0x2550, out));              // the lower of two codes
    EXPECT_EQ(Hex("A2 A4"), std::string((char *)out, 2));
    EXPECT_EQ(-1, Big5_FromUnicode(0xD840, out));
    EXPECT_EQ(4, Gb18030_FourFromUnicode(0x10000, out));
    EXPECT_EQ(Hex("90 30 81 30"), std::string((char *)out, 4));
    EXPECT_EQ(-1, Gb18030_FourFromUnicode(0x4E00, out));      // has a two-byte code
    EXPECT_EQ(-1, Gb18030_FourFromUnicode(0xD800, out));
    EXPECT_EQ(-1, Gb18030_FourFromUnicode(0x110000, out));
}

// ---- Conversions

TEST_F(ChineseTest, Conversions) {
    struct Case {
        CharsetId source;
        const char *in;
        CharsetId target;
        const char *out;
    } cases[] = {
        {CHARSET_GBK, "80", CHARSET_UTF8, "E2 82 AC"},
        {CHARSET_GB2312, "80 41", CHARSET_UTF8, "41"},
        {CHARSET_GBK, "A1 40", CHARSET_UTF8, "EE 93 86"},                 // U+E4C6
        {CHARSET_UTF8, "C2 B2", CHARSET_GBK, "32"},                       // best fit
        {CHARSET_UTF8, "C2 B2", CHARSET_GB2312, "32"},
        {CHARSET_UTF8, "C3 80", CHARSET_GBK, "A8 A4"},
        {CHARSET_UTF8, "C3 80", CHARSET_GB2312, "A8 A4"},
        {CHARSET_UTF8, "C2 B2", CHARSET_GB18030, "81 30 85 35"},          // its own code, no best fit
        {CHARSET_UTF8, "E2 82 AC", CHARSET_GB2312, ""},
        // The euro sign: 0x80 in GBK, 0xA2E3 in GB18030 alone.
        {CHARSET_UTF8, "E2 82 AC", CHARSET_GB18030, "A2 E3"},
        {CHARSET_GB18030, "A2 E3", CHARSET_UTF8, "E2 82 AC"},
        {CHARSET_GBK, "80 A2 E3", CHARSET_GB18030, "A2 E3 83 36 C7 39"},
        {CHARSET_GB18030, "A2 E3 83 36 C7 39", CHARSET_GBK, "80 A2 E3"},
        {CHARSET_GBK, "A2 E3", CHARSET_UTF8, "EE 9D AC"},                 // U+E76C
        {CHARSET_UTF8, "E4 B8 82", CHARSET_GB2312, ""},                   // U+4E02: GBK only
        {CHARSET_UTF8, "E4 B8 82", CHARSET_GBK, "81 40"},
        {CHARSET_UTF8, "EF BB BF 41", CHARSET_GBK, "41"},
        // GB18030 four-byte sequences convert through Unicode.
        {CHARSET_GB18030, "81 30 81 30", CHARSET_UTF8, "C2 80"},
        {CHARSET_GB18030, "41 90 30 81 30 42", CHARSET_UTF8, "41 F0 90 80 80 42"},
        {CHARSET_GB18030, "95 32 82 36", CHARSET_UTF16BE, "D8 40 DC 00"},
        {CHARSET_UTF8, "F0 A0 80 80", CHARSET_GB18030, "95 32 82 36"},
        {CHARSET_UTF8, "F0 A0 80 80", CHARSET_GBK, ""},
        {CHARSET_GB18030, "81 30 20 41", CHARSET_UTF8, "20 41"},           // bad third byte: 81 30 dropped
        // Within the family: GB2312 copies into GBK and GB18030; the rest
        // goes through Unicode.
        {CHARSET_GB2312, "B0 A1 AA A1", CHARSET_GBK, "B0 A1 AA A1"},
        {CHARSET_GB2312, "B0 A1", CHARSET_GB18030, "B0 A1"},
        {CHARSET_GBK, "81 40 B0 A1", CHARSET_GB2312, "B0 A1"},
        {CHARSET_GBK, "81 40 B0 A1", CHARSET_GB18030, "81 40 B0 A1"},
        {CHARSET_GB18030, "81 40 81 30 85 35 90 30 81 30", CHARSET_GBK, "81 40 32"},
        {CHARSET_GB18030, "81 30 81 30", CHARSET_GB2312, ""},
        // Big5, and across the families through Unicode.
        {CHARSET_BIG5, "C6 A1", CHARSET_UTF8, "E2 91 A0"},
        {CHARSET_UTF8, "E2 91 A0", CHARSET_BIG5, "C6 A1"},
        {CHARSET_UTF8, "E3 80 B9", CHARSET_BIG5, "A2 CD"},                // U+3039, one way
        {CHARSET_BIG5, "C8 7A", CHARSET_UTF8, "F0 A0 83 8C"},             // U+200CC, not a lone surrogate
        {CHARSET_UTF8, "F0 A0 83 8C", CHARSET_BIG5, "C8 7A"},
        {CHARSET_BIG5, "C8 7A C8 7C C8 A4", CHARSET_UTF16LE, "40 D8 CC DC 40 D8 8A DC 5D D8 07 DE"},
        {CHARSET_BIG5, "A4 40", CHARSET_GBK, "D2 BB"},
        {CHARSET_GBK, "D2 BB", CHARSET_BIG5, "A4 40"},
        {CHARSET_BIG5, "A4 40", CHARSET_GB18030, "D2 BB"},
        {CHARSET_BIG5, "C6 A1", CHARSET_GBK, "A2 D9"},                    // circled digit one
        {CHARSET_GB18030, "95 32 82 36", CHARSET_BIG5, ""},
        {CHARSET_BIG5, "A4 40", CHARSET_EUC_KR, "EC E9"},
    };
    EXPECT_EQ(1, Charset_CountChars("\x81\x30\x81\x30", 4, CHARSET_GB18030));
    EXPECT_EQ(3, Charset_CountChars("\x81\x30\x81\x30\x90\x30\x81\x30" "A", 9, CHARSET_GB18030));
    for (const Case &c : cases) {
        std::string in = Hex(c.in);
        Converted r = Convert(c.source, in, c.target);
        EXPECT_EQ(ToHex(Hex(c.out)), ToHex(r.bytes)) << Charset_Name(c.source) << " " << c.in << " -> "
                                                    << Charset_Name(c.target);
        EXPECT_EQ((int32_t)in.size(), r.consumed) << c.in;
    }
}

// The family detectors of families 3 and 4 give their fixed answers.
TEST_F(ChineseTest, FixedDetectors) {
    int32_t confidence = 0;
    EXPECT_EQ(CHARSET_GB2312, Charset_DetectInFamily(FAMILY_SIMPLIFIED_CHINESE, "\xB0\xA1", 2, 0, &confidence));
    EXPECT_EQ(75, confidence);
    EXPECT_EQ(CHARSET_BIG5, Charset_DetectInFamily(FAMILY_TRADITIONAL_CHINESE, "\xA4\x40", 2, 1, &confidence));
    EXPECT_EQ(75, confidence);
}

// Any text gives the same bytes converted whole and cut anywhere.
TEST_F(ChineseTest, ConversionInPiecesGivesTheSameBytes) {
    std::mt19937 rng(936);
    struct {
        CharsetId id;
        uint32_t max_cp;
    } sets[] = {{CHARSET_GB2312, 0xFFFF}, {CHARSET_GBK, 0xFFFF}, {CHARSET_GB18030, 0x2FFFF},
                {CHARSET_BIG5, 0xFFFF}};
    for (int round = 0; round < 10; round++) {
        for (auto &set : sets) {
            std::string text = RandomText(rng, set.id, set.max_cp, 24);
            if (set.id == CHARSET_GB18030) text += Hex("81 30 20 81 30 81 20 81 30 81");
            ExpectSameInPieces(set.id, text, CHARSET_UTF8);
            ExpectSameInPieces(set.id, text, CHARSET_UTF16BE);
            ExpectSameInPieces(set.id, text, set.id == CHARSET_GBK ? CHARSET_GB18030 : CHARSET_GBK);
            ExpectSameInPieces(set.id, text, CHARSET_EUC_KR);
            ExpectSameInPieces(CHARSET_UTF8, EngineConvert(set.id, text, CHARSET_UTF8), set.id);
        }
    }
    EXPECT_EQ(Hex("C2 80"), ConvertInPieces(CHARSET_GB18030, Hex("81 30 81 30"), CHARSET_UTF8, {1, 2, 3}));
}

// ---- qvconv

std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a shell command with input on standard input; its output and status.
std::string RunShell(const std::string &command, const std::string &input, int *status) {
    std::string dir = TestHost_TempDir();
    std::ofstream(dir + "/cjk_in", std::ios::binary) << input;
    std::string line = command + " < '" + dir + "/cjk_in' > '" + dir + "/cjk_out'";
    int rc = system(line.c_str());
    *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return ReadAll(dir + "/cjk_out");
}

// qvconv converts each of these charsets to UTF-8 and back as iconv does,
// on a text longer than its 64 KB pieces. The text keeps clear of the
// departures (Big5's 0xC255 reads as U+5F5E here, U+5F5D in glibc).
TEST_F(ChineseTest, QvconvConvertsTheseCharsetsAsIconvDoes) {
    std::string utf8 = "GB 5\n";
    for (uint32_t cp = 0x4E00; cp < 0x9FA6; cp++)
        if (cp != 0x5F5D && cp != 0x5F5E) utf8 += Utf8Of(cp);
    for (uint32_t cp = 0xAC00; cp < 0xD7A4; cp += 3) utf8 += Utf8Of(cp);
    for (uint32_t cp = 0xFF01; cp < 0xFF5F; cp++) utf8 += Utf8Of(cp);
    for (uint32_t cp = 0x10000; cp < 0x10100; cp++) utf8 += Utf8Of(cp);
    struct {
        const char *engine, *glibc;
    } charsets[] = {{"GBK", "GBK"}, {"GB18030", "GB18030"}, {"Big5", "BIG5"}, {"EUC-KR", "EUC-KR"},
                    {"KS_C_5601-1987", "CP949"}};
    std::string qvconv = TestPaths_Tools() + "/qvconv";
    for (auto &cs : charsets) {
        SCOPED_TRACE(cs.engine);
        int status = 0;
        std::string once = RunShell(std::string("iconv -c -f UTF-8 -t ") + cs.glibc, utf8, &status);
        ASSERT_GT(once.size(), 10000u);
        std::string encoded;
        while (encoded.size() <= 65536) encoded += once;
        std::string theirs = RunShell(std::string("iconv -f ") + cs.glibc + " -t UTF-8", encoded, &status);
        ASSERT_EQ(0, status);
        std::string mine = RunShell(qvconv + " " + cs.engine + " UTF-8", encoded, &status);
        EXPECT_EQ(0, status);
        EXPECT_TRUE(mine == theirs) << "sizes " << mine.size() << " " << theirs.size();
        std::string back = RunShell(qvconv + " UTF-8 " + cs.engine, mine, &status);
        EXPECT_EQ(0, status);
        EXPECT_TRUE(back == encoded) << "sizes " << back.size() << " " << encoded.size();
    }
}

}  // namespace
