// page_store_test.cpp: the saved-page set's life cycle, its entries and its
// alias table. Leaks of atoms, blocks and nodes show at the test host's stop.
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/engine_context.h"
#include "engine/core/page_store.h"
#include "support/core_host.h"
#include "support/memory_sweep.h"
#include "support/saved_streams.h"
#include "support/test_host.h"
#include "support/web_archive_sets.h"

namespace {

// Exercises a saved-page set from initialisation through alias grouping, entry copying and base
// URL changes to its release. Each test starts with a fresh ArchiveContext and a set wired to that
// context's callbacks, so the nodes of the alias table live in the context's tree. The atoms a
// test interns carry references of its own, which it gives back with Atom_AddRef, while the set
// and its table hold separate ones. TearDown frees the set and then expects a tree without blocks,
// so alias nodes left behind fail the test that made them.
class PageStoreTest : public EngineTest {
protected:
    ArchiveContext context;
    SavedPageSet set;

    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_EQ(1, ArchiveContext_Init(&context));
        // The set keeps pointers into the context, such as its schemes and tree, so the context
        // has to outlive the set.
        PageStore_Init(&set, &context.callbacks);
    }
    void TearDown() override
    {
        // The set goes first because its alias nodes are in context.tree: counting blocks earlier
        // would report live nodes as leaks. Some tests have already freed the set, so
        // PageStore_Free has to accept being called again.
        PageStore_Free(&set);
        EXPECT_EQ(0, context.tree.block_count) << "alias nodes left behind";
        ArchiveContext_Free(&context);
        EngineTest::TearDown();
    }
    // Each call adds a reference, also for text that is interned already, and the caller must give
    // it back.
    Atom Intern(const std::string &text) { return Atom_Intern(text.data(), (int32_t)text.size(), 0); }
};

TEST_F(PageStoreTest, StartsClearedWithTheCallbacksContexts)
{
    EXPECT_EQ(&context.schemes, set.aliases.url_context);
    EXPECT_EQ(&context.tree, set.aliases.tree);
    EXPECT_EQ(0, set.aliases.root);
    EXPECT_EQ(-1, set.entry_first);
    EXPECT_EQ(-1, set.entry_last);
    // The upper 16 bits of mode start as all ones; the shift leaves the lower half unchecked.
    EXPECT_EQ(0xFFFFu, set.mode >> 16);
    EXPECT_EQ(0, set.entry_count);
    SavedPageSet bare;
    // Null callbacks are accepted: the table then has no tree, and freeing such a set must still
    // work.
    PageStore_Init(&bare, nullptr);
    EXPECT_EQ(nullptr, bare.aliases.tree);
    PageStore_Free(&bare);
}

TEST_F(PageStoreTest, AliasTableGroupsAliasesByUrl)
{
    // The second spelling differs in letter case and names port 80, the default for http. The
    // table has to compare URLs, not text, to put both under one group.
    Atom page = Intern("http://example.com/a"), same = Intern("HTTP://EXAMPLE.COM:80/a");
    Atom alias = Intern("http://example.com/alias"), cid = Intern("cid:<x@y>"), other = Intern("http://other/");
    EXPECT_EQ(nullptr, PageStore_FindPart(&set.aliases, page)) << "an empty table";
    EXPECT_EQ(1, PageStore_AddPart(&set.aliases, page, cid, SAVED_ALIAS_IDENTITY));
    EXPECT_EQ(nullptr, PageStore_FindPart(&set.aliases, page)) << "only part aliases are found";
    EXPECT_EQ(1, PageStore_AddPart(&set.aliases, page, alias, SAVED_ALIAS_PART));
    // A result of 1 does not mean that a node was added: repeating a known alias of the same kind
    // also succeeds.
    EXPECT_EQ(1, PageStore_AddPart(&set.aliases, same, alias, SAVED_ALIAS_PART)) << "the same URL, the same alias";
    EXPECT_EQ(1, PageStore_AddPart(&set.aliases, same, other, SAVED_ALIAS_PART));
    // The cid alias was added earlier but is of the identity kind, so it is passed over; of the
    // two part aliases the one added first wins.
    EXPECT_EQ(alias, PageStore_FindPart(&set.aliases, same)) << "the first part alias of the group";
    int32_t group = PageStore_FindGroup(&set.aliases, page);
    ASSERT_NE(0, group);
    EXPECT_EQ(group, PageStore_FindGroup(&set.aliases, same));
    EXPECT_NE(0, PageStore_FindAlias(&set.aliases, group, cid, SAVED_ALIAS_IDENTITY));
    EXPECT_EQ(0, PageStore_FindAlias(&set.aliases, group, cid, SAVED_ALIAS_PART));
    // Kind -1 matches whatever kind is stored, so the identity alias is found here although asking
    // for a part alias just missed it.
    EXPECT_NE(0, PageStore_FindAlias(&set.aliases, group, cid, -1));
    // This URL is known only as an alias inside the group; it heads no group of its own.
    EXPECT_EQ(0, PageStore_FindGroup(&set.aliases, other));
    // One group with three aliases: the duplicate was not added.
    EXPECT_EQ("alias\thttp://example.com/a\tcid:<x@y>\t0\nalias\thttp://example.com/a\thttp://example.com/alias\t1\n"
              "alias\thttp://example.com/a\thttp://other/\t1\n",
              ArchiveSet_List(&set));
    for (Atom atom : {page, same, alias, cid, other})
        Atom_AddRef(atom, -1);
    // The table keeps its own references.
    EXPECT_EQ("http://example.com/alias", ArchiveSet_Text(PageStore_FindPart(&set.aliases, Intern("http://example.com/a"))));
    // The lookup above and this line each interned the URL, hence -2. The alias that
    // PageStore_FindPart returned is only lent and is not released.
    Atom_AddRef(Intern("http://example.com/a"), -2);
    PageStore_FreeParts(&set.aliases);
    EXPECT_EQ(0, set.aliases.root);
}

