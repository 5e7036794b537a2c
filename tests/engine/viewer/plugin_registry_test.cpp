// plugin_registry_test.cpp: the engine's plug-in registry: descriptors and
// the entries their '|' lists give, the lookups an embedded object is
// matched by (class id, type, the URL's extension), the content-handler
// bindings of whole-document types, and registration that runs out of
// memory at every step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/handle_heap.h"
#include "engine/core/content_registry.h"
#include "engine/core/engine_context.h"
#include "engine/net/media_type.h"
#include "engine/viewer/plugin_registry.h"
#include "support/core_host.h"

namespace {

// A null text stays a null handle, which is how a test leaves a descriptor field out; an empty
// text gives a string of length 0, which is a different case.
HandleString hs(const char *text) { return text ? HStr_Create(text, (int32_t)strlen(text)) : nullptr; }

// A descriptor over the texts (null: none), its strings made here.
PluginDescriptor Descriptor(const char *name, const char *types, const char *exts, const char *opens,
                            const char *class_ids = nullptr)
{
    // Zeroing first leaves the fields not set below at null or 0.
    PluginDescriptor d = {};
    d.size = sizeof d;
    d.name = hs(name);
    d.description = hs("about it");
    d.media_types = hs(types);
    d.extensions = hs(exts);
    d.open_names = hs(opens);
    d.class_ids = hs(class_ids);
    return d;
}
// For a descriptor the registry refused: its strings then still belong to the test. After a
// successful registration they must not be freed here. The handles are not cleared, so a second
// call on the same descriptor would free them twice.
void FreeStrings(PluginDescriptor *d)
{
    for (HandleString s : {d->name, d->description, d->media_types, d->extensions, d->class_ids, d->open_names})
        if (s)
            Heap_FreeHandleAndBlock(s);
}

// The context starts with the MNG plug-in already registered as number 1, so the first plug-in a
// test adds is number 2.
class PluginRegistryTest : public CoreTest {
protected:
    PluginRegistry *r() { return ctx.plugins; }
    // Gives the new plug-in's number, or 0 if it was refused. Plug-ins are numbered from 1 and a
    // new one goes last, so the count after the call is its number.
    int32_t Register(const char *name, const char *types, const char *exts, const char *opens,
                     const char *class_ids = nullptr)
    {
        PluginDescriptor d = Descriptor(name, types, exts, opens, class_ids);
        if (!Plugin_Register(r(), &d)) {
            FreeStrings(&d);
            return 0;
        }
        EXPECT_EQ(1, Plugin_CheckRegistry(r()));
        return Plugin_Count(r());
    }
    // A null text is passed on with length 0 and stands for something the object does not state.
    // The result is a plug-in number or 0, and the entry that matched goes into the last argument.
    int32_t Find(const char *type, const char *class_id, const char *url, int32_t *entry)
    {
        return Plugin_FindForContent(r(), type, type ? (int32_t)strlen(type) : 0, class_id,
                                     class_id ? (int32_t)strlen(class_id) : 0, url, url ? (int32_t)strlen(url) : 0,
                                     entry);
    }
    // The result is negative for a type the table does not hold, so callers check it before use.
    int32_t TypeId(const char *type)
    {
        return MediaTypes_Lookup(&ctx.media_types, type, (int32_t)strlen(type), MEDIA_BY_NAME);
    }
    int32_t Handler(int32_t type) { return ContentRegistry_Lookup(&ctx.registries.content, type); }
};

TEST_F(PluginRegistryTest, TheEngineStartRegistersTheMngPlugin)
{
    ASSERT_NE(nullptr, r());
    ASSERT_EQ(1, Plugin_Count(r()));
    EXPECT_EQ(1, Plugin_FindByName(r(), "MNG plugin", 10));
    EXPECT_STREQ("MNG plugin for using internal decoder", Plugin_Info(r(), 1)->description);
    int32_t mng = 0;
    EXPECT_EQ(1, Find(nullptr, nullptr, "http://h/anim.MNG", &mng));
    EXPECT_STREQ("video/x-mng", Plugin_MimeTypeInfo(r(), mng)->type);
    EXPECT_STREQ("MNG image file (*.mng)", Plugin_MimeTypeInfo(r(), mng)->description);
    EXPECT_NE(0, r()->content_handler);
    EXPECT_EQ(&PluginHost_BrowserFunctions, r()->browser_functions);
    EXPECT_EQ(&PluginHost_Services, r()->host_services);
    // The odd starting value shows that a failed search sets the entry to 0 and does not leave it
    // untouched.
    int32_t entry = 7;
    EXPECT_EQ(0, Find("video/x-qv", "clsid:1", "http://h/a.qv", &entry));
    EXPECT_EQ(0, entry);
    EXPECT_EQ(0, Plugin_MediaTypeEnabled(r()));
}

TEST_F(PluginRegistryTest, TheShortestListDecidesHowManyEntries)
{
    // The first case has two types and two names but one extension group, so one entry results. In
    // the third, blanks and tabs around the parts are dropped. In the last, an empty list still
    // counts as one empty part, giving one entry with three empty texts.
    struct Case {
        const char *types, *exts, *opens;
        std::vector<std::string> want;   // type / group / open name
    } cases[] = {
        {"video/a|video/b", "a", "A file|B file", {"video/a/a/A file"}},
        {"video/a|video/b", "a|b,bb", "A file|B file", {"video/a/a/A file", "video/b/b,bb/B file"}},
        {" video/a \t| video/b|video/c", " a |b|c", "A|B|C", {"video/a/a/A", "video/b/b/B", "video/c/c/C"}},
        {"video/a", "a|b", "A|B", {"video/a/a/A"}},
        {"", "", "", {"//"}},
    };
    for (const Case &c : cases) {
        // The first two cases get the same name, and both must register: a name need not be
        // unique.
        int32_t p = Register(("p" + std::string(c.types)).c_str(), c.types, c.exts, c.opens);
        ASSERT_NE(0, p) << c.types;
        std::vector<std::string> got;
        // Plugin_MimeTypeAt turns a position within this plug-in into an entry number for the
        // whole registry, which Plugin_MimeTypeInfo needs.
        for (int32_t n = 0; n < Plugin_MimeTypeCount(r(), p); n++) {
            const PluginMimeType *m = Plugin_MimeTypeInfo(r(), Plugin_MimeTypeAt(r(), p, n));
            got.push_back(std::string(m->type) + "/" + m->suffixes + "/" + m->description);
        }
        EXPECT_EQ(c.want, got) << c.types << " " << c.exts << " " << c.opens;
    }
}

TEST_F(PluginRegistryTest, EntriesArePerPluginAndBounded)
{
    std::string types, exts, opens;
    // Five more than the limit. Surplus entries are cut off and the plug-in is still accepted,
    // unlike the descriptor below, whose size is one over its limit and which is refused outright.
    for (uint32_t i = 0; i < PLUGIN_MAX_ENTRIES + 5; i++) {
        types += "video/t" + std::to_string(i) + "|";
        exts += "e" + std::to_string(i) + "|";
        opens += "o|";
    }
    int32_t p = Register("many", types.c_str(), exts.c_str(), opens.c_str());
    ASSERT_NE(0, p);
    EXPECT_EQ((int32_t)PLUGIN_MAX_ENTRIES, Plugin_MimeTypeCount(r(), p));
    PluginDescriptor huge = Descriptor("huge", "video/h", "h", "H");
    huge.size = PLUGIN_DESCRIPTOR_MAX + 1;
    EXPECT_EQ(0, Plugin_Register(r(), &huge));
    FreeStrings(&huge);
    EXPECT_EQ(p, Plugin_Count(r()));
}

TEST_F(PluginRegistryTest, TypesIgnoreCaseNamesDoNot)
{
    int32_t p = Register("Quorvel Movie", "video/x-QV", "qv", "Movie");
    EXPECT_EQ(p, Plugin_FindByName(r(), "Quorvel Movie", 13));
    EXPECT_EQ(0, Plugin_FindByName(r(), "quorvel movie", 13));
    int32_t own = Plugin_MimeTypeAt(r(), p, 0);
    // The first lookup searches one plug-in's entries, the second those of all plug-ins; both
    // ignore case.
    EXPECT_EQ(own, Plugin_FindMimeType(r(), p, "VIDEO/x-qv", 10));
    EXPECT_EQ(own, Plugin_FindMimeTypeAll(r(), "video/X-QV", 10));
    int32_t entry = 0;
    EXPECT_EQ(p, Find("Video/X-Qv", nullptr, nullptr, &entry));
    EXPECT_EQ(own, entry);
}

TEST_F(PluginRegistryTest, AnObjectIsMatchedByClassIdThenTypeThenExtension)
{
    int32_t a = Register("A", "video/x-a", "aaa", "A", "clsid:AAA|clsid:A2");
    int32_t b = Register("B", "video/x-b", "bbb, BB2", "B");
    int32_t c = Register("C", "video/x-c", "", "C");   // an empty group takes every URL
    int32_t entry = -1;
    // The type and the extension both point to B here, so A can be found through its class id
    // alone.
    EXPECT_EQ(a, Find("video/x-b", "CLSID:aaa", "http://h/f.bbb", &entry));
    EXPECT_EQ(0, entry);   // a class id match names no entry
    // An unknown class id does not end the search. The type then picks B although the extension
    // belongs to A.
    EXPECT_EQ(b, Find("video/x-b", "clsid:none", "http://h/f.aaa", &entry));
    EXPECT_EQ(Plugin_MimeTypeAt(r(), b, 0), entry);
    // The class id's entry disabled: the type decides, then the extension.
    r()->class_ids[Plugin_FindForType(r(), "clsid:aaa", 9, 0) - 1].flags |= PLUGIN_TYPE_DISABLED;
    EXPECT_EQ(b, Find("video/x-b", "clsid:AAA", "http://h/f.aaa", &entry));
    // With the class id disabled and no type given, the extension aaa is all that is left to find
    // A.
    EXPECT_EQ(a, Find(nullptr, "clsid:AAA", "http://h/f.aaa", &entry));
    EXPECT_EQ(Plugin_MimeTypeAt(r(), a, 0), entry);
    // With 1 as the last argument the result is the plug-in's number. With 0, as above, it is the
    // number of the class id's own entry, counted from 1, hence the subtraction before it was used
    // as an index.
    EXPECT_EQ(a, Plugin_FindForType(r(), "clsid:a2", 8, 1));
    EXPECT_EQ(1, Plugin_MatchType(r(), a, "CLSID:A2", 8));
    EXPECT_EQ(0, Plugin_MatchType(r(), b, "clsid:a2", 8));
    // B's group was given as "bbb, BB2", so the second row also shows that the blank after the
    // comma and the capitals do not matter.
    struct Url {
        const char *url;
        int32_t plugin;
    } urls[] = {
        {"http://h/F.AAA", a},            // capitals match a group in small letters
        {"http://h/f.bb2", b},            // the second extension of a group
        {"http://h/f.bbb?x=1", c},        // a query follows the extension: only the empty group
        {"http://h/noext", c},            // no '.' at all: only the empty group
        {"http://h/f.bb", c},
    };
    for (const Url &u : urls)
        EXPECT_EQ(u.plugin, Find(nullptr, nullptr, u.url, &entry)) << u.url;
    // A disabled type stops the search: the entry still named, no plug-in,
    // and no fall back to the extension.
    int32_t d = Register("D", "application/pdf", "pdf", "PDF");
    ASSERT_EQ(1, Plugin_RegisterContentType(r(), TypeId("application/pdf"), 0, 0));
    // The URL ends in A's extension, so a plug-in would be found if the search went on past the
    // disabled type.
    EXPECT_EQ(0, Find("application/pdf", nullptr, "http://h/f.aaa", &entry));
    EXPECT_EQ(d, Plugin_MimeTypeInfo(r(), entry)->plugin);
    EXPECT_EQ(c, Find(nullptr, nullptr, "http://h/f.pdf", &entry));   // its extension no longer matches
}

TEST_F(PluginRegistryTest, TheFirstPluginOfATypeWins)
{
    int32_t first = Register("first", "video/x-same", "s1", "S");
    // The type differs from the first plug-in's in case alone and so counts as the same. The later
    // plug-in is still accepted and can still be reached by its own extension.
    int32_t second = Register("second", "VIDEO/X-SAME", "s2", "S");
    ASSERT_NE(first, second);
    int32_t entry = 0;
    EXPECT_EQ(first, Find("video/x-same", nullptr, nullptr, &entry));
    EXPECT_EQ(first, Plugin_MimeTypeInfo(r(), entry)->plugin);
    EXPECT_EQ(second, Find(nullptr, nullptr, "http://h/x.s2", &entry));
}

TEST_F(PluginRegistryTest, JavaIsEnabledOnlyWhenAPluginTakesIt)
{
    Register("movie", "video/x-qv", "qv", "Q");
    // The query names no type: it answers for Java, so a plug-in for some other type leaves it at
    // 0.
    EXPECT_EQ(0, Plugin_MediaTypeEnabled(r()));
    Register("java", "application/x-java|application/x-java-vm", "class|jar", "Java|VM");
    EXPECT_EQ(1, Plugin_MediaTypeEnabled(r()));
    int32_t java = TypeId("application/x-java");
    // Registering a plug-in need not have put its type in the media type table, so the test adds
    // it if the lookup fails.
    if (java < 0)
        java = MediaTypes_Register(&ctx.media_types, "application/x-java", nullptr, -1, 0, 0);
    ASSERT_GE(java, 0);
    ASSERT_EQ(1, Plugin_RegisterContentType(r(), java, 0, 0));
    EXPECT_EQ(0, Plugin_MediaTypeEnabled(r()));
    int32_t entry = 0;
    EXPECT_EQ(0, Find("application/x-java", nullptr, nullptr, &entry));
    // The entry is named although no plug-in is returned, which tells a disabled type from an
    // unknown one.
    EXPECT_NE(0, entry);
    ASSERT_EQ(1, Plugin_RegisterContentType(r(), java, 1, 0));
    EXPECT_EQ(1, Plugin_MediaTypeEnabled(r()));
}

TEST_F(PluginRegistryTest, BindingsAsDocumentRestoreTheHandlerBefore)
{
    int32_t type = TypeId("application/pdf");
    ASSERT_GE(type, 0);
    // Read before Register, because registration itself replaces the handler.
    int32_t before = Handler(type);
    int32_t plugin_handler = r()->content_handler;
    ASSERT_NE(before, plugin_handler);
    int32_t p = Register("viewer", "application/PDF", "pdf", "PDF");
    ASSERT_NE(0, p);
    // Registration binds the type to the plug-in handler, keeping the one before.
    EXPECT_EQ(plugin_handler, Handler(type));
    // The pointer is used through all the steps below. No plug-in is registered in between, so it
    // stays on the same entry and shows each change of flags.
    const PluginMimeType *m = Plugin_MimeTypeInfo(r(), Plugin_MimeTypeAt(r(), p, 0));
    EXPECT_EQ(before, m->handler_before);
    // The steps run on one binding, so each starts from what the one before left. If the repeated
    // bind stored the current handler as the one before, the fourth step would bring back the
    // plug-in's handler instead of the original. That step also shows that disabling a type drops
    // the binding even when as_document is 1.
    struct Step {
        int enable, as_document;
        int32_t want;     // 0: the handler before, 1: the plug-in's
        uint32_t flags;
    } steps[] = {
        {1, 0, 0, 0},
        {1, 1, 1, PLUGIN_TYPE_AS_DOCUMENT},
        {1, 1, 1, PLUGIN_TYPE_AS_DOCUMENT},   // again: the handler before is still remembered
        {0, 1, 0, PLUGIN_TYPE_DISABLED | PLUGIN_TYPE_AS_DOCUMENT},
        {1, 1, 1, PLUGIN_TYPE_AS_DOCUMENT},
        {0, 0, 0, PLUGIN_TYPE_DISABLED},
        {1, 0, 0, 0},
    };
    for (const Step &s : steps) {
        ASSERT_EQ(1, Plugin_RegisterContentType(r(), type, s.enable, s.as_document));
        EXPECT_EQ(s.want ? plugin_handler : before, Handler(type)) << s.enable << s.as_document;
        EXPECT_EQ(s.flags, m->flags);
        EXPECT_EQ(1, Plugin_CheckRegistry(r()));
    }
    // A type no plug-in lists changes nothing.
    int32_t png = TypeId("image/png");
    int32_t png_handler = Handler(png);
    EXPECT_EQ(0, Plugin_RegisterContentType(r(), png, 1, 1));
    EXPECT_EQ(png_handler, Handler(png));
}

TEST_F(PluginRegistryTest, RegistrationOutOfMemoryLeavesTheRegistryAsItWas)
{
    int32_t type = TypeId("application/pdf");
    int32_t before = Handler(type);
    Register("first", "video/x-first", "f", "F");
    // Each round lets a later allocation fail, so that every point at which registration can run
    // out of memory is tried in turn. The loop ends in the first round where registration needs
    // fewer than n allocations and succeeds.
    for (int64_t n = 1;; n++) {
        // Made anew each round, since a failed round frees its strings and a successful one leaves
        // them with the registry.
        PluginDescriptor d = Descriptor("swept", "video/x-one|application/pdf|video/x-three", "a|b|c", "A|B|C",
                                        "clsid:1|clsid:2");
        int32_t plugins = Plugin_Count(r()), types = Plugin_AllMimeTypeCount(r());
        // Set just before the call and cleared just after, so the allocations of the descriptor
        // and of the checks neither count nor fail.
        HeapFailCountdown = n;
        int ok = Plugin_Register(r(), &d);
        HeapFailCountdown = 0;
        ASSERT_EQ(1, Plugin_CheckRegistry(r()));
        if (ok) {
            EXPECT_EQ(plugins + 1, Plugin_Count(r()));
            EXPECT_EQ(types + 3, Plugin_AllMimeTypeCount(r()));
            EXPECT_NE(before, Handler(type));
            break;
        }
        FreeStrings(&d);
        EXPECT_EQ(plugins, Plugin_Count(r())) << n;
        EXPECT_EQ(types, Plugin_AllMimeTypeCount(r())) << n;
        // The PDF type is the middle one of the three, so a failure after it was bound has to put
        // the old handler back.
        EXPECT_EQ(before, Handler(type)) << n;
        // Stops the test if registration keeps failing, which would otherwise loop without end.
        ASSERT_LT(n, 200);
    }
}

}  // namespace
