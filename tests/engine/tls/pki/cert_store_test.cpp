// cert_store_test.cpp: the certificate store and its reference and copy
// providers over certificates and CRLs that Python's cryptography makes at
// run time: slot tables, sessions and cursors, the copy provider's handle
// locks, filters against the Names cryptography writes, adding with
// duplicates and replacement, deleting, purposes, client chains (also
// through self-issued and cyclic issuers), and the engine's listing.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/heap_internal.h"
#include "engine/core/engine_certificates.h"
#include "engine/core/engine_context.h"
#include "engine/tls/pki/cert_chain.h"
#include "engine/tls/pki/cert_list.h"
#include "engine/tls/pki/cert_providers.h"
#include "engine/tls/pki/cert_store.h"
#include "engine/tls/pki/certificate.h"
#include "engine/tls/ssl_client.h"

#include "../crypto/crypto_oracle.h"
#include "support/core_host.h"
#include "support/test_host.h"

using namespace crypto_oracle;

namespace {

// Every fixture: "name der-hex subject-name-hex issuer-name-hex". The
// Names are cryptography's own encodings, the filters' oracle.
const char *const FIXTURES = R"(
import datetime
from cryptography import x509
from cryptography.x509.oid import NameOID
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
def name(cn): return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])
def cert(subject, issuer, serial, ca, days=3650):
    b = (x509.CertificateBuilder().subject_name(name(subject)).issuer_name(name(issuer))
         .public_key(key.public_key()).serial_number(serial)
         .not_valid_before(datetime.datetime(2024, 1, 1))
         .not_valid_after(datetime.datetime(2024, 1, 1) + datetime.timedelta(days=days)))
    b = b.add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True)
    return b.sign(key, hashes.SHA256())
def crl(issuer, day):
    b = (x509.CertificateRevocationListBuilder().issuer_name(name(issuer))
         .last_update(datetime.datetime(2024, 1, day)).next_update(datetime.datetime(2024, 2, day)))
    revoked = (x509.RevokedCertificateBuilder().serial_number(3)
               .revocation_date(datetime.datetime(2024, 1, 1)).build())
    b = b.add_revoked_certificate(revoked)
    return b.sign(key, hashes.SHA256())
def out(label, c):
    der = c.public_bytes(serialization.Encoding.DER)
    subject = c.subject.public_bytes() if hasattr(c, 'subject') else b''
    print(label, der.hex(), subject.hex() or '-', c.issuer.public_bytes().hex())
out('root', cert('Store Root', 'Store Root', 1, True))
out('root_again', cert('Store Root', 'Store Root', 1, True, days=100))
out('inter', cert('Store Inter', 'Store Root', 2, True))
out('leaf', cert('Store Client', 'Store Inter', 3, False))
out('orphan', cert('Orphan Client', 'Missing CA', 4, False))
out('self_inter', cert('Self Inter', 'Self Inter', 5, True))
out('self_leaf', cert('Self Leaf', 'Self Inter', 6, False))
out('cycle_a', cert('Cycle A', 'Cycle B', 7, True))
out('cycle_b', cert('Cycle B', 'Cycle A', 8, True))
out('cycle_leaf', cert('Cycle Leaf', 'Cycle A', 9, False))
for n in range(40):
    out('fill%d' % n, cert('Fill %d' % n, 'Store Root', 100 + n, False))
out('crl_root', crl('Store Root', 1))
out('crl_root_later', crl('Store Root', 2))
out('crl_inter', crl('Store Inter', 1))
print('rsa_key', key.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.TraditionalOpenSSL,
      serialization.NoEncryption()).hex(), '-', '-')
)";

// The raw bytes of one output line after unhexing. The two Names are empty where the script
// printed a dash: the subject of a CRL, and both for the RSA key, whose der holds the private key.
struct Fixture {
    std::string der, subject, issuer;
};

// Runs the script on first use and keeps the result for the rest of the process, so the tests
// compare against the same key and the same certificate bytes. If a run yields no usable line the
// map stays empty and the next call runs Python again.
const std::map<std::string, Fixture> &fixtures()
{
    static std::map<std::string, Fixture> made;
    if (made.empty()) {
        for (const std::string &line : lines(python(FIXTURES))) {
            // A line needs three spaces to give its four fields, so a blank line or a stray
            // message is skipped instead of becoming a fixture. For "inter 3082 3015 3014" the DER
            // runs from a + 1 for b - a - 1 characters, which is "3082".
            size_t a = line.find(' '), b = line.find(' ', a + 1), c = line.find(' ', b + 1);
            if (a == std::string::npos || b == std::string::npos || c == std::string::npos)
                continue;
            // A dash stands for a Name the object does not have and becomes an empty string, not
            // something to unhex.
            auto field = [](const std::string &h) {
                return h == "-" ? std::string() : unhex(h);
            };
            made[line.substr(0, a)] = Fixture{unhex(line.substr(a + 1, b - a - 1)),
                                              field(line.substr(b + 1, c - b - 1)), field(line.substr(c + 1))};
        }
    }
    return made;
}

// Looks a fixture up with find, so a misspelt name adds nothing to the map and gives a shared
// empty fixture. Both results live as long as the process, which lets callers keep the reference
// and lets reference slots point into its DER.
const Fixture &fx(const std::string &name)
{
    static const Fixture none;
    auto it = fixtures().find(name);
    return it == fixtures().end() ? none : it->second;
}

// Lends the string's own bytes: the pointer holds only while that string is alive and unchanged.
const uint8_t *u8(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

// A bare record for a provider: DER only (offsets as a CRL's).
StoreEntry record_of(const std::string &der, uint32_t cls = CERT_CLASS_OTHER, const char *label = nullptr)
{
    StoreEntry e;
    // Clears the whole record, padding included, because the reference provider's test compares
    // two records with memcmp.
    std::memset(&e, 0, sizeof e);
    e.cls = cls;
    e.der = u8(der);
    e.der_length = (int32_t)der.size();
    // An offset of -1 says the part is absent, and the providers then ignore its length. A record
    // made here is therefore accepted without anything having parsed the DER.
    e.serial_offset = e.issuer_offset = e.subject_offset = -1;
    if (label) {
        e.label = reinterpret_cast<const uint8_t *>(label);
        e.label_length = (int32_t)std::strlen(label);
    }
    return e;
}

// A missing handle gives -100, a count no test expects, so it cannot pass for an unlocked block,
// which gives 0.
int32_t lock_count(HeapHandle h) { return h ? heap_lock_count(h->arena, h->block) : -100; }

// Reaches past the provider's operations to the slot table itself. The reference points into a
// heap block, so callers either copy the slot or finish with it before their next provider call.
const CopySlot &copy_slot(CertProvider *p, int32_t id)
{
    return static_cast<const CopySlot *>(reinterpret_cast<SlotProvider *>(p)->slots->block)[id];
}

// Both providers, made and freed per test.
struct Providers {
    // Indexed by provider number. The system provider's place stays null, which the tests use as
    // the case of an empty provider slot.
    CertProvider *list[CERT_STORE_PROVIDERS] = {nullptr, nullptr, nullptr};
    Providers()
    {
        list[CERT_PROVIDER_REFERENCE] = RefSlots_New();
        list[CERT_PROVIDER_COPY] = CopySlots_New();
    }
    ~Providers()
    {
        RefSlots_Free(list[CERT_PROVIDER_REFERENCE]);
        CopySlots_Free(list[CERT_PROVIDER_COPY]);
    }
};

// Base of the store tests. It turns on the heap's moving mode around each test, so a raw pointer
// kept into an unlocked block across an allocation shows up as wrong data.
class CertStoreTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // Stops here with one clear message when Python or cryptography gives nothing; otherwise
        // the tests would fail one by one on empty DERs. It also makes the fixtures before the
        // moving mode is on.
        ASSERT_FALSE(fx("root").der.empty()) << "the Python fixtures were not made";
        HeapDebugMoveAll = 1;   // every unlocked block moves at each allocation
    }
    void TearDown() override
    {
        // The flag is global to the process, so it is reset before the base class tears down and
        // before any later test runs.
        HeapDebugMoveAll = 0;
        EngineTest::TearDown();
    }
};

// ---- Providers -------------------------------------------------------------------

TEST_F(CertStoreTest, SlotsFillReuseAndRefuseAsBothProvidersShould)
{
    Providers ps;
    // The same steps run against both providers, as they must agree on ids, result codes and
    // limits however they store a record.
    for (int32_t which : {CERT_PROVIDER_REFERENCE, CERT_PROVIDER_COPY}) {
        SCOPED_TRACE(which);
        CertProvider *p = ps.list[which];
        uintptr_t session = 0;
        ASSERT_EQ(0, p->open(p, CERT_OPEN_READ | CERT_OPEN_WRITE, &session));
        std::vector<StoreEntry> records;
        // One record more than the table holds: records 0 to 31 fill it and records[32] is the one
        // that finds no room. DERs and labels come from storage that outlives the loop, as the
        // reference provider keeps only pointers.
        for (int n = 0; n < 33; n++)
            records.push_back(record_of(fx("fill" + std::to_string(n)).der, CERT_CLASS_OTHER, "fill"));
        for (int32_t n = 0; n < CERT_PROVIDER_SLOTS; n++) {
            int32_t id = -1;
            ASSERT_EQ(0, p->add(p, session, &records[n], &id));
            // An empty table hands out ids in slot order, so the nth add gets id n.
            EXPECT_EQ(n, id);
        }
        int32_t id = -1;
        EXPECT_EQ(CERT_STORE_FULL, p->add(p, session, &records[32], &id));
        EXPECT_EQ(CERT_PROVIDER_SLOTS, SlotProvider_Used(p));
        // Removing slot 5 twice separates the answers: 0 for a record that was there,
        // CERT_STORE_NONE for a valid id with nothing in it. The next add must then take slot 5,
        // the only free one.
        EXPECT_EQ(0, p->remove(p, session, 5));
        EXPECT_EQ(CERT_STORE_NONE, p->remove(p, session, 5));
        EXPECT_EQ(0, p->add(p, session, &records[32], &id));
        EXPECT_EQ(5, id);
        StoreEntry got;
        ASSERT_EQ(0, p->get(p, session, 5, &got));
        EXPECT_EQ(records[32].der_length, got.der_length);
        // Compares the bytes too, so a reused slot that still showed fill5 would be found out.
        EXPECT_EQ(fx("fill32").der, std::string((const char *)got.der, (size_t)got.der_length));
        p->release(p, session, 5, &got);
        // Records a provider refuses.
        StoreEntry no_der = records[0];
        no_der.der = nullptr;
        StoreEntry empty = records[0];
        empty.der_length = 0;
        // Slot 7 is emptied first so that the refusals below come from the record and not from a
        // full table. It also gives the adds in the loop a place and stays empty for the
        // CERT_STORE_NONE checks after it.
        EXPECT_EQ(0, p->remove(p, session, 7));
        EXPECT_EQ(CERT_STORE_REFUSED, p->add(p, session, &no_der, &id));
        EXPECT_EQ(CERT_STORE_REFUSED, p->add(p, session, &empty, &id));
        // Parts outside the DER.
        const int32_t n = records[0].der_length;
        // Offset and length pairs with the expected verdict. With n bytes of DER, {n - 2, 2} ends
        // exactly at n and is taken, while {n - 2, 3} ends at n + 1 and is refused. An offset of
        // -1 is taken with any length. INT32_MAX + INT32_MAX wraps to -2 in 32 bits, so a check
        // that merely adds the two would let that pair through.
        struct Part {
            int32_t offset, length;
            bool taken;
        } parts[] = {
            {-1, 0, true},     {0, n, true},          {n - 2, 2, true}, {n - 2, 3, false},
            {0, n + 1, false}, {5, -1, false},        {-1, 4, true},    {INT32_MAX, INT32_MAX, false},
            {n, 0, true},      {INT32_MAX, 1, false},
        };
        for (const Part &part : parts) {
            // Each pair is tried on the serial, the issuer and the subject in turn, with the other
            // two left absent, so a check missing for one part cannot hide behind the others.
            for (int which_part = 0; which_part < 3; which_part++) {
                SCOPED_TRACE(testing::Message() << part.offset << " " << part.length << " part " << which_part);
                StoreEntry r = records[0];
                // Points at the chosen offset, and field[1] then writes the length. This relies on
                // StoreEntry keeping each part's length directly after its offset.
                int32_t *field = which_part == 0   ? &r.serial_offset
                                 : which_part == 1 ? &r.issuer_offset
                                                   : &r.subject_offset;
                field[0] = part.offset;
                field[1] = part.length;
                // Slot 0 is updated with its own DER. Both masks that replace the DER must check
                // the parts, and a refused update must leave the table sound for the check at the
                // end of the pass.
                EXPECT_EQ(part.taken ? 0 : CERT_STORE_REFUSED, p->update(p, session, 0, &r, CERT_FIELD_DER));
                EXPECT_EQ(part.taken ? 0 : CERT_STORE_REFUSED, p->update(p, session, 0, &r, CERT_FIELD_ALL));
                EXPECT_EQ(0, p->update(p, session, 0, &r, CERT_FIELD_PURPOSES));   // DER not replaced
                int32_t added = -1;
                EXPECT_EQ(part.taken ? 0 : CERT_STORE_REFUSED, p->add(p, session, &r, &added));
                // An accepted record went into the one free slot, so it is taken out again to give
                // the next pair the same room.
                if (added >= 0)
                    EXPECT_EQ(0, p->remove(p, session, added));
                EXPECT_EQ(1, SlotProvider_Check(p));
            }
        }
        EXPECT_EQ(CERT_STORE_NONE, p->get(p, session, 7, &got));
        EXPECT_EQ(CERT_STORE_NONE, p->update(p, session, 7, &records[0], CERT_FIELD_PURPOSES));
        // Ids outside the table are refused, unlike an empty slot inside it, which answers
        // CERT_STORE_NONE. Multiplying 1 << 30 by the size of a slot overflows 32 bits, so the
        // range must be checked before any address is worked out.
        for (int32_t bad : std::initializer_list<int32_t>{-1, CERT_PROVIDER_SLOTS, 1 << 30}) {
            EXPECT_EQ(CERT_STORE_REFUSED, p->get(p, session, bad, &got)) << bad;
            EXPECT_EQ(CERT_STORE_REFUSED, p->remove(p, session, bad)) << bad;
            EXPECT_EQ(CERT_STORE_REFUSED, p->update(p, session, bad, &records[0], CERT_FIELD_ALL)) << bad;
        }
        EXPECT_EQ(1, SlotProvider_Check(p));
        p->close(p, session);
    }
}

