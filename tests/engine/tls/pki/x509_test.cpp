// x509_test.cpp: certificates and CRLs read as Python's cryptography and
// openssl read them: certificates made by openssl and by cryptography's
// builders, every certificate of the cryptography-vectors package, the DER
// readers against openssl asn1parse, the time, name and host tables, and
// certificates cut or damaged under ASan.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>

#include <gtest/gtest.h>

#include "engine/tls/crypto/ec.h"
#include "engine/tls/crypto/hash.h"
#include "engine/tls/pki/certificate.h"

#include "../crypto/crypto_oracle.h"
#include "support/test_host.h"

using namespace crypto_oracle;

namespace {

// The result points into s, so it holds only while that string lives unchanged. Parsed
// certificates and CRLs keep pointers into these same bytes, so the string has to outlive them as
// well.
const uint8_t *u8(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

// Widens before multiplying, because 32-bit seconds end in 2038 and the tables reach 2055. Days
// count from 1970 and go below zero: 1950-01-01 is day -7305 with ms 0, and -7305 * 86400 gives
// -631152000. Milliseconds of the day are cut down to whole seconds.
int64_t seconds_of(const DateTime &t) { return (int64_t)t.days * 86400 + t.ms / 1000; }

// Serial INTEGER content as Python prints a non-negative int in hex.
std::string serial_hex(const DerBytes &serial)
{
    // DER puts a 00 octet before a value whose top bit is set, and hex() writes two digits per
    // byte, while Python prints neither padding. Stripping the zeros makes both agree: 05 becomes
    // "5" and 0102030405 becomes "102030405". Content that is empty or all zeros becomes "0".
    std::string h = hex(serial.bytes, (size_t)serial.length);
    size_t nz = h.find_first_not_of('0');
    return nz == std::string::npos ? "0" : h.substr(nz);
}

// The same stripping as serial_hex, for a key part. It lets a modulus be compared with Python's
// format(n, 'x'), which prints no leading zeros in front of the number.
std::string key_hex(const RsaPart &part)
{
    std::string h = hex(part.bytes, (size_t)part.length);
    size_t nz = h.find_first_not_of('0');
    return nz == std::string::npos ? "0" : h.substr(nz);
}

// The attributes of a name as "type:string-type:value" joined by "/".
std::string walk(NameCursor cursor, int32_t filter = DER_ATTRIBUTE_ANY)
{
    // The cursor arrives by value, so opening and stepping it here leaves the name inside the
    // certificate or CRL at its start, and the same name can be walked again with another filter.
    std::string out;
    if (!CertName_Open(&cursor, filter))
        return "unopened";
    const uint8_t *value;
    // A negative length ends the walk. Zero does not, so an attribute with an empty value still
    // adds its "/type:string-type:" entry. The value is copied by length rather than as a C string
    // because a BMPString holds zero bytes.
    for (int32_t n; (n = CertName_Next(&cursor, &value)) >= 0;)
        out += "/" + std::to_string(cursor.attribute_type) + ":" + std::to_string(cursor.string_type) + ":" +
               std::string(reinterpret_cast<const char *>(value), (size_t)n);
    return out;
}

class X509 : public EngineTest {};

// Certificates made by cryptography's builders, with what cryptography
// reads back from them; one "name key=value ..." line each.
const char *const BUILDER = R"(
import sys, datetime, ipaddress
from cryptography import x509
from cryptography.x509.oid import NameOID, ExtendedKeyUsageOID, ObjectIdentifier
from cryptography.x509.name import _ASN1Type
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
key = rsa.generate_private_key(public_exponent=65537, key_size=1024)
def name(*attrs): return x509.Name([x509.NameAttribute(*a) for a in attrs])
def build(subject, exts=(), before=datetime.datetime(2020, 1, 2, 3, 4, 5), after=datetime.datetime(2030, 6, 7, 8, 9, 10), algorithm=hashes.SHA256()):
    b = (x509.CertificateBuilder().subject_name(subject).issuer_name(name((NameOID.COMMON_NAME, 'Test CA')))
         .public_key(key.public_key()).serial_number(0x1234567890abcdef).not_valid_before(before).not_valid_after(after))
    for e, critical in exts: b = b.add_extension(e, critical=critical)
    return b.sign(key, algorithm)
out = {}
out['features'] = build(name((NameOID.COMMON_NAME, 'Feature Ünïcode'), (NameOID.ORGANIZATION_NAME, 'BMP Org', _ASN1Type.BMPString),
                             (NameOID.COUNTRY_NAME, 'DE')), [
    (x509.KeyUsage(True, False, True, False, False, True, True, False, False), True),
    (x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH, ExtendedKeyUsageOID.CLIENT_AUTH, ExtendedKeyUsageOID.OCSP_SIGNING]), False),
    (x509.BasicConstraints(ca=True, path_length=300), True),
    (x509.SubjectAlternativeName([x509.DNSName('www.example.com'), x509.DNSName('*.wild.example'), x509.IPAddress(ipaddress.IPv4Address('192.0.2.7'))]), False),
    (x509.CRLDistributionPoints([x509.DistributionPoint([x509.UniformResourceIdentifier('http://crl.example/ca.crl')], None, frozenset([x509.ReasonFlags.key_compromise, x509.ReasonFlags.ca_compromise]), None)]), False),
    (x509.CertificatePolicies([x509.PolicyInformation(ObjectIdentifier('1.2.3.4.5'), ['http://cps.example/', x509.UserNotice(None, 'notice text')])]), False),
    (x509.UnrecognizedExtension(ObjectIdentifier('1.2.3.99'), b'\x05\x00'), True),
], after=datetime.datetime(2051, 2, 3, 4, 5, 6))
out['printable'] = build(name((NameOID.COMMON_NAME, 'WWW.EXAMPLE.ORG', _ASN1Type.PrintableString)))
out['bmp'] = build(name((NameOID.COMMON_NAME, 'www.example.org', _ASN1Type.BMPString)))
out['wild'] = build(name((NameOID.COMMON_NAME, '*.example.net', _ASN1Type.PrintableString)))
out['nodns'] = build(name((NameOID.COMMON_NAME, 'cn.example.com')), [(x509.SubjectAlternativeName([x509.IPAddress(ipaddress.IPv4Address('10.1.2.3'))]), False)])
out['pathlen3'] = build(name((NameOID.COMMON_NAME, 'p')), [(x509.BasicConstraints(ca=False, path_length=None), False)])
for k, c in out.items():
    print(k, c.public_bytes(serialization.Encoding.DER).hex(), int(c.not_valid_before.replace(tzinfo=datetime.timezone.utc).timestamp()),
          int(c.not_valid_after.replace(tzinfo=datetime.timezone.utc).timestamp()), format(key.public_key().public_numbers().n, 'x'))
b = x509.CertificateRevocationListBuilder().issuer_name(name((NameOID.COMMON_NAME, 'Test CA'))).last_update(datetime.datetime(2021, 1, 1)).next_update(datetime.datetime(2055, 1, 1))
for serial, when in ((5, datetime.datetime(2021, 1, 1)), (0x0102030405, datetime.datetime(2050, 5, 5))):
    b = b.add_revoked_certificate(x509.RevokedCertificateBuilder().serial_number(serial).revocation_date(when).build())
b = b.add_extension(x509.CRLNumber(7), critical=False)
print('crl', b.sign(key, hashes.SHA256()).public_bytes(serialization.Encoding.DER).hex(), 0, 0, 0)
empty = x509.CertificateRevocationListBuilder().issuer_name(name((NameOID.COMMON_NAME, 'Test CA'))).last_update(datetime.datetime(2021, 1, 1)).next_update(datetime.datetime(2021, 2, 1)).sign(key, hashes.SHA1())
print('crl-empty', empty.public_bytes(serialization.Encoding.DER).hex(), 0, 0, 0)
)";

// One row of the BUILDER script: the DER bytes and what cryptography itself reads back from them,
// which is what the parser's answers are held against.
struct Built {
    std::string der;
    // Seconds since 1970 in UTC, directly comparable with seconds_of(). The CRL rows print 0 here,
    // since their dates are checked against constants in the test.
    int64_t not_before = 0, not_after = 0;
    // Lower-case hex without leading zeros, the form key_hex() gives. It is "0" in the CRL rows.
    std::string modulus;
};

// Runs the script on the first call and keeps the rows for the whole process, so the tests share
// one random key and one set of bytes. Look up only names that the script prints: operator[] adds
// an empty entry for an unknown name, which also changes the size that BuilderCertificates checks.
std::map<std::string, Built> &built()
{
    static std::map<std::string, Built> certs;
    if (certs.empty()) {
        for (const std::string &line : lines(python(BUILDER))) {
            // The widths in the sscanf format below are one less than these sizes, leaving room
            // for the closing NUL. Change them together. The DER column has room for 8191 hex
            // digits, that is 4095 whole bytes.
            char name[32], der[8192], modulus[1024];
            long long before, after;
            // A line that does not yield five fields is dropped, so stray output cannot become an
            // entry. This is why the script pads its CRL rows with three zeros.
            if (std::sscanf(line.c_str(), "%31s %8191s %lld %lld %1023s", name, der, &before, &after, modulus) == 5)
                certs[name] = {unhex(der), before, after, modulus};
        }
    }
    return certs;
}

