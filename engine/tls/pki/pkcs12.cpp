// pkcs12.cpp: the PKCS #12 and PKCS #7 import state machines.
#include "engine/tls/pki/pkcs12.h"

#include <cstring>

#include "engine/base/dates.h"
#include "engine/base/handle_heap.h"
#include "engine/tls/crypto/bytes.h"
#include "engine/tls/crypto/rsa.h"
#include "engine/tls/pki/cert_chain.h"
#include "engine/tls/pki/cert_store.h"
#include "engine/tls/pki/certificate.h"
#include "engine/tls/pki/pbe.h"

namespace {

// Imports certificates, and from PKCS #12 also an RSA private key, out of a file in memory into a
// certificate store, one step per call. Pkcs12Import_UsePkcs12 or Pkcs12Import_UsePkcs7 fills a
// table of steps, Pkcs12Import_Init binds the file, and Pkcs12Import_Step runs the entry that
// r->state selects, which then sets the next state. The steps share decoded slots pointing into
// the file or a decrypted safe, the found list, the key and the password. A step stopped by a
// missing or wrong password leaves the state alone, so the caller can set one and step again.
// Pkcs12Import_Release ends the import, since a failing step keeps the list, key and password.
constexpr uint32_t ALG_OID = Asn1MemberSlot(ASN1_ALGORITHM_IDENTIFIER, 0);
constexpr uint32_t ALG_PARAMS = Asn1MemberSlot(ASN1_ALGORITHM_IDENTIFIER, 1);
// Slots of a nested type lie flat inside the slots of its parent, so these offsets are relative:
// they are added to the slot where a ContentInfo member begins, as check_mac does with r->pfx.
constexpr uint32_t CI_TYPE = Asn1MemberSlot(ASN1_CONTENT_INFO, 0);
constexpr uint32_t CI_CONTENT = Asn1MemberSlot(ASN1_CONTENT_INFO, 1);

// Returns the code it is given so that a step can end in one expression. The store steps pass
// their result through here even when it is 0, so a finished import also rests in this state and
// cannot store twice.
int32_t fail(Pkcs12Import *r, int32_t code)
{
    r->state = PKCS12_FAILED_STATE;
    return code;
}

// The length has to cover all the secret bytes, because only that many are wiped before the block
// goes back to the heap. A length of 0 or -1 frees without wiping.
void wipe_free(uint8_t *block, int32_t length)
{
    if (!block)
        return;
    if (length > 0)
        Bytes_Wipe(block, (size_t)length);
    Heap_Free(block);
}

// The length returns to -1, not 0, because 0 is a valid empty password.
void drop_password(Pkcs12Import *r)
{
    wipe_free(r->password, r->password_length);
    r->password = nullptr;
    r->password_length = -1;
}

// An empty password counts as one: Pkcs12Import_SetPassword allocates at least one byte, so its
// pointer is not null while its length is 0.
bool has_password(const Pkcs12Import *r) { return r->password && r->password_length >= 0; }

// Leaves r->state as it is, so the next Pkcs12Import_Step repeats the step that asked.
int32_t ask_password(Pkcs12Import *r)
{
    r->flags |= PKCS12_NEED_PASSWORD;
    return PKCS12_PASSWORD_NEEDED;
}

// safe_bytes either points into the caller's file or owns a decrypted block, and
// PKCS12_SAFE_DECRYPTED tells which. Only the owned block may be wiped and freed. Slots in
// r->safe_contents point into these bytes and must not be read afterwards. Calling it with no safe
// open does nothing harmful.
void close_safe(Pkcs12Import *r)
{
    if (r->flags & PKCS12_SAFE_DECRYPTED)
        wipe_free(r->safe_bytes, r->safe_length);
    r->safe_bytes = nullptr;
    r->safe_length = 0;
    r->flags &= ~(PKCS12_IN_SAFE | PKCS12_SAFE_DECRYPTED);
}

// The flag makes this callable from both the failing steps and the cleanup without ending the same
// iteration twice.
void close_walk(Pkcs12Import *r)
{
    if (r->flags & PKCS12_WALK_OPEN)
        Asn1_IterEnd(&r->safe_walk);
    r->flags &= ~PKCS12_WALK_OPEN;
}

// Saturates instead of truncating: a count of 4294967297 would be cut to 1 by a plain cast, but
// becomes 2147483647 here, still far above PBE_MAX_ITERATIONS.
int32_t clamp_count(int64_t v) { return v > INT32_MAX ? INT32_MAX : (int32_t)v; }

// PbeParams from an AlgorithmIdentifier naming a password-based
// encryption. The parameters, when present, were decoded as the OID's
// defined type; salt and iterations point into them.
int32_t setup_algorithm(Pkcs12Import *r, const Asn1Slot *alg, bool need_params, PbeParams *p)
{
    const PbeDescriptor *d = Pbe_Find(Asn1_OidId(&alg[ALG_OID]));
    if (!d)
        return PKCS12_UNKNOWN_ALGORITHM;
    const Asn1Slot &params = alg[ALG_PARAMS];
    if (!Asn1_Present(&params)) {
        // PBES2 keeps its derivation and cipher in the parameters, so it cannot do without them
        // even where the caller lets them be absent.
        if (need_params || d->derivation == PBE_PBES2)
            return PKCS12_MALFORMED;
        // With no parameters there is no salt and no count; -1 marks the count as absent and
        // Pbe_Setup decides whether the algorithm accepts that.
        return Pbe_Setup(d, 0, r->password, r->password_length, nullptr, 0, -1, p);
    }
    // Pbe_Setup wants the whole encoded PBES2-params here, header included, hence pointer and
    // total size instead of the content. The iteration count is inside them, so -1 is passed.
    if (d->derivation == PBE_PBES2)
        return Pbe_Setup(d, 0, r->password, r->password_length, params.pointer, (int32_t)Asn1_TotalSize(&params),
                         -1, p);
    Asn1Slot pbe[ASN1_SLOTS(ASN1_PKCS12_PBE_PARAMS)] = {};
    if (Asn1_Decode(asn1(ASN1_PKCS12_PBE_PARAMS), params.pointer, Asn1_TotalSize(&params), pbe) != 0)
        return PKCS12_UNDECODABLE;
    const Asn1Slot &salt = pbe[Asn1MemberSlot(ASN1_PKCS12_PBE_PARAMS, 0)];
    const Asn1Slot &count = pbe[Asn1MemberSlot(ASN1_PKCS12_PBE_PARAMS, 1)];
    int32_t iterations = -1;
    if (Asn1_Present(&count)) {
        int64_t v = Pbe_IntegerValue(&count);
        if (v < 0)
            return PKCS12_BAD_PARAMETERS;
        iterations = clamp_count(v);
    }
    // The result borrows r->password and the salt bytes, so it must be used before the password is
    // replaced or the encoded parameters are freed.
    return Pbe_Setup(d, 0, r->password, r->password_length, Asn1_Content(&salt), (int32_t)salt.length, iterations, p);
}

// Decrypts into a new block: its length, or a negative result.
int32_t decrypt(const PbeParams *p, const uint8_t *input, int32_t length, uint8_t **out)
{
    *out = nullptr;
    // The plaintext is never longer than the ciphertext once padding is removed, so length bytes
    // are enough. Empty input still gets a real block, which keeps null for failure alone.
    uint8_t *block = static_cast<uint8_t *>(Heap_Alloc(length > 0 ? length : 1));
    if (!block)
        return PKCS12_NO_MEMORY;
    int32_t n = Pbe_Decrypt(p, input, length, block);
    if (n < 0) {
        // A failed decryption may have written part of the plaintext already, so the whole block
        // is wiped and not just freed.
        wipe_free(block, length);
        return n;
    }
    *out = block;
    // The block now belongs to the caller, who must release it with wipe_free.
    return n;
}

// Copies the privateKey octets of a PrivateKeyInfo naming rsaEncryption.
int32_t take_private_key_info(Pkcs12Import *r, const uint8_t *der, int64_t length)
{
    Asn1Slot info[ASN1_SLOTS(ASN1_PRIVATE_KEY_INFO)] = {};
    if (Asn1_Decode(asn1(ASN1_PRIVATE_KEY_INFO), der, length, info) != 0)
        return PKCS12_UNDECODABLE;
    const Asn1Slot *alg = &info[Asn1MemberSlot(ASN1_PRIVATE_KEY_INFO, 1)];
    if (Asn1_OidId(&alg[ALG_OID]) != OID_RSA_ENCRYPTION)
        return PKCS12_UNSUPPORTED;
    const Asn1Slot &key = info[Asn1MemberSlot(ASN1_PRIVATE_KEY_INFO, 2)];
    // A copy is needed because der may lie in a decrypted block that is wiped as soon as the bag
    // or safe is finished.
    uint8_t *copy = static_cast<uint8_t *>(Heap_Alloc(key.length > 0 ? key.length : 1));
    if (!copy)
        return PKCS12_NO_MEMORY;
    std::memcpy(copy, Asn1_Content(&key), key.length);
    // Overwrites r->key without freeing it, so callers come here only while r->key is null. The
    // flag set below makes Pkcs12Import_Release wipe and free the copy.
    r->key = copy;
    r->key_length = (int32_t)key.length;
    r->flags |= PKCS12_OWNS_KEY;
    return 0;
}

int32_t take_shrouded_key(Pkcs12Import *r, const Asn1Slot *value)
{
    // Tested before any decoding, so asking for a password leaves nothing to undo and p12_bags can
    // retry this bag.
    if (!has_password(r))
        return ask_password(r);
    Asn1Slot info[ASN1_SLOTS(ASN1_ENCRYPTED_PRIVATE_KEY_INFO)] = {};
    if (Asn1_Decode(asn1(ASN1_ENCRYPTED_PRIVATE_KEY_INFO), value->pointer, Asn1_TotalSize(value), info) != 0)
        return PKCS12_UNDECODABLE;
    PbeParams p;
    int32_t s = setup_algorithm(r, &info[Asn1MemberSlot(ASN1_ENCRYPTED_PRIVATE_KEY_INFO, 0)], false, &p);
    if (s != 0)
        return s;
    const Asn1Slot &data = info[Asn1MemberSlot(ASN1_ENCRYPTED_PRIVATE_KEY_INFO, 1)];
    uint8_t *plain;
    int32_t n = decrypt(&p, Asn1_Content(&data), (int32_t)data.length, &plain);
    if (n < 0)
        return n;
    s = take_private_key_info(r, plain, n);
    // Wipes by the ciphertext length, not n: the block is that long, and the padding bytes behind
    // the n plaintext bytes were decrypted too. The slots decoded from plain are no longer in use,
    // as the key has been copied.
    wipe_free(plain, (int32_t)data.length);
    return s;
}

// Decided by comparing the issuer name with the subject name; the signature plays no part. The
// issuer cursor is copied because Cert_Compare takes it by pointer, which leaves the certificate's
// own cursor untouched.
bool self_signed(Certificate *c)
{
    NameCursor issuer = c->issuer;
    return Cert_Compare(&issuer, c->subject.name, c->subject.length) == 1;
}

// Adds a certificate's DER to the found list: mark 0 self-signed, else 1.
int32_t add_certificate(Pkcs12Import *r, const uint8_t *der, int64_t length)
{
    // Checked on the 64-bit length, before the casts to int32_t below could cut it.
    if (length < 1 || length > CERT_LIST_MAX_DER)
        return PKCS12_UNDECODABLE;
    // This cap is what lets store_all and order_without_key use fixed arrays of
    // PKCS12_MAX_CERTIFICATES entries.
    if (CertList_Length(r->found) >= PKCS12_MAX_CERTIFICATES)
        return PKCS12_MALFORMED;
    Certificate *c = Cert_New(0);
    if (!c)
        return PKCS12_NO_MEMORY;
    uint32_t parsed = Cert_Parse(c, der, (int32_t)length);
    // The names are compared only after a successful parse. The certificate object serves just for
    // this check and the mark, so it is freed before the DER itself goes into the list.
    uint32_t mark = parsed == 0 && self_signed(c) ? CERT_CLASS_ROOT : CERT_CLASS_INTERMEDIATE;
    Cert_Free(c);
    if (parsed != 0)
        return PKCS12_UNDECODABLE;
    if (CertList_AddDer(r->found, der, (int32_t)length, mark) < 0)
        return PKCS12_NO_MEMORY;
    return 0;
}

int32_t take_cert_bag(Pkcs12Import *r, const Asn1Slot *value)
{
    Asn1Slot bag[ASN1_SLOTS(ASN1_CERT_BAG)] = {};
    if (Asn1_Decode(asn1(ASN1_CERT_BAG), value->pointer, Asn1_TotalSize(value), bag) != 0)
        return PKCS12_UNDECODABLE;
    if (Asn1_OidId(&bag[Asn1MemberSlot(ASN1_CERT_BAG, 0)]) != OID_X509_CERTIFICATE)
        return PKCS12_UNSUPPORTED;
    const Asn1Slot &octets = bag[Asn1MemberSlot(ASN1_CERT_BAG, 1)];
    // The type of this member depends on the OID before it, so it is checked to be an OCTET STRING
    // before its content is taken as certificate DER.
    if (!Asn1_Present(&octets) || octets.type != asn1(ASN1_OCTET_STRING))
        return PKCS12_UNDECODABLE;
    return add_certificate(r, Asn1_Content(&octets), octets.length);
}

// The SafeContents bytes of the current ContentInfo.
int32_t extract_safe(Pkcs12Import *r)
{
    const Asn1Slot &content = r->content_info[CI_CONTENT];
    int32_t type = Asn1_OidId(&r->content_info[CI_TYPE]);
    if (!Asn1_Present(&content))
        return PKCS12_MALFORMED;
    switch (type) {
    case OID_DATA:
        // The cast only suits the type of the field. PKCS12_SAFE_DECRYPTED stays clear for bytes
        // in the file, so close_safe neither wipes nor frees them.
        r->safe_bytes = const_cast<uint8_t *>(Asn1_Content(&content));
        r->safe_length = (int32_t)content.length;
        return 0;
    case OID_SIGNED_DATA:
    case OID_DIGESTED_DATA: {
        Asn1Name name = type == OID_SIGNED_DATA ? ASN1_SIGNED_DATA : ASN1_DIGESTED_DATA;
        // One array serves both types, and in both the inner ContentInfo is member 2, so only the
        // name passed to Asn1MemberSlot differs.
        Asn1Slot s[ASN1_SLOTS(ASN1_SIGNED_DATA)] = {};
        if (Asn1_Decode(asn1(name), content.pointer, Asn1_TotalSize(&content), s) != 0)
            return PKCS12_UNDECODABLE;
        const Asn1Slot *inner = &s[Asn1MemberSlot(name, 2)];
        const Asn1Slot &octets = inner[CI_CONTENT];
        if (Asn1_OidId(&inner[CI_TYPE]) != OID_DATA || !Asn1_Present(&octets))
            return PKCS12_MALFORMED;
        r->safe_bytes = const_cast<uint8_t *>(Asn1_Content(&octets));
        r->safe_length = (int32_t)octets.length;
        return 0;
    }
    case OID_ENCRYPTED_DATA: {
        // Asked for before anything is decoded; p12_next_safe then rewinds its walk to this same
        // ContentInfo.
        if (!has_password(r))
            return ask_password(r);
        Asn1Slot e[ASN1_SLOTS(ASN1_ENCRYPTED_DATA)] = {};
        if (Asn1_Decode(asn1(ASN1_ENCRYPTED_DATA), content.pointer, Asn1_TotalSize(&content), e) != 0)
            return PKCS12_UNDECODABLE;
        const Asn1Slot *info = &e[Asn1MemberSlot(ASN1_ENCRYPTED_DATA, 1)];
        const Asn1Slot &data = info[Asn1MemberSlot(ASN1_ENCRYPTED_CONTENT_INFO, 2)];
        if (!Asn1_Present(&data))
            return PKCS12_MALFORMED;
        PbeParams p;
        int32_t s = setup_algorithm(r, &info[Asn1MemberSlot(ASN1_ENCRYPTED_CONTENT_INFO, 1)], true, &p);
        if (s != 0)
            return s;
        uint8_t *plain;
        int32_t n = decrypt(&p, Asn1_Content(&data), (int32_t)data.length, &plain);
        if (n < 0)
            return n;
        r->safe_bytes = plain;
        r->safe_length = n;
        // From here close_safe owns the block and wipes it, whether the safe is finished, fails to
        // decode or is abandoned.
        r->flags |= PKCS12_SAFE_DECRYPTED;
        return 0;
    }
    default:
        return PKCS12_MALFORMED;
    }
}

// The MAC over the AuthenticatedSafe with the digest the MacData names.
int32_t check_mac(Pkcs12Import *r)
{
    const Asn1Slot *mac = &r->pfx[Asn1MemberSlot(ASN1_PFX, 2)];
    const Asn1Slot *digest_info = &mac[Asn1MemberSlot(ASN1_MAC_DATA, 0)];
    const Asn1Slot *alg = &digest_info[Asn1MemberSlot(ASN1_DIGEST_INFO, 0)];
    const Asn1Slot &stored = digest_info[Asn1MemberSlot(ASN1_DIGEST_INFO, 1)];
    const Asn1Slot &salt = mac[Asn1MemberSlot(ASN1_MAC_DATA, 1)];
    const Asn1Slot &count = mac[Asn1MemberSlot(ASN1_MAC_DATA, 2)];
    uint32_t hash;
    switch (Asn1_OidId(&alg[ALG_OID])) {
    case OID_SHA1: hash = HASH_SHA1; break;
    case OID_SHA224: hash = PBE_HASH_SHA224; break;
    case OID_SHA256: hash = HASH_SHA256; break;
    case OID_SHA384: hash = HASH_SHA384; break;
    case OID_SHA512: hash = HASH_SHA512; break;
    default: return PKCS12_UNKNOWN_ALGORITHM;
    }
    // The count is DEFAULT 1 in MacData, so an absent one means a single iteration. A count that
    // is present must lie in 1 to PBE_MAX_ITERATIONS, which also makes the cast below fit.
    int32_t iterations = 1;
    if (Asn1_Present(&count)) {
        int64_t v = Pbe_IntegerValue(&count);
        if (v < 1 || v > PBE_MAX_ITERATIONS)
            return PKCS12_BAD_PARAMETERS;
        iterations = (int32_t)v;
    }
    int32_t size = Pbe_HashSize(hash);
    uint8_t key[HASH_MAX_DIGEST], computed[HASH_MAX_DIGEST];
    // Id 3 selects MAC key material in the PKCS #12 derivation. The key is as long as the digest,
    // for example 20 bytes for SHA-1.
    int32_t s = Pkcs12_DeriveKey(hash, 3, r->password, r->password_length, Asn1_Content(&salt), (int32_t)salt.length,
                                 iterations, size, key);
    if (s != 0)
        return s;
    // The MAC covers the content octets of the AuthenticatedSafe alone, without the tag and length
    // of the OCTET STRING around them.
    const Asn1Slot &octets = r->pfx[Asn1MemberSlot(ASN1_PFX, 1) + CI_CONTENT];
    s = Pbe_Hmac(hash, key, size, Asn1_Content(&octets), octets.length, computed);
    Bytes_Wipe(key, sizeof(key));
    if (s != size)
        return PKCS12_NO_MEMORY;
    // A wrong stored length settles the result first, so the loop never reads past the stored
    // digest. Otherwise the differences of all bytes are ORed together with no early exit, so the
    // time taken does not show where the first mismatch lies.
    uint8_t diff = (uint8_t)((int32_t)stored.length != size);
    if (!diff)
        for (int32_t k = 0; k < size; k++)
            diff |= (uint8_t)(computed[k] ^ Asn1_Content(&stored)[k]);
    return diff ? PKCS12_MAC_MISMATCH : 0;
}

// --- PKCS #12 steps ------------------------------------------------------

int p12_init(Pkcs12Import *r)
{
    std::memset(r->pfx, 0, sizeof(r->pfx));
    std::memset(r->auth_safe, 0, sizeof(r->auth_safe));
    r->safe_bytes = nullptr;
    r->bags_done = 0;
    return 1;
}

void p12_cleanup(Pkcs12Import *r)
{
    close_safe(r);
    close_walk(r);
}

// State 0. Finds the AuthenticatedSafe octets, directly in a data ContentInfo or one level deeper
// in SignedData, and decodes them into r->auth_safe. Those slots point into the file, so they
// outlive the local SignedData slots.
int32_t p12_decode(Pkcs12Import *r)
{
    if (Asn1_Decode(asn1(ASN1_PFX), r->file, r->length, r->pfx) != 0)
        return fail(r, PKCS12_UNDECODABLE);
    const Asn1Slot *auth = &r->pfx[Asn1MemberSlot(ASN1_PFX, 1)];
    int32_t type = Asn1_OidId(&auth[CI_TYPE]);
    bool mac = Asn1_Present(&r->pfx[Asn1MemberSlot(ASN1_PFX, 2)]);
    // Records how the file is protected. Signed files are still decoded below, but p12_mac then
    // goes on only with PKCS12_PASSWORD_MAC.
    r->integrity = type == OID_DATA ? (mac ? PKCS12_PASSWORD_MAC : PKCS12_NO_MAC)
                                    : type == OID_SIGNED_DATA ? PKCS12_SIGNED : PKCS12_OTHER;
    const Asn1Slot *octets = &auth[CI_CONTENT];
    Asn1Slot sd[ASN1_SLOTS(ASN1_SIGNED_DATA)] = {};
    if (type == OID_SIGNED_DATA) {
        if (!Asn1_Present(octets) ||
            Asn1_Decode(asn1(ASN1_SIGNED_DATA), octets->pointer, Asn1_TotalSize(octets), sd) != 0)
            return fail(r, PKCS12_UNDECODABLE);
        const Asn1Slot *inner = &sd[Asn1MemberSlot(ASN1_SIGNED_DATA, 2)];
        if (Asn1_OidId(&inner[CI_TYPE]) != OID_DATA)
            return fail(r, PKCS12_MALFORMED);
        octets = &inner[CI_CONTENT];
    } else if (type != OID_DATA) {
        return fail(r, PKCS12_UNDECODABLE);
    }
    if (!Asn1_Present(octets) || octets->type != asn1(ASN1_OCTET_STRING) ||
        Asn1_Decode(asn1(ASN1_AUTHENTICATED_SAFE), Asn1_Content(octets), octets->length, r->auth_safe) != 0)
        return fail(r, PKCS12_UNDECODABLE);
    r->flags |= PKCS12_DECODED;
    r->state = 1;
    return PKCS12_CONTINUE;
}

// State 1. Moves on only when the MAC matches. On a mismatch the password is dropped and the state
// kept, so the next call finds none and raises PKCS12_NEED_PASSWORD. Both cases return
// PKCS12_CONTINUE, so a caller has to look at the flag as well as the result.
int32_t p12_mac(Pkcs12Import *r)
{
    if (r->integrity != PKCS12_PASSWORD_MAC)
        return fail(r, PKCS12_UNSUPPORTED);
    if (!has_password(r)) {
        r->flags |= PKCS12_NEED_PASSWORD;
        return PKCS12_CONTINUE;
    }
    int32_t s = check_mac(r);
    if (s == 0) {
        r->state = 2;
    } else if (s == PKCS12_MAC_MISMATCH) {
        drop_password(r);
    } else {
        return fail(r, s);
    }
    return PKCS12_CONTINUE;
}

// State 2, entered once for each safe. The walk stays open in r between calls, and states 3 and 4
// handle the safe before control returns here; when no element is left the import goes on to state
// 5.
int32_t p12_next_safe(Pkcs12Import *r)
{
    if (!(r->flags & PKCS12_WALK_OPEN)) {
        if (!Asn1_IterBegin(&r->safe_walk, r->auth_safe))
            return fail(r, PKCS12_MALFORMED);
        r->flags |= PKCS12_WALK_OPEN;
    }
    // Kept so that a safe the password could not open is read again.
    const uint8_t *at = r->safe_walk.next_element;
    int64_t remaining = r->safe_walk.remaining;
    int32_t s = Asn1_IterNext(&r->safe_walk, r->content_info);
    if (s == ASN1_NO_ELEMENT) {
        close_walk(r);
        r->state = 5;
        return PKCS12_CONTINUE;
    }
    if (s != 0) {
        close_walk(r);
        return fail(r, s == ASN1_NO_MEMORY ? PKCS12_NO_MEMORY : PKCS12_UNDECODABLE);
    }
    s = extract_safe(r);
    // Bad padding is the usual sign of a wrong key, and a safe may be encrypted under another
    // password than the one the MAC accepted. Both cases put the walk back on this safe and ask;
    // without the rewind the next call would skip it.
    if (s == PKCS12_PASSWORD_NEEDED || s == PKCS12_BAD_PADDING) {
        r->safe_walk.next_element = at;
        r->safe_walk.remaining = remaining;
        return ask_password(r);
    }
    if (s == 0 && Asn1_Decode(asn1(ASN1_SAFE_CONTENTS), r->safe_bytes, r->safe_length, r->safe_contents) != 0)
        s = PKCS12_UNDECODABLE;
    // extract_safe may have succeeded before the decoding failed, so a decrypted block can be open
    // here and is closed before failing.
    if (s != 0) {
        close_safe(r);
        close_walk(r);
        return fail(r, s);
    }
    r->flags |= PKCS12_IN_SAFE;
    r->bags_done = 0;
    r->state = 3;
    return PKCS12_CONTINUE;
}

// State 3. The walk is local and starts again on each call, with r->bags_done carrying the
// progress. Say bag 0 is a certificate and bag 1 a shrouded key without a password: bags_done
// stays 1, and the next call passes over bag 0 and resumes at bag 1, so the certificate is not
// added twice.
int32_t p12_bags(Pkcs12Import *r)
{
    Asn1Decoder walk;
    if (!Asn1_IterBegin(&walk, r->safe_contents))
        return fail(r, PKCS12_MALFORMED);
    int32_t s = 0, index = 0;
    for (; (s = Asn1_IterNext(&walk, r->bag)) == 0; index++) {
        if (index < r->bags_done)
            continue;  // taken before an interruption
        const Asn1Slot *value = &r->bag[Asn1MemberSlot(ASN1_SAFE_BAG, 1)];
        switch (Asn1_OidId(&r->bag[Asn1MemberSlot(ASN1_SAFE_BAG, 0)])) {
        case OID_KEY_BAG:
            // Only the first key of the file is taken; later key bags are passed over without
            // being decoded.
            if (!r->key)
                s = take_private_key_info(r, value->pointer, Asn1_TotalSize(value));
            break;
        case OID_SHROUDED_KEY_BAG:
            if (!r->key)
                s = take_shrouded_key(r, value);
            break;
        case OID_CERT_BAG:
            s = take_cert_bag(r, value);
            break;
        case OID_CRL_BAG:
        case OID_SECRET_BAG:
        case OID_SAFE_CONTENTS_BAG:
            break;
        default:
            s = PKCS12_MALFORMED;
        }
        // The breaks above leave only the switch, so an error has to be tested here to leave the
        // loop. bags_done advances after this test, which keeps an interrupted bag due for the
        // next call.
        if (s != 0)
            break;
        r->bags_done = index + 1;
    }
    Asn1_IterEnd(&walk);
    // Reaching the end of the bags shows up as ASN1_NO_ELEMENT from the iterator, so this is the
    // success path, not an error.
    if (s == ASN1_NO_ELEMENT) {
        r->state = 4;
        return PKCS12_CONTINUE;
    }
    if (s == PKCS12_PASSWORD_NEEDED || s == PKCS12_BAD_PADDING)
        return ask_password(r);
    if (s == ASN1_BAD_CALL)
        s = PKCS12_UNDECODABLE;
    return fail(r, s);
}

// State 4. Safe to drop the bytes now: the key and certificates were copied out of the bags.
// Control returns to state 2 for the next safe.
int32_t p12_end_safe(Pkcs12Import *r)
{
    close_safe(r);
    r->state = 2;
    return PKCS12_CONTINUE;
}

// State 5. Needs at least one certificate and a key, and has the list ordered around the
// certificate that belongs to that key.
int32_t p12_match(Pkcs12Import *r)
{
    if (CertList_Length(r->found) < 1)
        return fail(r, PKCS12_NO_CERTIFICATE);
    if (!r->key)
        return fail(r, PKCS12_NO_KEY);
    RsaKey key = {};
    if (!Rsa_ReadPrivateKey(&key, r->key, r->key_length))
        return fail(r, PKCS12_UNDECODABLE);
    int matched = CertList_OrderWithKey(r->found, &key);
    // Cleared before the result is tested, so the parsed private key is wiped on both paths.
    Rsa_Clear(&key);
    if (matched != 1)
        return fail(r, PKCS12_NO_MATCHING_CERTIFICATE);
    r->state = 6;
    return PKCS12_CONTINUE;
}

// State 6 in both tables. The verdict is only recorded in r->chain_flags and does not stop the
// import: PKCS12_CHAIN_REPORT lets the caller look at it, and the next step stores. When the clock
// cannot be read, a null time is passed.
int32_t check_chain(Pkcs12Import *r)
{
    DateTime now;
    bool clock = Date_Now(&now) != 0;
    r->chain_flags = CertChain_Verify(r->found, 0, nullptr, clock ? &now : nullptr, nullptr);
    r->flags |= PKCS12_CHAIN_CHECKED;
    r->state = 7;
    return PKCS12_CHAIN_REPORT;
}

int32_t store_failure(int32_t code)
{
    switch (code) {
    case -2:
    case CERT_STORE_NO_MEMORY:
        return PKCS12_NO_MEMORY;
    case -5:
    case CERT_STORE_FULL:
        return PKCS12_STORE_FULL;
    default:
        return PKCS12_STORE_REFUSED;
    }
}

// Adds every certificate of the found list (the key with the class 3
// entry); when one add fails, deletes what this import added and fails.
// A certificate already in the store keeps its entry as it is (its class,
// trust purposes and key are the user's) and is counted in r->kept; when
// every certificate was already there, the import fails with
// PKCS12_ALREADY_STORED.
int32_t store_all(Pkcs12Import *r, bool with_key)
{
    int32_t added[PKCS12_MAX_CERTIFICATES];
    int32_t count = 0, result = 0;
    r->kept = 0;
    int32_t n = CertList_Length(r->found);
    for (int32_t i = 0; i < n && i < PKCS12_MAX_CERTIFICATES; i++) {
        CertListEntry e;
        Certificate *cert = nullptr;
        if (!CertList_GetEntry(r->found, i, &e) || CertList_GetCertificate(r->found, i, &cert) != 0) {
            result = PKCS12_MALFORMED;
            break;
        }
        uint32_t cls = e.flags & CERT_ENTRY_CLASS_MASK;
        StoreAddRequest request = {};
        request.provider = CERT_PROVIDER_COPY;
        request.cls = cls;
        request.purposes = CERT_PURPOSE_CLIENT;
        request.der = cert->der.bytes;
        request.der_length = cert->der.length;
        // add_certificate marks entries only as root or intermediate, so an entry of this class
        // comes from the matching in between. The PKCS #7 path passes with_key false and never
        // hands over a key.
        if (with_key && cls == CERT_CLASS_OWN) {
            request.purposes = CERT_PURPOSE_CLIENT | CERT_PURPOSE_ENGINE_KEY;
            request.key = r->key;
            request.key_length = r->key_length;
        }
        int32_t index = CertStore_Add(r->store_list, &request, 0);
        // Released only after the add, because request.der points into the certificate.
        CertList_ReleaseCertificate(r->found, cert);
        if (index == CERT_ADD_DUPLICATE) {
            r->kept++;
            continue;
        }
        if (index < 0) {
            result = store_failure(index);
            break;
        }
        // Only entries this import created are noted. With one certificate already stored, one
        // added and a third refused, count is 1 and the rollback deletes that one entry, leaving
        // the user's own alone.
        added[count++] = index;
    }
    if (result != 0)
        while (count > 0)
            CertStore_DeleteEntry(r->store_list, added[--count]);
    else if (count == 0 && r->kept > 0)
        result = PKCS12_ALREADY_STORED;
    return result;
}

int32_t p12_store(Pkcs12Import *r)
{
    int32_t s = store_all(r, true);
    return fail(r, s);
}

int32_t failed_state(Pkcs12Import *) { return PKCS12_MALFORMED; }

// --- PKCS #7 steps -------------------------------------------------------

int p7_init(Pkcs12Import *r)
{
    std::memset(r->content_info, 0, sizeof(r->content_info));
    std::memset(r->signed_data, 0, sizeof(r->signed_data));
    return 1;
}

void p7_cleanup(Pkcs12Import *) {}

// State 0 for PKCS #7. Jumps straight to state 3, as there is no MAC and no safe to open; keeping
// the same numbers lets check_chain serve both tables.
int32_t p7_decode(Pkcs12Import *r)
{
    if (Asn1_Decode(asn1(ASN1_CONTENT_INFO), r->file, r->length, r->content_info) != 0)
        return fail(r, PKCS12_UNDECODABLE);
    if (Asn1_OidId(&r->content_info[CI_TYPE]) != OID_SIGNED_DATA)
        return fail(r, PKCS12_MALFORMED);
    const Asn1Slot &content = r->content_info[CI_CONTENT];
    if (!Asn1_Present(&content) ||
        Asn1_Decode(asn1(ASN1_SIGNED_DATA), content.pointer, Asn1_TotalSize(&content), r->signed_data) != 0)
        return fail(r, PKCS12_UNDECODABLE);
    r->flags |= PKCS12_DECODED;
    r->state = 3;
    return PKCS12_CONTINUE;
}

int32_t p7_certificates(Pkcs12Import *r)
{
    const Asn1Slot *set = &r->signed_data[Asn1MemberSlot(ASN1_SIGNED_DATA, 3)];
    // The certificates field is optional. Without it the list stays empty and p7_order reports
    // PKCS12_NO_CERTIFICATE.
    if (Asn1_Present(set)) {
        Asn1Decoder walk;
        if (!Asn1_IterBegin(&walk, set))
            return fail(r, PKCS12_MALFORMED);
        Asn1Slot choice[ASN1_SLOTS(ASN1_EXTENDED_CERTIFICATE_OR_CERTIFICATE)];
        int32_t s;
        while ((s = Asn1_IterNext(&walk, choice)) == 0) {
            if (choice[0].type != asn1(ASN1_CERTIFICATE))
                continue;  // an extended certificate is not imported
            if ((s = add_certificate(r, choice[0].pointer, Asn1_TotalSize(&choice[0]))) != 0)
                break;
        }
        Asn1_IterEnd(&walk);
        // The loop ends normally with ASN1_NO_ELEMENT; another value is an error of the iterator
        // or of add_certificate.
        if (s != ASN1_NO_ELEMENT)
            return fail(r, s == ASN1_BAD_CALL ? PKCS12_UNDECODABLE : s);
    }
    r->state = 5;
    return PKCS12_CONTINUE;
}

// Orders the certificates into a chain without a key: the first one that
// issued none of the others leads, each issuer follows its subject, and
// the certificates outside the chain keep their order after it. The list
// is rebuilt in that order (entries own their copies, so they are copied
// rather than moved).
int32_t order_without_key(Pkcs12Import *r)
{
    CertList *list = r->found;
    int32_t n = CertList_Length(list);
    if (n > PKCS12_MAX_CERTIFICATES)
        return PKCS12_MALFORMED;
    Certificate *certs[PKCS12_MAX_CERTIFICATES] = {};
    uint32_t marks[PKCS12_MAX_CERTIFICATES] = {};
    int32_t result = 0;
    for (int32_t i = 0; result == 0 && i < n; i++) {
        CertListEntry e;
        uint32_t got = CertList_GetEntry(list, i, &e) ? CertList_GetCertificate(list, i, &certs[i]) : CHAIN_UNREADABLE;
        marks[i] = e.flags & CERT_ENTRY_CLASS_MASK;
        if (got != 0)
            result = got == CHAIN_NO_MEMORY ? PKCS12_NO_MEMORY : PKCS12_UNDECODABLE;
    }
    // A certificate is never counted as its own issuer. Otherwise a self-signed one could not lead
    // the chain, even when it is the only certificate.
    auto issued = [&](int32_t issuer, int32_t subject) {
        NameCursor name = certs[subject]->issuer;
        return issuer != subject &&
               Cert_Compare(&name, certs[issuer]->subject.name, certs[issuer]->subject.length) == 1;
    };
    CertList *ordered = nullptr;
    if (result == 0) {
        int32_t order[PKCS12_MAX_CERTIFICATES], placed = 0;
        bool used[PKCS12_MAX_CERTIFICATES] = {};
        // Stays 0 when each certificate issued another, as with two that name each other, so the
        // chain still has a starting point.
        int32_t leaf = 0;
        for (int32_t i = 0; i < n; i++) {
            bool issuer = false;
            for (int32_t j = 0; j < n && !issuer; j++)
                issuer = issued(i, j);
            if (!issuer) {
                leaf = i;
                break;
            }
        }
        // For root, intermediate, leaf in file order, the search above picks index 2, and this
        // loop places 2, 1, 0. It stops when no unused issuer is found, so a cycle of names cannot
        // run forever.
        for (int32_t at = leaf; at >= 0 && !used[at];) {
            order[placed++] = at;
            used[at] = true;
            int32_t next = -1;
            for (int32_t j = 0; j < n && next < 0; j++)
                if (!used[j] && issued(j, at))
                    next = j;
            at = next;
        }
        for (int32_t i = 0; i < n; i++)
            if (!used[i])
                order[placed++] = i;
        ordered = CertList_New(CERT_LIST_CLIENT);
        if (!ordered)
            result = PKCS12_NO_MEMORY;
        for (int32_t i = 0; result == 0 && i < n; i++) {
            const Certificate *c = certs[order[i]];
            if (CertList_AddDer(ordered, c->der.bytes, c->der.length, marks[order[i]]) < 0)
                result = PKCS12_NO_MEMORY;
        }
    }
    // The certificates were taken from the old list, so they are released to it before it is freed
    // below.
    for (int32_t i = 0; i < n; i++)
        if (certs[i])
            CertList_ReleaseCertificate(list, certs[i]);
    // On failure r->found still holds the original list, which Pkcs12Import_Release frees.
    if (result != 0) {
        CertList_Free(ordered);
        return result;
    }
    CertList_Free(list);
    r->found = ordered;
    return 0;
}

int32_t p7_order(Pkcs12Import *r)
{
    if (CertList_Length(r->found) < 1)
        return fail(r, PKCS12_NO_CERTIFICATE);
    int32_t s = order_without_key(r);
    if (s != 0)
        return fail(r, s);
    r->state = 6;
    return PKCS12_CONTINUE;
}

int32_t p7_store(Pkcs12Import *r) { return fail(r, store_all(r, false)); }

}  // namespace

