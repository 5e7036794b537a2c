// host_stores.cpp: the store files, their cipher and the safe write.
#include "shell/host/host_stores.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/base/handle_heap.h"
#include "engine/base/strings.h"
#include "engine/core/engine_certificates.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_interface.h"
#include "engine/core/visit_table.h"
#include "engine/net/cookie_file.h"
#include "engine/net/http_handler.h"
#include "engine/net/http_library.h"
#include "engine/net/password_store.h"
#include "engine/tls/crypto/cipher.h"
#include "engine/tls/pki/cert_list.h"
#include "engine/tls/pki/cert_store.h"
#include "port/system_random.h"

namespace {

// The program's default key material, used as it stands only for an empty
// installation text; the secret replaces all of it.
const uint8_t kDefaultKey[STORE_KEY_BYTES] = {
    0x51, 0x56, 0x42, 0x72, 0x6f, 0x77, 0x73, 0x65, 0x72, 0x20, 0x73, 0x74, 0x6f, 0x72, 0x65, 0x20,
    0x6b, 0x65, 0x79, 0x20, 0x62, 0x6c, 0x6f, 0x63, 0x6b, 0x20, 0x28, 0x33, 0x32, 0x29, 0x2e, 0x0a};
const uint8_t kDefaultIv[STORE_IV_BYTES] = {0x73, 0x74, 0x6f, 0x72, 0x65, 0x20, 0x49, 0x56,
                                            0x20, 0x62, 0x6c, 0x6f, 0x63, 0x6b, 0x2e, 0x0a};

// This many bytes of CookieFileMark() go in front of the cookie lines on saving and are compared
// on loading. The lines start right behind them, so another length makes existing files
// unreadable.
constexpr int COOKIE_MARK_LENGTH = 9;
constexpr int PASSWORD_MAGIC_LENGTH = 8;

// explicit_bzero is used because a plain memset just before a free may be dropped by the compiler
// as a dead store.
void wipe(void *block, size_t n)
{
    if (block && n)
        explicit_bzero(block, n);
}

// Rounds up to a whole number of cipher blocks. The mask works only for a block size that is a
// power of two: with 8, a length of 13 becomes 16, 16 stays 16 and 0 stays 0. The 64-bit type lets
// callers compare the result with INT32_MAX before they narrow it.
int64_t raised(int64_t length) { return (length + (STORE_CIPHER_BLOCK - 1)) & ~(int64_t)(STORE_CIPHER_BLOCK - 1); }

std::string join(const char *folder, const char *name) { return std::string(folder) + "/" + name; }

// The bytes are put together least significant first, whatever the machine's own order, so the
// certificate file reads the same everywhere: 04 01 00 00 is 260. The casts keep the shift by 24
// out of signed arithmetic.
uint32_t get32(const uint8_t *p) { return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }
void put32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

// write may take fewer bytes than asked, so the loop carries on from where it stopped, at most 1
// MiB a call, and repeats a call that a signal interrupted. Length 0 succeeds without touching
// data, which is how the empty store files are written with a null pointer.
bool write_all(int fd, const uint8_t *data, int64_t length)
{
    while (length > 0) {
        ssize_t n = ::write(fd, data, (size_t)std::min<int64_t>(length, 1 << 20));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= n;
    }
    return true;
}

bool read_all(int fd, uint8_t *data, int64_t length)
{
    while (length > 0) {
        ssize_t n = ::read(fd, data, (size_t)std::min<int64_t>(length, 1 << 20));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file ended early, for example because it shrank after its size was taken.
        // That fails the read rather than giving a short block.
        if (n <= 0)
            return false;
        data += n;
        length -= n;
    }
    return true;
}

// The folder part of a path: "a/b" gives "a", "/b" gives "/", and "b" gives ".".
std::string folder_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A rename or link is an entry in the folder, so the folder itself must be flushed for the new
// name to survive a power loss. Errors are ignored, as the file is already in place by then.
void sync_folder(const std::string &folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

// A new file of mode 0600 beside `path` holding the data, flushed: its
// name, or empty (nothing left behind).
std::string write_temporary(const std::string &path, const uint8_t *data, int64_t length)
{
    // The temporary file is made in the target's own folder because rename and link work only
    // within one file system. mkostemp writes the final name into this string.
    std::string temp = path + ".XXXXXX";
    int fd = ::mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0)
        return std::string();
    // The data is flushed before the caller gives the file its real name, so that name does not
    // come to stand for contents that are not yet on disk.
    bool ok = ::fchmod(fd, 0600) == 0 && write_all(fd, data, length) && ::fsync(fd) == 0;
    // close can report a write error that was held back until then, so its result counts too.
    if (::close(fd) != 0)
        ok = false;
    if (!ok) {
        ::unlink(temp.c_str());
        return std::string();
    }
    return temp;
}

bool exists(const std::string &path)
{
    // lstat does not follow links, so a symbolic link counts as existing even when it points
    // nowhere.
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

// ---------------------------------------------------------------- key material

int BuildStoreKey(const uint8_t *text, int32_t length, StoreKeyMaterial *out)
{
    out->key = (uint8_t *)Heap_Alloc(STORE_KEY_BYTES);
    out->iv = (uint8_t *)Heap_Alloc(STORE_IV_BYTES);
    // Either allocation may have failed alone; FreeStoreKey skips the null one and frees the
    // other.
    if (!out->key || !out->iv) {
        FreeStoreKey(out);
        return 0;
    }
    std::memcpy(out->key, kDefaultKey, STORE_KEY_BYTES);
    std::memcpy(out->iv, kDefaultIv, STORE_IV_BYTES);
    // The text is laid over the defaults, key first and then IV. A text of STORE_KEY_BYTES + 5
    // bytes replaces the whole key and the first 5 IV bytes, and bytes beyond key and IV together
    // are ignored.
    if (text && length > 0) {
        std::memcpy(out->key, text, (size_t)std::min<int32_t>(length, STORE_KEY_BYTES));
        if (length > STORE_KEY_BYTES)
            std::memcpy(out->iv, text + STORE_KEY_BYTES,
                        (size_t)std::min<int32_t>(length - STORE_KEY_BYTES, STORE_IV_BYTES));
    }
    return 1;
}

void FreeStoreKey(StoreKeyMaterial *material)
{
    if (material->key) {
        wipe(material->key, STORE_KEY_BYTES);
        Heap_Free(material->key);
    }
    if (material->iv) {
        wipe(material->iv, STORE_IV_BYTES);
        Heap_Free(material->iv);
    }
    // With both pointers null, a second call on the same material does nothing.
    material->key = material->iv = nullptr;
}

// Reads the installation's secret and, if `make` is set, creates or replaces one that is missing
// or not whole. The second attempt exists for the case where another program placed its secret
// between this call's open and link.
int StoreSecret_Read(const char *folder, int make, uint8_t out[STORE_SECRET_BYTES])
{
    std::string path = join(folder, StoreSecretFileName());
    bool present = false;
    for (int attempt = 0; attempt < 2; attempt++) {
        // With O_NOFOLLOW the open fails when the last part of the path is a symbolic link, so the
        // secret is not read through one.
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            struct stat st;
            // Only a regular file of exactly STORE_SECRET_BYTES bytes is accepted; a shorter or
            // longer one is handled as present but not usable.
            bool whole = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == STORE_SECRET_BYTES &&
                         read_all(fd, out, STORE_SECRET_BYTES);
            ::close(fd);
            if (whole)
                return 1;
            present = true;
        } else {
            // An open error other than "no such file" means something holds the name, and it is
            // then replaced by rename. Store files sealed with a replaced secret can no longer be
            // deciphered.
            present = errno != ENOENT;
        }
        // Loading passes make as 0: a fresh secret could not decipher files that already exist.
        if (!make)
            return 0;
        uint8_t secret[STORE_SECRET_BYTES];
        if (SystemRandom_Fill(secret, sizeof secret) != 0)
            return 0;
        std::string temp = write_temporary(path, secret, sizeof secret);
        if (temp.empty()) {
            wipe(secret, sizeof secret);
            return 0;
        }
        // A missing secret appears whole or not at all; when another
        // program made one meanwhile, that one is read.
        int placed = present ? ::rename(temp.c_str(), path.c_str()) : ::link(temp.c_str(), path.c_str());
        // errno is saved because the unlink that follows may change it. After a link, that unlink
        // removes the spare name; after a rename, the temporary name is already gone and the call
        // merely fails.
        int error = errno;
        ::unlink(temp.c_str());
        if (placed == 0) {
            sync_folder(folder_of(path));
            std::memcpy(out, secret, sizeof secret);
            wipe(secret, sizeof secret);
            return 1;
        }
        wipe(secret, sizeof secret);
        // EEXIST means that link found a secret placed by another program, so the loop goes round
        // and reads it. Other errors end the call, as does a second EEXIST.
        if (error != EEXIST)
            return 0;
    }
    return 0;
}

// ---------------------------------------------------------------- cipher

int OpenStoreCipher(const uint8_t *text, int32_t length, CbcContext **state, CipherParams **params, int direction)
{
    *state = nullptr;
    *params = nullptr;
    // The key and IV blocks built here pass to the CipherParams below, and EndStoreCipher later
    // frees them through it.
    StoreKeyMaterial material;
    if (!BuildStoreKey(text, length, &material))
        return 0;
    auto *p = (CipherParams *)Heap_Alloc((int64_t)sizeof(CipherParams));
    auto *s = (CbcContext *)Heap_Alloc((int64_t)sizeof(CbcContext));
    if (!p || !s) {
        FreeStoreKey(&material);
        if (p)
            Heap_Free(p);
        if (s)
            Heap_Free(s);
        return 0;
    }
    *p = CipherParams{CIPHER_CBC | BLOCK_DES3, (uint32_t)(direction ? 1 : 0), material.key, STORE_KEY_BYTES,
                      material.iv, STORE_CIPHER_BLOCK};
    // The state is zeroed before Cbc_Init so that EndStoreCipher does not meet stray bytes if the
    // start fails. From here on the key belongs to `p`, so the failure path calls EndStoreCipher
    // and not FreeStoreKey.
    std::memset(s, 0, sizeof *s);
    if (!Cbc_Init(s, p)) {
        EndStoreCipher(s, p);
        return 0;
    }
    *state = s;
    *params = p;
    return 1;
}

int CreateStoreCipher(const char *folder, int make, CbcContext **state, CipherParams **params, int direction)
{
    *state = nullptr;
    *params = nullptr;
    uint8_t secret[STORE_SECRET_BYTES];
    if (!StoreSecret_Read(folder, make, secret))
        return 0;
    int ok = OpenStoreCipher(secret, STORE_SECRET_BYTES, state, params, direction);
    // The local copy of the secret is wiped on both outcomes, as the cipher has its own key blocks
    // by now.
    wipe(secret, sizeof secret);
    return ok;
}

// Either pointer may be null. The key and IV are reached through params, so it must still be whole
// when this is called.
void EndStoreCipher(CbcContext *state, CipherParams *params)
{
    if (state) {
        Cbc_Clear(state);
        wipe(state, sizeof *state);
        Heap_Free(state);
    }
    if (params) {
        StoreKeyMaterial material = {(uint8_t *)params->key, (uint8_t *)params->iv};
        FreeStoreKey(&material);
        Heap_Free(params);
    }
}

// Enciphers or deciphers one buffer with a cipher of its own, so each call starts its chain from
// the IV. Input and output may be the same block, but the output must hold the rounded-up size,
// not just `length` bytes.
int32_t StoreCipher(const char *folder, int make, const uint8_t *input, int32_t length, int direction,
                    uint8_t *output)
{
    if (length < 0 || raised(length) > INT32_MAX)
        return 0;
    int32_t size = (int32_t)raised(length);
    // A null output asks for the size needed, and the secret is neither read nor made.
    if (!output)
        return size;
    CbcContext *state;
    CipherParams *params;
    if (!CreateStoreCipher(folder, make, &state, &params, direction))
        return 0;
    if (input != output)
        std::memmove(output, input, (size_t)length);
    // The last block is filled with zeros, and the true length is not stored. With a block of 8,
    // 13 bytes become 16, and deciphering gives back 16 with three zeros at the end, so the
    // readers of these files receive that padding as well.
    std::memset(output + length, 0, (size_t)(size - length));
    int32_t produced = Cbc_Update(state, output, size, output);
    EndStoreCipher(state, params);
    return produced;
}

// ---------------------------------------------------------------- files

int ReadWholeFile(const char *path, uint8_t **data, int64_t *length, int64_t limit)
{
    *data = nullptr;
    *length = 0;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat st;
    // An empty file is refused like a missing one. A store that was saved empty therefore loads as
    // 0 and adds nothing.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > limit) {
        ::close(fd);
        return 0;
    }
    int64_t size = st.st_size;
    // Two zero bytes stay behind the data, so text that is scanned for a terminator ends there.
    // They are not counted in *length.
    auto *block = (uint8_t *)std::calloc((size_t)size + 2, 1);
    if (!block || !read_all(fd, block, size)) {
        std::free(block);
        ::close(fd);
        return 0;
    }
    ::close(fd);
    *data = block;
    *length = size;
    return 1;
}

