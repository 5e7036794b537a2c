// auto_cruise_manager_test.cpp: the auto-cruise list file against a
// reader and writer in Python (tests/tools/adm_read.py), its string forms
// and 8-bit strings against iconv, damaged files (every truncation, a huge
// count) and a save that fails under a file-size limit; the list
// operations; kept-page names, including URLs that try to climb out of
// the storage folder.
#include "shell/features/auto_cruise_manager.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <string>

#include "engine/base/strings.h"
#include "shell/app/class_archive.h"
#include "support/command_output.h"
#include "support/test_paths.h"

namespace {

// Wraps text in single quotes for the shell, so spaces and double quotes pass unchanged. The text
// must hold no single quote itself, which would end the quoting early.
std::string quoted(const QString &path) { return "'" + path.toStdString() + "'"; }

std::string adm_tool() { return "/usr/bin/python3 " + TestPaths_Source() + "/tests/tools/adm_read.py"; }

QJsonObject python_read(const QString &path)
{
    int status = -1;
    std::string out = CommandOutput(adm_tool() + " read " + quoted(path), &status);
    EXPECT_EQ(0, status) << out;
    return QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
}

QByteArray file_bytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool write_bytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

class AutoCruiseList : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString path() const { return dir_.filePath(QStringLiteral("autocruise/re3am.adm")); }

    // A list of three entries and every setting different.
    static void fill(CAutoCruiseManager *m)
    {
        // Chosen to reach the less common forms: flags 16 | 512 = 528, non-ASCII text, depth -1,
        // flags with all 32 bits set, an empty URL and a title of 300 characters, too long for a
        // one-byte length. The URLs differ, since an entry with a known URL is updated rather than
        // added.
        m->AddOrUpdateEntry(QStringLiteral("abc"), QStringLiteral("http://a.example/"), 2, 16 | 512, 1, 0);
        m->AddOrUpdateEntry(QString::fromUtf8("日本語 ページ"), QStringLiteral("https://b.example/x?y=1"), -1, 1, 0, 0);
        m->AddOrUpdateEntry(QString(300, QChar(0x20AC)), QString(), 5, 0xFFFFFFFF, 1, 0);
        m->storageFolder = QStringLiteral("/media/card/psv");
        m->storageCard = QStringLiteral("/media/card");
        m->defaultFlags = 0x11;
        m->defaultDepth = 3;
        m->reserved1 = 0x01020304;
        m->reserved2 = 0x05060708;
        m->reserveKB = 1024;
    }

    QTemporaryDir dir_;
};

TEST_F(AutoCruiseList, TitleAndLengthForms)
{
    // "abc" after the count: the tag, one length byte, UTF-16LE.
    {
        CAutoCruiseManager m(path());
        m.AddOrUpdateEntry(QStringLiteral("abc"), QString(), 0, 0, 0, 0);
        QByteArray bytes = m.Serialize();
        // 14 bytes: 4 for the count 1, 3 for the tag, 1 for the length 3, and 3 * 2 for the
        // characters.
        EXPECT_EQ(QByteArray::fromHex("01000000" "fffeff03610062006300"), bytes.left(14));
        m.Entries().clear();
    }
    // The lengths sit on both sides of each change of form. Up to 254, one length byte follows the
    // tag. From 255 that byte is ff and a 16-bit length follows, so 255 is ff, ff00. From 65534
    // the 16-bit field is ffff and a 32-bit length follows: 70000 is 0x11170, stored as 70110100.
    struct Case {
        int length;
        const char *prefix;   // tag and length bytes
    } cases[] = {
        {0, "fffeff00"},
        {254, "fffefffe"},
        {255, "fffeffffff00"},
        {65533, "fffefffffdff"},
        {65534, "fffefffffffffeff0000"},
        {70000, "fffeffffffff70110100"},
    };
    for (const Case &c : cases) {
        QByteArray out;
        Archive_PutString(&out, QString(c.length, QChar('x')));
        QByteArray prefix = QByteArray::fromHex(c.prefix);
        EXPECT_EQ(prefix.toHex(), out.left(prefix.size()).toHex()) << c.length;
        EXPECT_EQ(prefix.size() + 2 * c.length, out.size()) << c.length;
        ArchiveReader r(out);
        QString back;
        ASSERT_TRUE(r.GetString(&back)) << c.length;
        EXPECT_EQ(QString(c.length, QChar('x')), back);
        EXPECT_EQ(0, r.Left());
    }
}

