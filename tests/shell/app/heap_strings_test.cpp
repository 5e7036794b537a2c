// heap_strings_test.cpp: CHeapWString's sharing, locking and edits, the
// UTF-8 conversions against Python's codecs, and CUtf8BufferList.
#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QWidget>

#include <cstdlib>
#include <gtest/gtest.h>
#include <random>
#include <string>

#include "shell/app/heap_strings.h"
#include "shell/test_app.h"

namespace {

// Builds the copy from the pointer and the stored length, so a wrong Length() shows up as a
// mismatch even when the text is right.
std::u16string str(const CHeapWString &s) { return std::u16string(s.Text(), s.Length()); }

TEST(HeapWStringTest, CopiesShareUntilOneChanges)
{
    CHeapWString a(u"alpha");
    CHeapWString b = a;
    EXPECT_EQ(a.Text(), b.Text());   // one record
    // The append has to give b a record of its own first, or a would change too.
    b.Append(u"-beta");
    EXPECT_EQ(u"alpha", str(a));
    EXPECT_EQ(u"alpha-beta", str(b));
    // Assigning to itself, or its own text, changes nothing.
    const char16_t *text = a.Text();
    // Releasing the old record before taking the new one would lose the text in both of these
    // calls; the unchanged pointer shows that the record was kept.
    a = a;
    EXPECT_TRUE(a.Assign(a.Text()));
    EXPECT_EQ(text, a.Text());
    // Null and empty give the shared empty string.
    CHeapWString e1, e2(u"", 0), e3(u"x", -1);
    // All three share one empty record, so pointers can be compared. A count of -1 means empty in
    // this constructor, even for "x"; in Utf8ToWideOnHeap and CUtf8BufferList it means up to the
    // NUL.
    EXPECT_TRUE(e1.Assign(nullptr));
    EXPECT_EQ(e1.Text(), e2.Text());
    EXPECT_EQ(e1.Text(), e3.Text());
    EXPECT_EQ(0, e3.Length());
    CHeapWString counted(u"abcdef", 3);
    EXPECT_EQ(u"abc", str(counted));
}

TEST(HeapWStringTest, MidLeftAndSearches)
{
    CHeapWString s(u"0123456789"), r;
    // Out-of-range values are clipped: a count of -1 takes the rest, {8, 5} stops at the end with
    // "89", and {-4, 2} moves the start to 0 but keeps the count, giving "01". A start past the
    // end gives an empty string.
    struct Case {
        int32_t start, count;
        std::u16string want;
    } cases[] = {{2, 3, u"234"}, {2, -1, u"23456789"}, {8, 5, u"89"}, {-4, 2, u"01"},
                 {12, 2, u""}, {10, 0, u""}, {0, 10, u"0123456789"}};
    for (const Case &c : cases) {
        s.Mid(&r, c.start, c.count);
        EXPECT_EQ(c.want, str(r)) << c.start << " " << c.count;
    }
    s.Left(&r, 4);
    EXPECT_EQ(u"0123", str(r));
    CHeapWString empty;
    // r still holds "0123" here, so this also shows that the old result is replaced by the shared
    // empty record.
    empty.Mid(&r, 0, 3);
    EXPECT_EQ(empty.Text(), r.Text());

    // The result is the index of the first adjacent "\r\n" pair, or -1. A lone or reversed
    // character doesn't count.
    struct Crlf {
        const char16_t *text;
        int32_t want;
    } crlf[] = {{u"a\r\nb", 1}, {u"\r\n", 0}, {u"\n\r", -1}, {u"a\rb\n", -1}, {u"\r", -1}, {u"", -1}};
    for (const Crlf &c : crlf)
        EXPECT_EQ(c.want, CHeapWString(c.text).FindCrLf()) << (int)c.want;

    // Both kinds of slash separate, and the last one wins. A path with no separator gives an empty
    // string, not the whole name.
    struct Name {
        const char16_t *path, *want;
    } names[] = {{u"/home/u/file.html", u"file.html"}, {u"C:\\dir\\a.txt", u"a.txt"},
                 {u"mixed/dir\\x", u"x"}, {u"nodir", u""}, {u"dir/", u""}, {u"", u""}};
    for (const Name &n : names)
        EXPECT_EQ(std::u16string(n.want), str(CHeapWString::FileNamePartOf(CHeapWString(n.path))));
    CHeapWString path(u"a/b/c"), other = path;
    // Returns how many slashes were replaced, and splits off the shared record first, so other
    // keeps its text.
    EXPECT_EQ(2, path.ToBackslashes());
    EXPECT_EQ(u"a\\b\\c", str(path));
    EXPECT_EQ(u"a/b/c", str(other));
    EXPECT_EQ(0, path.ToBackslashes());
}

TEST(HeapWStringTest, LockedBufferRefusesChanges)
{
    CHeapWString s(u"shared"), copy = s;
    char16_t *buffer = s.GetBuffer(10);
    ASSERT_NE(nullptr, buffer);
    EXPECT_NE(copy.Text(), buffer);   // a shared record is not written in place
    // From here to ReleaseBuffer the string is locked: a second GetBuffer gives null and each edit
    // is dropped. The pointer comparison proves that the record was not swapped, which would leave
    // buffer dangling.
    EXPECT_EQ(nullptr, s.GetBuffer(4));
    EXPECT_FALSE(s.Assign(u"other"));
    s.Append(u"more");
    s.Empty();
    s = copy;
    EXPECT_EQ(0, s.ToBackslashes());
    EXPECT_EQ(buffer, s.Text());
    // A copy of a locked string copies its text up to the NUL.
    std::u16string written = u"written!";
    // Eight characters and the NUL go into a buffer requested for 10. The stored length isn't
    // updated by this, which is why the snapshot has to look for the NUL.
    std::copy(written.begin(), written.end(), buffer);
    buffer[written.size()] = 0;
    CHeapWString snapshot = s;
    EXPECT_EQ(written, str(snapshot));
    // Unlocks the string and takes its length from the NUL, here going from 6 to 8.
    s.ReleaseBuffer();
    EXPECT_EQ(written, str(s));
    EXPECT_EQ(u"shared", str(copy));
    // Writing a shorter text shortens the string; the destructor unlocks.
    buffer = s.GetBuffer(0);
    // GetBuffer(0) kept the current text, so a NUL at index 3 cuts "written!" to "wri".
    buffer[3] = 0;
    s.ReleaseBuffer();
    EXPECT_EQ(u"wri", str(s));
    {
        CHeapWString dying(u"x");
        ASSERT_NE(nullptr, dying.GetBuffer(100));
    }
    // The empty string is never written in place.
    CHeapWString e1, e2;
    // Both strings share the empty record, so writing through it would change e2 as well.
    char16_t *b = e1.GetBuffer(0);
    ASSERT_NE(nullptr, b);
    EXPECT_NE(e2.Text(), b);
    e1.ReleaseBuffer();
}

TEST(HeapWStringTest, WindowText)
{
    TestApp();
    QWidget window;
    // Longer than the first buffer, so the text has to be read again with more room. The edit
    // below tests the boundary itself.
    window.setWindowTitle(QString(300, QChar(u'w')));
    EXPECT_EQ(std::u16string(300, u'w'), str(CHeapWString::FromWindowText(&window)));
    QLineEdit edit;
    edit.setText(QString(255, QChar(u'e')));   // exactly the first buffer's room
    EXPECT_EQ(std::u16string(255, u'e'), str(CHeapWString::FromWindowText(&edit)));
    EXPECT_EQ(0, CHeapWString::FromWindowText(nullptr).Length());
}

// Python's codecs are the oracle for both conversions.
std::string python(const std::string &script, const std::string &input)
{
    QProcess p;
    p.start("python3", {"-c", QString::fromStdString(script)});
    p.write(input.data(), (qint64)input.size());
    // The script reads standard input to its end, so without this it would wait forever, and so
    // would the unlimited wait below.
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(-1));
    EXPECT_EQ(0, p.exitCode()) << p.readAllStandardError().toStdString();
    QByteArray out = p.readAllStandardOutput();
    return std::string(out.data(), out.size());
}

