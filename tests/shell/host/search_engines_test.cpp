// search_engines_test.cpp: search definitions into the five slots and the search box.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "shell/host/search_engines.h"
#include "shell/test_app.h"

namespace {

void write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray definition(const char *name)
{
    return QByteArray("<search\n name=\"") + name + "\"\n action=\"http://example.invalid/\"\n>\n</search>\n";
}

TEST(SearchEngines, SixSlotFilesFillFiveSortedSlots)
{
    TestApp();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Files are read in name order: indexes follow it.
    const char *files[][2] = {
        {"Alpha.src", "Alpha"},          // 0, box
        {"DoruRazar1.src", "Zeta"},      // 1
        {"DoruRazar2.src", "Beta"},      // 2
        {"DoruRazar3.src", "Kappa"},     // 3
        {"DoruRazar4.src", "Eta"},       // 4
        {"DoruRazar5.src", "Gamma"},     // 5
        {"DoruRazar6.src", "Sixth"},     // 6, box: the slots are full
        {"doruRazarLower.src", "Lower"}, // 7, box: the prefix is case-sensitive
        {"notes.txt", "Ignored"},
    };
    for (auto &f : files)
        write(dir.filePath(f[0]), definition(f[1]));
    // Neither a folder nor a file without a definition takes an index.
    ASSERT_TRUE(QDir(dir.path()).mkdir("Broken.src"));
    write(dir.filePath("Empty.src"), "<search action=\"x\">");
    std::vector<SearchDefinition> engines;
    SearchSlot slots[SEARCH_SLOT_COUNT];
    QComboBox box;
    LoadSearchEngines(dir.path(), &engines, slots, &box);
    ASSERT_EQ(8u, engines.size());
    std::vector<std::pair<int, QString>> got;
    for (const SearchSlot &s : slots)
        got.push_back({s.index, s.name});
    EXPECT_EQ((std::vector<std::pair<int, QString>>{{2, "Beta"}, {4, "Eta"}, {5, "Gamma"}, {3, "Kappa"}, {1, "Zeta"}}),
              got);
    ASSERT_EQ(3, box.count());
    EXPECT_EQ(QString("Alpha"), box.itemText(0));
    EXPECT_EQ(0, box.itemData(0).toInt());
    EXPECT_EQ(QString("Sixth"), box.itemText(1));
    EXPECT_EQ(6, box.itemData(1).toInt());
    EXPECT_EQ(QString("Lower"), box.itemText(2));
    EXPECT_EQ(7, box.itemData(2).toInt());
    EXPECT_EQ(0, box.currentIndex());
}

TEST(SearchEngines, NoFilesLeaveEverythingEmpty)
{
    TestApp();
    QTemporaryDir dir;
    std::vector<SearchDefinition> engines;
    SearchSlot slots[SEARCH_SLOT_COUNT];
    slots[0].index = 9;
    QComboBox box;
    box.addItem("kept");
    LoadSearchEngines(dir.filePath("missing"), &engines, slots, &box);
    EXPECT_TRUE(engines.empty());
    for (const SearchSlot &s : slots)
        EXPECT_EQ(-1, s.index);
    EXPECT_EQ(1, box.count());
}

TEST(SearchEngines, SortStopsAtTheFirstEmptySlot)
{
    SearchSlot slots[SEARCH_SLOT_COUNT] = {{3, "c"}, {1, "a"}, {-1, ""}, {0, "0"}, {2, "b"}};
    SortDoruRazarEngines(slots);
    EXPECT_EQ(1, slots[0].index);
    EXPECT_EQ(3, slots[1].index);
    EXPECT_EQ(-1, slots[2].index);
    EXPECT_EQ(0, slots[3].index);
    EXPECT_EQ(2, slots[4].index);
}

}  // namespace
