// cert_chain_test.cpp: chains made at run time by make_chains.py (Debian's
// Python cryptography) checked against a store of test roots and CRLs,
// each case beside the verdict of `openssl verify` on the same files; the
// edge cases of the chain check and of the root search as a table; the
// store's records are given back as often as they are taken.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/tls/pki/cert_chain.h"
#include "engine/tls/pki/system_roots.h"

#include "support/command_output.h"
#include "support/test_host.h"
#include "support/test_paths.h"

namespace {

// ---- Fixtures -------------------------------------------------------------

std::string read_file(const std::string &path)
{
    // A missing or unreadable file comes back as an empty string, not as an error. The callers
    // lean on this: verify_case adds no CRLs when a case has no crls.pem, and openssl_accepts
    // leaves out the options whose file is empty.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The chains are made once per test program, in a folder removed at exit.
struct Fixtures {
    // Stays empty when mkdtemp fails. The destructor then removes nothing, and CertChain::SetUp
    // stops the test.
    std::string dir;
    std::string time_text;  // YYYYMMDDHHMMSSZ
    // Zero means that time.txt could not be read, which is how a failed run of the script shows:
    // the constructor raises no error of its own, and the tests assert epoch > 0 before they use a
    // chain.
    int64_t epoch = 0;

    Fixtures()
    {
        // mkdtemp writes the final name over the six X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char path[] = "/tmp/cert_chain_XXXXXX";
        if (!mkdtemp(path))
            return;
        dir = path;
        int status;
        CommandOutput("/usr/bin/python3 " + TestPaths_Source() + "/tests/engine/tls/pki/make_chains.py " + dir,
                      &status);
        // time.txt holds the time twice, first as seconds and then as text. If the file is missing
        // the stream is empty, the extraction fails and epoch is left at 0.
        std::istringstream t(read_file(dir + "/time.txt"));
        t >> epoch >> time_text;
    }
    ~Fixtures()
    {
        // The test for an empty name matters because the constructor returns early when no folder
        // was made, and the destructor still runs for that object.
        if (!dir.empty())
            CommandOutput("rm -rf " + dir);
    }
};

const Fixtures &fixtures()
{
    // A function-local static is built on the first call, so the script runs when a test first
    // asks for a fixture, later calls reuse the same folder, and the destructor removes it at
    // program exit.
    static Fixtures f;
    return f;
}

// The DER of every PEM block of a file (certificates and CRLs alike).
std::vector<std::string> pem_blocks(const std::string &text)
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::string> out;
    size_t at = 0;
    // Each round decodes one block and moves at past the start of its END line, so the next search
    // finds the following BEGIN. Blocks come out in file order, which the tests rely on when they
    // index the result. Text without a block gives an empty vector.
    while ((at = text.find("-----BEGIN ", at)) != std::string::npos) {
        // The body starts after the newline of the BEGIN line, because letters of the label such
        // as CERTIFICATE are also in the alphabet and would otherwise be decoded as data.
        size_t body = text.find('\n', at) + 1;
        size_t end = text.find("-----END ", body);
        std::string der;
        uint32_t bits = 0;
        int count = 0;
        for (size_t k = body; k < end; k++) {
            size_t v = alphabet.find(text[k]);
            // Newlines and the = padding are not in the alphabet and are skipped here, so line
            // length does not matter.
            if (v == std::string::npos)
                continue;
            bits = bits << 6 | (uint32_t)v;
            // count is the number of low bits not yet written out. Four characters give three
            // bytes: count runs 6, then 12 (a byte, 4 left), 10 (a byte, 2 left), 8 (a byte, 0
            // left). With padding, the 2 or 4 bits left at the end are dropped. Bits already
            // written stay higher up in bits, and the & 255 masks them off.
            if ((count += 6) >= 8) {
                count -= 8;
                der += (char)(bits >> count & 255);
            }
        }
        out.push_back(der);
        at = end + 1;
    }
    return out;
}

// Splits seconds since 1970 into whole days and the milliseconds of the day: 86401 gives days 1
// and ms 1000. The largest remainder, 86399, gives 86399000 ms, which fits an int32_t.
DateTime date_of(int64_t epoch)
{
    DateTime d;
    d.days = (int32_t)(epoch / 86400);
    d.ms = (int32_t)(epoch % 86400) * 1000;
    return d;
}

// ---- A store provider over test entries -----------------------------------

struct Item {
    // cls is a class number, not a mask: item_matches shifts 1 by it to test the filter's
    // class_mask. purposes is a set of bits and is handed to the store as it stands.
    uint32_t cls, purposes;
    // issuer and subject hold the raw encoded name bytes, compared byte for byte with a filter's
    // value. A CRL has no subject, so that field stays empty for it.
    std::string der, issuer, subject;
};

// Provider that serves entries from memory and counts what the store does with them. An entry's id
// is its index in items, so the order in which a test adds entries fixes both the ids and the
// order in which a search meets them.
struct TestProvider {
    CertProvider ops;  // first: the store calls through it
    std::vector<Item> items;
    // One read position per search begun. The index in this vector is the cursor handle given to
    // the store, so several searches can run at once without disturbing each other.
    std::vector<size_t> cursors;
    // gets counts successful get calls and releases the calls that give a record back; the tests
    // compare the two after a check. opened goes up on open and down on close.
    int gets = 0, releases = 0, opened = 0;
};

// The store passes back the CertProvider pointer it was given. The cast to the whole object works
// because ops is the first member and so has the same address; moving ops would break every
// callback.
TestProvider *self(CertProvider *p) { return reinterpret_cast<TestProvider *>(p); }

// Copies the bytes into a string of its own, so that the name can still be used after the parsed
// certificate it points into has been freed.
std::string name_bytes(const NameCursor &n) { return std::string(reinterpret_cast<const char *>(n.name), (size_t)n.length); }

bool item_matches(const Item &item, const StoreFilter *f)
{
    // The class is tested before the kind, so even CERT_STORE_MATCH_ANY style searches stay within
    // the wanted classes. An item of class 2, for example, needs the bit of value 4 in class_mask.
    if (!(f->class_mask & (1u << item.cls)))
        return false;
    // A filter may come without a value, and std::string must not be built from a null pointer, so
    // null turns into a literal with length 0. The length is passed along because encoded names
    // may hold zero bytes.
    std::string value(static_cast<const char *>(f->value) ? static_cast<const char *>(f->value) : "",
                      f->value ? (size_t)f->value_length : 0);
    switch (f->kind) {
    case STORE_MATCH_ANY:
        return true;
    case STORE_MATCH_ISSUER:
        return item.issuer == value;
    case STORE_MATCH_SUBJECT:
        return item.subject == value;
    default:
        return false;
    }
}

void init_provider(TestProvider *t)
{
    // The callbacks are lambdas without captures, since the table holds plain function pointers;
    // their state is reached through p and self. The casts on the returned values give each lambda
    // the int32_t result the table expects. The session value is not looked at by the other
    // callbacks.
    t->ops.open = [](CertProvider *p, uint32_t, uintptr_t *session) {
        self(p)->opened++;
        *session = 7;
        return (int32_t)0;
    };
    t->ops.close = [](CertProvider *p, uintptr_t) { self(p)->opened--; };
    // Adding, removing and updating are refused: the entries are put in place by TestStore::add,
    // and a check has no cause to change them.
    t->ops.add = [](CertProvider *, uintptr_t, const StoreEntry *, int32_t *) { return (int32_t)CERT_STORE_REFUSED; };
    t->ops.remove = [](CertProvider *, uintptr_t, int32_t) { return (int32_t)CERT_STORE_REFUSED; };
    // A new search starts at item 0 with a handle of its own. Handles are not used again, because
    // end leaves the position in the vector.
    t->ops.begin = [](CertProvider *p, uintptr_t, uintptr_t *cursor) {
        self(p)->cursors.push_back(0);
        *cursor = self(p)->cursors.size() - 1;
        return (int32_t)0;
    };
    t->ops.next = [](CertProvider *p, uintptr_t, uintptr_t cursor, const StoreFilter *f, int32_t *id) {
        TestProvider *t = self(p);
        // at is a reference into cursors, so moving it also saves the place where the next call
        // goes on. It is advanced before the match is reported, hence the - 1: a match on items[0]
        // leaves the position at 1 and returns id 0.
        for (size_t &at = t->cursors[cursor]; at < t->items.size();)
            if (item_matches(t->items[at++], f)) {
                *id = (int32_t)at - 1;
                return (int32_t)0;
            }
        // Reached when no further item matches. The position then equals the number of items, so
        // another call with the same cursor gives the same answer.
        return (int32_t)CERT_STORE_NONE;
    };
    t->ops.end = [](CertProvider *, uintptr_t, uintptr_t) {};
    // Lends the record instead of copying it: der points into the item's own string, so items must
    // not change while the store holds a record. A refused id returns before gets is raised and
    // therefore needs no release.
    t->ops.get = [](CertProvider *p, uintptr_t, int32_t id, StoreEntry *e) {
        TestProvider *t = self(p);
        if (id < 0 || id >= (int32_t)t->items.size())
            return (int32_t)CERT_STORE_NONE;
        const Item &item = t->items[(size_t)id];
        // Clears the fields that are not set below, so the store does not read leftovers from an
        // earlier use of the entry.
        std::memset(e, 0, sizeof *e);
        e->purposes = item.purposes;
        e->cls = item.cls;
        e->der = reinterpret_cast<const uint8_t *>(item.der.data());
        e->der_length = (int32_t)item.der.size();
        t->gets++;
        return (int32_t)0;
    };
    // There is nothing to free, as the bytes belong to the item. The call is counted so that a
    // record taken and not given back shows up in the tests.
    t->ops.release = [](CertProvider *p, uintptr_t, int32_t, StoreEntry *) { self(p)->releases++; };
    t->ops.update = [](CertProvider *, uintptr_t, int32_t, const StoreEntry *, uint32_t) {
        return (int32_t)CERT_STORE_REFUSED;
    };
}

// A store with one test provider in slot 0.
struct TestStore {
    // Declared ahead of the store that points to it. The destructor's body closes the store while
    // all members are still alive, so the close callback finds a valid provider.
    TestProvider provider;
    // The slots after the first stay null, which means no provider there.
    CertProvider *slots[CERT_STORE_PROVIDERS] = {};
    CertStore store = {};

