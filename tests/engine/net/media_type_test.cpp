// Tests of the media-type registry: name, extension and id lookups with the
// fallbacks, run-time registrations, class bits, "Content-Type:" values
// (quoted charset names included) and a registry start that runs out of
// memory at every step.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/charset.h"
#include "engine/base/handle_heap.h"
#include "engine/base/id_tree.h"
#include "engine/net/media_type.h"
#include "support/test_host.h"

namespace {

class MediaTypeTest : public EngineTest {
protected:
    IdTree tree{};
    MediaTypeRegistry types{};

    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_EQ(1, IdTree_Init(&tree));
        ASSERT_EQ(1, MediaTypes_Init(&types, &tree));
    }
    void TearDown() override
    {
        MediaTypes_Term(&types);
        EXPECT_EQ(0, tree.block_count);
        HandleArray_FreeAll(&tree.pages);
        Heap_Free(tree.pages.table);
        EngineTest::TearDown();
    }
    int32_t ByName(const char *name, uint32_t extra = 0)
    {
        return MediaTypes_Lookup(&types, name, (int32_t)strlen(name), MEDIA_BY_NAME | extra);
    }
    int32_t ByExtension(const char *extension, uint32_t extra = 0)
    {
        return MediaTypes_Lookup(&types, extension, (int32_t)strlen(extension),
                                 MEDIA_BY_EXTENSION | extra);
    }
};

TEST_F(MediaTypeTest, NameLookupWithFallbacks)
{
    struct Case {
        const char *name;
        int32_t plain, with_fallback;
    } cases[] = {
        {"text/html", 10, 10},
        {"TEXT/Html", 10, 10},
        {"text/*", -1, 1},          // a wildcard is never found by its own name
        {"text/foo", -1, 1},
        {"foo/bar", -1, 0},
        {"foo", -1, 0},             // no "/": the "*" major type
        {"*/*", 0, 0},
        {"image/svg+xml", 45, 45},
        {"image/x-icon", 84, 84},
        {"video/unknown", -1, 5},
        {"text/html ", -1, 1},      // the whole text must match
        {"", -1, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.plain, ByName(c.name)) << c.name;
        EXPECT_EQ(c.with_fallback, ByName(c.name, MEDIA_FALLBACK)) << c.name;
    }
}

// Every built-in name finds its own id through the registry and the
// static table, except the wildcard types, which only the table finds.
TEST_F(MediaTypeTest, EveryBuiltinNameFindsItsId)
{
    for (int32_t id = 0; id < MEDIA_BUILTIN_COUNT; id++) {
        const char *name = MediaTypes_BuiltinName(id);
        ASSERT_TRUE(name);
        int wildcard = id >= 1 && id <= 9;
        EXPECT_EQ(wildcard ? -1 : id, ByName(name)) << name;
        EXPECT_STREQ(name, MediaTypes_Name(&types, id));
        std::string upper(name);
        for (char &ch : upper)
            ch = (char)toupper((unsigned char)ch);
        const MediaTypeRow *row = MediaTypes_FindBuiltin(upper.data(), (int32_t)upper.size());
        ASSERT_TRUE(row) << name;
        EXPECT_EQ(id, row->key.id);
    }
    EXPECT_FALSE(MediaTypes_FindBuiltin("text/htm", 8));
    EXPECT_FALSE(MediaTypes_BuiltinName(107));
    EXPECT_STREQ("*/*", MediaTypes_Name(&types, -1));
    EXPECT_STREQ("*/*", MediaTypes_Name(&types, 5000));
    EXPECT_STREQ("*/*", MediaTypes_Name(&types, MEDIA_FIRST_REGISTERED));
}

