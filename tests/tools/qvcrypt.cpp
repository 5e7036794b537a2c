// qvcrypt: the engine's cryptography from the command line.
//
//   qvcrypt dgst md2|md5|sha1|sha256|sha384|sha512     digest of stdin, in hex
//   qvcrypt hmac ALG KEYHEX                            HMAC of stdin, in hex
//   qvcrypt enc|dec CIPHER KEYHEX IVHEX                stdin to stdout, whole
//                                                      blocks, no padding
//   qvcrypt x509 FILE                                  one "name: value" line per field
//   qvcrypt match FILE HOST                            "match" or "no match",
//                                                      with libpsl's public suffixes
//   qvcrypt gcm enc|dec KEYHEX NONCEHEX AADHEX         AES-GCM, stdin to stdout; enc
//                                                      appends the 16-byte tag, dec
//                                                      takes it and fails on a bad one
//   qvcrypt x25519 SCALARHEX POINTHEX                  X25519 result in hex; fails
//                                                      on an all-zero result
//   qvcrypt verify [--trust DIR] [--host NAME] [--time YYYYMMDDHHMMSSZ] CHAIN.pem
//                                                      the chain's flags, then one line per
//                                                      certificate; exit 2 when flags are set
//   qvcrypt prf tls10|sha256|sha384 SECRETHEX LABEL SEEDHEX LENGTH   TLS PRF output in hex
//   qvcrypt trust DIR|FILE                             the system roots provider over a trust
//                                                      folder or bundle: one subject a line, a count
//   qvcrypt asn1 TYPE FILE                             one line per decoded element, as
//                                                      openssl asn1parse -i writes them
//   qvcrypt p12 FILE [PASSWORD]                        PKCS #12 (or PKCS #7) import: each
//                                                      state, the certificates, the key
//   qvcrypt store-dec --secret FILE IN                 a store file of the browser deciphered
//                                                      under the installation secret FILE:
//                                                      re3_cpac.sav with its counts and
//                                                      lengths kept, a plain password image
//                                                      as it is, any other file whole
//
// CIPHER is rc4, rc2-cbc, des-cbc, des-ede-cbc, des-ede3-cbc, aes-cbc or
// camellia-cbc (AES and Camellia take the key size from the key). FILE is
// DER or PEM. Bad input gives a message on stderr and exit status 1.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/handle_heap.h"
#include "engine/tls/crypto/aes_gcm.h"
#include "engine/tls/crypto/cipher.h"
#include "engine/tls/crypto/hash.h"
#include "engine/tls/crypto/x25519.h"
#include "engine/tls/pki/asn1.h"
#include "shell/host/host_stores.h"
#include "engine/tls/pki/cert_chain.h"
#include "engine/tls/pki/cert_store.h"
#include "engine/tls/pki/certificate.h"
#include "engine/tls/pki/pem.h"
#include "engine/tls/pki/pkcs12.h"
#include "engine/tls/pki/system_roots.h"
#include "engine/tls/ssl_keys.h"
#include "support/psl_host.h"
#include "support/test_host.h"

// Runs the cryptographic command named by the first argument and turns its outcome into the exit
// status. main starts the test host's heap, hands the whole argument list to one handler and stops
// the host afterwards, so a handler finds its own arguments from argv[2] on. Handlers check their
// arguments, decode hex through unhex or files through load_der, call the engine and print the
// result. Bad input goes through fail, which writes to standard error and gives back 1 for the
// handler to return.
static int fail(const char *message)
{
    std::fprintf(stderr, "qvcrypt: %s\n", message);
    return 1;
}

// Collects the stream in pieces of up to 64 KB, so no size is needed beforehand and a pipe works
// as well as a file.
static std::string read_all(FILE *f)
{
    std::string data;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        data.append(buffer, n);
    return data;
}

// Turns pairs of hex digits into bytes: "0aff" gives 0x0a and 0xff. An odd length is refused. An
// empty text is accepted and gives no bytes, so a caller that needs a certain length must test it.
// After a failure out may hold the bytes before the bad pair.
static bool unhex(const char *text, std::string *out)
{
    size_t n = std::strlen(text);
    if (n % 2)
        return false;
    out->clear();
    for (size_t k = 0; k < n; k += 2) {
        unsigned v;
        // sscanf alone would accept a blank or a sign within the pair, so both characters are
        // tested first.
        if (!std::isxdigit((unsigned char)text[k]) || !std::isxdigit((unsigned char)text[k + 1]) ||
            std::sscanf(text + k, "%2x", &v) != 1)
            return false;
        out->push_back((char)v);
    }
    return true;
}

// end is a parameter so that a value can stand inside a line: print_name passes an empty text.
static void print_hex(const uint8_t *p, size_t n, const char *end = "\n")
{
    for (size_t k = 0; k < n; k++)
        std::printf("%02x", p[k]);
    std::fputs(end, stdout);
}

static int hash_id(const char *name)
{
    // The place of a name is the id handed to the hash functions, so the order must follow the
    // HASH_ ids. The search starts at 1, so an empty name gives -1 and not 0.
    static const char *const NAMES[HASH_ID_COUNT] = {"", "md2", "md5", "sha1", "sha256", "sha384", "sha512"};
    for (int k = 1; k < HASH_ID_COUNT; k++)
        if (!std::strcmp(name, NAMES[k]))
            return k;
    return -1;
}

static int digest(int argc, char **argv)
{
    // A wrong argument count shares the -1 of an unknown name, and argv[2] is read only when it is
    // there.
    int id = argc == 3 ? hash_id(argv[2]) : -1;
    if (id < 0)
        return fail("usage: qvcrypt dgst md2|md5|sha1|sha256|sha384|sha512");
    std::string data = read_all(stdin);
    uint8_t out[HASH_MAX_DIGEST];
    // The buffer has room for the longest digest; the returned length says how much of it to
    // print.
    int n = Hash_Compute((uint32_t)id, data.data(), (uint32_t)data.size(), out);
    print_hex(out, (size_t)n);
    return 0;
}