    TestStore()
    {
        // The table has to be filled before the store can call through it. From here on the store
        // points to slots and slots to provider, all inside this object, so a TestStore must not
        // be copied or moved.
        init_provider(&provider);
        slots[0] = &provider.ops;
        store.providers = slots;
    }
    // Also runs for a store that was not opened, as in the closed store case of
    // FailuresBecomeFlags, and when an ASSERT leaves a test early.
    ~TestStore() { CertStore_Close(&store); }

    // Uses the engine's own parser to get the names that searches compare. Add the entries before
    // the store is opened: push_back may move the strings that get hands out pointers to. The
    // ASSERTs here end only this function, not the calling test, though the test is still marked
    // as failed.
    void add(const std::string &der, uint32_t cls, uint32_t purposes)
    {
        Item item{cls, purposes, der, "", ""};
        // Points into the item's own copy of the DER, which stays in place until push_back copies
        // the finished item into the list.
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(item.der.data());
        if (cls == CERT_CLASS_CRL) {
            Crl crl;
            ASSERT_EQ(0, Crl_Parse(&crl, bytes, (int32_t)item.der.size()));
            item.issuer = name_bytes(crl.issuer);
        } else {
            Certificate *c = Cert_New(0);
            ASSERT_EQ(0u, Cert_Parse(c, bytes, (int32_t)item.der.size()));
            // Both names have to be copied out before Cert_Free below.
            item.issuer = name_bytes(c->issuer);
            item.subject = name_bytes(c->subject);
            Cert_Free(c);
        }
        provider.items.push_back(item);
    }
};

// ---- Running one case ------------------------------------------------------

enum When { AT_FIXTURE_TIME, NO_TIME, BEFORE_ROOT };

struct Outcome {
    uint32_t flags = 0;
    // Copied out before the list is freed. The tests look only at the flags and verification
    // numbers of these entries; do not count on pointers in them once verify_case has returned.
    std::vector<CertListEntry> entries;
    bool balanced = false;  // every record taken was given back
};

std::string case_dir(const std::string &family, const std::string &name)
{
    return fixtures().dir + "/" + family + "/" + name;
}

// Runs one fixture through the whole check: fills a fresh store from roots.pem and crls.pem, puts
// chain.pem in a server list, verifies, and copies the result out before list and store go. The
// purposes are parameters because trust belongs to the store entry and not to the certificate
// file. A null host means the one in the case's host.txt.
Outcome verify_case(const std::string &family, const std::string &name, uint32_t options, When when = AT_FIXTURE_TIME,
                uint32_t root_purposes = CERT_PURPOSE_SERVER | CERT_PURPOSE_FURTHER, const char *host = nullptr,
                uint32_t crl_purposes = CERT_PURPOSE_SERVER)
{
    Outcome run;
    std::string dir = case_dir(family, name);
    TestStore ts;
    for (const std::string &der : pem_blocks(read_file(dir + "/roots.pem")))
        ts.add(der, CERT_CLASS_ROOT, root_purposes);
    for (const std::string &der : pem_blocks(read_file(dir + "/crls.pem")))
        ts.add(der, CERT_CLASS_CRL, crl_purposes);
    // An EXPECT, because GoogleTest's ASSERT macros can only be used in functions returning void.
    // A failure is recorded and the run goes on.
    EXPECT_EQ(0, CertStore_Open(&ts.store, CERT_OPEN_READ));

    CertList *list = CertList_New(CERT_LIST_SERVER);
    for (const std::string &der : pem_blocks(read_file(dir + "/chain.pem")))
        EXPECT_GE(CertList_AddDer(list, reinterpret_cast<const uint8_t *>(der.data()), (int32_t)der.size(), 0), 0);
    std::string wanted_host = host ? host : read_file(dir + "/host.txt");
    DateTime now = date_of(fixtures().epoch);
    // Goes back 400 days from the fixture time. The edge case that uses this expects an expiry
    // flag on every entry, so the fixtures' validity must start later than that.
    if (when == BEFORE_ROOT)
        now = date_of(fixtures().epoch - 400 * 86400LL);
    // Without a time a null pointer is passed instead of a date. The "no current time" row shows
    // the outcome: the dates count as failed, not as skipped.
    run.flags = CertStore_VerifyServerChain(&ts.store, list, options, wanted_host.c_str(),
                                            when == NO_TIME ? nullptr : &now);
    // Read only now because the check can lengthen the list: the two certificates of "good" come
    // back as three entries, with the root added at the end.
    for (int32_t i = 0; i < CertList_Length(list); i++) {
        CertListEntry e;
        CertList_GetEntry(list, i, &e);
        run.entries.push_back(e);
    }
    CertList_Free(list);
    // Taken before the store is closed at the end of the function, so the check itself has to have
    // returned its records, without help from the closing.
    run.balanced = ts.provider.gets == ts.provider.releases;
    return run;
}

// The verdict of openssl verify on the same files at the same time.
bool openssl_accepts(const std::string &family, const std::string &name)
{
    std::string dir = case_dir(family, name);
    // -attime sets the clock to the moment the engine's run uses, so both verdicts are about the
    // same instant. The host name comes from the same host.txt as well.
    std::string command = "openssl verify -auth_level 1 -x509_strict -purpose sslserver -verify_hostname " +
                          read_file(dir + "/host.txt") + " -attime " + std::to_string(fixtures().epoch) +
                          " -CAfile " + dir + "/trust.pem";
    if (!read_file(dir + "/untrusted.pem").empty())
        command += " -untrusted " + dir + "/untrusted.pem";
    // Revocation is asked for only when the case has CRLs: with -crl_check_all openssl refuses a
    // chain as soon as a CRL is missing for one of its certificates, which would turn the cases
    // without CRLs into failures.
    if (!read_file(dir + "/crls.pem").empty())
        command += " -crl_check_all -CRLfile " + dir + "/crls.pem";
    int status;
    // The output is searched as well as the exit status, so a command that ends with 0 without
    // naming the file as OK does not count as accepted.
    std::string out = CommandOutput(command + " " + dir + "/leaf.pem 2>&1", &status);
    return status == 0 && out.find(": OK") != std::string::npos;
}

// Chooses the expected column: p256 and p384 use ec_flags, while rsa and pss use flags.
bool ec_family(const std::string &family) { return family == "p256" || family == "p384"; }

// Whether this build reads and verifies the family's signatures: the
// root's self-signature checked as any other.
bool family_supported(const std::string &family)
{
    std::string der = pem_blocks(read_file(case_dir(family, "good") + "/roots.pem")).at(0);
    Certificate *root = Cert_New(0);
    // The signature is checked only if the certificate parsed, by the short circuit of &&. Passing
    // the root as its own issuer with options 0 matters: CHAIN_OPT_LOOP would report this very
    // case as a name mismatch, as the VerifySignature test shows.
    bool ok = Cert_Parse(root, reinterpret_cast<const uint8_t *>(der.data()), (int32_t)der.size()) == 0 &&
              Cert_VerifySignature(root, root, 0) == 0;
    Cert_Free(root);
    return ok;
}

class CertChain : public EngineTest {
protected:
    void SetUp() override
    {
        // Failing an ASSERT in SetUp keeps the test's body from running, so a missing folder or a
        // failed script gives one clear message instead of a failure for each chain.
        EngineTest::SetUp();
        ASSERT_FALSE(fixtures().dir.empty());
        ASSERT_GT(fixtures().epoch, 0) << "make_chains.py did not run";
    }
};

// The parameter is the name of the key family, which is also the name of its folder under the
// fixtures.
class CertChainFamily : public CertChain, public ::testing::WithParamInterface<const char *> {};

// ---- One table: the engine's flags beside openssl's verdict ----------------

struct ChainCase {
    // Also the folder of the case within each family, so a new row needs chains of the same name
    // from make_chains.py.
    const char *name;
    uint32_t flags;           // RSA and RSA-PSS chains
    uint32_t ec_flags;        // ECDSA chains
    bool revocation;          // checked with the CRLs in the store
    // Applies to the rsa and pss families only. The test expects openssl to give the opposite
    // verdict there, and the text is shown if it does not.
    const char *disagreement; // why openssl's verdict differs, or null
};

const char *const RSA_KEY_EXCHANGE =
    "an RSA server key is used by this engine for RSA key exchange, which needs keyEncipherment; "
    "openssl accepts any TLS key usage";

// The two flag columns differ where the key type matters: ku_digital_only fails for RSA but passes
// for ECDSA. In the md5 rows the second column is not used, since the test skips them for ECDSA
// families.
const ChainCase CHAIN_CASES[] = {
    {"good", 0, 0, false, nullptr},
    {"expired", CHAIN_EXPIRED, CHAIN_EXPIRED, false, nullptr},
    {"not_yet_valid", CHAIN_EXPIRED, CHAIN_EXPIRED, false, nullptr},
    {"wrong_host", CHAIN_HOST_MISMATCH, CHAIN_HOST_MISMATCH, false, nullptr},
    {"self_signed_leaf", CHAIN_NO_ROOT, CHAIN_NO_ROOT, false, nullptr},
    {"self_signed_root", 0, 0, false, nullptr},
    {"pathlen0_depth1", 0, 0, false, nullptr},
    {"pathlen0_depth2", CHAIN_BASIC_CONSTRAINTS, CHAIN_BASIC_CONSTRAINTS, false, nullptr},
    {"v1_intermediate", CHAIN_BASIC_CONSTRAINTS, CHAIN_BASIC_CONSTRAINTS, false, nullptr},
    {"ku_digital_only", CHAIN_KEY_USAGE, 0, false, RSA_KEY_EXCHANGE},
    {"eku_client_only", CHAIN_KEY_USAGE, CHAIN_KEY_USAGE, false, nullptr},
    {"unknown_critical", CHAIN_CRITICAL_EXTENSION, CHAIN_CRITICAL_EXTENSION, false, nullptr},
    {"md5_intermediate", CHAIN_UNSUPPORTED_SIGNATURE, 0, false, nullptr},   // RSA keys only
    {"md5_root", 0, 0, false, nullptr},                                     // RSA keys only
    {"crl_clean", 0, 0, true, nullptr},
    {"revoked", CHAIN_REVOKED, CHAIN_REVOKED, true, nullptr},
    {"crl_stale", CHAIN_REVOCATION_UNKNOWN, CHAIN_REVOCATION_UNKNOWN, true, nullptr},
    {"crl_forged", CHAIN_REVOCATION_UNKNOWN, CHAIN_REVOCATION_UNKNOWN, true, nullptr},
    {"root_not_for_servers", CHAIN_UNTRUSTED_ISSUER, CHAIN_UNTRUSTED_ISSUER, false, nullptr},
    {"two_roots", 0, 0, false, nullptr},
};

TEST_P(CertChainFamily, FlagsAndOpensslAgree)
{
    std::string family = GetParam();
    // Checked first so that a family the build cannot verify fails once with a plain reason, not
    // in every row of the table.
    ASSERT_TRUE(family_supported(family)) << "the " << family << " root's own signature does not verify";
    for (const ChainCase &c : CHAIN_CASES) {
        if (ec_family(family) && std::strncmp(c.name, "md5", 3) == 0)
            continue;  // an ECDSA key signs no MD5 digest
        SCOPED_TRACE(family + "/" + c.name);
        uint32_t wanted = ec_family(family) ? c.ec_flags : c.flags;
        // The same kind of root is put in the store with another purpose. The expected
        // CHAIN_UNTRUSTED_ISSUER comes from this setting and not from something in roots.pem.
        uint32_t purposes = std::strcmp(c.name, "root_not_for_servers") == 0
                                ? CERT_PURPOSE_CLIENT | CERT_PURPOSE_FURTHER
                                : CERT_PURPOSE_SERVER | CERT_PURPOSE_FURTHER;
        Outcome run = verify_case(family, c.name, CHAIN_OPT_DEFAULT | (c.revocation ? CHAIN_OPT_REVOCATION : 0),
                              AT_FIXTURE_TIME, purposes);
        EXPECT_EQ(wanted, run.flags) << std::hex << run.flags;
        EXPECT_TRUE(run.balanced);
        bool engine_accepts = run.flags == 0;
        bool disagrees = c.disagreement && !ec_family(family);
        // On two bools != is an exclusive or. "good": accepted, no disagreement, so openssl must
        // accept. "expired": refused, no disagreement, so openssl must refuse. "ku_digital_only"
        // with RSA: refused with a disagreement, so openssl must accept; should openssl change its
        // mind, the row fails and the stated reason needs another look.
        EXPECT_EQ(engine_accepts != disagrees, openssl_accepts(family, c.name)) << (c.disagreement ? c.disagreement : "");
    }
}

// Runs every TEST_P of CertChainFamily once per family, including the one defined at the end after
// the namespace.
INSTANTIATE_TEST_SUITE_P(Families, CertChainFamily, ::testing::Values("rsa", "p256", "p384", "pss"));

// ---- Edge cases ------------------------------------------------------------

struct EdgeCase {
    const char *what;
    // Folder name within the rsa family; the edge cases use no other family.
    const char *fixture;
    uint32_t options;
    When when;
    uint32_t root_purposes;
    const char *host;         // null: the fixture's
    uint32_t exact;           // the whole result, unless ~0u
    uint32_t present;         // bits the result must have
    uint32_t absent;          // bits it must not have
    // Counts the certificates sent plus the root that the check adds. The "pathlen 0 at depth 2"
    // row sends three and ends with 4; the self-signed certificate that is itself a root gets
    // nothing added and stays at 1.
    int32_t length;           // entries after the check
    uint32_t every_entry;     // bits each entry's own flags must have
    // Last and with a default, so that only the rows about CRL trust have to name it.
    uint32_t crl_purposes = CERT_PURPOSE_SERVER;
};

// A mark and not a set of flags: a row with it skips the exact comparison and is judged by its
// present and absent bits.
constexpr uint32_t ANY = ~0u;
// Same value as the default of verify_case's root_purposes.
constexpr uint32_t TRUSTED = CERT_PURPOSE_SERVER | CERT_PURPOSE_FURTHER;

// Rows that switch a check off reuse a fixture that fails with the check on: "ku_digital_only"
// gives CHAIN_KEY_USAGE by default and 0 without CHAIN_OPT_KEY_USAGE, which shows that the option
// alone decides. In the rows with CRLs trusted for clients, even the revoked chain gives
// CHAIN_REVOCATION_UNKNOWN, since those CRLs do not count for a server.
const EdgeCase EDGE_CASES[] = {
    {"completion appends the root", "good", CHAIN_OPT_DEFAULT, AT_FIXTURE_TIME, TRUSTED, nullptr, 0, 0,
     CHAIN_NO_ROOT | CHAIN_ROOT_EXPIRED | CHAIN_UNTRUSTED_ISSUER, 3, 0},
    {"before the root's notBefore", "good", CHAIN_OPT_DEFAULT, BEFORE_ROOT, TRUSTED, nullptr, ANY,
     CHAIN_ROOT_EXPIRED | CHAIN_EXPIRED, 0, 3, CHAIN_EXPIRED},
    {"root not trusted for servers", "good", CHAIN_OPT_DEFAULT, AT_FIXTURE_TIME, CERT_PURPOSE_CLIENT, nullptr,
     CHAIN_UNTRUSTED_ISSUER, 0, 0, 3, 0},
    {"self-signed server certificate among the roots", "self_signed_root", CHAIN_OPT_DEFAULT, AT_FIXTURE_TIME,
     TRUSTED, nullptr, 0, 0, 0, 1, 0},
    {"pathlen 0 at depth 1", "pathlen0_depth1", CHAIN_OPT_DEFAULT, AT_FIXTURE_TIME, TRUSTED, nullptr, 0, 0, 0, 3, 0},
    {"pathlen 0 at depth 2", "pathlen0_depth2", CHAIN_OPT_DEFAULT, AT_FIXTURE_TIME, TRUSTED, nullptr,
     CHAIN_BASIC_CONSTRAINTS, 0, 0, 4, 0},
    {"digitalSignature only", "ku_digital_only", CHAIN_OPT_DEFAULT, AT_FIXTURE_TIME, TRUSTED, nullptr,
     CHAIN_KEY_USAGE, 0, 0, 3, 0},
    {"no current time", "good", CHAIN_OPT_DEFAULT, NO_TIME, TRUSTED, nullptr, CHAIN_EXPIRED | CHAIN_ROOT_EXPIRED,
     0, 0, 3, CHAIN_EXPIRED},
    {"revocation without CRLs", "good", CHAIN_OPT_DEFAULT | CHAIN_OPT_REVOCATION, AT_FIXTURE_TIME, TRUSTED,
     nullptr, CHAIN_REVOCATION_UNKNOWN, 0, 0, 3, CHAIN_REVOCATION_UNKNOWN},
    {"name-only options still compare the host", "wrong_host",
     CHAIN_OPT_DEFAULT | CHAIN_OPT_NAME_ONLY | CHAIN_OPT_NAME_ONLY_TOO, AT_FIXTURE_TIME, TRUSTED, nullptr,
     CHAIN_HOST_MISMATCH, 0, 0, 3, 0},
    {"without key usage checks", "ku_digital_only", CHAIN_OPT_DEFAULT & ~CHAIN_OPT_KEY_USAGE, AT_FIXTURE_TIME,
     TRUSTED, nullptr, 0, 0, 0, 3, 0},
    {"without basic constraints checks", "v1_intermediate", CHAIN_OPT_DEFAULT & ~CHAIN_OPT_BASIC_CONSTRAINTS,
     AT_FIXTURE_TIME, TRUSTED, nullptr, 0, 0, 0, 3, 0},
    {"CRLs trusted for clients only", "crl_clean", CHAIN_OPT_DEFAULT | CHAIN_OPT_REVOCATION, AT_FIXTURE_TIME,
     TRUSTED, nullptr, CHAIN_REVOCATION_UNKNOWN, 0, 0, 3, CHAIN_REVOCATION_UNKNOWN, CERT_PURPOSE_CLIENT},
    {"revoked, CRLs trusted for clients only", "revoked", CHAIN_OPT_DEFAULT | CHAIN_OPT_REVOCATION,
     AT_FIXTURE_TIME, TRUSTED, nullptr, CHAIN_REVOCATION_UNKNOWN, 0, 0, 3, CHAIN_REVOCATION_UNKNOWN,
     CERT_PURPOSE_CLIENT},
};

TEST_F(CertChain, EdgeCases)
{
    for (const EdgeCase &c : EDGE_CASES) {
        SCOPED_TRACE(c.what);
        Outcome run = verify_case("rsa", c.fixture, c.options, c.when, c.root_purposes, c.host, c.crl_purposes);
        if (c.exact != ANY)
            EXPECT_EQ(c.exact, run.flags) << std::hex << run.flags;
        // A row that leaves present or absent at 0 passes these two comparisons trivially, so they
        // can run for all rows.
        EXPECT_EQ(c.present, run.flags & c.present) << std::hex << run.flags;
        EXPECT_EQ(0u, run.flags & c.absent) << std::hex << run.flags;
        // Has to be an ASSERT: the code below takes the last entry, which needs a list that is not
        // empty.
        ASSERT_EQ((size_t)c.length, run.entries.size());
        uint32_t ored = 0;
        for (const CertListEntry &e : run.entries) {
            // Tests only the bits named by the row; an entry may have others. The OR of all
            // entries is collected for the comparison with the whole result.
            EXPECT_EQ(c.every_entry, e.verification & c.every_entry) << std::hex << e.verification;
            ored |= e.verification;
        }
        // The entries together carry the result, except a root found only
        // in the search (0x1/0x8/0x10000000 come from the search).
        EXPECT_EQ(run.flags & ~(CHAIN_ROOT_EXPIRED | CHAIN_UNTRUSTED_ISSUER | CHAIN_NO_ROOT),
                  ored & ~(CHAIN_ROOT_EXPIRED | CHAIN_UNTRUSTED_ISSUER | CHAIN_NO_ROOT));
        EXPECT_TRUE(run.balanced);
        // With these fixtures three entries are leaf, intermediate and added root. The rows that
        // end with 1 or 4 entries are left out of this check.
        if (c.length == 3 && std::strcmp(c.fixture, "self_signed_root") != 0) {
            // The completed root: an owned copy from the store with its own flags.
            const CertListEntry &root = run.entries.back();
            EXPECT_EQ(CERT_ENTRY_OWNED | CERT_ENTRY_FROM_STORE, root.flags & (CERT_ENTRY_OWNED | CERT_ENTRY_FROM_STORE));
        }
    }
}

// The root's own flags in its entry: expired alone when only the root has
// run out, while the chain's other certificates stay clean.
TEST_F(CertChain, RootEntryHoldsTheRootsOwnFlags)
{
    // With no time given all dates fail. As a whole the result is CHAIN_EXPIRED |
    // CHAIN_ROOT_EXPIRED, as the "no current time" row has it, but the root's own entry must hold
    // CHAIN_EXPIRED alone: CHAIN_ROOT_EXPIRED belongs to the result and not to an entry.
    Outcome run = verify_case("rsa", "good", CHAIN_OPT_DEFAULT, NO_TIME);
    ASSERT_EQ(3u, run.entries.size());
    EXPECT_EQ((uint32_t)CHAIN_EXPIRED, run.entries[2].verification);
    // Looks at bits 8 to 11 of the entry's flags: 8 and 10 must be set, 9 and 11 clear. Bits
    // outside the mask are not compared.
    EXPECT_EQ(0x500u, run.entries[2].flags & 0xF00);
}

// Unreadable certificates and a closed store become flags.
TEST_F(CertChain, FailuresBecomeFlags)
{
    // Only the first certificate of the chain, the leaf, is used here.
    std::string good = pem_blocks(read_file(case_dir("rsa", "good") + "/chain.pem")).at(0);
    struct {
        const char *what;
        std::vector<std::string> chain;
        // False leaves the store unopened, to see that the check turns this into a flag.
        bool open;
        uint32_t flags;
    } cases[] = {
        {"closed store", {good}, false, CHAIN_STORE_FAILED},
        {"unreadable end entity", {"\x30\x03\x02\x01\x01"}, true, CHAIN_UNREADABLE},
        {"unreadable issuer", {good, good.substr(0, good.size() / 2)}, true, CHAIN_UNREADABLE},
        {"empty list", {}, true, CHAIN_UNREADABLE},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        TestStore ts;
        if (c.open)
            ASSERT_EQ(0, CertStore_Open(&ts.store, CERT_OPEN_READ));
        CertList *list = CertList_New(CERT_LIST_SERVER);
        // The result is not tested, so the rows hold whether or not the list takes bytes that do
        // not parse. For the empty list the loop does nothing.
        for (const std::string &der : c.chain)
            CertList_AddDer(list, reinterpret_cast<const uint8_t *>(der.data()), (int32_t)der.size(), 0);
        DateTime now = date_of(fixtures().epoch);
        // Masked with the wanted flag, so other flags may be set too. The store here has no
        // entries at all, and a missing root, for instance, must not upset a row about something
        // else.
        EXPECT_EQ(c.flags, CertStore_VerifyServerChain(&ts.store, list, CHAIN_OPT_DEFAULT, "www.example.test", &now) &
                               c.flags);
        CertList_Free(list);
    }
}

// The root search on its own: the renewed root of the same name is tried
// first (it comes first in the store) and refused, the one that signed is
// found; with its key identifier the signer wins whatever the order.
TEST_F(CertChain, FindIssuerTriesEveryRootOfTheName)
{
    std::string dir = case_dir("rsa", "two_roots");
    // In file order: roots[0] is the renewed root with another key, roots[1] the one that signed
    // the intermediate. The id expectations below depend on this order.
    std::vector<std::string> roots = pem_blocks(read_file(dir + "/roots.pem"));
    std::string inter = pem_blocks(read_file(dir + "/untrusted.pem")).at(0);
    ASSERT_EQ(2u, roots.size());
    struct {
        const char *what;
        std::vector<int> order;  // indexes into roots
        // A place in the store, not an index into roots: with order {1, 0} the signer is added
        // first and so has id 0.
        int32_t found;           // entry id wanted
    } cases[] = {
        {"renewed root first", {0, 1}, 1},
        {"signer first", {1, 0}, 0},
        {"signer alone", {1}, 0},
    };
    DateTime now = date_of(fixtures().epoch);
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        TestStore ts;
        for (int k : c.order)
            ts.add(roots[(size_t)k], CERT_CLASS_ROOT, TRUSTED);
        ASSERT_EQ(0, CertStore_Open(&ts.store, CERT_OPEN_READ));
        Certificate *cert = Cert_New(0);
        ASSERT_EQ(0u, Cert_Parse(cert, reinterpret_cast<const uint8_t *>(inter.data()), (int32_t)inter.size()));
        // Start values that are neither a slot nor an entry id, so an output that was not written
        // shows in the comparisons below.
        int32_t provider = -2, id = -2;
        EXPECT_EQ(0u, CertStore_FindIssuer(&ts.store, cert, CHAIN_ROLE_SERVER, CHAIN_OPT_DEFAULT, &now, &provider, &id));
        EXPECT_EQ(0, provider);
        EXPECT_EQ(c.found, id);
        Cert_Free(cert);
        // The search hands back ids, not records, so even a successful one must have released all
        // it took.
        EXPECT_EQ(ts.provider.gets, ts.provider.releases);
    }
    // Neither root can be accepted (an MD5 signature): the one whose key
    // identifier the certificate names is reported, wherever it stands.
    std::string md5_inter = pem_blocks(read_file(case_dir("rsa", "md5_intermediate") + "/untrusted.pem")).at(0);
    for (int first : {0, 1}) {
        SCOPED_TRACE(first);
        TestStore ts;
        ts.add(roots[(size_t)first], CERT_CLASS_ROOT, TRUSTED);
        ts.add(roots[(size_t)(1 - first)], CERT_CLASS_ROOT, TRUSTED);
        ASSERT_EQ(0, CertStore_Open(&ts.store, CERT_OPEN_READ));
        Certificate *cert = Cert_New(0);
        ASSERT_EQ(0u, Cert_Parse(cert, reinterpret_cast<const uint8_t *>(md5_inter.data()), (int32_t)md5_inter.size()));
        int32_t provider, id;
        EXPECT_EQ((uint32_t)CHAIN_UNSUPPORTED_SIGNATURE,
                  CertStore_FindIssuer(&ts.store, cert, CHAIN_ROLE_SERVER, 0, &now, &provider, &id));
        // With first == 1 the signer, roots[1], is added first and has id 0; with first == 0 it
        // has id 1. Id and provider are thus filled in even though the result is an error.
        EXPECT_EQ(first == 1 ? 0 : 1, id);
        Cert_Free(cert);
    }
    // Only the renewed root: the signature does not verify.
    TestStore ts;
    ts.add(roots[0], CERT_CLASS_ROOT, TRUSTED);
    ASSERT_EQ(0, CertStore_Open(&ts.store, CERT_OPEN_READ));
    Certificate *cert = Cert_New(0);
    ASSERT_EQ(0u, Cert_Parse(cert, reinterpret_cast<const uint8_t *>(inter.data()), (int32_t)inter.size()));
    int32_t provider, id;
    EXPECT_EQ((uint32_t)CHAIN_BAD_SIGNATURE,
              CertStore_FindIssuer(&ts.store, cert, CHAIN_ROLE_SERVER, 0, &now, &provider, &id));
    // The refused root is still reported by its id, next to the flag that says why it was refused.
    EXPECT_EQ(0, id);
    Cert_Free(cert);
}