TEST_F(X509, BuilderCertificates)
{
    // Six certificates and two CRLs. Checking the count first turns a failed Python run into one
    // clear message rather than a parse failure on empty bytes.
    ASSERT_EQ(8u, built().size()) << "python3 did not answer";
    const Built &b = built()["features"];
    Certificate *c = Cert_New(0);
    ASSERT_EQ(0u, Cert_Parse(c, u8(b.der), (int32_t)b.der.size()));
    EXPECT_EQ(3, c->version);
    EXPECT_EQ("1234567890abcdef", serial_hex(c->serial));
    // The id joins a key family and a hash: the OID of sha256WithRSAEncryption gives this same
    // 0x10004 in AlgorithmIdentifiers, and the signer table spells it DER_ALG_RSA | HASH_SHA256.
    EXPECT_EQ(0x10004u, c->signature_algorithm);
    EXPECT_EQ(b.not_before, seconds_of(c->not_before));
    EXPECT_EQ(b.not_after, seconds_of(c->not_after));  // GeneralizedTime, 2051
    EXPECT_EQ(b.modulus, key_hex(c->public_key.part[RSA_MODULUS]));
    EXPECT_EQ("010001", hex(c->public_key.part[RSA_PUBLIC_EXPONENT].bytes, 3));
    EXPECT_EQ(1, c->ca);
    // 300 does not fit one byte (its INTEGER content is 01 2c), so this also shows that a path
    // length of several octets is put together in the right order.
    EXPECT_EQ(300, c->path_length);
    // Bit n of the mask is bit n of the KeyUsage BIT STRING: digitalSignature is 0,
    // keyEncipherment 2, keyCertSign 5 and cRLSign 6, which gives 0x65. DER numbers those bits
    // from the top of each octet, so the reader has to turn them round.
    EXPECT_EQ(0x1u | 0x4 | 0x20 | 0x40, c->key_usage);
    // The script lists server, client and OCSP signing use, which are the three bits expected
    // here, 0x23 together.
    EXPECT_EQ(0x1u | 0x2 | 0x20, c->extended_key_usage);
    EXPECT_EQ(CERT_UNKNOWN_CRITICAL, c->flags);
    ASSERT_EQ(1, c->distribution_point_count);
    EXPECT_EQ(1, c->distribution_points[0].kind);
    // GeneralName gives a uniformResourceIdentifier the context tag 6. The name bytes checked
    // below are the URI content alone, without that tag and its length.
    EXPECT_EQ(6u, c->distribution_points[0].tag);
    EXPECT_EQ("http://crl.example/ca.crl", std::string(reinterpret_cast<const char *>(c->distribution_points[0].name.bytes),
                                                      (size_t)c->distribution_points[0].name.length));
    // ReasonFlags number keyCompromise as bit 1 and cACompromise as bit 2, hence 0x2 and 0x4. Bit
    // 0 is not set by either of them.
    EXPECT_EQ(0x2u | 0x4, c->distribution_points[0].reasons);
    ASSERT_EQ(1, c->policy_count);
    // The first two arcs of an OID share one octet, 1 * 40 + 2 = 42 = 0x2a, and the arcs 3, 4 and
    // 5 follow as one octet each. Only the content is kept, not the tag and length.
    EXPECT_EQ("2a030405", hex(c->policy.oid.bytes, (size_t)c->policy.oid.length));
    // The order is the order in the certificate: the policy URI first, with kind 0, then the user
    // notice, with kind 1, whose explicit text is found in the qualifier's second field.
    ASSERT_EQ(2, c->policy.qualifier_count);
    EXPECT_EQ(0, c->policy.qualifiers[0].kind);
    EXPECT_EQ(1, c->policy.qualifiers[1].kind);
    EXPECT_EQ("notice text", std::string(reinterpret_cast<const char *>(c->policy.qualifiers[1].second.bytes),
                                         (size_t)c->policy.qualifiers[1].second.length));
    // The literal is split before "code" because a hex escape would otherwise take the letter c as
    // another digit. The BMPString part needs its explicit length, 7 characters * 2 bytes = 14,
    // since it begins with a zero byte. String types are the DER tags: 12 UTF8String, 30
    // BMPString, 19 PrintableString.
    EXPECT_EQ("/6:12:Feature \xc3\x9cn\xc3\xaf" "code/4:30:" + std::string("\0B\0M\0P\0 \0O\0r\0g", 14) + "/0:19:DE", walk(c->subject));
    EXPECT_EQ("/6:12:Test CA", walk(c->issuer));
    // With a filter the walk skips the two attributes in front of the country and returns just
    // that one.
    EXPECT_EQ("/0:19:DE", walk(c->subject, DER_ATTRIBUTE_COUNTRY));
    // Host matching: the DNS names alone, then the IP address entry.
    const std::pair<const char *, int> hosts[] = {
        {"www.example.com", CERT_MATCH}, {"WWW.Example.COM", CERT_MATCH}, {"a.wild.example", CERT_MATCH},
        {"wild.example", CERT_NO_MATCH}, {"a.b.wild.example", CERT_NO_MATCH}, {"192.0.2.7", CERT_MATCH},
        {"192.0.2.8", CERT_NO_MATCH}, {"Feature Ünïcode", CERT_NO_MATCH},
    };
    // The wildcard stands for exactly one label: "a.wild.example" matches, while "wild.example"
    // with none and "a.b.wild.example" with two do not. The last host is the certificate's own
    // commonName, which must not count here because DNS names are present.
    for (const auto &[host, expected] : hosts)
        EXPECT_EQ(expected, Cert_MatchHost(c, host, 1)) << host;
    Cert_Free(c);
    // pathLen absent and cA FALSE.
    c = Cert_New(1);
    // Created with 1, the certificate has a store whose provider begins at -1. The pointer is
    // followed here without a check, so this line also relies on the store being there.
    ASSERT_EQ(-1, c->store->provider);
    const Built &p = built()["pathlen3"];
    ASSERT_EQ(0u, Cert_Parse(c, u8(p.der), (int32_t)p.der.size()));
    // The ca field is no boolean: 1 stands for cA TRUE, and 2 for a basicConstraints extension
    // that says FALSE. Code that tests it for non-zero would take this certificate for an issuer.
    // A path length that was not given reads as -1, which keeps it apart from a real limit of 0.
    EXPECT_EQ(2, c->ca);
    EXPECT_EQ(-1, c->path_length);
    Cert_Free(c);
}

// The commonName counts only without DNS names; string types decide the
// case rule; the check flag 0 takes any name.
TEST_F(X509, HostTable)
{
    // Each row pairs a built certificate with a host. The "bmp" name is stored as two bytes per
    // character, so its bytes cannot equal the host's. ".example.net" shows that the wildcard does
    // not accept an empty label. "nodns" has an alternative name extension holding just an IP
    // address, so both that address and the commonName have to match.
    const struct {
        const char *cert, *host;
        int check, expected;
    } table[] = {
        {"printable", "www.example.org", 1, CERT_MATCH},   // upper-case PrintableString
        {"printable", "www.example.com", 1, CERT_NO_MATCH},
        {"bmp", "www.example.org", 1, CERT_NO_MATCH},      // BMPString never matches 8-bit bytes
        {"wild", "a.example.net", 1, CERT_MATCH},
        {"wild", "example.net", 1, CERT_NO_MATCH},
        {"wild", "a.b.example.net", 1, CERT_NO_MATCH},
        {"wild", ".example.net", 1, CERT_NO_MATCH},
        {"nodns", "cn.example.com", 1, CERT_MATCH},        // no DNS names: the commonName counts
        {"nodns", "10.1.2.3", 1, CERT_MATCH},
        {"features", "anything", 0, CERT_MATCH},
        {"bmp", "anything", 0, CERT_MATCH},
    };
    // A new certificate per row, so nothing kept from an earlier parse or an earlier match can
    // decide the next row.
    for (const auto &row : table) {
        const Built &b = built()[row.cert];
        Certificate *c = Cert_New(0);
        ASSERT_EQ(0u, Cert_Parse(c, u8(b.der), (int32_t)b.der.size())) << row.cert;
        EXPECT_EQ(row.expected, Cert_MatchHost(c, row.host, row.check)) << row.cert << " " << row.host;
        Cert_Free(c);
    }
}

// Reads the CRL header fields, then steps through the revoked entries one at a time with
// Crl_ReadRevokedEntry, and last parses an empty and a changed CRL into the same Crl object.
TEST_F(X509, CrlsFromCryptography)
{
    const Built &b = built()["crl"];
    Crl crl;
    ASSERT_EQ(0, Crl_Parse(&crl, u8(b.der), (int32_t)b.der.size()));
    // The version is reported as people count it: version 2 is encoded as INTEGER 1, the byte that
    // the last step of this test changes.
    EXPECT_EQ(2, crl.version);
    EXPECT_EQ(0x10004u, crl.signature_algorithm);
    EXPECT_EQ(1609459200, seconds_of(crl.this_update));
    // 2050-01-01 is 2524608000, and five years with one leap day add 1826 * 86400 = 157766400.
    // Dates from 2050 on cannot be written as UTCTime, so both time forms occur in this one CRL.
    EXPECT_EQ(2682374400, seconds_of(crl.next_update));  // 2055, GeneralizedTime
    EXPECT_EQ("/6:12:Test CA", walk(crl.issuer));
    std::vector<std::string> serials;
    std::vector<int64_t> dates;
    // crl.revoked spans the entries back to back. The reader returns the size of the whole entry
    // it read, so adding that to the offset lands on the next entry, and the loop ends exactly
    // when the length is used up.
    for (int32_t at = 0; at < crl.revoked.length;) {
        DerBytes serial;
        DateTime date;
        int32_t n = Crl_ReadRevokedEntry(crl.revoked.bytes + at, crl.revoked.length - at, &serial, &date);
        // This has to stop the test rather than just report: a result of 0 would leave the offset
        // where it is and the loop would never end, and a negative one would move it backwards.
        ASSERT_GT(n, 0);
        serials.push_back(serial_hex(serial));
        dates.push_back(seconds_of(date));
        at += n;
    }
    // Sorting makes the comparison independent of the order of entries in the CRL. The serials are
    // strings, so "102030405" comes before "5". Serials and dates are sorted apart, so the test
    // does not tie a serial to its date.
    std::sort(serials.begin(), serials.end());
    std::sort(dates.begin(), dates.end());
    EXPECT_EQ((std::vector<std::string>{"102030405", "5"}), serials);
    // 2050-05-05 is 124 days into its year: 2524608000 + 124 * 86400 = 2535321600.
    EXPECT_EQ((std::vector<int64_t>{1609459200, 2535321600}), dates);  // revoked in 2050 too
    // A version 1 CRL without revoked entries.
    const Built &e = built()["crl-empty"];
    // The Crl object still holds the two entries of the previous parse, so a length of 0 also
    // shows that parsing replaces what was there.
    ASSERT_EQ(0, Crl_Parse(&crl, u8(e.der), (int32_t)e.der.size()));
    EXPECT_EQ(0, crl.revoked.length);
    // A version field other than 1 makes the CRL unreadable.
    std::string bad = b.der;
    // The version INTEGER stands right behind the two SEQUENCE headers, so the first 02 01 01
    // found is the version and not some later value. Writing 2 over its content keeps every length
    // right, and just the version is changed.
    size_t at = bad.find(std::string("\x02\x01\x01", 3));
    ASSERT_NE(std::string::npos, at);
    bad[at + 2] = 2;
    EXPECT_EQ(-1, Crl_Parse(&crl, u8(bad), (int32_t)bad.size()));
}

// A CRL from openssl ca -gencrl with one revoked entry (carrying an entry
// extension), checked against its issuer's key.
TEST_F(X509, CrlFromOpensslCa)
{
    // mkdtemp writes the chosen name over the XXXXXX, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/x509_ca_XXXXXX";
    std::string dir = mkdtemp(pattern);
    // The steps are joined by && because each needs the files of the one before: the CA, the leaf,
    // the empty database, the revocation recorded in it, then the CRL made from it. If one fails,
    // crl.der is never written and the emptiness check below reports it. The serial 4660 is
    // 0x1234.
    run("cd " + dir + " && openssl req -x509 -newkey rsa:1024 -nodes -keyout ca.key -out ca.pem -days 30 -subj '/CN=Gen CA'"
        " 2>/dev/null && openssl req -new -newkey rsa:1024 -nodes -keyout s.key -out s.csr -subj '/CN=s' 2>/dev/null"
        " && openssl x509 -req -in s.csr -CA ca.pem -CAkey ca.key -set_serial 4660 -days 5 -out s.pem 2>/dev/null"
        " && touch index.txt && echo 01 > crlnumber"
        " && printf '[ca]\\ndefault_ca=d\\n[d]\\ndatabase=index.txt\\ncrlnumber=crlnumber\\ndefault_md=sha256\\n"
        "default_crl_days=30\\ncertificate=ca.pem\\nprivate_key=ca.key\\n' > ca.cnf"
        " && openssl ca -config ca.cnf -revoke s.pem -crl_reason keyCompromise 2>/dev/null"
        " && openssl ca -config ca.cnf -gencrl -out crl.pem 2>/dev/null"
        " && openssl crl -in crl.pem -outform DER -out crl.der && openssl x509 -in ca.pem -outform DER -out ca.der");
    // All results are read into strings while the directory still exists. It is removed before the
    // first assertion, so a failing check leaves no files behind.
    std::string crl_der = run("cat " + dir + "/crl.der"), ca_der = run("cat " + dir + "/ca.der");
    // The revocation date as openssl's database keeps it (YYMMDDHHMMSSZ): on a
    // busy machine it can lie a second or more before the CRL's thisUpdate.
    std::string revoked_at = run("awk -F'\\t' '{ split($3, d, \",\"); print d[1] }' " + dir + "/index.txt");
    // In the third tab-separated column the database keeps the date and the reason joined by a
    // comma, and awk printed the part before it.
    run("rm -rf " + dir);
    ASSERT_GE(revoked_at.size(), 12u) << revoked_at;
    // Cleared first, because strptime fills just the fields its format names and timegm reads
    // others too.
    struct tm when = {};
    ASSERT_NE(nullptr, strptime(revoked_at.substr(0, 12).c_str(), "%y%m%d%H%M%S", &when)) << revoked_at;
    ASSERT_FALSE(crl_der.empty()) << "openssl ca -gencrl failed";
    Crl crl;
    ASSERT_EQ(0, Crl_Parse(&crl, u8(crl_der), (int32_t)crl_der.size()));
    EXPECT_EQ(2, crl.version);
    EXPECT_EQ("/6:12:Gen CA", walk(crl.issuer));
    // default_crl_days=30 in the configuration. Taking the difference avoids depending on the
    // moment the test ran.
    EXPECT_EQ(30 * 86400, seconds_of(crl.next_update) - seconds_of(crl.this_update));
    DerBytes serial;
    DateTime date;
    // The list holds one entry, so its size must be the whole length. A reader that stopped before
    // the entry's reason extension would return less.
    ASSERT_EQ(crl.revoked.length, Crl_ReadRevokedEntry(crl.revoked.bytes, crl.revoked.length, &serial, &date));
    EXPECT_EQ("1234", serial_hex(serial));
    // timegm takes the broken-down time as UTC, which the database uses. mktime would shift it by
    // the local time zone.
    EXPECT_EQ((int64_t)timegm(&when), seconds_of(date));
    Certificate *ca = Cert_New(0);
    ASSERT_EQ(0u, Cert_Parse(ca, u8(ca_der), (int32_t)ca_der.size()));
    // Cert_Compare moves and closes the cursor it is given, so it gets a copy and the
    // certificate's own subject stays usable.
    NameCursor subject = ca->subject;
    EXPECT_EQ(1, Cert_Compare(&subject, crl.issuer.name, crl.issuer.length));
    // 0 means the signature holds. The signed bytes are the tbs element with its own tag and
    // length, as the issuer hashed them, not just its content.
    EXPECT_EQ(0, Rsa_VerifyDigest(&ca->public_key, crl.signature_algorithm, crl.tbs.bytes, crl.tbs.length,
                                  crl.signature.bytes, crl.signature.length));
    Cert_Free(ca);
}

