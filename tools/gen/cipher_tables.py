#!/usr/bin/env python3
"""Writes the round tables of the block ciphers and RC2's key table.

Usage: cipher_tables.py OUTPUT

Output:
  kAesSbox[256], kAesInvSbox[256]   the S-box and its inverse (FIPS 197)
  kAesTe[4][256]                    encryption round tables: Te0[x] holds the
                                    column (2s, s, s, 3s) of s = S[x], big-endian;
                                    Te1..Te3 are Te0 rotated right by 8, 16, 24
  kAesTd[4][256]                    decryption tables: (14t, 9t, 13t, 11t) of
                                    t = InvS[x], rotated the same way
  kDesSp[8][64]                     S-box i applied to a 6-bit group and the
                                    result put through P, as a 32-bit word
  kDesIp[8][256], kDesFp[8][256]    the initial and final permutations, one
                                    table per input byte (byte 0 first), ORed
                                    together to permute a 64-bit block
  kDesPc1[56], kDesPc2[48]          the key schedule's bit selections (1-based)
  kCamelliaSp[4][256]               Camellia's s1..s4 (RFC 3713)
  kRc2Pitable[256]                  RC2's key expansion table (RFC 2268)
"""

import sys


def gmul(a, b):
    r = 0
    while b:
        if b & 1:
            r ^= a
        a = (a << 1) ^ (0x11B if a & 0x80 else 0)
        b >>= 1
    return r


def aes_sbox():
    box = []
    for x in range(256):
        inv = 0 if x == 0 else next(y for y in range(1, 256) if gmul(x, y) == 1)
        s = inv
        for shift in range(1, 5):
            s ^= ((inv << shift) | (inv >> (8 - shift))) & 0xFF
        box.append(s ^ 0x63)
    return box


def rotr(w, n):
    return ((w >> n) | (w << (32 - n))) & 0xFFFFFFFF


DES_IP = [58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
          62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
          57, 49, 41, 33, 25, 17, 9, 1, 59, 51, 43, 35, 27, 19, 11, 3,
          61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7]
DES_PC1 = [57, 49, 41, 33, 25, 17, 9, 1, 58, 50, 42, 34, 26, 18,
           10, 2, 59, 51, 43, 35, 27, 19, 11, 3, 60, 52, 44, 36,
           63, 55, 47, 39, 31, 23, 15, 7, 62, 54, 46, 38, 30, 22,
           14, 6, 61, 53, 45, 37, 29, 21, 13, 5, 28, 20, 12, 4]
DES_PC2 = [14, 17, 11, 24, 1, 5, 3, 28, 15, 6, 21, 10, 23, 19, 12, 4,
           26, 8, 16, 7, 27, 20, 13, 2, 41, 52, 31, 37, 47, 55, 30, 40,
           51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32]
DES_P = [16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
         2, 8, 24, 14, 32, 27, 3, 9, 19, 13, 30, 6, 22, 11, 4, 25]
DES_S = [
    [14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7,
     0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8,
     4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0,
     15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13],
    [15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10,
     3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
     0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15,
     13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9],
    [10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8,
     13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1,
     13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7,
     1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12],
    [7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15,
     13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9,
     10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4,
     3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14],
    [2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9,
     14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6,
     4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14,
     11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3],
    [12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11,
     10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8,
     9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6,
     4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13],
    [4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1,
     13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6,
     1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2,
     6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12],
    [13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7,
     1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2,
     7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8,
     2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11],
]


def des_sp():
    tables = []
    for i, box in enumerate(DES_S):
        table = []
        for six in range(64):
            row = (six >> 4 & 2) | (six & 1)
            col = six >> 1 & 15
            v = box[row * 16 + col] << (28 - 4 * i)  # S output at bits 4i+1..4i+4
            out = 0
            for k, src in enumerate(DES_P):
                if v >> (32 - src) & 1:
                    out |= 1 << (31 - k)
            table.append(out)
        tables.append(table)
    return tables


def byte_tables(perm):
    """Output bit k (1-based, from the most significant) is input bit perm[k]."""
    tables = []
    for byte in range(8):
        table = []
        for value in range(256):
            out = 0
            for k, src in enumerate(perm):
                pos = src - 1
                if pos // 8 == byte and value >> (7 - pos % 8) & 1:
                    out |= 1 << (63 - k)
            table.append(out)
        tables.append(table)
    return tables