static int hmac(int argc, char **argv)
{
    int id = argc == 4 ? hash_id(argv[2]) : -1;
    std::string key;
    // id is tested first: it is negative for a wrong argument count, and then argv[3] is not read.
    if (id < 0 || !unhex(argv[3], &key))
        return fail("usage: qvcrypt hmac ALG KEYHEX");
    HmacContext h;
    // The key is set before standard input is read, so a refused key ends the command without
    // waiting for data.
    if (!Hmac_Init(&h, (uint32_t)id, key.data(), (int32_t)key.size()))
        return fail("cannot key the HMAC");
    std::string data = read_all(stdin);
    uint8_t out[HASH_MAX_DIGEST];
    Hmac_Compute(&h, data.data(), (uint32_t)data.size(), out);
    print_hex(out, (size_t)h.hash.digest_size);
    return 0;
}

static int crypt(int argc, char **argv, bool encrypt)
{
    static const struct {
        const char *name;
        uint32_t algorithm;
        // The unit that the IV and the input are measured against. The 1 of rc4 makes an input of
        // any length count as whole.
        int32_t block;
    } CIPHERS[] = {
        {"rc4", CIPHER_RC4, 1},
        {"rc2-cbc", CIPHER_CBC | BLOCK_RC2, 8},
        {"des-cbc", CIPHER_CBC | BLOCK_DES, 8},
        {"des-ede-cbc", CIPHER_CBC | BLOCK_DES2, 8},
        {"des-ede3-cbc", CIPHER_CBC | BLOCK_DES3, 8},
        {"aes-cbc", CIPHER_CBC | BLOCK_AES, 16},
        {"camellia-cbc", CIPHER_CBC | BLOCK_CAMELLIA, 16},
    };
    if (argc != 5)
        return fail("usage: qvcrypt enc|dec CIPHER KEYHEX IVHEX");
    int found = -1;
    // The 7 is the number of rows in CIPHERS and must grow with the table, or a new row is never
    // found.
    for (int k = 0; k < 7; k++)
        if (!std::strcmp(argv[2], CIPHERS[k].name))
            found = k;
    std::string key, iv;
    if (found < 0)
        return fail("unknown cipher");
    if (!unhex(argv[3], &key) || !unhex(argv[4], &iv))
        return fail("key and IV must be hexadecimal");
    int32_t block = CIPHERS[found].block;
    // A cipher with a block of 1 skips this test, so the IV argument of rc4 must be given but may
    // be empty as far as this function goes.
    if (block > 1 && (int32_t)iv.size() != block)
        return fail("the IV must be one block long");
    std::string data = read_all(stdin);
    // Nothing is padded, so 20 bytes for aes-cbc leave 20 % 16 = 4 and are refused.
    if (data.size() % (size_t)block)
        return fail("the input must be whole blocks");
    CipherParams p = {CIPHERS[found].algorithm, encrypt ? 1u : 0u, reinterpret_cast<const uint8_t *>(key.data()),
                      (int32_t)key.size(), reinterpret_cast<const uint8_t *>(iv.data()), (int32_t)iv.size()};
    // The algorithm number alone does not fix the key size of AES and Camellia, so a wrong length
    // gets its own message here. The key sizes of the other ciphers are left to Cipher_Init.
    if ((CIPHERS[found].algorithm & 0xffff) >= BLOCK_AES && key.size() != 16 && key.size() != 24 && key.size() != 32 &&
        !(CIPHERS[found].algorithm & CIPHER_STREAM))
        return fail("the key must be 16, 24 or 32 bytes");
    CipherOps ops;
    if (!Cipher_Init(&ops, &p))
        return fail("the cipher refused the key or IV");
    std::vector<uint8_t> out(data.size() + 16);
    // The whole input is in memory and made of whole blocks, so a single update does it. n is the
    // number of bytes to write out.
    int32_t n = ops.update(&ops.context, reinterpret_cast<const uint8_t *>(data.data()), (int32_t)data.size(), out.data());
    ops.clear(&ops.context);
    std::fwrite(out.data(), 1, (size_t)n, stdout);
    return 0;
}

// The DER of a file that holds DER or the first PEM block.
static bool load_der(const char *path, std::string *der)
{
    FILE *f = std::fopen(path, "rb");
    if (!f)
        return false;
    std::string data = read_all(f);
    std::fclose(f);
    // Without a BEGIN line the bytes are taken as DER as they stand. Only emptiness is refused
    // here; whether they decode is for the caller to find out.
    size_t begin = data.find("-----BEGIN ");
    if (begin == std::string::npos) {
        *der = data;
        return !data.empty();
    }
    // The body starts at the line break after BEGIN because the letters of a label such as
    // "CERTIFICATE" are base64 characters too and would be decoded with it.
    size_t body = data.find('\n', begin), end = data.find("-----END ", begin);
    if (body == std::string::npos || end == std::string::npos || end < body)
        return false;
    static const std::string ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    der->clear();
    uint32_t bits = 0;
    int count = 0;
    for (size_t k = body; k < end; k++) {
        // Characters outside the alphabet are stepped over, which covers line breaks and the =
        // padding. Bits left at the end that do not fill a byte are dropped.
        size_t v = ALPHABET.find(data[k]);
        if (v == std::string::npos)
            continue;
        bits = bits << 6 | (uint32_t)v;
        count += 6;
        // Each character adds 6 bits, and a byte is taken off the top once 8 are there: after two
        // characters count is 12, one byte goes out and 4 bits stay. Older bits shift out of the
        // word unused, as no more than 12 are needed at a time.
        if (count >= 8) {
            count -= 8;
            der->push_back((char)(bits >> count & 255));
        }
    }
    return !der->empty();
}

static void print_time(const char *label, const DateTime &t)
{
    DateFields f;
    Date_ToFields(&t, &f);
    // DateFields counts months from 0, so 1 is added for print; parse_time takes it off again in
    // the other direction.
    std::printf("%s: %04d-%02d-%02d %02d:%02d:%02dZ\n", label, f.year, f.month + 1, f.day, f.hour, f.minute, f.second);
}