// Opens sessions with different rights on one provider and tries every kind of access through
// each. Reading covers get and the cursor calls, writing covers update, add and remove, and a
// session without the right must get CERT_STORE_REFUSED.
TEST_F(CertStoreTest, WrongClosedAndReadOnlySessionsAreRefused)
{
    Providers ps;
    for (int32_t which : {CERT_PROVIDER_REFERENCE, CERT_PROVIDER_COPY}) {
        SCOPED_TRACE(which);
        CertProvider *p = ps.list[which];
        uintptr_t rw = 0, read = 0, write = 0, closed = 0;
        ASSERT_EQ(0, p->open(p, CERT_OPEN_READ | CERT_OPEN_WRITE, &rw));
        ASSERT_EQ(0, p->open(p, CERT_OPEN_READ, &read));
        ASSERT_EQ(0, p->open(p, CERT_OPEN_WRITE, &write));
        ASSERT_EQ(0, p->open(p, CERT_OPEN_READ | CERT_OPEN_WRITE, &closed));
        // This session was valid once, so its value differs from one that was never issued: the
        // provider has to forget it on close.
        p->close(p, closed);
        StoreEntry r = record_of(fx("root").der);
        int32_t id = -1;
        ASSERT_EQ(0, p->add(p, rw, &r, &id));
        uintptr_t foreign = reinterpret_cast<uintptr_t>(&r);   // an address no open gave
        struct Case {
            const char *what;
            uintptr_t session;
            bool reads, writes;
        } cases[] = {
            {"read and write", rw, true, true}, {"read only", read, true, false},
            {"write only", write, false, true}, {"closed", closed, false, false},
            {"none", 0, false, false},          {"never issued", foreign, false, false},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            StoreEntry got;
            int32_t read_result = p->get(p, c.session, id, &got);
            EXPECT_EQ(c.reads ? 0 : CERT_STORE_REFUSED, read_result);
            // Only a get that succeeded is paired with a release; got is not filled in otherwise.
            if (read_result == 0)
                p->release(p, c.session, id, &got);
            uintptr_t cursor = 0;
            int32_t begun = p->begin(p, c.session, &cursor);
            EXPECT_EQ(c.reads ? 0 : CERT_STORE_REFUSED, begun);
            if (begun == 0) {
                // The mask admits every class, so for a session that may read, the search must
                // find the one stored record and a failure can only come from the session.
                StoreFilter any = {0xFF, STORE_MATCH_ANY, nullptr, 0, nullptr, nullptr};
                int32_t found = -1;
                EXPECT_EQ(0, p->next(p, c.session, cursor, &any, &found));
                p->end(p, c.session, cursor);
            }
            StoreEntry purposes = r;
            purposes.purposes = 5;
            EXPECT_EQ(c.writes ? 0 : CERT_STORE_REFUSED, p->update(p, c.session, id, &purposes, CERT_FIELD_PURPOSES));
            int32_t other = -1;
            int32_t added = p->add(p, c.session, &r, &other);
            EXPECT_EQ(c.writes ? 0 : CERT_STORE_REFUSED, added);
            // A session that may write removes the record it has just added. One that may not
            // tries the original instead, which must survive, so the table holds one record after
            // every case.
            EXPECT_EQ(c.writes ? 0 : CERT_STORE_REFUSED, p->remove(p, c.session, added == 0 ? other : id));
        }
        EXPECT_EQ(1, SlotProvider_Used(p));
        for (uintptr_t s : {rw, read, write})
            p->close(p, s);
    }
}

// Walks a cursor past the last match and keeps asking. The end has to be a lasting state, since
// callers loop until next gives something other than 0.
TEST_F(CertStoreTest, CursorAtTheEndKeepsAnsweringNone)
{
    Providers ps;
    for (int32_t which : {CERT_PROVIDER_REFERENCE, CERT_PROVIDER_COPY}) {
        SCOPED_TRACE(which);
        CertProvider *p = ps.list[which];
        uintptr_t s = 0;
        ASSERT_EQ(0, p->open(p, CERT_OPEN_READ | CERT_OPEN_WRITE, &s));
        // Slots 0, 1, 2 with classes 0, 2, 0.
        const uint32_t classes[] = {CERT_CLASS_ROOT, CERT_CLASS_OTHER, CERT_CLASS_ROOT};
        for (int n = 0; n < 3; n++) {
            StoreEntry r = record_of(fx("fill" + std::to_string(n)).der, classes[n]);
            int32_t id;
            ASSERT_EQ(0, p->add(p, s, &r, &id));
        }
        // The root class is 0, so the mask is 1 and slot 1, of class 2, is passed over. The calls
        // give 0, then 2, then CERT_STORE_NONE after the search has gone through the empty slots
        // behind them.
        StoreFilter roots = {1u << CERT_CLASS_ROOT, STORE_MATCH_ANY, nullptr, 0, nullptr, nullptr};
        uintptr_t cursor = 0;
        ASSERT_EQ(0, p->begin(p, s, &cursor));
        std::vector<int32_t> seen;
        int32_t id = -1, r;
        while ((r = p->next(p, s, cursor, &roots, &id)) == 0)
            seen.push_back(id);
        EXPECT_EQ(CERT_STORE_NONE, r);
        EXPECT_EQ((std::vector<int32_t>{0, 2}), seen);
        for (int again = 0; again < 3; again++)
            EXPECT_EQ(CERT_STORE_NONE, p->next(p, s, cursor, &roots, &id));
        // The cursor value is the address of a 32-bit slot position. At the end it rests at the
        // table size, and the repeated calls above must not have pushed it further.
        EXPECT_EQ(CERT_PROVIDER_SLOTS, *reinterpret_cast<int32_t *>(cursor));
        *reinterpret_cast<int32_t *>(cursor) = -1;
        // A position below zero is refused before it is used as an index. The cursor is still
        // handed to end afterwards, so its memory is given back.
        EXPECT_EQ(CERT_STORE_REFUSED, p->next(p, s, cursor, &roots, &id));
        p->end(p, s, cursor);
        p->close(p, s);
    }
}

// The copy provider's records pin its handles from get to release; the
// provider index it reports is its own whatever the add said.
TEST_F(CertStoreTest, CopyProviderGetAndReleaseLeaveLocksAsBefore)
{
    Providers ps;
    CertProvider *p = ps.list[CERT_PROVIDER_COPY];
    uintptr_t s = 0;
    ASSERT_EQ(0, p->open(p, CERT_OPEN_READ | CERT_OPEN_WRITE, &s));
    std::string der = fx("leaf").der, key = fx("rsa_key").der;
    // Claimed provider numbers, right, wrong and out of range. The copy provider ignores them, and
    // each get below must report CERT_PROVIDER_COPY. The five records stay in the table, one slot
    // each.
    for (int32_t said : {0, 1, 2, 7, -3}) {
        SCOPED_TRACE(said);
        std::string label = "label " + std::to_string(said);
        StoreEntry r = record_of(der, CERT_CLASS_OWN, label.c_str());
        r.provider = said;
        r.key = u8(key);
        r.key_length = (int32_t)key.size();
        int32_t id = -1;
        ASSERT_EQ(0, p->add(p, s, &r, &id));
        // Copied by value so that the three handles can be watched across the calls below,
        // whatever happens to the table's block meanwhile.
        const CopySlot before = copy_slot(p, id);
        ASSERT_NE(nullptr, before.label);
        ASSERT_NE(nullptr, before.der);
        ASSERT_NE(nullptr, before.key);
        // Between calls the copies are unlocked, so the heap is free to move them.
        for (HeapHandle h : {before.label, before.der, before.key})
            EXPECT_EQ(0, lock_count(h));
        StoreEntry got, got_again;
        ASSERT_EQ(0, p->get(p, s, id, &got));
        // Getting the same record twice shows that locks are counted: each handle stands at 2, and
        // only the second release makes the block movable again.
        ASSERT_EQ(0, p->get(p, s, id, &got_again));
        for (HeapHandle h : {before.label, before.der, before.key})
            EXPECT_EQ(2, lock_count(h));
        EXPECT_EQ(CERT_PROVIDER_COPY, got.provider);
        EXPECT_NE(u8(der), got.der);   // a copy, not the caller's bytes
        EXPECT_EQ(der, std::string((const char *)got.der, (size_t)got.der_length));
        EXPECT_EQ(label, std::string((const char *)got.label, (size_t)got.label_length));
        EXPECT_EQ(key, std::string((const char *)got.key, (size_t)got.key_length));
        // Deleting or updating a slot whose record is out is refused.
        EXPECT_EQ(CERT_STORE_REFUSED, p->remove(p, s, id));
        EXPECT_EQ(CERT_STORE_REFUSED, p->update(p, s, id, &r, CERT_FIELD_ALL));
        p->release(p, s, id, &got);
        p->release(p, s, id, &got_again);
        // A surplus release finds the count at 0 and must leave it there. At -1 the next get would
        // bring it only to 0, and its record would point into a block that can move.
        p->release(p, s, id, &got);   // one release too many unlocks nothing
        for (HeapHandle h : {before.label, before.der, before.key})
            EXPECT_EQ(0, lock_count(h));
        EXPECT_EQ(1, SlotProvider_Check(p));
    }
    p->close(p, s);
}

// The reference provider stores the caller's pointers, not copies, so whatever a record points to
// must outlive its slot. That is why the label here is static and the DER is the cached fixture
// itself.
TEST_F(CertStoreTest, ReferenceSlotKeepsTheRequestsPointers)
{
    Providers ps;
    CertProvider *p = ps.list[CERT_PROVIDER_REFERENCE];
    uintptr_t s = 0;
    ASSERT_EQ(0, p->open(p, CERT_OPEN_READ | CERT_OPEN_WRITE, &s));
    static const char label[] = "Built-in root";
    const std::string &der = fx("root").der;
    StoreEntry r = record_of(der, CERT_CLASS_ROOT, label);
    r.provider = CERT_PROVIDER_REFERENCE;
    r.purposes = 7;
    int32_t id = -1;
    ASSERT_EQ(0, p->add(p, s, &r, &id));
    StoreEntry got;
    ASSERT_EQ(0, p->get(p, s, id, &got));
    // Compares whole records, so the provider number set above has to be the provider's own, and
    // the bytes record_of cleared have to match as well.
    EXPECT_EQ(0, std::memcmp(&r, &got, sizeof r));   // all fifteen words as given
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(label), got.label);
    EXPECT_EQ(u8(der), got.der);
    p->release(p, s, id, &got);
    // Updates copy the selected fields only.
    StoreEntry change = record_of(fx("inter").der, CERT_CLASS_INTERMEDIATE);
    change.purposes = 2;
    // The change carries another DER and another class, but neither is selected, so both must stay
    // as they were. Its null label is selected and therefore clears the stored one.
    ASSERT_EQ(0, p->update(p, s, id, &change, CERT_FIELD_PURPOSES | CERT_FIELD_LABEL));
    ASSERT_EQ(0, p->get(p, s, id, &got));
    EXPECT_EQ(2u, got.purposes);
    EXPECT_EQ(nullptr, got.label);
    EXPECT_EQ(u8(der), got.der);
    EXPECT_EQ(CERT_CLASS_ROOT, got.cls);
    p->close(p, s);
}