// The block comes from calloc and not from the engine's heap, so it must not go to Heap_Free.
void FreeWholeFile(uint8_t *data) { std::free(data); }

// The new contents are written in full to a temporary file first, and the target changes by a
// single rename. With `backup` the old file is kept as ".old" until the new one is in place and
// its folder flushed. A failure calls the report, if there is one, and returns 0.
int WriteFileWithBackup(const char *path, const uint8_t *data, int64_t length, int backup,
                        const StoreWriteReport *report)
{
    std::string target = path;
    std::string temp = write_temporary(target, data, length);
    bool ok = !temp.empty();
    std::string old = target + ".old";
    bool kept = false;      // the old file is also under the backup name
    bool moved = false;     // the old file is only under the backup name
    if (ok && backup && exists(target)) {
        // A backup left from an earlier run has to go first, because link fails when the new name
        // exists. That none is there (ENOENT) is the normal case.
        if (::unlink(old.c_str()) != 0 && errno != ENOENT)
            ok = false;
        // A second name keeps the target in place throughout; where the
        // file system has no links, the file moves to the backup name.
        else if (::link(target.c_str(), old.c_str()) == 0)
            kept = true;
        else if (::rename(target.c_str(), old.c_str()) == 0)
            moved = true;
        else
            ok = false;
    }
    // rename swaps the name in one step, so another program sees either the whole old file or the
    // whole new one.
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        // A file that was moved is given its own name back. One that was linked never left its
        // place, so just the extra name is removed.
        if (moved)
            (void)::rename(old.c_str(), target.c_str());
        else if (kept)
            (void)::unlink(old.c_str());
    }
    if (!ok) {
        if (!temp.empty())
            ::unlink(temp.c_str());
        if (report && report->failed)
            report->failed(report->context, path);
        return 0;
    }
    sync_folder(folder_of(target));
    if (kept || moved)
        (void)::unlink(old.c_str());
    return 1;
}

