// host_stores_test.cpp: the store files. Their cipher against openssl's
// triple DES, the safe write (a failed write leaves the old file whole),
// the certificate file's records (truncated and lying ones), and every
// store across a restart of the real host with Python servers on loopback.
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/atoms.h"
#include "engine/base/dates.h"
#include "engine/base/handle_heap.h"
#include "engine/base/strings.h"
#include "engine/core/engine_certificates.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_interface.h"
#include "engine/core/engine_request.h"
#include "engine/core/visit_table.h"
#include "engine/tls/crypto/cipher.h"
#include "engine/tls/pki/cert_list.h"
#include "engine/tls/pki/cert_providers.h"
#include "engine/tls/pki/cert_store.h"
#include "shell/app/browser_pref.h"
#include "shell/app/browser_pref_host.h"
#include "shell/host/browser_host.h"
#include "shell/host/host_stores.h"
#include "shell/host/qt_wait.h"
#include "shell/host/stub_main_frame.h"
#include "shell/test_app.h"
#include "support/command_output.h"
#include "support/file_contents.h"
#include "support/heap_count.h"
#include "support/host_window.h"
#include "support/net_host.h"
#include "support/shell_quote.h"
#include "support/test_host.h"
#include "support/test_paths.h"

namespace {

// Renders bytes as lowercase hex, two digits a byte, for openssl's -K and -iv arguments and for
// comparisons whose failures stay readable. The unsigned char loop variable matters: a plain char
// of 0x80 or more could be negative and index outside digits. 0xA7 gives "a7".
std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Writes by size, so zero bytes inside the content survive. The ASSERT returns from this helper
// alone; the calling test goes on. A new file gets its mode from the umask, not a forced 0600.
void put_file(const std::string &path, const std::string &bytes)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// Gives -1 when there is no such file, so a comparison with 0600 fails for a missing file as well
// as for a wrong mode.
int mode_of(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (int)(st.st_mode & 0777) : -1;
}

// What openssl's triple DES in CBC mode without padding makes of the bytes
// under the folder's secret (first 24 key bytes, first 8 IV bytes).
std::string openssl_des3(const std::string &folder, const std::string &bytes, bool decipher)
{
    // The secret is read from the folder and not made here, so a host or a StoreCipher call must
    // have created it before.
    std::string secret = FileContents(folder + "/" + StoreSecretFileName());
    EXPECT_EQ((size_t)STORE_SECRET_BYTES, secret.size());
    std::string in = folder + "/openssl.in";
    // The bytes go through a file because they may hold zeros and cannot be put on a command line.
    put_file(in, bytes);
    int status;
    // With -nopad openssl takes only whole blocks of 8 bytes and leaves the zero fill in what it
    // deciphers, so callers compare against text that still carries its fill.
    std::string out = CommandOutput(std::string("openssl enc ") + (decipher ? "-d" : "-e") +
                                        " -des-ede3-cbc -nopad -K " + hex(secret.substr(0, 24)) + " -iv " +
                                        hex(secret.substr(32, 8)) + " -in " + ShellQuote(in),
                                    &status);
    EXPECT_EQ(0, status);
    // Removed at once, since later checks list the same folder and would report this file as a
    // left-over.
    unlink(in.c_str());
    return out;
}

// Reads four bytes, lowest first; the caller makes sure that at + 4 lies within the string. The
// casts to uint8_t come before the shifts so that a byte of 0x80 or more does not spread its sign
// over the upper bits.
uint32_t le32(const std::string &s, size_t at)
{
    return (uint8_t)s[at] | (uint32_t)(uint8_t)s[at + 1] << 8 | (uint32_t)(uint8_t)s[at + 2] << 16 |
           (uint32_t)(uint8_t)s[at + 3] << 24;
}
// The reverse of the reader above: 0x12345678 becomes the bytes 78 56 34 12.
std::string le32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++)
        s[i] = (char)(v >> (8 * i));
    return s;
}

// A self-signed certificate and its key (PKCS #1), made by openssl.
struct KeyPair {
    // Both are raw DER bytes with zeros inside, so they are passed on with their size and not as C
    // strings.
    std::string der, key;
};
// The name goes unquoted into the subject and so must be a plain shell word. It also names the two
// PEM files, which stay in the folder; a test that makes two pairs in one folder needs two names.
KeyPair MakeKeyPair(const std::string &folder, const std::string &name)
{
    std::string base = folder + "/" + name;
    int status;
    CommandOutput("openssl req -x509 -newkey rsa:1024 -nodes -days 2 -subj /CN=" + name + " -keyout " +
                      ShellQuote(base + ".key.pem") + " -out " + ShellQuote(base + ".pem") + " 2>/dev/null",
                  &status);
    EXPECT_EQ(0, status);
    KeyPair pair;
    pair.der = CommandOutput("openssl x509 -outform DER -in " + ShellQuote(base + ".pem"));
    // The -traditional option asks for the PKCS #1 form of the RSA key; without it newer openssl
    // versions write PKCS #8.
    pair.key = CommandOutput("openssl rsa -traditional -outform DER -in " + ShellQuote(base + ".key.pem") +
                             " 2>/dev/null");
    EXPECT_FALSE(pair.der.empty());
    EXPECT_FALSE(pair.key.empty());
    return pair;
}

// ---------------------------------------------------------------- key material and cipher

class StoreCipherTest : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so the tests can use folder without
    // checking it.
    void SetUp() override
    {
        ASSERT_EQ(1, TestHost_Start());
        ASSERT_TRUE(dir.isValid());
        folder = dir.path().toStdString();
    }
    // Runs before the fixture's members are destroyed, so the temporary folder is still there
    // while the test host stops.
    void TearDown() override { EXPECT_TRUE(TestHost_Stop()); }
    QTemporaryDir dir;
    std::string folder;
};

// Text bytes 0 to 31 replace the start of the key block and bytes 32 to 47 the start of the IV
// block; what the text does not reach keeps its default value, and text from byte 48 on is
// ignored.
TEST_F(StoreCipherTest, KeyMaterialIsTheDefaultOverlaidWithTheText)
{
    StoreKeyMaterial defaults;
    // No text at all yields the pure defaults, the baseline for the cases below. They are copied
    // into strings because FreeStoreKey takes the blocks away and sets the key pointer to null.
    ASSERT_EQ(1, BuildStoreKey(nullptr, 0, &defaults));
    std::string key0((char *)defaults.key, STORE_KEY_BYTES), iv0((char *)defaults.iv, STORE_IV_BYTES);
    FreeStoreKey(&defaults);
    EXPECT_EQ(nullptr, defaults.key);
    std::string text;
    // Seventy different bytes from 0x80 to 0xC5, so a byte that lands in the wrong place shows up
    // in the comparison.
    for (int i = 0; i < 70; i++)
        text += (char)(0x80 + i);
    const struct {
        int length;
        // For length 40, 32 bytes go to the key and the other 8 to the IV, whose last 8 bytes stay
        // default. For length 70, 32 + 16 bytes are used and 22 are left over.
        int key_bytes, iv_bytes;   // text bytes in the key block, in the IV block
    } cases[] = {{0, 0, 0}, {1, 1, 0}, {5, 5, 0}, {32, 32, 0}, {33, 32, 1}, {40, 32, 8}, {48, 32, 16}, {70, 32, 16}};
    for (auto c : cases) {
        SCOPED_TRACE(c.length);
        StoreKeyMaterial m;
        ASSERT_EQ(1, BuildStoreKey((const uint8_t *)text.data(), c.length, &m));
        std::string key = text.substr(0, c.key_bytes) + key0.substr(c.key_bytes);
        // Up to length 32 iv_bytes is 0, so the start offset has no effect and the expected IV is
        // the default one.
        std::string iv = text.substr(32 < c.length ? 32 : 0, c.iv_bytes) + iv0.substr(c.iv_bytes);
        EXPECT_EQ(hex(key), hex(std::string((char *)m.key, STORE_KEY_BYTES)));
        EXPECT_EQ(hex(iv), hex(std::string((char *)m.iv, STORE_IV_BYTES)));
        FreeStoreKey(&m);
    }
}

