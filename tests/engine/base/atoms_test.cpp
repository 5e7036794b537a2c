// atoms_test.cpp: interning, identity, folding and release of atoms, with
// every unlocked block moving at each allocation.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/test_host.h"

namespace {

class AtomTest : public MovingHeapTest {
protected:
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
    Atom upper = Atom_Intern("CONTENT-TYPE", 12, 0);
    EXPECT_NE(upper, mixed);
    EXPECT_EQ(count_of(mixed), 2);
    EXPECT_EQ(count_of(folded), 2);
    EXPECT_EQ(Atom_Text(folded)[12], '\0');
    // Users of the record read its Str_Hash.
    auto hash_of = [](Atom atom) { return static_cast<const AtomRecord *>(atom->block)->hash; };
    EXPECT_EQ(hash_of(mixed), Str_Hash("Content-Type", 12));
    EXPECT_EQ(hash_of(folded), Str_Hash("content-type", 12));

    // A HandleString's text, case kept; a null text stands for zeros.
    HandleString s = HStr_Create("Content-Type", 12);
    EXPECT_EQ(Atom_InternHStr(s), mixed);
    Heap_FreeHandleAndBlock(s);
    Atom zeros = Atom_Intern(nullptr, 3, 0);
    ASSERT_TRUE(zeros);
    EXPECT_EQ(std::string(Atom_Text(zeros), 4), std::string(4, '\0'));
    EXPECT_EQ(Atom_Intern("\0\0\0", 3, 0), zeros);
    Atom empty = Atom_Intern("", 0, 0);
    EXPECT_EQ(Atom_Intern(nullptr, 0, 1), empty);
    for (Atom atom : {mixed, folded, upper, zeros, empty})
        Atom_AddRef(atom, -count_of(atom));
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

TEST_F(AtomTest, NullAtomIsLeftAlone)
{
    Atom a = Atom_Intern("kept", 4, 0);
    ASSERT_TRUE(a);
    EXPECT_EQ(0, Atom_AddRef(0, -1));   // as a failed interning's result is released
    EXPECT_EQ(0, Atom_AddRef(0, 1));
    EXPECT_EQ(Atom_Intern("kept", 4, 0), a);
    EXPECT_EQ(0, Atom_AddRef(a, -2));
}

// Texts are read a word at a time with a shorter last word: for every
// length up to three words and every position, a text differing from
// another in that one byte (or only in its case) is a different atom, and
// each case of it folds to the same one, whichever byte differs. The base
// text starts with a capital, so its folded atom is not its kept one.
TEST_F(AtomTest, EveryByteOfEveryLengthCounts)
{
    for (int32_t n = 1; n <= 24; n++) {
        std::string base(static_cast<size_t>(n), 'q');
        for (int32_t i = 0; i < n; i++)
            base[static_cast<size_t>(i)] = static_cast<char>((i % 2 ? 'a' : 'A') + (i * 7) % 26);
        Atom kept = Atom_Intern(base.data(), n, 0);
        Atom folded = Atom_Intern(base.data(), n, 1);
        ASSERT_TRUE(kept && folded);
        for (int32_t i = 0; i < n; i++) {
            std::string other = base, swapped = base;
            other[static_cast<size_t>(i)] = '#';
            swapped[static_cast<size_t>(i)] ^= 'a' - 'A';  // the other case
            Atom a = Atom_Intern(other.data(), n, 0);
            Atom b = Atom_Intern(other.data(), n, 1);
            Atom c = Atom_Intern(swapped.data(), n, 0);
            EXPECT_TRUE(a != kept && b != folded && c != kept) << n << " " << i;
            EXPECT_EQ(Atom_Intern(swapped.data(), n, 1), folded) << n << " " << i;
            EXPECT_EQ(text(c), swapped);
            for (Atom atom : {a, b, c, folded})
                Atom_AddRef(atom, -1);
        }
        EXPECT_EQ(count_of(kept), 1);
        EXPECT_EQ(count_of(folded), 1);
        Atom_AddRef(kept, -1);
        Atom_AddRef(folded, -1);
    }
}

// Many texts of different lengths in one bucket, interned and released in
// shuffled orders: every lookup must still find its atom, which fails when
// the length order of the chain is broken.
TEST_F(AtomTest, OneBucketStaysConsistent)
{
    std::mt19937 rng(3);
    std::vector<std::string> texts;
    std::vector<Atom> atoms;
    Atom first = Atom_Intern("x", 1, 0);
    const uint32_t bucket = static_cast<const AtomRecord *>(first->block)->key & 255;
    Atom_AddRef(first, -1);
    while (texts.size() < 60) {
        std::string t(1 + rng() % 12, 'a');
        for (char &c : t)
            c = static_cast<char>('a' + rng() % 26);
        Atom a = Atom_Intern(t.data(), static_cast<int32_t>(t.size()), 0);
        ASSERT_TRUE(a);
        if ((static_cast<const AtomRecord *>(a->block)->key & 255) != bucket || count_of(a) > 1) {
            Atom_AddRef(a, -1);
            continue;
        }
        texts.push_back(t);
        atoms.push_back(a);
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
    for (Atom atom : atoms)
        Atom_AddRef(atom, -1);
}

// Enough atoms to double the table several times, in both modes, with every
// block moving at each allocation: each must stay found with its count while
// the chains are split, after half are released, and after all are released
// (when the table shrinks back to its first size).
TEST_F(AtomTest, GrowingTableKeepsEveryAtom)
{
    std::mt19937 rng(5);
    std::vector<std::string> texts;
    for (int i = 0; i < 1500; i++)
        texts.push_back("http://Host" + std::to_string(i % 37) + ".example/" + std::string(i % 9, 'P') +
                        std::to_string(i));
    std::vector<Atom> kept(texts.size()), folded(texts.size());
    for (size_t i = 0; i < texts.size(); i++) {
        const int32_t n = static_cast<int32_t>(texts[i].size());
        kept[i] = Atom_Intern(texts[i].data(), n, 0);
        folded[i] = Atom_Intern(texts[i].data(), n, 1);
        ASSERT_TRUE(kept[i] && folded[i]);
        ASSERT_NE(kept[i], folded[i]);
    }
    auto check = [&](size_t i, int32_t count) {
        const int32_t n = static_cast<int32_t>(texts[i].size());
        std::string upper = texts[i];
        for (char &c : upper)
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        std::string lower = upper;
        for (char &c : lower)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(Atom_Intern(texts[i].data(), n, 0), kept[i]);
        EXPECT_EQ(Atom_Intern(upper.data(), n, 1), folded[i]);
        EXPECT_EQ(text(kept[i]), texts[i]);
        EXPECT_EQ(text(folded[i]), lower);
        EXPECT_EQ(count_of(kept[i]), count + 1);
        EXPECT_EQ(count_of(folded[i]), count + 1);
        Atom_AddRef(kept[i], -1);
        Atom_AddRef(folded[i], -1);
    };
    for (size_t i = 0; i < texts.size(); i++)
        check(i, 1);
    std::vector<size_t> order(texts.size());
    for (size_t i = 0; i < order.size(); i++)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (size_t k = 0; k < order.size() / 2; k++) {
        EXPECT_EQ(Atom_AddRef(kept[order[k]], -1), 0);
        EXPECT_EQ(Atom_AddRef(folded[order[k]], -1), 0);
    }
    for (size_t k = order.size() / 2; k < order.size(); k++)
        check(order[k], 1);
    for (size_t k = order.size() / 2; k < order.size(); k++) {
        EXPECT_EQ(Atom_AddRef(kept[order[k]], -1), 0);
        EXPECT_EQ(Atom_AddRef(folded[order[k]], -1), 0);
    }
    EXPECT_TRUE(Heap_Check());
    // Empty again: texts intern anew with count 1.
    for (size_t i = 0; i < 300; i++) {
        const int32_t n = static_cast<int32_t>(texts[i].size());
        kept[i] = Atom_Intern(texts[i].data(), n, 0);
        folded[i] = Atom_Intern(texts[i].data(), n, 1);
        ASSERT_TRUE(kept[i] && folded[i]);
    }
    for (size_t i = 0; i < 300; i++) {
        check(i, 1);
        Atom_AddRef(kept[i], -1);
        Atom_AddRef(folded[i], -1);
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
    Atom_AddRef(a, -2);
}

}  // namespace
