// cert_text.cpp: the certificate text forms.
#include "shell/features/cert_text.h"

#include <QStringList>

#include <ctime>

#include "engine/base/dates.h"
#include "engine/tls/crypto/hash.h"
#include "engine/tls/pki/certificate.h"

namespace {

// Name values are kept whole but bounded: a Name lives inside one DER
// certificate, whose size the list already limits.
QString ValueText(const NameCursor &cursor, const uint8_t *value, int32_t length)
{
    // An empty value gives an empty string, but Values still lists it, so a present attribute and
    // a missing one stay distinct.
    if (length <= 0)
        return QString();
    switch (cursor.string_type) {
    case DER_BMP_STRING: {
        QString s;
        // Two bytes, high one first, make one UTF-16 unit: 0x00 0x41 becomes U+0041, "A". The i +
        // 1 test drops an odd last byte instead of reading past the value.
        for (int32_t i = 0; i + 1 < length; i += 2)
            s.append(QChar((char16_t)((value[i] << 8) | value[i + 1])));
        return s;
    }
    case DER_UNIVERSAL_STRING: {
        QString s;
        // Four big-endian bytes make one code point; one to three bytes left at the end are
        // ignored.
        for (int32_t i = 0; i + 3 < length; i += 4) {
            char32_t u = ((char32_t)value[i] << 24) | ((char32_t)value[i + 1] << 16) | ((char32_t)value[i + 2] << 8) |
                         value[i + 3];
            // Numbers above 0x10FFFF and the surrogate range are no characters, so they are
            // skipped and the rest of the value is still shown.
            if (u <= 0x10FFFF && (u < 0xD800 || u > 0xDFFF))
                s.append(QString::fromUcs4(&u, 1));
        }
        return s;
    }
    default:
        // The remaining string types are read as UTF-8, which covers plain ASCII; bytes that are
        // not valid UTF-8 turn into replacement characters.
        return QString::fromUtf8((const char *)value, length);
    }
}

// The values of one attribute type of a name, in order.
QStringList Values(const NameCursor &name, int32_t type)
{
    QStringList out;
    // CertName_Open and CertName_Next move the cursor, so they work on a copy and the
    // certificate's own cursor stays as it was.
    NameCursor c = name;
    if (!c.name || !CertName_Open(&c, type))
        return out;
    const uint8_t *value = nullptr;
    // A Name holds fewer attributes than its bytes; the bound only guards
    // against a cursor that would not advance.
    for (int32_t n, guard = 0; guard <= name.length && (n = CertName_Next(&c, &value)) >= 0; guard++)
        out << ValueText(c, value, n);
    return out;
}

// The order of the table is the order of the text in NameText, not the order of the attributes in
// the certificate.
struct Label {
    int32_t type;
    const char *text;
};
const Label kLabels[] = {
    {DER_ATTRIBUTE_EMAIL, "E = "},      {DER_ATTRIBUTE_COMMON_NAME, "CN = "}, {DER_ATTRIBUTE_UNIT, "OU = "},
    {DER_ATTRIBUTE_ORGANIZATION, "O = "}, {DER_ATTRIBUTE_STREET, "ST = "},   {DER_ATTRIBUTE_LOCALITY, "L = "},
    {DER_ATTRIBUTE_STATE, "S = "},      {DER_ATTRIBUTE_COUNTRY, "C = "},
};

// Walks the name once per label and appends each value behind it. A name holding C=US and
// CN=Example, in that order, gives "CN = ExampleC = US". Attribute types outside kLabels do not
// appear.
QString NameText(const NameCursor &name)
{
    QString text;
    for (const Label &l : kLabels)
        for (const QString &v : Values(name, l.type))
            text += QLatin1String(l.text) + v;
    return text;
}

// Bit i takes names[i]. For key usage 0x05, bits 0 and 2 are set and the text is "Digital
// Signature, Key Encipherment".
QString BitNames(uint32_t bits, const char *const *names, int count)
{
    QString text;
    for (int i = 0; i < 32; i++) {
        uint32_t bit = 1u << i;
        if (!(bits & bit))
            continue;
        if (i < count)
            text += QLatin1String(names[i]);
        // The mask keeps the bits above the current one: for bits 0x05 at i = 0 it is ~1, which
        // leaves 0x04, so a comma follows; at i = 2 nothing is left. Bit 31 has no higher bit and
        // is answered directly.
        uint32_t higher = i == 31 ? 0 : bits & ~((bit << 1) - 1);
        if (higher)
            text += QStringLiteral(", ");
    }
    return text;
}

// The colon goes before each pair but the first, so none trails: the bytes 0x0A 0xFF give "0A:FF",
// and a length of 0 gives an empty string.
QString HexPairs(const uint8_t *bytes, int32_t length)
{
    QString text;
    static const char digits[] = "0123456789ABCDEF";
    for (int32_t i = 0; i < length; i++) {
        if (i)
            text += u':';
        text += QLatin1Char(digits[bytes[i] >> 4]);
        text += QLatin1Char(digits[bytes[i] & 15]);
    }
    return text;
}

}  // namespace

