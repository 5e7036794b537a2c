// system_roots_test.cpp: the provider of the system's trusted roots over a
// trust folder made by openssl and Python's cryptography at run time, and
// over the system's own bundle and folder (what Python's ssl module, which
// reads them with OpenSSL, loads from them); subject searches, sessions,
// refused writes, the size limits and failing allocations.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/handle_heap.h"
#include "engine/tls/crypto/hash.h"
#include "engine/tls/pki/certificate.h"
#include "engine/tls/pki/cert_chain.h"
#include "engine/tls/pki/system_roots.h"

#include "../crypto/crypto_oracle.h"
#include "support/test_host.h"
#include "support/test_paths.h"

using namespace crypto_oracle;

namespace {

// Copies the bytes by their stated length, so zero bytes inside the DER survive and the string
// stays valid after the entry is released. Tests use these strings as set members and map keys.
std::string der_of(const StoreEntry &e) { return std::string((const char *)e.der, (size_t)e.der_length); }

// Made once per run: root A twice (one subject, two keys), roots B and C
// (C's names are PrintableStrings), D only where it must not be read.
struct Folder {
    // Empty until folder() has run; folder() takes a filled value as the mark that the tree was
    // already made.
    std::string dir;                          // holds trust/ and gen/
    std::map<std::string, std::string> der;   // "a1", "a2", "b", "c", "d" -> DER
    // Filled for a1, a2, b and c, not for d, whose names are never read. Subject and issuer are
    // raw bytes, while the serial stays in hex as the script printed it.
    std::map<std::string, std::string> subject, issuer, serial;   // DER of the names, serial content (hex)
    std::string c_variant;                    // C's subject with other case and spacing (DER, hex)
    std::string absent;                       // a Name no root has (DER, hex)
};

// Prints one line per path with four fields split by spaces, which folder() reads back. The serial
// is written as DER INTEGER content, with room for a sign bit: 0x7f has 7 bits and gives (7+8)//8
// = 1 byte, 0x80 has 8 bits and gives 2 bytes, 00 80.
const char *const NAMES_SCRIPT = R"(
import sys
from cryptography import x509
from cryptography.hazmat.primitives import serialization
for path in sys.argv[1:]:
    c = x509.load_pem_x509_certificate(open(path, 'rb').read())
    n = c.serial_number
    content = n.to_bytes((n.bit_length() + 8) // 8, 'big')
    print(path, c.subject.public_bytes().hex(), c.issuer.public_bytes().hex(), content.hex())
)";

// Forces PrintableString for both attributes, where the library would otherwise choose UTF8String.
// It writes the root to the path given, then prints two names on two lines: the root's own subject
// with changed case and spacing, and one that differs in its last letter and so must match
// nothing.
const char *const ROOT_C_SCRIPT = R"(
import sys, datetime
from cryptography import x509
from cryptography.x509.oid import NameOID
from cryptography.x509.name import _ASN1Type
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
def name(o, cn):
    return x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, o, _type=_ASN1Type.PrintableString),
                      x509.NameAttribute(NameOID.COMMON_NAME, cn, _type=_ASN1Type.PrintableString)])
key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
now = datetime.datetime.utcnow()
subject = name('Roots 88', 'Test Root C')
cert = (x509.CertificateBuilder().subject_name(subject).issuer_name(subject).public_key(key.public_key())
        .serial_number(x509.random_serial_number()).not_valid_before(now - datetime.timedelta(days=1))
        .not_valid_after(now + datetime.timedelta(days=30))
        .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
        .sign(key, hashes.SHA256()))
open(sys.argv[1], 'wb').write(cert.public_bytes(serialization.Encoding.PEM))
print(name('  roots   88 ', 'TEST ROOT c').public_bytes().hex())
print(name('Roots 88', 'Test Root Z').public_bytes().hex())
)";