// The second argument decides whether a missing or damaged secret may be created: with 0 the call
// only reads and answers 0 when there is nothing usable, with 1 it makes the file.
TEST_F(StoreCipherTest, SecretIsMadeOnceWithMode0600AndReadAfterwards)
{
    uint8_t a[STORE_SECRET_BYTES], b[STORE_SECRET_BYTES];
    EXPECT_EQ(0, StoreSecret_Read(folder.c_str(), 0, a));   // not made when only reading
    EXPECT_FALSE(exists(folder + "/" + StoreSecretFileName()));
    ASSERT_EQ(1, StoreSecret_Read(folder.c_str(), 1, a));
    EXPECT_EQ(0600, mode_of(folder + "/" + StoreSecretFileName()));
    // Asking with 1 again must give back the existing bytes. A new secret at this point would make
    // every file enciphered under the first one unreadable.
    ASSERT_EQ(1, StoreSecret_Read(folder.c_str(), 1, b));
    EXPECT_EQ(0, std::memcmp(a, b, sizeof a));
    ASSERT_EQ(1, StoreSecret_Read(folder.c_str(), 0, b));
    EXPECT_EQ(0, std::memcmp(a, b, sizeof a));
    // Another folder gets other bytes; a damaged secret is made anew.
    QTemporaryDir other;
    ASSERT_EQ(1, StoreSecret_Read(other.path().toUtf8().constData(), 1, b));
    EXPECT_NE(0, std::memcmp(a, b, sizeof a));
    // Five bytes are not STORE_SECRET_BYTES, so the file counts as damaged: refused when only
    // reading, replaced when making is allowed.
    put_file(folder + "/" + StoreSecretFileName(), "short");
    EXPECT_EQ(0, StoreSecret_Read(folder.c_str(), 0, b));
    ASSERT_EQ(1, StoreSecret_Read(folder.c_str(), 1, b));
    EXPECT_EQ((size_t)STORE_SECRET_BYTES, FileContents(folder + "/" + StoreSecretFileName()).size());
    // Only the secret is left in the folder.
    EXPECT_EQ(QStringList{QString::fromLatin1(StoreSecretFileName())},
              QDir(dir.path()).entryList(QDir::Files | QDir::Hidden));
}

TEST_F(StoreCipherTest, CipherIsOpensslTripleDesInCbcWithZeroFill)
{
    // A null output asks for the size alone, which is the length raised to a multiple of 8: 9
    // becomes 16 and 1001 becomes 1008. Zero stays 0, so no block is added for empty input.
    const struct {
        int32_t length, raised;
    } sizes[] = {{0, 0}, {1, 8}, {7, 8}, {8, 8}, {9, 16}, {16, 16}, {1001, 1008}};
    for (auto s : sizes)
        EXPECT_EQ(s.raised, StoreCipher(folder.c_str(), 1, nullptr, s.length, STORE_ENCIPHER, nullptr)) << s.length;
    EXPECT_EQ(0, StoreCipher(folder.c_str(), 1, nullptr, -1, STORE_ENCIPHER, nullptr));
    // Without a secret nothing is deciphered.
    uint8_t none[8] = {};
    // The size queries above passed 1 as the second argument, yet this call must still find no
    // secret: asking for a size does not create one.
    EXPECT_EQ(0, StoreCipher(folder.c_str(), 0, none, 8, STORE_DECIPHER, none));
    // These lengths cover a short block, a part block after a whole one, whole blocks and a longer
    // run; they encipher to 8, 16, 16 and 104 bytes.
    for (int length : {1, 13, 16, 100}) {
        SCOPED_TRACE(length);
        std::string plain;
        for (int i = 0; i < length; i++)
            plain += (char)(i * 7 + 1);
        // The usual two steps: ask for the raised size, then encipher into a buffer of that size.
        // Passing only the plain length as the buffer size would be too little for 1, 13 and 100.
        std::vector<uint8_t> out((size_t)StoreCipher(folder.c_str(), 1, nullptr, length, STORE_ENCIPHER, nullptr));
        ASSERT_EQ((int32_t)out.size(),
                  StoreCipher(folder.c_str(), 1, (const uint8_t *)plain.data(), length, STORE_ENCIPHER, out.data()));
        std::string filled = plain + std::string(out.size() - plain.size(), '\0');
        std::string sealed((char *)out.data(), out.size());
        // Checked in both directions against openssl, so an error that StoreCipher makes alike
        // when enciphering and deciphering cannot cancel itself out.
        EXPECT_EQ(hex(filled), hex(openssl_des3(folder, sealed, true)));
        EXPECT_EQ(hex(sealed), hex(openssl_des3(folder, filled, false)));
        // In place, back again.
        ASSERT_EQ((int32_t)out.size(), StoreCipher(folder.c_str(), 0, out.data(), (int32_t)out.size(),
                                                   STORE_DECIPHER, out.data()));
        // Deciphering does not take the zero fill off. A caller that needs the plain length has to
        // know it from somewhere else.
        EXPECT_EQ(hex(filled), hex(std::string((char *)out.data(), out.size())));
    }
}

// ---------------------------------------------------------------- safe write

struct Reported {
    // Collects the paths handed to the failure callback. The callback is a plain function pointer,
    // so this object travels as the untyped context and must live as long as the StoreWriteReport
    // that points to it.
    std::vector<std::string> paths;
    static void failed(void *context, const char *path) { ((Reported *)context)->paths.push_back(path); }
};

// Names in the folder other than the ones given (a left-over temporary file).
std::vector<std::string> others(const std::string &folder, const std::vector<std::string> &known)
{
    // QDir::Hidden is needed to see temporary files whose name begins with a dot. Folders are not
    // listed, which lets a test put a folder where a file belongs without it appearing here.
    std::vector<std::string> out;
    for (const QString &name : QDir(QString::fromStdString(folder)).entryList(QDir::Files | QDir::Hidden)) {
        std::string n = name.toStdString();
        if (std::find(known.begin(), known.end(), n) == known.end())
            out.push_back(n);
    }
    return out;
}