// Certificates made by openssl req -x509 (version 3) and openssl x509 -req
// (version 1), read as openssl x509 -text does; an MD5 signature is read
// but marked.
TEST_F(X509, OpensslCertificates)
{
    char pattern[] = "/tmp/x509_test_XXXXXX";
    std::string dir = mkdtemp(pattern);
    std::string subj = " -subj '/C=US/O=Example Org/CN=server.example' ";
    // The second certificate is signed with MD5 and given serial 77, which is 0x4d. The first is
    // signed by its own key. Both are converted to DER, because the parser takes DER bytes.
    run("cd " + dir + " && openssl req -x509 -newkey rsa:1024 -nodes -keyout ca.key -out ca.pem -days 30" + subj +
        "2>/dev/null && openssl req -new -newkey rsa:1024 -nodes -keyout s.key -out s.csr" + subj +
        "2>/dev/null && openssl x509 -req -in s.csr -CA ca.pem -CAkey ca.key -set_serial 77 -days 10 -md5 -out v1.pem 2>/dev/null"
        " && openssl x509 -in ca.pem -outform DER -out ca.der && openssl x509 -in v1.pem -outform DER -out v1.der");
    for (const char *name : {"ca", "v1"}) {
        std::string der = run("cat " + dir + "/" + name + ".der");
        ASSERT_FALSE(der.empty()) << name;
        Certificate *c = Cert_New(0);
        ASSERT_EQ(0u, Cert_Parse(c, u8(der), (int32_t)der.size())) << name;
        std::string text = run("openssl x509 -noout -inform DER -in " + dir + "/" + name + ".der -text -serial -modulus");
        // openssl prints the counted version, as in "Version: 3 (0x2)", so the version field must
        // hold 3 and not the encoded 2.
        EXPECT_NE(std::string::npos, text.find("Version: " + std::to_string(c->version))) << name;
        // openssl prints the modulus in upper-case hex and key_hex gives lower case, so the
        // letters are raised before the search.
        EXPECT_NE(std::string::npos, text.find("Modulus=" + [&] {
            std::string h = key_hex(c->public_key.part[RSA_MODULUS]);
            for (char &ch : h)
                ch = (char)std::toupper(ch);
            return h;
        }()));
        EXPECT_EQ("/0:19:US/4:12:Example Org/6:12:server.example", walk(c->subject)) << name;
        if (std::string(name) == "v1") {
            EXPECT_EQ(1, c->version);
            EXPECT_EQ("4d", serial_hex(c->serial));
            EXPECT_EQ(0x10002u, c->signature_algorithm);
            // Only this one bit is looked at, so other flags on the version 1 certificate would
            // not fail the test. The branch below compares the whole value with 0.
            EXPECT_EQ(CERT_WEAK_SIGNATURE, c->flags & CERT_WEAK_SIGNATURE);
            EXPECT_EQ(10 * 86400, seconds_of(c->not_after) - seconds_of(c->not_before));
        } else {
            EXPECT_EQ(3, c->version);
            EXPECT_EQ(0u, c->flags);
            EXPECT_EQ(1, c->ca);
            // Signed over SHA-256 by its own key.
            EXPECT_EQ(0, Rsa_VerifyDigest(&c->public_key, c->signature_algorithm, c->tbs.bytes, c->tbs.length,
                                          c->signature.bytes, c->signature.length));
        }
        // The DER readers agree with openssl asn1parse on offsets and lengths.
        std::string parsed = run("openssl asn1parse -inform DER -in " + dir + "/" + name + ".der");
        int checked = 0;
        for (const std::string &line : lines(parsed)) {
            long offset, hl, l;
            int depth;
            // A line of asn1parse begins like "4:d=1 hl=4 l= 449". The blanks in the format also
            // match runs of spaces, and lines of another shape are passed over.
            if (std::sscanf(line.c_str(), "%ld:d=%d hl=%ld l=%ld", &offset, &depth, &hl, &l) != 4)
                continue;
            uint32_t tag;
            int32_t length;
            // The reader gets the bytes from the element's offset to the end of the certificate.
            // It returns the size of the tag and length octets, openssl's hl, and writes the
            // content length, openssl's l. An element with a length like 82 01 c1 has hl 4.
            EXPECT_EQ(hl, Der_ReadHeader(u8(der) + offset, (int32_t)(der.size() - (size_t)offset), &tag, &length))
                << line;
            EXPECT_EQ(l, length) << line;
            checked++;
        }
        // Without a minimum, an asn1parse that printed nothing would let the loop pass without a
        // single comparison.
        EXPECT_GT(checked, 20);
        Cert_Free(c);
    }
    run("rm -rf " + dir);
}

// Every certificate of the vectors package that cryptography reads is
// parsed or refused without a crash; the parsed ones agree on serial,
// names, validity and key.
TEST_F(X509, VectorsPackageCertificates)
{
    // Certificates that cryptography cannot load, or whose fields it cannot read, are left out by
    // the except branch. A "-" stands for a value that is not to be compared: a negative serial,
    // or a key that is not RSA.
    std::string script = R"(
import os, sys, datetime
from cryptography import x509
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa
root = sys.argv[1]
for dirpath, dirs, files in os.walk(root):
    for f in sorted(files):
        data = open(os.path.join(dirpath, f), 'rb').read()
        try:
            c = x509.load_pem_x509_certificate(data) if b'-----BEGIN CERTIFICATE' in data else x509.load_der_x509_certificate(data)
            der = c.public_bytes(serialization.Encoding.DER)
            serial = format(c.serial_number, 'x') if c.serial_number >= 0 else '-'
            nb = int(c.not_valid_before.replace(tzinfo=datetime.timezone.utc).timestamp())
            na = int(c.not_valid_after.replace(tzinfo=datetime.timezone.utc).timestamp())
            issuer, subject = c.issuer.public_bytes().hex(), c.subject.public_bytes().hex()
            k = c.public_key()
            n = format(k.public_numbers().n, 'x') if isinstance(k, rsa.RSAPublicKey) else '-'
        except Exception:
            continue
        print(f, der.hex(), serial, nb, na, issuer, subject, n)
)";
    // What the library warns of on standard error is not wanted here.
    std::vector<std::string> rows = lines(PythonRunCode(script, {VECTORS + "x509"}).out);
    // The floor guards against a run that found few or no vector files, which would otherwise pass
    // with hardly anything compared.
    ASSERT_GT(rows.size(), 200u) << "python3 did not answer";
    int parsed = 0, keys = 0;
    for (const std::string &row : rows) {
        std::vector<std::string> f;
        size_t at = 0;
        // Running while at <= size lets an empty last field be pushed too. After the last field,
        // at becomes size + 1 and the loop ends. A file name with a space in it yields more than
        // eight fields, and its row is skipped below.
        while (at <= row.size()) {
            size_t end = row.find(' ', at);
            if (end == std::string::npos)
                end = row.size();
            f.push_back(row.substr(at, end - at));
            at = end + 1;
        }
        if (f.size() != 8)
            continue;
        std::string der = unhex(f[1]);
        Certificate *c = Cert_New(0);
        // A refusal is allowed here, since cryptography reads forms that this parser does not
        // accept. The counts after the loop keep refusals from becoming the rule.
        if (Cert_Parse(c, u8(der), (int32_t)der.size()) == 0) {
            parsed++;
            if (f[2] != "-") {
                EXPECT_EQ(f[2], serial_hex(c->serial)) << f[0];
            }
            EXPECT_EQ(std::stoll(f[3]), seconds_of(c->not_before)) << f[0];
            EXPECT_EQ(std::stoll(f[4]), seconds_of(c->not_after)) << f[0];
            // The name field spans the complete encoded Name, its SEQUENCE header included, so it
            // can be compared byte for byte with cryptography's encoding of it.
            EXPECT_EQ(f[5], hex(c->issuer.name, (size_t)c->issuer.length)) << f[0];
            EXPECT_EQ(f[6], hex(c->subject.name, (size_t)c->subject.length)) << f[0];
            // The key is read only when its algorithm is rsaEncryption (not RSA-PSS).
            if (f[7] != "-" && c->public_key.part[RSA_MODULUS].length > 0) {
                EXPECT_EQ(f[7], key_hex(c->public_key.part[RSA_MODULUS])) << f[0];
                keys++;
            }
            // The name walk reaches the end of every parsed name.
            NameCursor cursor = c->subject;
            EXPECT_EQ(1, Cert_Compare(&cursor, c->subject.name, c->subject.length)) << f[0];
        }
        Cert_Free(c);
    }
    // These two floors stop the test from passing when the parser refuses most certificates or
    // leaves most keys unread.
    EXPECT_GT(parsed, (int)rows.size() / 2);
    EXPECT_GT(keys, parsed / 2);
}

// Cut at every length, or with each byte flipped: refused or read, never
// past the buffer (ASan watches the heap copy of exactly that length).
TEST_F(X509, DamagedCertificates)
{
    // Both inputs go to both parsers, so each parser also sees bytes of the other kind of
    // structure.
    for (const char *name : {"features", "crl"}) {
        const std::string &der = built()[name].der;
        for (size_t n = 0; n < der.size(); n++) {
            // A heap block of exactly n bytes puts the end of the input at the end of the
            // allocation, where ASan sees a read even one byte too far. A cut inside the longer
            // std::string would hide it. For n = 0 the block is empty, and that has to be refused
            // too.
            std::vector<uint8_t> cut(der.begin(), der.begin() + (long)n);
            Certificate *c = Cert_New(0);
            EXPECT_EQ(CERT_UNREADABLE, Cert_Parse(c, cut.data(), (int32_t)n)) << n;
            Crl crl;
            EXPECT_EQ(-1, Crl_Parse(&crl, cut.data(), (int32_t)n)) << n;
            Cert_Free(c);
        }
        for (size_t k = 0; k < der.size(); k++) {
            std::vector<uint8_t> bad(der.begin(), der.end());
            // The mask runs from 1 to 255 and is never 0, so the byte is different every time: k =
            // 0 gives 1, k = 254 gives 255, and k = 255 starts again at 1.
            bad[k] ^= (uint8_t)(1 + k % 255);
            Certificate *c = Cert_New(0);
            // Some changes, in the signature for example, leave a readable certificate. The name
            // walk and the host match then run over the pointers it stored, while the bytes they
            // point to are still alive. Their answers do not matter here.
            if (Cert_Parse(c, bad.data(), (int32_t)bad.size()) == 0) {
                walk(c->subject);
                Cert_MatchHost(c, "www.example.com", 1);
            }
            Crl crl;
            Crl_Parse(&crl, bad.data(), (int32_t)bad.size());
            Cert_Free(c);
        }
    }
}

