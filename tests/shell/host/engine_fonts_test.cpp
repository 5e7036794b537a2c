// engine_fonts_test.cpp: the face registry's rules on listed faces, the
// engine's matching through the font table made from them, the
// system's faces through QFontDatabase, and the font cache's keys.
#include <cstring>

#include <gtest/gtest.h>

#include "engine/base/charset.h"
#include "engine/layout/page_fonts.h"
#include "shell/host/engine_fonts.h"
#include "shell/test_app.h"

namespace {

std::vector<QString> names(const FaceRegistry &r, uint8_t charset)
{
    std::vector<QString> out;
    if (const std::vector<FaceRecord *> *list = FaceRegistry_List(&r, charset))
        for (FaceRecord *f : *list)
            out.push_back(f->name());
    return out;
}

EnumeratedFace face(const char *name, std::vector<uint8_t> charsets, bool scalable = true, bool variable = true)
{
    return EnumeratedFace{QString::fromUtf8(name), scalable, variable, std::move(charsets)};
}

TEST(FaceRegistry, Rules)
{
    TestApp();
    std::vector<EnumeratedFace> faces = {
        face("Mono", {0}, true, false), face("@Vertical", {128}), face("Bitmap", {0}, false),
        face("Alpha", {0, 204}),        face("time_ks Gothic", {0}),   face("Baltica", {186, 0}),
        face("Beta", {186}),
    };
    struct Case {
        const char *preferred;
        uint8_t charset;
        std::vector<QString> expected;
    } cases[] = {
        // The preferred face goes first in each of its charsets, "serif" after the rest.
        {"beta", 186, {"Beta", "Baltica", "serif"}},
        {"ALPHA", 0, {"Alpha", "Mono", "Baltica", "serif"}},
        {"Alpha", 204, {"Alpha", "serif"}},
        // "@" and unscalable faces are never listed; Time_KS faces go to three CJK charsets only.
        {"Nothing", 0, {"Mono", "Alpha", "Baltica"}},
        {"Nothing", 128, {"time_ks Gothic"}},
        {"Nothing", 134, {"time_ks Gothic"}},
        {"Nothing", 129, {"time_ks Gothic"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.preferred) + " " + std::to_string(c.charset));
        FaceRegistry r;
        BuildFaceRegistry(&r, faces, QString::fromUtf8(c.preferred));
        EXPECT_EQ(c.expected, names(r, c.charset));
        ASSERT_NE(nullptr, r.selected);
        // Without the preferred face, the first Western face is selected.
        EXPECT_EQ(QString::compare(c.preferred, "Nothing") == 0 ? QString("mono") : QString(c.preferred).toLower(),
                  r.selected->name().toLower());
        EXPECT_EQ(QString("Alpha"), r.default_proportional);
        FaceRegistry_Free(&r);
    }
}

// The engine's matching over the list made from listed faces: a family is
// found in the list of its charset's platform charset, in registry order.
TEST(EngineFontTable, LayoutMatchesByFamilyAndCharset)
{
    TestApp();
    std::vector<EnumeratedFace> faces = {
        face("Alpha", {0, 204}), face("Beta", {0}), face("Kaku", {128}), face("Time_KS Mincho", {0}),
    };
    FaceRegistry r;
    BuildFaceRegistry(&r, faces, QStringLiteral("Beta"));
    EngineFontTable list;
    EngineFontTable_Build(&list, &r);
    const FontList *fl = &list.list;
    FontDescription d = {16, 0, 4, 0, 0, 3};
    struct Case {
        const char *families;   // a family name; null: none asked for
        int32_t charset;
        const char *expected;   // the entry's family; null: the general entry
    } cases[] = {
        // Western ids, Latin and Unicode, take the Western list: the
        // preferred face first, "serif" its alias.
        {nullptr, CHARSET_UTF8, "Beta"},
        {nullptr, CHARSET_WINDOWS_1252, "Beta"},
        {"Alpha", CHARSET_UTF8, "Alpha"},
        {"serif", CHARSET_ISO_8859_1, "serif"},
        {"Kaku", CHARSET_UTF8, "Beta"},   // a Japanese face is not in the Western list
        // Japanese ids take charset 128's list (Time_KS faces included).
        {"Kaku", CHARSET_SHIFT_JIS, "Kaku"},
        {"Time_KS Mincho", CHARSET_EUC_JP, "Time_KS Mincho"},
        {nullptr, CHARSET_ISO_2022_JP, "Kaku"},
        // Cyrillic ids: charset 204 holds only Alpha.
        {"Beta", CHARSET_KOI8_R, "Alpha"},
        // No face of the platform charset (Thai): the general entry.
        {"Alpha", CHARSET_WINDOWS_874, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.families ? c.families : "(none)") + " " + std::to_string(c.charset));
        // As the engine matches one family name: strictly, then the default.
        const FontEntry *e = c.families ? FontList_Match(fl, 1, c.families, (int32_t)std::strlen(c.families), &d,
                                                         16, (uint32_t)c.charset)
                                        : nullptr;
        if (!e)
            e = FontList_Match(fl, 0, nullptr, 0, &d, 16, (uint32_t)c.charset);
        ASSERT_NE(nullptr, e);
        if (!c.expected) {
            EXPECT_EQ(&list.general, e);
            EXPECT_EQ(r.selected, EngineFontTable_FaceOf(&list, e));
            continue;
        }
        ASSERT_NE(nullptr, e->family);
        EXPECT_EQ(std::string(c.expected), e->family);
        // The host finds the entry's own record again.
        const FaceRecord *record = EngineFontTable_FaceOf(&list, e);
        ASSERT_NE(nullptr, record);
        EXPECT_EQ(QString(c.expected), record->name());
        EXPECT_EQ(EngineFonts_PlatformCharset(c.charset), record->font.charset);
    }
    EXPECT_EQ(QByteArray("Beta"), QByteArray(fl->general->family));
    const int32_t steps[FONT_SIZE_STEPS] = {10, 12, 14, 16, 19, 24, 32, 48};
    EXPECT_EQ(0, std::memcmp(steps, fl->step_sizes, sizeof steps));
    EXPECT_EQ(-1, EngineFonts_PlatformCharset(CHARSET_COUNT));
    EXPECT_EQ(-1, EngineFonts_PlatformCharset(-1));
    FaceRegistry_Free(&r);
}