// cursor is taken by value, so walking the name leaves the certificate's own cursor where it was.
static void print_name(const char *label, NameCursor cursor)
{
    // Indexed by the cursor's attribute_type, 0 to 7; a type outside that range is printed as "?".
    static const char *const TYPES[] = {"C", "ST", "L", "street", "O", "OU", "CN", "emailAddress"};
    std::printf("%s:", label);
    const uint8_t *value;
    if (CertName_Open(&cursor, DER_ATTRIBUTE_ANY))
        for (int32_t n; (n = CertName_Next(&cursor, &value)) >= 0;) {
            int32_t t = cursor.attribute_type;
            std::printf(" %s=", t >= 0 && t <= 7 ? TYPES[t] : "?");
            // These two string types use two and four bytes a character, which would put zero
            // bytes into the line, so they are printed as hex.
            if (cursor.string_type == DER_BMP_STRING || cursor.string_type == DER_UNIVERSAL_STRING)
                print_hex(value, (size_t)n, "");
            else
                std::fwrite(value, 1, (size_t)n, stdout);
        }
    std::printf("\n");
}

// Reads the certificate of a file into c (freed by the caller); a
// message and null when it cannot be read.
static Certificate *load_certificate(const char *path, std::string *der)
{
    if (!load_der(path, der)) {
        fail("cannot read the file");
        return nullptr;
    }
    Certificate *c = Cert_New(0);
    if (!c) {
        fail("out of memory");
        return nullptr;
    }
    // The bytes stay in the caller's der, which the callers keep in scope for as long as they use
    // the certificate.
    if (Cert_Parse(c, reinterpret_cast<const uint8_t *>(der->data()), (int32_t)der->size()) != 0) {
        Cert_Free(c);
        fail("not a readable certificate");
        return nullptr;
    }
    return c;
}

static int x509(int argc, char **argv)
{
    std::string der;
    if (argc != 3)
        return fail("usage: qvcrypt x509 FILE (DER or PEM)");
    Certificate *c = load_certificate(argv[2], &der);
    // load_certificate has printed its own message by now, so only the status is passed on.
    if (!c)
        return 1;
    std::printf("version: %d\nserial: ", c->version);
    print_hex(c->serial.bytes, (size_t)c->serial.length);
    std::printf("signature algorithm: 0x%x\n", c->signature_algorithm);
    print_name("issuer", c->issuer);
    print_time("not before", c->not_before);
    print_time("not after", c->not_after);
    print_name("subject", c->subject);
    std::printf("modulus: ");
    print_hex(c->public_key.part[RSA_MODULUS].bytes, (size_t)c->public_key.part[RSA_MODULUS].length);
    std::printf("exponent: ");
    print_hex(c->public_key.part[RSA_PUBLIC_EXPONENT].bytes, (size_t)c->public_key.part[RSA_PUBLIC_EXPONENT].length);
    std::printf("flags: 0x%x\nca: %d\npath length: %d\nkey usage: 0x%x\nextended key usage: 0x%x\n", c->flags, c->ca,
                c->path_length, c->key_usage, c->extended_key_usage);
    std::printf("distribution points: %d\npolicies: %d\n", c->distribution_point_count, c->policy_count);
    Cert_Free(c);
    return 0;
}

static int match(int argc, char **argv)
{
    std::string der;
    if (argc != 4)
        return fail("usage: qvcrypt match FILE HOST");
    // The suffix list is installed before the match that consults it; without one the command
    // stops and gives no answer.
    if (!PslHost_Install())
        return fail("libpsl has no public-suffix list");
    Certificate *c = load_certificate(argv[2], &der);
    if (!c)
        return 1;
    int result = Cert_MatchHost(c, argv[3], 1);
    Cert_Free(c);
    // Both answers end with status 0, so a script must read the text. Status 1 is left for input
    // that could not be compared.
    std::printf("%s\n", result == CERT_MATCH ? "match" : "no match");
    return 0;
}

// AES-GCM and X25519.
static int gcm(int argc, char **argv)
{
    std::string key, nonce, aad;
    // With a wrong argument count seal is false, and the first test below ends the command before
    // it reads argv.
    bool seal = argc == 6 && !std::strcmp(argv[2], "enc");
    if (argc != 6 || (!seal && std::strcmp(argv[2], "dec")) || !unhex(argv[3], &key) || !unhex(argv[4], &nonce) ||
        !unhex(argv[5], &aad))
        return fail("usage: qvcrypt gcm enc|dec KEYHEX NONCEHEX AADHEX");
    AesGcmKey k;
    if (!AesGcm_SetKey(&k, reinterpret_cast<const uint8_t *>(key.data()), (int32_t)key.size()))
        return fail("the key must be 16, 24 or 32 bytes");
    std::string data = read_all(stdin);
    // Room for the larger case: with a 16-byte tag, sealing 20 bytes writes 36 and opening 36
    // writes 20.
    std::vector<uint8_t> out(data.size() + AES_GCM_TAG);
    const uint8_t *n = reinterpret_cast<const uint8_t *>(nonce.data()), *a = reinterpret_cast<const uint8_t *>(aad.data());
    const uint8_t *in = reinterpret_cast<const uint8_t *>(data.data());
    int ok = seal ? AesGcm_Seal(&k, n, nonce.size(), a, aad.size(), in, data.size(), out.data())
                  : AesGcm_Open(&k, n, nonce.size(), a, aad.size(), in, data.size(), out.data());
    // Cleared before the result is looked at, so that the failing path leaves no key behind
    // either.
    AesGcm_ClearKey(&k);
    if (!ok)
        return fail(seal ? "the nonce must not be empty" : "bad tag (or input shorter than a tag)");
    // The subtraction relies on AesGcm_Open having refused an input shorter than a tag. Text whose
    // tag did not match has also ended above and is not written.
    std::fwrite(out.data(), 1, seal ? data.size() + AES_GCM_TAG : data.size() - AES_GCM_TAG, stdout);
    return 0;
}