TEST_F(PageStoreTest, DisabledAliasTableAcceptsAndKeepsNothing)
{
    // Only the URL context is taken away and the tree stays, so the second pass shows that one
    // missing pointer is enough to disable the table.
    SavedPageCallbacks no_context = context.callbacks;
    no_context.url_context = nullptr;
    // The casts give both list items one type; without them the braced list could not be deduced.
    for (const SavedPageCallbacks *callbacks : {(const SavedPageCallbacks *)nullptr, (const SavedPageCallbacks *)&no_context}) {
        SavedPageSet bare;
        PageStore_Init(&bare, callbacks);
        Atom url = Intern("http://x/"), alias = Intern("http://y/");
        // Success is reported although nothing is stored, so callers need no special case for a
        // disabled table.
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
    // A static local can be used by the lambda without a capture; it is reset because it would
    // keep its value if the test ran again.
    static int calls;
    calls = 0;
    Atom url = Intern("http://x/"), alias = Intern("http://y/");
    // Values other than the initial -1, so that the reset done by PageStore_Progress can be seen
    // even without a callback.
    set.entry_first = 10;
    set.entry_last = 20;
    EXPECT_EQ(0, PageStore_Progress(&set, url, alias, 1)) << "no callback";
    EXPECT_EQ(-1, set.entry_first);
    EXPECT_EQ(-1, set.entry_last);
    set.alias_added = [](SavedPageSet *, Atom, Atom, int32_t kind) { return ++calls * 10 + kind; };
    // The first call makes calls 1, and 1 * 10 + kind 1 is 11: the kind reaches the callback and
    // its result comes back unchanged.
    EXPECT_EQ(11, PageStore_Progress(&set, url, alias, 1));
    // A missing URL, alias or set gives -1 before the callback is reached, which is why calls is
    // still 1 below.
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
    // With the last argument 1 nothing is freed, so the struct copy now holds the only pointers to
    // the blocks. It is put back afterwards to send the same blocks through the freeing path.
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
    // The second argument was 0, so the URL reference and the data handle are still live and have
    // to be released through the copy.
    Atom_AddRef(copy.url, -1);
    Heap_FreeHandleAndBlock(copy.data);
    // The second entry goes with the set, everything freed.
}

TEST_F(PageStoreTest, FreeAsksBeforeReleasingTheBaseUrl)
{
    static int refused;
    refused = 0;
    Atom base = Intern("http://base/");
    // The reference from Intern passes to the set here; the test does not release it, the last
    // PageStore_Free does.
    set.base_url = base;
    // Refuses only a change to no URL, which is what PageStore_Free asks for; the comma counts the
    // question first.
    set.base_url_changing = [](SavedPageSet *, Atom, Atom to) { return ++refused, to ? 1 : 0; };
    PageStore_Free(&set);
    EXPECT_EQ(1, refused);
    EXPECT_EQ(base, set.base_url) << "a refused change keeps the base URL";
    set.base_url_changing = nullptr;
    PageStore_Free(&set);
    EXPECT_EQ(nullptr, set.base_url);
}

// The base URL changes only when it differs and the callback allows it;
// the set holds one reference on it.
TEST_F(PageStoreTest, BaseUrlChangesWhenAllowed)
{
    static int allow, asked;
    allow = 1;
    asked = 0;
    set.base_url_changing = [](SavedPageSet *, Atom, Atom) { return asked++, allow; };
    const struct {
        const char *text;
        int allow;
        int result;
        const char *base;   // afterwards; null: none
        int asked;          // whether the callback was asked
    } kSteps[] = {
        {nullptr, 1, 1, nullptr, 0},             // none to none: nothing to change
        {"http://a/", 1, 1, "http://a/", 1},
        {"http://a/", 0, 1, "http://a/", 0},     // the same URL: no change to refuse
        {"http://b/", 0, 0, "http://a/", 1},     // refused
        {"http://b/", 1, 1, "http://b/", 1},
        {nullptr, 0, 0, "http://b/", 1},         // refused to none
        {nullptr, 1, 1, nullptr, 1},
    };
    for (const auto &step : kSteps) {
        SCOPED_TRACE(std::string(step.text ? step.text : "none") + " allow " + std::to_string(step.allow));
        allow = step.allow;
        asked = 0;
        EXPECT_EQ(step.result, PageStore_SetBaseUrl(&set, step.text, step.text ? (int32_t)strlen(step.text) : 0));
        EXPECT_EQ(step.base ? step.base : "", ArchiveSet_Text(set.base_url));
        EXPECT_EQ(step.asked, asked);
        if (set.base_url) {
            Atom again = Intern(step.base);
            // Adding 0 reads the count without changing it. A reference kept by a refused or
            // unchanged call would make it 3.
            EXPECT_EQ(2, Atom_AddRef(again, 0)) << "the set's reference and this one";
            Atom_AddRef(again, -1);
        }
    }
    // Without a callback any change is taken; the reference goes with the set.
    set.base_url_changing = nullptr;
    EXPECT_EQ(1, PageStore_SetBaseUrl(&set, "http://c/", 9));
}

TEST_F(PageStoreTest, CopiesEntriesIntoBlocksOfTheirOwn)
{
    SavedEntrySpec spec;
    spec.url = "https://x/i.png";
    // Eight bytes with a leading NUL plus 1992 make 2000, the size hint below. The explicit length
    // keeps the NUL from ending the string.
    spec.body = std::string("\0\1\2image", 8) + std::string(1992, 'x');   // a size the memory sweep's filler takes
    // All 31 bytes must be copied; a copy that measured the text would stop after 25, at the NUL.
    spec.headers = std::string("HTTP/1.1 200 OK\r\nX-Odd: a\0b\r\n\r\n", 31);   // a NUL inside
    spec.size_hint = 2000;
    spec.has_certificates = true;
    spec.certificates = "chain";
    spec.flags = SAVED_NO_STORE;
    ASSERT_EQ(1, SavedSet_Fill(&set, {spec, SavedEntrySpec{}}));
    SavedPageEntry *source = &set.entries[0], *copy = &set.entries[1];
    // Releases what the fill put into the second entry, so the copy lands in a cleared one.
    PageStore_SetEntry(copy, 1, 0);
    ASSERT_EQ(0, PageStore_CopyEntry(copy, source));
    // The URL is the same shared atom, while data, headers and certificates get blocks of their
    // own, so either entry can be freed alone.
    EXPECT_EQ(source->url, copy->url);
    EXPECT_NE(source->data, copy->data);
    EXPECT_NE(source->headers, copy->headers);
    EXPECT_NE(source->certificates, copy->certificates);
    EXPECT_EQ(1, copy->owns_headers);
    std::string description = SavedSet_Describe(&set);
    size_t second = description.find("entry\t1\t");
    // Both descriptions are compared from behind their 8-character prefix, since the entry index
    // in it differs.
    EXPECT_EQ(description.substr(description.find("entry\t0\t") + 8, second - description.find("entry\t0\t") - 8),
              description.substr(second + 8));
    // Freeing the source leaves the copy whole.
    PageStore_SetEntry(source, 1, 0);
    EXPECT_EQ(spec.body, ArchiveSet_Body(copy));
    // Out of memory: -6 and a cleared entry, nothing left behind.
    ASSERT_EQ(0, PageStore_CopyEntry(source, copy));
    PageStore_SetEntry(copy, 1, 0);
    MemorySweep([&] {
        // A failed attempt must leave the entry cleared, because the next one copies into it again
        // without any clean-up in between.
        int result = PageStore_CopyEntry(copy, source);
        if (result == 0)
            return true;
        EXPECT_EQ(-6, result);
        EXPECT_EQ(SAVED_TYPE_CLEARED, copy->type);
        EXPECT_EQ(nullptr, copy->url);
        EXPECT_EQ(nullptr, copy->data);
        EXPECT_EQ(nullptr, copy->headers);
        return false;
    }, 1, false);   // the copy made at last stays: leaks show at the host's stop
}

TEST_F(PageStoreTest, FindsTheOwnerOfAnAlias)
{
    ASSERT_EQ(1, ArchiveSet_AddAlias(&set, "http://a/", "cid:one", SAVED_ALIAS_IDENTITY));
    ASSERT_EQ(1, ArchiveSet_AddAlias(&set, "http://b/", "http://b/final", SAVED_ALIAS_PART));
    ASSERT_EQ(1, ArchiveSet_AddAlias(&set, "http://b/", "http://shared/", SAVED_ALIAS_PART));
    // The shared alias has another kind in this group, so the kind reported below also tells which
    // group was chosen.
    ASSERT_EQ(1, ArchiveSet_AddAlias(&set, "http://c/", "http://shared/", SAVED_ALIAS_IDENTITY));
    const struct {
        const char *alias;
        const char *owner;   // "" none
        int32_t kind;
    } kCases[] = {
        {"cid:one", "http://a/", SAVED_ALIAS_IDENTITY},
        {"HTTP://B:80/final", "http://b/", SAVED_ALIAS_PART},   // URLs compare in every component
        {"http://shared/", "http://b/", SAVED_ALIAS_PART},      // the first group that has it
        {"http://a/", "", -7},                                  // a group's own URL is no alias
        {"http://none/", "", -7},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.alias);
        Atom alias = Intern(c.alias);
        // A value that is no result: finding it unchanged after a miss shows that the kind was not
        // written.
        int32_t kind = -7;
        EXPECT_EQ(c.owner, ArchiveSet_Text(PageStore_FindOwner(&set.aliases, alias, &kind)));
        EXPECT_EQ(c.kind, kind);
        Atom_AddRef(alias, -1);
    }
    SavedPageSet bare;
    PageStore_Init(&bare, nullptr);
    Atom url = Intern("cid:one");
    // Both calls also pass null for the kind, which has to be accepted when nothing is found.
    EXPECT_EQ(nullptr, PageStore_FindOwner(&bare.aliases, url, nullptr)) << "a disabled table";
    EXPECT_EQ(nullptr, PageStore_FindOwner(&set.aliases, nullptr, nullptr));
    Atom_AddRef(url, -1);
}