TEST_F(AutoCruiseList, PythonReadsWhatIsWrittenAndBack)
{
    {
        CAutoCruiseManager m(path());
        fill(&m);
        ASSERT_TRUE(m.SaveList());
        m.Entries().clear();   // the destructor saves again: the same bytes but for the list
        // Copied inside the scope, because the destructor then writes path() again with an empty
        // list.
        ASSERT_TRUE(QFile::copy(path(), dir_.filePath(QStringLiteral("kept.adm"))));
    }
    QString kept = dir_.filePath(QStringLiteral("kept.adm"));
    QJsonObject read = python_read(kept);
    QJsonArray entries = read["entries"].toArray();
    ASSERT_EQ(3, entries.size());
    EXPECT_EQ("abc", entries[0].toObject()["title"].toString());
    EXPECT_EQ(QString::fromUtf8("日本語 ページ"), entries[1].toObject()["title"].toString());
    EXPECT_EQ(-1, entries[1].toObject()["depth"].toInt());
    // 4294967295 is 0xFFFFFFFF, too big for int, so it is read as a double.
    EXPECT_EQ(4294967295.0, entries[2].toObject()["flags"].toDouble());
    EXPECT_EQ(300, entries[2].toObject()["title"].toString().size());
    // The trailing numbers in file order.
    EXPECT_EQ(0x11, read["defaultFlags"].toInt());
    EXPECT_EQ(3, read["defaultDepth"].toInt());
    EXPECT_EQ(0x01020304, read["reserved1"].toInt());
    EXPECT_EQ(0x05060708, read["reserved2"].toInt());
    EXPECT_EQ(1024, read["reserveKB"].toInt());
    EXPECT_EQ("/media/card", read["storageCard"].toString());
    EXPECT_EQ(0, read["trailing"].toInt());

    // Python writes it again: the same bytes; the manager reads that file
    // and writes the same bytes once more.
    QString again = dir_.filePath(QStringLiteral("again.adm"));
    int status = -1;
    CommandOutput("echo " + quoted(QString::fromUtf8(QJsonDocument(read).toJson(QJsonDocument::Compact))) + " | " +
                      adm_tool() + " write " + quoted(again),
                  &status);
    ASSERT_EQ(0, status);
    EXPECT_EQ(0, system(("cmp -s " + quoted(kept) + " " + quoted(again)).c_str()));
    QString copy = dir_.filePath(QStringLiteral("copy/re3am.adm"));
    {
        CAutoCruiseManager m(again);
        EXPECT_FALSE(m.TakeDamagedNotice());
        ASSERT_EQ(3u, m.Entries().size());
        EXPECT_EQ(1024, m.reserveKB);
        EXPECT_EQ(0x05060708u, m.reserved2);
        CAutoCruiseManager other(copy);
        QDir().mkpath(QFileInfo(copy).absolutePath());
        ASSERT_TRUE(write_bytes(copy, m.Serialize()));
        other.Entries().clear();
        // Without this, the file Python wrote would still be there and the cmp below would pass
        // even if the destructor wrote nothing.
        ASSERT_TRUE(QFile::remove(again));
    }
    // (the first manager's destructor wrote `again` anew from what it read)
    EXPECT_EQ(0, system(("cmp -s " + quoted(kept) + " " + quoted(again)).c_str()));
}

TEST_F(AutoCruiseList, EightBitStringsReadAsCodePage932)
{
    const char *text = "日本語ﾃｽﾄ abc";
    int status = -1;
    // iconv makes the 8-bit bytes, so the expected text comes from a converter other than the one
    // under test. Kanji take two bytes and half-width katakana one: 6 + 3, and 4 for " abc", make
    // 13.
    std::string sjis = CommandOutput(std::string("printf '%s' '") + text + "' | iconv -f UTF-8 -t CP932", &status);
    ASSERT_EQ(0, status);
    std::string back = CommandOutput("printf '%s' '" + sjis + "' | iconv -f CP932 -t UTF-8", &status);
    ASSERT_EQ(0, status);
    QByteArray bytes = QByteArray::fromHex("01000000");
    // A length byte straight after the count, without the fffeff tag, marks an 8-bit string. One
    // byte is enough for 13.
    bytes.append((char)sjis.size());
    bytes.append(sjis.data(), (qsizetype)sjis.size());   // title, 8-bit
    bytes.append(QByteArray::fromHex("00" "00000000" "00000000" "01000000"));   // empty url, numbers
    // An empty folder string, five 32-bit numbers and an empty card string. Little-endian 00020000
    // at the end of the numbers is 0x200 = 512, the reserve checked below.
    bytes.append(QByteArray::fromHex("00" "0000000000000000000000000000000000020000" "00"));
    QDir().mkpath(QFileInfo(path()).absolutePath());
    ASSERT_TRUE(write_bytes(path(), bytes));
    CAutoCruiseManager m(path());
    EXPECT_FALSE(m.TakeDamagedNotice());
    ASSERT_EQ(1u, m.Entries().size());
    EXPECT_EQ(QString::fromStdString(back), m.Entries().front().title);
    EXPECT_EQ(512, m.reserveKB);
    m.Entries().clear();
}