static int x25519(int argc, char **argv)
{
    std::string scalar, point;
    // X25519_Agree takes no lengths, so both sizes must be settled here. They are tested after
    // unhex has filled the strings.
    if (argc != 4 || !unhex(argv[2], &scalar) || !unhex(argv[3], &point) || scalar.size() != X25519_SIZE ||
        point.size() != X25519_SIZE)
        return fail("usage: qvcrypt x25519 SCALARHEX POINTHEX (32 bytes each)");
    uint8_t out[X25519_SIZE];
    if (!X25519_Agree(out, reinterpret_cast<const uint8_t *>(scalar.data()), reinterpret_cast<const uint8_t *>(point.data())))
        return fail("the result is all zeros (a point of small order)");
    print_hex(out, sizeof out);
    return 0;
}

// ---- verify ----------------------------------------------------------------

// YYYYMMDDHHMMSSZ as a time; false when the text is not one.
static bool parse_time(const char *text, DateTime *out)
{
    // The fixed length makes the offsets constant: year at 0, month at 4, day at 6, hour at 8,
    // minute at 10, second at 12 and the Z at 14.
    if (std::strlen(text) != 15 || text[14] != 'Z')
        return false;
    int v[6];
    const int widths[6] = {4, 2, 2, 2, 2, 2};
    for (int k = 0, at = 0; k < 6; at += widths[k++]) {
        v[k] = 0;
        for (int i = 0; i < widths[k]; i++) {
            if (!std::isdigit((unsigned char)text[at + i]))
                return false;
            v[k] = v[k] * 10 + (text[at + i] - '0');
        }
    }
    // Each field is tested by itself: the day is held to 31 whatever the month, and a second of 60
    // is refused.
    if (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] > 23 || v[4] > 59 || v[5] > 59)
        return false;
    // The month goes from 1-12 in the text to 0-11 in DateFields. The fields set to 0 have no part
    // in the text.
    DateFields f = {v[0], v[1] - 1, v[2], 0, 0, v[3], v[4], v[5], 0};
    return Date_FromFields(&f, out) == 1;
}

static int verify(int argc, char **argv)
{
    static const char *const USAGE =
        "usage: qvcrypt verify [--trust DIR] [--host NAME] [--time YYYYMMDDHHMMSSZ] CHAIN.pem";
    const char *trust = nullptr, *host = nullptr, *time = nullptr, *chain = nullptr;
    for (int k = 2; k < argc; k++) {
        std::string arg = argv[k];
        // An option in last place has no value and fails this test. As it starts with two dashes
        // it fails the next one too and ends in the usage message, as does a second file name.
        if ((arg == "--trust" || arg == "--host" || arg == "--time") && k + 1 < argc) {
            const char *value = argv[++k];
            (arg == "--trust" ? trust : arg == "--host" ? host : time) = value;
        } else if (arg.compare(0, 2, "--") != 0 && !chain) {
            chain = argv[k];
        } else {
            return fail(USAGE);
        }
    }
    if (!chain)
        return fail(USAGE);
    DateTime now;
    // A time given on the command line replaces the clock, so that a chain can be checked as of a
    // fixed moment with a repeatable result.
    if (time ? !parse_time(time, &now) : !Date_Now(&now))
        return fail(time ? "--time is not YYYYMMDDHHMMSSZ" : "no current time");
    FILE *f = std::fopen(chain, "rb");
    if (!f)
        return fail("cannot read the chain file");
    std::string text = read_all(f);
    std::fclose(f);

    CertList *list = CertList_New(CERT_LIST_SERVER);
    if (!list)
        return fail("out of memory");
    // One buffer serves each certificate in turn, so the list must not keep pointing into it.
    std::vector<uint8_t> der(CERT_LIST_MAX_DER);
    int64_t offset = 0;
    // offset carries the place in the text from one call to the next. The end value is tested in
    // the loop condition, before a negative n is taken for a block that does not decode.
    for (int32_t n; (n = Pem_NextCertificate(reinterpret_cast<const uint8_t *>(text.data()), (int64_t)text.size(),
                                             &offset, der.data(), (int32_t)der.size())) != PEM_NONE_LEFT;) {
        // The tests run from left to right: a block that did not decode is not added, and nothing
        // is added to a full list.
        if (n < 0 || CertList_Length(list) >= CERT_LIST_MAX_ENTRIES || CertList_AddDer(list, der.data(), n, 0) < 0) {
            CertList_Free(list);
            return fail(n < 0 ? "a certificate block of the chain does not decode" : "too many certificates");
        }
    }
    if (CertList_Length(list) == 0) {
        CertList_Free(list);
        return fail("no certificate in the chain file");
    }
    // trust is null without --trust and is passed on like that, which leaves the choice of the
    // folder to SystemRoots_New.
    CertProvider *roots = SystemRoots_New(trust);
    CertProvider *providers[CERT_STORE_PROVIDERS] = {};
    CertStore store = {};
    store.providers = providers;
    // The provider must be registered before the store is opened; the chain of tests keeps that
    // order and stops at the first failure.
    if (!roots || CertStore_RegisterProvider(providers, CERT_PROVIDER_SYSTEM, roots) != 0 ||
        CertStore_Open(&store, CERT_OPEN_READ) != 0) {
        CertList_Free(list);
        SystemRoots_Free(roots);
        return fail("cannot open the trusted roots");
    }
    uint32_t flags = CertStore_VerifyServerChain(&store, list, CHAIN_OPT_DEFAULT, host, &now);
    // Read after the check and not before, because the loop below also allows for a last entry
    // that came from the store and not from the chain file.
    int32_t n = CertList_Length(list);
    std::printf("flags: 0x%08x%s\n", flags, host ? "" : " (no host given)");
    for (int32_t i = 0; i < n; i++) {
        CertListEntry entry;
        Certificate *c = nullptr;
        CertList_GetEntry(list, i, &entry);
        char label[64];
        std::snprintf(label, sizeof label, "%d 0x%08x%s", i, entry.verification,
                      (entry.flags & CERT_ENTRY_FROM_STORE) && i == n - 1 ? " root" : "");
        if (CertList_GetCertificate(list, i, &c) == 0) {
            print_name(label, c->subject);
            CertList_ReleaseCertificate(list, c);
        } else {
            std::printf("%s: unreadable\n", label);
        }
    }
    // The store calls into the roots provider, so it is closed first and the provider is freed
    // last.
    CertStore_Close(&store);
    CertList_Free(list);
    SystemRoots_Free(roots);
    // The 2 sets a chain that was checked and drew flags apart from the 1 of input that could not
    // be checked at all.
    return flags ? 2 : 0;
}