// ---------------------------------------------------------------- visits

int HostStore_SaveVisits(EngineContext *ctx, const char *folder, const StoreWriteReport *report)
{
    VisitTable *table = &ctx->visits;
    if (!table->image_producer)
        return 0;
    PkdProducer producer;
    table->image_producer(table, &producer);
    std::string path = join(folder, VisitFileName());
    // The first pass has no buffer and just measures the image.
    int64_t size = VisitTable_Save(&producer, nullptr, 0);
    // An empty list is an empty file, so that cleared visits stay cleared.
    if (size <= 0)
        return VisitTable_Count(table) == 0 ? WriteFileWithBackup(path.c_str(), nullptr, 0, 1, report) : 0;
    auto *block = (uint8_t *)Heap_Alloc(size);
    if (!block)
        return 0;
    // The producer is set up again for the second pass, because the measuring pass has already run
    // through it.
    table->image_producer(table, &producer);
    // If the second pass gives another size than the first, nothing is written and the file on
    // disk stays as it was.
    int ok = VisitTable_Save(&producer, block, size) == size &&
             WriteFileWithBackup(path.c_str(), block, size, 1, report);
    Heap_Free(block);
    return ok;
}

// Visits are stored without the cipher. The result 1 says that the file was read, not that the
// table accepted its contents.
int HostStore_LoadVisits(EngineContext *ctx, const char *folder)
{
    uint8_t *data;
    int64_t length;
    if (!ReadWholeFile(join(folder, VisitFileName()).c_str(), &data, &length))
        return 0;
    (void)VisitTable_Load(&ctx->visits, data, length);
    FreeWholeFile(data);
    return 1;
}