// Updating a copy slot: mask 4 without a label removes it; the DER and the
// key are copied anew and the old handles freed.
TEST_F(CertStoreTest, CopyProviderUpdatesCopyAndRemoveFields)
{
    Providers ps;
    CertProvider *p = ps.list[CERT_PROVIDER_COPY];
    uintptr_t s = 0;
    ASSERT_EQ(0, p->open(p, CERT_OPEN_READ | CERT_OPEN_WRITE, &s));
    StoreEntry r = record_of(fx("root").der, CERT_CLASS_ROOT, "first label");
    int32_t id = -1;
    ASSERT_EQ(0, p->add(p, s, &r, &id));
    // Taken while the slot holds a label and a DER, two copies. The handle count at the end of the
    // test is measured against this.
    HeapUsage base = CoreHost_HeapUsage();
    struct Case {
        const char *what;
        const char *label;
        const char *der;
        uint32_t mask;
        const char *want_label;   // null: none
        const char *want_der;
    } cases[] = {
        {"mask 4, no label", nullptr, "inter", CERT_FIELD_LABEL, nullptr, "root"},
        {"mask 4, a label", "second", "inter", CERT_FIELD_LABEL, "second", "root"},
        {"mask 8", nullptr, "inter", CERT_FIELD_DER, "second", "inter"},
        {"mask 31", "third", "leaf", CERT_FIELD_ALL, "third", "leaf"},
        {"mask 1", nullptr, "root", CERT_FIELD_PURPOSES, "third", "leaf"},
    };
    // The rows build on one another, as all of them update the same slot. "mask 8" still expects
    // the label "second" because the row before it set that and this mask leaves labels alone.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StoreEntry u = record_of(fx(c.der).der, CERT_CLASS_OTHER, c.label);
        ASSERT_EQ(0, p->update(p, s, id, &u, c.mask));
        const CopySlot &slot = copy_slot(p, id);
        // A removed label must lose both its handle and its length, as a length left behind would
        // describe bytes that are gone.
        EXPECT_EQ(c.want_label == nullptr, slot.label == nullptr);
        EXPECT_EQ(c.want_label ? (int32_t)std::strlen(c.want_label) : 0, slot.label_length);
        StoreEntry got;
        ASSERT_EQ(0, p->get(p, s, id, &got));
        EXPECT_EQ(c.want_label ? std::string(c.want_label) : std::string(),
                  got.label ? std::string((const char *)got.label, (size_t)got.label_length) : std::string());
        EXPECT_EQ(fx(c.want_der).der, std::string((const char *)got.der, (size_t)got.der_length));
        p->release(p, s, id, &got);
        EXPECT_EQ(1, SlotProvider_Check(p));
    }
    // Removing the label again gives back what it held.
    StoreEntry none = record_of(fx("leaf").der);
    ASSERT_EQ(0, p->update(p, s, id, &none, CERT_FIELD_LABEL | CERT_FIELD_DER));
    // Replaces the DER once more, so the final count also shows that each earlier copy was freed
    // when the next took its place.
    StoreEntry first = record_of(fx("root").der);
    ASSERT_EQ(0, p->update(p, s, id, &first, CERT_FIELD_DER));
    EXPECT_EQ(base.handles - 1, CoreHost_HeapUsage().handles);   // no label left, one DER copy
    p->close(p, s);
}

// Copies that cannot be made leave the slot as it was and answer -6.
TEST_F(CertStoreTest, CopyProviderOutOfMemoryLeavesTheSlot)
{
    Providers ps;
    CertProvider *p = ps.list[CERT_PROVIDER_COPY];
    uintptr_t s = 0;
    ASSERT_EQ(0, p->open(p, CERT_OPEN_READ | CERT_OPEN_WRITE, &s));
    std::string key = fx("rsa_key").der;
    StoreEntry r = record_of(fx("root").der, CERT_CLASS_OWN, "label");
    r.key = u8(key);
    r.key_length = (int32_t)key.size();
    // Fails the first allocation, then the second, and so on. If an add made three allocations,
    // passes 1 to 3 would fail and pass 4 would succeed with its failure still waiting, which ends
    // the loop.
    for (int64_t at = 1;; at++) {
        SCOPED_TRACE(at);
        HeapUsage before = CoreHost_HeapUsage();
        TestHost_FailHeapAllocAt(at);
        int32_t id = -1;
        int32_t result = p->add(p, s, &r, &id);
        // Read before the injection is switched off: still pending means the call made fewer than
        // at allocations, so it ran undisturbed and must have succeeded.
        bool pending = TestHost_InjectedFailurePending();
        TestHost_FailHeapAllocAt(0);
        if (pending) {
            ASSERT_EQ(0, result);
            break;
        }
        EXPECT_EQ(CERT_STORE_NO_MEMORY, result);
        EXPECT_EQ(0, SlotProvider_Used(p));
        // A failed add must free the copies it had already made, so the usage is the same as
        // before the call.
        EXPECT_EQ(before, CoreHost_HeapUsage());
        // Bounds the loop, so an add that fails for some other reason cannot keep it running for
        // ever.
        ASSERT_LT(at, 10);
    }
    StoreEntry u = record_of(fx("leaf").der, CERT_CLASS_OWN, "new label");
    u.key = u8(key);
    u.key_length = (int32_t)key.size();
    // Works on slot 0, which the successful add above filled. All new copies must exist before an
    // old one is freed, or a failure halfway would leave the slot with mixed or missing fields.
    for (int64_t at = 1;; at++) {
        SCOPED_TRACE(at);
        HeapUsage before = CoreHost_HeapUsage();
        TestHost_FailHeapAllocAt(at);
        int32_t result = p->update(p, s, 0, &u, CERT_FIELD_ALL);
        bool pending = TestHost_InjectedFailurePending();
        TestHost_FailHeapAllocAt(0);
        if (pending) {
            ASSERT_EQ(0, result);
            break;
        }
        EXPECT_EQ(CERT_STORE_NO_MEMORY, result);
        EXPECT_EQ(before, CoreHost_HeapUsage());
        StoreEntry got;
        ASSERT_EQ(0, p->get(p, s, 0, &got));
        // After a failure both the DER and the label are still the old ones; the label shows that
        // no field was swapped ahead of the others.
        EXPECT_EQ(fx("root").der, std::string((const char *)got.der, (size_t)got.der_length));
        EXPECT_EQ("label", std::string((const char *)got.label, (size_t)got.label_length));
        p->release(p, s, 0, &got);
        ASSERT_LT(at, 10);
    }
    p->close(p, s);
}

// Frees single slots directly and leaves the rest to the table's own free. The usage taken before
// the provider was made must return, which covers the table, the copies and the session left open.
TEST_F(CertStoreTest, FreeSlotFreesEveryUsedSlotOnce)
{
    HeapUsage before = CoreHost_HeapUsage();
    CertProvider *p = CopySlots_New();
    ASSERT_NE(nullptr, p);
    uintptr_t s = 0;
    ASSERT_EQ(0, p->open(p, CERT_OPEN_READ | CERT_OPEN_WRITE, &s));
    for (int n = 0; n < 4; n++) {
        StoreEntry r = record_of(fx("fill" + std::to_string(n)).der, CERT_CLASS_OTHER, "l");
        int32_t id;
        ASSERT_EQ(0, p->add(p, s, &r, &id));
    }
    StoreEntry held;
    ASSERT_EQ(0, p->get(p, s, 2, &held));   // still out when the table goes
    // Slot 2 is freed although its record is still out, which remove would refuse. From here on
    // nothing may read through held.
    for (int32_t i : {1, 2})
        EXPECT_EQ(0, CopySlots_FreeSlot(p, i)) << i;
    // A slot freed already answers CERT_STORE_NONE instead of being freed again, while bad indices
    // and a null provider are refused.
    EXPECT_EQ(CERT_STORE_NONE, CopySlots_FreeSlot(p, 1));
    EXPECT_EQ(CERT_STORE_REFUSED, CopySlots_FreeSlot(p, -1));
    EXPECT_EQ(CERT_STORE_REFUSED, CopySlots_FreeSlot(p, CERT_PROVIDER_SLOTS));
    EXPECT_EQ(CERT_STORE_REFUSED, CopySlots_FreeSlot(nullptr, 0));
    EXPECT_EQ(2, SlotProvider_Used(p));
    EXPECT_EQ(1, SlotProvider_Check(p));
    CopySlots_Free(p);   // slots 0 and 3 and the open session
    EXPECT_EQ(before, CoreHost_HeapUsage());
}

// ---- Sessions of the store -------------------------------------------------------

// A provider that records its opens and closes and fails open on demand.
struct Spy {
    // Must stay the first member: the store passes back a pointer to it, and the functions below
    // cast that pointer to the whole Spy.
    CertProvider ops;
    int32_t index;
    // What open answers. Any value but 0 makes it fail, and then no session is written.
    int32_t open_result;
    // Shared by all spies of a test and owned by the test, so it records the order of calls across
    // providers.
    std::vector<std::string> *log;
};

// Logs the call even when it is about to fail. Provider 1 gives session 101, a value that is never
// 0 and differs for each provider, so a close with the wrong session shows in the log.
int32_t spy_open(CertProvider *p, uint32_t, uintptr_t *session)
{
    Spy *spy = reinterpret_cast<Spy *>(p);
    spy->log->push_back("open " + std::to_string(spy->index));
    if (spy->open_result == 0)
        *session = 100 + (uintptr_t)spy->index;
    return spy->open_result;
}
// Logs the session as well as the index: "close 1 101" proves that provider 1 got its own session
// back.
void spy_close(CertProvider *p, uintptr_t session)
{
    Spy *spy = reinterpret_cast<Spy *>(p);
    spy->log->push_back("close " + std::to_string(spy->index) + " " + std::to_string(session));
}
// This and the operations below do no work. They exist because registration refuses a provider
// with a null operation, and opening and closing a store does not need them.
int32_t spy_add(CertProvider *, uintptr_t, const StoreEntry *, int32_t *) { return -1; }
int32_t spy_remove(CertProvider *, uintptr_t, int32_t) { return -1; }
int32_t spy_begin(CertProvider *, uintptr_t, uintptr_t *) { return -1; }
int32_t spy_next(CertProvider *, uintptr_t, uintptr_t, const StoreFilter *, int32_t *) { return -5; }
void spy_end(CertProvider *, uintptr_t, uintptr_t) {}
int32_t spy_get(CertProvider *, uintptr_t, int32_t, StoreEntry *) { return -5; }
void spy_release(CertProvider *, uintptr_t, int32_t, StoreEntry *) {}
int32_t spy_update(CertProvider *, uintptr_t, int32_t, const StoreEntry *, uint32_t) { return -1; }
// The template each spy copies into its ops: the ten operations in the order CertProvider declares
// them, then its last member.
const CertProvider SPY_OPS = {spy_open, spy_close, spy_add, spy_remove,  spy_begin,
                              spy_next, spy_end,   spy_get, spy_release, spy_update, 0};

