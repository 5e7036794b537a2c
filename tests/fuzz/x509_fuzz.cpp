// x509_fuzz.cpp: Cert_Parse and Crl_Parse over arbitrary bytes, and the
// operations on what they read (name walks, name comparison, host
// matching, the certificate's own signature, revoked entries).
//
// Input: the DER itself; every input is tried as both a certificate and a
// CRL.
#include <cstring>

#include "engine/tls/pki/certificate.h"
#include "fuzz_host.h"

namespace {

// Walks a name to its end; every value lies inside the DER.
void walk(NameCursor cursor, const uint8_t *data, size_t size)
{
    if (!cursor.name || !CertName_Open(&cursor, DER_ATTRIBUTE_ANY))
        return;
    const uint8_t *value;
    for (int32_t n; (n = CertName_Next(&cursor, &value)) >= 0;)
        FUZZ_CHECK(value >= data && value + n <= data + size);
}

void check_certificate(const uint8_t *data, size_t size)
{
    Certificate *c = Cert_New(0);
    FUZZ_CHECK(c != nullptr);
    if (Cert_Parse(c, data, (int32_t)size) == 0) {
        FUZZ_CHECK(c->version >= 1 && c->version <= 3);
        FUZZ_CHECK(c->der.bytes == data && (size_t)c->der.length <= size);
        FUZZ_CHECK(c->tbs.bytes > data && c->tbs.bytes + c->tbs.length <= data + size);
        FUZZ_CHECK(c->signature.bytes + c->signature.length <= data + size);
        walk(c->issuer, data, size);
        walk(c->subject, data, size);
        NameCursor self = c->subject;
        FUZZ_CHECK(Cert_Compare(&self, c->subject.name, c->subject.length) == 1);
        Cert_MatchHost(c, "www.example.com", 1);
        Cert_MatchHost(c, "192.0.2.1", 1);
        Cert_MatchHost(c, "x", 0);
        if (c->ec_point.length > 0)
            FUZZ_CHECK(c->ec_point.bytes > data && c->ec_point.bytes + c->ec_point.length <= data + size);
        // Its own signature, whatever the key and algorithm: a verdict, never a crash.
        int32_t verdict = Cert_VerifySigned(c, c->signature_algorithm, &c->signature_params, c->tbs.bytes,
                                            c->tbs.length, c->signature.bytes, c->signature.length);
        FUZZ_CHECK(verdict == CERT_SIGNATURE_OK || verdict == CERT_SIGNATURE_UNSUPPORTED ||
                   verdict == CERT_SIGNATURE_MISMATCH);
    }
    Cert_Free(c);
}

void check_crl(const uint8_t *data, size_t size)
{
    Crl crl;
    if (Crl_Parse(&crl, data, (int32_t)size) != 0)
        return;
    walk(crl.issuer, data, size);
    for (int32_t at = 0; at < crl.revoked.length;) {
        DerBytes serial;
        DateTime date;
        int32_t n = Crl_ReadRevokedEntry(crl.revoked.bytes + at, crl.revoked.length - at, &serial, &date);
        FUZZ_CHECK(n > 0);  // the parser read every entry already
        at += n;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    if (size > (1u << 20))
        return 0;
    FuzzHost_Run([&] {
        check_certificate(data, size);
        check_crl(data, size);
    });
    return 0;
}