// ---------------------------------------------------------------- cookies

namespace {

// Enciphers `plain` bytes of the heap block in place (its size rounded up
// to the cipher's block fits in it), writes them to `path`, then wipes
// `block_size` bytes and frees the block. Whether the whole file was written.
bool seal_and_write(const char *folder, const std::string &path, uint8_t *block, int32_t plain, int64_t block_size,
                    int backup, const StoreWriteReport *report)
{
    int64_t sealed = raised(plain);
    // The secret is made here if there is none yet. A failed cipher returns 0, which differs from
    // `sealed`, so the previous file is not overwritten.
    bool ok = StoreCipher(folder, 1, block, plain, STORE_ENCIPHER, block) == sealed &&
              WriteFileWithBackup(path.c_str(), block, sealed, backup, report);
    wipe(block, (size_t)block_size);
    Heap_Free(block);
    return ok;
}

// Deciphers a whole file's bytes in place: whether they were whole blocks.
bool open_in_place(const char *folder, uint8_t *data, int64_t length)
{
    // The length is tested first because StoreCipher would pad a partial block in place, and
    // ReadWholeFile leaves just two spare bytes behind the data.
    return length % STORE_CIPHER_BLOCK == 0 &&
           StoreCipher(folder, 0, data, (int32_t)length, STORE_DECIPHER, data) == length;
}

// Wipes and frees what ReadWholeFile gave.
void drop_file(uint8_t *data, int64_t length)
{
    wipe(data, (size_t)length);
    FreeWholeFile(data);
}

}  // namespace