TEST(EngineFonts, PreferredSystemFaceAndList)
{
    TestApp();
    std::vector<EnumeratedFace> system = EngineFonts_SystemFaces();
    // The last Western scalable face, so that moving it is visible.
    QString preferred;
    for (const EnumeratedFace &f : system)
        if (f.scalable && std::find(f.charsets.begin(), f.charsets.end(), 0) != f.charsets.end())
            preferred = f.name;
    ASSERT_FALSE(preferred.isEmpty()) << "no scalable font installed";
    const FontList *list = InitEngineFonts(preferred);
    ASSERT_NE(nullptr, list);
    std::vector<QString> western = names(*EngineFonts_Registry(), 0);
    ASSERT_GE(western.size(), 2u);
    EXPECT_EQ(preferred, western.front());
    EXPECT_EQ(QString("serif"), western.back());
    // The UTF-8 entries are the Western list in its order.
    std::vector<QString> utf8;
    for (int32_t i = 0; i < list->face_count; i++)
        if (list->faces[i].face == CHARSET_UTF8)
            utf8.push_back(QString::fromUtf8(list->faces[i].family));
    EXPECT_EQ(western, utf8);
    ASSERT_EQ(1, list->general_count);
    EXPECT_EQ(preferred.toUtf8(), QByteArray(list->general->family));
    EngineFonts_Free();
}

TEST(EngineFonts, PreparationHookRunsOnceBetweenTheFacesAndTheTable)
{
    TestApp();
    struct Seen {
        bool faces = false, table = false;
    };
    std::vector<Seen> seen;
    EngineFonts_SetPreparationHook([&] {
        seen.push_back({!EngineFonts_Registry()->all.empty(), EngineFonts_Table()->list.face_count > 0});
        // A hook that changes the hook while it runs.
        EngineFonts_SetPreparationHook(nullptr);
    });
    ASSERT_NE(nullptr, InitEngineFonts(QString()));
    ASSERT_EQ(1u, seen.size());
    EXPECT_TRUE(seen[0].faces) << "the faces are listed before it";
    EXPECT_FALSE(seen[0].table) << "the table is made after it";
    EXPECT_GT(EngineFonts_Table()->list.face_count, 0);
    // Gone now: a second preparation runs nothing.
    ASSERT_NE(nullptr, InitEngineFonts(QString()));
    EXPECT_EQ(1u, seen.size());
    EngineFonts_Free();
}

TEST(EngineFonts, CacheKeysAreWholeRecords)
{
    TestApp();
    HostLogFont a;
    std::memset(&a, 0, sizeof a);
    a.height = -14;
    a.weight = 400;
    std::memcpy(a.face_name, u"DejaVu Sans", sizeof u"DejaVu Sans");
    HostLogFont b = a;
    HostFont *first = GetCachedFont(a);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, GetCachedFont(b));
    EXPECT_EQ(14, first->font.pixelSize());
    // A byte after the name's terminator makes another key.
    b.face_name[20] = u'x';
    HostFont *other = GetCachedFont(b);
    ASSERT_NE(nullptr, other);
    EXPECT_NE(first, other);
    EXPECT_NE(first->serial, other->serial);
    b = a;
    b.weight = 700;
    EXPECT_NE(first, GetCachedFont(b));
    EXPECT_EQ(QFont::Bold, GetCachedFont(b)->font.weight());
    EngineFonts_Free();
}

}  // namespace
