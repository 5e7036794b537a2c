// cert_list_test.cpp: certificate lists and their image. Certificates and
// keys are made at run time by Python's cryptography (Debian's Python);
// images are checked byte for byte, cut at every length and damaged under
// ASan, and every allocation of the building operations fails once.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/tls/pki/cert_chain.h"
#include "engine/tls/pki/cert_list.h"
#include "engine/tls/pki/cert_store.h"

#include "../crypto/crypto_oracle.h"
#include "support/memory_sweep.h"
#include "support/test_host.h"

using namespace crypto_oracle;

namespace {

// The pointer leads into the string's own buffer and lives no longer than it. Calls such as
// u8(std::string("x")) pass a temporary that ends with the statement, so they suit only functions
// that copy the bytes before returning.
const uint8_t *u8(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

// A root, an intermediate it signed, an end entity the intermediate signed
// with its RSA key (PKCS #1 DER), and an unrelated self-signed certificate.
struct Fixture {
    // The values are raw bytes, already turned back from the hex the script prints.
    std::map<std::string, std::string> der;   // "root", "int", "ee", "other", "key"
};

// Prints one line for each item, its name, a space and its bytes in hex, which is the form Chain()
// splits. Each certificate names its issuer and is signed with that issuer's key: rk signs root
// and int, ik signs ee, ok signs other. Only ee is made with ca False.
const char *const MAKE_CHAIN = R"(
import datetime
from cryptography import x509
from cryptography.x509.oid import NameOID
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
def key(): return rsa.generate_private_key(public_exponent=65537, key_size=2048)
def name(cn): return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])
def cert(subject, issuer, public, signer, ca):
    b = (x509.CertificateBuilder().subject_name(name(subject)).issuer_name(name(issuer))
         .public_key(public).serial_number(x509.random_serial_number())
         .not_valid_before(datetime.datetime(2020, 1, 1)).not_valid_after(datetime.datetime(2040, 1, 1))
         .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    return b.sign(signer, hashes.SHA256()).public_bytes(serialization.Encoding.DER)
rk, ik, ek, ok = key(), key(), key(), key()
out = {
    'root': cert('List Root', 'List Root', rk.public_key(), rk, True),
    'int': cert('List Intermediate', 'List Root', ik.public_key(), rk, True),
    'ee': cert('list.example', 'List Intermediate', ek.public_key(), ik, False),
    'other': cert('Unrelated', 'Unrelated', ok.public_key(), ok, True),
    'key': ek.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.TraditionalOpenSSL,
                            serialization.NoEncryption()),
}
for k, v in out.items(): print(k, v.hex())
)";

// Keys and serial numbers are random, so the bytes differ from run to run and tests compare with
// this fixture, never with constants. The script is slow (four RSA keys), so it runs once, at the
// first call, and the tests share the result read-only.
const Fixture &Chain()
{
    static Fixture fixture = [] {
        Fixture f;
        for (const std::string &line : lines(python(MAKE_CHAIN))) {
            // Only the first space splits name from hex. A line without a space, such as an empty
            // one, is passed over, so a failed script shows up as missing names.
            size_t space = line.find(' ');
            if (space != std::string::npos)
                f.der[line.substr(0, space)] = unhex(line.substr(space + 1));
        }
        return f;
    }();
    return fixture;
}

// An entry keeps its bytes as a heap handle stored in an integer. The address from Heap_Lock holds
// only until the unlock, so the bytes are copied out in between. An entry that owns nothing gives
// "", since its data is no handle and must not be locked.
std::string EntryBytes(const CertListEntry &e)
{
    if (!(e.flags & CERT_ENTRY_OWNED) || !e.data)
        return "";
    std::string s(static_cast<const char *>(Heap_Lock((HeapHandle)e.data)), (size_t)e.length);
    Heap_Unlock((HeapHandle)e.data);
    return s;
}

// The entries of a list as "flags/verification/bytes" strings.
std::vector<std::string> Describe(const CertList *list)
{
    std::vector<std::string> out;
    CertListEntry e;
    // The walk needs no length: CertList_GetEntry returns 0 at the first index past the end, which
    // stops it.
    for (int32_t i = 0; CertList_GetEntry(list, i, &e); i++) {
        char head[40];
        // Two 32-bit values in hex take at most 8 digits each, so with two slashes and the ending
        // zero 19 of the 40 characters are used.
        std::snprintf(head, sizeof head, "%x/%x/", e.flags, e.verification);
        // An entry that owns no bytes is shown by its two raw numbers instead. A store reference
        // with flags 0x403, provider 1 and id 5 reads "403/0/1:5"; an owned "zero" of class 1
        // reads "101/0/zero".
        out.push_back(head + ((e.flags & CERT_ENTRY_OWNED) ? EntryBytes(e)
                                                            : std::to_string(e.data) + ":" + std::to_string(e.length)));
    }
    return out;
}

// The caller gives the size because the heap block may be larger than the image in it.
std::string ImageBytes(HeapHandle image, int64_t size)
{
    std::string s(static_cast<const char *>(Heap_Lock(image)), (size_t)size);
    Heap_Unlock(image);
    return s;
}

// Gives "" when the list has no image. The length comes from CertList_DataSize, so a size that
// disagrees with what was written shows up as a difference in the bytes compared.
std::string Serialized(const CertList *list)
{
    HeapHandle image = CertList_Serialize(list);
    if (!image)
        return "";
    std::string s = ImageBytes(image, CertList_DataSize(list));
    Heap_FreeHandleAndBlock(image);
    return s;
}

// Lowest byte first, whatever the machine's own order: 0x20008 gives 08 00 02 00. The braces build
// the string from four characters, so zero bytes stay in it.
std::string Le32(uint32_t v) { return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)}; }

// An image written field by field.
std::string Image(const std::vector<uint32_t> &flags, const std::vector<uint32_t> &verification,
                  const std::vector<std::string> &ders, int32_t count = -1)
{
    // The layout goes by columns, not by entry: the count, all flags, all verification words, all
    // lengths, then the certificates end to end. A count of 0 or more replaces the real number of
    // certificates, and the vectors may differ in length, so a test can write an image that
    // contradicts itself.
    std::string s = Le32(count < 0 ? (uint32_t)ders.size() : (uint32_t)count);
    for (uint32_t f : flags)
        s += Le32(f);
    for (uint32_t v : verification)
        s += Le32(v);
    for (const std::string &d : ders)
        s += Le32((uint32_t)d.size());
    for (const std::string &d : ders)
        s += d;
    return s;
}