// After a successful write the new content is in place with mode 0600 and no temporary file
// remains. A backup left from before goes when there was a file to replace, but stays when there
// was none.
TEST_F(StoreCipherTest, SafeWriteReplacesWholeAndHandlesTheBackup)
{
    const struct {
        const char *what;
        const char *before;   // null: no file
        const char *stale;    // null: no backup file
        // Whether the write is to follow the backup rule. Even with 1 a successful write over an
        // old file leaves no ".old" behind.
        int backup;
        const char *after_backup;   // what the backup name holds afterwards (null: none)
    } cases[] = {
        {"a new file", nullptr, nullptr, 1, nullptr},
        {"over an old file", "old", nullptr, 1, nullptr},
        {"a stale backup goes first", "old", "stale", 1, nullptr},
        {"without the backup rule", "old", nullptr, 0, nullptr},
        {"a stale backup without a file stays", nullptr, "stale", 1, "stale"},
    };
    std::string path = folder + "/RE3.vis";
    for (auto c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts with neither file present, whatever the case before it left; a failing
        // unlink simply means that the file was not there.
        unlink(path.c_str());
        unlink((path + ".old").c_str());
        if (c.before)
            put_file(path, c.before);
        if (c.stale)
            put_file(path + ".old", c.stale);
        Reported reported;
        StoreWriteReport report = {Reported::failed, &reported};
        ASSERT_EQ(1, WriteFileWithBackup(path.c_str(), (const uint8_t *)"new bytes", 9, c.backup, &report));
        EXPECT_EQ("new bytes", FileContents(path));
        // put_file created the old file with the umask's mode, so 0600 here means that the mode is
        // set by the write and not taken over from the replaced file.
        EXPECT_EQ(0600, mode_of(path));
        EXPECT_TRUE(reported.paths.empty());
        if (c.after_backup)
            EXPECT_EQ(c.after_backup, FileContents(path + ".old"));
        else
            EXPECT_FALSE(exists(path + ".old"));
        EXPECT_EQ(std::vector<std::string>{}, others(folder, {"RE3.vis", "RE3.vis.old"}));
    }
    // An empty store is an empty file.
    ASSERT_EQ(1, WriteFileWithBackup(path.c_str(), nullptr, 0, 0, nullptr));
    // The last case left "new bytes" under this name, so the zero-length write has to replace the
    // content and not skip the work. It also shows that null data and a null report are accepted.
    EXPECT_EQ("", FileContents(path));
    // A folder that is not there: reported, nothing written.
    Reported reported;
    StoreWriteReport report = {Reported::failed, &reported};
    std::string lost = folder + "/missing/RE3.cok";
    EXPECT_EQ(0, WriteFileWithBackup(lost.c_str(), (const uint8_t *)"x", 1, 1, &report));
    // The report names the path that the caller asked for, not a temporary one, and comes once.
    EXPECT_EQ(std::vector<std::string>{lost}, reported.paths);
}

// A write that runs out of room (the file-size limit of the process stands
// in for a full disk) leaves the old file as it was, and no other file.
TEST_F(StoreCipherTest, WriteThatRunsOutOfRoomLeavesTheOldFileWhole)
{
    // The sizes stand on either side of the limit set below: the old 3000 bytes fit under 8192,
    // while the new 20000 fail partway through.
    std::string old(3000, 'o');
    std::string big(20000, 'n');
    for (int backup : {1, 0}) {
        SCOPED_TRACE(backup);
        std::string path = folder + "/RE3.aut";
        put_file(path, old);
        struct rlimit saved;
        ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
        struct rlimit small = saved;
        // Only the soft limit is lowered. A process without privileges could not raise a lowered
        // hard limit again, and the rest of the test program would be stuck with it.
        small.rlim_cur = 8192;
        // Going past the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets
        // write fail with EFBIG instead, so this must come before the limit is set.
        sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
        Reported reported;
        StoreWriteReport report = {Reported::failed, &reported};
        int written = WriteFileWithBackup(path.c_str(), (const uint8_t *)big.data(), (int64_t)big.size(), backup, &report);
        // The limit holds for the whole process, so it is lifted before the checks, which may
        // write files or output themselves.
        ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &saved));
        signal(SIGXFSZ, previous);
        EXPECT_EQ(0, written);
        EXPECT_EQ(std::vector<std::string>{path}, reported.paths);
        EXPECT_EQ(old, FileContents(path));
        // Neither a half-written temporary file nor an ".old" copy may remain, with the backup
        // rule or without it.
        EXPECT_EQ(std::vector<std::string>{}, others(folder, {"RE3.aut"}));
    }
}

// The same on a small full tmpfs, where one can be mounted.
TEST_F(StoreCipherTest, WriteOnAFullTmpfsLeavesTheOldFileWhole)
{
    std::string mount_point = folder + "/small";
    ASSERT_EQ(0, mkdir(mount_point.c_str(), 0700));
    // Mounting normally needs privileges; without them the test is skipped and does not fail.
    if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    // Unmounts through a destructor, so it also happens when an ASSERT leaves the test early, and
    // happens before the fixture removes the temporary folder that holds the mount point.
    struct Unmount {
        std::string at;
        ~Unmount() { EXPECT_EQ(0, umount(at.c_str())); }
    } unmount{mount_point};
    std::string path = mount_point + "/RE3.cok";
    // With pages of 4 KiB the 64 KiB hold 16 pages. The old file takes 5 and the filler 10, which
    // leaves one page, while the new 30000 bytes need 8.
    std::string old(20000, 'o');
    put_file(path, old);
    put_file(mount_point + "/filler", std::string(40000, 'f'));   // the room left is below the new file
    std::string big(30000, 'n');
    Reported reported;
    StoreWriteReport report = {Reported::failed, &reported};
    EXPECT_EQ(0, WriteFileWithBackup(path.c_str(), (const uint8_t *)big.data(), (int64_t)big.size(), 1, &report));
    EXPECT_EQ(old, FileContents(path));
    EXPECT_FALSE(exists(path + ".old"));
    EXPECT_EQ(std::vector<std::string>{}, others(mount_point, {"RE3.cok", "filler"}));
}

// ---------------------------------------------------------------- certificate records

