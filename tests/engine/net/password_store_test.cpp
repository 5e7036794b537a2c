// password_store_test.cpp: the password-store image, byte for byte, read
// back, refused and cut short.
#include <cstring>
#include <string>
#include <vector>

#include "engine/net/password_store.h"
#include "support/test_host.h"

#include "auth_fixture.h"

namespace {

// Builds an image by hand.
struct Image {
    std::string bytes;
    // Appends v with its least significant byte first, so u32(80) adds the bytes 50 00 00 00 in
    // hex. Like the other builders it returns the image itself, so a whole image can be written as
    // one chain.
    Image &u32(uint32_t v)
    {
        for (int k = 0; k < 4; k++)
            bytes += (char)(v >> (8 * k));
        return *this;
    }
    Image &raw(const std::string &s)
    {
        bytes += s;
        return *this;
    }
    // A length and then the bytes, with no closing NUL: sized("h") adds 01 00 00 00 and the
    // letter.
    Image &sized(const std::string &s) { return u32((uint32_t)s.size()).raw(s); }
    // The 8-byte magic and a check block of length 0, 12 bytes in all. Tests that need a check
    // block write the magic and the block themselves.
    Image &header() { return raw("QV30PWDB").u32(0); }
    // Opens a host group: name, port, kind. The caller adds the group's records, then u32(0) to
    // end them, and after the last group one more u32(0) to end the image.
    Image &host(const std::string &name, uint32_t port, uint32_t kind = 0)
    {
        return sized(name).u32(port).u32(kind);
    }
    // A record keeping the user name and password (base64 given).
    Image &record(uint32_t flags, const std::string &realm, const std::string &user64,
                  const std::string &password64)
    {
        // The lengths come first and the texts after them, and a text whose flag bit is clear has
        // neither. With flags 9 and realm "r" the record is 4 + 4 + 1 + 4 = 13 bytes; with flags
        // 15 and two 4-byte base64 texts it is 29.
        u32(flags).u32((uint32_t)realm.size());
        if (flags & 2)
            u32((uint32_t)user64.size());
        if (flags & 4)
            u32((uint32_t)password64.size());
        raw(realm);
        if (flags & 2)
            raw(user64);
        if (flags & 4)
            raw(password64);
        // The 0 that closes a record. Refusals has a case with 7 in this place, which the parser
        // must answer with -1.
        return u32(0);
    }
};

// A null handle is shown as "(none)", so that a dump tells a missing text from an empty one.
std::string text_of(HandleString s)
{
    if (!s)
        return "(none)";
    // The text is copied while the handle is locked, because the pointer counts only until the
    // unlock.
    std::string t((const char *)Heap_Lock(s));
    Heap_Unlock(s);
    return t;
}

// The id of a node's first child, or of its next sibling; 0 ends the chain, which is what the
// loops over hosts and entries stop on.
int32_t link(IdTree *tree, int32_t id, bool child)
{
    IdTreeCursor cursor;
    IdTree_CursorBegin(tree, id, &cursor);
    const IdTreeLinks *links = (const IdTreeLinks *)cursor.address;
    // The links lie inside the page the cursor keeps locked, so the id is copied out before the
    // page is unlocked.
    int32_t next = child ? links->first_child : links->next;
    Heap_Unlock(cursor.page);
    return next;
}

class PasswordStoreTest : public AuthCacheTest {
protected:
    // An active, confirmed entry with keep flags.
    int32_t Keep(const std::string &host, int32_t port, const char *realm, const char *user,
                 const char *password, int keep_user, int keep_password, int32_t kind = 0)
    {
        // A nonzero kind means a proxy, which is stored without a path: null and length 0 instead
        // of "/" and 1. The result is 0 on failure, so callers assert that it is not 0.
        return AuthCache_Store(&cache, kind, AUTH_SCHEME_BASIC, Intern(host), port, user,
                               password, kind ? nullptr : "/", kind ? 0 : 1, realm, nullptr,
                               keep_user, keep_password);
    }
    // The cache as lines "host port kind" and "  realm user password flags", in order.
    std::vector<std::string> Dump()
    {
        std::vector<std::string> lines;
        IdTree *tree = &cache.tree;
        // Hosts hang under the tree's root and entries under their host. What was stored last
        // comes first at both levels, so expected dumps list things in the reverse order of the
        // Keep calls.
        for (int32_t h = link(tree, tree->root, true); h; h = link(tree, h, false)) {
            AuthHost host;
            AuthCache_GetHost(&cache, h, &host);
            lines.push_back(std::string(Atom_Text(host.host)) + " " + std::to_string(host.port) +
                            " " + std::to_string(host.kind));
            for (int32_t e = link(tree, h, true); e; e = link(tree, e, false)) {
                AuthEntry entry;
                AuthCache_GetEntry(&cache, e, &entry);
                lines.push_back("  " + text_of(entry.realm) + " " + text_of(entry.user) + " " +
                                text_of(entry.password) + " " + std::to_string(entry.flags));
            }
        }
        return lines;
    }
    std::string Build()
    {
        // The call without a buffer only measures. The second call gets 8 bytes more than that,
        // filled with 0xAA, so the count it returns must come from the content and not from the
        // buffer's size.
        int32_t size = PasswordStore_Build(&cache, nullptr, 0);
        std::string image(size + 8, '\xAA');
        int32_t n = PasswordStore_Build(&cache, (uint8_t *)image.data(), (int32_t)image.size());
        EXPECT_EQ(size, n);
        return image.substr(0, n);
    }
    int Parse(const std::string &image)
    {
        return PasswordStore_Parse(&cache, (const uint8_t *)image.data(), (int32_t)image.size());
    }
};

TEST_F(PasswordStoreTest, EmptyCache)
{
    std::string image = Build();
    // No hosts: the 12-byte header and the 4-byte end of the host list make the 16 bytes checked
    // below.
    EXPECT_EQ(Image().header().u32(0).bytes, image);
    EXPECT_EQ(16u, image.size());
    EXPECT_EQ(0, Parse(image));
    EXPECT_TRUE(Dump().empty());
    uint8_t small[16];
    // The header needs 12 bytes, so with 11 nothing is written at all.
    EXPECT_EQ(0, PasswordStore_Build(&cache, small, 11));
    EXPECT_EQ(12, PasswordStore_Build(&cache, small, 12));  // no room for the end: cut there
}

TEST_F(PasswordStoreTest, KeptPasswordOnly)
{
    // Only the password is to be kept, so the user name "me" must be absent from the image, along
    // with its length.
    ASSERT_NE(0, Keep("http://h", 80, "realm", "me", "secret", 0, 1));
    std::string image = Build();
    // Flags 13: bit 0 for a record, keep the password, confirmed.
    EXPECT_EQ(Image().header().host("http://h", 80).record(13, "realm", "", "c2VjcmV0").u32(0).u32(0).bytes,
              image);
    // Bit 0 marks a record in the image and is not kept in the entry, so 13 comes back as 12 (4
    // for the password, 8 for confirmed).
    ASSERT_EQ(0, Parse(image));
    EXPECT_EQ((std::vector<std::string>{"http://h 80 0", "  realm  secret 12"}), Dump());
    // Read back, it is not offered until credentials are stored again.
    int32_t host = AuthCache_FindHost(&cache, atoms[0], 80, nullptr);
    EXPECT_EQ(0, AuthCache_FindRealmForPath(&cache, host, "/", 1, nullptr));
    EXPECT_EQ(1, AuthCache_HasCredentials(&cache, atoms[0], 80, "realm"));
}

TEST_F(PasswordStoreTest, RoundTripKeepsOrderAndOnlyKeptTexts)
{
    // Nine bytes with a colon, a two-byte UTF-8 letter and a control byte, to show that base64
    // carries a user name through whatever it holds.
    std::string odd_user = std::string("us:er \xC3\xA9\x01", 9);
    ASSERT_NE(0, Keep("https://a.example", 443, "A1", "ua", "pa", 1, 1));
    ASSERT_NE(0, Keep("https://a.example", 443, "A2", "nothing", "kept", 0, 0));  // not saved
    ASSERT_NE(0, Keep("https://a.example", 443, "A3", odd_user.c_str(), "p3", 1, 0));
    ASSERT_NE(0, Keep("proxy.example", 3128, "P", "pu", "pp", 1, 1, AUTH_KIND_PROXY));
    ASSERT_NE(0, Keep("http://b.example", 8080, "B", "", "", 1, 1));  // kept texts empty: not saved
    ASSERT_NE(0, Keep("http://c.example", 0, "C \"quoted\"", "uc", "pc", 0, 1));
    // Last stored comes first. A2 is gone since neither text was to be kept, while b.example keeps
    // its host line although its only entry was not saved. The flags are 8 for confirmed plus 2
    // for a kept user name and 4 for a kept password, so A3 has 10.
    std::vector<std::string> expected = {
        "http://c.example 0 0",   "  C \"quoted\"  pc 12",
        "http://b.example 8080 0",
        "proxy.example 3128 1",   "  P pu pp 14",
        "https://a.example 443 0", "  A3 " + odd_user + "  10", "  A1 ua pa 14",
    };
    std::string image = Build();
    ASSERT_EQ(0, Parse(image));
    EXPECT_EQ(expected, Dump());
    // The parser puts each host and record it reads in front of the earlier ones, so the writer
    // has to go from the oldest to the newest. If either side changed direction, the order would
    // flip on every round trip.
    EXPECT_EQ(image, Build());  // and the same image again
}

// A server's host name in the image is its key in the cache, scheme
// first; an image with a bare server name is read as http, and a proxy
// keeps its bare name. Read back, the credentials match their requests.
TEST_F(PasswordStoreTest, ServerNamesCarryTheirScheme)
{
    // In base64 "dQ==" is "u" and "cA==" is "p".
    std::string image = Image().header()
                            .host("old.example", 80).record(15, "r", "dQ==", "cA==").u32(0)
                            .host("https://new.example", 443).record(15, "s", "dQ==", "cA==").u32(0)
                            .host("proxy.example", 3128, 1).record(15, "p", "dQ==", "cA==").u32(0)
                            .u32(0).bytes;
    ASSERT_EQ(0, Parse(image));
    EXPECT_EQ((std::vector<std::string>{"proxy.example 3128 1", "  p u p 14", "https://new.example 443 0",
                                        "  s u p 14", "http://old.example 80 0", "  r u p 14"}),
              Dump());
    EXPECT_EQ(1, AuthCache_HasCredentials(&cache, Intern("http://old.example"), 80, "r"));
    // The scheme is part of the key, so the entry read as http must not answer for https on the
    // same name and port.
    EXPECT_EQ(0, AuthCache_HasCredentials(&cache, Intern("https://old.example"), 80, "r"));
    EXPECT_EQ(1, AuthCache_HasCredentials(&cache, Intern("proxy.example"), 3128, "p"));
    // Written again, the old name carries its scheme.
    EXPECT_NE(std::string::npos, Build().find("http://old.example"));
}

TEST_F(PasswordStoreTest, Refusals)
{
    uint8_t block[4] = {1, 2, 3, 4};
    // A sound rest of an image, one host with one record and both end marks, so that the cases
    // using it can fail only on their check block.
    std::string good_tail = Image().host("h", 1).record(15, "r", "dQ==", "cA==").u32(0).u32(0).bytes;
    // The result codes differ by cause: -1 for a malformed or cut image, -8 for a check block that
    // does not match. An image that stops exactly after a header, a record's texts or a record's
    // end is accepted with 0.
    struct Case {
        const char *name;
        std::string image;
        int result;
        size_t lines;  // lines of the dump afterwards
    } cases[] = {
        {"short", "QV30PWDB", -1, 2},
        {"magic", Image().raw("QV30PWDC").u32(0).u32(0).bytes, -1, 2},
        {"negative check block", Image().raw("QV30PWDB").u32(0xffffffff).bytes, -1, 0},
        {"check block longer than the rest", Image().raw("QV30PWDB").u32(5).raw("abcd").bytes, -1, 0},
        {"check block", Image().raw("QV30PWDB").u32(4).raw("abcd").raw(good_tail).bytes, -8, 0},
        {"no host group", Image().header().bytes, 0, 0},
        {"port 70000", Image().header().host("h", 1).u32(0).host("g", 70000).u32(0).u32(0).bytes, -1, 1},
        {"port 65536", Image().header().host("h", 1).u32(0).host("g", 65536).u32(0).u32(0).bytes, -1, 1},
        {"port 65535", Image().header().host("h", 1).u32(0).host("g", 65535).u32(0).u32(0).bytes, 0, 2},
        {"kind 2", Image().header().host("h", 1, 2).u32(0).u32(0).bytes, -1, 0},
        {"name longer than the rest", Image().header().u32(50).raw("h").bytes, -1, 0},
        {"record end not 0", Image().header().host("h", 1).u32(15).u32(1).u32(0).u32(0).raw("r").u32(7).bytes, -1, 2},
        {"ends after a record", Image().header().host("h", 1).u32(9).u32(1).raw("r").bytes, 0, 2},
        {"ends after the record end", Image().header().host("h", 1).record(9, "r", "", "").bytes, 0, 2},
        {"cut inside a record",
         Image().header().host("h", 1).record(15, "r", "dQ==", "cA==").u32(0)
             .host("g", 2).record(11, "s", "dg==", "").u32(15).u32(1).u32(4).u32(4).raw("t").bytes,
         -1, 4},
        {"cut inside a length", Image().header().host("h", 1).u32(15).u32(1).u32(4).raw("\x04").bytes, -1, 1},
    };
    // Each case starts from a fresh cache holding one host and one entry, which dump as two lines.
    // Two lines after a refused magic are these old ones; in the other cases the lines come from
    // the image.
    for (const Case &c : cases) {
        AuthCache_Free(&cache);
        ASSERT_EQ(1, AuthCache_Init(&cache));
        ASSERT_NE(0, Keep("old", 1, "r", "u", "p", 1, 1));  // cleared unless the header is refused
        EXPECT_EQ(c.result, Parse(c.image)) << c.name;
        EXPECT_EQ(c.lines, Dump().size()) << c.name;
        const char *why = "";
        // Whatever the parser answered, the tree it leaves behind must still pass the cache's own
        // consistency check.
        EXPECT_EQ(1, AuthCache_Check(&cache, &why)) << c.name << ": " << why;
    }
    // What was read before a cut stays.
    Auth_ClearCredentials(&cache);
    // Index 14 is "cut inside a record"; a case added before it moves the index.
    EXPECT_EQ(-1, Parse(cases[14].image));
    // The third record breaks off within its texts and is dropped, while the two before it stay.
    // Its neighbour's flags 11 come back as 10.
    EXPECT_EQ((std::vector<std::string>{"http://g 2 0", "  s v  10", "http://h 1 0", "  r u p 14"}), Dump());
    EXPECT_EQ(-1, PasswordStore_Parse(&cache, nullptr, 16));

    // A device's check block: the image must carry the same one.
    static uint8_t device[4];
    std::memcpy(device, block, 4);
    // Without a buffer the callback only reports the length, 4; with one it copies no more than
    // the given size.
    cache.check_block = [](uint8_t *out, int32_t size) -> int32_t {
        if (out)
            std::memcpy(out, device, (size_t)std::min(size, 4));
        return 4;
    };
    std::string own = Image().raw("QV30PWDB").u32(4).raw(std::string((char *)block, 4)).raw(good_tail).bytes;
    EXPECT_EQ(0, Parse(own));
    EXPECT_EQ((std::vector<std::string>{"http://h 1 0", "  r u p 14"}), Dump());
    std::string other = own;
    // Byte 13 is the second byte of the check block, after 8 bytes of magic and 4 of length; the
    // XOR turns its 2 into 3.
    other[13] ^= 1;
    EXPECT_EQ(-8, Parse(other));
    // A block of another length counts as a mismatch too, so this is -8 and not -1.
    EXPECT_EQ(-8, Parse(Image().raw("QV30PWDB").u32(3).raw("abc").raw(good_tail).bytes));
}

// A buffer too small gets the records that fit, and reads back.
TEST_F(PasswordStoreTest, TooSmallBuffer)
{
    for (int k = 0; k < 3; k++)
        ASSERT_NE(0, Keep("http://host" + std::to_string(k), 80 + k, "realm", "user", "password", 1, 1));
    std::string full = Build();
    size_t previous = 0;
    // Tries every size from the bare header up to the full image, so the cut falls at each
    // possible byte once.
    for (int32_t size = 12; size <= (int32_t)full.size(); size++) {
        std::string image(size, '\xAA');
        int32_t n = PasswordStore_Build(&cache, (uint8_t *)image.data(), size);
        ASSERT_LE(n, size);
        AuthCache scratch;
        ASSERT_EQ(1, AuthCache_Init(&scratch));
        // Each shortened image must parse with 0, so the writer may stop only where the reader
        // accepts an end.
        EXPECT_EQ(0, PasswordStore_Parse(&scratch, (const uint8_t *)image.data(), n)) << size;
        int entries = 0;
        IdTree *tree = &scratch.tree;
        for (int32_t h = link(tree, tree->root, true); h; h = link(tree, h, false))
            for (int32_t e = link(tree, h, true); e; e = link(tree, e, false))
                entries++;
        // A larger buffer must not hold fewer records than a smaller one did; at the full size all
        // three are there.
        EXPECT_GE((size_t)entries, previous) << size;
        previous = entries;
        AuthCache_Free(&scratch);
    }
    EXPECT_EQ(3u, previous);
}

// Reading into a full heap gives -6 and a sound cache, until it fits.
TEST_F(PasswordStoreTest, ParseRunsShortOfMemory)
{
    for (int k = 0; k < 4; k++)
        ASSERT_NE(0, Keep("http://host" + std::to_string(k), 80, "realm", "a longer user name",
                          "and a longer password", 1, 1));
    std::string image = Build();
    Auth_ClearCredentials(&cache);
    // From here on the host gives no further memory, so the fillers below can really use the heap
    // up.
    TestHost_FailHostAllocAfter(0);
    std::vector<void *> fillers;
    // Large blocks first, then smaller ones for the gaps that remain, until even 8 bytes are
    // refused.
    for (int64_t size : {2000, 500, 100, 20, 8})
        while (void *p = Heap_Alloc(size))
            fillers.push_back(p);
    int failures = 0;
    int result;
    // Each failed attempt gives back one filler, the newest first, so the parser is stopped at
    // many different allocations before it gets through.
    while ((result = Parse(image)) != 0) {
        ASSERT_EQ(-6, result);
        failures++;
        const char *why = "";
        ASSERT_EQ(1, AuthCache_Check(&cache, &why)) << why;
        ASSERT_FALSE(fillers.empty()) << "never succeeded";
        Heap_Free(fillers.back());
        fillers.pop_back();
    }
    // Without a single failure the heap was not full and the test would have shown nothing.
    EXPECT_GT(failures, 0);
    EXPECT_EQ(8u, Dump().size());
    for (void *p : fillers)
        Heap_Free(p);
}

}  // namespace
