// ssl_record_test.cpp: the record layer over two connections joined by
// memory. Seal and open round trips for every suite and version; records
// opened and sealed by Python's cryptography (AESGCM, AES, Camellia,
// triple DES, RC4 with hmac/hashlib MACs) to show the wire form is the
// standard one; the edge cases of headers, lengths, padding, MACs, tags,
// alerts and HelloRequests as one table; the padding checks, the MAC work
// that does not depend on the padding, the one-byte split of TLS 1.0 CBC
// writes and the refusal of renegotiation; streaming in one-byte and random
// pieces, received and sent.
#include <map>

#include <gtest/gtest.h>

#include "engine/tls/crypto/bytes.h"
#include "engine/tls/crypto/hash.h"
#include "engine/tls/ssl_record.h"
#include "engine/tls/ssl_suites.h"

#include "../crypto/crypto_oracle.h"
#include "ssl_test_link.h"

using namespace crypto_oracle;
using namespace ssl_test;

namespace {

// Views the string's bytes in place without copying, so the pointer holds only while the string
// lives unchanged. A temporary may be passed, as in u8(std::string(50, 'z')), because it lives
// until the end of the call's full expression.
const uint8_t *u8(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

// Every TLS suite of the table with every version it runs under (NULL
// suites included: the record layer carries them even though they are
// never offered).
std::vector<std::pair<uint32_t, uint16_t>> every_suite_and_version()
{
    // Index 0 is left out and the loop ends before SSL_SUITE_COUNT, so the indexes used are 1 to
    // SSL_SUITE_COUNT - 1. Entries whose first id byte is not zero are passed over.
    std::vector<std::pair<uint32_t, uint16_t>> out;
    for (uint32_t s = 1; s < SSL_SUITE_COUNT; s++) {
        if (SslSuite_Get(s)->id[0] != 0)
            continue;
        // The four minors are tried one by one. A suite with a real cipher gets only those
        // SslSuite_UsableWith accepts, while a NULL suite gets all four whatever that function
        // says.
        for (uint16_t minor = 0; minor <= 3; minor++) {
            bool nul = SslSuite_Get(s)->cipher == SSL_CIPHER_ID_NONE;
            if (SslSuite_UsableWith(s, minor) || (nul && minor <= 3))
                out.push_back({s, minor});
        }
    }
    return out;
}

TEST(SslRecord, RoundTripsForEverySuiteAndVersion)
{
    // The seed is fixed, so a failure comes back with the same data on the next run.
    std::mt19937 rng(89);
    // The short lengths lie on both sides of a 16-byte cipher block. 16384 is the most plaintext a
    // TLS record may carry, and 20000 goes over it, so that write needs more than one record.
    const size_t lengths[] = {1, 2, 15, 16, 17, 255, 1000, 16384, 20000};
    for (auto [suite, minor] : every_suite_and_version()) {
        // The minor is below 4, so suite * 4 + minor gives a different seed for each pair.
        Link link(suite, minor, suite * 4 + minor);
        ASSERT_TRUE(link.ok) << suite << "/" << minor;
        std::string sent;
        for (size_t n : lengths) {
            std::string data = random_bytes(rng, n);
            ASSERT_EQ(0, write_all(&link.client, data)) << suite << "/" << minor << " " << n;
            sent += data;
        }
        // The records of all nine writes are read back as one stream, so a cipher or sequence
        // state that went wrong after an early record shows up in the later ones.
        int32_t last = 0;
        std::string got = read_all(&link.peer, &last);
        // The read has to end because the wire is empty. An error here would mean that a record
        // was refused, even where the data before it was right.
        EXPECT_EQ(SSL_WOULD_BLOCK, last) << suite << "/" << minor;
        EXPECT_EQ(hex(sent), hex(got)) << suite << "/" << minor;
        // And the other way.
        std::string back = random_bytes(rng, 3000);
        // This direction has its own keys, cipher state and sequence numbers, none of which the
        // first half of the test has used.
        ASSERT_EQ(0, write_all(&link.peer, back));
        EXPECT_EQ(hex(back), hex(read_all(&link.client, &last))) << suite << "/" << minor;
        EXPECT_EQ(1, Ssl_CheckRecordFields(&link.client.c));
        EXPECT_EQ(1, Ssl_CheckRecordFields(&link.peer.c));
        // Every record on the wire stays within the limits.
        for (auto &r : records(link.to_peer.bytes))
            EXPECT_LE(r.second.size(), (size_t)(minor >= 2 ? SSL_MAX_BODY_TLS12 : SSL_MAX_BODY_TLS10));
    }
}

// The Python side: opens a stream of records sealed under given keys, or
// seals data into records. One request per line:
//   open KIND MINOR KEY MACKEY IV WIRE        -> one line per record: data hex, or BAD
//   seal KIND MINOR KEY MACKEY IV DATA,DATA.. -> the wire in hex
// KIND: gcm, aes, camellia, 3des, rc4.
const char kRecordOracle[] = R"PY(
import hashlib, hmac, os, random, struct, sys
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
def h(x): return b'' if x == '-' else bytes.fromhex(x)
def mac_of(minor, mk, seq, typ, data):
    name = 'sha1' if len(mk) == 20 else 'md5'
    if minor == 0:
        pad = 40 if name == 'sha1' else 48
        inner = hashlib.new(name, mk + b'\x36' * pad + struct.pack('>QBH', seq, typ, len(data)) + data).digest()
        return hashlib.new(name, mk + b'\x5c' * pad + inner).digest()
    return hmac.new(mk, struct.pack('>QBBBH', seq, typ, 3, minor, len(data)) + data, name).digest()
def algo(kind, key):
    return {'aes': algorithms.AES, 'camellia': algorithms.Camellia, '3des': algorithms.TripleDES}[kind](key)
for line in sys.stdin:
    f = line.split()
    if not f: continue
    op, kind, minor, key, mk, iv = f[0], f[1], int(f[2]), h(f[3]), h(f[4]), h(f[5])
    if op == 'open':
        wire, at, seq, out = h(f[6]), 0, 0, []
        rc4 = Cipher(algorithms.ARC4(key), None).decryptor() if kind == 'rc4' else None
        chain = Cipher(algo(kind, key), modes.CBC(iv)).decryptor() if kind in ('aes', 'camellia', '3des') else None
        while at + 5 <= len(wire):
            typ, n = wire[at], struct.unpack('>H', wire[at + 3:at + 5])[0]
            body = wire[at + 5:at + 5 + n]; at += 5 + n
            try:
                if kind == 'gcm':
                    nonce = iv + body[:8]
                    assert body[:8] == struct.pack('>Q', seq)
                    aad = struct.pack('>QBBBH', seq, typ, 3, minor, n - 24)
                    data = AESGCM(key).decrypt(nonce, body[8:], aad)
                    assert AESGCM(key).encrypt(nonce, data, aad) == body[8:]
                else:
                    if kind == 'rc4':
                        pt = rc4.update(body)
                    elif minor >= 2:
                        bs = 8 if kind == '3des' else 16
                        d = Cipher(algo(kind, key), modes.CBC(body[:bs])).decryptor()
                        pt = d.update(body[bs:])
                    else:
                        pt = chain.update(body)
                    if kind != 'rc4':
                        p = pt[-1]
                        if minor > 0: assert pt[-1 - p:] == bytes([p]) * (p + 1)
                        pt = pt[:-1 - p]
                    data, m = pt[:-len(mk)], pt[-len(mk):]
                    assert m == mac_of(minor, mk, seq, typ, data)
                out.append(data.hex() if data else '-')
            except Exception:
                out.append('BAD')
            seq += 1
        print(' '.join(out))
    else:
        datas = [h(x) for x in f[6].split(',')]
        wire, seq = b'', 0
        rc4 = Cipher(algorithms.ARC4(key), None).encryptor() if kind == 'rc4' else None
        chain = Cipher(algo(kind, key), modes.CBC(iv)).encryptor() if kind in ('aes', 'camellia', '3des') else None
        for data in datas:
            if kind == 'gcm':
                nonce = os.urandom(8)
                aad = struct.pack('>QBBBH', seq, 23, 3, minor, len(data))
                body = nonce + AESGCM(key).encrypt(iv + nonce, data, aad)
            else:
                pt = data + mac_of(minor, mk, seq, 23, data)
                if kind == 'rc4':
                    body = rc4.update(pt)
                else:
                    bs = 8 if kind == '3des' else 16
                    p = (bs - (len(pt) + 1) % bs) % bs
                    if minor > 0:
                        p += bs * random.randrange((255 - p) // bs + 1)
                    pt += bytes([p]) * (p + 1)
                    if minor >= 2:
                        r = os.urandom(bs)
                        body = r + Cipher(algo(kind, key), modes.CBC(r)).encryptor().update(pt)
                    else:
                        body = chain.update(pt)
            wire += struct.pack('>BBBH', 23, 3, minor, len(body)) + body
            seq += 1
        print(wire.hex())
)PY";

// One line of the exchange with Python. The kind has to be one of the words the script knows, as
// it picks the cipher there, and the suite picks it here; the two must name the same algorithm.
struct OracleSuite {
    uint32_t suite;
    uint16_t minor;
    const char *kind;
};
// The rows cover the constructions that differ on the wire: GCM, CBC chained from record to record
// (minor 0 and 1), CBC with an IV in each record (minor 2 and 3), and RC4. Minor 0 also brings in
// the older MAC with fixed pad bytes in place of HMAC.
const OracleSuite kOracleSuites[] = {
    {SSL_SUITE_ECDHE_RSA_AES_128_GCM, 3, "gcm"},  {SSL_SUITE_ECDHE_ECDSA_AES_256_GCM, 3, "gcm"},
    {SSL_SUITE_RSA_AES_128_SHA, 1, "aes"},        {SSL_SUITE_RSA_AES_128_SHA, 3, "aes"},
    {SSL_SUITE_RSA_AES_256_SHA, 2, "aes"},        {SSL_SUITE_RSA_AES_128_SHA, 0, "aes"},
    {SSL_SUITE_RSA_CAMELLIA_256_SHA, 3, "camellia"}, {SSL_SUITE_RSA_3DES_SHA, 1, "3des"},
    {SSL_SUITE_RSA_3DES_SHA, 3, "3des"},          {SSL_SUITE_RSA_RC4_128_MD5, 1, "rc4"},
    {SSL_SUITE_RSA_RC4_128_SHA, 0, "rc4"},
};

// Writes the fields that open and seal requests have in common: kind, minor, key, MAC key and IV.
// The caller adds the operation in front and the wire or the data behind.
std::string key_fields(const OracleSuite &o, const SslKeyRecord &k)
{
    // An empty field is written as "-". The script splits the line on white space, so a field left
    // empty would vanish and each one after it would be read one place too early.
    auto hx = [](const uint8_t *p, int32_t n) { return n ? hex(p, (size_t)n) : std::string("-"); };
    return std::string(o.kind) + " " + std::to_string(o.minor) + " " + hx(k.key, k.key_length) + " " +
           hx(k.mac, k.mac_length) + " " + hx(k.iv, k.iv_length);
}

// All requests are gathered first and sent to Python in one run. Each link puts in two, an open
// and then a seal, so its answers stand at 2k and 2k + 1.
TEST(SslRecord, SealedRecordsOpenInPythonAndPythonsOpenHere)
{
    std::mt19937 rng(189);
    std::string requests;
    std::vector<std::vector<std::string>> sent;
    std::vector<std::unique_ptr<Link>> links;
    for (const OracleSuite &o : kOracleSuites) {
        // Held by pointer so that a growing vector does not move a Link. The same links are needed
        // again after Python has answered, with their read side still unused.
        links.push_back(std::make_unique<Link>(o.suite, o.minor, o.suite + 100 * o.minor));
        Link &link = *links.back();
        ASSERT_TRUE(link.ok);
        // Written one at a time with no split, so one record each.
        link.client.c.options &= ~SSL_OPTION_SPLIT_WRITES;
        std::vector<std::string> datas;
        std::string joined;
        // No length goes over 16384, so each write fits one record, and the list of data can be
        // compared word for word with Python's list of opened records.
        for (size_t n : {1, 16, 31, 34, 35, 55, 56, 64, 119, 300, 16384}) {
            datas.push_back(random_bytes(rng, n));
            // The wire is not cleared between writes. Python needs the stream from its first
            // record, since it counts sequence numbers from 0 and, for chained CBC and RC4,
            // carries the cipher state from one record to the next.
            ASSERT_EQ(0, write_all(&link.client, datas.back()));
            joined += (joined.empty() ? "" : ",") + hex(datas.back());
        }
        sent.push_back(datas);
        // Records going to the peer are sealed under the client's write keys, so Python opens with
        // those. The seal request takes the server's write keys, which are the ones the client
        // reads with.
        requests += "open " + key_fields(o, link.client_write) + " " + hex(link.to_peer.bytes) + "\n";
        // Python seals the same data that the client sent, so one list of expected values serves
        // both directions.
        requests += "seal " + key_fields(o, link.server_write) + " " + joined + "\n";
    }
    std::vector<std::string> answers = lines(python(kRecordOracle, requests));
    // The loop below indexes the answers, so a script that died early must stop the test here.
    ASSERT_GE(answers.size(), 2 * links.size());
    for (size_t k = 0; k < links.size(); k++) {
        const OracleSuite &o = kOracleSuites[k];
        std::string want;
        for (const std::string &d : sent[k])
            want += (want.empty() ? "" : " ") + hex(d);
        // Compared with EXPECT_TRUE rather than EXPECT_EQ so that a failure does not print whole
        // 16384-byte records. A record Python could not open appears as the word BAD, which no hex
        // string equals.
        EXPECT_TRUE(want == answers[2 * k]) << o.kind << " " << o.minor << ": " << answers[2 * k].substr(0, 200);
        // Python's records, opened here.
        Link &link = *links[k];
        // The client has read nothing so far, so its first sequence number matches the 0 Python
        // starts from. Above minor 0 the script picks the padding length at random among those
        // that fill the block, so this reads longer padding than the shortest possible as well.
        link.to_client.bytes = unhex(answers[2 * k + 1]);
        int32_t last = 0;
        std::string got = read_all(&link.client, &last);
        std::string all;
        for (const std::string &d : sent[k])
            all += d;
        EXPECT_TRUE(all == got) << o.kind << " " << o.minor << ": " << got.size() << " of " << all.size();
        EXPECT_EQ(SSL_WOULD_BLOCK, last);
    }
}

// A TLS 1.2 AES-128-CBC-SHA record made by hand, for the padding cases:
// data, MAC (optionally with a bit flipped), padding of pad_length bytes
// (optionally with one byte wrong), under an explicit IV.
std::string crafted_cbc(const Link &link, uint64_t sequence, uint8_t type, const std::string &data, int pad_length,
                        bool wrong_pad_byte, bool flip_mac, int32_t length_override = -1, int last_byte = -1)
{
    // The record is meant for the client, so it takes the keys the server writes with. The key and
    // MAC sizes below are fixed at 16 and 20 bytes, so the link must run an AES-128 suite with
    // SHA-1.
    const SslKeyRecord &k = link.server_write;
    // The bytes the MAC covers ahead of the data: sequence number (8), type (1), version (2) and
    // data length (2). The length is that of the data alone, so "abc" gives 0, 3 however long the
    // padding is.
    uint8_t header[13];
    Bytes_StoreBe64(header, sequence);
    header[8] = type;
    header[9] = 3;
    header[10] = (uint8_t)link.minor;
    header[11] = (uint8_t)(data.size() >> 8);
    header[12] = (uint8_t)data.size();
    HmacContext h;
    // EXPECT rather than ASSERT, since a googletest ASSERT returns without a value and so cannot
    // stand in a function that returns a string.
    EXPECT_EQ(1, Hmac_Init(&h, HASH_SHA1, k.mac, k.mac_length));
    std::string macced = std::string((const char *)header, 13) + data;
    uint8_t mac[20];
    Hmac_Compute(&h, macced.data(), (uint32_t)macced.size(), mac);
    Hmac_Clear(&h);
    if (flip_mac)
        mac[7] ^= 0x10;
    // The padding and its length byte are pad_length + 1 bytes, all of value pad_length. With
    // "abc" and 8 that makes 3 + 20 + 9 = 32 bytes, two blocks, and 48 once the IV is in front. A
    // caller who wants a good record must choose sizes that fill whole blocks in this way.
    std::string plain = data + std::string((const char *)mac, 20) + std::string((size_t)pad_length + 1, (char)pad_length);
    // Changes the byte just before the length byte, so the MAC and the padding length stay right
    // and only the padding's content is wrong. With no padding that place holds the last MAC byte,
    // so nothing is changed then.
    if (wrong_pad_byte && pad_length > 0)
        plain[plain.size() - 2] ^= 1;
    // Overwrites the length byte alone. In the 48-byte record above, a value of 200 claims more
    // padding than there are bytes.
    if (last_byte >= 0)
        plain.back() = (char)last_byte;
    std::string iv(16, '\x5a');
    // The IV goes in as a first plaintext block, so the output has the layout of explicit IV
    // followed by ciphertext with no separate step to join them. The receiver takes the first
    // output block as IV, and that is the block the second one was chained to.
    plain = iv + plain;
    CipherParams p = {CIPHER_CBC | BLOCK_AES, 1, k.key, 16, (const uint8_t *)iv.data(), 16};
    CipherOps ops;
    EXPECT_EQ(1, Cipher_Init(&ops, &p));
    std::string body(plain.size(), '\0');
    // The first block encrypts the IV under the IV: any block serves as
    // the explicit IV.
    ops.update(&ops.context, u8(plain), (int32_t)plain.size(), (uint8_t *)&body[0]);
    ops.clear(&ops.context);
    // The resize cuts the body or fills it up with zero bytes. The header is written afterwards
    // from the new size, so header and body agree and the length itself is the only thing for the
    // reader to object to.
    if (length_override >= 0)
        body.resize((size_t)length_override);
    std::string record(5, '\0');
    record[0] = (char)type;
    record[1] = 3;
    record[2] = (char)link.minor;
    record[3] = (char)(body.size() >> 8);
    record[4] = (char)body.size();
    return record + body;
}

// A record the peer seals.
std::string peer_record(Link &link, uint8_t type, const std::string &data)
{
    // The link's buffer serves as scratch space: it is emptied, one record is sealed and flushed
    // into it, and the bytes are taken out again. Anything still waiting for the client is lost,
    // so a caller must save earlier bytes first.
    link.to_client.bytes.clear();
    link.to_client.read_at = 0;
    // The payload is written straight into the record buffer between Ssl_BeginRecord and
    // Ssl_EndRecord. The data must fit one record, as nothing here splits it. Each call uses up
    // one of the peer's sequence numbers, so the client has to receive the records in the order
    // they were sealed.
    uint8_t *p = Ssl_BeginRecord(&link.peer.c, type);
    EXPECT_NE(nullptr, p);
    std::memcpy(p, data.data(), data.size());
    Ssl_EndRecord(&link.peer.c, (int32_t)data.size());
    EXPECT_EQ(0, Ssl3_FlushRecord(&link.peer.c, 0));
    std::string out = link.to_client.bytes;
    link.to_client.bytes.clear();
    return out;
}

// Builds a bare five-byte header. The arguments are plain ints and are not checked, so it can
// state a type, a version or a length that does not fit what follows. The length is big-endian:
// 16660 becomes 0x41, 0x14.
std::string header(int type, int major, int minor, int32_t length)
{
    std::string h(5, '\0');
    h[0] = (char)type;
    h[1] = (char)major;
    h[2] = (char)minor;
    h[3] = (char)(length >> 8);
    h[4] = (char)length;
    return h;
}

// Each row gets its own link, so no row sees the sequence numbers or the failed state of another.
TEST(SslRecord, EdgeCases)
{
    std::mt19937 rng(289);
    struct Row {
        // More than a label: the loop below looks for "SSL 2.0" at the start and "close_notify"
        // anywhere in it to choose further checks, so renaming a row can switch those off.
        const char *what;
        uint32_t suite;
        uint16_t minor;
        // Builds what the client receives from the link; may change the
        // client first.
        std::function<std::string(Link &)> input;
        int32_t result;      // of the last read
        int32_t alert;       // description handed to the alert operation, -1 none
        std::string data;    // application data read before the result
        int drops;           // sessions dropped
    };
    // The builders capture this by reference and run later in the loop, so it has to outlive the
    // rows.
    const std::string abc = "abc";
    // A bad type or version gives SSL_ERROR with alert 40, too long a body alert 22, and a body
    // that does not open alert 20. Records that open but carry something unwelcome send no alert.
    // The "taken whole" rows fill the limit with junk: failing on the MAC proves that the length
    // was accepted. The rows at 18433 supply a header and no body, so the refusal has to come from
    // the header alone; a reader that waited for the body would report SSL_WOULD_BLOCK.
    std::vector<Row> rows = {
        {"type 24", 16, 1, [](Link &) { return header(24, 3, 1, 4) + "abcd"; }, SSL_ERROR, 40, "", 0},
        {"type 19", 16, 1, [](Link &) { return header(19, 3, 1, 4) + "abcd"; }, SSL_ERROR, 40, "", 0},
        {"major 2", 16, 1, [](Link &) { return header(23, 2, 1, 4) + "abcd"; }, SSL_ERROR, 40, "", 0},
        {"minor 2 on TLS 1.0", 16, 1, [](Link &) { return header(23, 3, 2, 4) + "abcd"; }, SSL_ERROR, 40, "", 0},
        {"minor 4", 21, 3, [](Link &) { return header(23, 3, 4, 4) + "abcd"; }, SSL_ERROR, 40, "", 0},
        {"body 16660 taken whole under TLS 1.0", 16, 1,
         [](Link &) { return header(23, 3, 1, SSL_MAX_BODY_TLS10) + std::string(SSL_MAX_BODY_TLS10, 'x'); },
         SSL_ERROR_BAD_MAC, 20, "", 0},
        {"body 16661 under TLS 1.0", 16, 1,
         [](Link &) { return header(23, 3, 1, SSL_MAX_BODY_TLS10 + 1) + std::string(SSL_MAX_BODY_TLS10 + 1, 'x'); },
         SSL_ERROR_RECORD_TOO_LONG, 22, "", 0},
        // TLS 1.1 takes 2^14 + 2048 like 1.2: its CBC records carry an IV.
        {"body 16676 taken whole under TLS 1.1", 17, 2,
         [](Link &) { return header(23, 3, 2, SSL_MAX_BODY_TLS10 + 16) + std::string(SSL_MAX_BODY_TLS10 + 16, 'x'); },
         SSL_ERROR_BAD_MAC, 20, "", 0},
        {"body 18433 under TLS 1.1", 17, 2,
         [](Link &) { return header(23, 3, 2, SSL_MAX_BODY_TLS12 + 1); }, SSL_ERROR_RECORD_TOO_LONG, 22, "", 0},
        {"body 18432 taken whole under TLS 1.2", 21, 3,
         [](Link &) { return header(23, 3, 3, SSL_MAX_BODY_TLS12) + std::string(SSL_MAX_BODY_TLS12, 'x'); },
         SSL_ERROR_BAD_MAC, 20, "", 0},
        {"body 18433 under TLS 1.2", 21, 3,
         [](Link &) { return header(23, 3, 3, SSL_MAX_BODY_TLS12 + 1); }, SSL_ERROR_RECORD_TOO_LONG, 22, "", 0},
        {"body not a multiple of the block", 16, 3,
         [&](Link &l) { return crafted_cbc(l, 0, 23, abc, 4, false, false, 47); }, SSL_ERROR_BAD_MAC, 20, "", 0},
        {"body shorter than IV and MAC", 16, 3,
         [&](Link &l) { return crafted_cbc(l, 0, 23, "", 0, false, false, 32); }, SSL_ERROR_BAD_MAC, 20, "", 0},
        {"padding longer than the body", 16, 3,
         [&](Link &l) { return crafted_cbc(l, 0, 23, abc, 8, false, false, -1, 200); }, SSL_ERROR_BAD_MAC, 20, "", 0},
        {"good crafted record", 16, 3, [&](Link &l) { return crafted_cbc(l, 0, 23, abc, 8, false, false); },
         SSL_WOULD_BLOCK, -1, "abc", 0},
        {"MAC with one bit changed", 16, 3, [&](Link &l) { return crafted_cbc(l, 0, 23, abc, 8, false, true); },
         SSL_ERROR_BAD_MAC, 20, "", 0},
        {"padding byte with one bit changed", 16, 3,
         [&](Link &l) { return crafted_cbc(l, 0, 23, abc, 8, true, false); }, SSL_ERROR_BAD_MAC, 20, "", 0},
        {"GCM tag with one bit changed", 21, 3,
         [&](Link &l) {
             // The tag is the last part of a GCM body, so the last byte of the record belongs to
             // it.
             std::string r = peer_record(l, 23, abc);
             r.back() ^= 1;
             return r;
         },
         SSL_ERROR_BAD_MAC, 20, "", 0},
        {"GCM explicit nonce changed", 21, 3,
         [&](Link &l) {
             // Byte 5 is the first after the header, where the explicit nonce begins. The tag is
             // then checked under a nonce other than the one it was made with.
             std::string r = peer_record(l, 23, abc);
             r[5] ^= 1;
             return r;
         },
         SSL_ERROR_BAD_MAC, 20, "", 0},
        {"GCM header type changed", 21, 3,
         [&](Link &l) {
             // Type 22 is a valid one, so the header check lets it pass. The type is part of the
             // additional data the tag covers, and that is where the change is noticed.
             std::string r = peer_record(l, 23, abc);
             r[0] = 22;
             return r;
         },
         SSL_ERROR_BAD_MAC, 20, "", 0},
        {"GCM body shorter than nonce and tag", 21, 3, [](Link &) { return header(23, 3, 3, 23) + std::string(23, 'x'); },
         SSL_ERROR_BAD_MAC, 20, "", 0},
        {"RC4 MAC with one bit changed", 13, 1,
         [&](Link &l) {
             // RC4 is a stream cipher and its records have no padding, so flipping a bit of the
             // last wire byte flips the same bit of the last MAC byte and disturbs nothing else.
             std::string r = peer_record(l, 23, abc);
             r.back() ^= 0x80;
             return r;
         },
         SSL_ERROR_BAD_MAC, 20, "", 0},
        {"zero-length application record skipped", 16, 1,
         [&](Link &l) { return peer_record(l, 23, "one") + peer_record(l, 23, "") + peer_record(l, 23, "two"); },
         SSL_WOULD_BLOCK, -1, "onetwo", 0},
        {"warning close_notify keeps the session", 21, 3,
         [&](Link &l) { return peer_record(l, 23, "x") + peer_record(l, 21, std::string("\x01\x00", 2)); },
         SSL_ERROR_CLOSED, -1, "x", 0},
        {"warning of another kind drops it", 21, 3,
         [&](Link &l) { return peer_record(l, 21, std::string("\x01\x5a", 2)); }, SSL_ERROR_ALERT, -1, "", 1},
        {"fatal close_notify drops it", 16, 1,
         [&](Link &l) { return peer_record(l, 21, std::string("\x02\x00", 2)); }, SSL_ERROR_CLOSED, -1, "", 1},
        {"fatal alert", 16, 1, [&](Link &l) { return peer_record(l, 21, std::string("\x02\x28", 2)); },
         SSL_ERROR_ALERT, -1, "", 1},
        {"alert of three bytes", 16, 1, [&](Link &l) { return peer_record(l, 21, std::string("\x01\x00\x00", 3)); },
         SSL_ERROR_UNEXPECTED, -1, "", 0},
        {"empty alert record", 16, 1, [&](Link &l) { return peer_record(l, 21, ""); }, SSL_ERROR_UNEXPECTED, -1, "",
         0},
        {"ChangeCipherSpec after the handshake", 21, 3, [&](Link &l) { return peer_record(l, 20, "\x01"); },
         SSL_ERROR_LATE_CCS, -1, "", 1},
        {"HelloRequest with other bytes", 16, 1,
         [&](Link &l) { return peer_record(l, 22, std::string("\x00\x00\x00\x00\x01", 5)); }, SSL_ERROR_UNEXPECTED,
         -1, "", 0},
        {"handshake message other than HelloRequest", 16, 1,
         [&](Link &l) { return peer_record(l, 22, std::string("\x02\x00\x00\x00", 4)); }, SSL_ERROR_UNEXPECTED, -1,
         "", 0},
        {"end of stream in a header", 16, 1,
         [&](Link &l) {
             // Two of the five header bytes arrive and then the stream ends, so the end falls
             // inside a header and not between records.
             l.to_client.closed = true;
             return std::string("\x17\x03", 2);
         },
         SSL_ERROR_CLOSED, -1, "", 0},
        {"SSL 2.0 header while waiting for the ServerHello", 16, 1,
         [&](Link &l) {
             // Puts the connection back to where it awaits the first answer and has no read keys.
             // The version options are set here so that the checks below can see them being
             // cleared.
             l.client.c.status &= ~SSL_STATUS_READ_ACTIVE;
             l.client.c.state = SSL_STATE_WAIT_SERVER_HELLO;
             l.client.c.options |= SSL_ALLOW_SSL2 | SSL_ALLOW_TLS10;
             return std::string("\x80\x2e\x04\x00\x01", 5);
         },
         SSL_WOULD_BLOCK, -1, "", 0},
    };
    for (Row &r : rows) {
        Link link(r.suite, r.minor, (uint32_t)rng());
        ASSERT_TRUE(link.ok) << r.what;
        // The builder runs before the buffer is filled, because peer_record uses that same buffer
        // and leaves it empty. The finished input is stored only afterwards and read from the
        // start.
        std::string in = r.input(link);
        link.to_client.bytes = in;
        link.to_client.read_at = 0;
        int32_t last = 0;
        std::string got = read_all(&link.client, &last);
        EXPECT_EQ(r.result, last) << r.what;
        EXPECT_EQ(r.alert, link.client.last_alert) << r.what;
        EXPECT_EQ(r.data, got) << r.what;
        EXPECT_EQ(r.drops, link.client.drops) << r.what;
        // The record fields must be consistent after a failure too, not just after a good read.
        EXPECT_EQ(1, Ssl_CheckRecordFields(&link.client.c)) << r.what;
        if (std::string(r.what).find("SSL 2.0") == 0) {
            EXPECT_EQ(SSL_STATE_SSL2, link.client.c.state);
            // No record is pending, yet the five bytes already taken from the wire stay at the
            // front of the read buffer. They belong to the SSL 2.0 message, so losing them would
            // leave its reader in the middle of it.
            EXPECT_EQ(0, link.client.c.record_length);
            EXPECT_EQ(0, std::memcmp(link.client.c.read_buffer, "\x80\x2e\x04\x00\x01", 5));
            EXPECT_EQ(0u, link.client.c.options & (SSL_ALLOW_TLS10 | SSL_ALLOW_SSL3));
            EXPECT_EQ(2, link.client.c.major);
        }
        // This picks out the warning close_notify row. The fatal one has one drop, and the row
        // where the stream ends in a header has no "close_notify" in its name.
        if (r.result == SSL_ERROR_CLOSED && r.drops == 0 && std::string(r.what).find("close_notify") != std::string::npos)
            EXPECT_TRUE(link.client.c.status & SSL_STATUS_PEER_CLOSED);
    }
}

// Padding and MAC failures must look alike: the same error, the same alert,
// the same work.
TEST(SslRecord, PaddingIsCheckedAndFailsLikeTheMac)
{
    struct Row {
        const char *what;
        // Counts the padding without its length byte, so the record ends in pad + 1 bytes; 255 is
        // the largest value that byte can hold.
        int pad;
        bool wrong_pad, flip_mac;
        int32_t result;
    } rows[] = {
        {"good", 15, false, false, SSL_OK},
        {"one padding byte wrong, MAC right", 15, true, false, SSL_ERROR_BAD_MAC},
        {"one padding byte wrong, longest padding", 255, true, false, SSL_ERROR_BAD_MAC},
        {"MAC wrong, padding right", 15, false, true, SSL_ERROR_BAD_MAC},
        {"both wrong", 15, true, true, SSL_ERROR_BAD_MAC},
        {"longest padding good", 255, false, false, SSL_OK},
        {"no padding good", 0, false, false, SSL_OK},
    };
    // What a failure leaves, by case: everything but the case name must be
    // the same for padding and MAC failures of the same padding length.
    std::map<std::string, std::string> left;
    for (const Row &r : rows) {
        // The seed is the same for every row, so all of them run under the same keys and differ
        // only in the fault.
        Link link(SSL_SUITE_RSA_AES_128_SHA, 3, 5);
        ASSERT_TRUE(link.ok);
        // Data that with the MAC, the padding and its length byte fills
        // whole blocks.
        const std::string data((size_t)((32 - (21 + r.pad) % 16) % 16 + 16), 'd');
        // For pad 15 the data is 28 bytes: 28 + 20 + 15 + 1 = 64. For pad 0 it is 27, giving 48,
        // and for pad 255 it is 28 again, giving 304. The rows with pad 15 thus have bodies of one
        // length, which the comparison at the end depends on.
        link.to_client.bytes = crafted_cbc(link, 0, 23, data, r.pad, r.wrong_pad, r.flip_mac);
        int32_t last = 0;
        std::string got = read_all(&link.client, &last);
        if (r.result == SSL_OK) {
            EXPECT_EQ(data, got) << r.what;
            EXPECT_EQ(-1, link.client.last_alert) << r.what;
        } else {
            EXPECT_EQ(r.result, last) << r.what;
            EXPECT_EQ(SSL_ALERT_BAD_RECORD_MAC, link.client.last_alert) << r.what;
            EXPECT_EQ("", got) << r.what;
            // Gathers what a difference between the failures could show in: the read phase, the
            // lengths and offsets, the sequence number, the last error and the number of bytes the
            // MAC has hashed.
            const SslConnection &c = link.client.c;
            std::string fields = std::to_string(c.read_phase) + " " + std::to_string(c.record_length) + " " +
                                 std::to_string(c.data_offset) + " " + std::to_string(c.data_left) + " " +
                                 std::to_string(c.read_sequence) + " " + std::to_string(link.client.last_error) +
                                 " " + std::to_string(link.client.read_state.mac_bytes);
            // The pad length is part of the key because only failures with equally long bodies are
            // comparable.
            left[std::to_string(r.pad) + " " + r.what] = fields;
        }
    }
    // These keys must match the pad and name of a row exactly. The map answers an unknown key with
    // an empty string, so a renamed row has to be renamed here as well.
    EXPECT_EQ(left["15 one padding byte wrong, MAC right"], left["15 MAC wrong, padding right"]);
    EXPECT_EQ(left["15 both wrong"], left["15 MAC wrong, padding right"]);
}

TEST(SslRecord, MacWorkDoesNotDependOnThePadding)
{
    // Records of the same body length with 0 and 255 bytes of padding, good
    // and bad: the hashes see the same number of bytes.
    const int32_t body = 16 + 16 * 20;  // explicit IV + 320 bytes
    // One entry for each of the six records, to be compared with the first.
    std::vector<uint64_t> work;
    for (int pad : {0, 15, 255}) {
        for (bool bad : {false, true}) {
            Link link(SSL_SUITE_RSA_AES_128_SHA, 3, 6);
            ASSERT_TRUE(link.ok);
            // The padding is taken out of the data, so the body stays at 336 bytes: 299 bytes of
            // data for pad 0, 284 for 15 and 44 for 255. A MAC run over the data alone would hash
            // 255 bytes fewer in the last case than in the first.
            std::string data((size_t)(body - 16 - 20 - 1 - pad), 'd');
            // With pad 0 there is no padding byte to change, so both records of that length are
            // good ones.
            link.to_client.bytes = crafted_cbc(link, 0, 23, data, pad, bad, false);
            ASSERT_EQ((size_t)body + 5, link.to_client.bytes.size());
            // The count is taken before and after, so only the work of this one read is compared.
            uint64_t before = link.client.read_state.mac_bytes;
            int32_t last;
            read_all(&link.client, &last);
            work.push_back(link.client.read_state.mac_bytes - before);
        }
    }
    for (uint64_t w : work)
        EXPECT_EQ(work[0], w);
}

// In chained CBC a record's IV is the last ciphertext block of the record before, which is already
// on the wire. Sending one byte first puts a block that depends on a fresh MAC in front of the
// rest. Minor 2 and 3 carry an IV in each record, and RC4 and GCM do not chain blocks, so they
// have no use for the split.
TEST(SslRecord, Tls10CbcWritesSplitOffOneByte)
{
    struct Row {
        uint32_t suite;
        uint16_t minor;
        bool split;
    } rows[] = {
        {SSL_SUITE_RSA_AES_128_SHA, 1, true},  {SSL_SUITE_RSA_3DES_SHA, 0, true},
        {SSL_SUITE_RSA_AES_128_SHA, 2, false}, {SSL_SUITE_RSA_AES_128_SHA, 3, false},
        {SSL_SUITE_RSA_RC4_128_SHA, 1, false}, {SSL_SUITE_ECDHE_RSA_AES_128_GCM, 3, false},
    };
    for (const Row &r : rows) {
        Link link(r.suite, r.minor, 9);
        ASSERT_TRUE(link.ok);
        // The test does not set this option; it checks that setting up the keys chose it from the
        // suite and version.
        EXPECT_EQ(r.split, (link.client.c.options & SSL_OPTION_SPLIT_WRITES) != 0) << r.suite << "/" << r.minor;
        const std::string data(100, 'q');
        // Every write, the first included, and in one send.
        for (int write = 0; write < 2; write++) {
            link.to_peer.bytes.clear();
            link.to_peer.read_at = 0;
            // The result counts the caller's bytes, so it is 100 whether they went out as one
            // record or as 1 + 99.
            EXPECT_EQ(100, Ssl3_WriteAppData(&link.client.c, u8(data), 100));
            auto recs = records(link.to_peer.bytes);
            ASSERT_EQ(r.split ? 2u : 1u, recs.size()) << r.suite << "/" << r.minor;
            int32_t last;
            std::string got = read_all(&link.peer, &last);
            EXPECT_EQ(data, got);
            if (r.split) {
                // The peer reads a record of one byte, then one of 99.
                link.peer.in->read_at = 0;
            }
        }
        // A one-byte write is one record.
        link.to_peer.bytes.clear();
        link.to_peer.read_at = 0;
        // One byte leaves nothing for a second record, so the split must not add an empty one.
        EXPECT_EQ(1, Ssl3_WriteAppData(&link.client.c, u8(data), 1));
        EXPECT_EQ(1u, records(link.to_peer.bytes).size());
    }
    // The first record carries one byte of data.
    Link link(SSL_SUITE_RSA_AES_128_SHA, 1, 10);
    ASSERT_TRUE(link.ok);
    ASSERT_EQ(50, Ssl3_WriteAppData(&link.client.c, u8(std::string(50, 'z')), 50));
    // The record is read by hand here, header first and then the opening, because reading through
    // read_all would join the two pieces and hide where the split fell. Of the 50 bytes only one
    // may be in this record.
    ASSERT_EQ(0, Ssl_ReadRecordHeader(&link.peer.c));
    ASSERT_EQ(0, Ssl3_OpenRecord(&link.peer.c));
    EXPECT_EQ(1, link.peer.c.data_left);
}

TEST(SslRecord, HelloRequestIsRefusedWithAWarningAndReadingGoesOn)
{
    struct Row {
        const char *what;
        // The two conditions are independent, and the rows run through all four combinations: only
        // the option together with secure renegotiation restarts the handshake.
        bool option, secure;
        bool restart;
    } rows[] = {
        {"option off", false, false, false},
        {"option off, secure renegotiation", false, true, false},
        {"option on, no renegotiation_info", true, false, false},
        {"option on, renegotiation_info", true, true, true},
    };
    for (const Row &r : rows) {
        Link link(SSL_SUITE_ECDHE_RSA_AES_128_GCM, 3, 11);
        ASSERT_TRUE(link.ok);
        EXPECT_EQ(0u, link.client.c.options & SSL_OPTION_RENEGOTIATE) << "off unless asked";
        if (r.option)
            link.client.c.options |= SSL_OPTION_RENEGOTIATE;
        link.client.c.secure_renegotiation = r.secure;
        link.to_client.bytes =
            peer_record(link, 22, std::string(4, '\0')) + peer_record(link, 23, "after");
        // Sealing the input left nothing of interest here, but the test counts the records the
        // client sends in answer, so the buffer has to start empty.
        link.to_peer.bytes.clear();
        int32_t last;
        std::string got = read_all(&link.client, &last);
        // On a restart the HelloRequest ends the reading: the state goes back to the start and the
        // session is dropped, while no warning is sent. This branch makes no claim about the data
        // that follows.
        if (r.restart) {
            EXPECT_EQ(SSL_WOULD_BLOCK, last) << r.what;
            EXPECT_EQ(SSL_STATE_START, link.client.c.state) << r.what;
            ASSERT_EQ(1u, link.client.state_changes.size());
            EXPECT_EQ(SSL_STATE_CONNECTED, link.client.state_changes[0].first);
            EXPECT_EQ(1, link.client.drops);
            // The keys stay until the new handshake switches them.
            EXPECT_TRUE(link.client.c.status & SSL_STATUS_READ_ACTIVE);
            EXPECT_TRUE(link.to_peer.bytes.empty());
            continue;
        }
        // The refusal must be invisible to the caller: the data behind the HelloRequest arrives
        // from the same read, and the connection stays connected.
        EXPECT_EQ("after", got) << r.what;
        EXPECT_EQ(SSL_STATE_CONNECTED, link.client.c.state) << r.what;
        // The peer receives the warning no_renegotiation.
        ASSERT_EQ(1u, records(link.to_peer.bytes).size()) << r.what;
        ASSERT_EQ(0, Ssl_ReadRecordHeader(&link.peer.c));
        ASSERT_EQ(0, Ssl3_OpenRecord(&link.peer.c));
        // Byte 0 of the read buffer is still the type from the record header, while the opened
        // content begins at data_offset. The two bytes there are the alert's level and its
        // description, hence the check on data_left before they are read.
        EXPECT_EQ(SSL_ALERT, link.peer.c.read_buffer[0]);
        ASSERT_EQ(2, link.peer.c.data_left);
        EXPECT_EQ(SSL_ALERT_WARNING, link.peer.c.read_buffer[link.peer.c.data_offset]);
        EXPECT_EQ(SSL_ALERT_NO_RENEGOTIATION, link.peer.c.read_buffer[link.peer.c.data_offset + 1]);
    }
}

// The warning is sent from inside a read, so a blocked send must stop that read and be taken up
// again by a later one.
TEST(SslRecord, RefusalWaitsForASendThatBlocks)
{
    Link link(SSL_SUITE_ECDHE_RSA_AES_128_GCM, 3, 12);
    ASSERT_TRUE(link.ok);
    link.to_client.bytes = peer_record(link, 22, std::string(4, '\0')) + peer_record(link, 23, "later");
    link.to_peer.bytes.clear();
    // A send that takes nothing, then three bytes at a time.
    struct Blocking {
        // Returning 0 means that no byte was taken, which the record layer reports as
        // SSL_WOULD_BLOCK, not as a failure.
        static int32_t send(int32_t, const uint8_t *, int32_t, void *) { return 0; }
    };
    link.client.c.send = Blocking::send;
    // The read is tried twice to show that the refusal stays pending. The data behind it is not
    // delivered while the warning has not gone out.
    EXPECT_EQ(SSL_WOULD_BLOCK, Ssl3_ReadAppData(&link.client.c));
    EXPECT_EQ(SSL_WOULD_BLOCK, Ssl3_ReadAppData(&link.client.c));
    link.client.c.send = ssl_test::send;
    link.client.send_piece = 3;
    int32_t last;
    std::string got = read_all(&link.client, &last);
    EXPECT_EQ("later", got);
    // Exactly one record shows that the repeated attempts continued the same warning and did not
    // seal a new one each time.
    EXPECT_EQ(1u, records(link.to_peer.bytes).size());
    EXPECT_EQ(0u, link.client.c.renegotiation_refusal);
}

TEST(SslRecord, StreamingInPiecesOpensAsWhole)
{
    std::mt19937 rng(389);
    for (auto [suite, minor] : std::vector<std::pair<uint32_t, uint16_t>>{
             {SSL_SUITE_ECDHE_RSA_AES_256_GCM, 3}, {SSL_SUITE_RSA_AES_128_SHA, 1}, {SSL_SUITE_RSA_CAMELLIA_128_SHA, 3},
             {SSL_SUITE_RSA_RC4_128_MD5, 0}}) {
        // One link seals the whole flight, and further links made from the same seed, so with the
        // same keys, open it. Each of them starts at the first sequence number, which is why the
        // flight can be read three times.
        std::string flight;
        std::string want;
        {
            Link link(suite, minor, 13);
            ASSERT_TRUE(link.ok);
            for (size_t n : {5, 0, 700, 16384, 1, 3000}) {
                std::string d = random_bytes(rng, n);
                // A zero-length application write would close the connection instead of sending an
                // empty record, so that one is sealed through peer_record. It hands the bytes back
                // and empties the buffer, so the line that appends the buffer then adds nothing.
                if (n)
                    ASSERT_EQ(0, write_all(&link.peer, d));
                else
                    flight += peer_record(link, 23, "");
                want += d;
                // The bytes are moved out after every length, because the next peer_record would
                // throw them away.
                flight += link.to_client.bytes;
                link.to_client.bytes.clear();
            }
        }
        // Mode 0 delivers whatever is asked for, mode 1 a single byte at a time and mode 2 random
        // pieces. One-byte delivery stops the reader at every point inside a header and a body.
        for (int mode = 0; mode < 3; mode++) {
            Link link(suite, minor, 13);
            ASSERT_TRUE(link.ok);
            link.to_client.bytes = flight;
            link.to_client.piece = mode == 1 ? 1 : 0;
            link.to_client.random_pieces = mode == 2;
            int32_t last;
            EXPECT_EQ(hex(want), hex(read_all(&link.client, &last))) << suite << " mode " << mode;
            EXPECT_EQ(SSL_WOULD_BLOCK, last);
        }
    }
}

TEST(SslRecord, SendsTakingOneByteAtATimeSendTheSameBytes)
{
    // Wires can be compared byte for byte only where sealing adds nothing random. These three
    // qualify: the GCM nonce is the sequence number, as the Python side also checks, chained CBC
    // sends no IV, and RC4 has none.
    for (auto [suite, minor] : std::vector<std::pair<uint32_t, uint16_t>>{
             {SSL_SUITE_ECDHE_RSA_AES_128_GCM, 3}, {SSL_SUITE_RSA_AES_256_SHA, 1}, {SSL_SUITE_RSA_RC4_128_SHA, 1}}) {
        std::string wires[2];
        for (int mode = 0; mode < 2; mode++) {
            Link link(suite, minor, 14);
            ASSERT_TRUE(link.ok);
            // The explicit IVs are random; the rest is fixed by the keys.
            link.client.send_piece = mode ? 1 : 0;
            const std::string data(1000, 'w');
            int blocked = 0;
            // A blocked write is repeated with the same data and length until it reports all 1000
            // bytes. The record was sealed on the first attempt, so a repeat has to send the rest
            // of it and must not seal the data again.
            for (;;) {
                int32_t r = Ssl3_WriteAppData(&link.client.c, u8(data), 1000);
                if (r == SSL_WOULD_BLOCK) {
                    blocked++;
                    continue;
                }
                EXPECT_EQ(1000, r);
                break;
            }
            // Makes sure the one-byte sends did block; otherwise the two wires would be equal
            // without the retry path having run.
            if (mode)
                EXPECT_GT(blocked, 0);
            wires[mode] = link.to_peer.bytes;
            int32_t last;
            EXPECT_EQ(data, read_all(&link.peer, &last));
        }
        EXPECT_EQ(hex(wires[0]), hex(wires[1])) << suite;
    }
}

TEST(SslRecord, CloseNotifyAndWritesAfterIt)
{
    Link link(SSL_SUITE_ECDHE_RSA_AES_128_GCM, 3, 15);
    ASSERT_TRUE(link.ok);
    // On a connected link a write of no bytes means close: it sends close_notify and shuts the
    // write side, so the next write is refused.
    EXPECT_EQ(0, Ssl3_WriteAppData(&link.client.c, nullptr, 0));
    EXPECT_TRUE(link.client.c.status & SSL_STATUS_WRITE_CLOSED);
    EXPECT_EQ(SSL_ERROR, Ssl3_WriteAppData(&link.client.c, u8("x"), 1));
    int32_t last;
    read_all(&link.peer, &last);
    // The peer sees an orderly end, and since the alert is only a warning its session is kept.
    EXPECT_EQ(SSL_ERROR_CLOSED, last);
    EXPECT_EQ(0, link.peer.drops);
    // Before the handshake has gone far a zero-length write does nothing.
    Link early(SSL_SUITE_ECDHE_RSA_AES_128_GCM, 3, 16);
    early.client.c.state = 2;
    EXPECT_EQ(0, Ssl3_WriteAppData(&early.client.c, nullptr, 0));
    EXPECT_TRUE(early.to_peer.bytes.empty());
}

// Sealing a record advances the sequence number even if the record is never sent. Dropping it has
// to take the number back, or the peer could not open what comes next. RC4 and chained CBC would
// need their cipher state taken back as well, which a number alone cannot do.
TEST(SslRecord, ChainedRecordsAreDroppedBeforeAFatalAlert)
{
    // Ciphers whose records stand alone: the AEAD ones and CBC with an
    // explicit IV.
    for (auto [suite, minor] : std::vector<std::pair<uint32_t, uint16_t>>{{SSL_SUITE_ECDHE_RSA_AES_128_GCM, 3},
                                                                          {SSL_SUITE_RSA_AES_128_SHA, 2}}) {
        Link link(suite, minor, 20);
        ASSERT_TRUE(link.ok);
        ASSERT_EQ(3, Ssl3_WriteAppData(&link.client.c, u8("abc"), 3));
        const uint64_t sent = link.client.c.write_sequence;
        // After a completed send the two counters agree. They part once records are sealed but
        // held back.
        EXPECT_EQ(sent, link.client.c.write_sequence_copy);
        // Two handshake records chained, not sent.
        for (int k = 0; k < 2; k++) {
            // Four zero bytes make a small handshake message, and the last argument of 1 leaves
            // the record in the write buffer. Nothing reaches the peer here.
            uint8_t *p = Ssl_BeginRecord(&link.client.c, SSL_HANDSHAKE);
            ASSERT_NE(nullptr, p);
            std::memset(p, 0, 4);
            ASSERT_EQ(0, Ssl3_SendHandshakeRecord(&link.client.c, 4, 1));
        }
        EXPECT_EQ(sent + 2, link.client.c.write_sequence);
        EXPECT_GT(link.client.c.write_end, 0);
        // This must come before the alert. The peer expects number sent for its next record, while
        // the alert would be sealed under sent + 2 and fail its tag or MAC.
        Ssl_DropUnsent(&link.client.c);
        ASSERT_EQ(0, Ssl3_SendAlert(&link.client.c, SSL_ALERT_FATAL, SSL_ALERT_HANDSHAKE_FAILURE, 0));
        // The peer reads the data and then the alert: no gap in the sequence.
        int32_t last;
        EXPECT_EQ("abc", read_all(&link.peer, &last));
        EXPECT_EQ(SSL_ERROR_ALERT, last);
        EXPECT_EQ(SSL_ALERT_HANDSHAKE_FAILURE, link.peer.c.last_alert_description);
    }
}

// Looks at every byte of the object, padding between the members included, so a structure passes
// only if it was wiped as a whole. A size of 0 counts as all zero.
bool all_zero(const void *p, size_t n)
{
    const uint8_t *b = static_cast<const uint8_t *>(p);
    for (size_t k = 0; k < n; k++)
        if (b[k])
            return false;
    return true;
}

TEST(SslRecord, KeySwitchesRestartSequencesAndTeardownWipes)
{
    for (uint32_t suite : {SSL_SUITE_RSA_AES_128_SHA, SSL_SUITE_ECDHE_RSA_AES_256_GCM, SSL_SUITE_RSA_RC4_128_MD5}) {
        // The GCM suite needs minor 3. The other two run under minor 1, where CBC chains its
        // records and so keeps an IV in its state.
        uint16_t minor = suite == SSL_SUITE_ECDHE_RSA_AES_256_GCM ? 3 : 1;
        Link link(suite, minor, 21);
        ASSERT_TRUE(link.ok);
        // Moves the sequence number off 0, since otherwise the check for a restart would prove
        // nothing.
        ASSERT_EQ(0, write_all(&link.client, "abc"));
        EXPECT_NE(0u, link.client.c.write_sequence);
        // A second switch of the write side: the old state is torn down, the
        // sequence numbers restart, the mark stays.
        ASSERT_EQ(1, Ssl_SwitchKeys(&link.client.c, 1));
        EXPECT_EQ(0u, link.client.c.write_sequence);
        EXPECT_EQ(0u, link.client.c.write_sequence_copy);
        EXPECT_TRUE(link.client.c.status & SSL_STATUS_WRITE_ACTIVE);
        // Tearing down wipes the state and the key record's secrets.
        Ssl_TeardownCipherState(&link.client.c, &link.client.write_state, &link.client.c.active_write);
        EXPECT_TRUE(all_zero(&link.client.write_state, sizeof link.client.write_state)) << suite;
        EXPECT_TRUE(all_zero(link.client.c.active_write.key, sizeof link.client.c.active_write.key)) << suite;
        EXPECT_TRUE(all_zero(link.client.c.active_write.mac, sizeof link.client.c.active_write.mac)) << suite;
        // The suite number is no secret, and it survives the wipe of the keys.
        EXPECT_EQ(suite, link.client.c.active_write.suite);
        link.client.c.status &= ~SSL_STATUS_WRITE_ACTIVE;
    }
    // A key record that does not fit its suite is refused.
    Link link(SSL_SUITE_ECDHE_RSA_AES_128_GCM, 3, 22);
    // Starts from a record that fits and spoils a single field, so the refusal can only be due to
    // that field. GCM in TLS 1.2 has 4 fixed nonce bytes, so 16 is wrong.
    SslKeyRecord bad = link.client_write;
    bad.iv_length = 16;
    SslCipherState state;
    EXPECT_EQ(0, Ssl_SetupCipherState(&link.client.c, &state, &bad, 1));
    // A CBC key whose MAC secret does not fit: refused, and the keyed
    // cipher is not left behind.
    Link cbc(SSL_SUITE_RSA_AES_128_SHA, 1, 23);
    SslKeyRecord short_mac = cbc.client_write;
    // SHA-1 suites take a MAC secret of 20 bytes. The cipher key is still right, so the set-up can
    // get as far as keying the cipher before it finds the fault.
    short_mac.mac_length = 10;
    // Filled with a non-zero pattern so that the zeros checked below must come from the refusal
    // and cannot have been there before.
    std::memset(&state, 0x77, sizeof state);
    EXPECT_EQ(0, Ssl_SetupCipherState(&cbc.client.c, &state, &short_mac, 1));
    EXPECT_TRUE(all_zero(&state, sizeof state));
    // Copied afresh so that the wrong IV length is gone and the key length, 20 where AES-128 takes
    // 16, is the fault being tested.
    bad = link.client_write;
    bad.key_length = 20;
    EXPECT_EQ(0, Ssl_SetupCipherState(&link.client.c, &state, &bad, 1));
    // Valid indexes end at SSL_SUITE_COUNT - 1, so this is the first one past the table and has to
    // be refused.
    bad.suite = SSL_SUITE_COUNT;
    EXPECT_EQ(0, Ssl_SetupCipherState(&link.client.c, &state, &bad, 1));
}

TEST(SslRecord, TransportFailures)
{
    struct Row {
        const char *what;
        // What the receive callback returns, and what the read must make of it. End of stream and
        // a socket error become errors of the record layer, while the socket's would-block code
        // passes through unchanged. A count larger than was asked for is taken as a failed
        // receive, because trusting it would run past the buffer.
        int32_t receive_result, want;
    } rows[] = {
        {"end of stream", 0, SSL_ERROR_CLOSED},
        {"socket error", -1, SSL_ERROR_RECEIVE},
        {"would block", SSL_ERROR_WOULD_BLOCK_SOCKET, SSL_ERROR_WOULD_BLOCK_SOCKET},
        {"more than asked", 999999, SSL_ERROR_RECEIVE},
    };
    for (const Row &r : rows) {
        Link link(SSL_SUITE_RSA_AES_128_SHA, 1, 17);
        // Static because the callback is a plain function pointer: a lambda can be converted to
        // one only if it captures nothing, and a static can be used without capture. It is
        // assigned on its own line because an initialiser would run for the first row only.
        static int32_t result;
        result = r.receive_result;
        link.client.c.receive = [](int32_t, uint8_t *, int32_t, void *) { return result; };
        EXPECT_EQ(r.want, Ssl3_ReadAppData(&link.client.c)) << r.what;
    }
    Link link(SSL_SUITE_RSA_AES_128_SHA, 1, 18);
    // A failing send has its own error code, distinct from a failed receive, so the caller can
    // tell which direction broke.
    link.client.c.send = [](int32_t, const uint8_t *, int32_t, void *) { return (int32_t)-1; };
    EXPECT_EQ(SSL_ERROR_SEND, Ssl3_WriteAppData(&link.client.c, u8("abc"), 3));
    Link none(SSL_SUITE_RSA_AES_128_SHA, 1, 19);
    // With no receive callback the read reports the general SSL_ERROR and must not call through
    // the null pointer.
    none.client.c.receive = nullptr;
    EXPECT_EQ(SSL_ERROR, Ssl3_ReadAppData(&none.client.c));
}

}  // namespace
