// cipher.cpp: the stream and CBC families behind one interface, the CBC
// runs and the buffering of partial blocks between updates.
#include "cipher.h"

#include "bytes.h"

#include <cassert>
#include <cstring>

// ---- Stream family ------------------------------------------------------

static void rc4_crypt(StreamCipherContext *c, const uint8_t *in, int32_t length, uint8_t *out)
{
    Rc4_Crypt(&c->state, in, length, out);
}

static void none_crypt(StreamCipherContext *, const uint8_t *in, int32_t length, uint8_t *out)
{
    // With equal pointers the bytes are already in place; memmove also allows ranges that partly
    // overlap.
    if (in != out && length > 0)
        std::memmove(out, in, (size_t)length);
}

static void rc4_wipe(StreamCipherContext *c) { Bytes_Wipe(&c->state, sizeof c->state); }
static void none_wipe(StreamCipherContext *) {}
// The null cipher takes no key, and this stub lets StreamCipher_Init make its set_key call for
// both algorithms without a branch.
static void none_set_key(Rc4State *, const uint8_t *, int32_t) {}

int StreamCipher_Init(StreamCipherContext *context, const CipherParams *params)
{
    switch (params->algorithm & 0xffff) {
    case 0:
        context->rc4 = 0;
        context->set_key = none_set_key;
        context->crypt = none_crypt;
        context->wipe = none_wipe;
        break;
    case 1:
        context->rc4 = 1;
        context->set_key = Rc4_SetKey;
        context->crypt = rc4_crypt;
        context->wipe = rc4_wipe;
        break;
    default:
        // An unknown identifier leaves before anything is stored or keyed, so the context must not
        // be used after a 0.
        return 0;
    }
    context->set_key(&context->state, params->key, params->key_length);
    return 1;
}

int32_t StreamCipher_Update(StreamCipherContext *context, const uint8_t *in, int32_t length, uint8_t *out)
{
    if (length <= 0)
        return 0;
    context->crypt(context, in, length, out);
    return length;
}

void StreamCipher_Clear(StreamCipherContext *context) { context->wipe(context); }

// ---- Block algorithms -----------------------------------------------------

struct BlockRow {
    // The set-key fills the schedule that both block calls later read.
    BlockSetKey set_key;
    BlockCrypt encrypt_block, decrypt_block;
    int32_t min_key;  // key bytes the set-key reads at least
};

// The algorithm identifier indexes this table directly, so the rows must stay in the order of the
// BLOCK_ values. A minimum of 0 leaves key lengths to the set-key: Camellia_SetKey marks any
// length but 16, 24 or 32 with bits = 0.
static const BlockRow BLOCKS[BLOCK_CIPHER_COUNT] = {
    {Rc2_SetKey, Rc2_EncryptBlock, Rc2_DecryptBlock, 1},
    {Des_SetKey, Des_EncryptBlock, Des_DecryptBlock, 8},
    {Des2_SetKey, Des2_EncryptBlock, Des2_DecryptBlock, 16},
    {Des3_SetKey, Des3_EncryptBlock, Des3_DecryptBlock, 24},
    {Aes_ExpandKey, Aes_EncryptBlock, Aes_DecryptBlock, 0},
    {Camellia_SetKey, Camellia_EncryptBlock, Camellia_DecryptBlock, 0},
};

// Selects the algorithm, stores the block size and runs its set-key.
static int block_init(BlockCipherContext *block, const CipherParams *params)
{
    uint32_t id = params->algorithm & 0xffff;
    // The identifier is tested first because the last operand indexes BLOCKS with it. The IV
    // bounds keep the later copies inside iv and chain. A 7-byte DES key fails here, as 7 < 8.
    if (id >= BLOCK_CIPHER_COUNT || params->iv_length < 1 || params->iv_length > BLOCK_MAX_SIZE ||
        params->key_length < BLOCKS[id].min_key)
        return 0;
    const BlockRow &row = BLOCKS[id];
    block->id = id;
    block->set_key = row.set_key;
    block->encrypt_block = row.encrypt_block;
    block->decrypt_block = row.decrypt_block;
    // The size comes from the caller, not the algorithm, so it must match what the block functions
    // write: Camellia stores 16 bytes per call whatever this says.
    block->block_size = params->iv_length;
    // A set-key may fill only part of the schedule, as Des_SetKey does with des[0]; the rest is
    // then zero, not leftovers from an earlier key.
    std::memset(&block->schedule, 0, sizeof block->schedule);
    block->set_key(&block->schedule, params->key, params->key_length);
    return 1;
}

// ---- CBC ----------------------------------------------------------------

int Cbc_SetKey(BlockCipherContext *block, const CipherParams *params)
{
    if (!block_init(block, params))
        return 0;
    std::memcpy(block->iv, params->iv, (size_t)params->iv_length);
    std::memcpy(block->chain, params->iv, (size_t)params->iv_length);
    return 1;
}

void Cbc_EncryptBlocks(BlockCipherContext *block, const uint8_t *in, int32_t length, uint8_t *out)
{
    int32_t b = block->block_size;
    // This points at the previous ciphertext block, first the stored one and then the latest in
    // out, which saves a copy per block. Output already written must therefore stay intact until
    // the call ends.
    const uint8_t *chain = block->chain;
    uint8_t x[BLOCK_MAX_SIZE];
    for (int32_t at = 0; at + b <= length; at += b) {
        for (int32_t k = 0; k < b; k++)
            x[k] = in[at + k] ^ chain[k];
        // The XOR went into x, so the input block was fully read before this write and in may
        // equal out.
        block->encrypt_block(&block->schedule, x, out + at);
        chain = out + at;
    }
    // If no whole block was given, chain still points at block->chain, and memcpy may not copy a
    // buffer onto itself.
    if (chain != block->chain)
        std::memcpy(block->chain, chain, (size_t)b);
}

