// mru_lists_test.cpp: the most-recently-used list and its three files:
// archives byte for byte against Python's struct and codecs, the history
// image read back through the key-value store, hostile and truncated files,
// and saves that fail or are cut off keeping the old file.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "engine/base/handle_heap.h"
#include "engine/core/kv_store.h"
#include "shell/app/mru_lists.h"
#include "shell/app/store_files.h"
#include "support/test_host.h"

namespace {

QStringList list_of(std::initializer_list<const char *> texts)
{
    QStringList out;
    for (const char *t : texts)
        out.append(QString::fromUtf8(t));
    return out;
}

// A list built by adding texts in order (the last ends at the head).
void add_all(CMruStringList *list, const QStringList &texts)
{
    for (const QString &t : texts)
        list->Add(t);
}

QByteArray file_bytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

void write_bytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(bytes.size(), f.write(bytes));
}

int file_mode(const QString &path)
{
    struct stat st;
    return stat(QFile::encodeName(path).constData(), &st) == 0 ? (int)(st.st_mode & 0777) : -1;
}

// ---------------------------------------------------------------- the list

TEST(MruList, AddFilterAndMoveToFront)
{
    CMruStringList list(5);
    add_all(&list, list_of({"ab", "xab", "abc"}));
    EXPECT_EQ(list_of({"abc", "xab", "ab"}), list.Entries());

    struct FilterCase {
        const char *prefix;
        bool all;
        QStringList matches;
    } filters[] = {
        {"ab", false, list_of({"abc", "ab"})},
        {"ab", true, list_of({"abc", "xab", "ab"})},
        {"", false, {}},
        {"", true, list_of({"abc", "xab", "ab"})},
        {"AB", false, {}},            // case-sensitive
        {"b", false, {}},             // only at the start
        {"abcd", false, {}},
    };
    for (const FilterCase &c : filters) {
        EXPECT_EQ(c.matches.size(), list.Filter(QString::fromUtf8(c.prefix), c.all)) << c.prefix;
        EXPECT_EQ(c.matches, list.Matches()) << c.prefix;
    }

    // A new text: the matches are the older entries that begin with it.
    const QString *added = list.Add("a");
    ASSERT_NE(nullptr, added);
    EXPECT_EQ("a", *added);
    EXPECT_EQ(list_of({"abc", "ab"}), list.Matches());
    EXPECT_EQ(list_of({"a", "abc", "xab", "ab"}), list.Entries());

    // A text already present changes nothing, not even its place.
    EXPECT_EQ(nullptr, list.Add("xab"));
    EXPECT_EQ(list_of({"a", "abc", "xab", "ab"}), list.Entries());

    // The second match moves to the front of both lists.
    ASSERT_EQ(3, list.Filter("a", false));
    EXPECT_TRUE(list.MoveToFront(2));
    EXPECT_EQ(list_of({"ab", "a", "abc", "xab"}), list.Entries());
    EXPECT_EQ(list_of({"ab", "a", "abc"}), list.Matches());
    EXPECT_TRUE(list.MoveToFront(0));
    EXPECT_EQ(list_of({"ab", "a", "abc", "xab"}), list.Entries());
    for (int stale : {-1, 3, 100})
        EXPECT_FALSE(list.MoveToFront(stale)) << stale;
    EXPECT_EQ(list_of({"ab", "a", "abc", "xab"}), list.Entries());

    // An entry removed from the tail leaves the match list too.
    ASSERT_EQ(4, list.Filter("", true));
    EXPECT_EQ("xab", list.RemoveTail());
    EXPECT_EQ(list_of({"ab", "a", "abc"}), list.Matches());
    EXPECT_FALSE(list.MoveToFront(3));
    list.RemoveAll();
    EXPECT_EQ(0, list.Count());
    EXPECT_EQ(0, list.MatchCount());
    EXPECT_EQ(QString(), list.RemoveTail());
}