// The time forms: UTCTime with and without seconds, "Z", no ending or a
// differential; GeneralizedTime in its RFC 5280 form.
TEST_F(X509, TimeTable)
{
    // Tag 23 is UTCTime and 24 GeneralizedTime. Two-digit years from 50 on belong to the 1900s,
    // lower ones to the 2000s, so 49 is 2049 and 50 is 1950. A differential is taken off the local
    // time: midnight at +0100 is 946684800 - 3600 = 946681200, and at -0130 it is 946684800 + 5400
    // = 946690200. February 29 is read in 2000 and refused in 2001.
    const struct {
        const char *text;
        uint8_t tag;
        int64_t expected;  // seconds since 1970, or -1 for unreadable
    } table[] = {
        {"991231235959Z", 23, 946684799},    {"491231235959Z", 23, 2524607999},  {"500101000000Z", 23, -631152000},
        {"0001010000+0100", 23, 946681200},  {"0001010000-0130", 23, 946690200}, {"0001010000Z", 23, 946684800},
        {"000101000000", 23, 946684800},     {"000101000000+0000", 23, 946684800},
        {"000229120000Z", 23, 951825600},    {"010229120000Z", 23, -1},           {"991301000000Z", 23, -1},
        {"991232000000Z", 23, -1},           {"991231240000Z", 23, -1},           {"00010100000", 23, -1},
        {"0001010000000Z", 23, -1},          {"000101000000*0100", 23, -1},       {"0001010000+2400", 23, -1},
        {"20500101000000Z", 24, 2524608000}, {"19991231235959Z", 24, 946684799},  {"2050010100Z", 24, -1},
        {"20500101000000", 24, -1},          {"20500101000000.5Z", 24, -1},       {"2050010100000aZ", 24, -1},
    };
    for (const auto &row : table) {
        // The tag, one length octet and the text. One octet is enough, because each text is far
        // below 128 bytes.
        std::string der = std::string(1, (char)row.tag) + (char)std::strlen(row.text) + row.text;
        DateTime t;
        int32_t n = Der_ReadTime(u8(der), (int32_t)der.size(), &t);
        // As -1 marks an unreadable text, the table cannot hold the moment one second before 1970
        // as a valid result.
        if (row.expected == -1) {
            EXPECT_LT(n, 0) << row.text;
        } else {
            EXPECT_EQ((int32_t)der.size(), n) << row.text;
            EXPECT_EQ(row.expected, seconds_of(t)) << row.text;
        }
    }
}

// Names equal when PrintableString values differ only in case and spacing;
// the same values as UTF8String differ.
TEST_F(X509, NameComparisonTable)
{
    // Builds a Name with the organization first and the commonName second, each in its own SET.
    // With the value "ACME" the attribute content is 4 + 1 + 1 + 1 + 4 = 11 bytes, the SEQUENCE 13
    // and the SET 15. Lengths are written as one octet, so the values have to stay short.
    auto name = [](uint8_t type, const std::string &cn, const std::string &o) {
        auto attribute = [&](uint8_t oid_last, const std::string &v) {
            std::string a = std::string("\x06\x03\x55\x04", 4) + (char)oid_last + (char)type + (char)v.size() + v;
            std::string seq = std::string(1, '\x30') + (char)a.size() + a;
            return std::string(1, '\x31') + (char)seq.size() + seq;
        };
        std::string body = attribute(0x0a, o) + attribute(0x03, cn);
        return std::string(1, '\x30') + (char)body.size() + body;
    };
    // For type 19, case is ignored, outer spaces are dropped and inner runs count as one. A space
    // is not removed altogether, so "WebServer" and "Web Server" differ. For type 12 the bytes
    // must be the same, and equal text under two different types is not equal.
    const struct {
        std::string a, b;
        int equal;
    } table[] = {
        {name(19, "Web  Server", "ACME"), name(19, " web server ", "acme"), 1},
        {name(12, "Web  Server", "ACME"), name(12, " web server ", "acme"), 0},
        {name(12, "Web Server", "ACME"), name(12, "Web Server", "ACME"), 1},
        {name(19, "Web Server", "ACME"), name(12, "Web Server", "ACME"), 0},
        {name(19, "Web Server", "ACME"), name(19, "Web Servers", "ACME"), 0},
        {name(19, "WebServer", "ACME"), name(19, "Web Server", "ACME"), 0},
    };
    for (const auto &row : table) {
        NameCursor cursor = {};
        cursor.name = u8(row.a);
        cursor.length = (int32_t)row.a.size();
        EXPECT_EQ(row.equal, Cert_Compare(&cursor, u8(row.b), (int32_t)row.b.size())) << hex(row.a) << " " << hex(row.b);
        // The comparison leaves its cursor closed whether the names were equal or not, so a caller
        // that still needs the position has to compare with a copy.
        EXPECT_EQ(-1, cursor.filter);
        const uint8_t *value;
        EXPECT_EQ(-1, CertName_Next(&cursor, &value));  // closed
    }
    // A name that ends a step earlier is different.
    std::string longer = name(19, "x", "y");
    // Both values are one byte long, so both attributes take 12 bytes, and the first half of the
    // 24-byte body is exactly the organization. The shorter name is therefore a true beginning of
    // the longer one.
    std::string attribute = longer.substr(2, (longer.size() - 2) / 2);
    std::string shorter = std::string(1, '\x30') + (char)attribute.size() + attribute;
    NameCursor cursor = {};
    cursor.name = u8(longer);
    cursor.length = (int32_t)longer.size();
    EXPECT_EQ(0, Cert_Compare(&cursor, u8(shorter), (int32_t)shorter.size()));
    // Only name and length are set again, and the cursor is still closed from the comparison
    // before. That this works shows that Cert_Compare opens the cursor itself.
    cursor.name = u8(shorter);
    cursor.length = (int32_t)shorter.size();
    // Equal to itself, so the 0 above came from the extra attribute and not from a badly built
    // short name.
    EXPECT_EQ(1, Cert_Compare(&cursor, u8(shorter), (int32_t)shorter.size()));
}

// Checks the id that Der_ReadAlgorithm gives for known OIDs, and that an unfitting parameter field
// yields id 0 instead of a failed read. RSA signature OIDs need the NULL and the ECDSA one must
// not have it. The hash sits in the low part: SHA-1 alone is 3, and with an RSA signature it is
// 0x10003.
TEST_F(X509, AlgorithmIdentifiers)
{
    const struct {
        std::string der;
        uint32_t id;
    } table[] = {
        {unhex("300d06092a864886f70d0101050500"), 0x10003},
        {unhex("300b06092a864886f70d010105"), 0},  // sha1WithRSAEncryption without NULL
        {unhex("300d06092a864886f70d01010b0500"), 0x10004},
        {unhex("300906052b0e03021d0500"), 0x20003},
        {unhex("300906052b0e03021a0500"), 3},
        {unhex("300c06082a864886f70d02020500"), 1},
        {unhex("300d06092a864886f70d0101010500"), 0x10000},
        {unhex("300a06082a8648ce3d040302"), 0x30004},  // ecdsa-with-SHA256
        {unhex("300c06082a8648ce3d0403020500"), 0},  // ecdsa-with-SHA256 with NULL parameters
    };
    for (const auto &row : table) {
        // 99 is not an expected id, so a reader that left the output untouched would be noticed,
        // also in the rows that expect 0.
        uint32_t id = 99;
        EXPECT_EQ((int32_t)row.der.size(), Der_ReadAlgorithm(u8(row.der), (int32_t)row.der.size(), &id));
        EXPECT_EQ(row.id, id) << hex(row.der);
    }
}

// A version 1 certificate with an extensions field is unreadable.
TEST_F(X509, VersionRules)
{
    // A copy, because a byte is changed below and built() is shared by the tests.
    std::string der = built()["features"].der;
    // This is the explicit [0] field holding INTEGER 2, which means version 3. The content byte
    // lies 4 after the match, and replacing it with 0 leaves all lengths as they were.
    size_t at = der.find(std::string("\xa0\x03\x02\x01\x02", 5));
    ASSERT_NE(std::string::npos, at);
    der[at + 4] = 0;  // version 1, extensions still present
    Certificate *c = Cert_New(0);
    EXPECT_EQ(CERT_UNREADABLE, Cert_Parse(c, u8(der), (int32_t)der.size()));
    Cert_Free(c);
}

// Key sizes and signature hashes as flags and refusals: certificates made
// by cryptography with odd moduli of the given sizes (never used to
// verify, so they need not be real keys) and signatures over each hash.
TEST_F(X509, KeySizesAndWeakSignatures)
{
    // sized() sets bit bits - 1 and an odd low part, so the modulus has exactly the wanted number
    // of bits. The exponents are counted the same way: (1 << 64) + 1 has 65 bits, (1 << 63) + 1
    // has 64 and (1 << 100) + 1 has 101. Each certificate is signed by the real 1024-bit key,
    // whatever key it carries.
    const char *script = R"(
import datetime
from cryptography import x509
from cryptography.x509.oid import NameOID
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
key = rsa.generate_private_key(public_exponent=65537, key_size=1024)
name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, 'k')])
def build(public, algorithm=hashes.SHA256()):
    return (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(public).serial_number(1)
            .not_valid_before(datetime.datetime(2020, 1, 1)).not_valid_after(datetime.datetime(2030, 1, 1)).sign(key, algorithm))
def sized(bits, e=65537):
    return rsa.RSAPublicNumbers(e, (1 << (bits - 1)) | 0xabcdef1).public_key()
certs = {'n16385': build(sized(16385)), 'n16384': build(sized(16384)), 'n1024': build(sized(1024)),
         'n1023': build(sized(1023)), 'n512': build(sized(512)), 'n4096e65': build(sized(4096, (1 << 64) + 1)),
         'n4096e64': build(sized(4096, (1 << 63) + 1)), 'n3072e101': build(sized(3072, (1 << 100) + 1)),
         'sha1': build(key.public_key(), hashes.SHA1()), 'md5': build(key.public_key(), hashes.MD5()),
         'sha256': build(key.public_key()), 'sha512': build(key.public_key(), hashes.SHA512())}
for k, c in certs.items():
    print(k, c.public_bytes(serialization.Encoding.DER).hex())
for h in (hashes.SHA1(), hashes.SHA256()):
    crl = (x509.CertificateRevocationListBuilder().issuer_name(name).last_update(datetime.datetime(2021, 1, 1))
           .next_update(datetime.datetime(2021, 2, 1)).sign(key, h))
    print('crl-' + h.name, crl.public_bytes(serialization.Encoding.DER).hex())
)";
    std::map<std::string, std::string> made;
    for (const std::string &line : lines(python(script))) {
        size_t space = line.find(' ');
        if (space != std::string::npos)
            made[line.substr(0, space)] = unhex(line.substr(space + 1));
    }
    // Twelve certificates and two CRLs.
    ASSERT_EQ(14u, made.size()) << "python3 did not answer";
    // The rows stand on both sides of each bound: 16384 bits are read and 16385 refused, 1024 bits
    // pass unmarked and 1023 are marked. An exponent of 65 bits is refused with a 4096-bit
    // modulus, yet one of 101 bits is read with 3072 bits, so the limit on the exponent depends on
    // the size of the modulus.
    const struct {
        const char *name;
        uint32_t result, flags;
    } table[] = {
        {"n16385", CERT_UNREADABLE, 0},  // beyond the bound: refused
        {"n16384", 0, 0},
        {"n1024", 0, 0},
        {"n1023", 0, CERT_WEAK_KEY},  // short: read, marked weak
        {"n512", 0, CERT_WEAK_KEY},
        {"n4096e65", CERT_UNREADABLE, 0},  // long exponent over a long modulus
        {"n4096e64", 0, 0},
        {"n3072e101", 0, 0},
        {"sha1", 0, CERT_WEAK_SIGNATURE},
        {"md5", 0, CERT_WEAK_SIGNATURE},
        {"sha256", 0, 0},
        {"sha512", 0, 0},
    };
    for (const auto &row : table) {
        const std::string &der = made[row.name];
        Certificate *c = Cert_New(0);
        EXPECT_EQ(row.result, Cert_Parse(c, u8(der), (int32_t)der.size())) << row.name;
        // The flags are compared as a whole, so a marked key must not also mark the signature, nor
        // the other way round. A refused certificate is not asked for its flags.
        if (row.result == 0)
            EXPECT_EQ(row.flags, c->flags) << row.name;
        Cert_Free(c);
    }
    Crl crl;
    ASSERT_EQ(0, Crl_Parse(&crl, u8(made["crl-sha1"]), (int32_t)made["crl-sha1"].size()));
    EXPECT_EQ(CERT_WEAK_SIGNATURE, crl.flags);
    ASSERT_EQ(0, Crl_Parse(&crl, u8(made["crl-sha256"]), (int32_t)made["crl-sha256"].size()));
    // The object was marked by the SHA-1 CRL just before, so 0 also shows that each parse starts
    // the flags anew.
    EXPECT_EQ(0u, crl.flags);
}