// A store over the copying provider, open, with its listing.
struct CopyStore {
    // Only the copying provider's slot is filled; the other entries stay null. The store keeps a
    // pointer to this array inside the object, so a CopyStore must not be copied: the copy would
    // use the first one's array and free its slots a second time.
    CertProvider *providers[CERT_STORE_PROVIDERS] = {};
    CertStore store = {};
    CertList *list = nullptr;
    CopyStore()
    {
        // The order matters: the provider goes into the array first, the store is opened over the
        // array next, and the listing is taken from the open store last. The destructor undoes
        // this in reverse.
        providers[CERT_PROVIDER_COPY] = CopySlots_New();
        store.providers = providers;
        EXPECT_EQ(0, CertStore_Open(&store, CERT_OPEN_READ | CERT_OPEN_WRITE));
        EXPECT_EQ(0, CertStore_List(&store, 0x1F, 0, &list));
    }
    ~CopyStore()
    {
        CertList_Free(list);
        CertStore_Close(&store);
        CopySlots_Free(providers[CERT_PROVIDER_COPY]);
    }
    // The key is passed on for CERT_CLASS_OWN alone; other classes send null and 0 even though the
    // pair has one. The first add to a fresh store gives 0 and the second 1, and callers treat a
    // result of 0 or more as success.
    int32_t add(const KeyPair &pair, const char *label, uint32_t cls = CERT_CLASS_OWN,
                uint32_t purposes = CERT_PURPOSE_CLIENT | CERT_PURPOSE_ENGINE_KEY)
    {
        StoreAddRequest r = {CERT_PROVIDER_COPY, cls, purposes, label, (const uint8_t *)pair.der.data(),
                             (int32_t)pair.der.size(), cls == CERT_CLASS_OWN ? (const uint8_t *)pair.key.data() : nullptr,
                             cls == CERT_CLASS_OWN ? (int32_t)pair.key.size() : 0};
        return CertStore_Add(list, &r, 0);
    }
    // "purposes class provider label|der sha|key length" of each live entry.
    std::vector<std::string> entries()
    {
        std::vector<std::string> out;
        for (int32_t i = 0; i < CertList_Length(list); i++) {
            CertListEntry e;
            if (!CertList_GetEntry(list, i, &e) || (e.flags & CERT_ENTRY_FREE))
                continue;
            // An entry's data field holds the provider number, and together with its length field
            // it picks out the record. The record's pointers are used only until ReleaseRecord, so
            // the text is built before that call. A null label or key becomes an empty part.
            StoreEntry s;
            if (CertStore_GetRecord(&store, (int32_t)e.data, e.length, &s) != 0)
                continue;
            out.push_back(std::to_string(s.purposes) + " " + std::to_string(s.cls) + " " + std::to_string(s.provider) +
                          " " + std::string((const char *)s.label, s.label ? (size_t)s.label_length : 0) + "|" +
                          hex(std::string((const char *)s.der, (size_t)s.der_length)) + "|" +
                          hex(std::string((const char *)s.key, s.key ? (size_t)s.key_length : 0)));
            CertStore_ReleaseRecord(&store, (int32_t)e.data, e.length, &s);
        }
        return out;
    }
};

// 47 characters and the closing NUL make up the 48 bytes handed to OpenStoreCipher. Being fixed,
// the text gives the same image on every run, so whole images can be compared.
const char kRecordText[] = "a fixed text in place of the secret, 48 bytes..";

// One CBC stream over plain records, each behind its (given) length.
std::string seal_records(const std::vector<std::string> &records, const std::vector<uint32_t> &lengths,
                         uint32_t count)
{
    // A single stream runs through the records, so the first block of a record is chained to the
    // last block of the one before. Count and lengths stay in clear and do not pass through the
    // cipher. As the caller gives them separately, they can contradict the records.
    CbcContext *stream;
    CipherParams *params;
    EXPECT_EQ(1, OpenStoreCipher((const uint8_t *)kRecordText, 48, &stream, &params, STORE_ENCIPHER));
    std::string out = le32(count);
    for (size_t i = 0; i < records.size(); i++) {
        std::string r = records[i];
        std::string sealed(r.size(), '\0');
        EXPECT_EQ((int32_t)r.size(), Cbc_Update(stream, (const uint8_t *)r.data(), (int32_t)r.size(), (uint8_t *)&sealed[0]));
        out += le32(lengths[i]) + sealed;
    }
    EndStoreCipher(stream, params);
    return out;
}

// Lays out one record in clear: six words (24 bytes) for purposes, class, provider and the lengths
// of label, DER and key, then these three blocks. The arguments a, b and c override the three
// lengths, with -1 meaning the true size. They are 64 bits wide so that 0xFFFFFFF0 can be given
// without turning negative.
std::string plain_record(uint32_t purposes, uint32_t cls, uint32_t provider, const std::string &label,
                         const std::string &der, const std::string &key, int64_t a = -1, int64_t b = -1,
                         int64_t c = -1)
{
    std::string r = le32(purposes) + le32(cls) + le32(provider) + le32(a < 0 ? (uint32_t)label.size() : (uint32_t)a) +
                    le32(b < 0 ? (uint32_t)der.size() : (uint32_t)b) + le32(c < 0 ? (uint32_t)key.size() : (uint32_t)c) +
                    label + der + key;
    // Raises the size to the next multiple of 8 with zeros, as the cipher works on whole blocks:
    // 24 + 4 = 28 bytes become 32.
    r.resize((r.size() + 7) & ~(size_t)7, '\0');
    return r;
}

// Loads an image kept in a block of exactly its size (so that a read past
// it is seen by the address sanitizer).
int32_t load_records(CopyStore *s, const std::string &image)
{
    std::vector<uint8_t> exact(image.begin(), image.end());
    CbcContext *stream;
    CipherParams *params;
    // A fresh stream for each image, because the chain has to begin at the IV again for the first
    // record to decipher.
    EXPECT_EQ(1, OpenStoreCipher((const uint8_t *)kRecordText, 48, &stream, &params, STORE_DECIPHER));
    int32_t added = ClientCertFile_Load(s->list, stream, exact.empty() ? nullptr : exact.data(), (int64_t)exact.size());
    EndStoreCipher(stream, params);
    return added;
}