// Has to run before Pkcs12Import_Init, which refuses an import without an init function. The
// position in the table is the state number, so moving an entry means changing the states the
// steps assign.
void Pkcs12Import_UsePkcs12(Pkcs12Import *r)
{
    r->init = p12_init;
    r->cleanup = p12_cleanup;
    Pkcs12Step steps[PKCS12_STATES] = {p12_decode, p12_mac,     p12_next_safe, p12_bags,   p12_end_safe,
                                       p12_match,  check_chain, p12_store,     failed_state};
    std::memcpy(r->steps, steps, sizeof(steps));
}

void Pkcs12Import_UsePkcs7(Pkcs12Import *r)
{
    r->init = p7_init;
    r->cleanup = p7_cleanup;
    Pkcs12Step steps[PKCS12_STATES] = {p7_decode, failed_state, failed_state, p7_certificates, failed_state,
                                       p7_order,  check_chain,  p7_store,     failed_state};
    std::memcpy(r->steps, steps, sizeof(steps));
}

// The file is not copied: bytes must stay valid and unchanged until the import is released.
// Pointers from an earlier import are overwritten, not freed, so release that one first.
int Pkcs12Import_Init(Pkcs12Import *r, const uint8_t *bytes, int32_t length)
{
    if (!r || !bytes || length < 1 || length > PKCS12_MAX_FILE || !r->init)
        return 0;
    r->flags = 0;
    r->state = 0;
    r->found = nullptr;
    r->chain_flags = 0;
    r->key = nullptr;
    r->key_length = -1;
    r->password = nullptr;
    r->password_length = -1;
    r->file = bytes;
    r->length = length;
    r->found = CertList_New(CERT_LIST_CLIENT);
    if (!r->found)
        return 0;
    if (!r->init(r)) {
        CertList_Free(r->found);
        r->found = nullptr;
        return 0;
    }
    return 1;
}