int HostStore_SaveCookies(EngineContext *ctx, const char *folder, const StoreWriteReport *report)
{
    if (!ctx->net)
        return 0;
    HandleString lines = Engine_DumpCookies(ctx);
    if (!lines)
        return 0;
    int64_t plain = COOKIE_MARK_LENGTH + (int64_t)HStr_Length(lines);
    // The block is allocated at the rounded-up size so that it can be enciphered where it lies.
    int64_t size = raised(plain);
    auto *block = size <= INT32_MAX ? (uint8_t *)Heap_Alloc(size) : nullptr;
    if (!block) {
        Heap_FreeHandleAndBlock(lines);
        return 0;
    }
    std::memcpy(block, CookieFileMark(), COOKIE_MARK_LENGTH);
    std::memcpy(block + COOKIE_MARK_LENGTH, Heap_Lock(lines), (size_t)(plain - COOKIE_MARK_LENGTH));
    Heap_Unlock(lines);
    Heap_FreeHandleAndBlock(lines);
    // seal_and_write wipes and frees the block whether or not it succeeds, so it must not be
    // touched afterwards.
    return seal_and_write(folder, join(folder, CookieFileName()), block, (int32_t)plain, size, 1, report);
}

int HostStore_LoadCookies(EngineContext *ctx, const char *folder)
{
    if (!ctx->net)
        return 0;
    uint8_t *data;
    int64_t length;
    // The limit is meant for the cookie lines, so the mark and one block of padding are allowed on
    // top of it.
    if (!ReadWholeFile(join(folder, CookieFileName()).c_str(), &data, &length,
                       COOKIE_FILE_LIMIT + COOKIE_MARK_LENGTH + STORE_CIPHER_BLOCK))
        return 0;
    // The tests depend on their order: the mark can be compared only after deciphering, and the
    // lines are read only if it matches. A file sealed with another secret does not show the mark
    // and gives 0. The length passed on still includes the zero padding.
    int ok = open_in_place(folder, data, length) && length >= COOKIE_MARK_LENGTH && strncasecmp((const char *)data, CookieFileMark(), COOKIE_MARK_LENGTH) == 0 &&
             Cookie_ReadFileLines(&ctx->net->library.cookies, (const char *)data + COOKIE_MARK_LENGTH,
                                  (int32_t)(length - COOKIE_MARK_LENGTH));
    drop_file(data, length);
    return ok;
}