// Two kinds of bad record are told apart: one whose lengths do not fit ends the read and keeps
// what was added before it, while one with sound lengths that the store refuses is passed over and
// the read goes on.
TEST_F(StoreCipherTest, CertificateRecordsRoundTripAndLyingOnesStopTheRead)
{
    KeyPair one = MakeKeyPair(folder, "store-one"), two = MakeKeyPair(folder, "store-two");
    std::string image;
    std::vector<std::string> saved;
    {
        CopyStore s;
        ASSERT_EQ(0, s.add(one, "mine"));
        // The second entry has neither label nor key, so the round trip also covers records with
        // empty blocks.
        ASSERT_EQ(1, s.add(two, nullptr, CERT_CLASS_INTERMEDIATE, CERT_PURPOSE_SERVER));
        saved = s.entries();
        ASSERT_EQ(2u, saved.size());
        CbcContext *stream;
        CipherParams *params;
        ASSERT_EQ(1, OpenStoreCipher((const uint8_t *)kRecordText, 48, &stream, &params, STORE_ENCIPHER));
        uint8_t *block;
        int64_t length;
        ASSERT_EQ(1, ClientCertFile_Build(s.list, stream, &block, &length));
        EndStoreCipher(stream, params);
        ASSERT_NE(nullptr, block);
        // The image is copied out before Heap_Free, since the block that ClientCertFile_Build
        // gives is the caller's to free.
        image.assign((const char *)block, (size_t)length);
        Heap_Free(block);
    }
    ASSERT_EQ(2u, le32(image, 0));
    {
        CopyStore s;
        EXPECT_EQ(2, load_records(&s, image));
        // Compares text, purposes, class, provider and order at once, against a store that shared
        // nothing with the first but the image.
        EXPECT_EQ(saved, s.entries());
    }
    // The layout, record by record: each a multiple of 8, the words and blocks in place.
    std::string one_record = plain_record(CERT_PURPOSE_CLIENT | CERT_PURPOSE_ENGINE_KEY, CERT_CLASS_OWN,
                                          CERT_PROVIDER_COPY, "mine", one.der, one.key);
    std::string two_record = plain_record(CERT_PURPOSE_SERVER, CERT_CLASS_INTERMEDIATE, CERT_PROVIDER_COPY, "", two.der, "");
    // The image is also built a second time by the test's own layout code, so a mistake shared by
    // Build and Load would still show.
    EXPECT_EQ(hex(seal_records({one_record, two_record},
                               {(uint32_t)one_record.size(), (uint32_t)two_record.size()}, 2)),
              hex(image));

    // Both are multiples of 8. The whole image is 4 bytes of count, 4 + L1 for the first record
    // and 4 + L2 for the second; the cuts below are measured on that.
    const uint32_t L1 = (uint32_t)one_record.size(), L2 = (uint32_t)two_record.size();
    const struct {
        const char *what;
        // In the case with longer blocks, the DER length is 8 too high while the fill is at most 7
        // bytes, so the block must run past the record. In the wrapping case, 0xFFFFFFF0 + DER
        // size + 0x20 comes to the DER size plus 16 in 32 bits, though the true sum is beyond 4
        // GiB.
        std::string image;
        // How many records must be in the store afterwards. Cutting at 4 + 4 + L1 + 2 leaves two
        // of the second length's four bytes, so 1 is right. A count of 9 over two records gives 2,
        // since the end of the data stops the read, and a count of 1 stops it after the first.
        int32_t added;
    } cases[] = {
        {"empty", "", 0},
        {"only a count", le32(2), 0},
        {"cut in the second record", image.substr(0, image.size() - 8), 1},
        {"cut in the second length", image.substr(0, 4 + 4 + L1 + 2), 1},
        {"cut in the first record", image.substr(0, 100), 0},
        {"a count above the records", le32(9) + image.substr(4), 2},
        {"a count below the records", le32(1) + image.substr(4), 1},
        {"first length not a multiple of 8", seal_records({one_record, two_record}, {L1 - 4, L2}, 2), 0},
        {"first length past the end", seal_records({one_record}, {L1 + 8}, 1), 0},
        {"a length below the head", seal_records({std::string(16, '\0')}, {16}, 1), 0},
        {"second length past the end", seal_records({one_record, two_record}, {L1, L2 + 64}, 2), 1},
        {"blocks longer than the record",
         seal_records({one_record, plain_record(0, CERT_CLASS_INTERMEDIATE, CERT_PROVIDER_COPY, "", two.der, "", 0,
                                                (int64_t)two.der.size() + 8)},
                      {L1, L2}, 2),
         1},
        {"blocks whose sum wraps in 32 bits",
         seal_records({plain_record(0, CERT_CLASS_INTERMEDIATE, CERT_PROVIDER_COPY, "", two.der, "", 0xFFFFFFF0u,
                                    (int64_t)two.der.size(), 0x20)},
                      {L2}, 1),
         0},
        {"the reference provider is refused",
         seal_records({plain_record(0, CERT_CLASS_INTERMEDIATE, CERT_PROVIDER_REFERENCE, "", two.der, "")}, {L2}, 1), 0},
        {"a record the store refuses is skipped",
         seal_records({plain_record(0, CERT_CLASS_INTERMEDIATE, CERT_PROVIDER_COPY, "", "not a certificate", ""),
                       two_record},
                      {(uint32_t)plain_record(0, 1, 1, "", "not a certificate", "").size(), L2}, 2),
         1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CopyStore s;
        EXPECT_EQ(c.added, load_records(&s, c.image));
        // The number that Load returns must agree with the live entries, so a record that was
        // dropped halfway may not leave an entry behind.
        EXPECT_EQ((size_t)c.added, s.entries().size());
    }
}

// ---------------------------------------------------------------- the stores through the host

class HostStoresTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(home.isValid());
        // Set before the store folder is asked for and before any host starts, so that they find
        // the test's own temporary home.
        setenv("QV_HOME", QFile::encodeName(home.path()).constData(), 1);
        pref.SetDefaults();
        pref.TankMainTankKB = 16384;
        pref.VisitEntries = 100;
        folder = CBrowserHost::StoreFolder().toStdString();
    }
    void TearDown() override
    {
        // Only some of the tests start a server, so it is stopped only if there is a process.
        if (server.pid > 0)
            LoopbackServer_Stop(&server);
    }
    // Starts a host, runs the body with it, and stops it (which saves).
    void WithHost(const std::function<void(CBrowserHost &)> &body)
    {
        // The frames are declared before the host and therefore destroyed after it, as the host
        // holds pointers to them. The same goes for whatever a body hands to the host: it must be
        // declared outside the call.
        CStubMainFrame frame;
        CRecordingSinkFrame sink_frame;
        sink_frame.answer_box = [](const ShownBox &) { return BOX_IDYES; };   // cookies are taken
        CBrowserHost host(Pref_HostPrefs(&pref));
        ASSERT_TRUE(host.Init(&frame));
        host.SetSinkFrame(&sink_frame);
        frame.SetWake([&] { host.WakeEngine(); });
        // Collects the failed paths of every host that a test runs; the list is not cleared
        // between them.
        host.SetStoreWriteFailure([&](const QString &path) { failed << path; });
        // An ASSERT inside the body returns from the lambda only, so Term still runs and the test
        // continues after WithHost.
        body(host);
        host.Term();
    }
    // Loads the URL in a new window of the host and gives what it showed.
    std::string Load(CBrowserHost &host, const std::string &url,
                     std::function<void(EngineRequest *, RequestAnswer *)> extra = nullptr)
    {
        // The handler is put in place before the window opens, so it sees the requests from the
        // first one on.
        HostWindow w(&host);
        w.extra = std::move(extra);
        EXPECT_TRUE(w.Open());
        EXPECT_EQ(1, host.LoadUrl(w.window, QString::fromStdString(url)));
        EXPECT_TRUE(RunUntil([&] { return w.finished > 0; })) << url;
        // Taken before Close, while the window still has its content.
        std::string shown = w.Shown();
        w.Close();
        return shown;
    }
    std::string Path(const char *name) { return folder + "/" + name; }
    // Whether the server's log holds a granted request for the path.
    bool Granted(const std::string &path)
    {
        std::vector<std::string> log = LoopbackServer_Ask(&server, "log");
        std::string all;
        for (const std::string &line : log)
            all += line + "\n";
        // Searches for the beginning of a path: "/basic/a" would also be found in a line for
        // "/basic/ab", so the paths within a test should not be prefixes of one another. The whole
        // log is printed when nothing matches.
        bool found = all.find("200 GET " + path) != std::string::npos;
        EXPECT_TRUE(found) << all;
        return found;
    }
    std::string Url(const std::string &path) { return "http://127.0.0.1:" + std::to_string(server.port) + path; }

    QTemporaryDir home;
    CBrowserPref pref;
    std::string folder;
    LoopbackServer server;
    QStringList failed;
};