TEST(MruList, FullListDropsTheOldest)
{
    CMruStringList list(3);
    add_all(&list, list_of({"one", "two", "three"}));
    EXPECT_EQ(nullptr, list.Add("one"));   // present: not even the oldest is dropped
    EXPECT_EQ(list_of({"three", "two", "one"}), list.Entries());
    // The oldest goes although it matches: no match may outlive its entry.
    ASSERT_EQ(1, list.Filter("one", false));
    ASSERT_NE(nullptr, list.Add("onex"));
    EXPECT_EQ(list_of({"onex", "three", "two"}), list.Entries());
    EXPECT_EQ(QStringList(), list.Matches());
    EXPECT_FALSE(list.MoveToFront(0));
}

// ---------------------------------------------------------------- stores

class MruStoreTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_TRUE(dir_.isValid());
    }
    QString folder() const { return dir_.path() + "/data"; }
    QTemporaryDir dir_;
};

// Python writes the archive of a named list with struct and UTF-16LE.
const char kArchiveWriter[] = R"(
import struct, sys
def texts(name):
    if name == 'forms':
        return ['', 'a' * 254, 'b' * 255, 'c' * 0xFFFD, 'd' * 0xFFFE, 'e' * 70000,
                'x\U0001F600y', '\u65e5\u672c', 'plain']
    if name == 'many':
        return ['entry %d' % i for i in range(70000)]
    if name == 'limit':
        return ['f%d' % i for i in range(0xFFFE)]
    return []
def length(n):
    if n < 255: return struct.pack('<B', n)
    if n < 0xFFFE: return struct.pack('<BH', 0xFF, n)
    return struct.pack('<BHI', 0xFF, 0xFFFF, n)