// Builds the tree on the first call and hands the same object to later ones. The tests share the
// files on disk, so one that adds to trust/ has to take its file away again.
const Folder &folder()
{
    static Folder f;
    if (!f.dir.empty())
        return f;
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/system_roots_test_XXXXXX";
    f.dir = mkdtemp(pattern);
    // Static because the handler passed to atexit may not capture anything. It is constructed
    // before the handler is registered, so the handler runs before the string is destroyed.
    static std::string remove = "rm -rf " + f.dir;
    std::atexit([] { (void)!std::system(remove.c_str()); });
    const std::string d = f.dir, gen = d + "/gen", trust = d + "/trust";
    run("mkdir -p " + gen + " " + trust + "/sub");
    // a1 and a2 have the same subject but each gets a new key, so their DER differs and a search
    // for that subject has to give two entries.
    struct {
        const char *name, *subject, *key;
    } roots[] = {
        {"a1", "/O=Roots88/CN=Test Root A", "rsa:2048"},
        {"a2", "/O=Roots88/CN=Test Root A", "rsa:2048"},
        {"b", "/CN=Test Root B", "rsa:2048"},
        {"d", "/CN=Test Root D", "rsa:2048"},
    };
    // Each root is self-signed. Without -nodes, openssl would ask for a passphrase for the key
    // file and the run would wait for input.
    for (const auto &r : roots)
        run("openssl req -x509 -newkey " + std::string(r.key) + " -nodes -keyout " + gen + "/" + r.name +
            ".key -subj '" + r.subject + "' -days 30 -out " + gen + "/" + r.name + ".pem 2>/dev/null");
    // The script's two lines come in the order variant, absent. With fewer lines both fields stay
    // empty, which SubjectSearch checks through c_variant before it relies on them.
    std::vector<std::string> extra = lines(python(ROOT_C_SCRIPT, "", {gen + "/c.pem"}));
    if (extra.size() >= 2) {
        f.c_variant = extra[0];
        f.absent = extra[1];
    }
    // D is converted too, so that tests have a valid certificate the provider must not hold.
    for (const char *n : {"a1", "a2", "b", "c", "d"})
        f.der[n] = run("openssl x509 -in " + gen + "/" + n + ".pem -outform DER");
    for (const std::string &line : lines(python(NAMES_SCRIPT, "", {gen + "/a1.pem", gen + "/a2.pem", gen + "/b.pem", gen + "/c.pem"}))) {
        // The widths in the format are one below each buffer's size, leaving room for the ending
        // zero. A line without all four fields is passed over, and the count of subjects checked
        // at the start of TrustFolder then shows the gap.
        char path[512], s[4096], i[4096], n[256];
        if (std::sscanf(line.c_str(), "%511s %4095s %4095s %255s", path, s, i, n) != 4)
            continue;
        std::string base = path;
        // Turns the path into the key the other maps use: ".../gen/a1.pem" becomes "a1.pem", then
        // the last four characters go and "a1" is left.
        base = base.substr(base.rfind('/') + 1);
        base = base.substr(0, base.size() - 4);
        f.subject[base] = unhex(s);
        f.issuer[base] = unhex(i);
        f.serial[base] = n;
    }
    // The trust folder: two single roots (one with CRLF lines), a bundle
    // with text between its blocks, a broken block and a block that is no
    // certificate, a text file, a link and a copy of a root already read,
    // a dangling link, a subfolder and a file above the size limit.
    run("cd " + trust + " && cp ../gen/a1.pem a1.pem && sed 's/$/\\r/' ../gen/a2.pem > a2.crt"
        " && { echo 'junk before'; cat ../gen/b.pem; echo 'between the blocks'; "
        "printf -- '-----BEGIN CERTIFICATE-----\\nMIIB*bad\\n-----END CERTIFICATE-----\\n'; "
        "printf -- '-----BEGIN CERTIFICATE-----\\nAAAA\\n-----END CERTIFICATE-----\\n'; "
        "cat ../gen/c.pem; echo 'tail'; } > bundle.txt"
        " && echo 'not a certificate' > notes.txt && ln -s a1.pem link-to-a1.pem && cp a1.pem copy-of-a1.pem"
        " && ln -s nowhere dangling.pem && cp ../gen/d.pem sub/d.pem"
        " && cp ../gen/d.pem zz-big.pem && truncate -s " + std::to_string(CERT_SYSTEM_FILE_BYTES + 1) +
        " zz-big.pem");
    return f;
}

// A host record over the real one that counts what it is asked.
struct CountingFiles {
    // The record that was in place before SetUp; the counting functions forward to it.
    HostTrustFiles real;
    int stats = 0, lists = 0;
    // Files of one name in different folders share a count, so "d.pem" stands for the one in
    // trust/sub here. Asking for a name never read inserts it with a count of 0.
    std::map<std::string, int> reads;   // by the path's last part
};
// The way from the plain functions below to the running test's counters. It is set from SetUp to
// TearDown, and the functions must not be called outside that span.
CountingFiles *counting;

// Like the two functions after it, this passes the real record's own ctx on; the ctx it receives
// is the null that SetUp put into the replacement record.
int count_stat(void *, const char *path, int64_t *size, uint64_t identity[2])
{
    counting->stats++;
    return counting->real.stat(counting->real.ctx, path, size, identity);
}
int count_list(void *, const char *path, int (*each)(void *, const char *), void *arg)
{
    counting->lists++;
    return counting->real.list(counting->real.ctx, path, each, arg);
}
int64_t count_read(void *, const char *path, void *buffer, int64_t capacity)
{
    std::string p = path;
    // Counted before the read, so a read that fails counts as well. A path without a slash is kept
    // whole, since npos + 1 wraps round to 0.
    counting->reads[p.substr(p.rfind('/') + 1)]++;
    return counting->real.read(counting->real.ctx, path, buffer, capacity);
}

