// host_stores.h: the engine's four lasting stores in files of the data folder.
//
//   RE3.vis       the visited list's image, plain
//   RE3.cok       "RE3COOKIE" and the cookie lines, enciphered whole
//   RE3.aut       the saved passwords' image, enciphered whole
//   re3_cpac.sav  the user's own certificates and keys, one record each
//
// The cipher is three-key triple DES in CBC mode, no padding scheme: data
// are extended with zero bytes to a multiple of 8. Its key and IV are made
// for every use from the installation secret, 48 random bytes made at the
// first save and kept in a file of mode 0600 beside the stores (32 bytes
// over the key block, 16 over the IV block); both blocks are zeroed and
// freed after each use. Without the secret nothing is enciphered or
// deciphered.
//
// Every store is written whole through one safe write: a new file of mode
// 0600 beside the target, flushed to the disk and renamed over it, so that
// an interrupted write leaves the old file whole. The visited list and the
// cookies keep the old file as "<name>.old" until the new one is in place.
//
// re3_cpac.sav, integers 32-bit little-endian: the record count (the file
// is empty without records), then per record its length L (a multiple of
// 8) and L enciphered bytes; all records run through one CBC stream. A
// record: the store entry's purposes, class and provider words, the
// lengths A, B and C, then A bytes of label, B bytes of certificate (DER),
// C bytes of key, and zero bytes up to L. Only entries of the copying
// provider are written and read back.
//
// Files are outside input: lengths are checked against the bytes present
// in 64 bits, and reading a certificate file stops at the first record
// that does not fit. Every function runs on the user-interface thread with
// the engine heap started.
#pragma once

#include <cstdint>

struct EngineContext;
struct CbcContext;
struct CipherParams;
struct CertList;

enum : int32_t {
    STORE_KEY_BYTES = 32,         // the key block (triple DES uses the first 24)
    STORE_IV_BYTES = 16,          // the IV block (CBC uses the first 8)
    STORE_SECRET_BYTES = 48,      // the installation secret
    STORE_CIPHER_BLOCK = 8,
    STORE_FILE_LIMIT = 64 << 20,  // a longer store file is not read
    CLIENT_CERT_RECORD_HEAD = 24, // the three words and three lengths of a record
};
enum : int { STORE_DECIPHER = 0, STORE_ENCIPHER = 1 };

// The file names in the store folder.
inline const char *VisitFileName() { return "RE3.vis"; }
inline const char *CookieFileName() { return "RE3.cok"; }
inline const char *PasswordFileName() { return "RE3.aut"; }
inline const char *ClientCertFileName() { return "re3_cpac.sav"; }
inline const char *StoreSecretFileName() { return "re3_store.key"; }
// The header of the cookie file and the magic of a plain password image.
inline const char *CookieFileMark() { return "RE3COOKIE"; }
inline const char *PasswordImageMagic() { return "QV30PWDB"; }

// ---- Key material

struct StoreKeyMaterial {
    uint8_t *key;   // STORE_KEY_BYTES, engine heap
    uint8_t *iv;    // STORE_IV_BYTES, engine heap
};
// The default blocks overlaid with the text: 1 to 32 bytes replace the
// key block's first bytes; from 33 bytes on the first 32 replace the key
// block and the next (at most 16) the IV block's first bytes; an empty
// text leaves the defaults. 1, or 0 when the blocks cannot be had.
int BuildStoreKey(const uint8_t *text, int32_t length, StoreKeyMaterial *out);
// Zeroes and frees both blocks (null blocks accepted).
void FreeStoreKey(StoreKeyMaterial *material);

// The installation secret of the folder into out: 1, or 0. With `make`, a
// missing secret is made from the system's random generator (a file of
// mode 0600 that appears whole or not at all); a file that is not exactly
// STORE_SECRET_BYTES long is made anew.
int StoreSecret_Read(const char *folder, int make, uint8_t out[STORE_SECRET_BYTES]);

// ---- Cipher

