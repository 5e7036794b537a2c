// block_cipher.h: the block algorithms behind CBC: RC2, DES, two- and
// three-key triple DES, AES and Camellia, on one shared key-schedule area.
//
// Each algorithm has a set-key (schedule, key, key length) and two block
// operations (schedule, one input block, one output block); input and
// output may be the same block. Nothing here allocates.
#pragma once

#include <cstdint>

// Block identifiers (the low 16 bits of a block cipher's algorithm word).
constexpr uint32_t BLOCK_RC2 = 0;
constexpr uint32_t BLOCK_DES = 1;
constexpr uint32_t BLOCK_DES2 = 2;       // triple DES, two keys
constexpr uint32_t BLOCK_DES3 = 3;       // triple DES, three keys
constexpr uint32_t BLOCK_AES = 4;
constexpr uint32_t BLOCK_CAMELLIA = 5;
enum : int { BLOCK_CIPHER_COUNT = 6, BLOCK_MAX_SIZE = 16 };

// One key schedule of any block algorithm.
union BlockSchedule {
    uint16_t rc2[64];        // the expanded key words K[0..63]
    uint8_t des[3][16][8];   // per key, per round, eight 6-bit subkey groups
    struct {
        int32_t rounds;      // 10, 12, 14; 0 when the key length was wrong
        uint32_t enc[60];    // encryption round keys
        uint32_t dec[60];    // round keys of the equivalent inverse cipher
    } aes;
    struct {
        int32_t bits;        // 128, 192, 256; 0 when the key length was wrong
        uint64_t k[34];      // kw1 kw2, six round keys and an FL pair per group, kw3 kw4
    } camellia;
};

typedef void (*BlockSetKey)(BlockSchedule *schedule, const uint8_t *key, int32_t key_length);
typedef void (*BlockCrypt)(const BlockSchedule *schedule, const uint8_t *in, uint8_t *out);

void Rc2_SetKey(BlockSchedule *schedule, const uint8_t *key, int32_t key_length);
void Rc2_EncryptBlock(const BlockSchedule *schedule, const uint8_t *in, uint8_t *out);
void Rc2_DecryptBlock(const BlockSchedule *schedule, const uint8_t *in, uint8_t *out);

void Des_SetKey(BlockSchedule *schedule, const uint8_t *key, int32_t key_length);
void Des_EncryptBlock(const BlockSchedule *schedule, const uint8_t *in, uint8_t *out);
void Des_DecryptBlock(const BlockSchedule *schedule, const uint8_t *in, uint8_t *out);
void Des2_SetKey(BlockSchedule *schedule, const uint8_t *key, int32_t key_length);
void Des2_EncryptBlock(const BlockSchedule *schedule, const uint8_t *in, uint8_t *out);
void Des2_DecryptBlock(const BlockSchedule *schedule, const uint8_t *in, uint8_t *out);
void Des3_SetKey(BlockSchedule *schedule, const uint8_t *key, int32_t key_length);
void Des3_EncryptBlock(const BlockSchedule *schedule, const uint8_t *in, uint8_t *out);
void Des3_DecryptBlock(const BlockSchedule *schedule, const uint8_t *in, uint8_t *out);

void Aes_ExpandKey(BlockSchedule *schedule, const uint8_t *key, int32_t key_length);
void Aes_EncryptBlock(const BlockSchedule *schedule, const uint8_t *in, uint8_t *out);
void Aes_DecryptBlock(const BlockSchedule *schedule, const uint8_t *in, uint8_t *out);

void Camellia_SetKey(BlockSchedule *schedule, const uint8_t *key, int32_t key_length);
void Camellia_EncryptBlock(const BlockSchedule *schedule, const uint8_t *in, uint8_t *out);
void Camellia_DecryptBlock(const BlockSchedule *schedule, const uint8_t *in, uint8_t *out);