// The TLS PRFs.
static int prf(int argc, char **argv)
{
    std::string secret, seed;
    char *end = nullptr;
    // With a wrong argument count length is -1 and end stays null, so the test below refuses the
    // call without touching argv.
    long length = argc == 7 ? std::strtol(argv[6], &end, 10) : -1;
    bool tls10 = argc == 7 && !std::strcmp(argv[2], "tls10");
    // hash_id gives -1 for tls10, which the tls10 flag lets through below. Names such as md5 have
    // an id but are refused there, since only SHA-256 and SHA-384 are offered.
    int hash = argc == 7 ? hash_id(argv[2]) : -1;
    if (argc != 7 || (!tls10 && hash != HASH_SHA256 && hash != HASH_SHA384) || !unhex(argv[3], &secret) ||
        !unhex(argv[5], &seed) || !end || *end || length < 0 || length > SSL_PRF_MAX_OUTPUT)
        return fail("usage: qvcrypt prf tls10|sha256|sha384 SECRETHEX LABEL SEEDHEX LENGTH");
    // One byte more than asked for, so that a length of 0 still gives a real buffer.
    std::vector<uint8_t> out((size_t)length + 1);
    const uint8_t *s = reinterpret_cast<const uint8_t *>(secret.data());
    const uint8_t *d = reinterpret_cast<const uint8_t *>(seed.data());
    int ok = tls10 ? Tls10_Prf(s, (int32_t)secret.size(), argv[4], d, (int32_t)seed.size(), out.data(), (int32_t)length)
                   : Tls12_Prf((uint32_t)hash, s, (int32_t)secret.size(), argv[4], d, (int32_t)seed.size(), out.data(),
                               (int32_t)length);
    if (!ok)
        return fail("label, seed or secret too long");
    print_hex(out.data(), (size_t)length);
    return 0;
}

// ---- trust: what the system roots provider loads ---------------------------

// A subject in openssl's one-line form ("O = Roots88, CN = Test Root A");
// bytes outside printable ASCII as \XX.
static void print_subject(const uint8_t *name, int32_t length)
{
    static const char *const TYPES[] = {"C", "ST", "L", "street", "O", "OU", "CN", "emailAddress"};
    NameCursor cursor;
    // The cursor is built here from a bare name, not taken from a parsed certificate, so the
    // fields not set below must start at zero.
    std::memset(&cursor, 0, sizeof cursor);
    cursor.name = name;
    cursor.length = length;
    const uint8_t *value;
    const char *separator = "";
    if (CertName_Open(&cursor, DER_ATTRIBUTE_ANY))
        for (int32_t n; (n = CertName_Next(&cursor, &value)) >= 0; separator = ", ") {
            int32_t t = cursor.attribute_type;
            std::printf("%s%s = ", separator, t >= 0 && t <= 7 ? TYPES[t] : "?");
            // Escaping keeps a subject on one line: a line break inside a value comes out as \0A.
            for (int32_t k = 0; k < n; k++)
                if (value[k] >= 0x20 && value[k] < 0x7f)
                    std::putchar(value[k]);
                else
                    std::printf("\\%02X", value[k]);
        }
    std::printf("\n");
}

static int trust(int argc, char **argv)
{
    if (argc != 3)
        return fail("usage: qvcrypt trust DIR|FILE");
    int64_t size = 0;
    uint64_t identity[2];
    const HostTrustFiles &files = HostTrustFileServices;
    // The path is looked up first so that a wrong one gets its own message, apart from a folder in
    // which no certificate loads.
    if (!files.stat || files.stat(files.ctx, argv[2], &size, identity) == TRUST_PATH_NONE)
        return fail("no such file or folder");
    CertProvider *p = SystemRoots_New(argv[2]);
    if (!p)
        return fail("path too long or no memory");
    uintptr_t session = 0, cursor = 0;
    int status = 0;
    // No CertStore stands in front of the provider here, so its functions are called directly and
    // in their order: open, begin, then next, get and release for each entry, then end and close.
    if (p->open(p, CERT_OPEN_READ, &session) != CERT_STORE_OK) {
        SystemRoots_Free(p);
        return fail("no memory");
    }
    StoreFilter all = {0x1f, STORE_MATCH_ANY, nullptr, 0, nullptr, nullptr};
    int32_t count = 0, id;
    if (p->begin(p, session, &cursor) == CERT_STORE_OK) {
        // next gives only an id. get lends the entry, whose bytes are printed before release gives
        // it back. An entry that get refuses is left out of the count.
        while (p->next(p, session, cursor, &all, &id) == CERT_STORE_OK) {
            StoreEntry e;
            if (p->get(p, session, id, &e) != CERT_STORE_OK)
                continue;
            print_subject(e.der + e.subject_offset, e.subject_length);
            p->release(p, session, id, &e);
            count++;
        }
        p->end(p, session, cursor);
    }
    std::printf("certificates: %d, skipped: %d\n", count, SystemRoots_Skipped(p));
    // The failure is only noted in status, so that close and free below still run.
    if (count == 0)
        status = fail("no certificate loaded");
    p->close(p, session);
    SystemRoots_Free(p);
    return status;
}

// --- asn1 and p12 ------------------------------------------------------