// Puts the counting record in place of the host's for one test. The test makes the provider itself
// and opens sessions through open(); TearDown then checks the provider, closes those sessions and
// frees it. Providers or sessions made in any other way are the test's own to close and free.
class SystemRoots : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // The real record is copied before the global is overwritten. In the other order the
        // counting functions would forward to themselves without end.
        files.real = HostTrustFileServices;
        counting = &files;
        HostTrustFileServices = HostTrustFiles{nullptr, count_stat, count_list, count_read};
    }
    void TearDown() override
    {
        // The check runs while the sessions are still open, so it covers the provider in the state
        // the test left it in. Sessions are closed before the provider that issued them is freed.
        // A test may leave provider null, in which case sessions is empty too and the loop does
        // nothing.
        const char *why = "";
        if (provider)
            EXPECT_TRUE(SystemRoots_Check(provider, &why)) << why;
        for (auto &[id, session] : sessions)
            provider->close(provider, session);
        if (provider)
            SystemRoots_Free(provider);
        // Put back before counting is cleared, since the counting functions would go through a
        // null pointer from then on.
        HostTrustFileServices = files.real;
        counting = nullptr;
        EngineTest::TearDown();
    }
    // Opens a session and notes it for TearDown when success was expected. A test that closes a
    // session itself should call the provider directly, or the session would be closed twice.
    uintptr_t open(uint32_t mode, int32_t expect = CERT_STORE_OK)
    {
        uintptr_t s = 0;
        EXPECT_EQ(expect, provider->open(provider, mode, &s));
        // Nothing is erased from the map during a test, so its size is a fresh key: 0, 1, 2 and so
        // on.
        if (expect == CERT_STORE_OK)
            sessions[(int)sessions.size()] = s;
        return s;
    }
    // Entry ids the filter gives from a new cursor, to -5.
    std::vector<int32_t> walk(uintptr_t s, const StoreFilter &filter)
    {
        std::vector<int32_t> ids;
        uintptr_t cursor = 0;
        EXPECT_EQ(CERT_STORE_OK, provider->begin(provider, s, &cursor));
        int32_t id = -1, r;
        // The limit ends the walk if a cursor never reaches its end. In that case r is still
        // CERT_STORE_OK and the check after the loop fails instead of the test hanging.
        while ((r = provider->next(provider, s, cursor, &filter, &id)) == CERT_STORE_OK && ids.size() < 5000)
            ids.push_back(id);
        EXPECT_EQ(CERT_STORE_NONE, r);
        EXPECT_EQ(CERT_STORE_NONE, provider->next(provider, s, cursor, &filter, &id));   // stays at the end
        provider->end(provider, s, cursor);
        return ids;
    }
    // The filter points into name rather than holding a copy, so the string has to live until the
    // walk is over. Class bit 1 stands for roots.
    std::vector<int32_t> by_subject(uintptr_t s, const std::string &name, uint32_t classes = 1)
    {
        StoreFilter f = {classes, STORE_MATCH_SUBJECT, name.data(), (int32_t)name.size(), nullptr, nullptr};
        return walk(s, f);
    }
    // Gives an empty string for an id that cannot be read. The bytes are copied before release,
    // after which the entry's pointers are not used.
    std::string der(uintptr_t s, int32_t id)
    {
        StoreEntry e;
        if (provider->get(provider, s, id, &e) != CERT_STORE_OK)
            return "";
        std::string d = der_of(e);
        provider->release(provider, s, id, &e);
        return d;
    }
    // GoogleTest makes a new fixture object for each test, so the counts start at zero every time.
    CountingFiles files;
    CertProvider *provider = nullptr;
    std::map<int, uintptr_t> sessions;
};

// Five class bits, 0x01 to 0x10. SubjectSearch uses 0x1e, the same mask without the bit for roots.
const StoreFilter ALL = {0x1f, STORE_MATCH_ANY, nullptr, 0, nullptr, nullptr};

TEST_F(SystemRoots, TrustFolder)
{
    const Folder &f = folder();
    ASSERT_EQ(5u, f.der.size());
    ASSERT_EQ(4u, f.subject.size());
    provider = SystemRoots_New((f.dir + "/trust").c_str());
    ASSERT_NE(nullptr, provider);
    EXPECT_EQ(0, files.lists) << "loaded before the first open";
    uintptr_t s = open(CERT_OPEN_READ);
    // A1, A2, B, C; the broken block and the block that is no certificate
    // are skipped and counted; the copy and the link of A1 add nothing.
    EXPECT_EQ(4, SystemRoots_Count(provider));
    // The two bad blocks alone make up this number: the text file, the dangling link, the file
    // above the limit and the repeated root do not count as skipped.
    EXPECT_EQ(2, SystemRoots_Skipped(provider));
    // Every file reached once: the link's target through its first name.
    EXPECT_EQ(1, files.reads["a1.pem"]);
    EXPECT_EQ(0, files.reads["link-to-a1.pem"]);
    // The copy is a file of its own, so unlike the link it is read; its root is recognised as a
    // repeat only from the content.
    EXPECT_EQ(1, files.reads["copy-of-a1.pem"]);
    EXPECT_EQ(0, files.reads["zz-big.pem"]) << "a file above the size limit is not read";
    EXPECT_EQ(0, files.reads["d.pem"]) << "subfolders are not read";

    std::vector<int32_t> ids = walk(s, ALL);
    ASSERT_EQ(4u, ids.size());
    std::set<std::string> loaded, expected;
    for (int32_t id : ids) {
        StoreEntry e;
        ASSERT_EQ(CERT_STORE_OK, provider->get(provider, s, id, &e));
        loaded.insert(der_of(e));
        EXPECT_EQ(CERT_PROVIDER_SYSTEM, e.provider);
        EXPECT_EQ(CERT_CLASS_ROOT, e.cls);
        EXPECT_EQ(CERT_PURPOSE_SERVER | CERT_PURPOSE_FURTHER, e.purposes);
        EXPECT_EQ(0, e.label_length);
        EXPECT_EQ(nullptr, e.key);
        // Offsets against what cryptography reads from the same root.
        std::string name;
        // Finds the short name of the loaded root by its DER. Had D been loaded, the name would be
        // "d" and the at() calls below would throw, as D has no names on record.
        for (const auto &[n, d] : f.der)
            if (d == der_of(e))
                name = n;
        ASSERT_FALSE(name.empty());
        // The offsets count from the start of the DER. Subject and issuer span the whole encoded
        // Name with its own header, while the serial spans the content without tag and length,
        // matching what NAMES_SCRIPT prints.
        std::string d = der_of(e);
        EXPECT_EQ(hex(f.subject.at(name)), hex(d.substr((size_t)e.subject_offset, (size_t)e.subject_length))) << name;
        EXPECT_EQ(hex(f.issuer.at(name)), hex(d.substr((size_t)e.issuer_offset, (size_t)e.issuer_length))) << name;
        EXPECT_EQ(f.serial.at(name), hex(d.substr((size_t)e.serial_offset, (size_t)e.serial_length))) << name;
        provider->release(provider, s, id, &e);
    }
    for (const char *n : {"a1", "a2", "b", "c"})
        expected.insert(f.der.at(n));
    // Together with the count of four ids, equal sets mean that each expected root was loaded
    // exactly once.
    EXPECT_TRUE(loaded == expected);

    // Loaded once: a second session and a file added later change nothing.
    run("cp " + f.dir + "/gen/d.pem " + f.dir + "/trust/added-later.pem");
    uintptr_t s2 = open(CERT_OPEN_READ);
    EXPECT_EQ(4u, walk(s2, ALL).size());
    // Two sessions were opened by now, yet the folder was listed once.
    EXPECT_EQ(1, files.lists);
    // The folder is shared, and other tests expect four roots in it.
    run("rm " + f.dir + "/trust/added-later.pem");
}

