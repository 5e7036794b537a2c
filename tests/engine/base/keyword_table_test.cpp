// Tests of the static name tables: the generator's hash against the
// engine's, and the lookups over two small generated tables
// (tools/gen/keyword_selftest/).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/keyword_table.h"
#include "engine/base/strings.h"
#include "support/hex.h"
#include "generated/keyword_selftest.inc"
#include "support/test_paths.h"

namespace {

// Hashes of the texts as tools/keywords.py computes them.
std::vector<uint32_t> python_hashes(const std::vector<std::string> &texts, bool fold)
{
    std::string command = "python3 " + TestPaths_Source() + "/tools/keywords.py hash";
    if (fold)
        command += " --fold";
    for (const std::string &t : texts)
        command += " '" + HexOf(t) + "'";
    std::vector<uint32_t> out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    unsigned long value;
    while (fscanf(pipe, "%lu", &value) == 1)
        out.push_back((uint32_t)value);
    EXPECT_EQ(0, pclose(pipe));
    return out;
}

TEST(KeywordTableTest, GeneratorHashesAsTheEngine)
{
    std::vector<std::string> texts = {"", "a", "Shift_JIS", "content-type", "ABC[]@`{",
                                      std::string("\x80\xff\x00z", 4)};
    std::mt19937 rng(5);
    for (int i = 0; i < 150; i++) {
        std::string t(rng() % (i < 100 ? 24 : 600), '\0');
        for (char &c : t)
            c = (char)(i < 100 ? 0x20 + rng() % 0x5f : rng() % 256);
        texts.push_back(t);
    }
    for (bool fold : {false, true}) {
        std::vector<uint32_t> expected = python_hashes(texts, fold);
        ASSERT_EQ(texts.size(), expected.size());
        for (size_t i = 0; i < texts.size(); i++) {
            const char *p = texts[i].data();
            int32_t n = (int32_t)texts[i].size();
            EXPECT_EQ(expected[i], fold ? Str_HashNoCase(p, n) : Str_Hash(p, n))
                << "fold " << fold << " text #" << i;
        }
    }
}

const SelftestCharsetRow *charset(const KeywordRow *row)
{
    return (const SelftestCharsetRow *)row;
}

const KeywordRow *FindCharset(const char *text, int mode)
{
    auto find = mode == 0 ? KeywordTable_Find
                : mode == 1 ? KeywordTable_FindNoCase : KeywordTable_FindFolded;
    return find(&selftest_charset_table, selftest_charset_pool, selftest_charset_rows,
                selftest_charset_buckets, text, (int32_t)strlen(text));
}

const KeywordRow *FindScheme(const char *text, int32_t length)
{
    return KeywordTable_Find(&selftest_scheme_table, selftest_scheme_pool, selftest_scheme_rows,
                             selftest_scheme_buckets, text, length);
}

// Every row is found by its own name, and its header agrees with the engine.
TEST(KeywordTableTest, EveryRowFindsItself)
{
    const size_t charsets = sizeof selftest_charset_rows / sizeof selftest_charset_rows[0];
    for (size_t i = 0; i < charsets; i++) {
        const KeywordRow *row = &selftest_charset_rows[i].key;
        const char *name = KeywordTable_Name(selftest_charset_pool, row);
        ASSERT_EQ(strlen(name), row->length);
        EXPECT_EQ((uint16_t)Str_HashNoCase(name, row->length), row->hash) << name;
        EXPECT_EQ(row, FindCharset(name, 1)) << name;
        EXPECT_EQ(row, FindCharset(name, 2)) << name;
    }
    const size_t schemes = sizeof selftest_scheme_rows / sizeof selftest_scheme_rows[0];
    for (size_t i = 0; i < schemes; i++) {
        const KeywordRow *row = &selftest_scheme_rows[i];
        const char *name = KeywordTable_Name(selftest_scheme_pool, row);
        EXPECT_EQ((uint16_t)Str_Hash(name, row->length), row->hash) << name;
        EXPECT_EQ(row, FindScheme(name, row->length)) << name;
        EXPECT_EQ(i, row->id);
    }
}

TEST(KeywordTableTest, CaseAndFolding)
{
    struct Case {
        const char *text;
        int mode;           // 0 Find, 1 FindNoCase, 2 FindFolded
        const char *found;  // name of the row found, or null
    } cases[] = {
        {"shift_jis", 1, "Shift_JIS"},
        {"SHIFT_JIS", 1, "Shift_JIS"},
        {"Shift_JIS", 1, "Shift_JIS"},
        {"shift_jis", 0, nullptr},
        {"shift_jis", 2, nullptr},
        {"Shift_JIS", 2, "Shift_JIS"},
        {"utf-8", 1, "UTF-8"},
        {"X-SJIS", 1, "x-sjis"},
        {"x-sjis", 2, "x-sjis"},
        {"X-SJIS", 2, nullptr},
        {"Shift_JI", 1, nullptr},
        {"Shift_JISX", 1, nullptr},
        {"", 1, nullptr},
    };
    for (const Case &c : cases) {
        const KeywordRow *row = FindCharset(c.text, c.mode);
        if (!c.found) {
            EXPECT_EQ(nullptr, row) << c.text << " mode " << c.mode;
            continue;
        }
        ASSERT_NE(nullptr, row) << c.text << " mode " << c.mode;
        EXPECT_STREQ(c.found, KeywordTable_Name(selftest_charset_pool, row));
    }
    const KeywordRow *sjis = FindCharset("shift_jis", 1);
    ASSERT_NE(nullptr, sjis);
    EXPECT_EQ(1, sjis->id);
    EXPECT_EQ(2, charset(sjis)->family);
    EXPECT_EQ(2, charset(sjis)->max_bytes);
    const KeywordRow *jis = FindCharset("iso-2022-jp", 1);
    ASSERT_NE(nullptr, jis);
    EXPECT_EQ(3, jis->id);
    EXPECT_EQ(8, charset(jis)->max_bytes);
}

TEST(KeywordTableTest, ExactTableMisses)
{
    EXPECT_EQ(nullptr, FindScheme("HTTP:", 5));
    EXPECT_EQ(nullptr, FindScheme("http", 4));
    EXPECT_EQ(nullptr, FindScheme("https:x", 7));
    EXPECT_EQ(nullptr, FindScheme("gopher:", 7));
    EXPECT_EQ(nullptr, FindScheme("", 0));
    EXPECT_EQ(nullptr, FindScheme("http:", -3));
    const KeywordRow *row = FindScheme("https://host/", 6);   // only the length given counts
    ASSERT_NE(nullptr, row);
    EXPECT_EQ(1, row->id);
}

// A text with the same low 16 hash bits, bucket and length as a name but
// other bytes is not that name: the bytes are compared.
TEST(KeywordTableTest, HashCollisionComparesBytes)
{
    const KeywordRow *target = FindCharset("EUC-JP", 2);
    ASSERT_NE(nullptr, target);
    char text[7] = "aaaaaa";
    bool found = false;
    for (uint32_t i = 0; i < 26u * 26 * 26 * 26 * 26 && !found; i++) {
        uint32_t v = i;
        for (int k = 1; k < 6; k++, v /= 26)
            text[k] = (char)('a' + v % 26);
        uint32_t h = Str_HashNoCase(text, 6);
        found = (uint16_t)h == target->hash;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(nullptr, FindCharset(text, 1)) << text;
    EXPECT_EQ(nullptr, FindCharset(text, 2)) << text;
}

}  // namespace