static const struct {
    const char *name;
    // asn1_command takes both the number of slots and the decoding template from this value.
    Asn1Name type;
} ASN1_TYPES[] = {
    {"pfx", ASN1_PFX}, {"authsafe", ASN1_AUTHENTICATED_SAFE}, {"safecontents", ASN1_SAFE_CONTENTS},
    {"safebag", ASN1_SAFE_BAG}, {"contentinfo", ASN1_CONTENT_INFO}, {"signeddata", ASN1_SIGNED_DATA},
    {"encrypteddata", ASN1_ENCRYPTED_DATA}, {"certificate", ASN1_CERTIFICATE}, {"crl", ASN1_CERTIFICATE_LIST},
    {"privatekeyinfo", ASN1_PRIVATE_KEY_INFO}, {"encryptedprivatekeyinfo", ASN1_ENCRYPTED_PRIVATE_KEY_INFO},
    {"rsaprivatekey", ASN1_RSA_PRIVATE_KEY}, {"rsapublickey", ASN1_RSA_PUBLIC_KEY}, {"name", ASN1_NAME},
    {"algorithm", ASN1_ALGORITHM_IDENTIFIER}, {"pbes2", ASN1_PBES2_PARAMS}, {"macdata", ASN1_MAC_DATA},
    {"any", ASN1_ANY},
};

// buffer must hold 32 bytes and is written only for tags outside the table. Otherwise a constant
// text comes back, so the caller must use the result and not buffer.
static const char *tag_text(uint32_t tag, char *buffer)
{
    static const char *const UNIVERSAL[31] = {
        "EOC", "BOOLEAN", "INTEGER", "BIT STRING", "OCTET STRING", "NULL", "OBJECT", "OBJECT DESCRIPTOR",
        "EXTERNAL", "REAL", "ENUMERATED", "EMBEDDED PDV", "UTF8STRING", "RELATIVE OID", "<ASN1 14>", "<ASN1 15>",
        "SEQUENCE", "SET", "NUMERICSTRING", "PRINTABLESTRING", "T61STRING", "VIDEOTEXSTRING", "IA5STRING",
        "UTCTIME", "GENERALIZEDTIME", "GRAPHICSTRING", "VISIBLESTRING", "GENERALSTRING", "UNIVERSALSTRING",
        "<ASN1 29>", "BMPSTRING"};
    uint32_t number = tag & ASN1_TAG_NUMBER_MASK, cls = tag >> ASN1_CLASS_SHIFT;
    // The table covers universal numbers 0 to 30: 16 gives "SEQUENCE". Other tags show class and
    // number, as "cont [ 0 ]" for context-specific 0.
    if (cls == ASN1_CLASS_UNIVERSAL && number < 31)
        return UNIVERSAL[number];
    static const char *const CLASSES[4] = {"univ", "appl", "cont", "priv"};
    std::snprintf(buffer, 32, "%s [ %u ]", CLASSES[cls], number);
    return buffer;
}

// Prints every present slot as openssl asn1parse -i prints an element:
// offset, depth (slots that enclose it), header and content lengths.
static void print_slots(const std::vector<Asn1Slot> &slots, const uint8_t *base)
{
    std::vector<const Asn1Slot *> present;
    for (const Asn1Slot &s : slots) {
        // Several slots can refer to the same element. The first present one is kept, so that an
        // element gets one line.
        bool seen = false;
        for (const Asn1Slot *p : present)
            seen |= p->pointer == s.pointer;
        if (Asn1_Present(&s) && !seen)
            present.push_back(&s);
    }
    // Slots lie in template order. Sorting by address gives the order of the file, as the slots
    // point into one buffer.
    std::sort(present.begin(), present.end(), [](const Asn1Slot *a, const Asn1Slot *b) { return a->pointer < b->pointer; });
    for (const Asn1Slot *s : present) {
        int depth = 0;
        // Counts the elements that enclose this one: an element at 0 with 10 bytes in all holds
        // one at 2, but not one at 10, which is its neighbour. An element without a slot adds no
        // depth.
        for (const Asn1Slot *p : present)
            depth += p->pointer < s->pointer && s->pointer < p->pointer + Asn1_TotalSize(p);
        uint32_t tag;
        int32_t length;
        // The tag is read from the encoded bytes, so the line shows what the file holds and not
        // what the template names.
        Asn1_ReadIdentifier(s->pointer, Asn1_TotalSize(s), &tag, &length);
        char buffer[32], l[16];
        // An indefinite element carries no length in its header, so there is no number to print.
        if (s->header & ASN1_INDEFINITE)
            std::snprintf(l, sizeof(l), "inf");
        else
            std::snprintf(l, sizeof(l), "%4u", s->length);
        // The star takes depth as the width of an empty text, which indents the tag name by that
        // many blanks.
        std::printf("%5ld:d=%-2d hl=%d l=%s %s: %*s%s", (long)(s->pointer - base), depth,
                    s->header & ASN1_HEADER_LENGTH_MASK, l, (tag & ASN1_CONSTRUCTED) ? "cons" : "prim", depth, "",
                    tag_text(tag, buffer));
        // 6 is the whole tag of a primitive universal OBJECT, so a class or constructed bit makes
        // the test fail. The number printed is the engine's own id; an identifier without one
        // prints nothing.
        int32_t oid = (tag == 6) ? Asn1_OidId(s) : -1;
        if (oid >= 0)
            std::printf(" :%d", oid);
        std::printf("\n");
    }
}

static int asn1_command(int argc, char **argv)
{
    // The names repeat those of ASN1_TYPES, so a row added there must be added here as well.
    const char *usage = "usage: qvcrypt asn1 pfx|authsafe|safecontents|safebag|contentinfo|signeddata|"
                        "encrypteddata|certificate|crl|privatekeyinfo|encryptedprivatekeyinfo|rsaprivatekey|"
                        "rsapublickey|name|algorithm|pbes2|macdata|any FILE";
    if (argc != 4)
        return fail(usage);
    const Asn1Name *type = nullptr;
    for (const auto &t : ASN1_TYPES)
        if (!std::strcmp(argv[2], t.name))
            type = &t.type;
    if (!type)
        return fail(usage);
    std::string der;
    if (!load_der(argv[3], &der))
        return fail("cannot read the file");
    // The count and the template must come from the same type, as Asn1_Decode fills the slots the
    // template asks for. The slots point into der, which must stay unchanged until they are
    // printed.
    std::vector<Asn1Slot> slots(Asn1SlotCount(*type));
    const uint8_t *base = reinterpret_cast<const uint8_t *>(der.data());
    int32_t r = Asn1_Decode(asn1(*type), base, (int64_t)der.size(), slots.data());
    if (r != 0) {
        std::fprintf(stderr, "qvcrypt: not a %s (%d)\n", argv[2], r);
        return 1;
    }
    print_slots(slots, base);
    return 0;
}

