// tls_record_fuzz.cpp: records read and opened by the record layer, for
// every cipher family and version, with keys from the input.
//
// Input: a suite byte, a version byte, a mode byte, then 68 key bytes (MAC
// secret, key, IV), then the rest. In raw mode the rest is the byte stream
// the client receives, in pieces whose size the mode byte sets. In sealed
// mode the rest is cut at 0xFF bytes into records that a peer with the same
// keys seals (first byte of each piece: content type), one byte of each then
// flipped when the mode asks, so that the reading gets past the MAC.
#include <cstring>
#include <string>
#include <vector>

#include "engine/tls/ssl_record.h"
#include "engine/tls/ssl_suites.h"
#include "fuzz_host.h"

namespace {

// run picks an entry by its index, so adding or reordering entries changes the suite that a saved
// input selects.
const uint32_t kSuites[] = {
    SSL_SUITE_RSA_NULL_MD5,          SSL_SUITE_RSA_NULL_SHA,         SSL_SUITE_RSA_EXPORT_RC4_40_MD5,
    SSL_SUITE_RSA_EXPORT_RC2_40_MD5, SSL_SUITE_RSA_EXPORT_DES40_SHA, SSL_SUITE_RSA_RC4_128_MD5,
    SSL_SUITE_RSA_RC4_128_SHA,       SSL_SUITE_RSA_DES_SHA,          SSL_SUITE_RSA_3DES_SHA,
    SSL_SUITE_RSA_AES_128_SHA,       SSL_SUITE_RSA_AES_256_SHA,      SSL_SUITE_RSA_CAMELLIA_128_SHA,
    SSL_SUITE_RSA_CAMELLIA_256_SHA,  SSL_SUITE_ECDHE_RSA_AES_128_GCM, SSL_SUITE_ECDHE_ECDSA_AES_256_GCM,
};

// One end of a connection with all it points to. After setup, c holds raw pointers to the buffers,
// states and random of this same object, and transport points back to it, so a Side must not be
// copied, moved or have its buffers resized while in use.
struct Side {
    SslConnection c;
    std::vector<uint8_t> read_buffer, write_buffer;
    SslCipherState read_state, write_state;
    SslRandomState random;
    std::string in;
    size_t at = 0;
    // The most bytes receive hands over per call; 0 means no limit.
    size_t piece = 0;
    std::string out;
};

// Hands over the smallest of the length asked for, the bytes left and piece, and returns 0 once
// the input is used up. With 5 asked, 100 left and a piece of 3 it gives 3, so a record header can
// arrive split.
int32_t receive(int32_t, uint8_t *buffer, int32_t length, void *context)
{
    Side *s = static_cast<Side *>(context);
    size_t left = s->in.size() - s->at;
    if (!left)
        return 0;
    size_t n = (size_t)length < left ? (size_t)length : left;
    if (s->piece && n > s->piece)
        n = s->piece;
    std::memcpy(buffer, s->in.data() + s->at, n);
    s->at += n;
    return (int32_t)n;
}

// Takes all bytes at once, which lets run find each flushed record at the end of out.
int32_t send(int32_t, const uint8_t *bytes, int32_t length, void *context)
{
    static_cast<Side *>(context)->out.append((const char *)bytes, (size_t)length);
    return length;
}

// Hands the error back as the result and sends nothing to the other side.
int32_t alert(SslConnection *, int32_t, int32_t error) { return error; }

// Wires the connection to its Side and installs the keys. The memset must come first, since it
// would wipe the pointers, and the pending keys and the random state must be in place before
// Ssl_SwitchKeys.
void setup(Side *s, uint16_t minor, const SslKeyRecord &write, const SslKeyRecord &read)
{
    std::memset(&s->c, 0, sizeof s->c);
    std::memset(&s->random, 0, sizeof s->random);
    s->read_buffer.assign(SSL_READ_BUFFER_BYTES, 0);
    s->write_buffer.assign(SSL_WRITE_BUFFER_BYTES, 0);
    SslConnection *c = &s->c;
    c->major = 3;
    c->minor = minor;
    c->state = SSL_STATE_CONNECTED;
    c->read_buffer = s->read_buffer.data();
    c->write_buffer = s->write_buffer.data();
    c->read_cipher = &s->read_state;
    c->write_cipher = &s->write_state;
    c->random = &s->random;
    c->alert = alert;
    c->receive = receive;
    c->send = send;
    c->transport = s;
    c->pending_write = write;
    c->pending_read = read;
    // The fixed seed keeps a run repeatable for the same input.
    FUZZ_CHECK(Random_SeedState(&s->random, 1));
    FUZZ_CHECK(Ssl_SwitchKeys(c, 1) && Ssl_SwitchKeys(c, 0));
}

void teardown(Side *s)
{
    Ssl_TeardownCipherState(&s->c, &s->read_state, &s->c.active_read);
    Ssl_TeardownCipherState(&s->c, &s->write_state, &s->c.active_write);
}

void run(FuzzInput in)
{
    uint32_t suite = kSuites[in.Below(sizeof kSuites / sizeof *kSuites)];
    // With major 3, minor 0 to 3 stands for SSL 3.0 to TLS 1.2.
    uint16_t minor = (uint16_t)in.Below(4);
    // AEAD suites are defined only from TLS 1.2 on, so the version drawn is overridden for them.
    if (SslSuite_Cipher(suite)->flags & SSL_CIPHER_AEAD)
        minor = 3;
    uint8_t mode = in.Byte();
    SslKeyRecord keys{};
    keys.suite = suite;
    keys.mac_length = SslSuite_Mac(suite)->size;
    keys.key_length = SslSuite_Cipher(suite)->final_key;
    keys.iv_length = (SslSuite_Cipher(suite)->flags & SSL_CIPHER_STREAM) ? 0 : SslSuite_Cipher(suite)->iv;
    // The three arrays are filled whole, whatever lengths the suite uses, so the record bytes
    // start at the same input offset for every suite.
    for (uint8_t &b : keys.mac)
        b = in.Byte();
    for (uint8_t &b : keys.key)
        b = in.Byte();
    for (uint8_t &b : keys.iv)
        b = in.Byte();

    Side client, peer;
    // Both directions get the same keys, so what the peer seals with its write keys the client
    // opens with its read keys.
    setup(&client, minor, keys, keys);
    // Mode bits: 0-2 piece size, 3 renegotiation option, 4 secure renegotiation, 6 flip a byte, 7
    // sealed mode.
    client.piece = mode & 7;
    client.c.options |= (mode & 8) ? SSL_OPTION_RENEGOTIATE : 0;
    client.c.secure_renegotiation = (mode >> 4) & 1;
    if (mode & 0x80) {
        setup(&peer, minor, keys, keys);
        for (int records = 0; in.size && records < 64; records++) {
            std::string piece = in.Until(0xFF);
            // Types stay within 20 to 23: a first byte of 0x41 is 65, 65 % 4 is 1, so type 21, an
            // alert. An empty piece becomes an empty application data record.
            uint8_t type = piece.empty() ? 23 : (uint8_t)(SSL_CHANGE_CIPHER_SPEC + (uint8_t)piece[0] % 4);
            if (!piece.empty())
                piece.erase(0, 1);
            uint8_t *data = Ssl_BeginRecord(&peer.c, type);
            FUZZ_CHECK(data != nullptr);
            int32_t n = (int32_t)piece.size();
            // A longer piece is cut to the room in the record; the excess is dropped, not carried
            // over.
            if (n > Ssl_RecordDataRoom(&peer.c))
                n = Ssl_RecordDataRoom(&peer.c);
            std::memcpy(data, piece.data(), (size_t)n);
            Ssl_EndRecord(&peer.c, n);
            size_t before = peer.out.size();
            FUZZ_CHECK(Ssl3_FlushRecord(&peer.c, 0) == SSL_OK);
            // Adding 5 skips the record header, so type, version and length stay valid and the
            // damage lands in the body. With n = 10 and a 32-byte body, the byte at before + 15
            // changes. Requiring n > 0 keeps the modulus from being zero.
            if ((mode & 0x40) && n > 0)
                peer.out[before + 5 + (size_t)n % (peer.out.size() - before - 5)] ^= 1;
        }
        client.in = peer.out;
        teardown(&peer);
    } else {
        client.in = in.Rest();
    }
    for (int steps = 0; steps < 4096; steps++) {
        int32_t r = Ssl3_ReadAppData(&client.c);
        // Checked after failed reads too, since an error must also leave the record fields
        // consistent.
        FUZZ_CHECK(Ssl_CheckRecordFields(&client.c));
        if (r == SSL_OK) {
            FUZZ_CHECK(client.c.data_left > 0);
            FUZZ_CHECK(client.c.data_offset >= SSL_HEADER_BYTES);
            FUZZ_CHECK((size_t)client.c.data_offset + (size_t)client.c.data_left <= client.read_buffer.size());
            FUZZ_CHECK(client.c.data_left <= SSL_MAX_BODY_TLS12);
            // Marks the data as consumed, so that the next read goes on to a new record.
            client.c.data_left = 0;
            continue;
        }
        // A blocked read is retried only while input remains and the connection is still up; the
        // step limit ends the loop in any case.
        if (r == SSL_WOULD_BLOCK && client.at < client.in.size() && client.c.state == SSL_STATE_CONNECTED)
            continue;
        break;
    }
    teardown(&client);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    if (size > (1u << 18))
        return 0;
    FuzzHost_Run([&] { run(FuzzInput{data, size}); });
    return 0;
}