items = texts(sys.argv[2])
out = [struct.pack('<H', len(items)) if len(items) < 0xFFFF else struct.pack('<HI', 0xFFFF, len(items))]
for t in items:
    units = t.encode('utf-16-le')
    out += [struct.pack('<BH', 0xFF, 0xFFFE), length(len(units) // 2), units]
open(sys.argv[1], 'wb').write(b''.join(out))
)";

QStringList named_list(const char *name)
{
    QStringList out;
    if (!strcmp(name, "forms")) {
        out << "" << QString(254, 'a') << QString(255, 'b') << QString(0xFFFD, 'c') << QString(0xFFFE, 'd')
            << QString(70000, 'e') << QString::fromUtf8("x\xF0\x9F\x98\x80y") << QString::fromUtf8("日本") << "plain";
    } else if (!strcmp(name, "many")) {
        for (int i = 0; i < 70000; i++)
            out << QString("entry %1").arg(i);
    } else if (!strcmp(name, "limit")) {
        for (int i = 0; i < 0xFFFE; i++)
            out << QString("f%1").arg(i);
    }
    return out;
}

QByteArray python_archive(const QString &path, const char *name)
{
    QProcess python;
    python.start("/usr/bin/python3", {"-c", kArchiveWriter, path, name});
    if (!python.waitForFinished(-1) || python.exitCode() != 0)
        return "(python failed)";
    return file_bytes(path);
}

// The store reads the fixture in order, past its bound, and writes it back unchanged.
template <class Store> void round_trip(const QString &folder, const QString &fixture, const char *name)
{
    QByteArray expected = file_bytes(fixture);
    QStringList texts = named_list(name);
    Store store(folder);
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile::remove(store.Path());
    ASSERT_TRUE(QFile::copy(fixture, store.Path())) << name;
    ASSERT_TRUE(store.Load()) << name;
    ASSERT_EQ(texts.size(), store.Count()) << name;
    EXPECT_TRUE(store.Entries() == texts) << name;
    ASSERT_TRUE(QFile::remove(store.Path()));
    ASSERT_TRUE(store.Save()) << name;
    EXPECT_TRUE(file_bytes(store.Path()) == expected) << name;
    EXPECT_EQ(0600, file_mode(store.Path())) << name;
}

TEST_F(MruStoreTest, ArchivesMatchPythonByteForByte)
{
    // Empty, every length form and astral text, the count just below the
    // marker, and 70,000 entries behind the marker.
    for (const char *name : {"empty", "forms", "limit", "many"}) {
        QString fixture = dir_.path() + "/" + name + ".bin";
        QByteArray expected = python_archive(fixture, name);
        EXPECT_EQ(expected, MruArchive_Encode(named_list(name))) << name;
        round_trip<CFormInputStore>(folder(), fixture, name);
        round_trip<CFindStore>(folder(), fixture, name);
    }
}

TEST_F(MruStoreTest, FindTextsSurviveSaveAndLoad)
{
    CFindStore find(folder());
    EXPECT_EQ(20, find.Bound());
    for (int i = 0; i < 25; i++)
        find.Add(QString("find %1").arg(i));
    ASSERT_TRUE(find.Save());
    EXPECT_EQ(0600, file_mode(find.Path()));
    EXPECT_EQ(0700, file_mode(folder()));
    CFindStore again(folder());
    again.AddTail("kept");   // loading appends at the tail
    ASSERT_TRUE(again.Load());
    QStringList expected{"kept"};
    for (int i = 24; i >= 5; i--)
        expected << QString("find %1").arg(i);
    EXPECT_EQ(expected, again.Entries());
    EXPECT_TRUE(QFile::exists(again.Path()));
    EXPECT_EQ(QStringList{"RE3.fnd"}, QDir(folder()).entryList(QDir::Files));   // no temporary left
}

TEST_F(MruStoreTest, BadArchivesLoadNothingAndStayOnDisk)
{
    QStringList texts = list_of({"first", "", "second"});
    texts << QString(300, 'z');
    QByteArray good = MruArchive_Encode(texts);
    QStringList decoded;
    ASSERT_TRUE(MruArchive_Decode(good, &decoded));
    ASSERT_EQ(texts, decoded);
    ASSERT_TRUE(MruArchive_Decode(good + "trailing", &decoded));   // what follows the list is not read
    ASSERT_EQ(texts, decoded);

    std::vector<std::pair<std::string, QByteArray>> bad;
    for (int cut = 0; cut < good.size(); cut++)
        bad.push_back({"cut at " + std::to_string(cut), good.left(cut)});
    auto bytes = [](std::initializer_list<int> b) {
        QByteArray out;
        for (int v : b)
            out.append((char)v);
        return out;
    };
    bad.push_back({"huge 16-bit count", bytes({0xFE, 0xFF, 0xFF, 0xFE, 0xFF, 0})});
    bad.push_back({"huge 32-bit count", bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFE, 0xFF, 0})});
    bad.push_back({"32-bit length past the end", bytes({1, 0, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x41, 0})});
    bad.push_back({"length 0xFFFFFFFF", bytes({1, 0, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})});
    bad.push_back({"16-bit length past the end", bytes({1, 0, 0xFF, 0xFE, 0xFF, 0xFF, 0x00, 0x01, 0x41, 0})});
    bad.push_back({"wrong tag", bytes({1, 0, 0xFF, 0xFD, 0xFF, 1, 0x41, 0})});
    bad.push_back({"second string short", bytes({2, 0, 0xFF, 0xFE, 0xFF, 1, 0x41, 0, 0xFF, 0xFE, 0xFF, 2, 0x42, 0})});

    // A string without the UTF-16 tag is 8-bit text.
    ASSERT_TRUE(MruArchive_Decode(bytes({1, 0, 3, 'a', 'b', 'c'}), &decoded));
    ASSERT_EQ(list_of({"abc"}), decoded);

    ASSERT_TRUE(QDir().mkpath(folder()));
    for (const auto &[label, file] : bad) {
        EXPECT_FALSE(MruArchive_Decode(file, &decoded)) << label;
        EXPECT_TRUE(decoded.isEmpty()) << label;
        CFormInputStore store(folder());
        write_bytes(store.Path(), file);
        EXPECT_FALSE(store.Load()) << label;
        EXPECT_EQ(0, store.Count()) << label;
        EXPECT_TRUE(file_bytes(store.Path()) == file) << label;
    }

    // A count of 0 is an empty list; a missing file, a folder or a FIFO
    // (which must not block the load) leaves the list as it was.
    CFindStore store(folder());
    write_bytes(store.Path(), bytes({0, 0}));
    EXPECT_TRUE(store.Load());
    EXPECT_EQ(0, store.Count());
    store.Add("here");
    ASSERT_TRUE(QFile::remove(store.Path()));
    EXPECT_FALSE(store.Load());
    ASSERT_TRUE(QDir().mkpath(store.Path()));
    EXPECT_FALSE(store.Load());
    ASSERT_TRUE(QDir().rmdir(store.Path()));
    ASSERT_EQ(0, mkfifo(QFile::encodeName(store.Path()).constData(), 0600));
    EXPECT_FALSE(store.Load());
    EXPECT_EQ(QStringList{"here"}, store.Entries());
}