// Without output: length raised to the next multiple of 8. With output (of
// that raised size): the secret's key material, the cipher over the input
// extended with zeros, the key material wiped. The bytes produced, or 0
// when the secret or memory cannot be had (with `make`, a missing secret
// is made). Input and output may be the same buffer.
int32_t StoreCipher(const char *folder, int make, const uint8_t *input, int32_t length, int direction,
                    uint8_t *output);
// The same set-up left open for one stream over several calls of
// Cbc_Update: 1 with *state and *params (engine heap; the parameters hold
// the key material), or 0 with both null. EndStoreCipher clears the state,
// wipes the key material and frees everything (null accepted).
int CreateStoreCipher(const char *folder, int make, CbcContext **state, CipherParams **params, int direction);
// The same from a given text in place of the secret.
int OpenStoreCipher(const uint8_t *text, int32_t length, CbcContext **state, CipherParams **params, int direction);
void EndStoreCipher(CbcContext *state, CipherParams *params);

// ---- Files

// The whole file in a new zero-filled block of length + 2 bytes (free it
// with FreeWholeFile): 1, or 0 for a missing, empty, unreadable or too
// long file (over `limit` bytes).
int ReadWholeFile(const char *path, uint8_t **data, int64_t *length, int64_t limit = STORE_FILE_LIMIT);
void FreeWholeFile(uint8_t *data);

// Told when a store file could not be written (the old one stays).
struct StoreWriteReport {
    void (*failed)(void *context, const char *path);
    void *context;
};
// The safe write: a temporary file of mode 0600 beside the target gets the
// data, is flushed (fsync) and renamed over the target; the folder is
// flushed too. With `backup`, an existing file is first renamed to
// "<path>.old" (a stale backup is deleted before), put back when the new
// file cannot be put in place, and deleted afterwards. 1 written; 0 not
// (the report is told when given; no temporary file is left).
int WriteFileWithBackup(const char *path, const uint8_t *data, int64_t length, int backup = 1,
                        const StoreWriteReport *report = nullptr);

// ---- The four stores (the host's slots call these with the store folder)

// The visited list's image (an empty file for an empty list), written
// with a backup. 1 written.
int HostStore_SaveVisits(EngineContext *ctx, const char *folder, const StoreWriteReport *report);
// 1 when the file was read (and handed to the visit table).
int HostStore_LoadVisits(EngineContext *ctx, const char *folder);
// "RE3COOKIE" and the cookie lines enciphered, with a backup; nothing is
// written when the cookies cannot be listed. 1 written.
int HostStore_SaveCookies(EngineContext *ctx, const char *folder, const StoreWriteReport *report);
// 1 when the file deciphered to the header and its lines were read.
int HostStore_LoadCookies(EngineContext *ctx, const char *folder);
// The saved passwords' image enciphered (an empty file without any). 1 written.
int HostStore_SavePasswords(EngineContext *ctx, const char *folder, const StoreWriteReport *report);
// A plain image ("QV30PWDB" first) is read as it is, any other deciphered
// first. 1 when the image was taken.
int HostStore_LoadPasswords(EngineContext *ctx, const char *folder);
// The certificate file of the store's entries of the copying provider
// (empty without any); nothing happens when the store cannot be listed.
// 1 written.
int HostStore_SaveClientCerts(EngineContext *ctx, const char *folder, const StoreWriteReport *report);
// The records added back to the store; the number added, or -1 when the
// file or the store could not be opened.
int32_t HostStore_LoadClientCerts(EngineContext *ctx, const char *folder);

// ---- The certificate file's records

// The file image of the entries of `list` (a store listing) whose flags
// word has CERT_ENTRY_FROM_STORE and whose provider is the copying one,
// enciphered through `stream`, into a new engine-heap block (null with
// length 0 when there is none): 1, or 0 when memory ran out or an entry
// could not be read.
int ClientCertFile_Build(CertList *list, CbcContext *stream, uint8_t **image, int64_t *length);
// Deciphers the records of a file image through `stream` and adds each to
// the store of `list` (replacing an equal entry). A record is taken only
// when 24 + A + B + C <= L <= the bytes left, L is a multiple of 8 and its
// provider word names the copying provider; reading stops at the first
// record that fails. The number of records added.
int32_t ClientCertFile_Load(CertList *list, CbcContext *stream, const uint8_t *image, int64_t length);