TEST(HeapWStringTest, Utf8ConversionsAgreeWithPython)
{
    // A fixed seed gives the same samples on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string inputs;   // random byte strings, some valid UTF-8, some not
    std::vector<std::string> samples = {"", "ascii", "caf\xc3\xa9", "\xe2\x82\xac\xf0\x9f\x98\x80",
                                        "\xe2\x82", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                                        "a\xf0\x9f\x98", "\xff\xfe"};
    for (int i = 0; i < 300; i++) {
        std::string s;
        int n = random() % 12;
        for (int k = 0; k < n; k++) {
            // Kinds 2 and 3 append an earlier sample, including ones generated before, and skip
            // the first two fixed entries. No kind adds a zero byte, which matters because the
            // loop below measures the wide text up to its NUL.
            int kind = random() % 4;
            if (kind == 0)
                s += (char)(0x20 + random() % 0x5f);
            else if (kind == 1)
                s += "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x8e\x89"[random() % 9];
            else
                s += samples[2 + random() % (samples.size() - 2)];
        }
        samples.push_back(s);
    }
    std::string hex_lines;
    for (const std::string &s : samples) {
        // The unsigned type keeps bytes from 0x80 up positive, so the shift gives a valid index:
        // 0xc3 becomes "c3". An empty sample still gets its own line.
        for (unsigned char c : s) {
            static const char digits[] = "0123456789abcdef";
            hex_lines += digits[c >> 4];
            hex_lines += digits[c & 15];
        }
        hex_lines += "\n";
    }
    // Each line: the UTF-16LE of the replace-decoded text, then the UTF-8 of
    // that text encoded back, in hex.
    std::string expected = python(R"(
import sys
for line in sys.stdin.read().split('\n')[:-1]:
    text = bytes.fromhex(line).decode('utf-8', 'replace')
    print(text.encode('utf-16-le').hex(), text.encode('utf-8').hex())
)", hex_lines);
    std::string got;
    // Dumps bytes in memory order, so the wide text matches Python's utf-16-le only on a
    // little-endian host.
    auto hex = [](const void *p, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; i++) {
            char buf[3];
            std::snprintf(buf, sizeof buf, "%02x", ((const unsigned char *)p)[i]);
            out += buf;
        }
        return out;
    };
    for (const std::string &s : samples) {
        char16_t *wide = Utf8ToWideOnHeap(s.data(), (int32_t)s.size());
        ASSERT_NE(nullptr, wide);
        size_t n = 0;
        while (wide[n])
            n++;
        char *back = WideToUtf8OnHeap(wide);
        // Has to match the script's print exactly: two hex fields, one space and a newline, even
        // when both fields are empty.
        got += hex(wide, n * 2) + " " + hex(back, std::strlen(back)) + "\n";
        // Both results belong to the caller and are released with free, not delete.
        std::free(wide);
        std::free(back);
    }
    EXPECT_EQ(expected, got);
    // Counted bytes without a NUL still end with one; null gives null.
    char16_t *three = Utf8ToWideOnHeap("abcdef", 3);
    EXPECT_EQ(u"abc", std::u16string(three));
    std::free(three);
    char16_t *whole = Utf8ToWideOnHeap("abc", -1);
    EXPECT_EQ(u"abc", std::u16string(whole));
    std::free(whole);
    EXPECT_EQ(nullptr, Utf8ToWideOnHeap(nullptr, 3));
    EXPECT_EQ(nullptr, WideToUtf8OnHeap(nullptr));
    char *lone = WideToUtf8OnHeap(u"a\xD800z");
    EXPECT_STREQ("a\xEF\xBF\xBDz", lone);   // a lone surrogate has no UTF-8 form
    std::free(lone);
}