// The source may also be a single file. Its text before, between and after the blocks is passed
// over without being counted as skipped.
TEST_F(SystemRoots, OneBundleFile)
{
    const Folder &f = folder();
    provider = SystemRoots_New((f.dir + "/trust/bundle.txt").c_str());
    ASSERT_NE(nullptr, provider);
    uintptr_t s = open(CERT_OPEN_READ);
    std::vector<int32_t> ids = walk(s, ALL);
    ASSERT_EQ(2u, ids.size());
    // The bundle's order is the ids' order.
    EXPECT_TRUE(der(s, ids[0]) == f.der.at("b"));
    EXPECT_TRUE(der(s, ids[1]) == f.der.at("c"));
    EXPECT_EQ(2, SystemRoots_Skipped(provider));
    // A source that is a file is read directly, without the host's list function.
    EXPECT_EQ(0, files.lists);
}

// Subject searches through the index give what a walk over every entry
// with the same filter gives.
TEST_F(SystemRoots, SubjectSearch)
{
    const Folder &f = folder();
    ASSERT_FALSE(f.c_variant.empty());
    provider = SystemRoots_New((f.dir + "/trust").c_str());
    uintptr_t s = open(CERT_OPEN_READ);
    // Ids are looked up by DER, so the cases below do not depend on the order in which the
    // folder's files were loaded.
    std::map<std::string, int32_t> id_of;
    for (int32_t id : walk(s, ALL))
        id_of[der(s, id)] = id;
    std::vector<int32_t> both = {id_of[f.der.at("a1")], id_of[f.der.at("a2")]};
    // A walk gives ids in rising order, so the expected list has to be in that order too.
    std::sort(both.begin(), both.end());
    // The variant "  roots   88 " must match "Roots 88": case is ignored, outer spaces are dropped
    // and inner runs count as one. The last case is a SEQUENCE header that promises 5 bytes of
    // content but has 1, which must find nothing rather than read past the end.
    struct {
        const char *name;
        std::string subject;
        uint32_t classes;
        std::vector<int32_t> expect;
    } cases[] = {
        {"both roots of one subject", f.subject.at("a1"), 1, both},
        {"single", f.subject.at("b"), 1, {id_of[f.der.at("b")]}},
        {"PrintableString of other case and spacing", unhex(f.c_variant), 1, {id_of[f.der.at("c")]}},
        {"a subject no root has", unhex(f.absent), 1, {}},
        {"roots not among the classes", f.subject.at("a1"), 0x1e, {}},
        {"an empty name", "", 1, {}},
        {"bytes that are no name", "\x30\x05\x01", 1, {}},
    };
    for (const auto &k : cases) {
        EXPECT_EQ(k.expect, by_subject(s, k.subject, k.classes)) << k.name;
        // The same filter over every entry, one by one.
        std::vector<int32_t> one_by_one;
        for (const auto &[d, id] : id_of) {
            StoreEntry e;
            ASSERT_EQ(CERT_STORE_OK, provider->get(provider, s, id, &e));
            StoreFilter filter = {k.classes, STORE_MATCH_SUBJECT, k.subject.data(), (int32_t)k.subject.size(),
                                  nullptr, nullptr};
            // Applies the filter straight to the entry, without the provider's search. Both ways
            // are held to the same expected list, so an index that missed or added an entry would
            // show.
            if (StoreFilter_Match(&filter, &e))
                one_by_one.push_back(id);
            provider->release(provider, s, id, &e);
        }
        // id_of is ordered by DER bytes, so the ids come out of the loop in no useful order.
        std::sort(one_by_one.begin(), one_by_one.end());
        EXPECT_EQ(k.expect, one_by_one) << k.name;
    }
    // A search goes on from where the cursor stands.
    uintptr_t cursor = 0;
    ASSERT_EQ(CERT_STORE_OK, provider->begin(provider, s, &cursor));
    // The name's bytes belong to the static Folder and so outlive the filter.
    StoreFilter a = {1, STORE_MATCH_SUBJECT, f.subject.at("a1").data(), (int32_t)f.subject.at("a1").size(),
                     nullptr, nullptr};
    int32_t id = -1;
    ASSERT_EQ(CERT_STORE_OK, provider->next(provider, s, cursor, &a, &id));
    EXPECT_EQ(both[0], id);
    ASSERT_EQ(CERT_STORE_OK, provider->next(provider, s, cursor, &ALL, &id));
    // The filter may change between calls on one cursor. After a hit at id 0 by subject, a search
    // for anything must give id 1; a cursor that had run ahead to the next root of that subject
    // could pass over entries.
    EXPECT_EQ(both[0] + 1, id);
    provider->end(provider, s, cursor);
}