// The first host gets its cookies from the server and four visits, two by loading pages and two
// put in by hand. Its files are then checked from outside, and a second host must show the same
// from the files alone.
TEST_F(HostStoresTest, CookiesAndVisitsOutliveARestart)
{
    ASSERT_TRUE(LoopbackServer_Start(&server, {NetHost_ServerScript("cookie_server.py")}));
    WithHost([&](CBrowserHost &host) {
        EXPECT_NE(std::string::npos, Load(host, Url("/set")).find("set"));
        EXPECT_NE(std::string::npos, Load(host, Url("/echo")).find("kept=yes"));
        EngineContext *ctx = host.Engine();
        DateTime when;
        ASSERT_EQ(1, Date_Now(&when));
        for (const char *url : {"http://a.example/first", "http://b.example/second"}) {
            Atom atom = Atom_Intern(url, (int32_t)std::strlen(url), 0);
            HandleString title = HStr_Create("T", 1);
            EXPECT_EQ(0, VisitTable_Insert(&ctx->visits, atom, title, 32, &when, 1));
            // Handle and atom reference are given back right after the insert. The title is looked
            // for in the visit file later, so the table's entry must not depend on them.
            Heap_FreeHandleAndBlock(title);
            Atom_AddRef(atom, -1);
        }
    });
    EXPECT_TRUE(failed.isEmpty());
    // The cookie file deciphers to the header and the lasting cookie only.
    std::string sealed = FileContents(Path(CookieFileName()));
    // The cipher file has no length of its own, so its size has to be whole blocks; otherwise
    // openssl would refuse it with -nopad.
    ASSERT_EQ(0u, sealed.size() % 8);
    EXPECT_EQ(0600, mode_of(Path(CookieFileName())));
    std::string plain = openssl_des3(folder, sealed, true);
    EXPECT_EQ("RE3COOKIE", plain.substr(0, 9));
    EXPECT_NE(std::string::npos, plain.find("kept\tyes"));
    // The cookie without a lifetime beyond the session must not reach the disk at all; it is not
    // enough that it is dropped on loading.
    EXPECT_EQ(std::string::npos, plain.find("gone"));
    // The test tool writes the same.
    int status;
    // The comparison covers the trailing zero fill too, so the tool must leave it in place just as
    // openssl does.
    EXPECT_EQ(hex(plain), hex(CommandOutput(TestPaths_Tools() + "/qvcrypt store-dec --secret " +
                                            ShellQuote(Path(StoreSecretFileName())) + " " +
                                            ShellQuote(Path(CookieFileName())),
                                            &status)));
    EXPECT_EQ(0, status);
    EXPECT_EQ(0600, mode_of(Path(VisitFileName())));
    // The visit file is the package image Python's reader reads: four visits.
    std::vector<std::string> listing = CommandLines("/usr/bin/python3 " + TestPaths_Source() +
                                                    "/tests/tools/pkd_read.py " + ShellQuote(Path(VisitFileName())),
                                                    &status);
    EXPECT_EQ(0, status);
    // Two pages loaded and two visits inserted by hand make four.
    EXPECT_EQ(4, std::count_if(listing.begin(), listing.end(),
                               [](const std::string &line) { return line.rfind("visit ", 0) == 0; }));
    // The reader prints URL and title in hex, each behind a space, so the expected piece is built
    // the same way.
    EXPECT_NE(listing.end(), std::find_if(listing.begin(), listing.end(), [&](const std::string &line) {
                  return line.find(" " + hex("http://a.example/first") + " " + hex("T")) != std::string::npos;
              }));
    EXPECT_FALSE(exists(Path("RE3.vis.old")));
    EXPECT_FALSE(exists(Path("RE3.cok.old")));

    WithHost([&](CBrowserHost &host) {
        EngineContext *ctx = host.Engine();
        // The visits came back, newest first.
        std::vector<std::string> urls;
        BrowserVisit v;
        // VisitTable_Get answers 0 past the last visit, which ends the loop without a separate
        // count.
        for (int32_t i = 0; VisitTable_Get(&ctx->visits, i, &v); i++)
            urls.push_back(Atom_Text(v.url));
        EXPECT_EQ((std::vector<std::string>{Url("/echo"), Url("/set"), "http://a.example/first",
                                            "http://b.example/second"}),
                  urls);
        // The cookie is sent again; the session cookie is gone.
        std::string shown = Load(host, Url("/echo"));
        EXPECT_NE(std::string::npos, shown.find("kept=yes")) << shown;
        EXPECT_EQ(std::string::npos, shown.find("gone")) << shown;
    });
}

// The login given in the dialog during the first run must come back as the offered name and
// password in later runs, from the enciphered file and from the same content in clear.
TEST_F(HostStoresTest, BasicLoginOutlivesARestartAndAPlainImageLoads)
{
    ASSERT_TRUE(LoopbackServer_Start(&server, {NetHost_ServerScript("auth_server.py")}));
    // The request's offered name and password are recorded; the host's
    // credentials dialog answers with the login and keeps both.
    auto answer = [](int *asked, std::string *offered_user, std::string *offered_password) {
        // Captures the three pointers by value, so the handler may outlive this call, but the
        // variables behind them must live until the load is over. It leaves the answer untouched,
        // so the host's own dialog still decides.
        return [=](EngineRequest *r, RequestAnswer *) {
            if (r->kind != REQUEST_AUTHENTICATION)
                return;
            ++*asked;
            // Either handle is null when there is nothing to offer, which is recorded as an empty
            // string. Otherwise the text is copied while the handle is locked, and the lock is
            // given back after that.
            HandleString u = (HandleString)Request_AuthArgs(r)->user, p = (HandleString)Request_AuthArgs(r)->password;
            *offered_user = u ? std::string((const char *)Heap_Lock(u), (size_t)HStr_Length(u)) : "";
            if (u)
                Heap_Unlock(u);
            *offered_password = p ? std::string((const char *)Heap_Lock(p), (size_t)HStr_Length(p)) : "";
            if (p)
                Heap_Unlock(p);
        };
    };
    struct LoginPresenter : CMessageBoxPresenter {
        int RunAuthDialog(AuthQuestion *q) override
        {
            shown++;
            q->user = QStringLiteral("Mufasa");
            q->password = QStringLiteral("Circle Of Life");
            // Both flags are set because the later runs expect the name and the password to have
            // been stored.
            q->remember_user = q->remember_password = true;
            return BOX_IDOK;
        }
        int shown = 0;
    } presenter;
    int asked = 0;
    std::string user, password;
    WithHost([&](CBrowserHost &host) {
        host.SetPresenter(&presenter);
        Load(host, Url("/basic/a"), answer(&asked, &user, &password));
        EXPECT_TRUE(Granted("/basic/a"));
    });
    // One question and one dialog: the login is accepted at the first try.
    EXPECT_EQ(1, asked);
    EXPECT_EQ(1, presenter.shown);
    EXPECT_EQ("", user);   // nothing to offer yet
    EXPECT_TRUE(failed.isEmpty());
    std::string sealed = FileContents(Path(PasswordFileName()));
    ASSERT_FALSE(sealed.empty());
    ASSERT_EQ(0u, sealed.size() % 8);
    EXPECT_EQ(0600, mode_of(Path(PasswordFileName())));
    std::string plain = openssl_des3(folder, sealed, true);
    EXPECT_EQ("QV30PWDB", plain.substr(0, 8));
    // "Mufasa" has six bytes and so gives exactly eight base64 characters without padding. This
    // piece can be found whatever follows it.
    EXPECT_NE(std::string::npos, plain.find("TXVmYXNh"));   // the user name, in base64

    // Enciphered, then as the plain image: the saved login is offered again
    // (the entries read wait for the server's question).
    for (bool plain_file : {false, true}) {
        SCOPED_TRACE(plain_file);
        if (plain_file)
            put_file(Path(PasswordFileName()), plain);
        asked = 0;
        presenter.shown = 0;
        // Cleared so that the name checked below must come from this round's request and not from
        // the one before.
        user.clear();
        WithHost([&](CBrowserHost &host) {
            host.SetPresenter(&presenter);
            Load(host, Url("/basic/b"), answer(&asked, &user, &password));
            EXPECT_TRUE(Granted("/basic/b"));
        });
        EXPECT_EQ(1, asked);
        // A saved login is not sent silently: the dialog still appears once and has to be
        // confirmed.
        EXPECT_EQ(1, presenter.shown);   // asked again, the saved login filled in
        EXPECT_EQ("Mufasa", user);
        EXPECT_EQ("Circle Of Life", password);
    }
    // Without the file nothing is offered.
    unlink(Path(PasswordFileName()).c_str());
    // The host before this saved the file again when it stopped, so the file had to be removed
    // after that and before this host starts.
    WithHost([&](CBrowserHost &host) { Load(host, Url("/basic/c"), answer(&asked, &user, &password)); });
    EXPECT_EQ("", user);
}