// The copy provider behind qvcrypt p12: a table of what was added.
struct ToolProvider {
    // Must stay the first member: the functions below receive a pointer to it and cast it back to
    // the whole ToolProvider.
    CertProvider ops;
    struct Entry {
        uint32_t cls, purposes;
        std::string der, key;
        // Cleared by tp_remove; p12_command skips such entries when it prints.
        bool used;
    };
    std::vector<Entry> entries;
};

// The session is the fixed number 1, which p12_command also writes into the store by hand.
static int32_t tp_open(CertProvider *, uint32_t, uintptr_t *s) { *s = 1; return 0; }
static void tp_close(CertProvider *, uintptr_t) {}
// The bytes are copied, since e's pointers belong to the caller. The id is the number of entries
// after the addition, so the first one is 1. A missing key is kept as an empty string.
static int32_t tp_add(CertProvider *p, uintptr_t, const StoreEntry *e, int32_t *id)
{
    ToolProvider *t = reinterpret_cast<ToolProvider *>(p);
    t->entries.push_back({e->cls, e->purposes, std::string(reinterpret_cast<const char *>(e->der), (size_t)e->der_length),
                          e->key ? std::string(reinterpret_cast<const char *>(e->key), (size_t)e->key_length) : "", true});
    *id = (int32_t)t->entries.size();
    return 0;
}
// The entry is marked and not erased: erasing would shift the later ones, and ids already handed
// out would then name the wrong entries.
static int32_t tp_remove(CertProvider *p, uintptr_t, int32_t id)
{
    ToolProvider *t = reinterpret_cast<ToolProvider *>(p);
    if (id < 1 || id > (int32_t)t->entries.size())
        return CERT_STORE_NONE;
    t->entries[(size_t)id - 1].used = false;
    return 0;
}
static int32_t tp_begin(CertProvider *, uintptr_t, uintptr_t *c) { *c = 0; return 0; }
// The walk ends at once, so the store looks empty to the import even after additions. p12_command
// reads the entries vector directly instead.
static int32_t tp_next(CertProvider *, uintptr_t, uintptr_t, const StoreFilter *, int32_t *) { return CERT_STORE_NONE; }
static void tp_end(CertProvider *, uintptr_t, uintptr_t) {}
static int32_t tp_get(CertProvider *, uintptr_t, int32_t, StoreEntry *) { return CERT_STORE_NONE; }
static void tp_release(CertProvider *, uintptr_t, int32_t, StoreEntry *) {}
// Reports success and leaves the entry as it was.
static int32_t tp_update(CertProvider *, uintptr_t, int32_t, const StoreEntry *, uint32_t) { return 0; }

static int p12_command(int argc, char **argv)
{
    if (argc != 3 && argc != 4)
        return fail("usage: qvcrypt p12 FILE [PASSWORD] (a PKCS #7 file imports without one)");
    std::string file;
    if (!load_der(argv[2], &file))
        return fail("cannot read the file");
    ToolProvider provider;
    provider.ops = {tp_open, tp_close, tp_add, tp_remove, tp_begin, tp_next, tp_end, tp_get, tp_release, tp_update};
    CertProvider *providers[CERT_STORE_PROVIDERS] = {nullptr, &provider.ops, nullptr};
    CertStore store = {};
    // The store is set up by hand as already open, with the session tp_open would give, so
    // CertStore_Open is not called and only the table above can take entries.
    store.flags = CERT_STORE_OPEN;
    store.providers = providers;
    store.sessions[CERT_PROVIDER_COPY] = 1;
    CertList *list = CertList_New(CERT_LIST_STORE);
    Pkcs12Import *r = static_cast<Pkcs12Import *>(Heap_Alloc(sizeof(Pkcs12Import)));
    if (!list || !r)
        return fail("out of memory");
    // A file that decodes as a ContentInfo is PKCS #7, anything else PKCS #12.
    std::vector<Asn1Slot> probe(Asn1SlotCount(ASN1_CONTENT_INFO));
    bool pkcs7 = Asn1_Decode(asn1(ASN1_CONTENT_INFO), reinterpret_cast<const uint8_t *>(file.data()),
                             (int64_t)file.size(), probe.data()) == 0;
    // Must come before the choice of format and store_list below, or it would wipe what they set.
    std::memset(r, 0, sizeof(*r));
    if (pkcs7)
        Pkcs12Import_UsePkcs7(r);
    else
        Pkcs12Import_UsePkcs12(r);
    CertList_SetStore(list, &store);
    r->store_list = list;
    // Stays -1 when the import cannot be set up or runs out of steps, and then counts as a failure
    // at the end.
    int32_t result = -1;
    if (Pkcs12Import_Init(r, reinterpret_cast<const uint8_t *>(file.data()), (int32_t)file.size())) {
        bool password_given = false;
        // The limit ends an import that keeps asking to go on without reaching a result.
        for (int steps = 0; steps < 1000; steps++) {
            if (r->flags & PKCS12_NEED_PASSWORD) {
                std::printf("password needed\n");
                // The first request is answered from the command line. A second one means that
                // password did not do, so the import is put into its failed state, as it is when
                // no password was given.
                if (argc == 4 && !password_given)
                    Pkcs12Import_SetPassword(r, reinterpret_cast<const uint8_t *>(argv[3]), (int32_t)std::strlen(argv[3]));
                else
                    r->state = PKCS12_FAILED_STATE;
                password_given = true;
                // Cleared by hand, or the next round would take this request for a new one.
                r->flags &= ~PKCS12_NEED_PASSWORD;
            }
            std::printf("state %d\n", r->state);
            int32_t s = Pkcs12Import_Step(r);
            // A report and not an end: the flags are printed, the mark is cleared and the import
            // goes on.
            if (s == PKCS12_CHAIN_REPORT) {
                std::printf("chain check: 0x%x\n", r->chain_flags);
                r->flags &= ~PKCS12_CHAIN_CHECKED;
                continue;
            }
            if (s == PKCS12_CONTINUE || s == PKCS12_PASSWORD_NEEDED)
                continue;
            // A value that is none of the above is final; 0 is the one that counts as success
            // below.
            result = s;
            break;
        }
        Pkcs12Import_Release(r);
    }
    Heap_Free(r);
    CertList_Free(list);
    // Entries own copies of their bytes, so they can be printed after the import and its list are
    // gone.
    for (const ToolProvider::Entry &e : provider.entries) {
        if (!e.used)
            continue;
        Certificate *c = Cert_New(0);
        if (c && Cert_Parse(c, reinterpret_cast<const uint8_t *>(e.der.data()), (int32_t)e.der.size()) == 0) {
            std::printf("class %u purposes %u\n", e.cls & 255, e.purposes);
            print_name("subject", c->subject);
        }
        Cert_Free(c);
        // Tested apart from the certificate, so a key is shown even where the certificate beside
        // it does not parse.
        if (!e.key.empty()) {
            RsaKey key = {};
            if (Rsa_ReadPrivateKey(&key, reinterpret_cast<const uint8_t *>(e.key.data()), (int32_t)e.key.size())) {
                uint8_t digest[32];
                // The modulus is the public part of the key; its hash lets a reader recognise the
                // key without any private part being printed.
                Hash_Compute(HASH_SHA256, key.part[RSA_MODULUS].bytes, (uint32_t)key.part[RSA_MODULUS].length, digest);
                std::printf("key modulus sha256: ");
                print_hex(digest, 32);
            }
            Rsa_Clear(&key);
        }
    }
    std::printf("result %d\n", result);
    if (result != 0) {
        std::fprintf(stderr, "qvcrypt: import failed (%d)\n", result);
        return 1;
    }
    return 0;
}

