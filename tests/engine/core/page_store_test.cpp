// page_store_test.cpp: the saved-page set's life cycle, its entries and its
// alias table. Leaks of atoms, blocks and nodes show at the test host's stop.
#include <string>
#include <vector>

#include "engine/core/page_store.h"
#include "support/test_host.h"
#include "support/web_archive_sets.h"

namespace {

class PageStoreTest : public EngineTest {
protected:
    ArchiveContext context;
    SavedPageSet set;

    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_EQ(1, ArchiveContext_Init(&context));
        PageStore_Init(&set, &context.callbacks);
    }
    void TearDown() override
    {
        PageStore_Free(&set);
        EXPECT_EQ(0, context.tree.block_count) << "alias nodes left behind";
        ArchiveContext_Free(&context);
        EngineTest::TearDown();
    }
    Atom Intern(const std::string &text) { return Atom_Intern(text.data(), (int32_t)text.size(), 0); }
};

TEST_F(PageStoreTest, StartsClearedWithTheCallbacksContexts)
{
    EXPECT_EQ(&context.schemes, set.aliases.url_context);
    EXPECT_EQ(&context.tree, set.aliases.tree);
    EXPECT_EQ(0, set.aliases.root);
    EXPECT_EQ(-1, set.entry_first);
    EXPECT_EQ(-1, set.entry_last);
    EXPECT_EQ(0xFFFFu, set.mode >> 16);
    EXPECT_EQ(0, set.entry_count);
    SavedPageSet bare;
    PageStore_Init(&bare, nullptr);
    EXPECT_EQ(nullptr, bare.aliases.tree);
    PageStore_Free(&bare);
}

TEST_F(PageStoreTest, AliasTableGroupsAliasesByUrl)
{
    Atom page = Intern("http://example.com/a"), same = Intern("HTTP://EXAMPLE.COM:80/a");
    Atom alias = Intern("http://example.com/alias"), cid = Intern("cid:<x@y>"), other = Intern("http://other/");
    EXPECT_EQ(nullptr, PageStore_FindPart(&set.aliases, page)) << "an empty table";
    EXPECT_EQ(1, PageStore_AddPart(&set.aliases, page, cid, SAVED_ALIAS_IDENTITY));
    EXPECT_EQ(nullptr, PageStore_FindPart(&set.aliases, page)) << "only part aliases are found";
    EXPECT_EQ(1, PageStore_AddPart(&set.aliases, page, alias, SAVED_ALIAS_PART));
    EXPECT_EQ(1, PageStore_AddPart(&set.aliases, same, alias, SAVED_ALIAS_PART)) << "the same URL, the same alias";
    EXPECT_EQ(1, PageStore_AddPart(&set.aliases, same, other, SAVED_ALIAS_PART));
    EXPECT_EQ(alias, PageStore_FindPart(&set.aliases, same)) << "the first part alias of the group";
    int32_t group = PageStore_FindGroup(&set.aliases, page);
    ASSERT_NE(0, group);
    EXPECT_EQ(group, PageStore_FindGroup(&set.aliases, same));
    EXPECT_NE(0, PageStore_FindAlias(&set.aliases, group, cid, SAVED_ALIAS_IDENTITY));
    EXPECT_EQ(0, PageStore_FindAlias(&set.aliases, group, cid, SAVED_ALIAS_PART));
    EXPECT_NE(0, PageStore_FindAlias(&set.aliases, group, cid, -1));
    EXPECT_EQ(0, PageStore_FindGroup(&set.aliases, other));
    // One group with three aliases: the duplicate was not added.
    EXPECT_EQ("alias\thttp://example.com/a\tcid:<x@y>\t0\nalias\thttp://example.com/a\thttp://example.com/alias\t1\n"
              "alias\thttp://example.com/a\thttp://other/\t1\n",
              ArchiveSet_List(&set));
    for (Atom atom : {page, same, alias, cid, other})
        Atom_AddRef(atom, -1);
    // The table keeps its own references.
    EXPECT_EQ("http://example.com/alias", ArchiveSet_Text(PageStore_FindPart(&set.aliases, Intern("http://example.com/a"))));
    Atom_AddRef(Intern("http://example.com/a"), -2);
    PageStore_FreeParts(&set.aliases);
    EXPECT_EQ(0, set.aliases.root);
}