// Checks the file byte by byte with openssl between two runs of the host, then the record as the
// second host loads it.
TEST_F(HostStoresTest, ClientCertificateWithItsKeyOutlivesARestart)
{
    KeyPair pair = MakeKeyPair(home.path().toStdString(), "store-client");
    std::vector<std::string> before;
    WithHost([&](CBrowserHost &host) {
        EngineContext *ctx = host.Engine();
        CertList *list = nullptr;
        ASSERT_EQ(0, Engine_ListCertificates(ctx, &list));
        StoreAddRequest r = {CERT_PROVIDER_COPY, CERT_CLASS_OWN, CERT_PURPOSE_CLIENT | CERT_PURPOSE_ENGINE_KEY, "mine",
                             (const uint8_t *)pair.der.data(), (int32_t)pair.der.size(),
                             (const uint8_t *)pair.key.data(), (int32_t)pair.key.size()};
        EXPECT_GE(CertStore_Add(list, &r, 0), 0);
        CertList_Free(list);
        // Listing freed first, store closed after. The file is written later, when the host stops,
        // and still holds the certificate, so closing the store does not lose the entry.
        CertStore_Close(&ctx->cert_store);
    });
    EXPECT_TRUE(failed.isEmpty());
    std::string file = FileContents(Path(ClientCertFileName()));
    EXPECT_EQ(0600, mode_of(Path(ClientCertFileName())));
    ASSERT_GE(file.size(), 8u);
    ASSERT_EQ(1u, le32(file, 0));
    uint32_t L = le32(file, 4);
    // One record: 4 bytes of count, 4 bytes of length and L enciphered bytes, with nothing after
    // them.
    ASSERT_EQ(file.size(), 8u + L);
    // The record deciphers with openssl to the words and blocks.
    std::string record = openssl_des3(folder, file.substr(8), true);
    ASSERT_EQ(L, record.size());
    EXPECT_EQ(CERT_PURPOSE_CLIENT | CERT_PURPOSE_ENGINE_KEY, le32(record, 0));
    EXPECT_EQ((uint32_t)CERT_CLASS_OWN, le32(record, 4));
    EXPECT_EQ((uint32_t)CERT_PROVIDER_COPY, le32(record, 8));
    ASSERT_EQ(4u, le32(record, 12));
    ASSERT_EQ(pair.der.size(), le32(record, 16));
    ASSERT_EQ(pair.key.size(), le32(record, 20));
    // The head ends at byte 24, the four letters of the label at 28; the DER starts there and the
    // key follows it directly.
    EXPECT_EQ("mine", record.substr(24, 4));
    EXPECT_EQ(hex(pair.der), hex(record.substr(28, pair.der.size())));
    EXPECT_EQ(hex(pair.key), hex(record.substr(28 + pair.der.size(), pair.key.size())));
    // What remains after the blocks is fill and must be less than one cipher block.
    EXPECT_LT(L - (24 + 4 + pair.der.size() + pair.key.size()), 8u);
    // The test tool keeps the count and the length and deciphers the record.
    int status;
    EXPECT_EQ(hex(file.substr(0, 8) + record),
              hex(CommandOutput(TestPaths_Tools() + "/qvcrypt store-dec --secret " +
                                    ShellQuote(Path(StoreSecretFileName())) + " " +
                                    ShellQuote(Path(ClientCertFileName())),
                                &status)));
    EXPECT_EQ(0, status);

    WithHost([&](CBrowserHost &host) {
        EngineContext *ctx = host.Engine();
        CertList *list = nullptr;
        ASSERT_EQ(0, Engine_ListCertificates(ctx, &list));
        int found = 0;
        for (int32_t i = 0; i < CertList_Length(list); i++) {
            CertListEntry e;
            // The listing may hold entries of other providers, so only those of the copying one
            // are looked at.
            if (!CertList_GetEntry(list, i, &e) || e.data != (uintptr_t)CERT_PROVIDER_COPY)
                continue;
            StoreEntry s;
            ASSERT_EQ(0, CertStore_GetRecord(&ctx->cert_store, CERT_PROVIDER_COPY, e.length, &s));
            found++;
            EXPECT_EQ(CERT_PURPOSE_CLIENT | CERT_PURPOSE_ENGINE_KEY, s.purposes);
            // Only the low byte of the class is compared here; bits above it are left out of the
            // check.
            EXPECT_EQ((uint32_t)CERT_CLASS_OWN, s.cls & 0xFF);
            EXPECT_EQ("mine", std::string((const char *)s.label, (size_t)s.label_length));
            EXPECT_EQ(hex(pair.der), hex(std::string((const char *)s.der, (size_t)s.der_length)));
            EXPECT_EQ(hex(pair.key), hex(std::string((const char *)s.key, (size_t)s.key_length)));
            CertStore_ReleaseRecord(&ctx->cert_store, CERT_PROVIDER_COPY, e.length, &s);
        }
        // Exactly one: the certificate must neither be lost nor loaded twice.
        EXPECT_EQ(1, found);
        CertList_Free(list);
        CertStore_Close(&ctx->cert_store);
    });
    // Saved again unchanged, the file deciphers to the same record.
    EXPECT_EQ(hex(record), hex(openssl_des3(folder, FileContents(Path(ClientCertFileName())).substr(8), true)));
}