void CertText_DisplayName(const Certificate *cert, QString *text)
{
    static const int32_t order[] = {DER_ATTRIBUTE_COMMON_NAME, DER_ATTRIBUTE_UNIT,     DER_ATTRIBUTE_ORGANIZATION,
                                    DER_ATTRIBUTE_STREET,      DER_ATTRIBUTE_LOCALITY, DER_ATTRIBUTE_STATE,
                                    DER_ATTRIBUTE_COUNTRY};
    text->clear();
    if (cert)
        for (int32_t type : order) {
            // The search ends at the first type that has a value, even when that value is empty
            // text; the check after the loop then supplies "No Name".
            QStringList v = Values(cert->subject, type);
            if (!v.isEmpty()) {
                *text = v.front();
                break;
            }
        }
    if (text->isEmpty())
        *text = QStringLiteral("No Name");
}

void CertText_Issuer(const Certificate *cert, QString *text) { *text = cert ? NameText(cert->issuer) : QString(); }

void CertText_Subject(const Certificate *cert, QString *text) { *text = cert ? NameText(cert->subject) : QString(); }

// Formats in two passes, a measuring one and a writing one, with the zone's abbreviation built
// into the format string. The pointer must not be null; the ValidFrom and ValidTo callers test the
// certificate first.
QString CertText_Date(const DateTime *when)
{
    DateTime t = *when;
    // Works on a copy, so the certificate's date keeps its stored form.
    Date_Normalize(&t);
    DateFields f;
    Date_ToLocalFields(&t, &f);
    // The zone's abbreviation at that instant, from the C library's zone
    // data (the same rules Date_ToLocalFields follows).
    QByteArray zone;
    // Days and milliseconds become whole seconds: 1 day and 3,600,000 ms give 86400 + 3600 =
    // 90000. The 64-bit cast keeps the product from overflowing for far dates.
    time_t seconds = (time_t)((int64_t)t.days * 86400 + t.ms / 1000);
    struct tm tm_local;
    if (localtime_r(&seconds, &tm_local) && tm_local.tm_zone)
        zone = QByteArray(tm_local.tm_zone).left(16);
    // Without a zone from the C library the text still needs one, so "UTC" stands in.
    if (zone.isEmpty())
        zone = "UTC";
    // "%" in a zone name would be read as a conversion.
    zone.replace('%', "%%");
    QByteArray format = "%a %b %d %H:%M:%S " + zone + " %Y";
    // The call without a buffer yields the length of the text. The buffer gets one byte more for
    // the terminating zero.
    size_t size = Date_Format(nullptr, 0, format.constData(), &f);
    QByteArray out(size + 1, '\0');
    if (Date_Format(out.data(), out.size(), format.constData(), &f) == 0)
        return QString();
    return QString::fromUtf8(out.constData());
}

void CertText_ValidFrom(const Certificate *cert, QString *text) { *text = cert ? CertText_Date(&cert->not_before) : QString(); }

void CertText_ValidTo(const Certificate *cert, QString *text) { *text = cert ? CertText_Date(&cert->not_after) : QString(); }

void CertText_BasicConstraints(const Certificate *cert, QString *text)
{
    text->clear();
    if (!cert)
        return;
    *text = cert->ca == 1 ? QStringLiteral("Subject Type = CA") : QStringLiteral("Subject Type = End Entity");
    // A length of 0 is a real limit and is printed as 0; a negative value stands for a certificate
    // that sets none.
    if (cert->path_length >= 0)
        *text += QStringLiteral(", Path Length Constraint = %1").arg(cert->path_length);
    else
        *text += QStringLiteral(", Path Length Constraint = Not Defined");
}

void CertText_KeyUsage(const Certificate *cert, QString *text)
{
    static const char *const names[] = {"Digital Signature", "Non-Repudiation", "Key Encipherment",
                                        "Data Encipherment", "Key Agreement",   "Key Cert Sign",
                                        "CRL Sign",          "Encipher Only",   "Decipher Only"};
    *text = cert ? BitNames(cert->key_usage, names, 9) : QString();
}