// ---------------------------------------------------------------- passwords

int HostStore_SavePasswords(EngineContext *ctx, const char *folder, const StoreWriteReport *report)
{
    if (!ctx->net)
        return 0;
    AuthCache *cache = &ctx->net->library.auth;
    std::string path = join(folder, PasswordFileName());
    int32_t size = PasswordStore_Build(cache, nullptr, 0);
    // With nothing to store, an empty file replaces the old one, so that deleted passwords do not
    // return at the next start.
    if (size <= 0)
        return WriteFileWithBackup(path.c_str(), nullptr, 0, 0, report);
    int64_t full = raised(size);
    auto *block = full <= INT32_MAX ? (uint8_t *)Heap_Alloc(full) : nullptr;
    if (!block)
        return 0;
    // The builder is given the measured size, not the rounded one; the extra room is for the
    // cipher's padding. What it reports as built is the length that gets sealed.
    int32_t built = PasswordStore_Build(cache, block, size);
    if (built <= 0) {
        wipe(block, (size_t)full);
        Heap_Free(block);
        return 0;
    }
    return seal_and_write(folder, path, block, built, full, 0, report);
}

int HostStore_LoadPasswords(EngineContext *ctx, const char *folder)
{
    if (!ctx->net)
        return 0;
    uint8_t *data;
    int64_t length;
    if (!ReadWholeFile(join(folder, PasswordFileName()).c_str(), &data, &length))
        return 0;
    // An image that begins with the magic bytes is taken as not enciphered and parsed as it is.
    // Other contents are deciphered in place first.
    bool plain = length >= PASSWORD_MAGIC_LENGTH && std::memcmp(data, PasswordImageMagic(), PASSWORD_MAGIC_LENGTH) == 0;
    int ok = (plain || open_in_place(folder, data, length)) &&
             PasswordStore_Parse(&ctx->net->library.auth, data, (int32_t)length) == PASSWORD_STORE_OK;
    drop_file(data, length);
    return ok;
}

// ---------------------------------------------------------------- client certificates

namespace {

// Selects list entries that come from the store, are not free, and belong to the copy provider,
// whose number is held in `data`. For these entries `length` serves as the record's number in the
// CertStore calls.
bool saved_entry(const CertListEntry &e)
{
    return (e.flags & CERT_ENTRY_FROM_STORE) && !(e.flags & CERT_ENTRY_FREE) && e.data == (uintptr_t)CERT_PROVIDER_COPY;
}

// The record length of a store entry (0 when it does not fit a record).
int64_t record_length(const StoreEntry &s)
{
    if (s.label_length < 0 || s.der_length < 0 || s.key_length < 0)
        return 0;
    // The sum is taken in 64 bits, so three large lengths cannot wrap. With a head of 24 and a
    // block of 8, a label of 5 and a certificate of 600 bytes without a key give 629, rounded up
    // to 632.
    int64_t n = raised((int64_t)CLIENT_CERT_RECORD_HEAD + s.label_length + s.der_length + s.key_length);
    // The 8 bytes held back leave room for the image's count and the record's length field, 4
    // bytes each.
    return n <= INT32_MAX - 8 ? n : 0;
}

}  // namespace