// Issuers of every key kind, each with its self-signed certificate, a
// leaf it signed and (most) a CRL it signed: made by cryptography and, for
// RSA-PSS, by openssl req, x509 -req and ca -gencrl.
const char *const SIGNERS = R"(
import datetime, os, shutil, subprocess, sys, tempfile
from cryptography import x509
from cryptography.x509.oid import NameOID
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa, ec, ed25519
DER = serialization.Encoding.DER
def name(cn): return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])
leaf_key = ec.generate_private_key(ec.SECP256R1())
def cert(subject, public, issuer, key, algorithm):
    return (x509.CertificateBuilder().subject_name(name(subject)).issuer_name(name(issuer)).public_key(public)
            .serial_number(5).not_valid_before(datetime.datetime(2020, 1, 1)).not_valid_after(datetime.datetime(2040, 1, 1))
            .sign(key, algorithm).public_bytes(DER))
def crl(issuer, key, algorithm):
    return (x509.CertificateRevocationListBuilder().issuer_name(name(issuer)).last_update(datetime.datetime(2021, 1, 1))
            .next_update(datetime.datetime(2041, 1, 1)).sign(key, algorithm).public_bytes(DER))
def made(case, key, algorithm, leaf_algorithm=None):
    leaf_algorithm = leaf_algorithm or algorithm
    print(case, cert(case, key.public_key(), case, key, algorithm).hex(),
          cert('leaf', leaf_key.public_key(), case, key, leaf_algorithm).hex(), crl(case, key, leaf_algorithm).hex())
made('rsa', rsa.generate_private_key(65537, 2048), hashes.SHA256())
p256 = ec.generate_private_key(ec.SECP256R1())
p384 = ec.generate_private_key(ec.SECP384R1())
made('p256', p256, hashes.SHA256())
made('p256-sha512', p256, hashes.SHA256(), hashes.SHA512())
made('p384', p384, hashes.SHA384())
made('p384-sha256', p384, hashes.SHA384(), hashes.SHA256())
made('ed25519', ed25519.Ed25519PrivateKey.generate(), None)
d = tempfile.mkdtemp()
def ossl(*args):
    subprocess.run(['openssl'] + list(args), cwd=d, check=True, capture_output=True)
def read(f):
    data = open(os.path.join(d, f), 'rb').read()
    if data.startswith(b'-----'):
        data = (x509.load_pem_x509_crl(data) if b'X509 CRL' in data else x509.load_pem_x509_certificate(data)).public_bytes(DER)
    return data.hex()
open(os.path.join(d, 'leaf.pem'), 'wb').write(leaf_key.private_bytes(serialization.Encoding.PEM,
    serialization.PrivateFormat.PKCS8, serialization.NoEncryption()))
ossl('req', '-new', '-key', 'leaf.pem', '-subj', '/CN=leaf', '-out', 'leaf.csr')
open(os.path.join(d, 'ca.cnf'), 'w').write('[ca]\ndefault_ca=CA\n[CA]\ndatabase=index.txt\ncrlnumber=crlnumber\ndefault_md=sha256\ndefault_crl_days=30\n')
def pss(case, key_args, self_opts, leaf_md, leaf_opts):
    for f in ('index.txt', 'crlnumber'): open(os.path.join(d, f), 'w').write('' if f == 'index.txt' else '01\n')
    ossl('genpkey', *key_args, '-out', 'ca.key')
    ossl('req', '-x509', '-key', 'ca.key', '-subj', '/CN=' + case, '-days', '30', '-sha256', *self_opts, '-out', 'ca.pem')
    ossl('x509', '-req', '-in', 'leaf.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-set_serial', '9', '-days', '10',
         '-' + leaf_md, *leaf_opts, '-out', 'leaf.crt')
    ossl('ca', '-gencrl', '-config', 'ca.cnf', '-keyfile', 'ca.key', '-cert', 'ca.pem', '-md', leaf_md, *leaf_opts, '-out', 'crl.pem')
    print(case, read('ca.pem'), read('leaf.crt'), read('crl.pem'))
def sig(*o): return [x for s in o for x in ('-sigopt', s)]
rsa_key = ['-algorithm', 'RSA', '-pkeyopt', 'rsa_keygen_bits:2048']
pss('pss', rsa_key, sig('rsa_padding_mode:pss', 'rsa_pss_saltlen:32'), 'sha256', sig('rsa_padding_mode:pss', 'rsa_pss_saltlen:32'))
pss('pss-sha384-mgf512', rsa_key, sig('rsa_padding_mode:pss', 'rsa_pss_saltlen:20'), 'sha384',
    sig('rsa_padding_mode:pss', 'rsa_pss_saltlen:48', 'rsa_mgf1_md:sha512'))
pss('pss-sha512', rsa_key, sig('rsa_padding_mode:pss', 'rsa_pss_saltlen:64'), 'sha512', sig('rsa_padding_mode:pss', 'rsa_pss_saltlen:0'))
pss('psskey', ['-algorithm', 'RSA-PSS', '-pkeyopt', 'rsa_keygen_bits:2048', '-pkeyopt', 'rsa_pss_keygen_md:sha256',
    '-pkeyopt', 'rsa_pss_keygen_mgf1_md:sha256', '-pkeyopt', 'rsa_pss_keygen_saltlen:32'], [], 'sha256', sig('rsa_pss_saltlen:40'))
pss('psskey-free', ['-algorithm', 'RSA-PSS', '-pkeyopt', 'rsa_keygen_bits:2048'], [], 'sha384', [])
shutil.rmtree(d)
)";

// The three DER blobs of one case. The issuer is self-signed, and its key also signed the leaf and
// the CRL. The leaves carry one common P-256 key whatever the kind of their issuer.
struct Signer {
    std::string issuer, leaf, crl;
};

// Like built(), runs its script once and keeps the result, which matters more here because the
// script generates several RSA keys. The tests check for 11 entries before they look one up: six
// cases made by cryptography alone and five that need openssl.
std::map<std::string, Signer> &signers()
{
    static std::map<std::string, Signer> made;
    if (made.empty()) {
        for (const std::string &line : lines(python(SIGNERS))) {
            std::vector<std::string> f;
            for (size_t at = 0; at < line.size();) {
                size_t end = line.find(' ', at);
                // For the last field find() gives npos. It is passed on as the length, meaning the
                // rest of the line, and the next line then sets at to the end so that the loop
                // stops.
                f.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
                at = end == std::string::npos ? line.size() : end + 1;
            }
            if (f.size() == 4)
                made[f[0]] = {unhex(f[1]), unhex(f[2]), unhex(f[3])};
        }
    }
    return made;
}

// Checks the signature of c with the issuer's key, using the algorithm, parameters and signed
// bytes found in c. The result is 0 when it holds. The names and dates of c are not handed over,
// so the answer speaks only of key and signature. Passing the same certificate twice checks a
// self-signature.
int32_t verify_cert(const Certificate *issuer, const Certificate *c)
{
    return Cert_VerifySigned(issuer, c->signature_algorithm, &c->signature_params, c->tbs.bytes, c->tbs.length,
                             c->signature.bytes, c->signature.length);
}