void Cbc_DecryptBlocks(BlockCipherContext *block, const uint8_t *in, int32_t length, uint8_t *out)
{
    int32_t b = block->block_size;
    uint8_t scratch[BLOCK_MAX_SIZE];
    for (int32_t at = 0; at + b <= length; at += b) {
        block->decrypt_block(&block->schedule, in + at, scratch);
        // Read each ciphertext byte before its output byte is written, so
        // that decrypting in place is safe.
        for (int32_t k = 0; k < b; k++) {
            uint8_t c = in[at + k];
            out[at + k] = scratch[k] ^ block->chain[k];
            block->chain[k] = c;
        }
    }
    // The scratch block holds cipher output from before the XOR, which together with the
    // ciphertext gives the plaintext.
    Bytes_Wipe(scratch, sizeof scratch);
}

static void cbc_wipe(BlockCipherContext *block)
{
    Bytes_Wipe(&block->schedule, sizeof block->schedule);
    Bytes_Wipe(block->iv, sizeof block->iv);
    Bytes_Wipe(block->chain, sizeof block->chain);
}

int Cbc_Init(CbcContext *context, const CipherParams *params)
{
    // The mask drops bit 31 after the shift. 0x10004 gives mode 1 and passes; 0x20004 gives 2 and
    // is refused.
    if ((params->algorithm & CIPHER_STREAM) || (params->algorithm >> 16 & 0x7fff) != 1)
        return 0;
    context->mode = 1;
    context->set_key = Cbc_SetKey;
    context->encrypt_run = Cbc_EncryptBlocks;
    context->decrypt_run = Cbc_DecryptBlocks;
    context->wipe = cbc_wipe;
    context->encrypt = params->encrypt;
    context->buffered = 0;
    return context->set_key(&context->block, params);
}

int32_t Cbc_Update(CbcContext *context, const uint8_t *in, int32_t length, uint8_t *out)
{
    if (length <= 0)
        return 0;
    int32_t n = context->buffered, b = context->block.block_size;
    // Holds after a successful Cbc_Init, which makes b at least 1; each update below leaves less
    // than one block buffered.
    assert(n >= 0 && n < b);
    // With b = 16 and n = 5, 10 bytes only raise the count to 15, while 11 complete the block.
    if (length < b - n) {
        std::memcpy(context->partial + n, in, (size_t)length);
        context->buffered = n + length;
        return 0;
    }
    auto run = context->encrypt ? context->encrypt_run : context->decrypt_run;
    int32_t written = 0;
    if (n > 0) {
        std::memcpy(context->partial + n, in, (size_t)(b - n));
        // This writes b bytes after taking only b - n from in, so output runs ahead of input;
        // hence in-place use needs an empty partial block.
        run(&context->block, context->partial, b, out);
        context->buffered = 0;
        in += b - n;
        length -= b - n;
        written = b;
    }
    // Rounds down to whole blocks. With b = 16, n = 5 and 40 new bytes, 11 complete the first
    // block, 16 of the other 29 run here, 13 are kept, and 32 is returned.
    int32_t whole = length - length % b;
    if (whole > 0)
        run(&context->block, in, whole, out + written);
    written += whole;
    context->buffered = length - whole;
    std::memcpy(context->partial, in + whole, (size_t)context->buffered);
    return written;
}

void Cbc_Clear(CbcContext *context) { context->wipe(&context->block); }

// ---- The interface ------------------------------------------------------

static int stream_init(void *c, const CipherParams *p) { return StreamCipher_Init(static_cast<StreamCipherContext *>(c), p); }
// These adapters give both families the exact function types CipherOps holds; calling through a
// pointer cast to another type would be undefined.
static int32_t stream_update(void *c, const uint8_t *in, int32_t n, uint8_t *out)
{
    return StreamCipher_Update(static_cast<StreamCipherContext *>(c), in, n, out);
}
static void stream_clear(void *c) { StreamCipher_Clear(static_cast<StreamCipherContext *>(c)); }
static int cbc_init(void *c, const CipherParams *p) { return Cbc_Init(static_cast<CbcContext *>(c), p); }
static int32_t cbc_update(void *c, const uint8_t *in, int32_t n, uint8_t *out)
{
    return Cbc_Update(static_cast<CbcContext *>(c), in, n, out);
}
static void cbc_clear(void *c) { Cbc_Clear(static_cast<CbcContext *>(c)); }

int Cipher_Init(CipherOps *ops, const CipherParams *params)
{
    if (params->algorithm & CIPHER_STREAM) {
        ops->init = stream_init;
        ops->update = stream_update;
        ops->clear = stream_clear;
        ops->stream = 1;
    } else {
        ops->init = cbc_init;
        ops->update = cbc_update;
        ops->clear = cbc_clear;
        ops->stream = 0;
    }
    // Union members share one address, so this pointer suits either family. The operations are set
    // even when init returns 0, but update needs a 1 first.
    return ops->init(&ops->context, params);
}