// The image is a 4-byte count followed by records, each behind its own 4-byte length. Count and
// lengths stay readable, while the records are enciphered. One stream runs through all of them, so
// each record depends on those before it and they must be read back in the same order.
int ClientCertFile_Build(CertList *list, CbcContext *stream, uint8_t **image, int64_t *length)
{
    *image = nullptr;
    *length = 0;
    CertStore *store = CertList_Store(list);
    int32_t n = CertList_Length(list);
    if (!store)
        return 0;
    // First the size, then the records.
    int64_t total = 4;
    int32_t count = 0;
    for (int32_t i = 0; i < n; i++) {
        CertListEntry e;
        if (!CertList_GetEntry(list, i, &e) || !saved_entry(e))
            continue;
        StoreEntry s;
        if (CertStore_GetRecord(store, CERT_PROVIDER_COPY, e.length, &s) != 0)
            return 0;
        int64_t record = record_length(s);
        CertStore_ReleaseRecord(store, CERT_PROVIDER_COPY, e.length, &s);
        if (record == 0)
            return 0;
        total += 4 + record;
        count++;
    }
    // Nothing to save is a success with a null image, which the caller writes as an empty file.
    if (count == 0)
        return 1;
    if (total > INT32_MAX)
        return 0;
    auto *block = (uint8_t *)Heap_Alloc(total);
    if (!block)
        return 0;
    // Zeroing the block fills the padding behind each record's data.
    std::memset(block, 0, (size_t)total);
    put32(block, (uint32_t)count);
    int64_t at = 4;
    int32_t written = 0;
    for (int32_t i = 0; i < n; i++) {
        CertListEntry e;
        if (!CertList_GetEntry(list, i, &e) || !saved_entry(e))
            continue;
        StoreEntry s;
        bool ok = CertStore_GetRecord(store, CERT_PROVIDER_COPY, e.length, &s) == 0;
        int64_t record = ok ? record_length(s) : 0;
        // The record is fetched again in this pass, so its size is checked against the room
        // measured before. A record that has grown fails the build instead of running past the
        // block.
        ok = record > 0 && at + 4 + record <= total;
        if (ok) {
            uint8_t *r = block + at + 4;
            put32(block + at, (uint32_t)record);
            put32(r, s.purposes);
            put32(r + 4, s.cls);
            put32(r + 8, (uint32_t)s.provider);
            put32(r + 12, (uint32_t)s.label_length);
            put32(r + 16, (uint32_t)s.der_length);
            put32(r + 20, (uint32_t)s.key_length);
            uint8_t *p = r + CLIENT_CERT_RECORD_HEAD;
            if (s.label_length)
                std::memcpy(p, s.label, (size_t)s.label_length);
            p += s.label_length;
            if (s.der_length)
                std::memcpy(p, s.der, (size_t)s.der_length);
            p += s.der_length;
            if (s.key_length)
                std::memcpy(p, s.key, (size_t)s.key_length);
            ok = Cbc_Update(stream, r, (int32_t)record, r) == record;
            at += 4 + record;
            written++;
        }
        CertStore_ReleaseRecord(store, CERT_PROVIDER_COPY, e.length, &s);
        if (!ok) {
            // The block may already hold private keys that are not enciphered, so it is wiped
            // before it is freed.
            wipe(block, (size_t)total);
            Heap_Free(block);
            return 0;
        }
    }
    put32(block, (uint32_t)written);
    *image = block;
    *length = at;
    return 1;
}

