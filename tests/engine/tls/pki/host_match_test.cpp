// host_match_test.cpp: Cert_MatchHost over a table of certificate names
// (wildcards at every level, public suffixes, IDN A-labels, IPv4 and IPv6
// entries, NUL in a name, trailing dots) against every host of a list.
// The certificates are made by Python's cryptography, which also reads
// their names back; the expected answer comes from RFC 6125's rules as the
// script below writes them, with the Public Suffix List read from Debian's
// copy of the list file.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/tls/pki/certificate.h"

#include "../crypto/crypto_oracle.h"
#include "support/psl_host.h"
#include "support/test_host.h"

using namespace crypto_oracle;

namespace {

// Prints "cert INDEX DER" for each certificate, then "host HOST-HEX" and
// one "want INDEX LISTED UNLISTED" line per certificate: the answer with
// the public-suffix list, and with no list (every name no public suffix).
const char *const TABLE = R"(
import datetime, ipaddress
from cryptography import x509
from cryptography.x509.oid import NameOID
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa

rules, exceptions = set(), set()
for line in open('/usr/share/publicsuffix/public_suffix_list.dat', encoding='utf-8'):
    line = line.strip()
    if line and not line.startswith('//'):
        rule = line.split()[0]
        (exceptions if rule.startswith('!') else rules).add(rule.lstrip('!'))

# The Public Suffix List's algorithm: an exception rule prevails, else the
# longest matching rule, else "*" (one label).
def is_public_suffix(name):
    labels = name.lower().split('.')
    longest = 1
    for i in range(len(labels)):
        tail = labels[i:]
        text = '.'.join(tail)
        if text in exceptions:
            return len(tail) - 1 == len(labels)
        if text in rules or (len(tail) > 1 and '*.' + '.'.join(tail[1:]) in rules):
            longest = max(longest, len(tail))
    return longest == len(labels)

# RFC 6125 6.4: DNS-ID against the reference identifier. One trailing dot
# of either is the absolute form of the same name; no empty labels, no NUL.
# 6.4.3: the wildcard only as the whole left-most label, standing for one
# label; not over a public suffix, and over two labels at least.
def dns_match(presented, host, psl):
    presented = presented[:-1] if presented.endswith('.') else presented
    host = host[:-1] if host.endswith('.') else host
    if not presented or '\0' in presented or '*' in host:
        return False
    p, h = presented.lower().split('.'), host.lower().split('.')
    if '' in p:
        return False
    if p[0] == '*':
        rest = p[1:]
        if any('*' in label for label in rest) or len(rest) < 2 or (psl and is_public_suffix('.'.join(rest))):
            return False
        return len(h) == len(rest) + 1 and h[0] != '' and h[1:] == rest
    if '*' in presented:
        return False
    return p == h

# An IP reference identifier: IPv4 dotted, IPv6 bare or in brackets, no zone.
def ip_of(host):
    bracketed = host.startswith('[') and host.endswith(']')
    text = host[1:-1] if bracketed else host
    if '%' in text:
        return None
    try:
        address = ipaddress.ip_address(text)
    except ValueError:
        return None
    if bracketed and address.version == 4:
        return None
    return address.packed

# 6.4.4: an IP matches only iPAddress entries; the commonName counts only
# when there is no DNS-ID.
def expected(cert, host, psl):
    try:
        san = cert.extensions.get_extension_for_class(x509.SubjectAlternativeName).value
        dns, ips = san.get_values_for_type(x509.DNSName), [a.packed for a in san.get_values_for_type(x509.IPAddress)]
    except x509.ExtensionNotFound:
        dns, ips = [], []
    ip = ip_of(host)
    if ip is not None:
        return ip in ips
    if dns:
        return any(dns_match(d, host, psl) for d in dns)
    return any(dns_match(a.value, host, psl) for a in cert.subject.get_attributes_for_oid(NameOID.COMMON_NAME))

key = rsa.generate_private_key(public_exponent=65537, key_size=1024)
def build(names=(), ips=(), cn='subject'):
    b = (x509.CertificateBuilder().subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)]))
         .issuer_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, 'Test CA')])).public_key(key.public_key())
         .serial_number(1).not_valid_before(datetime.datetime(2020, 1, 1)).not_valid_after(datetime.datetime(2030, 1, 1)))
    entries = [x509.DNSName(n) for n in names] + [x509.IPAddress(ipaddress.ip_address(a)) for a in ips]
    if entries:
        b = b.add_extension(x509.SubjectAlternativeName(entries), critical=False)
    return b.sign(key, hashes.SHA256())