// Blocks in use in every arena of the engine heap.
int64_t arena_blocks(HeapArena *a)
{
    // Walks the page descriptors of one arena. Depending on its kind, a descriptor stands for a
    // page cut into small blocks or for the start of a run of whole pages.
    int64_t used = 0;
    int32_t pages = (int32_t)((a->end - a->first_page) >> HEAP_PAGE_SHIFT);
    for (int32_t p = 0; p < pages;) {
        const HeapPageDescriptor &d = a->descriptors[p];
        if (d.kind >= HEAP_MIN_CLASS && d.kind <= HEAP_MAX_CLASS) {
            // The kind is the power of two of the block size and count is the number of free
            // blocks. In a page of 4096 bytes, kind 6 would give 64 blocks; with 60 of them free,
            // 4 are in use.
            used += (HEAP_PAGE_SIZE >> d.kind) - d.count;
            p++;
        } else {
            // A run of kind 0 is in use and counts as one block however many pages it has; other
            // kinds add nothing.
            used += d.kind == 0;
            // Jumps over the whole run. The minimum of 1 keeps the loop moving when a descriptor
            // has a count of 0.
            p += d.count > 0 ? d.count : 1;
        }
    }
    return used;
}
int64_t blocks_in_use()
{
    int64_t used = arena_blocks(&HeapMainArena);
    // The arenas may form a ring back to the main one or end with null; the loop stops at either,
    // so the main arena is counted once.
    for (HeapArena *a = HeapMainArena.next; a && a != &HeapMainArena; a = a->next)
        used += arena_blocks(a);
    return used;
}

// Saving and loading every store again and again takes nothing for good
// from the engine heap, and leaves it sound.
TEST_F(HostStoresTest, StoresGiveBackWhatTheyTake)
{
    KeyPair pair = MakeKeyPair(home.path().toStdString(), "store-heap");
    ASSERT_TRUE(LoopbackServer_Start(&server, {NetHost_ServerScript("cookie_server.py")}));
    WithHost([&](CBrowserHost &host) {
        EngineContext *ctx = host.Engine();
        Load(host, Url("/set"));
        CertList *list = nullptr;
        ASSERT_EQ(0, Engine_ListCertificates(ctx, &list));
        StoreAddRequest r = {CERT_PROVIDER_COPY, CERT_CLASS_OWN, CERT_PURPOSE_CLIENT | CERT_PURPOSE_ENGINE_KEY, "mine",
                             (const uint8_t *)pair.der.data(), (int32_t)pair.der.size(),
                             (const uint8_t *)pair.key.data(), (int32_t)pair.key.size()};
        EXPECT_GE(CertStore_Add(list, &r, 0), 0);
        CertList_Free(list);
        CertStore_Close(&ctx->cert_store);
        const char *f = folder.c_str();
        // Loads into a context that still holds what was just saved. The block count can stay
        // level only if loading does not pile up second copies of the entries.
        auto round = [&] {
            EXPECT_EQ(1, HostStore_SaveVisits(ctx, f, nullptr));
            EXPECT_EQ(1, HostStore_SaveCookies(ctx, f, nullptr));
            EXPECT_EQ(1, HostStore_SavePasswords(ctx, f, nullptr));
            EXPECT_EQ(1, HostStore_SaveClientCerts(ctx, f, nullptr));
            EXPECT_EQ(1, HostStore_LoadVisits(ctx, f));
            EXPECT_EQ(1, HostStore_LoadCookies(ctx, f));
            EXPECT_EQ(1, HostStore_LoadPasswords(ctx, f));
            EXPECT_EQ(1, HostStore_LoadClientCerts(ctx, f));
        };
        // One round runs before the counting, so that whatever is set up on first use is already
        // there and does not look like a loss.
        round();
        int64_t blocks = blocks_in_use(), handles = HeapHandlesInUse();
        for (int i = 0; i < 3; i++)
            round();
        // Three more rounds must leave the same number of blocks and handles; even a single block
        // lost per round would show as a difference of three.
        EXPECT_EQ(blocks, blocks_in_use());
        EXPECT_EQ(handles, HeapHandlesInUse());
        const char *why = nullptr;
        EXPECT_EQ(1, Heap_Check(&why)) << (why ? why : "");
    });
}

// A host that stored nothing: the cookie file is the header alone (16
// bytes), the certificate file and the password file are empty; a stale
// backup of the visit file is gone after the save.
TEST_F(HostStoresTest, EmptyStoresAndAStaleBackup)
{
    // No host has run yet, so the folder has to be made before files can be put in it.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    put_file(Path(VisitFileName()), "an old visit file");
    put_file(Path("RE3.vis.old"), "a stale backup");
    // The empty body still loads the stores at the start and saves them at the end, which is all
    // this test needs.
    WithHost([&](CBrowserHost &) {});
    EXPECT_TRUE(failed.isEmpty());
    std::string cookies = FileContents(Path(CookieFileName()));
    ASSERT_EQ(16u, cookies.size());
    // Nine bytes of header and seven of fill make the 16.
    EXPECT_EQ(hex(std::string("RE3COOKIE") + std::string(7, '\0')), hex(openssl_des3(folder, cookies, true)));
    EXPECT_TRUE(exists(Path(ClientCertFileName())));
    EXPECT_EQ("", FileContents(Path(ClientCertFileName())));
    // The password file starts with its 8-byte header even when there is no login to save, unlike
    // the certificate file, which has no bytes at all.
    EXPECT_EQ("QV30PWDB", openssl_des3(folder, FileContents(Path(PasswordFileName())), true).substr(0, 8));
    EXPECT_FALSE(exists(Path("RE3.vis.old")));
    // The unreadable old content must not stop the host, and it is replaced by an empty file, not
    // kept.
    EXPECT_EQ("", FileContents(Path(VisitFileName())));   // no visits
    for (const char *name : {VisitFileName(), CookieFileName(), PasswordFileName(), ClientCertFileName(),
                             StoreSecretFileName()})
        EXPECT_EQ(0600, mode_of(Path(name))) << name;
    // A store that cannot be put in place is reported, and the others are saved.
    unlink(Path(PasswordFileName()).c_str());
    // A folder under the file's name cannot be replaced by a file, so this save fails even for a
    // user whom file modes would not hold back.
    ASSERT_EQ(0, mkdir(Path(PasswordFileName()).c_str(), 0700));
    // Removed so that the file seen after the run must have been written by it, in spite of the
    // failed password store.
    unlink(Path(CookieFileName()).c_str());
    WithHost([&](CBrowserHost &) {});
    // One path exactly: the failure is reported once, and the other stores report nothing.
    EXPECT_EQ(QStringList{QString::fromStdString(Path(PasswordFileName()))}, failed);
    EXPECT_EQ(16u, FileContents(Path(CookieFileName())).size());
    EXPECT_EQ((std::vector<std::string>{}), others(folder, {VisitFileName(), CookieFileName(), ClientCertFileName(),
                                                            StoreSecretFileName()}));
    // Takes the folder away so that the last host does not meet it.
    rmdir(Path(PasswordFileName()).c_str());
    // Files from another installation (another secret) load nothing, and
    // a cookie file of the wrong length is refused.
    put_file(Path(StoreSecretFileName()), std::string(STORE_SECRET_BYTES, 'x'));
    // Twelve bytes are not whole blocks of 8, so this file is wrong in length as well as in
    // secret.
    put_file(Path(CookieFileName()), cookies.substr(0, 12));
    WithHost([&](CBrowserHost &host) {
        HandleString dump = Engine_DumpCookies(host.Engine());
        ASSERT_NE(nullptr, dump);
        // Having no cookies is shown by a valid handle of length 0, not by null; the caller frees
        // it in either case.
        EXPECT_EQ(0, HStr_Length(dump));
        Heap_FreeHandleAndBlock(dump);
    });
}

}  // namespace