// Each issuer's key kind, its signature algorithm and parameters; its own
// signature, its leaf's and its CRL's verify; a changed byte of the signed
// part or of the signature does not.
TEST_F(X509, SignaturesOfEachKeyKind)
{
    ASSERT_EQ(11u, signers().size()) << "python3 or openssl did not answer";
    const uint32_t ECDSA = DER_ALG_ECDSA, PSS = DER_ALG_RSA_PSS;
    // The issuer's own signature and the leaf's have separate columns, as several cases sign them
    // with different hashes. "p256-sha512" and "p384-sha256" show that an ECDSA hash need not be
    // as long as the curve's numbers. The Ed25519 issuer must still parse, with algorithm id 0,
    // and gives the unsupported verdict.
    const struct {
        const char *name;
        int32_t kind;
        uint32_t self_algorithm, leaf_algorithm;
        // Zeros unless the signature is RSA-PSS. The 206 in the last row is what a 2048-bit key
        // leaves for the salt: 256 bytes less 48 for the SHA-384 digest and 2 fixed bytes. The 40
        // of "psskey" is more than the 32 that its key asks for, which is allowed.
        CertSigParams leaf_params;
        int32_t verdict;  // for every signature of this issuer
    } table[] = {
        {"rsa", CERT_KEY_RSA, DER_ALG_RSA | HASH_SHA256, DER_ALG_RSA | HASH_SHA256, {0, 0, 0}, 0},
        {"p256", CERT_KEY_EC_P256, ECDSA | HASH_SHA256, ECDSA | HASH_SHA256, {0, 0, 0}, 0},
        {"p256-sha512", CERT_KEY_EC_P256, ECDSA | HASH_SHA256, ECDSA | HASH_SHA512, {0, 0, 0}, 0},
        {"p384", CERT_KEY_EC_P384, ECDSA | HASH_SHA384, ECDSA | HASH_SHA384, {0, 0, 0}, 0},
        {"p384-sha256", CERT_KEY_EC_P384, ECDSA | HASH_SHA384, ECDSA | HASH_SHA256, {0, 0, 0}, 0},
        {"ed25519", CERT_KEY_OTHER, 0, 0, {0, 0, 0}, CERT_SIGNATURE_UNSUPPORTED},
        {"pss", CERT_KEY_RSA, PSS | HASH_SHA256, PSS | HASH_SHA256, {HASH_SHA256, HASH_SHA256, 32}, 0},
        {"pss-sha384-mgf512", CERT_KEY_RSA, PSS | HASH_SHA256, PSS | HASH_SHA384, {HASH_SHA384, HASH_SHA512, 48}, 0},
        {"pss-sha512", CERT_KEY_RSA, PSS | HASH_SHA256, PSS | HASH_SHA512, {HASH_SHA512, HASH_SHA512, 0}, 0},
        {"psskey", CERT_KEY_RSA_PSS, PSS | HASH_SHA256, PSS | HASH_SHA256, {HASH_SHA256, HASH_SHA256, 40}, 0},
        {"psskey-free", CERT_KEY_RSA_PSS, PSS | HASH_SHA256, PSS | HASH_SHA384, {HASH_SHA384, HASH_SHA384, 206}, 0},  // the most salt 2048 bits hold
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        const Signer &s = signers()[row.name];
        Certificate *issuer = Cert_New(0), *leaf = Cert_New(0);
        ASSERT_EQ(0u, Cert_Parse(issuer, u8(s.issuer), (int32_t)s.issuer.size()));
        ASSERT_EQ(0u, Cert_Parse(leaf, u8(s.leaf), (int32_t)s.leaf.size()));
        EXPECT_EQ(row.kind, issuer->key_kind);
        EXPECT_EQ(CERT_KEY_EC_P256, leaf->key_kind);
        // An uncompressed P-256 point: the octet 04, then x and y of 32 bytes each.
        EXPECT_EQ(65, leaf->ec_point.length);
        EXPECT_EQ(row.self_algorithm, issuer->signature_algorithm);
        EXPECT_EQ(row.leaf_algorithm, leaf->signature_algorithm);
        EXPECT_EQ(row.leaf_params.hash, leaf->signature_params.hash);
        EXPECT_EQ(row.leaf_params.mgf_hash, leaf->signature_params.mgf_hash);
        EXPECT_EQ(row.leaf_params.salt_length, leaf->signature_params.salt_length);
        EXPECT_EQ(0u, issuer->flags & CERT_WEAK_SIGNATURE);
        EXPECT_EQ(row.verdict, verify_cert(issuer, issuer)) << "self";
        EXPECT_EQ(row.verdict, verify_cert(issuer, leaf)) << "leaf";
        Crl crl;
        ASSERT_EQ(0, Crl_Parse(&crl, u8(s.crl), (int32_t)s.crl.size())) << hex(s.crl);
        // The script signs the CRL with the leaf's hash and options, not with those of the
        // self-signature, so it is compared with the leaf's columns.
        EXPECT_EQ(row.leaf_algorithm, crl.signature_algorithm);
        EXPECT_EQ(row.leaf_params.salt_length, crl.signature_params.salt_length);
        EXPECT_EQ(row.verdict, Cert_VerifySigned(issuer, crl.signature_algorithm, &crl.signature_params,
                                                 crl.tbs.bytes, crl.tbs.length, crl.signature.bytes,
                                                 crl.signature.length))
            << "crl";
        // An issuer of an unsupported kind gives the same answer for changed and unchanged bytes,
        // so there is nothing to learn from it here.
        if (row.verdict == 0) {
            int32_t expected_mismatch = CERT_SIGNATURE_MISMATCH;
            // A changed byte of the signed part, or of the signature.
            std::string tbs(reinterpret_cast<const char *>(leaf->tbs.bytes), (size_t)leaf->tbs.length);
            std::string signature(reinterpret_cast<const char *>(leaf->signature.bytes), (size_t)leaf->signature.length);
            // Cert_VerifySigned gets these bytes as they are and hashes them. A change that breaks
            // the DER structure therefore still counts as a mismatch.
            for (size_t at : {(size_t)7, tbs.size() / 2, tbs.size() - 1}) {
                std::string bad = tbs;
                bad[at] ^= 0x20;
                EXPECT_EQ(expected_mismatch, Cert_VerifySigned(issuer, leaf->signature_algorithm, &leaf->signature_params,
                                                               u8(bad), (int32_t)bad.size(), u8(signature),
                                                               (int32_t)signature.size()))
                    << "tbs byte " << at;
            }
            // In an ECDSA signature the middle byte can fall on the header of the second INTEGER.
            // A signature that no longer reads has to give the same mismatch as one with a wrong
            // number.
            for (size_t at : {signature.size() / 2, signature.size() - 2}) {
                std::string bad = signature;
                bad[at] ^= 0x01;
                EXPECT_EQ(expected_mismatch, Cert_VerifySigned(issuer, leaf->signature_algorithm, &leaf->signature_params,
                                                               u8(tbs), (int32_t)tbs.size(), u8(bad), (int32_t)bad.size()))
                    << "signature byte " << at;
            }
            EXPECT_EQ(expected_mismatch, Cert_VerifySigned(issuer, leaf->signature_algorithm, &leaf->signature_params,
                                                           u8(tbs), (int32_t)tbs.size(), u8(signature), 0));
            // The leaf (an EC P-256 key) did not make its own certificate.
            if (row.kind == CERT_KEY_EC_P256 && std::string(row.name) == "p256")
                EXPECT_EQ(expected_mismatch, verify_cert(leaf, leaf));
        }
        Cert_Free(issuer);
        Cert_Free(leaf);
    }
}

// Signatures offered to a key of the other family, a PSS signature to a
// key bound to other parameters, unknown hashes: not verified (-400).
TEST_F(X509, SignatureAlgorithmsAKeyRefuses)
{
    ASSERT_EQ(11u, signers().size()) << "python3 or openssl did not answer";
    // The order matters: the named pointers below are taken from c by index. Each entry is the
    // self-signed issuer certificate, so its signed bytes and signature belong to its own key.
    const char *names[] = {"rsa", "p256", "p384", "pss", "psskey", "ed25519"};
    Certificate *c[6];
    for (int i = 0; i < 6; i++) {
        const Signer &s = signers()[names[i]];
        c[i] = Cert_New(0);
        ASSERT_EQ(0u, Cert_Parse(c[i], u8(s.issuer), (int32_t)s.issuer.size())) << names[i];
    }
    Certificate *rsa = c[0], *p256 = c[1], *p384 = c[2], *pss = c[3], *psskey = c[4], *ed = c[5];
    const CertSigParams none = {0, 0, 0}, pss256 = {HASH_SHA256, HASH_SHA256, 32};
    // Unsupported means that the key does not take this algorithm or these parameters. Mismatch
    // means that it does, but the signature does not fit. So a P-256 signature offered to the
    // P-384 key is a mismatch, as ECDSA with SHA-256 suits that key, while salt 31 is unsupported
    // because "psskey" demands at least 32.
    const struct {
        const char *what;
        const Certificate *issuer;
        const Certificate *signed_cert;  // whose tbs and signature are offered
        uint32_t algorithm;
        CertSigParams params;
        int32_t expected;
    } table[] = {
        {"ECDSA to an RSA key", rsa, p256, DER_ALG_ECDSA | HASH_SHA256, none, CERT_SIGNATURE_UNSUPPORTED},
        {"PKCS #1 to an EC key", p256, rsa, DER_ALG_RSA | HASH_SHA256, none, CERT_SIGNATURE_UNSUPPORTED},
        {"PSS to an EC key", p384, pss, DER_ALG_RSA_PSS | HASH_SHA256, pss256, CERT_SIGNATURE_UNSUPPORTED},
        {"PKCS #1 to an RSA-PSS key", psskey, rsa, DER_ALG_RSA | HASH_SHA256, none, CERT_SIGNATURE_UNSUPPORTED},
        {"PSS with a smaller salt than the key's", psskey, psskey, DER_ALG_RSA_PSS | HASH_SHA256,
         {HASH_SHA256, HASH_SHA256, 31}, CERT_SIGNATURE_UNSUPPORTED},
        {"PSS with another MGF1 hash than the key's", psskey, psskey, DER_ALG_RSA_PSS | HASH_SHA256,
         {HASH_SHA256, HASH_SHA384, 32}, CERT_SIGNATURE_UNSUPPORTED},
        {"PSS whose id and parameters differ", pss, pss, DER_ALG_RSA_PSS | HASH_SHA384, pss256,
         CERT_SIGNATURE_UNSUPPORTED},
        {"PSS without parameters", pss, pss, DER_ALG_RSA_PSS | HASH_SHA256, none, CERT_SIGNATURE_UNSUPPORTED},
        {"ECDSA with SHA-1", p256, p256, DER_ALG_ECDSA | HASH_SHA1, none, CERT_SIGNATURE_UNSUPPORTED},
        {"ECDSA without a hash", p256, p256, DER_ALG_ECDSA, none, CERT_SIGNATURE_UNSUPPORTED},
        {"an unknown algorithm", rsa, rsa, 0, none, CERT_SIGNATURE_UNSUPPORTED},
        {"an Ed25519 key", ed, ed, DER_ALG_RSA | HASH_SHA256, none, CERT_SIGNATURE_UNSUPPORTED},
        {"a P-256 signature to a P-384 key", p384, p256, DER_ALG_ECDSA | HASH_SHA256, none, CERT_SIGNATURE_MISMATCH},
        {"PSS to a plain RSA key not its signer", rsa, pss, DER_ALG_RSA_PSS | HASH_SHA256, pss256,
         CERT_SIGNATURE_MISMATCH},
        {"the PSS key's own parameters", psskey, psskey, DER_ALG_RSA_PSS | HASH_SHA256, pss256, 0},
    };
    for (const auto &row : table) {
        const Certificate *s = row.signed_cert;
        CertSigParams params = row.params;
        EXPECT_EQ(row.expected, Cert_VerifySigned(row.issuer, row.algorithm, &params, s->tbs.bytes, s->tbs.length,
                                                  s->signature.bytes, s->signature.length))
            << row.what;
    }
    // PSS cannot be checked without its hash and salt length, so null parameters are refused the
    // same way as all-zero ones in the table.
    EXPECT_EQ(CERT_SIGNATURE_UNSUPPORTED, Cert_VerifySigned(pss, DER_ALG_RSA_PSS | HASH_SHA256, nullptr, pss->tbs.bytes,
                                                            pss->tbs.length, pss->signature.bytes, pss->signature.length));
    // A null issuer is answered as unsupported before its key is looked at.
    EXPECT_EQ(CERT_SIGNATURE_UNSUPPORTED, Cert_VerifySigned(nullptr, DER_ALG_RSA | HASH_SHA256, nullptr, rsa->tbs.bytes,
                                                            rsa->tbs.length, rsa->signature.bytes, rsa->signature.length));
    // Null parameters are fine for PKCS #1, which has none, so this call gets as far as the
    // comparison. Null data of length 0 is hashed as empty input and gives a mismatch.
    EXPECT_EQ(CERT_SIGNATURE_MISMATCH, Cert_VerifySigned(rsa, rsa->signature_algorithm, nullptr, nullptr, 0,
                                                         rsa->signature.bytes, rsa->signature.length));
    for (Certificate *each : c)
        Cert_Free(each);
}

// One DER element with a short-form length.
std::string tlv(uint8_t tag, const std::string &content)
{
    // The size is cast to one octet, so the content may have at most 127 bytes. From 128 on, the
    // octet would be read as a long-form marker. For example, tag 02 with the single byte 05 gives
    // 02 01 05.
    return std::string(1, (char)tag) + (char)content.size() + content;
}