// The engine context's default callbacks give sets its URL schemes, media
// types and tree; the stored-page slot stays empty until the host fills it.
class PageStoreContextTest : public CoreTest {};

TEST_F(PageStoreContextTest, ContextHoldsTheDefaultCallbacks)
{
    EXPECT_EQ(&ctx.schemes, ctx.saved_page_callbacks.url_context);
    EXPECT_EQ(&ctx.media_types, ctx.saved_page_callbacks.media_types);
    EXPECT_EQ(&ctx.tree, ctx.saved_page_callbacks.tree);
    EXPECT_EQ(nullptr, ctx.saved_page_callbacks.collect);
    EXPECT_EQ(nullptr, ctx.saved_page_callbacks.release);
    EXPECT_EQ(nullptr, ctx.saved_page_callbacks.filter);
    EXPECT_EQ(nullptr, ctx.stored_page);
    SavedPageSet set;
    PageStore_Init(&set, &ctx.saved_page_callbacks);
    Atom url = Atom_Intern("http://example.com/a", 20, 0), alias = Atom_Intern("http://example.com/b", 20, 0);
    ASSERT_EQ(1, PageStore_AddPart(&set.aliases, url, alias, SAVED_ALIAS_PART));
    Atom same = Atom_Intern("http://EXAMPLE.com:80/a", 23, 0);
    // The other spelling is found through the context's own schemes, so the default callbacks are
    // enough for comparing URLs.
    EXPECT_EQ(alias, PageStore_FindPart(&set.aliases, same));
    for (Atom atom : {url, alias, same})
        Atom_AddRef(atom, -1);
    // This set is local and no fixture frees it; it must go while the context that holds its tree
    // still exists.
    PageStore_Free(&set);
}

}  // namespace