void CertText_ExtendedKeyUsage(const Certificate *cert, QString *text)
{
    static const char *const names[] = {"Server Authentication", "Client Authentication", "Code Signing",
                                        "E-Mail Protection",     "Time Stamping",         "OCSP Signing"};
    *text = cert ? BitNames(cert->extended_key_usage, names, 6) : QString();
}

QString CertText_Version(const Certificate *cert)
{
    // A missing certificate or a version outside 1 to 3 is shown as "V1".
    int v = cert && cert->version >= 1 && cert->version <= 3 ? cert->version : 1;
    return QStringLiteral("V%1").arg(v);
}

namespace {

// The id joins the key algorithm and the hash in one number, and FindAlgorithm compares it whole.
// An RSA signature therefore needs one row per hash, and a new combination needs a new row here.
struct AlgorithmText {
    uint32_t id;
    const char *text;
};
// The SHA-2 forms are what certificates are signed with today.
const AlgorithmText kAlgorithms[] = {
    {DER_ALG_RSA, "RSA Encryption"},
    {DER_ALG_RSA | HASH_MD2, "MD2 with RSA Encryption"},
    {DER_ALG_RSA | HASH_MD5, "MD5 with RSA Encryption"},
    {DER_ALG_RSA | HASH_SHA1, "SHA-1 with RSA Encryption"},
    {DER_ALG_RSA_SIGNATURE | HASH_SHA1, "SHA-1 with RSA Signature"},
    {DER_ALG_RSA | HASH_SHA256, "SHA-256 with RSA Encryption"},
    {DER_ALG_RSA | HASH_SHA384, "SHA-384 with RSA Encryption"},
    {DER_ALG_RSA | HASH_SHA512, "SHA-512 with RSA Encryption"},
    {DER_ALG_ECDSA | HASH_SHA256, "ECDSA with SHA-256"},
    {DER_ALG_ECDSA | HASH_SHA384, "ECDSA with SHA-384"},
    {DER_ALG_ECDSA | HASH_SHA512, "ECDSA with SHA-512"},
};

// Null covers both a missing certificate and an algorithm without a row; the callers treat the two
// alike.
const AlgorithmText *FindAlgorithm(const Certificate *cert)
{
    if (!cert)
        return nullptr;
    for (const AlgorithmText &a : kAlgorithms)
        if (a.id == cert->signature_algorithm)
            return &a;
    return nullptr;
}

}  // namespace

bool CertText_KnownSignatureAlgorithm(const Certificate *cert) { return FindAlgorithm(cert) != nullptr; }

QString CertText_SignatureAlgorithm(const Certificate *cert)
{
    const AlgorithmText *a = FindAlgorithm(cert);
    return a ? QString::fromLatin1(a->text) : QStringLiteral("Unkown Sign Algorithm");
}

QString CertText_Serial(const Certificate *cert)
{
    // A serial without bytes reads "Unknown", while a single zero byte is a number and is shown as
    // "00".
    if (!cert || !cert->serial.bytes || cert->serial.length <= 0)
        return QStringLiteral("Unknown");
    const uint8_t *p = cert->serial.bytes;
    int32_t n = cert->serial.length;
    // The INTEGER's sign octet is no part of the number.
    if (n > 1 && p[0] == 0 && (p[1] & 0x80)) {
        // DER puts a zero octet before a positive number whose top bit is set, so 00 8F 12 is
        // shown as "8F:12". The pointer belongs to the certificate and is merely moved, not
        // written through.
        p++;
        n--;
    }
    return HexPairs(p, n);
}

// The size comes from the key kind, but is looked up just for certificates whose signature
// algorithm is in kAlgorithms; the others read "0 Bits". An RSA modulus of 256 bytes gives 256 * 8
// = 2048, and the two curves have fixed sizes.
QString CertText_KeyBits(const Certificate *cert)
{
    int bits = 0;
    if (CertText_KnownSignatureAlgorithm(cert)) {
        if (cert->key_kind == CERT_KEY_RSA || cert->key_kind == CERT_KEY_RSA_PSS)
            bits = cert->public_key.part[RSA_MODULUS].length * 8;
        else if (cert->key_kind == CERT_KEY_EC_P256)
            bits = 256;
        else if (cert->key_kind == CERT_KEY_EC_P384)
            bits = 384;
    }
    return QStringLiteral("%1 Bits").arg(bits);
}

QString CertText_Fingerprint(const uint8_t *der, int32_t length)
{
    uint8_t digest[HASH_MAX_DIGEST];
    // SHA-256 yields 32 bytes. Any other result means the digest was not made, and an empty string
    // is returned instead of the contents of an unfilled buffer.
    if (!der || length <= 0 || Hash_Compute(HASH_SHA256, der, (uint32_t)length, digest) != 32)
        return QString();
    return HexPairs(digest, 32);
}
