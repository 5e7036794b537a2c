// search_engines_test.cpp: search definitions into the five slots and the search box.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "engine/markup/search_engines.h"
#include "shell/host/search_engines.h"
#include "shell/test_app.h"
#include "support/test_host.h"

namespace {

// A failed open fails the test and returns from this helper only, so the caller carries on. The
// file closes when f goes out of scope, which puts the bytes on disk before the loader reads the
// folder.
void write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray definition(const char *name)
{
    // For "Beta" this gives a site element named Beta with a GET action and one query field q. The
    // address and that field are what the query built in the first test is made of.
    return QByteArray("<site\n name=\"") + name + "\">\n<action url=\"http://example.invalid/\" method=GET>\n"
                                                   "<query name=q charset=UTF-8>\n</site>\n";
}

// The engine's heap and a list of its search definitions.
class SearchEngines : public EngineTest {
protected:
    // The engine's heap comes up before the list that lives in it, and TearDown takes them down in
    // reverse.
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_EQ(1, SearchList_Init(&list, nullptr));
    }
    void TearDown() override
    {
        // The list is checked while it still holds what the test loaded, so damage done by a test
        // shows up in that test.
        EXPECT_EQ(1, SearchList_Check(&list));
        SearchList_Term(&list);
        EngineTest::TearDown();
    }
    SearchEngineList list;
};

TEST_F(SearchEngines, SixSlotFilesFillFiveSortedSlots)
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
    write(dir.filePath("Malformed.src"), "<site name=\"Half\"><action url=");
    std::vector<SearchDefinition> engines;
    SearchSlot slots[SEARCH_SLOT_COUNT];
    QComboBox box;
    LoadSearchEngines(&list, dir.path(), &engines, slots, &box);
    ASSERT_EQ(8u, engines.size());
    // The engine's list holds the same definitions in the same order.
    EXPECT_EQ(8, list.count);
    // The iterator starts on the first engine, so eight definitions allow seven steps, and it ends
    // on the last one. Which engine that is does not matter to the query, as the definitions
    // differ in name alone.
    SearchIterator *it = Search_FirstEngine(&list);
    ASSERT_NE(nullptr, it);
    for (size_t i = 1; i < engines.size(); i++)
        EXPECT_EQ(1, Search_NextEngine(it));
    Atom url = nullptr;
    HeapHandle body = nullptr;
    // The length 3 leaves out the terminator. The space in "x y" becomes a plus sign, and the
    // finished address comes back as an atom whose reference is dropped below.
    EXPECT_EQ(0, Search_BuildQuery(&list, it->engine, "x y", 3, CHARSET_UTF8, &url, &body));
    ASSERT_NE(nullptr, url);
    EXPECT_EQ(std::string("http://example.invalid/?q=x+y"), std::string(Atom_Text(url), Atom_Length(url)));
    Atom_AddRef(url, -1);
    Heap_Free(it);
    std::vector<std::pair<int, QString>> got;
    for (const SearchSlot &s : slots)
        got.push_back({s.index, s.name});
    // Slots are ordered by name while keeping the load index: Beta was read as 2 and Zeta as 1, so
    // index 2 comes first and index 1 last.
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

TEST_F(SearchEngines, NoFilesLeaveEverythingEmpty)
{
    TestApp();
    QTemporaryDir dir;
    std::vector<SearchDefinition> engines;
    SearchSlot slots[SEARCH_SLOT_COUNT];
    // A leftover index shows that loading resets the slots to -1 even when the folder does not
    // exist, whereas the box keeps the item it had.
    slots[0].index = 9;
    QComboBox box;
    box.addItem("kept");
    LoadSearchEngines(&list, dir.filePath("missing"), &engines, slots, &box);
    EXPECT_TRUE(engines.empty());
    for (const SearchSlot &s : slots)
        EXPECT_EQ(-1, s.index);
    EXPECT_EQ(1, box.count());
}

// An index of -1 marks an empty slot. Only c and a before it change places; "0" and "b" behind it
// stay where they were, though they are out of order too.
TEST(SearchSlots, SortStopsAtTheFirstEmptySlot)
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