// Signature checks between two certificates: names, loop report, weak digests.
TEST_F(CertChain, VerifySignature)
{
    // Takes the first PEM block of a file. at(0) throws if there is none, and GoogleTest reports
    // that as a failure of the test.
    auto first = [](const std::string &family, const std::string &name, const std::string &file) {
        return pem_blocks(read_file(case_dir(family, name) + "/" + file)).at(0);
    };
    std::string root = first("rsa", "good", "roots.pem"), inter = first("rsa", "good", "untrusted.pem"),
                leaf = first("rsa", "good", "leaf.pem"), md5_inter = first("rsa", "md5_intermediate", "untrusted.pem"),
                md5_root = first("rsa", "md5_root", "roots.pem");
    struct {
        const char *what;
        // Pointers to the strings above, which outlive the loop. A null issuer stands for calling
        // the check without one, and the expected result is then 0. The two rows with
        // CHAIN_OPT_LOOP show that the option matters when a certificate is its own issuer, and
        // leaves the intermediate under its root alone.
        const std::string *cert, *issuer;
        uint32_t options, flags;
    } cases[] = {
        {"intermediate by root", &inter, &root, 0, 0},
        {"leaf by intermediate", &leaf, &inter, 0, 0},
        {"leaf by root: names differ", &leaf, &root, 0, CHAIN_NAME_MISMATCH},
        {"root by itself", &root, &root, 0, 0},
        {"root by itself, loop reported", &root, &root, CHAIN_OPT_LOOP, CHAIN_NAME_MISMATCH},
        {"intermediate by root, loop option", &inter, &root, CHAIN_OPT_LOOP, 0},
        {"MD5 intermediate", &md5_inter, &root, 0, CHAIN_UNSUPPORTED_SIGNATURE},
        {"MD5 root by itself", &md5_root, &md5_root, 0, CHAIN_UNSUPPORTED_SIGNATURE},
        {"no issuer", &leaf, nullptr, 0, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        Certificate *cert = Cert_New(0), *issuer = Cert_New(0);
        ASSERT_EQ(0u, Cert_Parse(cert, reinterpret_cast<const uint8_t *>(c.cert->data()), (int32_t)c.cert->size()));
        if (c.issuer)
            ASSERT_EQ(0u, Cert_Parse(issuer, reinterpret_cast<const uint8_t *>(c.issuer->data()),
                                     (int32_t)c.issuer->size()));
        // The issuer object is made and freed in every row, but null is passed when the row has no
        // issuer, so an unparsed certificate is not handed to the check.
        EXPECT_EQ(c.flags, Cert_VerifySignature(cert, c.issuer ? issuer : nullptr, c.options));
        Cert_Free(cert);
        Cert_Free(issuer);
    }
}

// A chain whose root is in a trust folder read by the system roots
// provider in its own slot.
TEST_F(CertChain, RootFromTrustFolder)
{
    // Lies inside the fixture folder and so disappears with it at exit. The folder holds a single
    // root, the one of "good".
    std::string folder = fixtures().dir + "/trust-folder";
    CommandOutput("mkdir -p " + folder + " && cp " + case_dir("rsa", "good") + "/roots.pem " + folder + "/root.pem");
    struct {
        const char *what;
        const char *chain;
        uint32_t flags;
        // The root is added even to a chain with an expired leaf, so that row still ends with 3.
        // Without a root of the right name nothing is added and the list stays at 1.
        int32_t length;
    } cases[] = {
        {"good", "good", 0, 3},
        {"expired leaf", "expired", CHAIN_EXPIRED, 3},
        {"no root of the name", "self_signed_leaf", CHAIN_NO_ROOT, 1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        CertProvider *roots = SystemRoots_New(folder.c_str());
        ASSERT_NE(nullptr, roots);
        CertProvider *slots[CERT_STORE_PROVIDERS] = {};
        // Placed through the store's own registration, unlike TestStore, which writes its provider
        // straight into slot 0.
        ASSERT_EQ(0, CertStore_RegisterProvider(slots, CERT_PROVIDER_SYSTEM, roots));
        CertStore store = {};
        store.providers = slots;
        ASSERT_EQ(0, CertStore_Open(&store, CERT_OPEN_READ));
        CertList *list = CertList_New(CERT_LIST_SERVER);
        for (const std::string &der : pem_blocks(read_file(case_dir("rsa", c.chain) + "/chain.pem")))
            CertList_AddDer(list, reinterpret_cast<const uint8_t *>(der.data()), (int32_t)der.size(), 0);
        DateTime now = date_of(fixtures().epoch);
        EXPECT_EQ(c.flags, CertStore_VerifyServerChain(&store, list, CHAIN_OPT_DEFAULT, "www.example.test", &now));
        EXPECT_EQ(c.length, CertList_Length(list));
        CertList_Free(list);
        // The order counts: the store reaches the provider through slots, so it must be closed
        // before the provider is freed.
        CertStore_Close(&store);
        SystemRoots_Free(roots);
    }
}

// qvcrypt verify: the flags and one line per certificate; exit 2 when
// flags are set, 1 with a message on bad input.
TEST_F(CertChain, QvcryptVerify)
{
    std::string folder = fixtures().dir + "/qvcrypt-trust";
    CommandOutput("mkdir -p " + folder + " && cp " + case_dir("rsa", "good") + "/roots.pem " + folder + "/root.pem");
    std::string empty = fixtures().dir + "/empty.pem";
    CommandOutput("echo no certificates here > " + empty);
    std::string tool = TestPaths_Tools() + "/qvcrypt verify --trust " + folder;
    // Gives the tool the fixture time, so its result does not hang on the clock while the tests
    // run.
    std::string at = " --time " + fixtures().time_text;
    // The exit status separates a chain that was checked and refused (2) from input that could not
    // be used (1). The bad input rows cover a time whose month is 13, a file that does not exist,
    // a file without a PEM block, and --host with no value after it.
    struct {
        std::string args;
        int status;
        std::vector<std::string> lines;  // each must appear in the output
    } cases[] = {
        {at + " --host www.example.test " + case_dir("rsa", "good") + "/chain.pem", 0,
         {"flags: 0x00000000\n", "0 0x00000000: O=Chain Test CN=www.example.test\n",
          "1 0x00000000: O=Chain Test CN=Chain Test Intermediate\n",
          "2 0x00000000 root: O=Chain Test CN=Chain Test Root\n"}},
        {at + " --host www.example.test " + case_dir("rsa", "expired") + "/chain.pem", 2,
         {"flags: 0x00000004\n", "0 0x00000004: O=Chain Test CN=www.example.test\n", " root: "}},
        {at + " --host other.example.test " + case_dir("rsa", "good") + "/chain.pem", 2, {"flags: 0x00000002\n"}},
        {" --time 20261301000000Z " + case_dir("rsa", "good") + "/chain.pem", 1, {"qvcrypt: --time"}},
        {at + " " + fixtures().dir + "/missing.pem", 1, {"qvcrypt: cannot read"}},
        {at + " " + empty, 1, {"qvcrypt: no certificate"}},
        {at + " --host", 1, {"qvcrypt: usage"}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.args);
        int status;
        std::string out = CommandOutput(tool + c.args + " 2>&1", &status);
        EXPECT_EQ(c.status, status) << out;
        // Looks for each text anywhere in the joined output and error streams; neither their order
        // nor extra lines are tested.
        for (const std::string &line : c.lines)
            EXPECT_NE(std::string::npos, out.find(line)) << out;
    }
}

// Each allocation of a chain check failing in turn: the check reports the
// memory shortage, gives every store record back and leaks nothing (the
// test host's leak check); with no allocation failing the chain passes.
TEST_F(CertChain, AllocationFailureSweep)
{
    // A case with CRLs, checked with revocation on, so that the sweep also reaches the allocations
    // made while CRLs are looked up and read.
    std::string dir = case_dir("rsa", "revoked");
    std::vector<std::string> chain = pem_blocks(read_file(dir + "/chain.pem"));
    DateTime now = date_of(fixtures().epoch);
    bool finished = false;
    // n picks the allocation that fails. If the check made 40 allocations, rounds 1 to 40 would
    // each lose one and round 41 would run undisturbed and end the loop.
    for (int64_t n = 1; n < 200 && !finished; n++) {
        SCOPED_TRACE(n);
        TestStore ts;
        for (const std::string &der : pem_blocks(read_file(dir + "/roots.pem")))
            ts.add(der, CERT_CLASS_ROOT, TRUSTED);
        for (const std::string &der : pem_blocks(read_file(dir + "/crls.pem")))
            ts.add(der, CERT_CLASS_CRL, CERT_PURPOSE_SERVER);
        ASSERT_EQ(0, CertStore_Open(&ts.store, CERT_OPEN_READ));
        CertList *list = CertList_New(CERT_LIST_SERVER);
        for (const std::string &der : chain)
            ASSERT_GE(CertList_AddDer(list, reinterpret_cast<const uint8_t *>(der.data()), (int32_t)der.size(), 0), 0);
        // Set only after the store and the list are built, so that the count covers the check
        // alone and the preparation cannot fail. Keep it directly before the call.
        HeapFailCountdown = n;
        uint32_t flags = CertStore_VerifyServerChain(&ts.store, list, CHAIN_OPT_DEFAULT | CHAIN_OPT_REVOCATION,
                                                     "www.example.test", &now);
        // A count still above zero means that the check ended before the chosen allocation came.
        // It has to be read before the reset on the next line, which keeps the clean-up and the
        // next round from being hit.
        finished = HeapFailCountdown > 0;
        HeapFailCountdown = 0;
        // The leaf of this fixture is revoked, so the undisturbed run must give exactly
        // CHAIN_REVOKED, not 0. In the other rounds CHAIN_NO_MEMORY must be among the flags,
        // whatever else is set.
        if (finished)
            EXPECT_EQ((uint32_t)CHAIN_REVOKED, flags);
        else
            EXPECT_NE(0u, flags & CHAIN_NO_MEMORY) << std::hex << flags;
        EXPECT_EQ(ts.provider.gets, ts.provider.releases);
        CertList_Free(list);
    }
    // Fails if no round up to n = 199 ran undisturbed. The limit then has to grow, or the later
    // allocations go untested.
    EXPECT_TRUE(finished);
}

// The same checks while every unlocked block moves at each allocation: a
// pointer kept into a list's or the store's bytes across an allocation shows.
class CertChainMoving : public MovingHeapTest {};

TEST_F(CertChainMoving, ChecksWhileBlocksMove)
{
    // This class does not derive from CertChain, so the test has to make sure by itself that the
    // script ran.
    ASSERT_GT(fixtures().epoch, 0);
    // Repeats the whole table with the rsa family, so the flags column applies to every row, the
    // md5 ones included. The flags must be the same as with blocks that stay put.
    for (const ChainCase &c : CHAIN_CASES) {
        SCOPED_TRACE(c.name);
        uint32_t purposes = std::strcmp(c.name, "root_not_for_servers") == 0 ? CERT_PURPOSE_CLIENT : TRUSTED;
        Outcome run = verify_case("rsa", c.name, CHAIN_OPT_DEFAULT | (c.revocation ? CHAIN_OPT_REVOCATION : 0),
                                  AT_FIXTURE_TIME, purposes);
        EXPECT_EQ(c.flags, run.flags) << std::hex << run.flags;
    }
}

// CRLs count for the role their store entry is trusted for, in client
// chains as in server chains.
TEST_F(CertChain, RevocationForEitherRole)
{
    std::string dir = case_dir("rsa", "revoked");
    struct {
        int32_t list_type;
        uint32_t crl_purposes;
        uint32_t leaf;  // the leaf's revocation flags
    } cases[] = {
        {CERT_LIST_CLIENT, CERT_PURPOSE_CLIENT, CHAIN_REVOKED},
        {CERT_LIST_CLIENT, CERT_PURPOSE_SERVER, CHAIN_REVOCATION_UNKNOWN},
        {CERT_LIST_SERVER, CERT_PURPOSE_SERVER, CHAIN_REVOKED},
        {CERT_LIST_SERVER, CERT_PURPOSE_CLIENT, CHAIN_REVOCATION_UNKNOWN},
    };
    DateTime now = date_of(fixtures().epoch);
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.list_type << " " << c.crl_purposes);
        TestStore ts;
        // Roots are trusted for both roles in every row, so the purposes of the CRLs are the one
        // thing that can change the outcome for a given list type.
        for (const std::string &der : pem_blocks(read_file(dir + "/roots.pem")))
            ts.add(der, CERT_CLASS_ROOT, CERT_PURPOSE_SERVER | CERT_PURPOSE_CLIENT);
        for (const std::string &der : pem_blocks(read_file(dir + "/crls.pem")))
            ts.add(der, CERT_CLASS_CRL, c.crl_purposes);
        ASSERT_EQ(0, CertStore_Open(&ts.store, CERT_OPEN_READ));
        CertList *list = CertList_New(c.list_type);
        for (const std::string &der : pem_blocks(read_file(dir + "/chain.pem")))
            CertList_AddDer(list, reinterpret_cast<const uint8_t *>(der.data()), (int32_t)der.size(), 0);
        // Calls the chain check directly, since the list type and not the function has to say
        // whether this is a client or a server chain.
        uint32_t flags = CertChain_Verify(list, CHAIN_OPT_DEFAULT | CHAIN_OPT_REVOCATION, "www.example.test", &now,
                                          &ts.store);
        CertListEntry leaf, inter;
        // The fixture's chain is leaf, then intermediate. GetEntry must return 1, or the two
        // structures would be compared without having been filled.
        ASSERT_EQ(1, CertList_GetEntry(list, 0, &leaf));
        ASSERT_EQ(1, CertList_GetEntry(list, 1, &inter));
        EXPECT_EQ(c.leaf, leaf.verification) << std::hex << leaf.verification;
        // The intermediate's CRL comes from the root, trusted the same way.
        EXPECT_EQ(c.leaf == CHAIN_REVOKED ? 0u : (uint32_t)CHAIN_REVOCATION_UNKNOWN, inter.verification);
        // The result must hold exactly what the two entries hold together, so a problem with
        // finding the root would show here as an extra bit.
        EXPECT_EQ(leaf.verification | inter.verification, flags);
        EXPECT_EQ(ts.provider.gets, ts.provider.releases);
        CertList_Free(list);
    }
}

}  // namespace