TEST_F(PageStoreTest, DisabledAliasTableAcceptsAndKeepsNothing)
{
    SavedPageCallbacks no_context = context.callbacks;
    no_context.url_context = nullptr;
    for (const SavedPageCallbacks *callbacks : {(const SavedPageCallbacks *)nullptr, (const SavedPageCallbacks *)&no_context}) {
        SavedPageSet bare;
        PageStore_Init(&bare, callbacks);
        Atom url = Intern("http://x/"), alias = Intern("http://y/");
        EXPECT_EQ(1, PageStore_AddPart(&bare.aliases, url, alias, SAVED_ALIAS_PART));
        EXPECT_EQ(nullptr, PageStore_FindPart(&bare.aliases, url));
        EXPECT_EQ(0, bare.aliases.root);
        Atom_AddRef(url, -1);
        Atom_AddRef(alias, -1);
        PageStore_Free(&bare);
    }
}

TEST_F(PageStoreTest, ProgressCallsTheAliasCallback)
{
    static int calls;
    calls = 0;
    Atom url = Intern("http://x/"), alias = Intern("http://y/");
    set.entry_first = 10;
    set.entry_last = 20;
    EXPECT_EQ(0, PageStore_Progress(&set, url, alias, 1)) << "no callback";
    EXPECT_EQ(-1, set.entry_first);
    EXPECT_EQ(-1, set.entry_last);
    set.alias_added = [](SavedPageSet *, Atom, Atom, int32_t kind) { return ++calls * 10 + kind; };
    EXPECT_EQ(11, PageStore_Progress(&set, url, alias, 1));
    EXPECT_EQ(-1, PageStore_Progress(&set, nullptr, alias, 1));
    EXPECT_EQ(-1, PageStore_Progress(&set, url, nullptr, 1));
    EXPECT_EQ(-1, PageStore_Progress(nullptr, url, alias, 1));
    EXPECT_EQ(1, calls);
    Atom_AddRef(url, -1);
    Atom_AddRef(alias, -1);
}

TEST_F(PageStoreTest, SetEntryFreesWhatIsOwnedAndClears)
{
    ArchiveEntrySpec spec;
    spec.url = "http://x/";
    spec.body = "data";
    spec.headers = "HTTP/1.1 200 OK\r\n\r\n";
    ASSERT_EQ(1, ArchiveSet_Fill(&set, {spec, spec}));
    SavedPageEntry *e = &set.entries[0];
    e->certificates = Heap_AllocHandle(16, 1);
    // Clearing only drops the fields: what they held is kept elsewhere.
    SavedPageEntry copy = *e;
    PageStore_SetEntry(e, 1, 1);
    EXPECT_EQ(SAVED_TYPE_CLEARED, e->type);
    EXPECT_EQ(-1, e->data_length);
    EXPECT_EQ(-1, e->size_hint);
    EXPECT_EQ(nullptr, e->url);
    EXPECT_EQ(nullptr, e->data);
    *e = copy;
    // Not owning the URL and data: only the header text and certificates go.
    PageStore_SetEntry(e, 0, 0);
    EXPECT_EQ(nullptr, e->headers);
    Atom_AddRef(copy.url, -1);
    Heap_FreeHandleAndBlock(copy.data);
    // The second entry goes with the set, everything freed.
}

TEST_F(PageStoreTest, FreeAsksBeforeReleasingTheBaseUrl)
{
    static int refused;
    refused = 0;
    Atom base = Intern("http://base/");
    set.base_url = base;
    set.base_url_changing = [](SavedPageSet *, Atom, Atom to) { return ++refused, to ? 1 : 0; };
    PageStore_Free(&set);
    EXPECT_EQ(1, refused);
    EXPECT_EQ(base, set.base_url) << "a refused change keeps the base URL";
    set.base_url_changing = nullptr;
    PageStore_Free(&set);
    EXPECT_EQ(nullptr, set.base_url);
}

}  // namespace