// Reads the records in file order and returns how many the store took. A malformed record ends the
// loop and keeps those already added, while a record that the store refuses is just skipped.
int32_t ClientCertFile_Load(CertList *list, CbcContext *stream, const uint8_t *image, int64_t length)
{
    if (!image || length < 4)
        return 0;
    uint32_t count = get32(image);
    int64_t at = 4;
    int32_t added = 0;
    for (uint32_t k = 0; k < count; k++) {
        // The count comes from the file, so the bytes that remain are checked before each length
        // is read; a count that is too high ends the loop here.
        if (length - at < 4)
            break;
        int64_t record = get32(image + at);
        at += 4;
        // The record length is compared with what is left rather than added to `at`. It must cover
        // the head and be whole cipher blocks, as record_length made it.
        if (record < CLIENT_CERT_RECORD_HEAD || record % STORE_CIPHER_BLOCK != 0 || record > length - at ||
            record > INT32_MAX)
            break;
        auto *r = (uint8_t *)Heap_Alloc(record);
        if (!r)
            break;
        if (Cbc_Update(stream, image + at, (int32_t)record, r) != record) {
            Heap_Free(r);
            break;
        }
        at += record;
        uint32_t a = get32(r + 12), b = get32(r + 16), c = get32(r + 20);
        // The lengths are added in 64 bits: three unsigned 32-bit values could otherwise wrap to a
        // small sum and pass. The provider must be the one that ClientCertFile_Build saves.
        bool fits = (int64_t)CLIENT_CERT_RECORD_HEAD + a + b + c <= record && get32(r + 8) == CERT_PROVIDER_COPY;
        char *label = nullptr;
        if (fits && a > 0) {
            // The request carries no label length, so the label needs a copy with a terminator; in
            // the record the next field follows directly.
            label = (char *)Heap_Alloc((int64_t)a + 1);
            if (label) {
                std::memcpy(label, r + CLIENT_CERT_RECORD_HEAD, a);
                label[a] = 0;
            }
        }
        // Running out of memory for a label loses this record alone. Its bytes have already gone
        // through the stream, so the next record still deciphers.
        if (fits && (a == 0 || label)) {
            StoreAddRequest request = {};
            request.provider = (int32_t)get32(r + 8);
            request.cls = get32(r + 4);
            request.purposes = get32(r);
            request.label = label;
            // Certificate and key point into `r`, so the record can be wiped only after
            // CertStore_Add has returned.
            request.der = b ? r + CLIENT_CERT_RECORD_HEAD + a : nullptr;
            request.der_length = (int32_t)b;
            request.key = c ? r + CLIENT_CERT_RECORD_HEAD + a + b : nullptr;
            request.key_length = (int32_t)c;
            if (CertStore_Add(list, &request, 1) >= 0)
                added++;
        }
        if (label)
            Heap_Free(label);
        wipe(r, (size_t)record);
        Heap_Free(r);
        // Fields that do not fit suggest the wrong secret or a damaged file, and the records after
        // it depend on the same stream, so reading stops.
        if (!fits)
            break;
    }
    return added;
}

int HostStore_SaveClientCerts(EngineContext *ctx, const char *folder, const StoreWriteReport *report)
{
    CertList *list = nullptr;
    if (Engine_ListCertificates(ctx, &list) != 0)
        return 0;
    int ok = 0;
    CbcContext *stream;
    CipherParams *params;
    if (CreateStoreCipher(folder, 1, &stream, &params, STORE_ENCIPHER)) {
        uint8_t *image;
        int64_t length;
        if (ClientCertFile_Build(list, stream, &image, &length)) {
            // No backup is asked for, so the old certificates are not kept under a second name
            // while the new file is put in place.
            ok = WriteFileWithBackup(join(folder, ClientCertFileName()).c_str(), image, length, 0, report);
            if (image) {
                wipe(image, (size_t)length);
                Heap_Free(image);
            }
        }
        EndStoreCipher(stream, params);
    }
    // The list refers to the store, so it is freed before the store is closed.
    CertList_Free(list);
    CertStore_Close(&ctx->cert_store);
    return ok;
}

int32_t HostStore_LoadClientCerts(EngineContext *ctx, const char *folder)
{
    uint8_t *data;
    int64_t length;
    if (!ReadWholeFile(join(folder, ClientCertFileName()).c_str(), &data, &length))
        return -1;
    CertList *list = nullptr;
    // The result stays -1 when the file, the list or the secret cannot be had; 0 means the file
    // was read but no certificate was added.
    int32_t added = -1;
    if (Engine_ListCertificates(ctx, &list) == 0) {
        CbcContext *stream;
        CipherParams *params;
        if (CreateStoreCipher(folder, 0, &stream, &params, STORE_DECIPHER)) {
            added = ClientCertFile_Load(list, stream, data, length);
            EndStoreCipher(stream, params);
        }
        CertList_Free(list);
        CertStore_Close(&ctx->cert_store);
    }
    // This block still holds the enciphered bytes, because ClientCertFile_Load deciphers into
    // blocks of its own and wipes those itself.
    FreeWholeFile(data);
    return added;
}