CAMELLIA_SBOX1 = [
    112, 130, 44, 236, 179, 39, 192, 229, 228, 133, 87, 53, 234, 12, 174, 65,
    35, 239, 107, 147, 69, 25, 165, 33, 237, 14, 79, 78, 29, 101, 146, 189,
    134, 184, 175, 143, 124, 235, 31, 206, 62, 48, 220, 95, 94, 197, 11, 26,
    166, 225, 57, 202, 213, 71, 93, 61, 217, 1, 90, 214, 81, 86, 108, 77,
    139, 13, 154, 102, 251, 204, 176, 45, 116, 18, 43, 32, 240, 177, 132, 153,
    223, 76, 203, 194, 52, 126, 118, 5, 109, 183, 169, 49, 209, 23, 4, 215,
    20, 88, 58, 97, 222, 27, 17, 28, 50, 15, 156, 22, 83, 24, 242, 34,
    254, 68, 207, 178, 195, 181, 122, 145, 36, 8, 232, 168, 96, 252, 105, 80,
    170, 208, 160, 125, 161, 137, 98, 151, 84, 91, 30, 149, 224, 255, 100, 210,
    16, 196, 0, 72, 163, 247, 117, 219, 138, 3, 230, 218, 9, 63, 221, 148,
    135, 92, 131, 2, 205, 74, 144, 51, 115, 103, 246, 243, 157, 127, 191, 226,
    82, 155, 216, 38, 200, 55, 198, 59, 129, 150, 111, 75, 19, 190, 99, 46,
    233, 121, 167, 140, 159, 110, 188, 142, 41, 245, 249, 182, 47, 253, 180, 89,
    120, 152, 6, 106, 231, 70, 113, 186, 212, 37, 171, 66, 136, 162, 141, 250,
    114, 7, 185, 85, 248, 238, 172, 10, 54, 73, 42, 104, 60, 56, 241, 164,
    64, 40, 211, 123, 187, 201, 67, 193, 21, 227, 173, 244, 119, 199, 128, 158,
]

RC2_PITABLE = [
    0xd9, 0x78, 0xf9, 0xc4, 0x19, 0xdd, 0xb5, 0xed, 0x28, 0xe9, 0xfd, 0x79, 0x4a, 0xa0, 0xd8, 0x9d,
    0xc6, 0x7e, 0x37, 0x83, 0x2b, 0x76, 0x53, 0x8e, 0x62, 0x4c, 0x64, 0x88, 0x44, 0x8b, 0xfb, 0xa2,
    0x17, 0x9a, 0x59, 0xf5, 0x87, 0xb3, 0x4f, 0x13, 0x61, 0x45, 0x6d, 0x8d, 0x09, 0x81, 0x7d, 0x32,
    0xbd, 0x8f, 0x40, 0xeb, 0x86, 0xb7, 0x7b, 0x0b, 0xf0, 0x95, 0x21, 0x22, 0x5c, 0x6b, 0x4e, 0x82,
    0x54, 0xd6, 0x65, 0x93, 0xce, 0x60, 0xb2, 0x1c, 0x73, 0x56, 0xc0, 0x14, 0xa7, 0x8c, 0xf1, 0xdc,
    0x12, 0x75, 0xca, 0x1f, 0x3b, 0xbe, 0xe4, 0xd1, 0x42, 0x3d, 0xd4, 0x30, 0xa3, 0x3c, 0xb6, 0x26,
    0x6f, 0xbf, 0x0e, 0xda, 0x46, 0x69, 0x07, 0x57, 0x27, 0xf2, 0x1d, 0x9b, 0xbc, 0x94, 0x43, 0x03,
    0xf8, 0x11, 0xc7, 0xf6, 0x90, 0xef, 0x3e, 0xe7, 0x06, 0xc3, 0xd5, 0x2f, 0xc8, 0x66, 0x1e, 0xd7,
    0x08, 0xe8, 0xea, 0xde, 0x80, 0x52, 0xee, 0xf7, 0x84, 0xaa, 0x72, 0xac, 0x35, 0x4d, 0x6a, 0x2a,
    0x96, 0x1a, 0xd2, 0x71, 0x5a, 0x15, 0x49, 0x74, 0x4b, 0x9f, 0xd0, 0x5e, 0x04, 0x18, 0xa4, 0xec,
    0xc2, 0xe0, 0x41, 0x6e, 0x0f, 0x51, 0xcb, 0xcc, 0x24, 0x91, 0xaf, 0x50, 0xa1, 0xf4, 0x70, 0x39,
    0x99, 0x7c, 0x3a, 0x85, 0x23, 0xb8, 0xb4, 0x7a, 0xfc, 0x02, 0x36, 0x5b, 0x25, 0x55, 0x97, 0x31,
    0x2d, 0x5d, 0xfa, 0x98, 0xe3, 0x8a, 0x92, 0xae, 0x05, 0xdf, 0x29, 0x10, 0x67, 0x6c, 0xba, 0xc9,
    0xd3, 0x00, 0xe6, 0xcf, 0xe1, 0x9e, 0xa8, 0x2c, 0x63, 0x16, 0x01, 0x3f, 0x58, 0xe2, 0x89, 0xa9,
    0x0d, 0x38, 0x34, 0x1b, 0xab, 0x33, 0xff, 0xb0, 0xbb, 0x48, 0x0c, 0x5f, 0xb9, 0xb1, 0xcd, 0x2e,
    0xc5, 0xf3, 0xdb, 0x47, 0xe5, 0xa5, 0x9c, 0x77, 0x0a, 0xa6, 0x20, 0x68, 0xfe, 0x7f, 0xc1, 0xad,
]