TEST_F(SystemRoots, WritesRefused)
{
    const Folder &f = folder();
    provider = SystemRoots_New((f.dir + "/trust").c_str());
    // Asking for write access is not an error in itself: all three modes open, and the refusal
    // comes from each write call.
    for (uint32_t mode : {(uint32_t)CERT_OPEN_READ, (uint32_t)CERT_OPEN_WRITE, (uint32_t)(CERT_OPEN_READ | CERT_OPEN_WRITE)}) {
        uintptr_t s = open(mode);
        StoreEntry e;
        std::memset(&e, 0, sizeof e);
        // D is a valid certificate the provider does not hold, so neither bad bytes nor a repeat
        // can be the reason for the refusal.
        e.der = (const uint8_t *)f.der.at("d").data();
        e.der_length = (int32_t)f.der.at("d").size();
        // An arbitrary start value, to show that a refused add leaves the caller's id untouched.
        int32_t id = 77;
        EXPECT_EQ(CERT_STORE_REFUSED, provider->add(provider, s, &e, &id)) << mode;
        EXPECT_EQ(77, id);
        EXPECT_EQ(CERT_STORE_REFUSED, provider->remove(provider, s, 0)) << mode;
        EXPECT_EQ(CERT_STORE_REFUSED, provider->update(provider, s, 0, &e, CERT_FIELD_ALL)) << mode;
        EXPECT_EQ(CERT_STORE_REFUSED, provider->update(provider, s, 0, &e, CERT_FIELD_PURPOSES)) << mode;
    }
    // A session with the read bit is needed for the walk, which the write-only one above could not
    // do.
    uintptr_t s = open(CERT_OPEN_READ);
    EXPECT_EQ(4u, walk(s, ALL).size()) << "nothing changed";
}

// Sessions and cursors: reads need a session this provider issued with the
// read bit; ids outside the table are refused, ids past its end are none.
TEST_F(SystemRoots, Sessions)
{
    const Folder &f = folder();
    provider = SystemRoots_New((f.dir + "/trust").c_str());
    uintptr_t reader = open(CERT_OPEN_READ), writer = open(CERT_OPEN_WRITE);
    // Opened without the fixture's open(), since it is closed here and TearDown would otherwise
    // close it again.
    uintptr_t closed = 0;
    ASSERT_EQ(CERT_STORE_OK, provider->open(provider, CERT_OPEN_READ, &closed));
    provider->close(provider, closed);
    // Reads the same folder, so only the owner of the session differs between the two providers.
    CertProvider *other = SystemRoots_New((f.dir + "/trust").c_str());
    uintptr_t foreign = 0;
    ASSERT_EQ(CERT_STORE_OK, other->open(other, CERT_OPEN_READ, &foreign));
    int32_t count = SystemRoots_Count(provider);
    ASSERT_EQ(4, count);
    // With four roots, ids 0 to 3 are entries, 4 up to CERT_SYSTEM_ROOTS_MAX - 1 give NONE, and
    // CERT_SYSTEM_ROOTS_MAX or a negative id is refused. begin takes no id, so rows with a bad id
    // but a good session still expect it to succeed.
    struct {
        const char *name;
        uintptr_t session;
        int32_t id;
        int32_t get, begin;
    } cases[] = {
        {"read session", reader, 0, CERT_STORE_OK, CERT_STORE_OK},
        {"last entry", reader, count - 1, CERT_STORE_OK, CERT_STORE_OK},
        {"past the entries", reader, count, CERT_STORE_NONE, CERT_STORE_OK},
        {"last id of the table", reader, CERT_SYSTEM_ROOTS_MAX - 1, CERT_STORE_NONE, CERT_STORE_OK},
        {"past the table", reader, CERT_SYSTEM_ROOTS_MAX, CERT_STORE_REFUSED, CERT_STORE_OK},
        {"negative id", reader, -1, CERT_STORE_REFUSED, CERT_STORE_OK},
        {"write-only session", writer, 0, CERT_STORE_REFUSED, CERT_STORE_REFUSED},
        {"closed session", closed, 0, CERT_STORE_REFUSED, CERT_STORE_REFUSED},
        {"another provider's session", foreign, 0, CERT_STORE_REFUSED, CERT_STORE_REFUSED},
        {"no session", 0, 0, CERT_STORE_REFUSED, CERT_STORE_REFUSED},
        {"made-up session", (uintptr_t)0x1234, 0, CERT_STORE_REFUSED, CERT_STORE_REFUSED},
    };
    for (const auto &k : cases) {
        StoreEntry e;
        int32_t r = provider->get(provider, k.session, k.id, &e);
        EXPECT_EQ(k.get, r) << k.name;
        // e is filled only by a successful get, so a failed one has nothing to release.
        if (r == CERT_STORE_OK)
            provider->release(provider, k.session, k.id, &e);
        uintptr_t cursor = 0;
        EXPECT_EQ(k.begin, provider->begin(provider, k.session, &cursor)) << k.name;
        if (k.begin == CERT_STORE_OK) {
            int32_t id;
            // The cursor through a session without the read bit: refused.
            EXPECT_EQ(CERT_STORE_REFUSED, provider->next(provider, writer, cursor, &ALL, &id)) << k.name;
            provider->end(provider, k.session, cursor);
        }
    }
    int32_t id;
    // A cursor of 0 is refused even with a good session, and the two calls below refuse a null
    // place for their result.
    EXPECT_EQ(CERT_STORE_REFUSED, provider->next(provider, reader, 0, &ALL, &id));
    EXPECT_EQ(CERT_STORE_REFUSED, provider->begin(provider, reader, nullptr));
    EXPECT_EQ(CERT_STORE_REFUSED, provider->open(provider, CERT_OPEN_READ, nullptr));
    // TearDown knows only the fixture's provider, so this one is closed and freed by hand.
    other->close(other, foreign);
    SystemRoots_Free(other);
}