TEST_F(AutoCruiseList, DamagedFilesLoadPartlyAndAreKept)
{
    QByteArray good;
    std::list<CAutoCruiseEntry> expected;
    {
        CAutoCruiseManager m(dir_.filePath(QStringLiteral("good.adm")));
        fill(&m);
        good = m.Serialize();
        expected = m.Entries();
        m.Entries().clear();
    }
    QDir().mkpath(QFileInfo(path()).absolutePath());
    std::vector<std::pair<std::string, QByteArray>> cases;
    // Every length from 1 byte to one byte short of the whole, so the cut falls inside each field
    // as well as between fields. The complete file is left out because it is not damaged.
    for (int cut = 1; cut < good.size(); cut++)
        cases.push_back({"cut at " + std::to_string(cut), good.left(cut)});
    // Only the count is changed: its low byte stays 3 and its top byte becomes 0x80. The data ends
    // long before that many entries, so loading must stop at the end of the bytes.
    QByteArray huge = good;
    huge[3] = (char)0x80;   // count 2^31 + 3
    cases.push_back({"count 2^31", huge});
    for (const auto &[label, bytes] : cases) {
        QFile::remove(path() + ".damaged");
        ASSERT_TRUE(write_bytes(path(), bytes));
        CAutoCruiseManager m(path());
        EXPECT_TRUE(m.TakeDamagedNotice()) << label;
        EXPECT_FALSE(m.TakeDamagedNotice()) << label;
        EXPECT_EQ(bytes, file_bytes(m.DamagedPath())) << label;
        EXPECT_FALSE(QFile::exists(path())) << label;
        // The entries read before the damage are the first ones written
        // (bytes after them may read as one more).
        auto written = expected.begin();
        // Stops at the shorter list: a cut inside the 4-byte count leaves no entries, while the
        // huge count may give more than the three written.
        for (auto e = m.Entries().begin(); e != m.Entries().end() && written != expected.end(); ++e, ++written)
            EXPECT_EQ(written->title, e->title) << label;
        // good has reserveKB 1024 and a folder. Even a cut in the last byte, after both were
        // stored, must leave the defaults: settings are taken from a complete file or not at all.
        EXPECT_EQ(512, m.reserveKB) << label;
        EXPECT_TRUE(m.storageFolder.isEmpty()) << label;
        if (label == "count 2^31")
            EXPECT_LE(3u, m.Entries().size());
        m.Entries().clear();
    }
}

TEST_F(AutoCruiseList, FailedSaveKeepsTheOldFile)
{
    CAutoCruiseManager m(path());
    fill(&m);
    ASSERT_TRUE(m.SaveList());
    QByteArray before = file_bytes(path());
    ASSERT_GT(before.size(), 500);
    // A file-size limit below the list's size: the write fails part-way.
    m.AddOrUpdateEntry(QStringLiteral("more"), QStringLiteral("http://c.example/"), 0, 0, 0, 0);
    struct rlimit old;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that SaveList can report.
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit low = old;
    // Only the soft limit is lowered; the hard one stays, so the old value can be set again
    // without privileges.
    low.rlim_cur = (rlim_t)before.size() / 2;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &low));
    bool saved = m.SaveList();
    // Lifted before the result is checked, because the limit holds for every file this process
    // writes.
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &old));
    signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(saved);
    EXPECT_EQ(before, file_bytes(path()));
    m.Entries().clear();
    ASSERT_TRUE(m.SaveList());
    // With no entries: 4 bytes of count, 4 + 30 for the folder, 20 for five numbers and 4 + 22 for
    // the card, 84 in all.
    EXPECT_LT(file_bytes(path()).size(), 100);
}