// Opening a store is all or nothing. When provider 2 fails, sessions 101 and 100 are closed in
// reverse order, the failed provider itself is not closed, and its error is returned. A normal
// close goes forward, from provider 0 to 2.
TEST_F(CertStoreTest, OpenFailingOnALaterProviderClosesTheEarlierOnes)
{
    struct Case {
        // The provider whose open fails, or -1 for none.
        int32_t failing;
        int32_t error;
        std::vector<std::string> log;
    } cases[] = {
        {1, CERT_STORE_NO_MEMORY, {"open 0", "open 1", "close 0 100"}},
        {2, CERT_STORE_UNREADABLE, {"open 0", "open 1", "open 2", "close 1 101", "close 0 100"}},
        {0, CERT_STORE_REFUSED, {"open 0"}},
        {-1, 0, {"open 0", "open 1", "open 2", "close 0 100", "close 1 101", "close 2 102"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.failing);
        std::vector<std::string> log;
        Spy spies[CERT_STORE_PROVIDERS];
        CertProvider *providers[CERT_STORE_PROVIDERS] = {};
        for (int32_t i = 0; i < CERT_STORE_PROVIDERS; i++) {
            // The store keeps a pointer to each spy's ops, so the array has to outlive the store
            // declared after it.
            spies[i] = Spy{SPY_OPS, i, i == c.failing ? c.error : 0, &log};
            ASSERT_EQ(0, CertStore_RegisterProvider(providers, i, &spies[i].ops));
        }
        CertStore store = {0, providers, {0, 0, 0}};
        EXPECT_EQ(c.error, CertStore_Open(&store, CERT_OPEN_READ));
        EXPECT_EQ(c.error == 0 ? CERT_STORE_OPEN : 0u, store.flags);
        EXPECT_EQ(1, CertStore_Check(&store));
        if (c.error == 0) {
            // The refused second open must not reach a provider; a further "open 0" would make the
            // log comparison fail.
            EXPECT_EQ(CERT_STORE_REFUSED, CertStore_Open(&store, CERT_OPEN_READ));   // open already
            CertStore_Close(&store);
        }
        // Runs in every case: after a failed open as well as after a finished close there is no
        // session left, and the call must log nothing.
        CertStore_Close(&store);   // closed: nothing
        EXPECT_EQ(c.log, log);
        EXPECT_EQ(0u, store.flags);
        EXPECT_EQ(1, CertStore_Check(&store));
    }
}

// Gives the checker records built by hand. The rules they show: a closed store has no sessions, an
// open one needs a provider array, only the open flag is known, and a session may stand only where
// there is a provider.
TEST_F(CertStoreTest, StoreCheckerFindsBrokenRecords)
{
    Providers ps;
    CertProvider *none[CERT_STORE_PROVIDERS] = {nullptr, nullptr, nullptr};
    struct Case {
        const char *what;
        CertStore store;
        int sound;
    } cases[] = {
        {"closed", {0, ps.list, {0, 0, 0}}, 1},
        {"closed, no providers", {0, nullptr, {0, 0, 0}}, 1},
        {"open", {CERT_STORE_OPEN, ps.list, {1, 2, 0}}, 1},
        {"unknown flag", {2, ps.list, {0, 0, 0}}, 0},
        {"closed with a session", {0, ps.list, {0, 5, 0}}, 0},
        {"open without providers", {CERT_STORE_OPEN, nullptr, {0, 0, 0}}, 0},
        {"a session of an empty slot", {CERT_STORE_OPEN, none, {0, 0, 9}}, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.sound, CertStore_Check(&c.store)) << c.what;
    // A null store counts as broken, not as a closed one.
    EXPECT_EQ(0, CertStore_Check(nullptr));
}

// Registration takes indices 0 to 2 and complete providers only. A refusal must leave the array
// alone, which the untouched place 1 shows at the end.
TEST_F(CertStoreTest, RegisterRefusesBadIndicesAndIncompleteProviders)
{
    CertProvider *providers[CERT_STORE_PROVIDERS] = {};
    std::vector<std::string> log;
    Spy spy = {SPY_OPS, 0, 0, &log};
    EXPECT_EQ(0, CertStore_RegisterProvider(providers, 2, &spy.ops));
    EXPECT_EQ(&spy.ops, providers[2]);
    EXPECT_EQ(CERT_STORE_REFUSED, CertStore_RegisterProvider(providers, 3, &spy.ops));
    EXPECT_EQ(CERT_STORE_REFUSED, CertStore_RegisterProvider(providers, -1, &spy.ops));
    EXPECT_EQ(CERT_STORE_REFUSED, CertStore_RegisterProvider(providers, 0, nullptr));
    EXPECT_EQ(CERT_STORE_REFUSED, CertStore_RegisterProvider(nullptr, 0, &spy.ops));
    // Clears one operation at a time by treating the start of the provider as ten pointers in a
    // row. The operations therefore have to stay first in CertProvider, with nothing between them.
    for (size_t op = 0; op < 10; op++) {
        Spy missing = spy;
        reinterpret_cast<void **>(&missing.ops)[op] = nullptr;
        EXPECT_EQ(CERT_STORE_REFUSED, CertStore_RegisterProvider(providers, 1, &missing.ops)) << op;
    }
    EXPECT_EQ(nullptr, providers[1]);
}

// ---- Filters ---------------------------------------------------------------------

// A store over the two built-in providers, open for reading and writing.
struct OpenStore {
    // Declared before the store that points into it, so it is built first and destroyed last.
    // Since the store holds the address of ps.list, an OpenStore must not be copied or moved.
    Providers ps;
    CertStore store = {0, ps.list, {0, 0, 0}};
    // A listing of the whole store, empty at first. Adding and deleting go through it, so an index
    // into it names an entry in these tests.
    CertList *list = nullptr;
    OpenStore()
    {
        EXPECT_EQ(0, CertStore_Open(&store, CERT_OPEN_READ | CERT_OPEN_WRITE));
        // The mask 0x1F selects classes 0 to 4, CRLs included.
        EXPECT_EQ(0, CertStore_List(&store, 0x1F, 0, &list));
    }
    // Checks the store and both slot tables at the end of every test that uses this, so damage
    // done on the way is reported even if the test did not look for it. The sessions are closed
    // before ps frees the providers.
    ~OpenStore()
    {
        EXPECT_EQ(1, CertStore_Check(&store));
        EXPECT_EQ(1, SlotProvider_Check(ps.list[CERT_PROVIDER_REFERENCE]));
        EXPECT_EQ(1, SlotProvider_Check(ps.list[CERT_PROVIDER_COPY]));
        CertList_Free(list);
        CertStore_Close(&store);
    }
    // Adds a fixture and returns its list index, or the negative code of CertStore_Add. The
    // request points at the cached DER, so it also suits the reference provider; a label passed to
    // that provider has to live as long.
    int32_t add(const std::string &name, uint32_t cls, int32_t provider = CERT_PROVIDER_COPY, uint32_t purposes = 0,
                const char *label = nullptr, int replace = 0)
    {
        const std::string &der = fx(name).der;
        StoreAddRequest r = {provider, cls, purposes, label, u8(der), (int32_t)der.size(), nullptr, 0};
        return CertStore_Add(list, &r, replace);
    }
    // The provider and id behind a list index.
    CertListEntry entry(int32_t index)
    {
        CertListEntry e = {0, 0, 0, 0};
        CertList_GetEntry(list, index, &e);
        return e;
    }
};

// Puts one labelled root, one intermediate and one CRL into the store, then runs each filter
// against all three records. The Names to compare with come from cryptography, not from the
// engine's own parser.
TEST_F(CertStoreTest, FiltersMatchAsTheNamesCryptographyWroteSay)
{
    OpenStore s;
    ASSERT_EQ(0, s.add("root", CERT_CLASS_ROOT, CERT_PROVIDER_COPY, 0, "Store Root label"));
    ASSERT_EQ(1, s.add("inter", CERT_CLASS_INTERMEDIATE, CERT_PROVIDER_REFERENCE));
    ASSERT_EQ(2, s.add("crl_root", CERT_CLASS_CRL));
    StoreEntry root, inter, crl;
    // A store entry keeps the provider number in data and the slot id in length. Here the root is
    // provider 1, slot 0, the intermediate provider 0, slot 0, and the CRL provider 1, slot 1.
    CertListEntry e0 = s.entry(0), e1 = s.entry(1), e2 = s.entry(2);
    // The records stay out until the end of the test, because every comparison below reads through
    // their DER pointers.
    ASSERT_EQ(0, CertStore_GetRecord(&s.store, (int32_t)e0.data, e0.length, &root));
    ASSERT_EQ(0, CertStore_GetRecord(&s.store, (int32_t)e1.data, e1.length, &inter));
    ASSERT_EQ(0, CertStore_GetRecord(&s.store, (int32_t)e2.data, e2.length, &crl));
    // The offsets the store worked out give cryptography's Names.
    auto part = [](const StoreEntry &e, int32_t offset, int32_t length) {
        return offset < 0 ? std::string() : std::string((const char *)e.der + offset, (size_t)length);
    };
    EXPECT_EQ(fx("root").subject, part(root, root.subject_offset, root.subject_length));
    EXPECT_EQ(fx("root").issuer, part(root, root.issuer_offset, root.issuer_length));
    EXPECT_EQ(fx("inter").issuer, part(inter, inter.issuer_offset, inter.issuer_length));
    EXPECT_EQ(fx("crl_root").issuer, part(crl, crl.issuer_offset, crl.issuer_length));
    // A CRL has neither a subject nor a serial number of its own, so both parts are marked absent.
    EXPECT_EQ(-1, crl.subject_offset);
    EXPECT_EQ(-1, crl.serial_offset);
    EXPECT_EQ(CERT_PROVIDER_REFERENCE, inter.provider);

    // This certificate shares serial 1 and the issuer with the stored root but has another
    // validity, so a match by serial cannot come from equal DERs.
    Certificate *again = Cert_New(0);
    ASSERT_EQ(0u, Cert_Parse(again, u8(fx("root_again").der), (int32_t)fx("root_again").der.size()));
    Certificate *leaf = Cert_New(0);
    ASSERT_EQ(0u, Cert_Parse(leaf, u8(fx("leaf").der), (int32_t)fx("leaf").der.size()));
    // A CRL of the same issuer with later dates. Matching by CRL issuer compares the issuer alone,
    // so it finds the stored CRL and also the two certificates that Store Root issued.
    Crl later;
    ASSERT_EQ(0, Crl_Parse(&later, u8(fx("crl_root_later").der), (int32_t)fx("crl_root_later").der.size()));
    Crl other;
    ASSERT_EQ(0, Crl_Parse(&other, u8(fx("crl_inter").der), (int32_t)fx("crl_inter").der.size()));
    const std::string &root_name = fx("root").subject, &inter_name = fx("inter").subject;
    const std::string &root_der = fx("root").der;
    // Builds a filter over a run of bytes. cut drops bytes from the end, so the rows with 1 show
    // that a mere prefix of a Name or a DER does not match. The filter borrows the string, so that
    // must outlive it.
    auto named = [](int32_t kind, const std::string &name, int32_t cut = 0) {
        return StoreFilter{0xFF, kind, name.data(), (int32_t)name.size() - cut, nullptr, nullptr};
    };
    // The numbers are the expected match for each record. "issuer inter" finds nothing because no
    // stored item was issued by Store Inter. "empty label" must not match the two records without
    // a label, and a label is compared whole, as the prefix row shows.
    struct Case {
        const char *what;
        StoreFilter filter;
        int root, inter, crl;
    } cases[] = {
        {"any", {0xFF, STORE_MATCH_ANY, nullptr, 0, nullptr, nullptr}, 1, 1, 1},
        {"class mask roots", {1, STORE_MATCH_ANY, nullptr, 0, nullptr, nullptr}, 1, 0, 0},
        {"class mask none", {0, STORE_MATCH_ANY, nullptr, 0, nullptr, nullptr}, 0, 0, 0},
        {"label", {0xFF, STORE_MATCH_LABEL, "Store Root label", 0, nullptr, nullptr}, 1, 0, 0},
        {"label prefix", {0xFF, STORE_MATCH_LABEL, "Store Root", 0, nullptr, nullptr}, 0, 0, 0},
        {"label longer", {0xFF, STORE_MATCH_LABEL, "Store Root label!", 0, nullptr, nullptr}, 0, 0, 0},
        {"empty label", {0xFF, STORE_MATCH_LABEL, "", 0, nullptr, nullptr}, 0, 0, 0},
        {"issuer root", named(STORE_MATCH_ISSUER, root_name), 1, 1, 1},
        {"issuer inter", named(STORE_MATCH_ISSUER, inter_name), 0, 0, 0},
        {"subject root", named(STORE_MATCH_SUBJECT, root_name), 1, 0, 0},
        {"subject inter", named(STORE_MATCH_SUBJECT, inter_name), 0, 1, 0},
        {"subject cut", named(STORE_MATCH_SUBJECT, root_name, 1), 0, 0, 0},
        {"serial and issuer", {0xFF, STORE_MATCH_SERIAL, again, 0, nullptr, nullptr}, 1, 0, 0},
        {"other serial", {0xFF, STORE_MATCH_SERIAL, leaf, 0, nullptr, nullptr}, 0, 0, 0},
        {"crl issuer", {0xFF, STORE_MATCH_CRL_ISSUER, &later, 0, nullptr, nullptr}, 1, 1, 1},
        {"crl of another issuer", {0x10, STORE_MATCH_CRL_ISSUER, &other, 0, nullptr, nullptr}, 0, 0, 0},
        {"der", named(STORE_MATCH_DER, root_der), 1, 0, 0},
        {"der too", named(STORE_MATCH_DER_TOO, root_der), 1, 0, 0},
        {"der cut", named(STORE_MATCH_DER, root_der, 1), 0, 0, 0},
        {"unknown kind", named(8, root_der), 0, 0, 0},
        {"negative kind", {0xFF, -1, nullptr, 0, nullptr, nullptr}, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.root, StoreFilter_Match(&c.filter, &root));
        EXPECT_EQ(c.inter, StoreFilter_Match(&c.filter, &inter));
        EXPECT_EQ(c.crl, StoreFilter_Match(&c.filter, &crl));
    }
    // Offsets outside the DER never match (nor are read).
    StoreEntry bad = inter;
    // The length stays that of the whole Name, so the part would end well past the DER. The bounds
    // must be checked before the bytes are compared.
    bad.subject_offset = bad.der_length - 2;
    StoreFilter subject = {0xFF, STORE_MATCH_SUBJECT, inter_name.data(), (int32_t)inter_name.size(), nullptr, nullptr};
    EXPECT_EQ(0, StoreFilter_Match(&subject, &bad));
    EXPECT_EQ(0, StoreFilter_Match(nullptr, &root));
    EXPECT_EQ(0, StoreFilter_Match(&subject, nullptr));
    Cert_Free(again);
    Cert_Free(leaf);
    CertStore_ReleaseRecord(&s.store, (int32_t)e0.data, e0.length, &root);
    CertStore_ReleaseRecord(&s.store, (int32_t)e1.data, e1.length, &inter);
    CertStore_ReleaseRecord(&s.store, (int32_t)e2.data, e2.length, &crl);
}

// ---- Walks, listing --------------------------------------------------------------

struct Seen {
    // The context of the callback below: the visited slots in order, and how many visits to allow.
    std::vector<std::pair<CertProvider *, int32_t>> entries;
    size_t stop_after;
};
// A result other than 0 stops the walk, which happens on the visit that brings the count to
// stop_after.
int note(CertProvider *p, uintptr_t, int32_t id, void *context)
{
    Seen *seen = static_cast<Seen *>(context);
    seen->entries.push_back({p, id});
    return seen->entries.size() >= seen->stop_after;
}

// Provider order comes before the order of adding: fill0 was added first, but the walk visits
// fill1 before it because the reference provider is number 0.
TEST_F(CertStoreTest, WalksAndSearchesGoInProviderOrder)
{
    OpenStore s;
    ASSERT_EQ(0, s.add("fill0", CERT_CLASS_OTHER, CERT_PROVIDER_COPY));
    ASSERT_EQ(1, s.add("fill1", CERT_CLASS_OTHER, CERT_PROVIDER_REFERENCE));
    ASSERT_EQ(2, s.add("fill2", CERT_CLASS_ROOT, CERT_PROVIDER_COPY));
    CertProvider *ref = s.ps.list[0], *copy = s.ps.list[1];
    // The limit of 100 is out of reach for three records, so this walk runs to the end and answers
    // CERT_STORE_NONE. With a limit of 2 the callback stops it, and the answer is 0.
    Seen all = {{}, 100};
    StoreFilter filter = {0xF, STORE_MATCH_ANY, nullptr, 0, note, &all};
    EXPECT_EQ(CERT_STORE_NONE, CertStore_Walk(s.store.providers, s.store.sessions, &filter));
    EXPECT_EQ((std::vector<std::pair<CertProvider *, int32_t>>{{ref, 0}, {copy, 0}, {copy, 1}}), all.entries);
    Seen two = {{}, 2};
    filter.context = &two;
    EXPECT_EQ(0, CertStore_Walk(s.store.providers, s.store.sessions, &filter));
    EXPECT_EQ(2u, two.entries.size());
    filter.callback = nullptr;   // a walk without a callback only counts to the end
    EXPECT_EQ(CERT_STORE_NONE, CertStore_Walk(s.store.providers, s.store.sessions, &filter));
    int32_t provider = -1, id = -1;
    StoreFilter roots = {1, STORE_MATCH_ANY, nullptr, 0, nullptr, nullptr};
    EXPECT_EQ(0, CertStore_FindFirst(s.store.providers, s.store.sessions, &roots, &provider, &id));
    // fill2 is the only root. It is the second record of the copy provider, hence slot 1, although
    // its list index is 2.
    EXPECT_EQ(CERT_PROVIDER_COPY, provider);
    EXPECT_EQ(1, id);
    StoreFilter crls = {0x10, STORE_MATCH_ANY, nullptr, 0, nullptr, nullptr};
    EXPECT_EQ(CERT_STORE_NONE, CertStore_FindFirst(s.store.providers, s.store.sessions, &crls, &provider, &id));
    // A provider error ends both (sessions that were never issued).
    uintptr_t stale[CERT_STORE_PROVIDERS] = {1, 2, 3};
    EXPECT_EQ(CERT_STORE_REFUSED, CertStore_Walk(s.store.providers, stale, &roots));
    EXPECT_EQ(CERT_STORE_REFUSED, CertStore_FindFirst(s.store.providers, stale, &roots, &provider, &id));
    // A listing: classes selected, in provider order, store-backed entries.
    CertList *listing = nullptr;
    // Selects class 2 alone, which leaves out the root. Both remaining entries have slot id 0,
    // because each is the first record of its own provider.
    ASSERT_EQ(0, CertStore_List(&s.store, 1u << CERT_CLASS_OTHER, 0, &listing));
    ASSERT_EQ(2, CertList_Length(listing));
    EXPECT_EQ(CERT_LIST_STORE, CertList_Type(listing));
    EXPECT_EQ(&s.store, CertList_Store(listing));
    CertListEntry e;
    ASSERT_TRUE(CertList_GetEntry(listing, 0, &e));
    EXPECT_EQ((uint32_t)CERT_CLASS_OTHER | CERT_ENTRY_FROM_STORE, e.flags);
    EXPECT_EQ(0u, e.verification);
    EXPECT_EQ((uintptr_t)CERT_PROVIDER_REFERENCE, e.data);
    EXPECT_EQ(0, e.length);
    ASSERT_TRUE(CertList_GetEntry(listing, 1, &e));
    EXPECT_EQ((uintptr_t)CERT_PROVIDER_COPY, e.data);
    EXPECT_EQ(0, e.length);
    CertList_Free(listing);
    // Shares the provider array but has no sessions, so listing and reading are refused although
    // the records are there.
    CertStore closed = {0, s.ps.list, {0, 0, 0}};
    EXPECT_EQ(CERT_STORE_REFUSED, CertStore_List(&closed, 0xF, 0, &listing));
    StoreEntry record;
    EXPECT_EQ(CERT_STORE_REFUSED, CertStore_GetRecord(&closed, 1, 0, &record));
    EXPECT_EQ(CERT_STORE_REFUSED, CertStore_GetRecord(&s.store, 2, 0, &record));   // empty slot
    EXPECT_EQ(CERT_STORE_REFUSED, CertStore_GetRecord(&s.store, 3, 0, &record));
}

// ---- Adding, deleting, purposes --------------------------------------------------

TEST_F(CertStoreTest, AddFindsDuplicatesAndReplaces)
{
    // Adds to one store through a run of rows, each starting from what the row before left, and
    // counts the used slots of both providers after each.
    OpenStore s;
    CertProvider *copy = s.ps.list[CERT_PROVIDER_COPY], *ref = s.ps.list[CERT_PROVIDER_REFERENCE];
    ASSERT_EQ(0, s.add("root", CERT_CLASS_ROOT));
    ASSERT_EQ(1, s.add("inter", CERT_CLASS_INTERMEDIATE));
    // A certificate counts as held when serial and issuer match, whatever its class or provider; a
    // CRL when its issuer matches. That gives -3, or a replacement if asked. -4 is DER that does
    // not read as what its class needs, and -1 a request that is refused. Moving root to the
    // reference provider takes copy_used from 2 to 1 and ref_used from 0 to 1, while its index
    // stays 0.
    struct Case {
        const char *what;
        const char *name;
        uint32_t cls;
        int32_t provider;
        int replace;
        int32_t result;
        int32_t provider_after;   // of the list entry at the result
        int32_t copy_used, ref_used;
        const char *der_after;   // what the list entry's record holds
    } cases[] = {
        {"same again", "root", CERT_CLASS_ROOT, CERT_PROVIDER_COPY, 0, -3, -1, 2, 0, nullptr},
        {"same serial and issuer", "root_again", CERT_CLASS_ROOT, CERT_PROVIDER_COPY, 0, -3, -1, 2, 0, nullptr},
        {"as another class", "root", CERT_CLASS_OTHER, CERT_PROVIDER_REFERENCE, 0, -3, -1, 2, 0, nullptr},
        {"replace in place", "root_again", CERT_CLASS_ROOT, CERT_PROVIDER_COPY, 1, 0, CERT_PROVIDER_COPY, 2, 0,
         "root_again"},
        {"replace across providers", "root", CERT_CLASS_ROOT, CERT_PROVIDER_REFERENCE, 1, 0, CERT_PROVIDER_REFERENCE, 1,
         1, "root"},
        {"replace across again", "inter", CERT_CLASS_INTERMEDIATE, CERT_PROVIDER_REFERENCE, 1, 1,
         CERT_PROVIDER_REFERENCE, 0, 2, "inter"},
        {"a CRL", "crl_root", CERT_CLASS_CRL, CERT_PROVIDER_COPY, 0, 2, CERT_PROVIDER_COPY, 1, 2, "crl_root"},
        {"a second CRL of the issuer", "crl_root_later", CERT_CLASS_CRL, CERT_PROVIDER_COPY, 0, -3, -1, 1, 2, nullptr},
        {"the CRL of another issuer", "crl_inter", CERT_CLASS_CRL, CERT_PROVIDER_COPY, 0, 3, CERT_PROVIDER_COPY, 2, 2,
         "crl_inter"},
        {"a later CRL replacing", "crl_root_later", CERT_CLASS_CRL, CERT_PROVIDER_COPY, 1, 2, CERT_PROVIDER_COPY, 2, 2,
         "crl_root_later"},
        {"a CRL as a certificate", "crl_inter", CERT_CLASS_OTHER, CERT_PROVIDER_COPY, 0, -4, -1, 2, 2, nullptr},
        {"a certificate as a CRL", "leaf", CERT_CLASS_CRL, CERT_PROVIDER_COPY, 0, -4, -1, 2, 2, nullptr},
        {"a key as a certificate", "rsa_key", CERT_CLASS_OTHER, CERT_PROVIDER_COPY, 0, -4, -1, 2, 2, nullptr},
        {"class 5", "leaf", 5, CERT_PROVIDER_COPY, 0, -1, -1, 2, 2, nullptr},
        {"provider 2 (empty)", "leaf", CERT_CLASS_OTHER, CERT_PROVIDER_SYSTEM, 0, -1, -1, 2, 2, nullptr},
        {"provider 3", "leaf", CERT_CLASS_OTHER, 3, 0, -1, -1, 2, 2, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.result, s.add(c.name, c.cls, c.provider, 0, nullptr, c.replace));
        EXPECT_EQ(c.copy_used, SlotProvider_Used(copy));
        EXPECT_EQ(c.ref_used, SlotProvider_Used(ref));
        // A negative result names no list entry. The counts above have shown already that the
        // refused request took no slot.
        if (c.result < 0)
            continue;
        CertListEntry e = s.entry(c.result);
        EXPECT_EQ((c.cls & 0xFF) | CERT_ENTRY_FROM_STORE, e.flags);
        EXPECT_EQ((uintptr_t)c.provider_after, e.data);
        StoreEntry record;
        ASSERT_EQ(0, CertStore_GetRecord(&s.store, (int32_t)e.data, e.length, &record));
        EXPECT_EQ(fx(c.der_after).der, std::string((const char *)record.der, (size_t)record.der_length));
        CertStore_ReleaseRecord(&s.store, (int32_t)e.data, e.length, &record);
    }
    EXPECT_EQ(4, CertList_Length(s.list));
    // Requests refused before any provider sees them.
    StoreAddRequest none = {CERT_PROVIDER_COPY, CERT_CLASS_OTHER, 0, nullptr, nullptr, 10, nullptr, 0};
    EXPECT_EQ(-1, CertStore_Add(s.list, &none, 0));
    EXPECT_EQ(-1, CertStore_Add(s.list, nullptr, 0));
    // Adding works through a store listing only; a client list is refused even with a good
    // request.
    CertList *client = CertList_New(CERT_LIST_CLIENT);
    const std::string &leaf = fx("leaf").der;
    StoreAddRequest good = {CERT_PROVIDER_COPY, CERT_CLASS_OTHER,     0,       nullptr,
                            u8(leaf),           (int32_t)leaf.size(), nullptr, 0};
    EXPECT_EQ(-1, CertStore_Add(client, &good, 0));
    CertList_Free(client);
    EXPECT_EQ(1, SlotProvider_Check(copy));
    EXPECT_EQ(1, SlotProvider_Check(ref));
}

// The key is parsed on adding when the purposes include CERT_PURPOSE_ENGINE_KEY. Without that bit
// its bytes are stored unread.
TEST_F(CertStoreTest, AKeyTheEngineUsesMustReadAsAnRsaKey)
{
    OpenStore s;
    const std::string &leaf = fx("leaf").der, &key = fx("rsa_key").der;
    // Half of the DER: the outer header still announces the full length, so this cannot read as a
    // key.
    std::string cut = key.substr(0, key.size() / 2);
    const std::string &orphan = fx("orphan").der;
    struct Case {
        const char *what;
        const std::string *der;
        uint32_t purposes;
        const std::string *key;
        int32_t result;
    } cases[] = {
        {"engine key, cut", &leaf, CERT_PURPOSE_ENGINE_KEY, &cut, -1},
        {"engine key, sound", &leaf, CERT_PURPOSE_ENGINE_KEY | CERT_PURPOSE_CLIENT, &key, 0},
        {"a key the host reads, not checked", &orphan, CERT_PURPOSE_CLIENT, &cut, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StoreAddRequest r = {CERT_PROVIDER_COPY, CERT_CLASS_OWN,         c.purposes, "mine",
                             u8(*c.der),         (int32_t)c.der->size(), u8(*c.key), (int32_t)c.key->size()};
        EXPECT_EQ(c.result, CertStore_Add(s.list, &r, 0));
    }
    StoreEntry record;
    ASSERT_EQ(0, CertStore_GetRecord(&s.store, CERT_PROVIDER_COPY, 0, &record));
    EXPECT_EQ(key, std::string((const char *)record.key, (size_t)record.key_length));
    EXPECT_EQ("mine", std::string((const char *)record.label, (size_t)record.label_length));
    CertStore_ReleaseRecord(&s.store, CERT_PROVIDER_COPY, 0, &record);
}

// Fills the copy provider and tries one more. The full table comes back as -5 from adding, and one
// deletion is enough to make room.
TEST_F(CertStoreTest, AFullProviderAnswersFive)
{
    OpenStore s;
    for (int n = 0; n < CERT_PROVIDER_SLOTS; n++)
        ASSERT_EQ(n, s.add("fill" + std::to_string(n), CERT_CLASS_OTHER)) << n;
    EXPECT_EQ(-5, s.add("fill32", CERT_CLASS_OTHER));
    EXPECT_EQ(1, CertStore_DeleteEntry(s.list, 5));
    // Deleting freed list entry 5 and provider slot 5 together, and the new record takes both. The
    // list therefore keeps its length of 32.
    EXPECT_EQ(5, s.add("fill33", CERT_CLASS_OTHER));   // the free list slot and the free provider slot
    EXPECT_EQ(5, s.entry(5).length);
    EXPECT_EQ(CERT_PROVIDER_SLOTS, CertList_Length(s.list));
}

// Deleting answers 1 when it removed a list entry and 0 when there was none to remove, with
// negative codes kept for refusals.
TEST_F(CertStoreTest, DeleteTwiceGivesOneThenZero)
{
    OpenStore s;
    ASSERT_EQ(0, s.add("root", CERT_CLASS_ROOT));
    ASSERT_EQ(1, s.add("inter", CERT_CLASS_INTERMEDIATE, CERT_PROVIDER_REFERENCE));
    EXPECT_EQ(1, CertStore_DeleteEntry(s.list, 0));
    // The entry is marked free, not cut out, so the other indices keep their meaning: the
    // intermediate is still at index 1 below.
    EXPECT_EQ(CERT_ENTRY_FREE, s.entry(0).flags);
    EXPECT_EQ(0, CertStore_DeleteEntry(s.list, 0));
    EXPECT_EQ(0, CertStore_DeleteEntry(s.list, 2));
    EXPECT_EQ(0, CertStore_DeleteEntry(s.list, -1));
    EXPECT_EQ(0, SlotProvider_Used(s.ps.list[CERT_PROVIDER_COPY]));
    // Gone from the provider already: still 1.
    CertProvider *ref = s.ps.list[CERT_PROVIDER_REFERENCE];
    // Removes the record behind the list's back. The list entry is still there to delete, so the
    // missing record does not count as a failure.
    ASSERT_EQ(0, ref->remove(ref, s.store.sessions[CERT_PROVIDER_REFERENCE], 0));
    EXPECT_EQ(1, CertStore_DeleteEntry(s.list, 1));
    // A read-only store: the provider's refusal comes back.
    ASSERT_EQ(0, s.add("leaf", CERT_CLASS_OTHER));
    CertStore_Close(&s.store);
    EXPECT_EQ(CERT_STORE_REFUSED, CertStore_DeleteEntry(s.list, 0));
    ASSERT_EQ(0, CertStore_Open(&s.store, CERT_OPEN_READ));
    // Opened for reading only, the store cannot remove the record. The refused delete leaves it in
    // its slot, as the count below shows.
    EXPECT_EQ(CERT_STORE_REFUSED, CertStore_DeleteEntry(s.list, 0));
    EXPECT_EQ(1, SlotProvider_Used(s.ps.list[CERT_PROVIDER_COPY]));
    EXPECT_EQ(-1, s.add("fill1", CERT_CLASS_OTHER));
    CertStore_Close(&s.store);
    ASSERT_EQ(0, CertStore_Open(&s.store, CERT_OPEN_READ | CERT_OPEN_WRITE));
}

// Counts the updates of the provider it wraps.
int32_t (*real_update)(CertProvider *, uintptr_t, int32_t, const StoreEntry *, uint32_t);
// One mask for each update call, in order. It is shared by the whole process, so the test clears
// it before it starts counting.
std::vector<uint32_t> update_masks;
// Records the mask and then makes the real call, so the provider behaves as usual while it is
// watched.
int32_t counting_update(CertProvider *p, uintptr_t s, int32_t id, const StoreEntry *e, uint32_t mask)
{
    update_masks.push_back(mask);
    return real_update(p, s, id, e, mask);
}

TEST_F(CertStoreTest, SetEntryInfoUpdatesOnlyWhenThePurposesChange)
{
    OpenStore s;
    CertProvider *copy = s.ps.list[CERT_PROVIDER_COPY];
    real_update = copy->update;
    // Operations are looked up in the provider on each call, so replacing this pointer catches
    // every update the store makes. It is put back at the end of the test.
    copy->update = counting_update;
    update_masks.clear();
    ASSERT_EQ(0, s.add("root", CERT_CLASS_ROOT, CERT_PROVIDER_COPY, CERT_PURPOSE_SERVER | CERT_PURPOSE_FURTHER));
    // The rows build on one another, starting from purposes 5, and updates is the running total.
    // Setting the client bit turns 5 into 7 with one update; clearing it gives 5 again with the
    // second; clearing it once more changes nothing and must not reach the provider.
    struct Case {
        uint32_t bits;
        int set;
        uint32_t after;
        size_t updates;
    } cases[] = {
        {CERT_PURPOSE_SERVER, 1, 5, 0},
        {CERT_PURPOSE_SERVER | CERT_PURPOSE_FURTHER, 1, 5, 0},
        {CERT_PURPOSE_CLIENT, 1, 7, 1},
        {CERT_PURPOSE_CLIENT, 0, 5, 2},
        {CERT_PURPOSE_CLIENT, 0, 5, 2},
        {0, 1, 5, 2},
        {0xFF, 0, 0, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " " << c.set);
        EXPECT_EQ(0, CertStore_SetEntryInfo(s.list, 0, c.bits, c.set));
        EXPECT_EQ(c.after, CertStore_GetEntryInfo(s.list, 0));
        EXPECT_EQ(c.updates, update_masks.size());
    }
    for (uint32_t mask : update_masks)
        EXPECT_EQ(CERT_FIELD_PURPOSES, mask);
    EXPECT_EQ(CERT_STORE_REFUSED, CertStore_SetEntryInfo(s.list, 1, 1, 1));
    // An index without an entry reads as 0, the same answer as an entry without purposes.
    EXPECT_EQ(0u, CertStore_GetEntryInfo(s.list, 1));
    EXPECT_EQ(CERT_STORE_NONE, CertStore_UpdatePurposes(&s.store, CERT_PROVIDER_COPY, 9, 1, 1));
    copy->update = real_update;
}

// ---- Client chains ---------------------------------------------------------------

// One chain as "name/class/verification" words, with names by DER.
std::string chain_text(CertStore *store, CertList *chain)
{
    std::string out;
    for (int32_t i = 0; i < CertList_Length(chain); i++) {
        CertListEntry e;
        CertList_GetEntry(chain, i, &e);
        StoreEntry record;
        // Remains when the record cannot be fetched or its DER is no fixture's, so the comparison
        // fails with a visible mark instead of leaving the entry out.
        std::string name = "?";
        if (CertStore_GetRecord(store, (int32_t)e.data, e.length, &record) == 0) {
            std::string der((const char *)record.der, (size_t)record.der_length);
            for (const auto &f : fixtures())
                if (f.second.der == der)
                    name = f.first;
            CertStore_ReleaseRecord(store, (int32_t)e.data, e.length, &record);
        }
        // Enough room for the longest fixture name of 14 characters, two numbers of up to eight
        // hex digits, the separators and the terminating zero.
        char word[64];
        std::snprintf(word, sizeof word, "%s%s/%x/%x", i ? " " : "", name.c_str(), e.flags, e.verification);
        out += word;
    }
    return out;
}

// Builds chains from different starting points. Each step looks for the current entry's issuer in
// the store, across providers, and a chain ends quietly when none is found or nothing new can be
// added.
TEST_F(CertStoreTest, ClientChainsFollowIssuersAndEnd)
{
    OpenStore s;
    const uint32_t client = CERT_PURPOSE_CLIENT;
    ASSERT_EQ(0, s.add("leaf", CERT_CLASS_OWN, CERT_PROVIDER_COPY, client));
    ASSERT_EQ(1, s.add("inter", CERT_CLASS_INTERMEDIATE, CERT_PROVIDER_REFERENCE, client));
    ASSERT_EQ(2, s.add("root", CERT_CLASS_ROOT, CERT_PROVIDER_COPY));
    ASSERT_EQ(3, s.add("orphan", CERT_CLASS_OWN, CERT_PROVIDER_COPY, client));
    ASSERT_EQ(4, s.add("self_inter", CERT_CLASS_INTERMEDIATE));
    ASSERT_EQ(5, s.add("self_leaf", CERT_CLASS_OWN));
    ASSERT_EQ(6, s.add("cycle_a", CERT_CLASS_INTERMEDIATE));
    ASSERT_EQ(7, s.add("cycle_b", CERT_CLASS_INTERMEDIATE, CERT_PROVIDER_REFERENCE));
    ASSERT_EQ(8, s.add("cycle_leaf", CERT_CLASS_OWN));
    // The verification word, in hex, of entries added without the client purpose. Those added with
    // it show 0.
    const char *untrusted = "10000000";
    // Expected chains by list index. The flags 403 are class 3 with the from-store bit 0x400. From
    // index 8 the issuers lead from cycle_leaf to cycle_a to cycle_b, whose issuer is cycle_a
    // again, so the chain ends at three entries. The orphan has no issuer here and forms a chain
    // of one, which is no error.
    struct Case {
        int32_t index;
        std::string chain;
    } cases[] = {
        {0, "leaf/403/0 inter/401/0 root/400/" + std::string(untrusted)},
        {3, "orphan/403/0"},
        {1, "inter/401/0 root/400/" + std::string(untrusted)},
        {2, "root/400/" + std::string(untrusted)},
        // An intermediate that names itself as its issuer, and a cycle: both end.
        {5, "self_leaf/403/" + std::string(untrusted) + " self_inter/401/" + untrusted},
        {8, "cycle_leaf/403/" + std::string(untrusted) + " cycle_a/401/" + untrusted + " cycle_b/401/" + untrusted},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        CertListEntry e = s.entry(c.index);
        CertList *chain = nullptr;
        ASSERT_EQ(0, CertStore_BuildChain(&s.store, 0, 0, (int32_t)e.data, e.length, 0, &chain));
        EXPECT_EQ(CERT_LIST_CLIENT, CertList_Type(chain));
        EXPECT_EQ(&s.store, CertList_Store(chain));
        EXPECT_EQ(c.chain, chain_text(&s.store, chain));
        CertList_Free(chain);
    }
    CertList *chain = nullptr;
    // Slot 30 is empty, so there is no starting certificate and no chain is made. Provider 2 does
    // not exist in this store, which is a refusal instead.
    EXPECT_EQ(CERT_STORE_NONE, CertStore_BuildChain(&s.store, 0, 0, CERT_PROVIDER_COPY, 30, 0, &chain));
    EXPECT_EQ(nullptr, chain);
    EXPECT_EQ(CERT_STORE_REFUSED, CertStore_BuildChain(&s.store, 0, 0, CERT_PROVIDER_SYSTEM, 0, 0, &chain));

    // Every own certificate's chain, in listing order.
    CertListSet *set = nullptr;
    ASSERT_EQ(0, CertStore_ListClientChains(&s.store, &set));
    std::vector<std::string> chains;
    for (int32_t i = 0; i < CertListSet_Length(set); i++) {
        EXPECT_EQ(0u, CertListSet_Flags(i, set));
        chains.push_back(chain_text(&s.store, CertListSet_Get(i, set)));
    }
    // The four entries of class own, in the order they were added. Lacking the client purpose or a
    // stored issuer does not leave one out.
    EXPECT_EQ((std::vector<std::string>{cases[0].chain, cases[1].chain, cases[4].chain, cases[5].chain}), chains);
    CertListSet_Free(set);

    CertStore_Close(&s.store);
    // Both chain calls need the store's sessions and are refused once it is closed.
    EXPECT_EQ(CERT_STORE_REFUSED, CertStore_ListClientChains(&s.store, &set));
    EXPECT_EQ(CERT_STORE_REFUSED, CertStore_BuildChain(&s.store, 0, 0, CERT_PROVIDER_COPY, 0, 0, &chain));
    ASSERT_EQ(0, CertStore_Open(&s.store, CERT_OPEN_READ | CERT_OPEN_WRITE));
}

// The parts openssl asn1parse finds in a certificate: serial content,
// issuer and subject (header included), as "offset+length" words.
std::string asn1_parts(const std::string &der)
{
    std::string out;
    // Counts the fields of the certificate body without the version: 1 serial, 2 signature
    // algorithm, 3 issuer, 4 validity, 5 subject. Later elements, also those of the outer
    // signature algorithm at the same depth, count beyond 5 and are ignored.
    int seen = 0;
    for (const std::string &line : lines(run("openssl asn1parse -inform DER", der))) {
        long offset, header, length;
        char depth[8];
        // Depth 0 is the certificate and depth 1 its body, so the fields wanted stand at depth 2.
        // Lines that do not scan in full are passed over.
        if (std::sscanf(line.c_str(), " %ld:d=%7[0-9] hl=%ld l=%ld", &offset, depth, &header, &length) != 4 ||
            std::string(depth) != "2")
            continue;
        if (line.find("cont [ 0 ]") != std::string::npos)
            continue;   // the version
        seen++;
        // A serial at offset 13 with a 2-byte header and 20 bytes of content gives "15+20", the
        // content alone. An issuer at 50 with a 2-byte header and 60 bytes gives "50+62", header
        // included.
        if (seen == 1)
            out += std::to_string(offset + header) + "+" + std::to_string(length);
        else if (seen == 3 || seen == 5)
            out += " " + std::to_string(offset) + "+" + std::to_string(header + length);
    }
    return out;
}

// Writes the store's offsets in the same form and order as asn1_parts, so the two can be compared
// as strings.
std::string entry_parts(const StoreEntry &e)
{
    return std::to_string(e.serial_offset) + "+" + std::to_string(e.serial_length) + " " +
           std::to_string(e.issuer_offset) + "+" + std::to_string(e.issuer_length) + " " +
           std::to_string(e.subject_offset) + "+" + std::to_string(e.subject_length);
}

// Certificates openssl made (names of several attributes and string
// types): the store finds the parts openssl finds and chains them.
TEST_F(CertStoreTest, CertificatesOpensslMadeKeepTheirPartsAndChain)
{
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
    // characters.
    char dir[] = "/tmp/cert_store_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    std::string d = dir;
    // The commands are joined with &&, so "made" is printed only if every one of them succeeded,
    // including those whose messages are discarded.
    std::string made =
        run("cd " + d +
            " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -subj '/C=DE/O=Store Org/CN=Openssl Root'"
            " -days 30 -out ca.pem 2>/dev/null"
            " && openssl req -newkey rsa:2048 -nodes -keyout leaf.key -subj '/C=DE/O=Store Org/CN=Openssl Client'"
            " -out leaf.csr 2>/dev/null"
            " && printf 'basicConstraints=CA:FALSE\\nextendedKeyUsage=clientAuth\\n' > ext"
            " && openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 -extfile ext"
            " -outform DER -out leaf.der 2>/dev/null"
            " && openssl x509 -in ca.pem -outform DER -out ca.der && echo made");
    std::string ca = run("cat " + d + "/ca.der"), leaf = run("cat " + d + "/leaf.der");
    // The files have been read into strings by now. Removing the folder before the assertions
    // keeps a failed run from leaving it behind.
    std::system(("rm -rf " + d).c_str());
    ASSERT_EQ("made\n", made);
    ASSERT_FALSE(ca.empty());
    ASSERT_FALSE(leaf.empty());
    // Declared after ca and leaf, so it is destroyed before them. The reference provider points
    // into leaf and must not outlive it.
    OpenStore s;
    StoreAddRequest root_request = {CERT_PROVIDER_COPY,
                                    CERT_CLASS_ROOT,
                                    CERT_PURPOSE_SERVER,
                                    "openssl root",
                                    u8(ca),
                                    (int32_t)ca.size(),
                                    nullptr,
                                    0};
    StoreAddRequest leaf_request = {CERT_PROVIDER_REFERENCE,
                                    CERT_CLASS_OWN,
                                    CERT_PURPOSE_CLIENT,
                                    nullptr,
                                    u8(leaf),
                                    (int32_t)leaf.size(),
                                    nullptr,
                                    0};
    ASSERT_EQ(0, CertStore_Add(s.list, &root_request, 0));
    ASSERT_EQ(1, CertStore_Add(s.list, &leaf_request, 0));
    const std::string *ders[] = {&ca, &leaf};
    for (int32_t index = 0; index < 2; index++) {
        SCOPED_TRACE(index);
        CertListEntry e = s.entry(index);
        StoreEntry record;
        ASSERT_EQ(0, CertStore_GetRecord(&s.store, (int32_t)e.data, e.length, &record));
        std::string expected = asn1_parts(*ders[index]);
        // An empty result would mean that the openssl output was not understood, which is worth
        // telling apart from a wrong offset.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(expected, entry_parts(record));
        CertStore_ReleaseRecord(&s.store, (int32_t)e.data, e.length, &record);
    }
    CertList *chain = nullptr;
    // Starts at the leaf, slot 0 of the reference provider, and finds its issuer in the copy
    // provider.
    ASSERT_EQ(0, CertStore_BuildChain(&s.store, 0, 0, CERT_PROVIDER_REFERENCE, 0, 0, &chain));
    ASSERT_EQ(2, CertList_Length(chain));
    CertListEntry top;
    ASSERT_TRUE(CertList_GetEntry(chain, 1, &top));
    EXPECT_EQ((uintptr_t)CERT_PROVIDER_COPY, top.data);
    EXPECT_EQ(0, top.length);
    EXPECT_EQ(CHAIN_UNTRUSTED_ISSUER, top.verification);   // a root not trusted for client authentication
    CertList_Free(chain);
}

// A chain stops at the depth limit even through distinct issuers.
TEST_F(CertStoreTest, ChainsStopAtTheDepthLimit)
{
    // Twenty certificates, each issued by the next: Step 0 by Step 1, up to Step 19 by Step 20.
    // Names and serials are all different and none issues itself, so neither a cycle nor a
    // duplicate ends the chain early.
    const char *const LADDER = R"(
import datetime
from cryptography import x509
from cryptography.x509.oid import NameOID
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
key = rsa.generate_private_key(public_exponent=65537, key_size=1024)
def name(cn): return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])
for n in range(20):
    c = (x509.CertificateBuilder().subject_name(name('Step %d' % n)).issuer_name(name('Step %d' % (n + 1)))
         .public_key(key.public_key()).serial_number(n + 1)
         .not_valid_before(datetime.datetime(2024, 1, 1)).not_valid_after(datetime.datetime(2030, 1, 1))
         .sign(key, hashes.SHA256()))
    print(c.public_bytes(serialization.Encoding.DER).hex())
)";
    std::vector<std::string> ders;
    for (const std::string &line : lines(python(LADDER)))
        if (!line.empty())
            ders.push_back(unhex(line));
    ASSERT_EQ(20u, ders.size());
    OpenStore s;
    for (size_t n = 0; n < ders.size(); n++) {
        // Only the first is an own certificate, the start of the chain. The other nineteen are the
        // intermediates to climb.
        StoreAddRequest r = {CERT_PROVIDER_COPY,
                             n ? CERT_CLASS_INTERMEDIATE : CERT_CLASS_OWN,
                             0,
                             nullptr,
                             u8(ders[n]),
                             (int32_t)ders[n].size(),
                             nullptr,
                             0};
        ASSERT_EQ((int32_t)n, CertStore_Add(s.list, &r, 0));
    }
    CertList *chain = nullptr;
    ASSERT_EQ(0, CertStore_BuildChain(&s.store, 0, 0, CERT_PROVIDER_COPY, 0, 0, &chain));
    // Reaching the limit is not an error: the call answers 0 with a chain cut at that length.
    EXPECT_EQ(CERT_CHAIN_MAX_DEPTH, CertList_Length(chain));
    CertList_Free(chain);
}