TEST_F(MediaTypeTest, ExtensionAndIdLookups)
{
    struct Case {
        const char *extension;
        int32_t id;
    } cases[] = {
        {"JPG", 16}, {"jpeg", 16}, {"html", 10}, {"xhtml", 11}, {"svgz", 45}, {"mp3", 57},
        {"doc", 92}, {"dm", 58},   {"dcf", 61},  {"ico", 84},   {"htmlx", -1}, {"", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.id, ByExtension(c.extension)) << c.extension;
    EXPECT_EQ(-1, ByExtension("jpg", 0x10000));   // no mapping has another key
    EXPECT_EQ(20005, MediaTypes_Lookup(&types, "ignored", 20005, MEDIA_BY_ID));
    EXPECT_EQ(-1, MediaTypes_Lookup(&types, "text/html", 9, 3));
    EXPECT_EQ(-1, MediaTypes_Lookup(&types, "text/html", 9, 0));
}

TEST_F(MediaTypeTest, ClassBits)
{
    struct Case {
        int32_t id;
        uint32_t bits;
    } cases[] = {
        {0, 0},  // the registry's "*/*" node has no class
        {1, MEDIA_CLASS_TEXT | MEDIA_CLASS_WILDCARD},
        {8, MEDIA_CLASS_MULTIPART | MEDIA_CLASS_WILDCARD},
        {10, MEDIA_CLASS_TEXT | MEDIA_CLASS_HTML},
        {11, MEDIA_CLASS_TEXT | MEDIA_CLASS_XML | MEDIA_CLASS_HTML},
        {12, MEDIA_CLASS_TEXT},
        {20, MEDIA_CLASS_IMAGE},
        {37, MEDIA_CLASS_TEXT | MEDIA_CLASS_XML | MEDIA_CLASS_WML},
        {42, MEDIA_CLASS_XML | MEDIA_CLASS_WML},
        {58, MEDIA_CLASS_ARCHIVE | MEDIA_CLASS_MULTIPART},
        {60, MEDIA_CLASS_XML},
        {64, 0},
        {101, MEDIA_CLASS_TEXT},
        {106, 0},
        {-1, 0},
        {-2, 0},
        {20001, 0},   // no node
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.bits, MediaTypes_HasClass(&types, c.id, 0xff)) << c.id;
    EXPECT_EQ(MEDIA_CLASS_HTML, MediaTypes_HasClass(&types, 40, MEDIA_CLASS_HTML));
}

TEST_F(MediaTypeTest, RegistrationGoesFirstAndTakesExtensions)
{
    static const char kHtml[] = "text/html";
    static const char kExtensions[] = "  htm\txyz  ";
    int32_t id = MediaTypes_Register(&types, kHtml, kExtensions, -1, MEDIA_CLASS_TEXT, 1);
    EXPECT_EQ(MEDIA_FIRST_REGISTERED, id);
    EXPECT_EQ(id, ByName("text/html"));
    EXPECT_STREQ("text/html", MediaTypes_Name(&types, 10));
    EXPECT_STREQ("text/html", MediaTypes_Name(&types, id));
    EXPECT_EQ(id, ByExtension("htm"));
    EXPECT_EQ(id, ByExtension("XYZ"));
    EXPECT_EQ(10, ByExtension("html"));
    EXPECT_EQ(MEDIA_CLASS_TEXT, MediaTypes_HasClass(&types, id, 0xff));

    // Appended after the built-in one: found second, but its id is its own.
    static const char kPng[] = "image/png";
    int32_t later = MediaTypes_Register(&types, kPng, nullptr, -2, 0, 0);
    EXPECT_EQ(MEDIA_FIRST_REGISTERED + 1, later);
    EXPECT_EQ(18, ByName("image/png"));

    static const char kPkcs[] = "application/x-pkcs-12";
    EXPECT_EQ(MEDIA_FIRST_REGISTERED + 2, MediaTypes_Register(&types, kPkcs, nullptr, -1, 0, 1));
    EXPECT_EQ(MEDIA_FIRST_REGISTERED + 2, ByName("Application/X-PKCS-12"));
    EXPECT_STREQ(kPkcs, MediaTypes_Name(&types, MEDIA_FIRST_REGISTERED + 2));
}

TEST_F(MediaTypeTest, NewMajorTypeWithItsWildcard)
{
    static const char kAny[] = "chemical/*";
    static const char kPdb[] = "chemical/x-pdb";
    static const char kLone[] = "loner";
    EXPECT_EQ(0, ByName("chemical/x-mol", MEDIA_FALLBACK));
    EXPECT_EQ(30000, MediaTypes_Register(&types, kAny, nullptr, 30000, MEDIA_CLASS_WILDCARD, 0));
    EXPECT_EQ(30001, MediaTypes_Register(&types, kPdb, "pdb", 30001, 0, 0));
    EXPECT_EQ(30001, ByName("chemical/x-pdb"));
    EXPECT_EQ(-1, ByName("chemical/x-mol"));
    EXPECT_EQ(30000, ByName("chemical/x-mol", MEDIA_FALLBACK));
    EXPECT_EQ(-1, ByName("chemical/*"));
    EXPECT_EQ(30001, ByExtension("pdb"));
    // A name without "/" lives under the "*" major type.
    int32_t lone = MediaTypes_Register(&types, kLone, nullptr, -1, 0, 0);
    EXPECT_EQ(MEDIA_FIRST_REGISTERED, lone);
    EXPECT_EQ(lone, ByName("LONER"));
    EXPECT_EQ(0, ByName("other", MEDIA_FALLBACK));
}

TEST_F(MediaTypeTest, ContentTypeValues)
{
    struct Case {
        const char *value;
        int32_t type, charset;
    } cases[] = {
        {"text/html; charset=ISO-8859-1", 10, CHARSET_ISO_8859_1},
        {"text/html; charset=\"utf-8\"", 10, CHARSET_UTF8},     // quoted value
        {"text/html;charset=\"Shift_JIS\";q=1", 10, CHARSET_SHIFT_JIS},
        {"text/html; charset=\"utf-8", 10, CHARSET_UTF8},       // unterminated quote
        {"text/html", 10, -1},
        {"  Text/HTML ; level=1 ; CHARSET = utf-8 ", 10, CHARSET_UTF8},
        {"application/x-unknown; charset=utf-8", -1, CHARSET_UTF8},
        {"text/plain; charset=bogus; charset=windows-1252", 12, CHARSET_WINDOWS_1252},
        {"text/plain; charset=\"\"", 12, -1},
        {"text/plain; charset", 12, -1},
        {"text/plain; format=flowed", 12, -1},
        {"text/*", -1, -1},
        {"\t", -1, -1},
    };
    for (const Case &c : cases) {
        int32_t type = 99, charset = 99;
        EXPECT_EQ(1, ContentType_Parse(&types, c.value, (int32_t)strlen(c.value), &type, &charset))
            << c.value;
        EXPECT_EQ(c.type, type) << c.value;
        EXPECT_EQ(c.charset, charset) << c.value;
    }
    int32_t type = 99, charset = 99;
    EXPECT_EQ(0, ContentType_Parse(&types, "", 0, &type, &charset));
    EXPECT_EQ(99, type);
    EXPECT_EQ(99, charset);
    EXPECT_EQ(1, ContentType_Parse(&types, "image/gif", 9, nullptr, nullptr));
    EXPECT_EQ(1, ContentType_Parse(&types, "image/gif", 9, &type, nullptr));
    EXPECT_EQ(15, type);
}

// A start that runs out of memory at any point leaves nothing behind; once
// enough is free it succeeds.
class MediaTypeMemoryTest : public EngineTest {
protected:
    TestHostOptions Options() override
    {
        TestHostOptions o;
        o.main_block = 256 << 10;
        o.growth_enabled = 0;
        return o;
    }
};

TEST_F(MediaTypeMemoryTest, FailedStartLeavesNothing)
{
    IdTree tree{};
    ASSERT_EQ(1, IdTree_Init(&tree));
    std::vector<void *> blocks;
    for (void *p; (p = Heap_Alloc(512)) != nullptr;)
        blocks.push_back(p);
    MediaTypeRegistry types{};
    int failures = 0;
    while (!MediaTypes_Init(&types, &tree)) {
        failures++;
        EXPECT_EQ(0, tree.block_count);
        EXPECT_EQ(0, types.type_root);
        ASSERT_FALSE(blocks.empty());
        Heap_Free(blocks.back());
        blocks.pop_back();
        EXPECT_EQ(1, Heap_Check());
    }
    EXPECT_GT(failures, 2);
    EXPECT_EQ(16, MediaTypes_Lookup(&types, "jpe", 3, MEDIA_BY_EXTENSION));
    EXPECT_EQ(106, MediaTypes_Lookup(&types, "application/vnd.ms-powerpoint", 29, MEDIA_BY_NAME));
    MediaTypes_Term(&types);
    for (void *p : blocks)
        Heap_Free(p);
    HandleArray_FreeAll(&tree.pages);
    Heap_Free(tree.pages.table);
}

}  // namespace