certs = [
    build(['*.com']), build(['*.co.uk']), build(['*.github.io']), build(['*.ck']), build(['*.www.ck']),
    build(['*.example.com']), build(['*.bank.co.uk']), build(['*.a.b.example.com']), build(['*.example']),
    build(['*', '*.', '.example.com', 'a..example.com']),
    build(['**.example.com', 'f*.example.net', '*x.example.org', 'www.*.example.info', 'xn--*.example.edu', '*.*.example.biz']),
    build(['xn--bcher-kva.example', '*.xn--mnchen-3ya.de']),
    build(ips=['192.0.2.7', '::1', '2001:db8::8:800:200c:417a', '::ffff:198.51.100.1']),
    build(['192.0.2.9', '::2'], ips=['10.0.0.1']),
    build(['www.example.com\0.evil.com']),
    build(['trailing.example.com.', '*.dot.example.net.']),
    build(cn='cn.example.com'), build(cn='*.net'), build(cn='*.example.net'), build(cn='www.example.com\0.evil.com'),
    build(['www.example.org'], cn='cn.example.com'),
]
hosts = [
    'evil.com', 'com', 'bank.co.uk', 'co.uk', 'www.bank.co.uk', 'user.github.io', 'github.io', 'a.ck', 'www.ck',
    'a.www.ck', 'a.example.com', 'A.EXAMPLE.COM', 'example.com', 'a.b.example.com', '.example.com', 'x.a.b.example.com',
    'a.a.b.example.com', 'y.x.a.b.example.com', 'a.example', 'a', 'a..example.com', 'f.example.net', 'foo.example.net',
    'x.example.org', 'ax.example.org', 'www.a.example.info', 'xn--abc.example.edu', 'a.b.example.biz',
    'xn--bcher-kva.example', 'XN--BCHER-KVA.example', 'xn--bcher-kva.xn--mnchen-3ya.de', 'xn--mnchen-3ya.de',
    'b\u00fccher.example', '192.0.2.7', '192.0.2.8', '[192.0.2.7]', '::1', '[::1]', '0:0:0:0:0:0:0:1', '0::0:1', '::2',
    '[::2]', '::', '2001:DB8::8:800:200C:417A', '[2001:db8:0:0:8:800:200c:417a]', '2001:db8::8:800:200c:417b',
    '::ffff:198.51.100.1', '::ffff:c633:6401', '198.51.100.1', '10.0.0.1', '::ffff:10.0.0.1', '192.0.2.9',
    'fe80::1%eth0', '[::1', '1::2::3', ':::', '1:2:3:4:5:6:7:8:9', '1:2:3:4:5:6:7::', '12345::1', '1.2.3',
    'www.example.com', 'www.example.com.evil.com', 'evil.com', 'trailing.example.com', 'trailing.example.com.',
    'trailing.example.com..', 'a.dot.example.net', 'a.dot.example.net.', 'cn.example.com', 'foo.net',
    'a.example.net', 'www.example.org', 'www.example.org.', '*.example.com', '',
]
for i, c in enumerate(certs):
    print('cert', i, c.public_bytes(serialization.Encoding.DER).hex())
for host in hosts:
    print('host', host.encode('utf-8').hex() or '-')
    for i, c in enumerate(certs):
        print('want', i, int(expected(c, host, True)), int(expected(c, host, False)))
)";

// The script's output, run once.
const std::vector<std::string> &table_lines()
{
    // A function-local static is initialised on the first call only, so Python runs once per
    // process and both tests read the same text. That also keeps certificates and answers from one
    // run together: the script generates a new RSA key each time it starts. The reference returned
    // stays valid until the program exits.
    static const std::vector<std::string> out = lines(python(TABLE));
    return out;
}

// Collects the DER bytes of the "cert" lines in the order the script prints them, which is index
// order, so element i is certificate i of the script's list. Without such lines the result is
// empty, and the callers' check for 21 entries then stops the test before anything is indexed.
std::vector<std::string> table_certificates()
{
    std::vector<std::string> ders;
    for (const std::string &line : table_lines()) {
        // The field width of 8191 leaves one byte for the terminating NUL, so a line can carry at
        // most 4095 bytes of DER. Longer hex would be cut there without sscanf reporting it. Being
        // static, the buffer takes no stack space and is overwritten by the next matching line.
        static char text[8192];
        int index;
        // The literal "cert" makes "host" and "want" lines fail at their first character, so only
        // certificate lines yield two conversions. The index is converted just to step over it;
        // the place in the vector comes from the push order.
        if (std::sscanf(line.c_str(), "cert %d %8191s", &index, text) == 2)
            ders.push_back(unhex(text));
    }
    return ders;
}

// One host with its expected answers. Both vectors are filled in step from the "want" lines, so
// position i in either belongs to certificate i. For host bank.co.uk and certificate 1 (*.co.uk)
// the line is "want 1 0 1": listed gets 0 because co.uk is a public suffix, unlisted gets 1
// because co.uk still has the two labels a wildcard needs.
struct Case {
    std::string host;
    std::vector<int> listed, unlisted;  // per certificate: 1 match, 0 no match
};

// Fixture for tests that install the public-suffix list, which outlives the call that installs it
// and so has to be taken out again after each test.
class HostMatch : public EngineTest {
protected:
    void TearDown() override
    {
        // Runs even when an ASSERT has left the test body early, so an installed list can't change
        // the answers of a later test. It comes before the base class teardown, the reverse of the
        // order of set-up.
        PslHost_Remove();
        EngineTest::TearDown();
    }
};

