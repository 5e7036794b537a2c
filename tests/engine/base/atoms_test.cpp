// atoms_test.cpp: interning, identity, folding and release of atoms, with
// every unlocked block moving at each allocation.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/test_host.h"

namespace {

class AtomTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        HeapDebugMoveAll = 1;
    }
    void TearDown() override
    {
        HeapDebugMoveAll = 0;
        EngineTest::TearDown();
    }
    static int32_t count_of(Atom atom) { return static_cast<const AtomRecord *>(atom->block)->count; }
    static std::string text(Atom atom) { return std::string(Atom_Text(atom), Atom_Length(atom)); }
};

TEST_F(AtomTest, InterningKeepsIdentityWithAndWithoutFolding)
{
    Atom mixed = Atom_Intern("Content-Type", 12, 0);
    Atom folded = Atom_Intern("content-type", 12, 1);
    ASSERT_TRUE(mixed && folded);
    EXPECT_NE(mixed, folded);
    EXPECT_EQ(Atom_Intern("CONTENT-TYPE", 12, 1), folded);
    EXPECT_EQ(text(folded), "content-type");
    EXPECT_EQ(Atom_Intern("Content-Type", 12, 0), mixed);
    EXPECT_EQ(text(mixed), "Content-Type");
    EXPECT_NE(Atom_Intern("CONTENT-TYPE", 12, 0), mixed);
    EXPECT_EQ(count_of(mixed), 2);
    EXPECT_EQ(count_of(folded), 2);
    EXPECT_EQ(Atom_Text(folded)[12], '\0');

    // A HandleString's text, case kept; a null text stands for zeros.
    HandleString s = HStr_Create("Content-Type", 12);
    EXPECT_EQ(Atom_InternHStr(s), mixed);
    Heap_FreeHandleAndBlock(s);
    Atom zeros = Atom_Intern(nullptr, 3, 0);
    ASSERT_TRUE(zeros);
    EXPECT_EQ(std::string(Atom_Text(zeros), 4), std::string(4, '\0'));
    EXPECT_EQ(Atom_Intern("\0\0\0", 3, 0), zeros);
    EXPECT_EQ(Atom_Intern("", 0, 0), Atom_Intern(nullptr, 0, 1));
}

TEST_F(AtomTest, ReleaseToZeroRemovesTheAtom)
{
    Atom a = Atom_Intern("name", 4, 0);
    ASSERT_TRUE(a);
    EXPECT_EQ(Atom_Intern("name", 4, 0), a);
    EXPECT_EQ(Atom_AddRef(a, 1), 3);
    EXPECT_EQ(Atom_AddRef(a, -2), 1);
    EXPECT_EQ(Atom_AddRef(a, -1), 0);
    EXPECT_EQ(a->block, nullptr);  // its handle slot is free again
    Atom again = Atom_Intern("name", 4, 0);
    ASSERT_TRUE(again);
    EXPECT_EQ(count_of(again), 1);
    EXPECT_EQ(text(again), "name");
    Atom_AddRef(again, -1);
}

// Many texts of different lengths in one bucket, interned and released in
// shuffled orders: every lookup must still find its atom, which fails when
// the length order of the chain is broken.
TEST_F(AtomTest, OneBucketStaysConsistent)
{
    std::mt19937 rng(3);
    std::vector<std::string> texts;
    const uint32_t bucket = Str_Hash("x", 1) & 255;
    while (texts.size() < 60) {
        std::string t(1 + rng() % 12, 'a');
        for (char &c : t)
            c = static_cast<char>('a' + rng() % 26);
        if ((Str_Hash(t.data(), static_cast<int32_t>(t.size())) & 255) == bucket &&
            std::find(texts.begin(), texts.end(), t) == texts.end())
            texts.push_back(t);
    }
    std::vector<Atom> atoms(texts.size());
    for (size_t i = 0; i < texts.size(); i++) {
        atoms[i] = Atom_Intern(texts[i].data(), static_cast<int32_t>(texts[i].size()), 0);
        ASSERT_TRUE(atoms[i]);
    }
    for (int round = 0; round < 2; round++) {
        std::vector<size_t> order(texts.size());
        for (size_t i = 0; i < order.size(); i++)
            order[i] = i;
        std::shuffle(order.begin(), order.end(), rng);
        for (size_t i : order) {
            EXPECT_EQ(Atom_Intern(texts[i].data(), static_cast<int32_t>(texts[i].size()), 0), atoms[i]);
            EXPECT_EQ(text(atoms[i]), texts[i]);
        }
        // Release half of them completely (two references each), then check the rest.
        for (size_t k = 0; k < order.size() / 2; k++) {
            size_t i = order[k];
            EXPECT_EQ(Atom_AddRef(atoms[i], -2), 0);
            atoms[i] = Atom_Intern(texts[i].data(), static_cast<int32_t>(texts[i].size()), 0);
            ASSERT_TRUE(atoms[i]);
            EXPECT_EQ(count_of(atoms[i]), 1);
        }
        for (size_t i = 0; i < texts.size(); i++)
            Atom_AddRef(atoms[i], -(count_of(atoms[i]) - 1));
    }
}

class AtomNoMemoryTest : public AtomTest {
protected:
    TestHostOptions Options() override
    {
        TestHostOptions options;
        options.budget = 3 << 19;
        return options;
    }
};

TEST_F(AtomNoMemoryTest, FailedInterningChangesNothing)
{
    TestHost_FailHostAllocAfter(0);
    Atom a = Atom_Intern("keep", 4, 0);
    ASSERT_TRUE(a);
    std::string big(2 << 20, 'k');
    EXPECT_FALSE(Atom_Intern(big.data(), static_cast<int32_t>(big.size()), 0));
    EXPECT_EQ(Atom_Intern("keep", 4, 0), a);
    EXPECT_EQ(count_of(a), 2);
}

}  // namespace
