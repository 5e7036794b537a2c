// ec.h: the NIST prime curves P-256 and P-384: ECDSA verification and
// key agreement (ECDH).
//
// Numbers cross this interface as big-endian byte strings; points as the
// uncompressed SEC1 form 04 || x || y, each coordinate exactly the field
// size. A point read from outside is checked to lie on the curve; the
// point at infinity has no encoding here and is never accepted.
//
// Every operation on a private scalar (Ec_PublicKey, Ec_MakeKeyPair,
// Ec_SharedSecret) runs in time and memory accesses independent of its
// value. Verification handles public values only. Nothing here allocates.
//
// Usage (key agreement):
//     uint8_t random[EC_MAX_FIELD_BYTES], secret[EC_MAX_FIELD_BYTES], point[EC_MAX_POINT_BYTES];
//     do draw Ec_FieldBytes(EC_P256) random bytes;
//     while (Ec_MakeKeyPair(EC_P256, random, 32, secret, point) == EC_BAD_SCALAR);
//     send point (2 x 32 + 1 bytes) ...
//     Ec_SharedSecret(EC_P256, secret, 32, peer, peer_length, shared);   // x of secret x peer
#pragma once

#include <cstdint>

enum : int32_t { EC_P256 = 1, EC_P384 = 2 };

enum : int32_t {
    EC_MAX_FIELD_BYTES = 48,                       // P-384
    EC_MAX_POINT_BYTES = 1 + 2 * EC_MAX_FIELD_BYTES,
};

// Results: 0 success, else one of these.
enum : int32_t {
    EC_BAD_POINT = -301,     // not an uncompressed point on the curve, or infinity
    EC_BAD_SCALAR = -302,    // a private scalar of 0 or not below the group order
    EC_UNSUPPORTED = -400,   // an unknown curve
    EC_MISMATCH = -500,      // the signature does not verify
};

// Bytes of one coordinate (and of a scalar): 32 or 48; 0 for an unknown curve.
int32_t Ec_FieldBytes(int32_t curve);
// 0 when point (length bytes) is 04 || x || y with x, y below the field
// prime and on the curve; EC_BAD_POINT otherwise.
int32_t Ec_CheckPoint(int32_t curve, const uint8_t *point, int32_t length);
// ECDSA verification of a message digest with the public point. r and s
// are unsigned big-endian (leading zeros allowed) and must lie in
// [1, n - 1]; a digest longer than the order is cut to its leftmost bits.
// 0, EC_MISMATCH, EC_BAD_POINT or EC_UNSUPPORTED.
int32_t Ec_Verify(int32_t curve, const uint8_t *point, int32_t point_length, const uint8_t *digest,
                  int32_t digest_length, const uint8_t *r, int32_t r_length, const uint8_t *s,
                  int32_t s_length);
// The public point (2 x field bytes + 1 at point) of a private scalar of
// exactly field bytes in [1, n - 1]. 0, EC_BAD_SCALAR or EC_UNSUPPORTED.
int32_t Ec_PublicKey(int32_t curve, const uint8_t *secret, int32_t secret_length, uint8_t *point);
// A key pair from field-bytes random bytes: the bytes become the private
// scalar (copied to secret) and its point is written. EC_BAD_SCALAR when
// they are 0 or not below the order: the caller draws again.
int32_t Ec_MakeKeyPair(int32_t curve, const uint8_t *random, int32_t random_length, uint8_t *secret,
                       uint8_t *point);
// The x coordinate (field bytes at shared) of secret x peer. The peer must
// be a point on the curve (EC_BAD_POINT otherwise, or when the product is
// infinity); the secret as for Ec_PublicKey. On failure shared is zeroed.
int32_t Ec_SharedSecret(int32_t curve, const uint8_t *secret, int32_t secret_length, const uint8_t *peer,
                        int32_t peer_length, uint8_t *shared);