// A save that runs out of room (the file-size limit) fails and leaves the
// old file as it was, with no temporary file beside it.
TEST_F(MruStoreTest, FailedSavesKeepTheOldFile)
{
    CFormInputStore forms(folder());
    CHistoryStore history(folder());
    forms.Add("old");
    history.Add("http://old.example/");
    ASSERT_TRUE(forms.Save());
    ASSERT_TRUE(history.Save());
    QByteArray old_forms = file_bytes(forms.Path());
    QByteArray old_history = file_bytes(history.Path());
    for (int i = 0; i < 20; i++) {
        forms.Add(QString("a longer form input %1").arg(i));
        history.Add(QString("http://new.example/%1").arg(i));
    }

    struct rlimit saved;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 64;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    bool forms_saved = forms.Save();
    bool history_saved = history.Save();
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &saved));
    signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(forms_saved);
    EXPECT_FALSE(history_saved);
    EXPECT_TRUE(file_bytes(forms.Path()) == old_forms);
    EXPECT_TRUE(file_bytes(history.Path()) == old_history);
    QStringList names = QDir(folder()).entryList(QDir::Files);
    names.sort();
    EXPECT_EQ(list_of({"RE3.frm", "RE3.his"}), names);
}

// ---------------------------------------------------------------- history

// The items of a history image as the key-value store reads them.
struct HistoryImage {
    int32_t count = -1;
    QStringList items;   // by index
};

HistoryImage read_image(const QString &path)
{
    HistoryImage image;
    KeyValueStore store;
    KvStore_Init(&store);
    store.files = StoreFile_KvOps();
    if (KvStore_Load(&store, QFile::encodeName(path).constData())) {
        KvStore_GetItemCount(&store, &image.count);
        KvSection *section = KvStore_FindSection(&store, "", 0);
        for (int32_t i = 0; section && i < image.count; i++) {
            KvItem *item = KvStore_FindItem(section, QByteArray::number(i).constData());
            bool text = item && item->type == KV_ARRAY && item->value >= 1 && item->elements[0];
            image.items << (text ? QString::fromUtf8((const char *)item->elements[0]->block) : QString("(none)"));
        }
    }
    KvStore_Clear(&store);
    return image;
}

// Writes a history image through the key-value store: the count and the
// items (name, UTF-8 text; a null text makes an array of no elements).
void write_image(const QString &path, int32_t count, const std::vector<std::pair<const char *, const char *>> &items)
{
    KeyValueStore store;
    KvStore_Init(&store);
    store.files = StoreFile_KvOps();
    for (const auto &[name, text] : items) {
        ASSERT_TRUE(KvStore_SetArray(&store, name, text ? 1 : 0));
        if (text) {
            ASSERT_TRUE(KvStore_SetArrayString(&store, name, HStr_Create(text, (int32_t)strlen(text))));
        }
    }
    ASSERT_TRUE(KvStore_SetItemCount(&store, count));
    ASSERT_TRUE(KvStore_Save(&store, QFile::encodeName(path).constData()));
    KvStore_Clear(&store);
}

TEST_F(MruStoreTest, HistoryKeepsTheThirtyNewestOldestFirstOnDisk)
{
    CHistoryStore history(folder());
    EXPECT_EQ(30, history.Bound());
    for (int i = 0; i < 31; i++)
        history.Add(QString("http://example.org/%1/\u00e9").arg(i));
    ASSERT_EQ(30, history.Count());
    ASSERT_TRUE(history.Save());
    EXPECT_EQ(0600, file_mode(history.Path()));

    HistoryImage image = read_image(history.Path());
    ASSERT_EQ(30, image.count);
    for (int i = 0; i < 30; i++)
        EXPECT_EQ(QString("http://example.org/%1/\u00e9").arg(i + 1), image.items.value(i)) << i;

    CHistoryStore again(folder());
    ASSERT_TRUE(again.Load());
    EXPECT_EQ(history.Entries(), again.Entries());
    EXPECT_EQ("http://example.org/30/\u00e9", again.Entries().first());

    // An empty list saves an image of no items, which loads as empty.
    history.RemoveAll();
    ASSERT_TRUE(history.Save());
    EXPECT_EQ(0, read_image(history.Path()).count);
    CHistoryStore empty(folder());
    EXPECT_TRUE(empty.Load());
    EXPECT_EQ(0, empty.Count());
}