// ---- Memory running out ----------------------------------------------------------

// Each store operation with its nth allocation failing: an error (never a
// crash), nothing kept, and the same operation succeeding once memory lasts.
TEST_F(CertStoreTest, EveryAllocationFailureIsReportedAndLeavesNothing)
{
    OpenStore s;
    ASSERT_EQ(0, s.add("leaf", CERT_CLASS_OWN));
    ASSERT_EQ(1, s.add("inter", CERT_CLASS_INTERMEDIATE, CERT_PROVIDER_REFERENCE));
    ASSERT_EQ(2, s.add("root", CERT_CLASS_ROOT));
    ASSERT_EQ(3, s.add("orphan", CERT_CLASS_OWN));
    for (int n = 0; n < 8; n++)   // a listing that needs its array to grow
        ASSERT_EQ(4 + n, s.add("fill" + std::to_string(n), CERT_CLASS_OTHER));
    // run carries out one operation, frees what it made and returns 0 or the error, so it can be
    // repeated on an unchanged store for every allocation that is made to fail.
    struct Case {
        const char *what;
        std::vector<int32_t> errors;    // what a failure may give
        std::function<int32_t()> run;   // the operation, undoing what it made on success
    } cases[] = {
        {"open",
         {CERT_STORE_NO_MEMORY},
         [&] {
             // A second store over the same providers. Its sessions stand beside those of the
             // first, and closing it after a failed open has nothing to do.
             CertStore other = {0, s.ps.list, {0, 0, 0}};
             int32_t r = CertStore_Open(&other, CERT_OPEN_READ);
             CertStore_Close(&other);
             return r;
         }},
        {"list",
         {CERT_STORE_NO_MEMORY},
         [&] {
             CertList *list = nullptr;
             int32_t r = CertStore_List(&s.store, 0xF, 0, &list);
             // The output pointer must stay null on failure, so no half-filled list reaches the
             // caller.
             EXPECT_EQ(r == 0, list != nullptr);
             EXPECT_TRUE(r != 0 || CertList_Length(list) == 12);
             CertList_Free(list);
             return r;
         }},
        {"build chain",
         {CERT_STORE_NO_MEMORY},
         [&] {
             CertList *chain = nullptr;
             int32_t r = CertStore_BuildChain(&s.store, 0, 0, CERT_PROVIDER_COPY, 0, 0, &chain);
             // The undisturbed run must also give the right answer: leaf, inter and root make
             // three entries.
             EXPECT_TRUE(r != 0 || CertList_Length(chain) == 3);
             CertList_Free(chain);
             return r;
         }},
        {"client chains",
         {CERT_STORE_NO_MEMORY},
         [&] {
             CertListSet *set = nullptr;
             int32_t r = CertStore_ListClientChains(&s.store, &set);
             EXPECT_EQ(r == 0, set != nullptr);
             // Two chains, for the two own certificates leaf and orphan.
             EXPECT_TRUE(r != 0 || CertListSet_Length(set) == 2);
             CertListSet_Free(set);
             return r;
         }},
        {"add",
         {-2},
         [&] {
             int32_t r = s.add("self_leaf", CERT_CLASS_OTHER, CERT_PROVIDER_COPY, 0, "a label");
             // A successful add is undone at once, and its list index is turned into 0, the
             // success value the loop below expects of every operation.
             if (r >= 0)
                 EXPECT_EQ(1, CertStore_DeleteEntry(s.list, r));
             return r < 0 ? r : 0;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int32_t copy_used = SlotProvider_Used(s.ps.list[CERT_PROVIDER_COPY]);
        int64_t at = 1;
        for (;; at++) {
            SCOPED_TRACE(at);
            HeapUsage before = CoreHost_HeapUsage();
            TestHost_FailHeapAllocAt(at);
            int32_t r = c.run();
            // Pending means that the operation finished before reaching allocation number at. That
            // undisturbed run ends the loop.
            bool pending = TestHost_InjectedFailurePending();
            TestHost_FailHeapAllocAt(0);
            // Handles are the copies; the test host's leak check sees the rest.
            EXPECT_EQ(before.handles, CoreHost_HeapUsage().handles);
            EXPECT_EQ(copy_used, SlotProvider_Used(s.ps.list[CERT_PROVIDER_COPY]));
            if (pending) {
                EXPECT_EQ(0, r);
                break;
            }
            EXPECT_NE(c.errors.end(), std::find(c.errors.begin(), c.errors.end(), r)) << r;
            ASSERT_LT(at, 200);
        }
        // at is the number of the first allocation that was not reached. An operation without
        // allocations would end at 1 and prove nothing about failures.
        EXPECT_LT(1, at);   // the operation allocates at all
        EXPECT_EQ(1, SlotProvider_Check(s.ps.list[CERT_PROVIDER_COPY]));
    }
}

// ---- The engine's listing --------------------------------------------------------

class EngineCertificatesTest : public CertStoreTest {
protected:
    // Makes the context after the base class has turned the moving mode on, so starting the engine
    // is tested under it as well. TearDown goes the other way round.
    void SetUp() override
    {
        CertStoreTest::SetUp();
        ctx.reset(new EngineContext);
        ASSERT_EQ(1, EngineContext_Init(ctx.get()));
    }
    void TearDown() override
    {
        EngineContext_Term(ctx.get());
        ctx.reset();
        CertStoreTest::TearDown();
    }
    std::unique_ptr<EngineContext> ctx;
};

TEST_F(EngineCertificatesTest, ListingOpensTheContextsStoreAndListsClassesZeroToThree)
{
    ASSERT_NE(nullptr, ctx->cert_providers[CERT_PROVIDER_REFERENCE]);
    ASSERT_NE(nullptr, ctx->cert_providers[CERT_PROVIDER_COPY]);
    ASSERT_NE(nullptr, ctx->cert_providers[CERT_PROVIDER_SYSTEM]);
    // Without a place for the list the call is refused before it opens the store, as the flags
    // show next.
    EXPECT_EQ(CERT_STORE_REFUSED, Engine_ListCertificates(ctx.get(), nullptr));
    EXPECT_EQ(0u, ctx->cert_store.flags);
    CertList *list = nullptr;
    ASSERT_EQ(0, Engine_ListCertificates(ctx.get(), &list));
    EXPECT_EQ(CERT_STORE_OPEN, ctx->cert_store.flags);
    EXPECT_EQ(CERT_LIST_STORE, CertList_Type(list));
    EXPECT_EQ(&ctx->cert_store, CertList_Store(list));
    // The user interface adds through the listing: copies, kept after it is freed.
    struct Add {
        const char *name;
        uint32_t cls;
    } adds[] = {{"root", CERT_CLASS_ROOT},
                {"inter", CERT_CLASS_INTERMEDIATE},
                {"orphan", CERT_CLASS_OTHER},
                {"leaf", CERT_CLASS_OWN},
                {"crl_root", CERT_CLASS_CRL}};
    // What the listing held before the adds. Counting from here keeps the test independent of how
    // many system roots there are.
    int32_t base = CertList_Length(list);
    for (const Add &a : adds) {
        const std::string &der = fx(a.name).der;
        StoreAddRequest r = {CERT_PROVIDER_COPY, a.cls, 0, a.name, u8(der), (int32_t)der.size(), nullptr, 0};
        // Any index will do, since system roots may stand ahead of the new entries.
        EXPECT_LE(0, CertStore_Add(list, &r, 0)) << a.name;
    }
    EXPECT_EQ(CERT_STORE_REFUSED, Engine_SetTrustPath(ctx.get(), "/nowhere"));   // not while open
    CertList *second = nullptr;
    EXPECT_EQ(CERT_STORE_REFUSED, Engine_ListCertificates(ctx.get(), &second));   // open already
    EXPECT_EQ(nullptr, second);
    EXPECT_EQ(CERT_STORE_OPEN, ctx->cert_store.flags);   // the first listing's session stays
    CertList_Free(list);
    CertStore_Close(&ctx->cert_store);
    // The store was closed in between, so the added certificates now come from the provider and
    // not from the first listing.
    ASSERT_EQ(0, Engine_ListCertificates(ctx.get(), &list));
    EXPECT_EQ(base + 4, CertList_Length(list));   // the CRL is not listed
    CertList_Free(list);
    CertStore_Close(&ctx->cert_store);
    EXPECT_EQ(0, Engine_SetTrustPath(ctx.get(), "/tmp/trust folder"));
    EXPECT_STREQ("/tmp/trust folder", ctx->trust_path);
    EXPECT_EQ(0, Engine_SetTrustPath(ctx.get(), nullptr));
    EXPECT_EQ(nullptr, ctx->trust_path);
    EXPECT_EQ(0, Engine_SetTrustPath(ctx.get(), "/tmp/other"));   // freed by term
}

// A TLS connection of the engine's context keeps a store session over the
// system roots: the trust path cannot change (and free them) under it, and
// can again once the connection is gone.
TEST_F(EngineCertificatesTest, TrustPathWaitsForTlsConnections)
{
    ASSERT_NE(nullptr, ctx->ssl_context);
    EXPECT_EQ(0, Ssl_ConnectionCount(ctx->ssl_context));
    SslConnection *first = Ssl_NewConnection(ctx->ssl_context, 0, "example.org", 443);
    SslConnection *second = Ssl_NewConnection(ctx->ssl_context, 0, "example.net", 443);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(2, Ssl_ConnectionCount(ctx->ssl_context));
    // The connection's own session over the providers, as a handshake opens it.
    ASSERT_EQ(CERT_STORE_OK, CertStore_Open(&first->handshake->store, CERT_OPEN_READ));
    CertProvider *roots = ctx->cert_providers[CERT_PROVIDER_SYSTEM];
    EXPECT_EQ(CERT_STORE_REFUSED, Engine_SetTrustPath(ctx.get(), "/tmp/elsewhere"));
    // A refusal must leave both the provider and the setting as they were, as the open session
    // still refers to that provider.
    EXPECT_EQ(roots, ctx->cert_providers[CERT_PROVIDER_SYSTEM]);
    EXPECT_EQ(nullptr, ctx->trust_path);
    Ssl_FreeConnection(first);
    EXPECT_EQ(1, Ssl_ConnectionCount(ctx->ssl_context));
    // The remaining connection has no store session open in this test, yet it alone is enough to
    // refuse the change: the rule goes by connections.
    EXPECT_EQ(CERT_STORE_REFUSED, Engine_SetTrustPath(ctx.get(), "/tmp/elsewhere"));
    Ssl_FreeConnection(second);
    EXPECT_EQ(0, Ssl_ConnectionCount(ctx->ssl_context));
    EXPECT_EQ(0, Engine_SetTrustPath(ctx.get(), "/tmp/elsewhere"));
    EXPECT_STREQ("/tmp/elsewhere", ctx->trust_path);
}

// A provider whose enumeration fails: the listing fails and leaves the store closed.
TEST_F(EngineCertificatesTest, AFailedListingClosesTheStoreAgain)
{
    CertProvider *copy = ctx->cert_providers[CERT_PROVIDER_COPY];
    auto real_begin = copy->begin;
    // Fails each enumeration of this provider. It is called after the store has been opened, so
    // the listing has sessions to give back.
    copy->begin = [](CertProvider *, uintptr_t, uintptr_t *) -> int32_t {
        return CERT_STORE_NO_MEMORY;
    };
    // Starts out as something other than null, so the null seen afterwards must have been written
    // by the failing call.
    CertList *list = reinterpret_cast<CertList *>(1);
    EXPECT_EQ(CERT_STORE_NO_MEMORY, Engine_ListCertificates(ctx.get(), &list));
    EXPECT_EQ(nullptr, list);
    EXPECT_EQ(0u, ctx->cert_store.flags);
    copy->begin = real_begin;
    // Works only because the failed listing closed the store; listing while the store is open
    // would be refused.
    ASSERT_EQ(0, Engine_ListCertificates(ctx.get(), &list));
    CertList_Free(list);
    CertStore_Close(&ctx->cert_store);
}

// Providers that cannot all be made: start step 8 fails and keeps none.
TEST_F(CertStoreTest, ProvidersThatCannotBeMadeLeaveNothing)
{
    std::unique_ptr<EngineContext> ctx(new EngineContext);
    // EngineCerts_Init runs here without EngineContext_Init, so the test itself supplies a context
    // of zeros.
    std::memset(ctx.get(), 0, sizeof *ctx);
    for (int64_t at = 1;; at++) {
        SCOPED_TRACE(at);
        HeapUsage before = CoreHost_HeapUsage();
        TestHost_FailHeapAllocAt(at);
        // Answers 1 for success and 0 for failure, unlike the store calls, where 0 is success.
        int ok = EngineCerts_Init(ctx.get());
        bool pending = TestHost_InjectedFailurePending();
        TestHost_FailHeapAllocAt(0);
        if (pending) {
            ASSERT_EQ(1, ok);
            EngineCerts_Term(ctx.get());
            EXPECT_EQ(before, CoreHost_HeapUsage());
            break;
        }
        EXPECT_EQ(0, ok);
        // After a failed start no provider may stay behind in the context, also not one that had
        // been made before the failure.
        for (CertProvider *p : ctx->cert_providers)
            EXPECT_EQ(nullptr, p);
        EXPECT_EQ(before.handles, CoreHost_HeapUsage().handles);
        EngineCerts_Term(ctx.get());   // safe after a failed start
        ASSERT_LT(at, 50);
    }
}

// The system roots take part as provider 2: a trust folder's root is
// listed, completes a client chain, and refuses changes.
TEST_F(EngineCertificatesTest, SystemRootsOfATrustFolderTakePart)
{
    char dir[] = "/tmp/cert_trust_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    std::string d = dir;
    std::string root_pem = run("openssl x509 -inform DER -outform PEM", fx("root").der);
    ASSERT_NE(std::string::npos, root_pem.find("BEGIN CERTIFICATE"));
    FILE *f = std::fopen((d + "/root.pem").c_str(), "wb");
    ASSERT_NE(nullptr, f);
    std::fwrite(root_pem.data(), 1, root_pem.size(), f);
    std::fclose(f);
    // Set before the listing, because the path cannot change while the store is open.
    ASSERT_EQ(0, Engine_SetTrustPath(ctx.get(), dir));
    CertList *list = nullptr;
    ASSERT_EQ(0, Engine_ListCertificates(ctx.get(), &list));
    // The listing has read the folder by now, and the rest of the test works from what was loaded,
    // so the files can go before any assertion fails.
    std::system(("rm -rf " + d).c_str());
    ASSERT_EQ(1, CertList_Length(list));
    CertListEntry system_root;
    ASSERT_TRUE(CertList_GetEntry(list, 0, &system_root));
    EXPECT_EQ((uint32_t)CERT_CLASS_ROOT | CERT_ENTRY_FROM_STORE, system_root.flags);
    EXPECT_EQ((uintptr_t)CERT_PROVIDER_SYSTEM, system_root.data);
    // The system root holds index 0, so the first new entries get 1 and 2. The two root rows show
    // that the search for duplicates covers the system provider too, although they ask for the
    // copy provider.
    struct Add {
        const char *name;
        uint32_t cls;
        int replace;
        int32_t result;
    } adds[] = {
        {"inter", CERT_CLASS_INTERMEDIATE, 0, 1},
        {"leaf", CERT_CLASS_OWN, 0, 2},
        {"root", CERT_CLASS_ROOT, 0, -3},        // the system's root already
        {"root_again", CERT_CLASS_ROOT, 0, -3},  // same serial and issuer
    };
    for (const Add &a : adds) {
        const std::string &der = fx(a.name).der;
        StoreAddRequest r = {CERT_PROVIDER_COPY, a.cls, CERT_PURPOSE_CLIENT, nullptr, u8(der), (int32_t)der.size(),
                             nullptr, 0};
        EXPECT_EQ(a.result, CertStore_Add(list, &r, a.replace)) << a.name;
    }
    CertStore *store = &ctx->cert_store;
    CertList *chain = nullptr;
    // Slot 1 of the copy provider is the leaf, as the intermediate was added before it and took
    // slot 0.
    ASSERT_EQ(0, CertStore_BuildChain(store, 0, 0, CERT_PROVIDER_COPY, 1, 0, &chain));
    EXPECT_EQ("leaf/403/0 inter/401/0 root/400/10000000", chain_text(store, chain));
    CertListEntry top;
    ASSERT_TRUE(CertList_GetEntry(chain, 2, &top));
    EXPECT_EQ((uintptr_t)CERT_PROVIDER_SYSTEM, top.data);
    CertList_Free(chain);
    // Read-only: purposes that would change, and deleting, are refused.
    EXPECT_EQ(CERT_STORE_REFUSED, CertStore_SetEntryInfo(list, 0, CERT_PURPOSE_CLIENT, 1));
    // The bit is set already, so nothing has to be written, and even a read-only provider gives no
    // refusal.
    EXPECT_EQ(0, CertStore_SetEntryInfo(list, 0, CERT_PURPOSE_SERVER, 1));   // set already
    EXPECT_EQ(CERT_STORE_REFUSED, CertStore_DeleteEntry(list, 0));
    // The refused delete must not have marked the list entry as free either.
    EXPECT_EQ(system_root.flags, CertList_GetEntry(list, 0, &top) ? top.flags : 0u);
    CertList_Free(list);
    CertStore_Close(store);
}

// Term frees the copies the user added, the providers and the setting.
TEST_F(EngineCertificatesTest, TermGivesEverythingBack)
{
    // Undoes what SetUp started, so the usage taken next is that of no running context.
    EngineContext_Term(ctx.get());
    HeapUsage before = CoreHost_HeapUsage();
    ASSERT_EQ(1, EngineContext_Init(ctx.get()));
    ASSERT_EQ(0, Engine_SetTrustPath(ctx.get(), "/tmp/roots"));
    CertList *list = nullptr;
    ASSERT_EQ(0, Engine_ListCertificates(ctx.get(), &list));
    for (int n = 0; n < 5; n++) {
        const std::string &der = fx("fill" + std::to_string(n)).der;
        StoreAddRequest r = {CERT_PROVIDER_COPY,  CERT_CLASS_OTHER, 0, "label", u8(der),
                             (int32_t)der.size(), nullptr,          0};
        // Exact indices from 0 show that the listing began empty, so the five copies are its only
        // entries.
        ASSERT_EQ(n, CertStore_Add(list, &r, 0));
    }
    CertList_Free(list);   // the store stays open: term closes it
    EngineContext_Term(ctx.get());
    EXPECT_EQ(before, CoreHost_HeapUsage());
    // TearDown terminates the context once more and needs a started one for that.
    ASSERT_EQ(1, EngineContext_Init(ctx.get()));
}

}   // namespace