// Takes the bytes as they are, where load_der would look for PEM, and accepts an empty file.
static bool read_store_file(const char *path, std::string *out)
{
    FILE *f = std::fopen(path, "rb");
    if (!f)
        return false;
    *out = read_all(f);
    std::fclose(f);
    return true;
}

// The store file deciphered to standard output.
static int store_dec(int argc, char **argv)
{
    if (argc != 5 || std::strcmp(argv[2], "--secret") != 0)
        return fail("usage: qvcrypt store-dec --secret FILE IN");
    std::string secret, in;
    if (!read_store_file(argv[3], &secret) || secret.size() != STORE_SECRET_BYTES)
        return fail("the secret is not 48 bytes");
    if (!read_store_file(argv[4], &in))
        return fail("cannot read the store file");
    std::string name = argv[4];
    // Only the part after the last slash is kept: the name decides how the file is read, so a copy
    // of the client certificate file must keep its name to be read record by record.
    name = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
    CbcContext *stream;
    CipherParams *params;
    if (!OpenStoreCipher((const uint8_t *)secret.data(), STORE_SECRET_BYTES, &stream, &params, STORE_DECIPHER))
        return fail("cannot set up the cipher");
    std::string out;
    int status = 0;
    if (name == ClientCertFileName()) {
        // Count, then each length and its record deciphered, one stream.
        size_t at = in.size() >= 4 ? 4 : in.size();
        out = in.substr(0, at);
        // The condition also keeps the subtraction in the length test below from wrapping.
        while (at + 4 <= in.size()) {
            const uint8_t *p = (const uint8_t *)in.data() + at;
            // The length is stored low byte first: 10 01 00 00 in hex is 16 + 256 = 272.
            uint32_t length = p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
            // A record is whole 8-byte blocks and must end within the file: with 24 bytes and at
            // on 4, up to 24 - 4 - 4 = 16 may follow. The records before a bad one are still
            // written out, with status 1.
            if (length % 8 || length > in.size() - at - 4) {
                status = fail("a record does not fit");
                break;
            }
            std::string record(length, '\0');
            // The stream carries its chaining value from one record to the next, so the records
            // must be deciphered in file order with none left out.
            Cbc_Update(stream, p + 4, (int32_t)length, (uint8_t *)&record[0]);
            out += in.substr(at, 4) + record;
            at += 4 + length;
        }
    } else if (in.compare(0, 8, PasswordImageMagic()) == 0) {
        // Tested before the length, since a plain image need not be a multiple of 8.
        out = in;
    } else if (in.size() % 8) {
        status = fail("the length is not a multiple of 8");
    } else {
        out.assign(in.size(), '\0');
        Cbc_Update(stream, (const uint8_t *)in.data(), (int32_t)in.size(), (uint8_t *)&out[0]);
    }
    // The branches above set status and do not return, so the cipher is closed after a failure
    // too.
    EndStoreCipher(stream, params);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return status;
}

int main(int argc, char **argv)
{
    if (argc < 2)
        return fail("usage: qvcrypt dgst|hmac|enc|dec|x509|match|gcm|x25519|prf|verify|trust|asn1|p12|store-dec ...");
    // Comes before the dispatch because the handlers need the engine heap, which p12_command even
    // allocates from directly.
    if (!TestHost_Start())
        return fail("cannot start the engine heap");
    std::string command = argv[1];
    int status;
    if (command == "dgst")
        status = digest(argc, argv);
    else if (command == "hmac")
        status = hmac(argc, argv);
    else if (command == "enc" || command == "dec")
        status = crypt(argc, argv, command == "enc");
    else if (command == "x509")
        status = x509(argc, argv);
    else if (command == "match")
        status = match(argc, argv);
    else if (command == "gcm")
        status = gcm(argc, argv);
    else if (command == "x25519")
        status = x25519(argc, argv);
    else if (command == "verify")
        status = verify(argc, argv);
    else if (command == "prf")
        status = prf(argc, argv);
    else if (command == "trust")
        status = trust(argc, argv);
    else if (command == "asn1")
        status = asn1_command(argc, argv);
    else if (command == "p12")
        status = p12_command(argc, argv);
    else if (command == "store-dec")
        status = store_dec(argc, argv);
    else
        status = fail("unknown command");
    std::fflush(stdout);
    // Handlers return to this point and do not exit, so the host is stopped after a failed command
    // as well.
    TestHost_Stop();
    return status;
}