// RSASSA-PSS parameters and their defaults, refused forms and the ones
// read but not verified (id 0).
TEST_F(X509, PssParameterTable)
{
    // The tables below are built from the inside out with tlv(), so the lengths follow from the
    // contents and a row can change one field without counting bytes.
    const std::string pss_oid = tlv(0x06, unhex("2a864886f70d01010a"));
    const std::string mgf1_oid = tlv(0x06, unhex("2a864886f70d010108"));
    // Builds a hash algorithm from the shared SHA-2 OID prefix and its last octet: 01 is SHA-256,
    // 03 SHA-512 and 04 SHA-224. The flag adds the NULL parameter. Both forms have to be read
    // alike, which the "hash without NULL" row checks.
    auto hash = [](const char *last, bool null) {
        return tlv(0x30, tlv(0x06, unhex(std::string("6086480165030402") + last)) + (null ? unhex("0500") : ""));
    };
    const std::string sha256 = hash("01", true), sha512 = hash("03", true), sha224 = hash("04", true);
    const std::string mgf_sha256 = tlv(0xa1, tlv(0x30, mgf1_oid + sha256));
    // The parameters are appended as given, so an empty string leaves the field out entirely,
    // while seq("") puts in an empty SEQUENCE. The first is refused, the second stands for all
    // defaults.
    auto algorithm = [&](const std::string &params) { return tlv(0x30, pss_oid + params); };
    auto seq = [](const std::string &fields) { return tlv(0x30, fields); };
    const int32_t NEGATIVE = -1;
    // The fields carry the tags a0 hash, a1 mask function, a2 salt length and a3 trailer. A field
    // left out takes its own default, SHA-1 or 20 bytes, even beside a SHA-512 hash. There are
    // three outcomes: a usable id, a well-formed value that is read but gets id 0 and zeroed
    // parameters, and malformed input, which gives a negative result.
    const struct {
        const char *what;
        std::string der;
        // 0 does not mean an empty result: rows that are not NEGATIVE expect the size of the whole
        // element.
        int32_t size;  // NEGATIVE: any negative result
        uint32_t id;
        CertSigParams params;
    } table[] = {
        {"all fields", algorithm(seq(tlv(0xa0, sha256) + mgf_sha256 + tlv(0xa2, unhex("020120")) + tlv(0xa3, unhex("020101")))),
         0, DER_ALG_RSA_PSS | HASH_SHA256, {HASH_SHA256, HASH_SHA256, 32}},
        {"defaults", algorithm(seq("")), 0, DER_ALG_RSA_PSS | HASH_SHA1, {HASH_SHA1, HASH_SHA1, 20}},
        {"hash without NULL", algorithm(seq(tlv(0xa0, hash("03", false)) + tlv(0xa1, tlv(0x30, mgf1_oid + hash("01", false))))),
         0, DER_ALG_RSA_PSS | HASH_SHA512, {HASH_SHA512, HASH_SHA256, 20}},
        {"salt 0", algorithm(seq(tlv(0xa0, sha512) + tlv(0xa2, unhex("020100")))), 0, DER_ALG_RSA_PSS | HASH_SHA512,
         {HASH_SHA512, HASH_SHA1, 0}},
        {"trailer 2", algorithm(seq(tlv(0xa0, sha256) + tlv(0xa3, unhex("020102")))), 0, 0, {0, 0, 0}},
        {"SHA-224", algorithm(seq(tlv(0xa0, sha224))), 0, 0, {0, 0, 0}},
        {"another mask function", algorithm(seq(tlv(0xa1, tlv(0x30, tlv(0x06, unhex("2a864886f70d010109")) + sha256)))), 0,
         0, {0, 0, 0}},
        {"salt beyond any key", algorithm(seq(tlv(0xa2, unhex("02047fffffff")))), 0, 0, {0, 0, 0}},
        {"fields out of order", algorithm(seq(tlv(0xa2, unhex("020120")) + tlv(0xa0, sha256))), NEGATIVE, 0, {0, 0, 0}},
        {"a field twice", algorithm(seq(tlv(0xa0, sha256) + tlv(0xa0, sha256))), NEGATIVE, 0, {0, 0, 0}},
        {"an unknown field", algorithm(seq(tlv(0xa4, unhex("0500")))), NEGATIVE, 0, {0, 0, 0}},
        {"no parameters", algorithm(""), NEGATIVE, 0, {0, 0, 0}},
        {"NULL parameters", algorithm(unhex("0500")), NEGATIVE, 0, {0, 0, 0}},
        {"bytes after the parameters", algorithm(seq("") + unhex("0500")), NEGATIVE, 0, {0, 0, 0}},
        {"negative salt", algorithm(seq(tlv(0xa2, unhex("0201ff")))), NEGATIVE, 0, {0, 0, 0}},
        {"bytes after the salt", algorithm(seq(tlv(0xa2, unhex("0201200500")))), NEGATIVE, 0, {0, 0, 0}},
        {"hash with other parameters", algorithm(seq(tlv(0xa0, tlv(0x30, tlv(0x06, unhex("608648016503040201")) + unhex("0400"))))),
         NEGATIVE, 0, {0, 0, 0}},
        {"mask function without its hash", algorithm(seq(tlv(0xa1, tlv(0x30, mgf1_oid)))), NEGATIVE, 0, {0, 0, 0}},
        {"ECDSA", tlv(0x30, tlv(0x06, unhex("2a8648ce3d040303"))), 0, DER_ALG_ECDSA | HASH_SHA384, {0, 0, 0}},
        {"PKCS #1", unhex("300d06092a864886f70d01010c0500"), 0, DER_ALG_RSA | HASH_SHA384, {0, 0, 0}},
    };
    for (const auto &row : table) {
        uint32_t id = 99;
        // The sevens show whether the reader sets every parameter. Rows with id 0 and rows that
        // are not PSS expect zeros, so leaving the old values in place would fail.
        CertSigParams params = {7, 7, 7};
        int32_t size = Der_ReadSignatureAlgorithm(u8(row.der), (int32_t)row.der.size(), &id, &params);
        if (row.size == NEGATIVE) {
            EXPECT_LT(size, 0) << row.what;
            continue;
        }
        EXPECT_EQ((int32_t)row.der.size(), size) << row.what;
        EXPECT_EQ(row.id, id) << row.what;
        EXPECT_EQ(row.params.hash, params.hash) << row.what;
        EXPECT_EQ(row.params.mgf_hash, params.mgf_hash) << row.what;
        EXPECT_EQ(row.params.salt_length, params.salt_length) << row.what;
    }
}

// ECDSA signature values: minimal non-negative INTEGERs filling the SEQUENCE.
TEST_F(X509, EcdsaSignatureEncodingTable)
{
    // r and s are expected without their sign octet, so content 00 80 gives "80", while a true
    // zero keeps its one byte "00". In 300702020080020102 the first INTEGER takes 4 bytes and the
    // second 3, which fill the SEQUENCE length of 7.
    const struct {
        const char *hex;
        bool read;
        const char *r, *s;
    } table[] = {
        {"3006020101020102", true, "01", "02"},
        {"3007020200800201ff", false, "", ""},   // s negative
        {"300702020080020102", true, "80", "02"},
        {"300702020001020102", false, "", ""},   // r with a needless zero
        {"3006020100020100", true, "00", "00"},  // zero is read (and refused by the curve check)
        {"300602018002017f", false, "", ""},     // r negative
        {"30060201010201020500", false, "", ""}, // a byte after the SEQUENCE
        {"3008020101020102 0500", false, "", ""},
        {"30030201010000", false, "", ""},
        {"3003020101", false, "", ""},           // s missing
        {"3005020002010102", false, "", ""},     // empty INTEGER
        {"3106020101020102", false, "", ""},     // a SET
        {"3007020101020102", false, "", ""},     // length past the bytes
        {"", false, "", ""},
    };
    for (const auto &row : table) {
        std::string text = row.hex;
        // One row is written with a blank to set off its trailing bytes. It is taken out before
        // decoding.
        text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
        std::string der = unhex(text);
        DerBytes r = {}, s = {};
        int32_t size = Der_ReadEcdsaSignature(u8(der), (int32_t)der.size(), &r, &s);
        // The test for size > 0 keeps the empty input from counting as read: there the size of the
        // input is 0 as well.
        EXPECT_EQ(row.read, size == (int32_t)der.size() && size > 0) << row.hex;
        if (row.read && size > 0) {
            EXPECT_EQ(row.r, hex(r.bytes, (size_t)r.length)) << row.hex;
            EXPECT_EQ(row.s, hex(s.bytes, (size_t)s.length)) << row.hex;
        } else {
            EXPECT_LT(size, 0) << row.hex;
        }
    }
}

// Subject keys: the two named curves, other curves and explicit
// parameters (kept, not usable), points off the curve (certificate
// refused), RSA-PSS keys bound to parameters this engine cannot use.
TEST_F(X509, SubjectKeyTable)
{
    uint8_t g[EC_MAX_POINT_BYTES];
    // The private number 1, written as 32 big-endian bytes. Its public key is the base point of
    // P-256, so the table gets a point that surely lies on the curve without spelling it out.
    const std::string one = std::string(31, '\0') + '\x01';
    ASSERT_EQ(0, Ec_PublicKey(EC_P256, u8(one), 32, g));
    const std::string point(reinterpret_cast<char *>(g), 65);
    const std::string ec_oid = tlv(0x06, unhex("2a8648ce3d0201")), p256 = tlv(0x06, unhex("2a8648ce3d030107"));
    // Wraps an algorithm and a key into a subject key. The first octet of a BIT STRING counts its
    // unused bits, so the callers put a zero octet before the key, and the "point of odd bits" row
    // puts a 1 there to be refused.
    auto spki = [](const std::string &algorithm, const std::string &key_bits) {
        return tlv(0x30, tlv(0x30, algorithm) + tlv(0x03, key_bits));
    };
    // A tiny RSA key: modulus 0xc5 with the sign octet that its top bit demands, and exponent 3.
    // That it is read shows that this reader sets no lower bound on the key size.
    const std::string rsa_key = tlv(0x30, tlv(0x02, unhex("00c5")) + tlv(0x02, unhex("03")));
    const std::string pss_oid = tlv(0x06, unhex("2a864886f70d01010a"));
    const int32_t NEGATIVE = -1;
    // Tells apart a key that is refused from one that is kept as DER_KEY_OTHER, so that a
    // certificate with an unknown curve still reads. The P-384 row carries the P-256 point and is
    // accepted, which shows that this reader does not test points against their curve. Cert_Parse
    // refuses such a point at the end of this test.
    const struct {
        const char *what;
        std::string der;
        int32_t kind;  // NEGATIVE: refused
    } table[] = {
        {"P-256", spki(ec_oid + p256, std::string(1, '\0') + point), DER_KEY_EC_P256},
        {"P-384 (point not checked here)", spki(ec_oid + tlv(0x06, unhex("2b81040022")), std::string(1, '\0') + point),
         DER_KEY_EC_P384},
        {"secp256k1", spki(ec_oid + tlv(0x06, unhex("2b8104000a")), std::string(1, '\0') + point), DER_KEY_OTHER},
        {"explicit curve parameters", spki(ec_oid + tlv(0x30, unhex("020101")), std::string(1, '\0') + point),
         DER_KEY_OTHER},
        {"no curve", spki(ec_oid, std::string(1, '\0') + point), DER_KEY_OTHER},
        {"point of odd bits", spki(ec_oid + p256, std::string(1, '\x01') + point), NEGATIVE},
        {"RSA", spki(tlv(0x06, unhex("2a864886f70d010101")) + unhex("0500"), std::string(1, '\0') + rsa_key), DER_KEY_RSA},
        {"RSA without NULL", spki(tlv(0x06, unhex("2a864886f70d010101")), std::string(1, '\0') + rsa_key), DER_KEY_OTHER},
        {"RSA-PSS unbound", spki(pss_oid, std::string(1, '\0') + rsa_key), DER_KEY_RSA_PSS},
        {"RSA-PSS bound to defaults", spki(pss_oid + tlv(0x30, ""), std::string(1, '\0') + rsa_key), DER_KEY_RSA_PSS},
        {"RSA-PSS bound to trailer 2", spki(pss_oid + tlv(0x30, tlv(0xa3, unhex("020102"))), std::string(1, '\0') + rsa_key),
         DER_KEY_OTHER},
        {"RSA-PSS with a broken key", spki(pss_oid, std::string(1, '\0') + rsa_key.substr(0, 4)), NEGATIVE},
        {"Ed25519", spki(tlv(0x06, unhex("2b6570")), std::string(33, '\0')), DER_KEY_OTHER},
        {"no algorithm OID", spki(unhex("0500"), std::string(1, '\0') + point), NEGATIVE},
    };
    for (const auto &row : table) {
        DerSubjectKey key;
        int32_t size = Der_ReadSubjectKey(u8(row.der), (int32_t)row.der.size(), &key);
        if (row.kind == NEGATIVE) {
            EXPECT_LT(size, 0) << row.what;
            continue;
        }
        EXPECT_EQ((int32_t)row.der.size(), size) << row.what;
        EXPECT_EQ(row.kind, key.kind) << row.what;
        // The stored point starts at its 04 octet, without the count of unused bits in front of
        // it.
        if (row.kind == DER_KEY_EC_P256)
            EXPECT_EQ(hex(point), hex(key.point.bytes, (size_t)key.point.length)) << row.what;
        if (row.kind == DER_KEY_RSA || row.kind == DER_KEY_RSA_PSS)
            EXPECT_EQ("c5", hex(key.modulus.bytes, (size_t)key.modulus.length)) << row.what;
        // A key of another kind must leave both lengths at 0, so later code cannot take its bytes
        // for a usable key.
        if (row.kind == DER_KEY_OTHER) {
            EXPECT_EQ(0, key.point.length) << row.what;
            EXPECT_EQ(0, key.modulus.length) << row.what;
        }
    }
    // A certificate whose P-256 point is moved off the curve is refused;
    // its P-384 issuer's key (a point of another curve) likewise.
    ASSERT_EQ(11u, signers().size()) << "python3 or openssl did not answer";
    std::string der = signers()["p256"].leaf;
    Certificate *c = Cert_New(0);
    ASSERT_EQ(0u, Cert_Parse(c, u8(der), (int32_t)der.size()));
    // ec_point points into der, so the difference of the two pointers is its offset there. Adding
    // 64 gives the last of the 65 bytes, the low byte of y. The offset is taken before the
    // certificate is freed, and der is a copy, so signers() keeps its bytes.
    size_t at = (size_t)(c->ec_point.bytes - u8(der)) + 64;
    Cert_Free(c);
    // For one x only y and p - y lie on the curve, so flipping the lowest bit of y moves the point
    // off it. All lengths stay right and parsing checks no signature, so it is the point that
    // causes the refusal.
    der[at] ^= 0x01;
    c = Cert_New(0);
    EXPECT_EQ(CERT_UNREADABLE, Cert_Parse(c, u8(der), (int32_t)der.size()));
    Cert_Free(c);
}