// A missing source, or a host that gives no file services, loads nothing
// and still opens; a null path names the system bundle.
TEST_F(SystemRoots, NothingToRead)
{
    provider = SystemRoots_New((folder().dir + "/no-such-folder").c_str());
    ASSERT_NE(nullptr, provider);
    uintptr_t s = open(CERT_OPEN_READ);
    EXPECT_EQ(0u, walk(s, ALL).size());
    EXPECT_EQ(0, SystemRoots_Count(provider));
    // The folder does hold roots, so a count of 0 here comes from the absent host functions and
    // not from the source.
    CertProvider *empty = SystemRoots_New((folder().dir + "/trust").c_str());
    HostTrustFiles saved = HostTrustFileServices;
    HostTrustFileServices.list = nullptr;
    HostTrustFileServices.read = nullptr;
    EXPECT_EQ(0, SystemRoots_Count(empty));
    // Restores the counting record, which TearDown in turn replaces with the real one.
    HostTrustFileServices = saved;
    SystemRoots_Free(empty);
    // An empty path and one of 5000 characters are turned down when the provider is made, unlike a
    // missing folder, which gives a working provider with no entries.
    EXPECT_EQ(nullptr, SystemRoots_New(""));
    std::string long_path(5000, 'a');
    EXPECT_EQ(nullptr, SystemRoots_New(long_path.c_str()));
    SystemRoots_Free(nullptr);
    EXPECT_EQ(0, SystemRoots_Count(nullptr));
}

// Every failing engine allocation of a load answers -6 with nothing kept
// (the heap check at the end finds no leak), and a later open loads all.
TEST_F(SystemRoots, FailingAllocations)
{
    const Folder &f = folder();
    std::string path = f.dir + "/trust";
    // Each round makes a different allocation fail, from the first onwards. The loop ends with the
    // first round that finishes before its failure is reached, which means every allocation has
    // had its turn; 200 is only an upper bound.
    for (int64_t n = 1; n < 200; n++) {
        TestHost_FailHeapAllocAt(n);
        CertProvider *p = SystemRoots_New(path.c_str());
        // Null when the failing allocation was one made by SystemRoots_New itself; there is then
        // nothing to check or free.
        if (p) {
            uintptr_t s = 0;
            int32_t r = p->open(p, CERT_OPEN_READ, &s);
            EXPECT_TRUE(r == CERT_STORE_OK || r == CERT_STORE_NO_MEMORY) << n;
            EXPECT_TRUE(SystemRoots_Check(p)) << n;
            // The failure has been used up by now, so the second open must succeed on the same
            // provider. The count below then shows that the broken load left no entries behind to
            // be doubled.
            if (r != CERT_STORE_OK)
                ASSERT_EQ(CERT_STORE_OK, p->open(p, CERT_OPEN_READ, &s)) << n;
            EXPECT_EQ(4, SystemRoots_Count(p)) << n;
            const char *why = "";
            EXPECT_TRUE(SystemRoots_Check(p, &why)) << n << ": " << why;
            p->close(p, s);
            SystemRoots_Free(p);
        }
        // Must be read before the next line, which disarms the injection and would lose the
        // answer. Disarming keeps a failure not yet reached from striking later code.
        bool pending = TestHost_InjectedFailurePending();
        TestHost_FailHeapAllocAt(0);
        if (pending)
            break;
    }
}