TEST(MruHistory, PasswordsAreDropped)
{
    const char *cases[][2] = {
        {"http://user:secret@host/path", "http://user@host/path"},
        {"ftp://u:p:q@host:21/", "ftp://u@host:21/"},
        {"http://user@host/", "http://user@host/"},
        {"http://host:8080/a@b:c", "http://host:8080/a@b:c"},   // '@' after the host is not user information
        {"http://a:b@c@host/", "http://a@host/"},               // the last '@' ends the user information
        {"user:pw@host.example/x?y=1", "user@host.example/x?y=1"},
        {"http://host/?q=a:b@c", "http://host/?q=a:b@c"},
        {"http://:pw@host/", "http://@host/"},
        {"http://", "http://"},
        {"", ""},
        {"plain words", "plain words"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QString(c[1]), MruHistory_WithoutPassword(c[0])) << c[0];
}

TEST_F(MruStoreTest, HistoryFilesHoldNoPasswords)
{
    CHistoryStore history(folder());
    history.Add("https://alice:hunter2@mail.example/inbox");
    history.Add("https://mail.example/");
    ASSERT_TRUE(history.Save());
    EXPECT_EQ(list_of({"https://alice@mail.example/inbox", "https://mail.example/"}), read_image(history.Path()).items);
    EXPECT_FALSE(file_bytes(history.Path()).contains("hunter2"));

    // A file written elsewhere with a password loads without it.
    write_image(history.Path(), 1, {{"0", "http://bob:pw@host/"}});
    CHistoryStore loaded(folder());
    ASSERT_TRUE(loaded.Load());
    EXPECT_EQ(QStringList{"http://bob@host/"}, loaded.Entries());
}

TEST_F(MruStoreTest, HostileHistoryImages)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    QString path = folder() + "/RE3.his";
    struct Case {
        const char *label;
        int32_t count;
        std::vector<std::pair<const char *, const char *>> items;
        QStringList entries;   // newest first
    } cases[] = {
        // A count far beyond the items costs nothing and loads what is there.
        {"huge count", 0x7FFFFFFF, {{"0", "a"}, {"1", "b"}}, list_of({"b", "a"})},
        {"count below the items", 1, {{"0", "a"}, {"1", "b"}}, list_of({"a"})},
        {"negative count", -5, {{"0", "a"}}, {}},
        // Names that only look like indexes, empty texts and integer items are skipped.
        {"odd names", 3, {{"00", "x"}, {"+1", "y"}, {"1", ""}, {"2", nullptr}, {"0", "a"}}, list_of({"a"})},
        {"duplicates", 3, {{"0", "a"}, {"1", "b"}, {"2", "a"}}, list_of({"b", "a"})},
    };
    for (const Case &c : cases) {
        write_image(path, c.count, c.items);
        CHistoryStore history(folder());
        EXPECT_TRUE(history.Load()) << c.label;
        EXPECT_EQ(c.entries, history.Entries()) << c.label;
    }

    // A truncated image loads nothing and stays on disk.
    write_image(path, 2, {{"0", "http://a.example/"}, {"1", "http://b.example/"}});
    QByteArray whole = file_bytes(path);
    for (int cut : {0, 3, 4, 10, (int)whole.size() / 2, (int)whole.size() - 1}) {
        write_bytes(path, whole.left(cut));
        CHistoryStore history(folder());
        EXPECT_FALSE(history.Load()) << cut;
        EXPECT_EQ(0, history.Count()) << cut;
        EXPECT_TRUE(file_bytes(path) == whole.left(cut)) << cut;
    }
}

} // namespace