// Every certificate of the cryptography-vectors package: the key kind as
// cryptography reads the key, and for self-issued ones with PKCS #1 or
// ECDSA signatures, cryptography's verdict on the self-signature.
TEST_F(X509, VectorsPackageKeysAndSelfSignatures)
{
    // The kind becomes "?" when cryptography fails on the key or the check, and such rows are not
    // compared by kind. The verdict stays "-" unless the certificate names itself as issuer and
    // has a fitting PKCS #1 or ECDSA algorithm. The id-RSASSA-PSS signature OID is left out of
    // that check.
    std::string script = R"(
import os, sys
from cryptography import x509
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa, ec, padding
root = sys.argv[1]
for dirpath, dirs, files in os.walk(root):
    for f in sorted(files):
        data = open(os.path.join(dirpath, f), 'rb').read()
        try:
            c = x509.load_pem_x509_certificate(data) if b'-----BEGIN CERTIFICATE' in data else x509.load_der_x509_certificate(data)
            der = c.public_bytes(serialization.Encoding.DER)
        except Exception:
            continue
        kind, verdict = 'other', '-'
        try:
            k = c.public_key()
            if isinstance(k, rsa.RSAPublicKey):
                kind = 'rsa'
            elif isinstance(k, ec.EllipticCurvePublicKey) and k.curve.name in ('secp256r1', 'secp384r1'):
                kind = k.curve.name
            oid = c.signature_algorithm_oid.dotted_string
            if c.issuer == c.subject:
                try:
                    if kind == 'rsa' and oid.startswith('1.2.840.113549.1.1.') and oid != '1.2.840.113549.1.1.10':
                        k.verify(c.signature, c.tbs_certificate_bytes, padding.PKCS1v15(), c.signature_hash_algorithm)
                        verdict = 'ok'
                    elif kind.startswith('secp') and oid in ('1.2.840.10045.4.3.2', '1.2.840.10045.4.3.3', '1.2.840.10045.4.3.4'):
                        k.verify(c.signature, c.tbs_certificate_bytes, ec.ECDSA(c.signature_hash_algorithm))
                        verdict = 'ok'
                except InvalidSignature:
                    verdict = 'bad'
        except Exception:
            kind = '?'
        print(f, der.hex(), kind, verdict)
)";
    // What the library warns of on standard error is not wanted here.
    std::vector<std::string> rows = lines(PythonRunCode(script, {VECTORS + "x509"}).out);
    ASSERT_GT(rows.size(), 200u) << "python3 did not answer";
    std::map<std::string, int> kinds_seen;
    int verdicts = 0, ec_verdicts = 0, good = 0;
    for (const std::string &row : rows) {
        char file[256], der_hex[40000], kind[32], verdict[8];
        // The length is tested first, because a DER column cut off by its width would spill into
        // the next fields. A row has to be shorter than the buffer, which leaves just under 20000
        // bytes for the certificate.
        if (row.size() >= sizeof der_hex ||
            std::sscanf(row.c_str(), "%255s %39999s %31s %7s", file, der_hex, kind, verdict) != 4)
            continue;
        std::string der = unhex(der_hex);
        Certificate *c = Cert_New(0);
        if (Cert_Parse(c, u8(der), (int32_t)der.size()) == 0) {
            std::string k = kind;
            int32_t expected_kind = k == "rsa" ? CERT_KEY_RSA : k == "secp256r1" ? CERT_KEY_EC_P256
                                  : k == "secp384r1" ? CERT_KEY_EC_P384 : -1;
            // cryptography reads an id-RSASSA-PSS key as an RSA key.
            bool pss_key = c->key_kind == CERT_KEY_RSA_PSS &&
                           der.find(unhex("06092a864886f70d01010a")) != std::string::npos;
            // The kinds "other" and "?" give an expected kind of -1 and do not enter this branch.
            // "other" goes to the looser check below, and "?" is not checked at all.
            if (expected_kind >= 0 && !(expected_kind == CERT_KEY_RSA && pss_key))
                EXPECT_EQ(expected_kind, c->key_kind) << file;
            else if (k == "other")
                EXPECT_TRUE(c->key_kind == CERT_KEY_OTHER || c->key_kind == CERT_KEY_RSA_PSS) << file;
            kinds_seen[k]++;
            if (std::string(verdict) != "-") {
                int32_t result = verify_cert(c, c);
                // Any result other than 0 agrees with "bad", whether it was a mismatch or an
                // unsupported algorithm. "ok" demands 0.
                EXPECT_EQ(std::string(verdict) == "ok", result == 0) << file << " " << result;
                verdicts++;
                ec_verdicts += c->key_kind == CERT_KEY_EC_P256 || c->key_kind == CERT_KEY_EC_P384;
                good += result == 0;
            }
        }
        Cert_Free(c);
    }
    // The floors make sure that RSA keys, both curves' family, and good signatures really occurred
    // among the parsed certificates. Otherwise the comparisons above could pass without having
    // run.
    EXPECT_GT(kinds_seen["rsa"], 100);
    EXPECT_GE(kinds_seen["secp256r1"] + kinds_seen["secp384r1"], 3);
    EXPECT_GT(verdicts, 20);
    EXPECT_GT(ec_verdicts, 0);
    EXPECT_GT(good, 10);
}

// EC and RSA-PSS certificates and a PSS-signed CRL cut at every length
// or with each byte changed: refused, or read and checked against their
// issuer, never read past the buffer.
TEST_F(X509, DamagedSignedCertificates)
{
    ASSERT_EQ(11u, signers().size()) << "python3 or openssl did not answer";
    for (const char *name : {"p384", "psskey", "pss-sha384-mgf512"}) {
        const Signer &s = signers()[name];
        Certificate *issuer = Cert_New(0);
        ASSERT_EQ(0u, Cert_Parse(issuer, u8(s.issuer), (int32_t)s.issuer.size())) << name;
        for (const std::string *der : {&s.issuer, &s.leaf, &s.crl}) {
            // Found by comparing pointers, as the loop goes over the three members of the same
            // Signer.
            bool is_crl = der == &s.crl;
            for (size_t n = 0; n < der->size(); n++) {
                // As in DamagedCertificates, a heap copy of exactly n bytes, so that ASan notices
                // a read past the cut.
                std::vector<uint8_t> cut(der->begin(), der->begin() + (long)n);
                Certificate *c = Cert_New(0);
                Crl crl;
                if (is_crl)
                    EXPECT_EQ(-1, Crl_Parse(&crl, cut.data(), (int32_t)n)) << name << " " << n;
                else
                    EXPECT_EQ(CERT_UNREADABLE, Cert_Parse(c, cut.data(), (int32_t)n)) << name << " " << n;
                Cert_Free(c);
            }
            // Counts changed inputs that still verify, and none may. The loop reaches every byte,
            // including those that the signature does not cover: the outer header and the second
            // copy of the algorithm. For those, parsing itself has to refuse the change.
            int changed_verified = 0;
            for (size_t k = 0; k < der->size(); k++) {
                std::vector<uint8_t> bad(der->begin(), der->end());
                bad[k] ^= (uint8_t)(1 + k % 255);
                Certificate *c = Cert_New(0);
                Crl crl;
                // Begins as not verified, so an input that the parser refuses adds nothing to the
                // count.
                int32_t verdict = -1;
                if (is_crl && Crl_Parse(&crl, bad.data(), (int32_t)bad.size()) == 0)
                    verdict = Cert_VerifySigned(issuer, crl.signature_algorithm, &crl.signature_params, crl.tbs.bytes,
                                                crl.tbs.length, crl.signature.bytes, crl.signature.length);
                if (!is_crl && Cert_Parse(c, bad.data(), (int32_t)bad.size()) == 0)
                    verdict = verify_cert(issuer, c);
                changed_verified += verdict == 0;
                Cert_Free(c);
            }
            EXPECT_EQ(0, changed_verified) << name;
        }
        Cert_Free(issuer);
    }
}

// The algorithm after the signed part must repeat the signed one byte for
// byte: a tag with other class bits reads as the same element, and a
// certificate or CRL changed that way would still verify.
TEST_F(X509, OuterAlgorithmRepeatsTheSignedOne)
{
    ASSERT_EQ(11u, signers().size()) << "python3 or openssl did not answer";
    // This case has three different settings, SHA-384, MGF1 with SHA-512 and a 48-byte salt, so
    // each can be found in the bytes by its own pattern.
    const Signer &s = signers()["pss-sha384-mgf512"];
    for (const std::string *der : {&s.leaf, &s.crl}) {
        bool is_crl = der == &s.crl;
        Certificate *c = Cert_New(0);
        Crl crl;
        DerBytes tbs;
        if (is_crl) {
            ASSERT_EQ(0, Crl_Parse(&crl, u8(*der), (int32_t)der->size()));
            tbs = crl.tbs;
        } else {
            ASSERT_EQ(0u, Cert_Parse(c, u8(*der), (int32_t)der->size()));
            tbs = c->tbs;
        }
        // tbs stays usable after this, because it points into *der and not into memory of the
        // certificate.
        Cert_Free(c);
        // The offset just behind the signed part, where the second copy of the algorithm begins.
        // Searching from here passes over the equal copy inside the signed part, which comes
        // earlier and would otherwise be found first.
        size_t outer = (size_t)(tbs.bytes + tbs.length - u8(*der));
        // In the outer copy: the MGF1 hash's OID tag, and the salt value.
        size_t mgf_hash_oid = der->find(unhex("0609608648016503040203"), outer);
        // The salt length field: tag a2, then INTEGER 0x30, that is 48. Its value is the fifth
        // byte, hence salt + 4 below.
        size_t salt = der->find(unhex("a203020130"), outer);
        ASSERT_NE(std::string::npos, mgf_hash_oid);
        ASSERT_NE(std::string::npos, salt);
        // 0xc6 is the OID tag 06 with both class bits set, so the tag number stays 6. 0x31 makes
        // the salt 49, a well-formed but different value. Both replace one byte, so lengths,
        // signed part and signature stay as they were, and the refusal has to come from comparing
        // the two copies.
        const struct {
            const char *what;
            size_t at;
            uint8_t value;
        } changes[] = {{"OID tag with class bits", mgf_hash_oid, 0xc6}, {"other salt", salt + 4, 0x31}};
        for (const auto &change : changes) {
            std::string bad = *der;
            bad[change.at] = (char)change.value;
            Certificate *b = Cert_New(0);
            if (is_crl)
                EXPECT_EQ(-1, Crl_Parse(&crl, u8(bad), (int32_t)bad.size())) << change.what;
            else
                EXPECT_EQ(CERT_UNREADABLE, Cert_Parse(b, u8(bad), (int32_t)bad.size())) << change.what;
            Cert_Free(b);
        }
    }
}

}  // namespace