// Reads bytes from a block of exactly their size, so that ASan sees any
// read past them.
int ReadExact(CertList *list, const std::string &bytes)
{
    // Empty input still gets a block of one byte, so the reader is handed a real pointer with a
    // size of 0 and the size alone must make it refuse.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size() ? bytes.size() : 1]);
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    return CertList_DeserializeBytes(list, copy.get(), (int64_t)bytes.size());
}

// New() records each list it makes and TearDown frees them all, so a test may stop at a failed
// ASSERT without leaking. A test that frees such a list itself must also take it out of lists, or
// it is freed twice.
class CertListTest : public MovingHeapTest {
protected:
    void TearDown() override
    {
        // The lists go before the base class tears down, as their entries live in the heap it
        // manages.
        for (CertList *list : lists)
            CertList_Free(list);
        MovingHeapTest::TearDown();
    }
    CertList *New(int32_t type = CERT_LIST_SERVER)
    {
        CertList *list = CertList_New(type);
        // A refused type gives null, which is handed back to the test but not recorded.
        if (list)
            lists.push_back(list);
        return list;
    }
    std::vector<CertList *> lists;
};

// ---- The image --------------------------------------------------------------------------

TEST_F(CertListTest, ImageOfTwoCertificatesReadsBackTheSameEntries)
{
    // Two different lengths and two different letters make swapped or shifted entries visible in
    // the image.
    const std::string a(500, 'a'), b(700, 'b');
    CertList *list = New();
    ASSERT_EQ(0, CertList_AddDer(list, u8(a), 500, CERT_CLASS_INTERMEDIATE));
    ASSERT_EQ(1, CertList_AddDer(list, u8(b), 700, CERT_CLASS_ROOT | CERT_ENTRY_FROM_STORE));
    CertList_AddVerification(list, 0, 0x4);
    // The bits are added to those of the entry: 0x20000 and 0x8 together are written as 0x20008.
    CertList_AddVerification(list, 1, 0x20000 | 0x8);
    // 4 bytes of count, then three 4-byte words (flags, verification, length) for each of 2
    // entries, which is 24, then 500 + 700 bytes of certificates.
    EXPECT_EQ(4 + 24 + 1200, CertList_DataSize(list));
    std::string image = Serialized(list);
    // The written flags carry the marker bits 0xF0F00000 on top of the entry's own: 0x101 is an
    // owned copy of class 1, 0x500 an owned copy of class 0 that also has the store mark.
    EXPECT_EQ(Image({0xF0F00101, 0xF0F00500}, {0x4, 0x20008}, {a, b}), image);

    for (int32_t type : {CERT_LIST_SERVER, CERT_LIST_CLIENT}) {
        CertList *read = New(type);
        EXPECT_EQ(1, ReadExact(read, image));
        EXPECT_EQ(Describe(list), Describe(read));
        EXPECT_EQ(1, CertList_Check(read));
        // CertList_Equal holds only between two server lists, so the client list is expected to
        // differ although its entries were just found the same.
        EXPECT_EQ(type == CERT_LIST_SERVER, CertList_Equal(list, read));
    }
    // Through a heap block, whose size may pass the image's.
    HeapHandle block = CertList_Serialize(list);
    // Reading does not take the block over: it serves two more calls below and is freed once, by
    // the test.
    CertList *read = New();
    EXPECT_EQ(1, CertList_Deserialize(read, block));
    EXPECT_EQ(Describe(list), Describe(read));
    // A listing of a store refuses even an image that other lists accept.
    EXPECT_EQ(0, CertList_Deserialize(New(CERT_LIST_STORE), block));
    EXPECT_EQ(0, CertList_Deserialize(nullptr, block));
    EXPECT_EQ(0, CertList_Deserialize(read, nullptr));
    Heap_FreeHandleAndBlock(block);
}