// A bundle of more roots than the table holds keeps the first ones.
TEST_F(SystemRoots, Capacity)
{
    // One key signs all the certificates, which differ in name and serial. Names count from 0, so
    // the root "Many k" is expected at id k.
    const char *script = R"(
import sys, datetime
from cryptography import x509
from cryptography.x509.oid import NameOID
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
key = ec.generate_private_key(ec.SECP256R1())
now = datetime.datetime.utcnow()
out = open(sys.argv[1], 'wb')
for k in range(int(sys.argv[2])):
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, 'Many %d' % k)])
    c = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
         .serial_number(k + 1).not_valid_before(now).not_valid_after(now + datetime.timedelta(days=1))
         .sign(key, hashes.SHA256()))
    out.write(c.public_bytes(serialization.Encoding.PEM))
)";
    std::string bundle = TestHost_TempDir() + "/many.pem";
    python(script, "", {bundle, std::to_string(CERT_SYSTEM_ROOTS_MAX + 3)});
    provider = SystemRoots_New(bundle.c_str());
    uintptr_t s = open(CERT_OPEN_READ);
    ASSERT_EQ(CERT_SYSTEM_ROOTS_MAX, SystemRoots_Count(provider));
    // The three blocks beyond the table are valid certificates, yet they count as skipped like the
    // bad ones.
    EXPECT_EQ(3, SystemRoots_Skipped(provider));
    // The last one kept is the bundle's 1024th; each subject found by search.
    Certificate *c = Cert_New(0);
    std::string last = der(s, CERT_SYSTEM_ROOTS_MAX - 1);
    ASSERT_EQ(0u, Cert_Parse(c, (const uint8_t *)last.data(), (int32_t)last.size()));
    // A copy, so that stepping through the attributes leaves c->subject as it was parsed.
    NameCursor cn = c->subject;
    ASSERT_TRUE(CertName_Open(&cn, DER_ATTRIBUTE_COMMON_NAME));
    const uint8_t *value;
    int32_t n = CertName_Next(&cn, &value);
    // Ids and names both count from 0, so a table of 1024 ends with "Many 1023". The value is
    // compared before c is freed.
    EXPECT_EQ("Many " + std::to_string(CERT_SYSTEM_ROOTS_MAX - 1), std::string((const char *)value, (size_t)n));
    Cert_Free(c);
    // A sample spread over the table: ids 0, 97, 194 and on to 970 when it holds 1024. All
    // subjects differ, so each search must give exactly one id.
    for (int32_t id = 0; id < CERT_SYSTEM_ROOTS_MAX; id += 97) {
        std::string d = der(s, id);
        c = Cert_New(0);
        ASSERT_EQ(0u, Cert_Parse(c, (const uint8_t *)d.data(), (int32_t)d.size()));
        std::string subject((const char *)c->subject.name, (size_t)c->subject.length);
        EXPECT_EQ((std::vector<int32_t>{id}), by_subject(s, subject));
        Cert_Free(c);
    }
}

// A folder of more names than are read: the first ones by name are read,
// whatever order the folder lists them in.
TEST_F(SystemRoots, FolderOfManyNames)
{
    const Folder &f = folder();
    std::string many = TestHost_TempDir() + "/many";
    int32_t names = CERT_SYSTEM_FILES_MAX + 4;
    // The numbers are padded to five digits, so order by name equals order by number; without it
    // "n10" would sort before "n2".
    char last_read[32], first_unread[32], last[32];
    std::snprintf(last_read, sizeof last_read, "n%05d.pem", CERT_SYSTEM_FILES_MAX - 1);
    std::snprintf(first_unread, sizeof first_unread, "n%05d.pem", CERT_SYSTEM_FILES_MAX);
    std::snprintf(last, sizeof last, "n%05d.pem", names - 1);
    // All files start out empty and four are then overwritten: A1 is the first name, C the last
    // one within the limit, B the first beyond it and D the very last. The empty files in between
    // give no roots, so the two expected ones mark both ends of the range that is read.
    run("mkdir -p " + many + " && cd " + many + " && /usr/bin/python3 -c \"[open('n%05d.pem' % k, 'w') for k in range(" +
        std::to_string(names) + ")]\" && cp " + f.dir + "/gen/a1.pem n00000.pem && cp " + f.dir + "/gen/c.pem " +
        last_read + " && cp " + f.dir + "/gen/b.pem " + first_unread + " && cp " + f.dir + "/gen/d.pem " + last);
    provider = SystemRoots_New(many.c_str());
    uintptr_t s = open(CERT_OPEN_READ);
    std::vector<int32_t> ids = walk(s, ALL);
    ASSERT_EQ(2u, ids.size());
    EXPECT_TRUE(der(s, ids[0]) == f.der.at("a1"));
    EXPECT_TRUE(der(s, ids[1]) == f.der.at("c"));
    // The names beyond the limit are dropped before reading, not read and then thrown away.
    EXPECT_EQ(0, files.reads[first_unread]);
    EXPECT_EQ(0, files.reads[last]);
}

