// cert_text.h: the text forms in which the browser shows a certificate:
// display name, issuer and subject, validity dates, signature algorithm,
// serial number, key size, the three extensions and the SHA-256
// fingerprint. They read a parsed Certificate and never change it.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

struct Certificate;
struct DateTime;

// The subject's first value of common name, unit, organisation, street,
// locality, state or country (in that order); "No Name" when none. The
// e-mail address is never used.
void CertText_DisplayName(const Certificate *cert, QString *text);
// Every attribute with its label ("E = ", "CN = ", "OU = ", "O = ",
// "ST = " street, "L = ", "S = " state, "C = "), by type in that order,
// run together without separators.
void CertText_Issuer(const Certificate *cert, QString *text);
void CertText_Subject(const Certificate *cert, QString *text);
// "%a %b %d %H:%M:%S ZONE %Y" in local time; ZONE is the abbreviation of
// the local zone in effect at that instant.
void CertText_ValidFrom(const Certificate *cert, QString *text);
void CertText_ValidTo(const Certificate *cert, QString *text);
void CertText_BasicConstraints(const Certificate *cert, QString *text);
// The names of the set bits in increasing order, ", " after each while a
// higher bit is set.
void CertText_KeyUsage(const Certificate *cert, QString *text);
void CertText_ExtendedKeyUsage(const Certificate *cert, QString *text);

// "V1" to "V3".
QString CertText_Version(const Certificate *cert);
QString CertText_SignatureAlgorithm(const Certificate *cert);
// True when the signature algorithm has a text of its own.
bool CertText_KnownSignatureAlgorithm(const Certificate *cert);
// Upper-case hexadecimal byte pairs joined by ":"; "Unknown" when empty.
QString CertText_Serial(const Certificate *cert);
// "%d Bits": the public key's size; 0 for an unrecognised algorithm.
QString CertText_KeyBits(const Certificate *cert);
// The SHA-256 digest of the DER as upper-case pairs joined by ":".
QString CertText_Fingerprint(const uint8_t *der, int32_t length);
// A date in the validity form (exposed for the tests of the zone).
QString CertText_Date(const DateTime *when);