def rotl8(x, n):
    return ((x << n) | (x >> (8 - n))) & 0xFF


def emit(out, ctype, name, values, per_line, fmt):
    out.append(f"static const {ctype} {name} = {{")
    for k in range(0, len(values), per_line):
        out.append("    " + ", ".join(fmt.format(v) for v in values[k:k + per_line]) + ",")
    out.append("};")


def emit2(out, ctype, name, tables, per_line, fmt):
    out.append(f"static const {ctype} {name} = {{")
    for t in tables:
        out.append("  {")
        for k in range(0, len(t), per_line):
            out.append("    " + ", ".join(fmt.format(v) for v in t[k:k + per_line]) + ",")
        out.append("  },")
    out.append("};")


def main():
    sbox = aes_sbox()
    inv = [0] * 256
    for x, s in enumerate(sbox):
        inv[s] = x
    te0 = [gmul(s, 2) << 24 | s << 16 | s << 8 | gmul(s, 3) for s in sbox]
    td0 = [gmul(t, 14) << 24 | gmul(t, 9) << 16 | gmul(t, 13) << 8 | gmul(t, 11) for t in inv]
    te = [[rotr(w, 8 * r) for w in te0] for r in range(4)]
    td = [[rotr(w, 8 * r) for w in td0] for r in range(4)]
    fp = [0] * 64
    for k, src in enumerate(DES_IP):
        fp[src - 1] = k + 1
    s1 = CAMELLIA_SBOX1
    camellia = [s1, [rotl8(s1[x], 1) for x in range(256)], [rotl8(s1[x], 7) for x in range(256)],
                [s1[rotl8(x, 1)] for x in range(256)]]

    out = ["// Generated by tools/gen/cipher_tables.py; do not edit.", "#pragma once", "#include <cstdint>", ""]
    emit(out, "uint8_t", "kAesSbox[256]", sbox, 16, "0x{:02x}")
    emit(out, "uint8_t", "kAesInvSbox[256]", inv, 16, "0x{:02x}")
    emit2(out, "uint32_t", "kAesTe[4][256]", te, 8, "0x{:08x}")
    emit2(out, "uint32_t", "kAesTd[4][256]", td, 8, "0x{:08x}")
    emit2(out, "uint32_t", "kDesSp[8][64]", des_sp(), 8, "0x{:08x}")
    emit2(out, "uint64_t", "kDesIp[8][256]", byte_tables(DES_IP), 4, "0x{:016x}")
    emit2(out, "uint64_t", "kDesFp[8][256]", byte_tables(fp), 4, "0x{:016x}")
    emit(out, "uint8_t", "kDesPc1[56]", DES_PC1, 16, "{}")
    emit(out, "uint8_t", "kDesPc2[48]", DES_PC2, 16, "{}")
    emit2(out, "uint8_t", "kCamelliaSp[4][256]", camellia, 16, "0x{:02x}")
    emit(out, "uint8_t", "kRc2Pitable[256]", RC2_PITABLE, 16, "0x{:02x}")
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