TEST(HeapWStringTest, Utf8CopiesLiveAsLongAsTheList)
{
    CUtf8BufferList list("gr\xc3\xbc\xc3\x9f", -1);
    EXPECT_EQ(u"gr\u00fc\u00df", str(list));
    // Each Add makes a separate UTF-8 copy of the current text, owned by the list, so later edits
    // don't touch earlier pointers.
    const char *first = list.Add();
    ASSERT_NE(nullptr, first);
    list.Assign(u"second");
    const char *second = list.Add();
    list.Append(u"!");
    const char *third = list.Add();
    EXPECT_STREQ("gr\xc3\xbc\xc3\x9f", first);   // still valid after the text changed
    EXPECT_STREQ("second", second);
    EXPECT_STREQ("second!", third);
    EXPECT_EQ(3, list.CopyCount());
    CUtf8BufferList other(u"other");
    // Assignment carries over the text but not the copies; those stay with the list that made
    // them.
    other = list;
    EXPECT_EQ(u"second!", str(other));
    EXPECT_EQ(0, other.CopyCount());
    CUtf8BufferList none(nullptr, 4);
    EXPECT_EQ(0, none.Length());
    // LeakSanitizer checks that the three copies go with the list.
}

TEST(HeapWStringTest, FreeHeldArrayClearsTheWord)
{
    int *array = new int[4];
    // Takes the pointer's address so that it can null it after freeing, which makes the second
    // call harmless.
    FreeHeldArray(&array);
    EXPECT_EQ(nullptr, array);
    FreeHeldArray(&array);
}

}  // namespace