// What may not be imaged has a size of 0 and no image.
TEST_F(CertListTest, ListsThatAreNotWrittenAsImages)
{
    const std::string der = "DER";
    // fill puts the entries into a new list of the given type. Each filled list is valid in
    // itself; only its image is refused.
    struct Case {
        const char *name;
        int32_t type;
        std::function<void(CertList *)> fill;
    } cases[] = {
        {"empty", CERT_LIST_SERVER, [](CertList *) {}},
        {"a store listing", CERT_LIST_STORE, [&](CertList *l) { CertList_AddDer(l, u8(der), 3, 0); }},
        {"a store-backed entry", CERT_LIST_CLIENT,
         [&](CertList *l) {
             // An ordinary entry comes first, so one store reference must be enough to keep the
             // whole list from being written.
             CertList_AddDer(l, u8(der), 3, 0);
             // For a store reference the last two fields are no bytes and length but the provider,
             // 1, and the entry's id there, 7.
             CertListEntry e{CERT_ENTRY_FROM_STORE | CERT_CLASS_ROOT, 0, 1, 7};
             CertList_PutEntry(l, &e);
         }},
        {"a free slot", CERT_LIST_SERVER,
         [&](CertList *l) {
             // Two entries, so that a live one remains beside the slot freed below.
             CertList_AddDer(l, u8(der), 3, 0);
             CertList_AddDer(l, u8(der), 3, 0);
             CertListEntry e{CERT_ENTRY_FREE, 0, 0, 0};
             CertList_SetEntry(l, 0, &e);
         }},
        {"more entries than a reader takes", CERT_LIST_SERVER,
         [&](CertList *l) {
             // The <= adds one entry more than the limit.
             for (int i = 0; i <= CERT_LIST_MAX_ENTRIES; i++)
                 CertList_AddDer(l, u8(der), 3, 0);
         }},
        {"a certificate longer than a reader takes", CERT_LIST_SERVER,
         [&](CertList *l) {
             // One byte past the limit. The list itself takes it, as the limit is on what an image
             // may hold.
             std::string big(CERT_LIST_MAX_DER + 1, 'x');
             CertList_AddDer(l, u8(big), (int32_t)big.size(), 0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CertList *list = New(c.type);
        c.fill(list);
        // The check passes first, which shows that a size of 0 means "not written as an image" and
        // not a broken list.
        EXPECT_EQ(1, CertList_Check(list));
        EXPECT_EQ(0, CertList_DataSize(list));
        EXPECT_EQ(nullptr, CertList_Serialize(list));
    }
    EXPECT_EQ(0, CertList_DataSize(nullptr));
    EXPECT_EQ(nullptr, CertList_Serialize(nullptr));
}

// Each refusal leaves the list exactly as it was, including what an
// earlier read added.
TEST_F(CertListTest, BadImagesAreRefusedAndChangeNothing)
{
    // The good image is 4 + 24 + 30 = 58 bytes, the base from which several cases below are cut or
    // altered.
    const std::string a(10, 'a'), b(20, 'b');
    const uint32_t M = CERT_IMAGE_MARKER;
    const std::string good = Image({M | 1, M}, {0, 0}, {a, b});
    const std::string biggest(CERT_LIST_MAX_DER, 'z');
    // Each of these entries is within its own limits, in number and in length, so the case that
    // uses them all can fail only on the sum.
    std::vector<uint32_t> many_flags(CERT_LIST_MAX_ENTRIES, M), many_verification(CERT_LIST_MAX_ENTRIES, 0);
    std::vector<std::string> many(CERT_LIST_MAX_ENTRIES, biggest);
    // read is the expected return value. Some cases work through a shift of the columns: with the
    // count raised to 3, the 54 bytes left still hold a table of 36, but the third flags word is
    // then the first verification word, 0, which has no marker bit.
    struct Case {
        const char *name;
        std::string image;
        int read;
    } cases[] = {
        {"a good image", good, 1},
        {"a count of 0", Le32(0), 1},
        {"a count of 0 with bytes after it", Le32(0) + "xyz", 1},
        {"a good image with bytes after it", good + "slack", 1},
        {"the first flags word without a marker bit", Image({1, M}, {0, 0}, {a, b}), 0},
        {"the second flags word without a marker bit", Image({M, 0x100}, {0, 0}, {a, b}), 0},
        {"one marker bit is enough", Image({0x00100000, 0x80000000}, {0, 0}, {a, b}), 1},
        {"nothing", "", 0},
        {"three bytes", good.substr(0, 3), 0},
        {"a count past the limit", Image({}, {}, {}, CERT_LIST_MAX_ENTRIES + 1), 0},
        {"a count of 2^32 - 1", Le32(0xFFFFFFFF) + std::string(64, '\xF0'), 0},
        {"a count past the table", Le32(3) + good.substr(4), 0},
        {"a length of 0", Image({M, M}, {0, 0}, {a, ""}), 0},
        {"a length past the limit", Le32(1) + Le32(M) + Le32(0) + Le32(CERT_LIST_MAX_DER + 1) +
                                        std::string(CERT_LIST_MAX_DER + 1, 'x'), 0},
        {"a length of 2^32 - 1", Le32(1) + Le32(M) + Le32(0) + Le32(0xFFFFFFFF) + "x", 0},
        {"lengths past the block", good.substr(0, good.size() - 1), 0},
        {"the largest image", Image(many_flags, many_verification, many).substr(0, 4 + 12 * 64) +
                                  std::string((size_t)CERT_LIST_MAX_BYTES - 4 - 12 * 64, 'z'), 0},
        {"the whole total past the limit", Image(many_flags, many_verification, many), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CertList *list = New();
        // The list starts with an entry of its own, so a refusal that emptied the list, or kept
        // part of what it had read, would show in the comparison.
        ASSERT_EQ(0, CertList_AddDer(list, u8(std::string("before")), 6, 2));
        std::vector<std::string> before = Describe(list);
        EXPECT_EQ(c.read, ReadExact(list, c.image));
        // Compared only after a refusal, since an image that is read adds its entries behind the
        // one already there.
        if (!c.read)
            EXPECT_EQ(before, Describe(list));
        EXPECT_EQ(1, CertList_Check(list));
        // Every image is tried again on a store listing, the good ones too, and each must give 0.
        EXPECT_EQ(0, ReadExact(New(CERT_LIST_STORE), c.image)) << "a store listing reads no image";
    }
    // A read with its count's entries appended: the marker bits and any
    // other bit from outside are dropped, the store mark and class kept.
    CertList *list = New();
    // 0xFFFFFFFF comes back as 0x5FF: class bits 0xFF, the owned bit 0x100 and the store mark
    // 0x400, with everything above gone. M | 3 comes back as 0x103. The verification word 7 is
    // kept whole.
    ASSERT_EQ(1, ReadExact(list, Image({0xFFFFFFFF, M | 3}, {7, 0}, {a, b})));
    EXPECT_EQ((std::vector<std::string>{"5ff/7/" + a, "103/0/" + b}), Describe(list));
}

// An image cut short anywhere, or with any byte changed, is refused with
// the list unchanged or read whole: never read past (ASan), never a list
// that fails its check, and what was read writes back as it was read.
TEST_F(CertListTest, CutAndDamagedImagesAreSafe)
{
    const Fixture &f = Chain();
    // Stops here if the script did not deliver all five items; the at() calls below would throw on
    // a missing name.
    ASSERT_EQ(5u, f.der.size());
    CertList *source = New();
    for (const char *name : {"ee", "int", "root"})
        CertList_AddDer(source, u8(f.der.at(name)), (int32_t)f.der.at(name).size(), 1);
    // Gives one verification word a value other than 0, so the table being damaged is not all
    // alike in that column.
    CertList_AddVerification(source, 1, CHAIN_NO_ROOT);
    const std::string image = Serialized(source);
    ASSERT_FALSE(image.empty());

    // Runs through every length short of the whole image, 0 included, and none of them may be
    // read.
    for (size_t cut = 0; cut < image.size(); cut++) {
        CertList *list = New();
        ASSERT_EQ(0, ReadExact(list, image.substr(0, cut))) << cut;
        ASSERT_EQ(0, CertList_Length(list));
        CertList_Free(list);
        // This list was the last one recorded, so dropping the last element takes out the right
        // one. Freeing it in each round keeps the heap from filling up over some thousands of
        // rounds.
        lists.pop_back();
    }
    // Counts the damaged images that were still read, for the check after the loops.
    int read = 0;
    // The count and the table of three entries are the first 4 + 36 = 40 bytes, and each of them
    // is damaged. In the certificates behind them every 37th byte is enough, since the reader does
    // not look into those bytes.
    for (size_t at = 0; at < image.size(); at += (at < 4 + 12 * 3 ? 1 : 37)) {
        // Flips the lowest bit, the highest bit and all eight bits of the byte.
        for (uint8_t change : {0x01, 0x80, 0xFF}) {
            std::string damaged = image;
            damaged[at] = (char)(damaged[at] ^ change);
            CertList *list = New();
            // Damage to a certificate's bytes or to a verification word cannot be told from good
            // data, so such an image is read and has to hold together as a list.
            if (ReadExact(list, damaged)) {
                read++;
                ASSERT_EQ(1, CertList_Check(list));
                CertList *again = New();
                ASSERT_EQ(1, ReadExact(again, Serialized(list)));
                // Both lists are server lists, which CertList_Equal asks for. It passes over the
                // verification flags, so this compares flags and bytes.
                ASSERT_EQ(1, CertList_Equal(list, again)) << at;
            } else {
                ASSERT_EQ(0, CertList_Length(list));
            }
            CertList_Free(list);
            // The second list may have been recorded after this one, so the entry is searched for;
            // dropping the last element could take out the wrong list. The second list stays
            // recorded for TearDown.
            lists.erase(std::find(lists.begin(), lists.end(), list));
        }
    }
    // Without this the test would also pass if the reader refused every damaged image and the
    // round trip never ran.
    EXPECT_GT(read, 0);
}

// The stored verification flags are shown, not believed: a chain read
// back carries them, and a check made afterwards works from the
// certificates themselves.
// The stored verification flags are shown, never believed: whatever an
// image claims (0 included), a check of the chain read back finds at least
// what it finds for the same certificate never checked before.
TEST_F(CertListTest, VerificationFlagsReadBackAreOnlyShown)
{
    const std::string der = Chain().der.at("ee");
    // A fixed time gives both checks the same conditions whenever the test runs.
    DateTime now{19000, 0};
    CertList *fresh = New();
    CertList_AddDer(fresh, u8(der), (int32_t)der.size(), 0);
    // Another host's name: the check always finds the mismatch.
    uint32_t expected = CertChain_Verify(fresh, CHAIN_OPT_DEFAULT, "other.example", &now, nullptr);
    // Makes sure that at least one finding is expected. With an expected value of 0 the comparison
    // below would hold for anything.
    EXPECT_NE(0u, expected & CHAIN_HOST_MISMATCH);
    // The three claims are nothing found, two particular faults, and every bit set.
    for (uint32_t stored : {0u, CHAIN_BAD_SIGNATURE | CHAIN_NO_ROOT, 0xFFFFFFFFu}) {
        SCOPED_TRACE(stored);
        CertList *list = New();
        ASSERT_EQ(1, ReadExact(list, Image({CERT_IMAGE_MARKER}, {stored}, {der})));
        CertListEntry e;
        ASSERT_EQ(1, CertList_GetEntry(list, 0, &e));
        EXPECT_EQ(stored, e.verification) << "shown as stored";
        uint32_t found = CertChain_Verify(list, CHAIN_OPT_DEFAULT, "other.example", &now, nullptr);
        // Masking with expected allows additional bits in found but none missing: with 0 stored,
        // the host mismatch must still turn up.
        EXPECT_EQ(expected, found & expected);
    }
}

// ---- Entries ----------------------------------------------------------------------------

TEST_F(CertListTest, NewTakesOnlyTheThreeTypes)
{
    // 0 and 4 lie directly beside the valid range of types.
    for (int32_t type : {-1, 0, 4, 100})
        EXPECT_EQ(nullptr, New(type)) << type;
    for (int32_t type : {CERT_LIST_SERVER, CERT_LIST_CLIENT, CERT_LIST_STORE}) {
        CertList *list = New(type);
        ASSERT_NE(nullptr, list);
        EXPECT_EQ(type, CertList_Type(list));
        EXPECT_EQ(0, CertList_Length(list));
        EXPECT_EQ(nullptr, CertList_Store(list));
        EXPECT_EQ(1, CertList_Check(list));
    }
    EXPECT_EQ(0, CertList_Check(nullptr));
    CertList_Free(nullptr);
}

// The entry must not follow the caller's buffer: the source string is changed right after the
// call, and the entry still has to read "original".
TEST_F(CertListTest, AddDerKeepsItsOwnCopy)
{
    CertList *list = New();
    std::string der = "original";
    // The return value is the index of the new entry. Bits that would make the entry a free slot,
    // or that belong only to the image, must not get in through the class argument: 0x23 with both
    // added is stored as 0x123.
    ASSERT_EQ(0, CertList_AddDer(list, u8(der), 8, 0x23 | CERT_IMAGE_MARKER | CERT_ENTRY_FREE));
    der[0] = 'X';
    CertListEntry e;
    ASSERT_EQ(1, CertList_GetEntry(list, 0, &e));
    EXPECT_EQ(0x123u, e.flags) << "owned, class kept, marker and free bits dropped";
    EXPECT_EQ(0u, e.verification);
    EXPECT_EQ(8, e.length);
    EXPECT_EQ("original", EntryBytes(e));
    // No length, no bytes and no list each give -1, and the length check at the end shows that
    // none of them added an entry.
    EXPECT_EQ(-1, CertList_AddDer(list, u8(der), 0, 0));
    EXPECT_EQ(-1, CertList_AddDer(list, nullptr, 3, 0));
    EXPECT_EQ(-1, CertList_AddDer(nullptr, u8(der), 3, 0));
    EXPECT_EQ(0, CertList_GetEntry(list, 1, &e));
    EXPECT_EQ(0, CertList_GetEntry(list, -1, &e));
    EXPECT_EQ(1, CertList_Length(list));
}

// A free slot owns nothing: marking one frees its copy (the leak check
// sees one kept), and the next put fills the first free slot.
TEST_F(CertListTest, FreeSlotsAreReusedInOrder)
{
    CertList *list = New(CERT_LIST_CLIENT);
    for (const char *der : {"zero", "one1", "two2", "thr3"})
        CertList_AddDer(list, u8(std::string(der)), 4, 1);
    CertListEntry e;
    ASSERT_EQ(1, CertList_GetEntry(list, 2, &e));
    // The entry is a plain record holding the same handle as the list's. It is handed back with
    // the handle still in it, so marking a slot free has to release the copy and clear the field
    // in one step.
    CertListEntry free_slot = e;
    free_slot.flags |= CERT_ENTRY_FREE;
    CertList_SetEntry(list, 2, &free_slot);
    // Slot 1 is freed after slot 2, so that the order of freeing and the order of the indices
    // differ.
    ASSERT_EQ(1, CertList_GetEntry(list, 1, &e));
    e.flags |= CERT_ENTRY_FREE;
    CertList_SetEntry(list, 1, &e);
    ASSERT_EQ(1, CertList_GetEntry(list, 1, &e));
    // The class bit stays in a freed slot while the handle becomes 0, so nothing is left that
    // could be freed a second time.
    EXPECT_EQ(CERT_ENTRY_FREE | 1u, e.flags);
    EXPECT_EQ(0u, e.data);
    EXPECT_EQ(1, CertList_Check(list));

    CertListEntry stored{CERT_ENTRY_FROM_STORE | CERT_CLASS_OWN, 0, 1, 5};
    // Slot 1 is filled before slot 2 although it was freed later: the lowest free index counts.
    EXPECT_EQ(1, CertList_PutEntry(list, &stored));
    EXPECT_EQ(2, CertList_PutEntry(list, &stored));
    EXPECT_EQ(4, CertList_PutEntry(list, &stored)) << "no free slot left: appended";
    EXPECT_EQ(-1, CertList_PutEntry(list, nullptr));
    EXPECT_EQ((std::vector<std::string>{"101/0/zero", "403/0/1:5", "403/0/1:5", "101/0/thr3", "403/0/1:5"}),
              Describe(list));

    // Overwriting an owned entry frees its copy unless the new one keeps it.
    ASSERT_EQ(1, CertList_GetEntry(list, 0, &e));
    // Only the class changes, from 1 to 3; the handle is the one the slot already holds.
    // CertList_SetEntry must see that and leave the copy alone, or the entry would point at a
    // freed block.
    e.flags = (e.flags & ~CERT_ENTRY_CLASS_MASK) | 3;
    CertList_SetEntry(list, 0, &e);
    // Slot 3 held the owned "thr3". A reference takes its place, so that copy has to be freed
    // here.
    CertList_SetEntry(list, 3, &stored);
    // Indexes outside the five entries, 9 and -1, change nothing and do not make the list longer.
    CertList_SetEntry(list, 9, &stored);
    CertList_SetEntry(list, -1, &stored);
    EXPECT_EQ((std::vector<std::string>{"103/0/zero", "403/0/1:5", "403/0/1:5", "403/0/1:5", "403/0/1:5"}),
              Describe(list));
    EXPECT_EQ(1, CertList_Check(list));
}

// An entry matches only if it is a store reference, is not free, owns no bytes, and has both the
// provider and the id asked for. The puts hold near misses for each of these, and the index
// returned tells which one was taken.
TEST_F(CertListTest, FindStoreEntryFindsOnlyLiveReferences)
{
    CertList *list = New(CERT_LIST_STORE);
    struct Put {
        uint32_t flags;
        // As wide as the entry's data field, where a store reference keeps its provider.
        uintptr_t provider;
        int32_t id;
    } puts[] = {
        {CERT_ENTRY_FROM_STORE | CERT_ENTRY_FREE, 1, 4},   // index 0: a deleted slot
        {CERT_ENTRY_FROM_STORE, 0, 4},                     // 1
        {CERT_ENTRY_FROM_STORE, 1, 4},                     // 2
        {CERT_ENTRY_FROM_STORE, 2, 0},                     // 3
    };
    // Entries are appended directly so that the free one stays at 0.
    for (const Put &p : puts) {
        CertListEntry e{p.flags, 0, p.provider, p.id};
        // Adds a placeholder and then overwrites it. CertList_PutEntry would put the second record
        // into the free slot at 0 and shift all the expected indexes.
        CertList_AddDer(list, u8(std::string("x")), 1, 0);
        CertList_SetEntry(list, CertList_Length(list) - 1, &e);
    }
    // This one has the store mark but owns its bytes, so its data is a heap handle and its length
    // a byte count; neither may be taken for a provider or an id.
    CertList_AddDer(list, u8(std::string("own")), 3, CERT_ENTRY_FROM_STORE);   // 4: an owned root copy
    struct Case {
        // Provider 1 with id 4 gives 2, since index 0 has the same pair but is free. The pairs 2:4
        // and 1:5 match entries in one half only and give -1.
        int32_t provider, id, index;
    } cases[] = {{1, 4, 2}, {0, 4, 1}, {2, 0, 3}, {2, 4, -1}, {0, 0, -1}, {1, 5, -1}, {-1, 4, -1}};
    for (const Case &c : cases)
        EXPECT_EQ(c.index, CertList_FindStoreEntry(list, c.provider, c.id)) << c.provider << ":" << c.id;
    EXPECT_EQ(-1, CertList_FindStoreEntry(nullptr, 1, 4));
}

// ---- Certificates -----------------------------------------------------------------------

TEST_F(CertListTest, GetCertificateParsesOwnedEntriesInPlace)
{
    const Fixture &f = Chain();
    CertList *list = New();
    CertList_AddDer(list, u8(f.der.at("int")), (int32_t)f.der.at("int").size(), 1);
    CertList_AddDer(list, u8(std::string("not a certificate")), 17, 1);
    CertList_AddDer(list, u8(f.der.at("root")), (int32_t)f.der.at("root").size(), 0);
    // Index 2 gave up a certificate that does parse, so the refusal below comes from the free mark
    // and not from the bytes.
    CertListEntry free_slot{CERT_ENTRY_FREE, 0, 0, 0};
    CertList_SetEntry(list, 2, &free_slot);

    Certificate *cert = nullptr;
    ASSERT_EQ(0u, CertList_GetCertificate(list, 0, &cert));
    EXPECT_EQ(0, cert->list_index);
    EXPECT_EQ(nullptr, cert->store);
    // The certificate holds a pointer into the entry's block, not a copy, so the block has to stay
    // where it is until the release.
    EXPECT_EQ(f.der.at("int"), std::string((const char *)cert->der.bytes, (size_t)cert->der.length));
    // The bytes stay put while the certificate is out, whatever moves.
    for (int i = 0; i < 20; i++)
        CertList_AddDer(New(), u8(std::string("filler")), 6, 0);
    // The same pointer is read again after twenty more lists were made in the heap.
    EXPECT_EQ(f.der.at("int"), std::string((const char *)cert->der.bytes, (size_t)cert->der.length));
    // The release must come before the list is freed, as the certificate still uses the entry's
    // bytes.
    CertList_ReleaseCertificate(list, cert);

    struct Case {
        const char *name;
        CertList *list;
        int32_t index;
        // False passes a null output pointer.
        bool with_out;
    } cases[] = {
        {"no output", list, 0, false}, {"a negative index", list, -1, true}, {"the count", list, 3, true},
        {"bytes that do not parse", list, 1, true}, {"a free slot", list, 2, true}, {"no list", nullptr, 0, true},
    };
    for (const Case &c : cases) {
        // Starts as an address that is not null, so that a refusal which forgets to clear the
        // output is seen. It is only compared, never followed.
        Certificate *out = reinterpret_cast<Certificate *>(1);
        EXPECT_EQ(CHAIN_UNREADABLE, CertList_GetCertificate(c.list, c.index, c.with_out ? &out : nullptr)) << c.name;
        if (c.with_out)
            EXPECT_EQ(nullptr, out) << c.name;
    }
    // Releasing no certificate must be accepted, so callers need not test for null first.
    CertList_ReleaseCertificate(list, nullptr);
}

// Two entries served by a provider that counts what is out.
struct CountingProvider {
    // Has to stay the first member, because counting() turns a pointer to it back into the whole
    // provider.
    CertProvider ops;
    std::string der[2];
    // Records delivered and not yet given back, by id; 0 again once each was released.
    int out[2] = {0, 0};
    int gets = 0, releases = 0;
};

// The callbacks receive only the CertProvider part. It lies at the start of the struct, so the
// same address is that of the CountingProvider.
CountingProvider *counting(CertProvider *p) { return reinterpret_cast<CountingProvider *>(p); }

// Lends the bytes it keeps instead of copying them, so the der strings must not change while a
// record is out. An id other than 0 or 1 is refused before anything is written or counted, and
// nothing has to be released for it.
int32_t counting_get(CertProvider *p, uintptr_t, int32_t id, StoreEntry *entry)
{
    CountingProvider *c = counting(p);
    if (id < 0 || id > 1)
        return CERT_STORE_NONE;
    // Clears the record first, so the fields not set below are 0.
    std::memset(entry, 0, sizeof *entry);
    entry->provider = 1;
    entry->der = u8(c->der[id]);
    entry->der_length = (int32_t)c->der[id].size();
    c->out[id]++;
    c->gets++;
    return CERT_STORE_OK;
}

// Compares addresses, not contents: a caller that gave back a copy, or the record of the other id,
// would fail here.
void counting_release(CertProvider *p, uintptr_t, int32_t id, StoreEntry *entry)
{
    CountingProvider *c = counting(p);
    EXPECT_EQ(u8(c->der[id]), entry->der) << "the record given back is the one delivered";
    c->out[id]--;
    c->releases++;
}

// Follows a store reference on its whole way: the entry names provider and id, the list's store
// leads to the provider, the provider lends its bytes, and the release gives them back. The
// counters show that each successful get is matched by one release, also when the bytes do not
// parse.
TEST_F(CertListTest, StoreBackedEntriesComeFromTheirProvider)
{
    const Fixture &f = Chain();
    CountingProvider provider{};
    provider.ops.get = counting_get;
    provider.ops.release = counting_release;
    provider.der[0] = f.der.at("root");
    provider.der[1] = "garbage";
    // The position in this array is the provider number an entry refers to: 1 is the counting
    // provider, 0 and 2 are not there.
    CertProvider *providers[CERT_STORE_PROVIDERS] = {nullptr, &provider.ops, nullptr};
    // The store and its provider end with the test body, while the lists are freed later in
    // TearDown. Freeing a list must therefore not look into its store.
    CertStore store{CERT_STORE_OPEN, providers, {0, 0, 0}};

    CertList *list = New(CERT_LIST_STORE);
    CertList_SetStore(list, &store);
    EXPECT_EQ(&store, CertList_Store(list));
    // Id 0 is a certificate, id 1 is delivered but does not parse, and id 7 is refused by the
    // provider.
    for (int32_t id : {0, 1, 7}) {
        CertListEntry e{CERT_ENTRY_FROM_STORE | CERT_CLASS_ROOT, 0, 1, id};
        CertList_PutEntry(list, &e);
    }
    CertListEntry elsewhere{CERT_ENTRY_FROM_STORE, 0, 0, 0};   // a provider that is not there
    CertList_PutEntry(list, &elsewhere);
    EXPECT_EQ(1, CertList_Check(list));

    Certificate *cert = nullptr;
    ASSERT_EQ(0u, CertList_GetCertificate(list, 0, &cert));
    EXPECT_EQ(0, cert->list_index);
    ASSERT_NE(nullptr, cert->store);
    EXPECT_EQ(1, cert->store->provider);
    EXPECT_EQ(0, cert->store->entry);
    // The addresses are the same, so nothing was copied on the way from the provider to the
    // certificate.
    EXPECT_EQ(u8(provider.der[0]), cert->der.bytes) << "parsed in the provider's bytes";
    EXPECT_EQ(1, provider.out[0]);
    CertList_ReleaseCertificate(list, cert);
    EXPECT_EQ(0, provider.out[0]);

    Certificate *none = nullptr;
    // The get succeeds and the parse fails. The caller receives no certificate to release, so the
    // call itself must give the record back.
    EXPECT_EQ(CHAIN_UNREADABLE, CertList_GetCertificate(list, 1, &none)) << "given back at once";
    EXPECT_EQ(0, provider.out[1]);
    // A record that cannot be fetched counts as a failure of the store, not as unreadable bytes.
    // That covers the id refused at index 2 and the absent provider at index 3.
    EXPECT_EQ(CHAIN_STORE_FAILED, CertList_GetCertificate(list, 2, &none));
    EXPECT_EQ(CHAIN_STORE_FAILED, CertList_GetCertificate(list, 3, &none));
    EXPECT_EQ(nullptr, none);
    // Includes the failed parse above; refused ids raise neither counter.
    EXPECT_EQ(provider.gets, provider.releases);

    CertList_SetStore(list, nullptr);
    EXPECT_EQ(CHAIN_STORE_FAILED, CertList_GetCertificate(list, 0, &none)) << "no store";

    // A copy of a type 2 list keeps references as they are and the store.
    CertList *client = New(CERT_LIST_CLIENT);
    CertList_SetStore(client, &store);
    CertListEntry e{CERT_ENTRY_FROM_STORE | CERT_CLASS_OWN, 0, 1, 0};
    CertList_PutEntry(client, &e);
    CertList_AddDer(client, u8(f.der.at("int")), (int32_t)f.der.at("int").size(), 1);
    CertList *copy = CertList_Copy(client);
    ASSERT_NE(nullptr, copy);
    lists.push_back(copy);
    EXPECT_EQ(&store, CertList_Store(copy));
    EXPECT_EQ(Describe(client), Describe(copy));
    // The copied reference works by itself, through the store pointer taken over from the source.
    ASSERT_EQ(0u, CertList_GetCertificate(copy, 0, &cert));
    CertList_ReleaseCertificate(copy, cert);
    EXPECT_EQ(0, CertList_Equal(client, copy)) << "type 2 lists are never equal";
    EXPECT_EQ(provider.gets, provider.releases);
}

// ---- Copy and comparison ----------------------------------------------------------------

TEST_F(CertListTest, CopyMakesFreshCopiesOfEveryOwnedEntry)
{
    CertList *list = New();
    CertList_AddDer(list, u8(std::string("first")), 5, 1);
    CertList_AddDer(list, u8(std::string("second")), 6, 0 | CERT_ENTRY_FROM_STORE);
    CertList_AddVerification(list, 1, 0x200);
    // Empty is enough here: only the pointer is compared, and no entry is fetched through it.
    CertStore store{};
    CertList_SetStore(list, &store);
    CertList *copy = CertList_Copy(list);
    ASSERT_NE(nullptr, copy);
    lists.push_back(copy);
    EXPECT_EQ(CERT_LIST_SERVER, CertList_Type(copy));
    EXPECT_EQ(&store, CertList_Store(copy));
    EXPECT_EQ(Describe(list), Describe(copy));
    EXPECT_EQ(1, CertList_Equal(list, copy));
    CertListEntry a, b;
    ASSERT_EQ(1, CertList_GetEntry(list, 0, &a));
    ASSERT_EQ(1, CertList_GetEntry(copy, 0, &b));
    // The contents are equal but the handles differ, since each list frees its own entries in
    // TearDown.
    EXPECT_NE(a.data, b.data);

    CertList *listing = New(CERT_LIST_STORE);
    CertList_AddDer(listing, u8(std::string("x")), 1, 0);
    // A listing of a store is not copied, even when its only entry is owned.
    EXPECT_EQ(nullptr, CertList_Copy(listing));
    EXPECT_EQ(nullptr, CertList_Copy(nullptr));
}

// Each case differs from the base list in one respect, so a wrong answer points to the rule that
// was missed. The verification flags are the one difference that still counts as equal.
TEST_F(CertListTest, EqualAsksForTwoServerChainsOfTheSameCopies)
{
    // Builds a list of owned entries that all have the same class. New() records it, so lists made
    // inside the table of cases are freed as well.
    auto make = [&](int32_t type, std::vector<std::string> ders, uint32_t cls) {
        CertList *l = New(type);
        for (const std::string &d : ders)
            CertList_AddDer(l, u8(d), (int32_t)d.size(), cls);
        return l;
    };
    CertList *base = make(CERT_LIST_SERVER, {"aa", "bbb"}, 1);
    CertList *with_ref = make(CERT_LIST_SERVER, {"aa"}, 1);
    CertListEntry ref{CERT_ENTRY_FROM_STORE, 0, 1, 1};
    // Brings the list to two entries like the base, so the reference makes the difference and not
    // the length.
    CertList_PutEntry(with_ref, &ref);
    CertList *with_free = make(CERT_LIST_SERVER, {"aa", "bbb"}, 1);
    CertListEntry free_slot{CERT_ENTRY_FREE, 0, 0, 0};
    // The slot still counts towards the length, which stays 2.
    CertList_SetEntry(with_free, 1, &free_slot);
    CertList *verified = make(CERT_LIST_SERVER, {"aa", "bbb"}, 1);
    CertList_AddVerification(verified, 0, 0x4);
    struct Case {
        const char *name;
        CertList *other;
        int equal;
    } cases[] = {
        {"the same bytes and flags", make(CERT_LIST_SERVER, {"aa", "bbb"}, 1), 1},
        {"other verification flags only", verified, 1},
        {"a client chain", make(CERT_LIST_CLIENT, {"aa", "bbb"}, 1), 0},
        {"shorter", make(CERT_LIST_SERVER, {"aa"}, 1), 0},
        {"longer", make(CERT_LIST_SERVER, {"aa", "bbb", "c"}, 1), 0},
        {"another class", make(CERT_LIST_SERVER, {"aa", "bbb"}, 2), 0},
        {"another byte", make(CERT_LIST_SERVER, {"aa", "bbc"}, 1), 0},
        {"another length", make(CERT_LIST_SERVER, {"aa", "bbbb"}, 1), 0},
        {"a store reference", with_ref, 0},
        {"a free slot", with_free, 0},
        {"no list", nullptr, 0},
    };
    for (const Case &c : cases) {
        // Asked both ways round, as a comparison that walked only the first list could miss what
        // the second has in addition.
        EXPECT_EQ(c.equal, CertList_Equal(base, c.other)) << c.name;
        EXPECT_EQ(c.equal, CertList_Equal(c.other, base)) << c.name;
    }
    // Two empty server lists are equal.
    EXPECT_EQ(1, CertList_Equal(make(CERT_LIST_SERVER, {}, 0), make(CERT_LIST_SERVER, {}, 0)));
}

// ---- Ordering by key --------------------------------------------------------------------

TEST_F(CertListTest, OrderWithKeyBuildsTheChainBehindTheKeysCertificate)
{
    const Fixture &f = Chain();
    RsaKey key{};
    const std::string &key_der = f.der.at("key");
    ASSERT_EQ(1, Rsa_ReadPrivateKey(&key, u8(key_der), (int32_t)key_der.size()));
    // "junk" stands for bytes that never parse.
    auto add = [&](CertList *l, const char *name, uint32_t cls) {
        // Entries named "junk" stay out of the fixture, where at() would throw for an unknown
        // name.
        std::string der = std::string(name) == "junk" ? "junk" : f.der.at(name);
        CertList_AddDer(l, u8(der), (int32_t)der.size(), cls);
    };
    // Writes each entry as its class and bytes, such as "1:" and the DER, without the other flags.
    auto bytes_of = [&](CertList *l) {
        std::vector<std::string> out;
        CertListEntry e;
        for (int32_t i = 0; CertList_GetEntry(l, i, &e); i++)
            out.push_back(std::to_string(e.flags & CERT_ENTRY_CLASS_MASK) + ":" + EntryBytes(e));
        return out;
    };
    const std::string ee = f.der.at("ee"), in = f.der.at("int"), root = f.der.at("root");
    // The certificate that belongs to the key goes first and gets class 3, whatever class it had,
    // and each issuer follows. Class 0 ends the chain, and what is not part of it is dropped: int,
    // other, ee, root becomes ee, int, root. Without a certificate for the key the result is 0 and
    // the entries keep their order and classes.
    struct Case {
        const char *name;
        std::vector<std::pair<const char *, uint32_t>> entries;
        int result;
        std::vector<std::string> order;
    } cases[] = {
        {"intermediate, unrelated, end entity, root",
         {{"int", 1}, {"other", 0}, {"ee", 1}, {"root", 0}}, 1, {"3:" + ee, "1:" + in, "0:" + root}},
        {"unparsable entries are passed over", {{"junk", 1}, {"root", 0}, {"junk", 0}, {"ee", 1}, {"int", 1}}, 1,
         {"3:" + ee, "1:" + in, "0:" + root}},
        {"no root", {{"int", 1}, {"ee", 1}}, 1, {"3:" + ee, "1:" + in}},
        {"a root marked not self-signed runs on to the end", {{"root", 1}, {"ee", 1}, {"int", 1}}, 1,
         {"3:" + ee, "1:" + in, "1:" + root}},
        {"the end entity alone", {{"other", 0}, {"ee", 2}}, 1, {"3:" + ee}},
        {"an end entity marked self-signed", {{"int", 1}, {"ee", 0}}, 1, {"3:" + ee, "1:" + in}},
        {"no certificate of the key", {{"int", 1}, {"junk", 0}, {"root", 0}}, 0,
         {"1:" + in, "0:junk", "0:" + root}},
        {"empty", {}, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CertList *list = New(CERT_LIST_CLIENT);
        for (auto &[name, cls] : c.entries)
            add(list, name, cls);
        EXPECT_EQ(c.result, CertList_OrderWithKey(list, &key));
        EXPECT_EQ(c.order, bytes_of(list));
        // Dropped entries must leave neither gaps nor stale handles behind.
        EXPECT_EQ(1, CertList_Check(list));
    }
    EXPECT_EQ(0, CertList_OrderWithKey(nullptr, &key));
    EXPECT_EQ(0, CertList_OrderWithKey(New(), nullptr));
    Rsa_Clear(&key);
}

// ---- Sets -------------------------------------------------------------------------------

TEST_F(CertListTest, SetsHoldTheirListsAndVerifyEach)
{
    CertListSet *set = CertListSet_New();
    ASSERT_NE(nullptr, set);
    EXPECT_EQ(0, CertListSet_Length(set));
    EXPECT_EQ(nullptr, CertListSet_Get(0, set));
    const Fixture &f = Chain();
    std::vector<CertList *> held;
    for (int i = 0; i < 3; i++) {
        // Made with CertList_New and not with New(), because the set takes the lists over and
        // frees them; recorded in the fixture as well, they would be freed twice.
        CertList *list = CertList_New(CERT_LIST_CLIENT);
        CertList_AddDer(list, u8(f.der.at("ee")), (int32_t)f.der.at("ee").size(), 3);
        // The first list has the end entity alone, the others its issuer too, so the set does not
        // hold three chains all alike.
        if (i > 0)
            CertList_AddDer(list, u8(f.der.at("int")), (int32_t)f.der.at("int").size(), 1);
        // Starts with every bit set, so a list that CertListSet_VerifyAll left out would still
        // show this value.
        CertListSetEntry entry{0xFFFFFFFFu, list};
        EXPECT_EQ(i, CertListSet_Add(set, &entry));
        held.push_back(list);
    }
    EXPECT_EQ(-1, CertListSet_Add(set, nullptr));
    EXPECT_EQ(3, CertListSet_Length(set));
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(held[i], CertListSet_Get(i, set));
        EXPECT_EQ(0xFFFFFFFFu, CertListSet_Flags(i, set));
    }
    EXPECT_EQ(nullptr, CertListSet_Get(3, set)) << "the count";
    EXPECT_EQ(nullptr, CertListSet_Get(-1, set));
    EXPECT_EQ(nullptr, CertListSet_Get(0, nullptr));

    DateTime now{19000, 0};
    // Passing 0 as the options does not mean no checks: the results have to equal those of the
    // options spelled out in the loop below.
    CertListSet_VerifyAll(set, 0, &now, nullptr);
    for (int i = 0; i < 3; i++) {
        // The comparison runs on a copy, which leaves the lists in the set untouched. The copy was
        // not recorded anywhere, so the loop frees it itself.
        CertList *copy = CertList_Copy(held[i]);
        uint32_t expected = CertChain_Verify(copy, CHAIN_OPT_KEY_USAGE | CHAIN_OPT_BASIC_CONSTRAINTS | 0x80,
                                             nullptr, &now, nullptr);
        CertList_Free(copy);
        EXPECT_EQ(expected, CertListSet_Flags(i, set)) << i;
        EXPECT_NE(0xFFFFFFFFu, CertListSet_Flags(i, set));
    }
    CertListSet_Free(set);   // frees the lists (the leak check sees any kept)
    CertListSet_Free(nullptr);
}

// ---- Memory -----------------------------------------------------------------------------

// Every allocation of the building operations fails once; each failure
// leaves the list as it was, and nothing leaks.
TEST_F(CertListTest, RunningOutOfMemoryChangesNothing)
{
    const Fixture &f = Chain();
    // The list, its image and its description are made before the sweeps, so only the operation
    // under test meets a failing allocation.
    CertList *base = New();
    for (const char *name : {"ee", "int", "root"})
        CertList_AddDer(base, u8(f.der.at(name)), (int32_t)f.der.at(name).size(), 1);
    const std::string image = Serialized(base);
    const std::vector<std::string> described = Describe(base);

    // Each sweep body returns true only when the whole operation succeeded, and false after a
    // failure it has cleaned up. Whatever a round allocated is freed before it returns, so
    // anything still held comes from the operation itself.
    MemorySweep([&] {
        CertList *list = CertList_New(CERT_LIST_SERVER);
        if (!list)
            return false;
        bool done = CertList_AddDer(list, u8(std::string("abc")), 3, 0) == 0;
        if (done) {
            // Taken after the first entry is in, so a read that fails halfway must leave exactly
            // that entry.
            std::vector<std::string> before = Describe(list);
            done = CertList_DeserializeBytes(list, u8(image), (int64_t)image.size()) == 1;
            if (!done)
                EXPECT_EQ(before, Describe(list));
        }
        CertList_Free(list);
        return done;
    }, 1, false);
    MemorySweep([&] {
        CertList *copy = CertList_Copy(base);
        if (!copy)
            return false;
        // A copy that is returned must be complete; a failed allocation may not give a shorter
        // list.
        EXPECT_EQ(described, Describe(copy));
        CertList_Free(copy);
        return true;
    }, 1, false);
    MemorySweep([&] {
        HeapHandle block = CertList_Serialize(base);
        if (!block)
            return false;
        // Compared with the image made before the sweep, so the bytes must be the same after any
        // number of failed rounds.
        EXPECT_EQ(image, ImageBytes(block, (int64_t)image.size()));
        Heap_FreeHandleAndBlock(block);
        return true;
    }, 1, false);
    MemorySweep([&] {
        CertListSet *set = CertListSet_New();
        if (!set)
            return false;
        CertListSetEntry entry{0, CertList_Copy(base)};
        // The list belongs to the set only once the add has returned its index, 0.
        bool done = entry.list && CertListSet_Add(set, &entry) == 0;
        // After a failed add the test still owns the list and frees it. If the copy itself failed,
        // this frees null, which CertList_Free accepts.
        if (!done)
            CertList_Free(entry.list);
        CertListSet_Free(set);
        return done;
    }, 1, false);
    // A certificate record that cannot be made.
    {
        HeapFiller filler;
        // Takes blocks of just the size of a certificate record until the heap has none left, so
        // the next record cannot be made although the entry and its bytes are in order.
        std::vector<void *> taken;
        while (void *p = Heap_Alloc(sizeof(Certificate)))
            taken.push_back(p);
        Certificate *cert = reinterpret_cast<Certificate *>(1);
        // Running out of memory is told apart from bytes that do not parse, and the output is
        // cleared as in the other refusals.
        EXPECT_EQ(CHAIN_NO_MEMORY, CertList_GetCertificate(base, 1, &cert));
        EXPECT_EQ(nullptr, cert);
        for (void *p : taken)
            Heap_Free(p);
    }
}

}  // namespace
