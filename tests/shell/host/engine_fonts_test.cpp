// engine_fonts_test.cpp: the face registry's rules on listed faces, the
// system's faces through QFontDatabase, and the font cache's keys.
#include <cstring>

#include <gtest/gtest.h>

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

TEST(EngineFonts, PreferredSystemFaceAndTable)
{
    TestApp();
    std::vector<EnumeratedFace> system = EngineFonts_SystemFaces();
    // The last Western scalable face, so that moving it is visible.
    QString preferred;
    for (const EnumeratedFace &f : system)
        if (f.scalable && std::find(f.charsets.begin(), f.charsets.end(), 0) != f.charsets.end())
            preferred = f.name;
    ASSERT_FALSE(preferred.isEmpty()) << "no scalable font installed";
    EngineFontTable *table = InitEngineFonts(preferred);
    ASSERT_NE(nullptr, table);
    std::vector<QString> western = names(*EngineFonts_Registry(), 0);
    ASSERT_GE(western.size(), 2u);
    EXPECT_EQ(preferred, western.front());
    EXPECT_EQ(QString("serif"), western.back());
    EXPECT_EQ(16, table->default_size);
    EXPECT_EQ(10, table->steps[7]);
    ASSERT_EQ(1, table->family_count);
    EXPECT_EQ(preferred.toUtf8(), QByteArray(table->families->name));
    EXPECT_EQ(32u, table->families->flags);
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