// Matches every host against every certificate, with the public-suffix
// list installed and without it, as the script expects.
TEST_F(HostMatch, NameTableAgreesWithRfc6125)
{
    std::vector<std::string> ders = table_certificates();
    std::vector<Case> cases;
    for (const std::string &line : table_lines()) {
        static char kind[8], text[8192];
        int index, listed, unlisted;
        // A host line opens a new case, and the "want" lines that follow belong to it until the
        // next host line. The script writes "-" for the empty host because %s needs at least one
        // character to convert; here it is turned back into an empty string.
        if (std::sscanf(line.c_str(), "host %8191s", text) == 1)
            cases.push_back({std::string(text) == "-" ? "" : unhex(text), {}, {}});
        else if (std::sscanf(line.c_str(), "%7s %d %d %d", kind, &index, &listed, &unlisted) == 4 &&
                 std::strcmp(kind, "want") == 0 && !cases.empty()) {
            // Reached only with a case open, since back() on an empty vector is undefined. The
            // word is compared separately because %7s accepts any word, unlike the literal in the
            // host pattern.
            cases.back().listed.push_back(listed);
            cases.back().unlisted.push_back(unlisted);
        }
    }
    ASSERT_EQ(21u, ders.size()) << "python3 did not answer";
    // The script lists 75 hosts, so this catches output that was cut short, which would otherwise
    // pass with fewer comparisons.
    ASSERT_GT(cases.size(), 70u);
    std::vector<Certificate *> certs;
    for (const std::string &der : ders) {
        certs.push_back(Cert_New(0));
        // Cert_Parse returns 0 on success. The length is passed explicitly because DER contains
        // zero bytes, and ders lives until after the certificates are freed, so the bytes remain
        // valid during matching.
        ASSERT_EQ(0u, Cert_Parse(certs.back(), reinterpret_cast<const uint8_t *>(der.data()), (int32_t)der.size()));
    }
    // The same parsed certificates serve both passes, so only the list differs between them. The
    // pass with the list goes first, and the second pass removes it before matching.
    for (int with_list : {1, 0}) {
        if (with_list)
            ASSERT_EQ(1, PslHost_Install()) << "libpsl has no list";
        else
            PslHost_Remove();
        int matches = 0;
        for (const Case &c : cases) {
            const std::vector<int> &want = with_list ? c.listed : c.unlisted;
            // A script that stopped in the middle of a host leaves too few answers for it;
            // checking here keeps want[i] within bounds.
            ASSERT_EQ(certs.size(), want.size());
            for (size_t i = 0; i < certs.size(); i++) {
                int got = Cert_MatchHost(certs[i], c.host.c_str(), 1);
                // The script's 1 or 0 is mapped to the named result and compared exactly, so any
                // third return value fails too. EXPECT lets the loop go on and report every
                // differing pair in one run.
                EXPECT_EQ(want[i] ? CERT_MATCH : CERT_NO_MATCH, got)
                    << "certificate " << i << ", host \"" << c.host << "\", list " << with_list;
                matches += got == CERT_MATCH;
            }
        }
        // Guards against a table whose expected answers are nearly all "no match", which a matcher
        // that refuses everything would also satisfy.
        EXPECT_GT(matches, 20) << "list " << with_list;
    }
    for (Certificate *c : certs)
        Cert_Free(c);
}

// The cases the table is built around, spelled out: a wildcard over a
// public suffix, and IPv6 hosts against an IPv6 entry.
TEST_F(HostMatch, PublicSuffixWildcardsAndIpv6)
{
    std::vector<std::string> ders = table_certificates();
    ASSERT_EQ(21u, ders.size()) << "python3 did not answer";
    ASSERT_EQ(1, PslHost_Install());
    const struct {
        int cert;
        const char *host;
        int expected;
    } table[] = {
        {0, "evil.com", CERT_NO_MATCH},       {1, "bank.co.uk", CERT_NO_MATCH},
        {2, "user.github.io", CERT_NO_MATCH}, {5, "a.example.com", CERT_MATCH},
        {6, "www.bank.co.uk", CERT_MATCH},    {12, "::1", CERT_MATCH},
        {12, "[::1]", CERT_MATCH},            {12, "2001:DB8::8:800:200C:417A", CERT_MATCH},
        {12, "::2", CERT_NO_MATCH},           {12, "::ffff:198.51.100.1", CERT_MATCH},
        {12, "198.51.100.1", CERT_NO_MATCH},  {10, "f.example.net", CERT_NO_MATCH},
    };
    for (const auto &row : table) {
        // Each row parses its own certificate, so no row can be affected by an earlier match on
        // the same object.
        Certificate *c = Cert_New(0);
        const std::string &der = ders[(size_t)row.cert];
        ASSERT_EQ(0u, Cert_Parse(c, reinterpret_cast<const uint8_t *>(der.data()), (int32_t)der.size()));
        EXPECT_EQ(row.expected, Cert_MatchHost(c, row.host, 1)) << row.cert << " " << row.host;
        Cert_Free(c);
    }
}

}  // namespace