// The new copy is made before the old password is wiped. A bad length or a failed allocation moves
// the import to the failed state, so it cannot be retried with another password.
int Pkcs12Import_SetPassword(Pkcs12Import *r, const uint8_t *bytes, int32_t length)
{
    if (length < 0 || length > PBE_MAX_PASSWORD || (length > 0 && !bytes)) {
        r->state = PKCS12_FAILED_STATE;
        return 0;
    }
    uint8_t *copy = static_cast<uint8_t *>(Heap_Alloc(length > 0 ? length : 1));
    if (!copy) {
        r->state = PKCS12_FAILED_STATE;
        return 0;
    }
    if (length > 0)
        std::memcpy(copy, bytes, (size_t)length);
    drop_password(r);
    r->password = copy;
    r->password_length = length;
    return 1;
}

int32_t Pkcs12Import_Step(Pkcs12Import *r)
{
    // A state outside the table is treated as the failed state, so the index below stays in
    // bounds.
    int32_t state = r->state >= 0 && r->state < PKCS12_STATES ? r->state : PKCS12_FAILED_STATE;
    if (!r->steps[state])
        return PKCS12_MALFORMED;
    return r->steps[state](r);
}

// The cleanup runs first, while the flags still tell whether a decrypted safe or an open walk is
// left over from an interrupted import. Pointers and ownership flags are reset, so a second call
// finds nothing to free.
void Pkcs12Import_Release(Pkcs12Import *r)
{
    if (r->cleanup)
        r->cleanup(r);
    if (r->found)
        CertList_Free(r->found);
    r->found = nullptr;
    if (r->flags & PKCS12_OWNS_KEY)
        wipe_free(r->key, r->key_length);
    r->key = nullptr;
    r->key_length = -1;
    r->flags &= ~PKCS12_OWNS_KEY;
    drop_password(r);
}