// The path through what a server sent, for each key family: intermediates
// sent in any order are put in order, certificates off the path are left
// out, a self-signed certificate ends the path, of two issuers with the
// right name the one whose signature verifies is taken (and one with the
// name alone when none verifies, so that the check reports the bad
// signature), and an unreadable certificate keeps the order as sent.
TEST_P(CertChainFamily, BuildsThePathFromWhatWasSent)
{
    auto blocks = [&](const char *fixture, const char *file) {
        return pem_blocks(read_file(fixtures().dir + "/" + GetParam() + "/" + fixture + "/" + file));
    };
    const std::vector<std::string> good = blocks("good", "chain.pem"), root = blocks("good", "roots.pem");
    const std::vector<std::string> deep = blocks("pathlen0_depth2", "chain.pem");   // leaf, int under int0, int0
    const std::vector<std::string> roots = blocks("two_roots", "roots.pem");        // renewed (another key), root
    const std::vector<std::string> self = blocks("self_signed_leaf", "chain.pem");
    // The sizes are asserted first because the code below indexes these vectors directly.
    ASSERT_EQ(good.size(), 2u);
    ASSERT_EQ(deep.size(), 3u);
    ASSERT_EQ(roots.size(), 2u);
    const std::string leaf = good[0], inter = good[1], garbage = "not a certificate";
    // path lists indexes into sent, from the leaf upwards. For {leaf, root, inter} it is {0, 2,
    // 1}: the leaf's issuer stands at 2 and that one's issuer at 1. When the issuer is sent twice
    // the first copy is taken and the other left out. Only the unreadable row expects {0, 1, 2}
    // with nothing dropped, though a certificate does not parse.
    const struct {
        const char *what;
        std::vector<std::string> sent;
        std::vector<int32_t> path;
    } rows[] = {
        {"in order", {leaf, inter}, {0, 1}},
        {"two intermediates in order", {deep[0], deep[1], deep[2]}, {0, 1, 2}},
        {"two intermediates reversed", {deep[0], deep[2], deep[1]}, {0, 2, 1}},
        {"the root sent before its intermediate", {leaf, root[0], inter}, {0, 2, 1}},
        {"an unrelated certificate first", {leaf, self[0], inter}, {0, 2}},
        {"the leaf alone", {leaf}, {0}},
        {"a self-signed leaf with more", {self[0], inter}, {0}},
        {"the issuer whose signature verifies", {inter, roots[0], roots[1]}, {0, 2}},
        {"the name alone when none verifies", {inter, roots[0]}, {0, 1}},
        {"an unreadable certificate", {leaf, garbage, inter}, {0, 1, 2}},
        {"the issuer sent twice", {leaf, inter, inter}, {0, 1}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // These pointers refer to the strings in row.sent, which stay alive and unchanged for the
        // whole round.
        std::vector<const uint8_t *> der;
        std::vector<int32_t> length;
        for (const std::string &d : row.sent) {
            der.push_back(reinterpret_cast<const uint8_t *>(d.data()));
            length.push_back((int32_t)d.size());
        }
        // Has room for every certificate sent, the longest path possible. The -1 is no valid
        // index, so a place counted in n but not written would show in the comparison.
        std::vector<int32_t> order(row.sent.size(), -1);
        int32_t n = CertChain_BuildPath(der.data(), length.data(), (int32_t)der.size(), order.data());
        // An ASSERT, because the next line builds a range of n elements from order and a wrong n
        // could run past its end.
        ASSERT_EQ(n, (int32_t)row.path.size());
        EXPECT_EQ(std::vector<int32_t>(order.begin(), order.begin() + n), row.path);
    }
    // More than the most considered: the rest is ignored.
    std::vector<const uint8_t *> many(CHAIN_PATH_MAX + 4, reinterpret_cast<const uint8_t *>(inter.data()));
    std::vector<int32_t> lengths(many.size(), (int32_t)inter.size()), order(many.size(), -1);
    // The first place becomes the leaf and the other CHAIN_PATH_MAX + 3 remain copies of the same
    // intermediate. The path is the leaf and one copy, hence 2: repeated issuers must not lengthen
    // it, and the long input must not fail the call.
    many[0] = reinterpret_cast<const uint8_t *>(leaf.data());
    lengths[0] = (int32_t)leaf.size();
    EXPECT_EQ(CertChain_BuildPath(many.data(), lengths.data(), (int32_t)many.size(), order.data()), 2);
}
