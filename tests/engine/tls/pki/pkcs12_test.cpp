// pkcs12_test.cpp: PKCS #12 and PKCS #7 imports of files made at run time
// by openssl and Python's cryptography, into a store whose copy provider
// is a 32-slot table kept by the test: the state sequence, passwords (none,
// empty, non-ASCII, wrong then right, different for MAC and encryption),
// every encryption form, the failures, a full provider that leaves the
// store as it was, and damaged files.
#include <cstring>
#include <deque>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/handle_heap.h"
#include "engine/core/engine_certificates.h"
#include "engine/core/engine_context.h"
#include "engine/tls/pki/cert_store.h"
#include "engine/tls/pki/pbe.h"
#include "engine/tls/pki/pkcs12.h"

#include "pkcs12_fixtures.h"
#include "support/test_host.h"
#include "support/memory_sweep.h"
#include "support/test_paths.h"

using namespace crypto_oracle;
using namespace pkcs12_fixtures;

namespace {

const uint8_t *u8(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

// A copy provider of 32 slots kept by the test.
struct TestProvider {
    CertProvider ops;
    struct Slot {
        bool used = false;
        uint32_t purposes = 0, cls = 0;
        std::string der, key;
        int32_t serial_offset = 0, serial_length = 0, issuer_offset = 0, issuer_length = 0;
        int32_t subject_offset = 0, subject_length = 0;
    } slots[32];
    int count() const
    {
        int n = 0;
        for (const Slot &s : slots)
            n += s.used;
        return n;
    }
};

TestProvider *self(CertProvider *p) { return reinterpret_cast<TestProvider *>(p); }

int32_t p_open(CertProvider *, uint32_t, uintptr_t *session)
{
    *session = 1;
    return 0;
}
void p_close(CertProvider *, uintptr_t) {}
int32_t p_add(CertProvider *p, uintptr_t, const StoreEntry *e, int32_t *id)
{
    for (int k = 0; k < 32; k++) {
        TestProvider::Slot &s = self(p)->slots[k];
        if (!s.used) {
            s.used = true;
            s.purposes = e->purposes;
            s.cls = e->cls;
            s.der.assign(reinterpret_cast<const char *>(e->der), (size_t)e->der_length);
            s.key = e->key ? std::string(reinterpret_cast<const char *>(e->key), (size_t)e->key_length) : "";
            s.serial_offset = e->serial_offset, s.serial_length = e->serial_length;
            s.issuer_offset = e->issuer_offset, s.issuer_length = e->issuer_length;
            s.subject_offset = e->subject_offset, s.subject_length = e->subject_length;
            *id = k + 1;
            return 0;
        }
    }
    return CERT_STORE_FULL;
}
int32_t p_remove(CertProvider *p, uintptr_t, int32_t id)
{
    if (id < 1 || id > 32 || !self(p)->slots[id - 1].used)
        return CERT_STORE_NONE;
    self(p)->slots[id - 1] = TestProvider::Slot();
    return 0;
}
int32_t p_get(CertProvider *p, uintptr_t, int32_t id, StoreEntry *e)
{
    if (id < 1 || id > 32 || !self(p)->slots[id - 1].used)
        return CERT_STORE_NONE;
    const TestProvider::Slot &s = self(p)->slots[id - 1];
    std::memset(e, 0, sizeof(*e));
    e->purposes = s.purposes;
    e->cls = s.cls;
    e->provider = CERT_PROVIDER_COPY;
    e->der = u8(s.der);
    e->der_length = (int32_t)s.der.size();
    e->serial_offset = s.serial_offset, e->serial_length = s.serial_length;
    e->issuer_offset = s.issuer_offset, e->issuer_length = s.issuer_length;
    e->subject_offset = s.subject_offset, e->subject_length = s.subject_length;
    e->key = s.key.empty() ? nullptr : u8(s.key);
    e->key_length = (int32_t)s.key.size();
    return 0;
}
// The cursor is the next slot's index, so the store's duplicate search
// sees what the test stored.
int32_t p_begin(CertProvider *, uintptr_t, uintptr_t *cursor)
{
    *cursor = reinterpret_cast<uintptr_t>(new int(0));
    return 0;
}
int32_t p_next(CertProvider *p, uintptr_t session, uintptr_t cursor, const StoreFilter *filter, int32_t *id)
{
    int *at = reinterpret_cast<int *>(cursor);
    for (; *at < 32; ++*at) {
        StoreEntry e;
        if (p_get(p, session, *at + 1, &e) != 0 || (filter && !StoreFilter_Match(filter, &e)))
            continue;
        *id = ++*at;
        return 0;
    }
    *id = 0;
    return CERT_STORE_NONE;
}
void p_end(CertProvider *, uintptr_t, uintptr_t cursor) { delete reinterpret_cast<int *>(cursor); }
void p_release(CertProvider *, uintptr_t, int32_t, StoreEntry *) {}
int32_t p_update(CertProvider *p, uintptr_t, int32_t id, const StoreEntry *e, uint32_t mask)
{
    if (id < 1 || id > 32 || !self(p)->slots[id - 1].used)
        return CERT_STORE_NONE;
    if (mask & CERT_FIELD_PURPOSES)
        self(p)->slots[id - 1].purposes = e->purposes;
    return 0;
}

struct Result {
    std::vector<int> states;
    int32_t last = 1;
    int asks = 0;
    int chain_reports = 0;
    int32_t kept = 0;
};

class Pkcs12 : public EngineTest {
protected:
    static Chain chain;
    static std::string leaf_der, ca_der, root_der, leaf_key;

    static void SetUpTestSuite()
    {
        ASSERT_TRUE(chain.make());
        leaf_der = run("openssl x509 -outform DER -in " + chain.path("leaf.pem"));
        ca_der = run("openssl x509 -outform DER -in " + chain.path("ca.pem"));
        root_der = run("openssl x509 -outform DER -in " + chain.path("root.pem"));
        leaf_key = run("openssl rsa -traditional -outform DER -in " + chain.path("leaf.key") + " 2>/dev/null");
    }
    static void TearDownTestSuite() { chain.remove(); }

    TestProvider provider;
    CertProvider *providers[CERT_STORE_PROVIDERS] = {};
    CertStore store = {};
    CertList *store_list = nullptr;
    bool memory_short = false;   // allocations are made to fail

    void SetUp() override
    {
        EngineTest::SetUp();
        provider.ops = {p_open, p_close, p_add, p_remove, p_begin, p_next, p_end, p_get, p_release, p_update};
        providers[CERT_PROVIDER_COPY] = &provider.ops;
        store.flags = CERT_STORE_OPEN;
        store.providers = providers;
        store.sessions[CERT_PROVIDER_COPY] = 1;
        store_list = CertList_New(CERT_LIST_STORE);
        ASSERT_NE(nullptr, store_list);
        CertList_SetStore(store_list, &store);
    }
    void TearDown() override
    {
        CertList_Free(store_list);
        EngineTest::TearDown();
    }

    // Runs an import to its end, answering password requests from the
    // queue (giving up when it is empty) and chain reports.
    Result import(const std::string &file, std::deque<std::string> passwords, bool pkcs7 = false)
    {
        Result out;
        Pkcs12Import *r = static_cast<Pkcs12Import *>(Heap_Alloc(sizeof(Pkcs12Import)));
        EXPECT_TRUE(r || memory_short);
        if (!r) {
            out.last = PKCS12_NO_MEMORY;
            return out;
        }
        std::memset(r, 0, sizeof(*r));
        if (pkcs7)
            Pkcs12Import_UsePkcs7(r);
        else
            Pkcs12Import_UsePkcs12(r);
        r->store_list = store_list;
        if (!Pkcs12Import_Init(r, u8(file), (int32_t)file.size())) {
            Heap_Free(r);
            out.last = -999;
            return out;
        }
        for (int steps = 0; steps < 200; steps++) {
            if (r->flags & PKCS12_NEED_PASSWORD) {
                out.asks++;
                if (passwords.empty()) {
                    r->state = PKCS12_FAILED_STATE;
                } else {
                    int set = Pkcs12Import_SetPassword(r, u8(passwords.front()), (int32_t)passwords.front().size());
                    EXPECT_TRUE(set == 1 || memory_short);
                    passwords.pop_front();
                }
                r->flags &= ~PKCS12_NEED_PASSWORD;
            }
            out.states.push_back(r->state);
            int32_t s = Pkcs12Import_Step(r);
            if (s == PKCS12_CHAIN_REPORT) {
                EXPECT_TRUE(r->flags & PKCS12_CHAIN_CHECKED);
                r->flags &= ~PKCS12_CHAIN_CHECKED;
                out.chain_reports++;
                continue;
            }
            if (s == PKCS12_CONTINUE || s == PKCS12_PASSWORD_NEEDED)
                continue;
            out.last = s;
            break;
        }
        out.kept = r->kept;
        Pkcs12Import_Release(r);
        Heap_Free(r);
        return out;
    }

    // The store holds the leaf (class 3, purposes 10, the key), then the
    // issuing CA (class 1) and the root (class 0) with purposes 2.
    void expect_chain_stored(const char *what, bool with_key = true)
    {
        SCOPED_TRACE(what);
        ASSERT_EQ(3, provider.count());
        const TestProvider::Slot *s = provider.slots;
        EXPECT_EQ(hex(leaf_der), hex(s[0].der));
        EXPECT_EQ(hex(ca_der), hex(s[1].der));
        EXPECT_EQ(hex(root_der), hex(s[2].der));
        EXPECT_EQ(with_key ? CERT_CLASS_OWN : CERT_CLASS_INTERMEDIATE, s[0].cls & 255);
        EXPECT_EQ(CERT_CLASS_INTERMEDIATE, s[1].cls & 255);
        EXPECT_EQ(CERT_CLASS_ROOT, s[2].cls & 255);
        EXPECT_EQ(with_key ? (CERT_PURPOSE_CLIENT | CERT_PURPOSE_ENGINE_KEY) : CERT_PURPOSE_CLIENT, s[0].purposes);
        EXPECT_EQ(CERT_PURPOSE_CLIENT, s[1].purposes);
        EXPECT_EQ(CERT_PURPOSE_CLIENT, s[2].purposes);
        EXPECT_EQ(with_key ? hex(leaf_key) : "", hex(s[0].key));
        EXPECT_TRUE(s[1].key.empty() && s[2].key.empty());
    }

    void clear_store()
    {
        for (TestProvider::Slot &s : provider.slots)
            s = TestProvider::Slot();
    }
};

Chain Pkcs12::chain;
std::string Pkcs12::leaf_der, Pkcs12::ca_der, Pkcs12::root_der, Pkcs12::leaf_key;

TEST_F(Pkcs12, OpensslForms)
{
    struct Form {
        const char *what, *options, *password;
    } forms[] = {
        {"default: PBES2 AES-256-CBC, SHA-256 MAC", "", "secret"},
        {"legacy: RC2-40 certificates, triple DES key", "-legacy", "secret"},
        {"RC4 key, triple DES certificates", "-legacy -keypbe PBE-SHA1-RC4-128 -certpbe PBE-SHA1-3DES", "secret"},
        {"single DES certificates", "-legacy -descert", "secret"},
        {"SHA-512 MAC, AES-128", "-macalg sha512 -certpbe AES-128-CBC -keypbe AES-128-CBC", "secret"},
        {"SHA-1 MAC, 3DES", "-macalg sha1 -certpbe DES-EDE3-CBC -keypbe DES-EDE3-CBC", "secret"},
        {"empty password", "", ""},
        {"non-ASCII password", "", "p\xc3\xa4ssw\xc3\xb6rd \xe2\x82\xac"},
        {"non-ASCII password, legacy", "-legacy", "p\xc3\xa4ssw\xc3\xb6rd"},
    };
    for (const Form &f : forms) {
        clear_store();
        std::string p12 = chain.export_p12("form.p12", f.options, f.password);
        ASSERT_FALSE(p12.empty()) << f.what;
        Result r = import(p12, {f.password});
        EXPECT_EQ(0, r.last) << f.what;
        EXPECT_EQ(1, r.asks) << f.what;
        EXPECT_EQ(1, r.chain_reports) << f.what;
        expect_chain_stored(f.what);
    }
}

// Imported into the engine's own store (its copy provider) through the
// engine's listing, as the certificate manager does: a second listing
// shows the leaf as class 3 with purposes 10 and the issuers with
// purposes 2, in the file's chain order.
TEST_F(Pkcs12, ImportIsListedByTheEngine)
{
    EngineContext ctx;
    ASSERT_EQ(1, EngineContext_Init(&ctx));
    CertList *listing = nullptr;
    ASSERT_EQ(0, Engine_ListCertificates(&ctx, &listing));
    int32_t before = CertList_Length(listing);
    CertList *own = store_list;
    store_list = listing;
    Result r = import(chain.export_p12("engine.p12", "", "secret"), {"secret"});
    store_list = own;
    EXPECT_EQ(0, r.last);
    CertList_Free(listing);
    CertStore_Close(&ctx.cert_store);

    ASSERT_EQ(0, Engine_ListCertificates(&ctx, &listing));
    ASSERT_EQ(before + 3, CertList_Length(listing));
    struct Expected {
        const std::string *der;
        uint32_t cls, purposes;
    } expected[] = {{&leaf_der, CERT_CLASS_OWN, CERT_PURPOSE_CLIENT | CERT_PURPOSE_ENGINE_KEY},
                    {&ca_der, CERT_CLASS_INTERMEDIATE, CERT_PURPOSE_CLIENT},
                    {&root_der, CERT_CLASS_ROOT, CERT_PURPOSE_CLIENT}};
    int found = 0;
    for (int32_t i = 0; i < CertList_Length(listing); i++) {
        CertListEntry e;
        ASSERT_EQ(1, CertList_GetEntry(listing, i, &e));
        if ((int32_t)e.data != CERT_PROVIDER_COPY)
            continue;
        ASSERT_LT(found, 3);
        const Expected &x = expected[found++];
        StoreEntry record;
        ASSERT_EQ(CERT_STORE_OK, CertStore_GetRecord(&ctx.cert_store, CERT_PROVIDER_COPY, e.length, &record));
        EXPECT_EQ(hex(*x.der), hex(std::string((const char *)record.der, (size_t)record.der_length))) << found;
        EXPECT_EQ(x.cls, record.cls & CERT_ENTRY_CLASS_MASK) << found;
        EXPECT_EQ(x.purposes, CertStore_GetEntryInfo(listing, i)) << found;
        CertStore_ReleaseRecord(&ctx.cert_store, CERT_PROVIDER_COPY, e.length, &record);
    }
    EXPECT_EQ(3, found);
    CertList_Free(listing);
    CertStore_Close(&ctx.cert_store);
    EngineContext_Term(&ctx);
}

TEST_F(Pkcs12, StateSequence)
{
    std::string p12 = chain.export_p12("seq.p12", "", "pw");
    Result r = import(p12, {"pw"});
    EXPECT_EQ(0, r.last);
    EXPECT_EQ((std::vector<int>{0, 1, 1, 2, 3, 4, 2, 3, 4, 2, 5, 6, 7}), r.states);
}

TEST_F(Pkcs12, WrongPasswordIsAskedAgain)
{
    std::string p12 = chain.export_p12("wrong.p12", "", "right");
    Result r = import(p12, {"wrong", "also wrong", "right"});
    EXPECT_EQ(0, r.last);
    EXPECT_EQ(3, r.asks);
    expect_chain_stored("wrong then right");
    clear_store();
    Result gave_up = import(p12, {"wrong"});
    EXPECT_EQ(PKCS12_MALFORMED, gave_up.last);
    EXPECT_EQ(2, gave_up.asks);
    EXPECT_EQ(0, provider.count());
}

TEST_F(Pkcs12, PythonCryptographyFiles)
{
    std::string script =
        "import sys\n"
        "from cryptography import x509\n"
        "from cryptography.hazmat.primitives import serialization as s, hashes\n"
        "from cryptography.hazmat.primitives.serialization import pkcs12\n"
        "d = sys.argv[1]\n"
        "key = s.load_pem_private_key(open(d + '/leaf.key', 'rb').read(), None)\n"
        "leaf, ca, root = [x509.load_pem_x509_certificate(open(d + '/' + n + '.pem', 'rb').read())"
        " for n in ('leaf', 'ca', 'root')]\n"
        "best = pkcs12.serialize_key_and_certificates(b'me', key, leaf, [ca, root], s.BestAvailableEncryption(b'py pw'))\n"
        "des = s.PrivateFormat.PKCS12.encryption_builder().key_cert_algorithm(pkcs12.PBES.PBESv1SHA1And3KeyTripleDESCBC)"
        ".hmac_hash(hashes.SHA1()).build(b'py pw')\n"
        "tdes = pkcs12.serialize_key_and_certificates(b'me', key, leaf, [ca, root], des)\n"
        "aes = s.PrivateFormat.PKCS12.encryption_builder().key_cert_algorithm(pkcs12.PBES.PBESv2SHA256AndAES256CBC)"
        ".hmac_hash(hashes.SHA256()).build(b'py pw')\n"
        "v2 = pkcs12.serialize_key_and_certificates(b'me', key, leaf, [ca, root], aes)\n"
        "other = s.load_pem_private_key(open(d + '/other.key', 'rb').read(), None)\n"
        "nomatch = pkcs12.serialize_key_and_certificates(b'x', other, None, [ca, root], s.BestAvailableEncryption(b'py pw'))\n"
        "print(best.hex()); print(tdes.hex()); print(v2.hex()); print(nomatch.hex())\n";
    std::vector<std::string> files = lines(python(script, "", {chain.dir}));
    ASSERT_EQ(4u, files.size());
    const char *names[] = {"best available", "triple DES", "PBES2 AES-256"};
    for (int k = 0; k < 3; k++) {
        clear_store();
        Result r = import(unhex(files[(size_t)k]), {"py pw"});
        EXPECT_EQ(0, r.last) << names[k];
        expect_chain_stored(names[k]);
    }
    clear_store();
    EXPECT_EQ(PKCS12_NO_MATCHING_CERTIFICATE, import(unhex(files[3]), {"py pw"}).last);
    EXPECT_EQ(0, provider.count());
}

TEST_F(Pkcs12, EdgeCases)
{
    std::string p7 = run("openssl crl2pkcs7 -nocrl -certfile " + chain.path("chain.pem") + " -outform DER");
    ASSERT_FALSE(p7.empty());
    // A PFX whose authSafe is the SignedData above.
    std::string body = std::string("\x02\x01\x03", 3) + p7;
    std::string signed_pfx = std::string("\x30\x82", 2) + (char)(body.size() >> 8) + (char)(body.size() & 255) + body;
    struct Case {
        const char *what;
        std::string file;
        std::deque<std::string> passwords;
        int32_t result;
        int last_state;
    } cases[] = {
        {"no MAC", chain.export_p12("nomac.p12", "-nomac", "pw"), {"pw"}, PKCS12_UNSUPPORTED, 1},
        {"signedData authSafe", signed_pfx, {"pw"}, PKCS12_UNDECODABLE, 0},
        {"certificates without a key", chain.export_p12("nokey.p12", "-nokeys", "pw"), {"pw"}, PKCS12_NO_KEY, 5},
        {"not a PFX", std::string("\x30\x03\x02\x01\x03", 5), {}, PKCS12_UNDECODABLE, 0},
        {"encryption iterations over the limit",
         chain.export_p12("iter.p12", "-iter " + std::to_string(PBE_MAX_ITERATIONS + 1) + " -nomaciter", "pw"),
         {"pw"}, PKCS12_BAD_PARAMETERS, 2},
    };
    for (const Case &c : cases) {
        ASSERT_FALSE(c.file.empty()) << c.what;
        Result r = import(c.file, c.passwords);
        EXPECT_EQ(c.result, r.last) << c.what;
        ASSERT_FALSE(r.states.empty());
        EXPECT_EQ(c.last_state, r.states.back()) << c.what;
        EXPECT_EQ(0, provider.count()) << c.what;
    }
}

TEST_F(Pkcs12, Pkcs7CertificatesImportWithoutAKey)
{
    std::string p7 = run("openssl crl2pkcs7 -nocrl -certfile " + chain.path("chain.pem") + " -outform DER");
    Result r = import(p7, {}, true);
    EXPECT_EQ(0, r.last);
    EXPECT_EQ(0, r.asks);
    EXPECT_EQ((std::vector<int>{0, 3, 5, 6, 7}), r.states);
    expect_chain_stored("crl2pkcs7", false);
    // Given in another order, the chain still leads with the leaf.
    clear_store();
    std::string reordered = run("cd " + chain.dir + " && cat root.pem leaf.pem ca.pem > mixed.pem && "
                                "openssl crl2pkcs7 -nocrl -certfile mixed.pem -outform DER");
    EXPECT_EQ(0, import(reordered, {}, true).last);
    expect_chain_stored("reordered", false);
    // A PKCS #12 file is not SignedData.
    clear_store();
    EXPECT_EQ(PKCS12_UNDECODABLE, import(chain.export_p12("p.p12", "", "pw"), {}, true).last);
    EXPECT_EQ(0, provider.count());
}

TEST_F(Pkcs12, FullProviderLeavesTheStoreAsItWas)
{
    for (int k = 0; k < 30; k++) {
        provider.slots[k].used = true;
        provider.slots[k].der = "earlier " + std::to_string(k);
    }
    std::string p12 = chain.export_p12("full.p12", "", "pw");
    Result r = import(p12, {"pw"});
    EXPECT_EQ(PKCS12_STORE_FULL, r.last);
    EXPECT_EQ(7, r.states.back());
    EXPECT_EQ(30, provider.count());
    for (int k = 0; k < 30; k++)
        EXPECT_EQ("earlier " + std::to_string(k), provider.slots[k].der);
}

// A certificate already stored keeps its entry (class and purposes as
// the user set them) whether the import adds the rest, brings nothing new,
// or fails on a full provider and takes back only what it added.
TEST_F(Pkcs12, StoredCertificatesAreKeptAsTheyWere)
{
    std::string p12 = chain.export_p12("kept.p12", "", "pw");
    struct Case {
        const char *what;
        std::vector<const std::string *> stored;   // added first, class 0, purposes 1
        int fillers;                               // then this many unrelated slots
        int32_t last;
        int32_t kept;
        int count;                                 // used slots at the end
    } cases[] = {
        {"root stored", {&root_der}, 0, 0, 1, 3},
        {"all stored", {&leaf_der, &ca_der, &root_der}, 0, PKCS12_ALREADY_STORED, 3, 3},
        {"full after a kept one", {&ca_der}, 30, PKCS12_STORE_FULL, 1, 31},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clear_store();
        for (const std::string *der : c.stored) {
            StoreAddRequest request = {CERT_PROVIDER_COPY, CERT_CLASS_ROOT, CERT_PURPOSE_SERVER, nullptr, u8(*der),
                                       (int32_t)der->size(), nullptr, 0};
            ASSERT_GE(CertStore_Add(store_list, &request, 0), 0);
        }
        for (int k = 0; k < c.fillers; k++) {
            TestProvider::Slot &slot = provider.slots[c.stored.size() + k];
            slot.used = true;
            slot.der = "earlier " + std::to_string(k);
        }
        Result r = import(p12, {"pw"});
        EXPECT_EQ(c.last, r.last);
        EXPECT_EQ(c.kept, r.kept);
        EXPECT_EQ(c.count, provider.count());
        for (size_t i = 0; i < c.stored.size(); i++) {
            const TestProvider::Slot &slot = provider.slots[i];
            EXPECT_TRUE(slot.used);
            EXPECT_EQ(hex(*c.stored[i]), hex(slot.der));
            EXPECT_EQ(CERT_CLASS_ROOT, slot.cls & 255);
            EXPECT_EQ(CERT_PURPOSE_SERVER, slot.purposes);
            EXPECT_TRUE(slot.key.empty());
        }
    }
}

// The MAC under one password, the safes under another: the safe that the
// first password cannot open is read again once the second arrives.
TEST_F(Pkcs12, SafeRetriedAfterWrongPadding)
{
    std::string p12 = chain.export_p12("two.p12", "-nomac -certpbe AES-256-CBC", "enc pw");
    // PFX {version, authSafe} without MAC: add a SHA-256 MAC under "mac pw".
    std::vector<Asn1Slot> pfx(Asn1SlotCount(ASN1_PFX));
    ASSERT_EQ(0, Asn1_Decode(asn1(ASN1_PFX), u8(p12), (int64_t)p12.size(), pfx.data()));
    const Asn1Slot &auth = pfx[Asn1MemberSlot(ASN1_PFX, 1)];
    const Asn1Slot &octets = pfx[Asn1MemberSlot(ASN1_PFX, 1) + Asn1MemberSlot(ASN1_CONTENT_INFO, 1)];
    std::string salt = "12345678";
    uint8_t key[32], mac[32];
    ASSERT_EQ(0, Pkcs12_DeriveKey(HASH_SHA256, 3, u8("mac pw"), 6, u8(salt), 8, 2048, 32, key));
    ASSERT_EQ(32, Pbe_Hmac(HASH_SHA256, key, 32, Asn1_Content(&octets), octets.length, mac));
    std::string mac_data = unhex("3041" "3031" "300d" "0609608648016503040201" "0500" "0420") +
                           std::string(reinterpret_cast<char *>(mac), 32) + unhex("0408") + salt + unhex("02020800");
    std::string body = unhex("020103") + std::string(reinterpret_cast<const char *>(auth.pointer), (size_t)Asn1_TotalSize(&auth)) + mac_data;
    std::string file = std::string("\x30\x82", 2) + (char)(body.size() >> 8) + (char)(body.size() & 255) + body;
    Result r = import(file, {"mac pw", "enc pw"});
    EXPECT_EQ(0, r.last);
    EXPECT_EQ(2, r.asks);
    expect_chain_stored("two passwords");
}

TEST_F(Pkcs12, DamagedFilesAddNothing)
{
    std::string p12 = chain.export_p12("damaged.p12", "-legacy", "pw");
    ASSERT_FALSE(p12.empty());
    for (size_t n = 1; n < p12.size(); n++) {
        std::vector<uint8_t> cut(p12.begin(), p12.begin() + (long)n);
        Result r = import(std::string(cut.begin(), cut.end()), {"pw"});
        EXPECT_NE(0, r.last) << n;
    }
    std::mt19937 rng(1292);
    for (int k = 0; k < 150; k++) {
        std::string flipped = p12;
        flipped[rng() % flipped.size()] ^= (char)(1 + rng() % 255);
        Result r = import(flipped, {"pw", "pw"});
        if (r.last != 0)
            EXPECT_EQ(0, provider.count()) << k;
        clear_store();
    }
    EXPECT_EQ(0, provider.count());
}

TEST_F(Pkcs12, InitAndPasswordCalls)
{
    Pkcs12Import r = {};
    Pkcs12Import_UsePkcs12(&r);
    EXPECT_EQ(0, Pkcs12Import_Init(&r, nullptr, 5));
    EXPECT_EQ(0, Pkcs12Import_Init(&r, u8("x"), 0));
    ASSERT_EQ(1, Pkcs12Import_Init(&r, u8("x"), 1));
    EXPECT_EQ(-1, r.key_length);
    EXPECT_EQ(-1, r.password_length);
    EXPECT_EQ(1, Pkcs12Import_SetPassword(&r, u8(""), 0));
    EXPECT_EQ(0, r.password_length);
    EXPECT_NE(nullptr, r.password);
    EXPECT_EQ(1, Pkcs12Import_SetPassword(&r, u8("abc"), 3));
    EXPECT_EQ(0, Pkcs12Import_SetPassword(&r, u8("abc"), -1));
    EXPECT_EQ(PKCS12_FAILED_STATE, r.state);
    EXPECT_EQ(PKCS12_MALFORMED, Pkcs12Import_Step(&r));
    r.state = 77;
    EXPECT_EQ(PKCS12_MALFORMED, Pkcs12Import_Step(&r));
    Pkcs12Import_Release(&r);
    EXPECT_EQ(nullptr, r.password);
}

}  // namespace

namespace {

// qvcrypt p12 and qvcrypt asn1 beside openssl's view of the same files.
TEST_F(Pkcs12, QvcryptTool)
{
    const std::string qvcrypt = TestPaths_Tools() + "/qvcrypt";
    chain.export_p12("tool.p12", "", "tool pw");
    std::string out = run(qvcrypt + " p12 " + chain.path("tool.p12") + " 'tool pw'");
    std::string modulus = trim(python("import sys, hashlib\n"
                                      "m = sys.stdin.read().strip().split('=')[1]\n"
                                      "print(hashlib.sha256(bytes.fromhex(m)).hexdigest())\n",
                                      run("openssl rsa -in " + chain.path("leaf.key") + " -noout -modulus")));
    ASSERT_EQ(64u, modulus.size());
    for (const std::string &line :
         {std::string("state 0"), std::string("password needed"), std::string("chain check: 0x"),
          std::string("class 3 purposes 10\nsubject: CN=Test User O=QV Test"),
          std::string("class 1 purposes 2\nsubject: CN=Issuing CA O=QV Test"),
          std::string("class 0 purposes 2\nsubject: CN=Root R1 O=QV Test"), "key modulus sha256: " + modulus,
          std::string("result 0")})
        EXPECT_NE(std::string::npos, out.find(line)) << line << "\n" << out;
    // Bad input: a message and a non-zero exit.
    for (const std::string &command :
         {qvcrypt + " p12 " + chain.path("tool.p12") + " wrong", qvcrypt + " p12 /nonexistent",
          qvcrypt + " asn1 pfx " + chain.path("leaf.key"), qvcrypt + " asn1 nosuchtype " + chain.path("tool.p12")}) {
        std::string result = run("(" + command + " >/dev/null 2>&1; echo exit $?)");
        EXPECT_EQ("exit 1", trim(result)) << command;
    }
    // asn1: every line at an offset where openssl asn1parse -i finds an
    // element of the same header and content lengths.
    std::string mine = run(qvcrypt + " asn1 pfx " + chain.path("tool.p12"));
    std::string theirs = run("openssl asn1parse -i -inform DER -in " + chain.path("tool.p12"));
    int matched = 0;
    for (const std::string &line : lines(mine)) {
        long offset;
        int depth, header;
        char length[16];
        if (std::sscanf(line.c_str(), " %ld:d=%d hl=%d l=%15s", &offset, &depth, &header, length) != 4)
            continue;
        char prefix[64];
        std::snprintf(prefix, sizeof(prefix), "%5ld:d=", offset);
        bool found = false;
        for (const std::string &t : lines(theirs))
            if (t.rfind(prefix, 0) == 0) {
                long o;
                int d, h;
                char l[16];
                found = std::sscanf(t.c_str(), " %ld:d=%d hl=%d l=%15s", &o, &d, &h, l) == 4 && h == header &&
                        std::string(l) == length;
            }
        EXPECT_TRUE(found) << line;
        matched += found;
    }
    EXPECT_GE(matched, 10);
}

}  // namespace

namespace {

// Each engine allocation of an import failing in turn: the import ends
// with an error (or succeeds when the failure hit nothing it needed),
// adds nothing when it fails, and leaks nothing.
TEST_F(Pkcs12, EveryAllocationFailing)
{
    std::string p12 = chain.export_p12("memory.p12", "-legacy", "pw");
    memory_short = true;
    int failures = FailEachAllocation([&] {
        clear_store();
        Result r = import(p12, {"pw", "pw", "pw"});
        if (r.last != 0) {
            EXPECT_EQ(0, provider.count());
        } else {
            // The key's certificate at least, with its key.
            ASSERT_GE(provider.count(), 1);
            EXPECT_EQ(hex(leaf_der), hex(provider.slots[0].der));
            EXPECT_EQ(hex(leaf_key), hex(provider.slots[0].key));
        }
    });
    EXPECT_GT(failures, 20);
    // The decoder alone.
    std::vector<Asn1Slot> pfx(Asn1SlotCount(ASN1_PFX));
    FailEachAllocation([&] {
        int32_t r = Asn1_Decode(asn1(ASN1_PFX), u8(p12), (int64_t)p12.size(), pfx.data());
        EXPECT_TRUE(r == 0 || r == ASN1_NO_MEMORY) << r;
    });
}

}  // namespace