TEST_F(AutoCruiseList, EntriesAddUpdateContainRemove)
{
    CAutoCruiseManager m(path());
    EXPECT_EQ(1, m.AddOrUpdateEntry("a", "http://a/", 1, 0, 0, 0));
    EXPECT_EQ(1, m.AddOrUpdateEntry("b", "http://b/", 1, 0, 1, 0));
    // The last argument 1 means update only: no entry has this URL, so nothing is added and the
    // result is 0.
    EXPECT_EQ(0, m.AddOrUpdateEntry("c", "http://c/", 2, 4, 1, 1));
    EXPECT_EQ(1, m.AddOrUpdateEntry("B", "http://b/", 3, 8, 0, 1));
    ASSERT_EQ(2u, m.Entries().size());
    const CAutoCruiseEntry &b = m.Entries().back();
    EXPECT_EQ("B", b.title);
    EXPECT_EQ(3, b.depth);
    EXPECT_EQ(8u, b.flags);
    EXPECT_EQ(0, m.IncludedCount());
    CAutoCruiseEntry probe;
    probe.url = "http://b/";
    EXPECT_EQ(1, m.ContainsUrl(probe));
    // b refers to an element of the list, so it must not be used after this call.
    EXPECT_EQ(1, m.RemoveEntry(&b));
    EXPECT_EQ(0, m.ContainsUrl(probe));
    CAutoCruiseEntry stranger;
    EXPECT_EQ(0, m.RemoveEntry(&stranger));
    m.Entries().clear();
}

TEST(KeptPageNames, Table)
{
    const QByteArray folder = "/data/psv";
    // The prefix has 17 characters, so 234 p's make 251, the first length whose name is a hash;
    // 250 still keeps the path as the name.
    std::string long_url = "http://h.example/" + std::string(251 - 17, 'p');
    ASSERT_EQ(251u, long_url.size());
    std::string at_limit = "http://h.example/" + std::string(250 - 17, 'p');
    // The table's hashes come from Str_Hash itself, so the fixed value for "abc" pins the
    // function; otherwise a changed hash could pass unseen.
    auto hash = [](const std::string &s) { return std::to_string(Str_Hash(s.data(), (int32_t)s.size())); };
    EXPECT_EQ("225099633", hash("abc"));
    // A path with no last name gets the decimal hash of the whole URL as its file name; a query
    // adds a dot and the hash of the text after the question mark. Dot segments are resolved
    // before that: a/./b/.%2e/c becomes a/c, and a/.. leaves no name and so gets the hash.
    struct Case {
        std::string url;
        std::string name;   // "" for -1
    } cases[] = {
        {"http://h.example/", "/data/psv/http/h.example/" + hash("http://h.example/")},
        {"https://h.example/dir/", "/data/psv/https/h.example/dir/" + hash("https://h.example/dir/")},
        {"http://h.example/dir/page.html", "/data/psv/http/h.example/dir/page.html"},
        {"http://h.example/dir/page.html?q=1&r=2", "/data/psv/http/h.example/dir/page.html." + hash("q=1&r=2")},
        {long_url, "/data/psv/http/h.example/" + hash(long_url)},
        {at_limit, "/data/psv/http/h.example/" + std::string(250 - 17, 'p')},
        // Cut at ":", "&", "="; the rest replaced.
        {"http://h.example/a:b/c", "/data/psv/http/h.example/a"},
        {"http://h.example/a/b&c=d", "/data/psv/http/h.example/a/b"},
        {"http://h.example/a%41|<>*\"b", "/data/psv/http/h.example/a_41_____b"},
        {"http://h.example:8080/x", "/data/psv/http/h.example/x"},
        // Other schemes have no name.
        {"ftp://h.example/x", ""},
        {"file:///etc/passwd", ""},
        {"javascript:alert(1)", ""},
        // Dot segments, also percent-encoded, stay inside.
        {"http://h.example/../../../etc/passwd", "/data/psv/http/h.example/etc/passwd"},
        {"http://h.example/%2e%2e/%2E%2e/x", "/data/psv/http/h.example/x"},
        {"http://h.example/a/./b/.%2e/c", "/data/psv/http/h.example/a/c"},
        {"http://h.example/a/..", "/data/psv/http/h.example/" + hash("http://h.example/a/..")},
        {"http://h.example/a//b", "/data/psv/http/h.example/a/" + hash("http://h.example/a//b")},
        // Hosts that are no folder name are refused.
        {"http://../x", ""},
        {"http://./x", ""},
        {"http:///x", ""},
        {"http://h%01x/y", "/data/psv/http/h_01x/y"},
        {"http://h.example/a\x01b/c", ""},
    };
    for (const Case &c : cases) {
        QByteArray name;
        int32_t n = BuildKeptPageFileName(folder, c.url.data(), (int32_t)c.url.size(), &name);
        if (c.name.empty()) {
            EXPECT_EQ(-1, n) << c.url << " gave " << name.toStdString();
            continue;
        }
        EXPECT_EQ(c.name, name.toStdString()) << c.url;
        EXPECT_EQ(n, name.size());
        EXPECT_TRUE(AutoCruise_PathIsUnder(folder, name)) << c.url;
    }
}

} // namespace