// The system's bundle: every block loads, the set is what OpenSSL loads
// from it, and each self-signed root (RSA or EC) verifies its own signature. The
// system folder (links to the same roots, the bundle itself among them)
// gives the same set.
TEST_F(SystemRoots, SystemBundle)
{
    struct stat st;
    if (stat(CERT_SYSTEM_BUNDLE, &st) != 0)
        GTEST_SKIP() << CERT_SYSTEM_BUNDLE " is absent";
    // Counts the opening lines of the blocks. The count below equals it only if no block is
    // skipped and none repeats an earlier one, since repeats add no entry.
    int blocks = std::stoi(run("grep -c 'BEGIN CERTIFICATE' " CERT_SYSTEM_BUNDLE));
    std::set<std::string> openssl_set;
    // The raw literal is closed around the macro so that the compiler joins the pieces and the
    // bundle's path ends up inside the Python quotes.
    for (const std::string &line : lines(python(R"(
import ssl
c = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
c.load_verify_locations(cafile=')" CERT_SYSTEM_BUNDLE R"(')
for der in c.get_ca_certs(binary_form=True):
    print(der.hex())
)")))
        if (!line.empty())
            openssl_set.insert(unhex(line));
    provider = SystemRoots_New(nullptr);
    uintptr_t s = open(CERT_OPEN_READ);
    EXPECT_EQ(blocks, SystemRoots_Count(provider));
    EXPECT_EQ(0, SystemRoots_Skipped(provider));
    std::set<std::string> ours;
    int verified = 0, self_signed = 0, self_signed_ec = 0;
    for (int32_t id : walk(s, ALL)) {
        StoreEntry e;
        ASSERT_EQ(CERT_STORE_OK, provider->get(provider, s, id, &e));
        ours.insert(der_of(e));
        Certificate *c = Cert_New(0);
        ASSERT_EQ(0u, Cert_Parse(c, e.der, e.der_length));
        NameCursor subject = c->subject;
        // Compares the names only. A root issued under another name cannot be checked with its own
        // key, so it is left out of the signature check.
        bool self = Cert_Compare(&subject, c->issuer.name, c->issuer.length);
        if (self) {
            self_signed++;
            self_signed_ec += c->key_kind == CERT_KEY_EC_P256 || c->key_kind == CERT_KEY_EC_P384;
            // The same certificate stands on both sides, as the one signed and as its issuer; 0
            // means that no error flag was raised.
            uint32_t flags = Cert_VerifySignature(c, c, 0);
            EXPECT_EQ(0u, flags) << std::hex << flags << " root " << id;
            verified += flags == 0;
        }
        // Each root is found by its subject.
        std::string name((const char *)c->subject.name, (size_t)c->subject.length);
        // Several roots may share a subject, so the result has to contain this id but need not be
        // this id alone.
        std::vector<int32_t> found = by_subject(s, name);
        EXPECT_NE(found.end(), std::find(found.begin(), found.end(), id));
        provider->release(provider, s, id, &e);
        Cert_Free(c);
    }
    EXPECT_TRUE(ours == openssl_set) << ours.size() << " against " << openssl_set.size();
    // Makes sure that the bundle had at least one EC root, or the signature check would have
    // covered RSA alone.
    EXPECT_GT(self_signed_ec, 0);
    EXPECT_EQ(self_signed, verified);

    // Drops the read of the bundle made by the first provider, so the counts checked at the end
    // belong to the folder alone.
    files.reads.clear();
    CertProvider *whole = SystemRoots_New("/etc/ssl/certs");
    uintptr_t ws = 0;
    ASSERT_EQ(CERT_STORE_OK, whole->open(whole, CERT_OPEN_READ, &ws));
    std::set<std::string> from_folder;
    uintptr_t cursor = 0;
    ASSERT_EQ(CERT_STORE_OK, whole->begin(whole, ws, &cursor));
    for (int32_t id; whole->next(whole, ws, cursor, &ALL, &id) == CERT_STORE_OK;) {
        StoreEntry e;
        ASSERT_EQ(CERT_STORE_OK, whole->get(whole, ws, id, &e));
        from_folder.insert(der_of(e));
        whole->release(whole, ws, id, &e);
    }
    whole->end(whole, ws, cursor);
    whole->close(whole, ws);
    SystemRoots_Free(whole);
    // The folder reaches the same roots by several paths, and the repeats must not change the set.
    EXPECT_TRUE(from_folder == ours) << from_folder.size() << " against " << ours.size();
    // A name that is a link to a file already read has no entry here at all; a count of 2 would
    // mean one name was read twice.
    for (const auto &[name, n] : files.reads)
        EXPECT_EQ(1, n) << name;
}

// qvcrypt trust lists what the provider loads, each subject as openssl
// prints it; bad input exits with a message.
TEST(QvcryptTrust, ListsTheTrustFolder)
{
    const Folder &f = folder();
    const std::string qvcrypt = TestPaths_Tools() + "/qvcrypt";
    int status = -1;
    std::vector<std::string> got = lines(CommandOutput(qvcrypt + " trust " + f.dir + "/trust", &status));
    EXPECT_EQ(0, status);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ("certificates: 4, skipped: 2", got.back());
    // With the summary line gone, what is left is one subject per line.
    got.pop_back();
    // A multiset, since A1 and A2 have the same subject and the line must appear twice; a set
    // would hide the loss of one.
    std::multiset<std::string> expected;
    for (const char *n : {"a1", "a2", "b", "c"}) {
        std::string line = run("openssl x509 -noout -subject -in " + f.dir + "/gen/" + n + ".pem");
        // Drops the label up to the first '=', which leaves any later '=' inside the name alone,
        // and then cuts at the line's end.
        line = line.substr(line.find('=') + 1);
        expected.insert(line.substr(0, line.find('\n')));
    }
    EXPECT_EQ(expected, std::multiset<std::string>(got.begin(), got.end()));

    // Made beside trust/ and not in it, so the folder the other tests read stays as it was.
    run("mkdir -p " + f.dir + "/empty");
    struct {
        const char *name;
        std::string args;
        const char *message;
    } bad[] = {
        {"missing path", " trust " + f.dir + "/no-such-thing", "no such file or folder"},
        {"nothing loaded", " trust " + f.dir + "/empty", "no certificate loaded"},
        {"text file", " trust " + f.dir + "/trust/notes.txt", "no certificate loaded"},
        {"no argument", " trust", "usage: qvcrypt trust"},
    };
    for (const auto &k : bad) {
        // The order of the redirections matters: stderr is first joined to the captured output,
        // then stdout alone is discarded. The other way round both would be lost and err would be
        // empty.
        std::string err = CommandOutput(qvcrypt + k.args + " 2>&1 >/dev/null", &status);
        EXPECT_EQ(1, status) << k.name;
        EXPECT_NE(std::string::npos, err.find(k.message)) << k.name << ": " << err;
    }
}

}  // namespace
