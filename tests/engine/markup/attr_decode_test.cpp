// attr_decode_test.cpp: attribute values with their references decoded into
// each result kind, and resolved as URLs, their non-ASCII characters
// escaped in the document's charset as Python's urllib.parse.quote escapes
// the encoded bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "engine/base/handle_heap.h"
#include "engine/markup/attr_decode.h"
#include "support/hex.h"
#include "support/memory_sweep.h"
#include "support/test_host.h"

namespace {

// Checks attribute decoding and URL resolution against fixed tables and against Python run as a
// child process. Resolve folds a status and an atom into one string, which the charset tests
// compare; the later tests call Attr_DecodeValue and Attr_ResolveUrl directly, because they look
// at the raw results and their ownership. Atoms handed back are released with Atom_AddRef(x, -1)
// after their text has been copied or compared. The final test repeats decoding and resolving
// under MemorySweep, where a failed attempt must hand back nothing.
std::string FromHex(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += (char)std::stoi(hex.substr(i, 2), nullptr, 16);
    return out;
}

class AttrDecodeTest : public EngineTest {
protected:
    // The URL of text resolved against base, or "!" and the status.
    std::string Resolve(const std::string &base, const std::string &text, CharsetId text_charset,
                        CharsetId charset)
    {
        Atom b = Atom_Intern(base.data(), (int32_t)base.size(), 0);
        Atom url = 0;
        int status = Url_ResolveInCharset(b, text.data(), (int32_t)text.size(), text_charset,
                                          charset, nullptr, &url, nullptr);
        // The text is copied out before the atom is released below. A failure such as -8 comes
        // back as "!-8", so success and failure can both be checked by one string comparison.
        std::string out = status == 0 ? std::string(Atom_Text(url), Atom_Length(url))
                                      : "!" + std::to_string(status);
        // On failure url may still be 0, and then there is no reference to give back.
        if (url)
            Atom_AddRef(url, -1);
        Atom_AddRef(b, -1);
        return out;
    }
};

struct CharsetCase {
    CharsetId id;
    const char *codec;   // Python's codec for the escaped bytes
    // Each character must exist in the row's codec: Python's encode raises on one that does not,
    // and the run then fails on the exit status.
    const char *pool;    // characters the random texts are drawn from
};

const CharsetCase kCharsets[] = {
    {CHARSET_UTF8, "utf-8", "aé€日本語한국어Ωж𝄞"},
    {CHARSET_UTF16LE, "utf-8", "aé€日本語한국어Ωж"},       // the Unicode family escapes in UTF-8
    {CHARSET_UCS4, "utf-8", "aé€日本語Ωж𝄞"},
    {CHARSET_SHIFT_JIS, "shift_jis", "aあいうアイウ日本語東京ｱｲ"},
    {CHARSET_EUC_JP, "euc_jp", "aあいうアイウ日本語東京"},
    {CHARSET_EUC_KR, "euc_kr", "a한국어서울가나다"},
    {CHARSET_GBK, "gbk", "a中文北京汉字简体"},
    {CHARSET_BIG5, "big5", "a中文台北漢字繁體"},
    {CHARSET_ISO_8859_1, "latin-1", "aéüñßÅæø"},
    {CHARSET_WINDOWS_1251, "cp1251", "aжизньМосква"},
    {CHARSET_KOI8_R, "koi8_r", "aжизньМосква"},
    {CHARSET_ISO_8859_7, "iso8859_7", "aΩμέγαλος"},
};

TEST_F(AttrDecodeTest, EscapesInTheDocumentCharsetAsPythonQuotes)
{
    for (const CharsetCase &c : kCharsets) {
        // The two Unicode rows encode the document bytes differently from the escaped ones, so
        // their own codec is named here instead of in the table.
        SCOPED_TRACE(c.codec);
        // Python prints, per random text: its UTF-8 bytes, its bytes in the
        // charset's own codec (hex) and the quoted form in the escaping codec.
        std::string own = c.id == CHARSET_UTF16LE ? "utf-16-le" : c.id == CHARSET_UCS4 ? "utf-32-be"
                                                                                       : c.codec;
        // The pool travels as hex, so no non-ASCII character or quote has to survive the shell.
        // The fixed seed gives the same 40 texts on each run, and a length of at least 1 keeps all
        // three columns non-empty for the parsing below.
        std::string script = std::string("/usr/bin/python3 -c \"\n"
                                         "import random, urllib.parse\n"
                                         "r = random.Random(20)\n"
                                         "pool = bytes.fromhex('") +
                             HexOf(std::string(c.pool)) +
                             "').decode('utf-8')\n"
                             "for i in range(40):\n"
                             "    t = ''.join(r.choice(pool) for _ in range(r.randint(1, 6)))\n"
                             "    print(t.encode('utf-8').hex(), t.encode('" + own + "').hex(),\n"
                             "          urllib.parse.quote(t.encode('" + c.codec + "')))\n"
                             "\"";
        FILE *p = popen(script.c_str(), "r");
        ASSERT_NE(nullptr, p);
        // Six characters of at most 4 bytes give 48 + 48 hex digits and 72 quoted characters, so a
        // line always fits and fgets does not split it.
        char line[1024];
        int lines = 0;
        while (fgets(line, sizeof line, p)) {
            std::istringstream in(line);
            std::string utf8, bytes, quoted;
            ASSERT_TRUE(in >> utf8 >> bytes >> quoted) << line;
            std::string expected = "http://h/a/x" + quoted + "?q=" + quoted;
            std::string text = "x" + FromHex(utf8) + "?q=" + FromHex(utf8);
            EXPECT_EQ(expected, Resolve("http://h/a/b", text, CHARSET_UTF8, c.id)) << line;
            // The same text already in the document's charset.
            if (c.id != CHARSET_UTF16LE && c.id != CHARSET_UCS4) {
                // The single-byte "x" and "?q=" can be joined to these bytes only where ASCII is
                // one byte wide, which rules out UTF-16 and UCS-4.
                std::string raw = "x" + FromHex(bytes) + "?q=" + FromHex(bytes);
                EXPECT_EQ(expected, Resolve("http://h/a/b", raw, c.id, c.id)) << line;
            }
            lines++;
        }
        // popen succeeds once the shell starts, so a missing interpreter or a Python exception
        // shows up only in this exit status.
        ASSERT_EQ(0, pclose(p));
        EXPECT_EQ(40, lines);
    }
}

TEST_F(AttrDecodeTest, NegativeCharsetIsAscii)
{
    // Both sides are computed, so this pins -1 to the US-ASCII result without saying what that
    // result is.
    EXPECT_EQ(Resolve("http://h/", "a b/c", CHARSET_UTF8, CHARSET_US_ASCII),
              Resolve("http://h/", "a b/c", CHARSET_UTF8, -1));
    EXPECT_EQ(Resolve("http://h/", "\xc3\xa9", CHARSET_UTF8, CHARSET_US_ASCII),
              Resolve("http://h/", "\xc3\xa9", CHARSET_UTF8, -1));
    EXPECT_EQ("http://h/d/e", Resolve("http://h/d/f", "e", CHARSET_UTF8, -1));
    // With an empty base a relative reference has nothing to resolve against and yields status -8.
    EXPECT_EQ("!-8", Resolve("", "relative", CHARSET_UTF8, CHARSET_UTF8));
}

// Without a session the default option words apply: context 0 collapses
// white space and turns line ends into spaces, 2 only turns line ends into
// spaces, 7 changes nothing but the references.
TEST_F(AttrDecodeTest, DecodesIntoEachKind)
{
    // The target decides the bytes: &#233; becomes C3 A9 in UTF-8 but the single byte E9 in ISO
    // 8859-1.
    struct {
        const char *text;
        int32_t context;
        CharsetId target;
        const char *decoded;   // null: refused
    } cases[] = {
        {"a&amp;b &lt;c&gt;", 7, CHARSET_UTF8, "a&b <c>"},
        {"caf&#233; &#x20AC;", 7, CHARSET_UTF8, "caf\xc3\xa9 \xe2\x82\xac"},
        {"caf&#233;", 7, CHARSET_ISO_8859_1, "caf\xe9"},
        {"&#12354;", 7, CHARSET_SHIFT_JIS, "\x82\xa0"},
        {"a  b\n\tc", 0, CHARSET_UTF8, "a b c"},
        {"a  b\nc", 2, CHARSET_UTF8, "a  b c"},
        {"a  b\nc", 7, CHARSET_UTF8, "a  b\nc"},
        {"", 7, CHARSET_UTF8, ""},
        {"x", 11, CHARSET_UTF8, nullptr},   // no such context
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        int32_t n = (int32_t)strlen(c.text);
        // The last argument selects what the returned pointer is, so each result is cast to match
        // its kind.
        char *block = (char *)Attr_DecodeValue(c.text, n, nullptr, CHARSET_UTF8, c.target,
                                               c.context, ATTR_DECODE_BLOCK);
        HandleString string = (HandleString)Attr_DecodeValue(c.text, n, nullptr, CHARSET_UTF8,
                                                             c.target, c.context,
                                                             ATTR_DECODE_STRING);
        Atom atom = (Atom)Attr_DecodeValue(c.text, n, nullptr, CHARSET_UTF8, c.target, c.context,
                                           ATTR_DECODE_ATOM);
        if (!c.decoded) {
            EXPECT_EQ(nullptr, block);
            EXPECT_EQ(nullptr, string);
            EXPECT_EQ(nullptr, atom);
            continue;
        }
        // Null means refusal only: the empty text must also give a non-null result in all three
        // kinds.
        ASSERT_NE(nullptr, block);
        ASSERT_NE(nullptr, string);
        ASSERT_NE(nullptr, atom);
        // Building the strings from bare pointers relies on the block and the handle's block being
        // zero-terminated; the atom carries its length.
        EXPECT_EQ(std::string(c.decoded), std::string(block));
        EXPECT_EQ(std::string(c.decoded), std::string((const char *)string->block));
        EXPECT_EQ(std::string(c.decoded), std::string(Atom_Text(atom), Atom_Length(atom)));
        // Each kind has its own release, and the handle goes together with the block it owns.
        Heap_Free(block);
        Heap_FreeHandleAndBlock(string);
        Atom_AddRef(atom, -1);
    }
}

TEST_F(AttrDecodeTest, ResolvesADecodedValue)
{
    // References are decoded before escaping, so &#233; turns into %C3%A9 or %E9 depending on the
    // charset, and &amp; into a plain separator. The blanks around ../up are dropped.
    struct {
        const char *text;
        CharsetId charset;
        const char *url;
    } cases[] = {
        {"x?a=1&amp;b=&#233;", CHARSET_UTF8, "http://h/a/x?a=1&b=%C3%A9"},
        {"x?a=1&amp;b=&#233;", CHARSET_ISO_8859_1, "http://h/a/x?a=1&b=%E9"},
        {"&#x65E5;", CHARSET_SHIFT_JIS, "http://h/a/%93%FA"},
        {" ../up ", CHARSET_UTF8, "http://h/up"},
    };
    Atom base = Atom_Intern("http://h/a/b", 12, 0);
    for (const auto &c : cases) {
        Atom url = 0;
        // A value no charset here uses, so the check after the call shows that used was written.
        CharsetId used = -5;
        ASSERT_EQ(0, Attr_ResolveUrl(base, c.text, (int32_t)strlen(c.text), c.charset, nullptr,
                                     nullptr, &url, &used))
            << c.text;
        EXPECT_EQ(std::string(c.url), std::string(Atom_Text(url), Atom_Length(url))) << c.text;
        EXPECT_NE(-5, used);
        Atom_AddRef(url, -1);
    }
    // Starts non-null so that the null check below proves a failing call clears it.
    Atom url = (Atom)1;
    EXPECT_EQ(-8, Attr_ResolveUrl(0, "relative", 8, CHARSET_UTF8, nullptr, nullptr, &url, nullptr));
    EXPECT_EQ(nullptr, url);
    Atom_AddRef(base, -1);
}

// Short of memory, both give up cleanly and free their temporary blocks.
TEST_F(AttrDecodeTest, OutOfMemoryLeavesNothing)
{
    const char text[] = "a long value &amp; &#233; with references to decode and resolve";
    // The callback returns whether the attempt succeeded. Only a successful one owns an atom,
    // which it must release before returning.
    MemorySweep([&] {
        Atom atom = (Atom)Attr_DecodeValue(text, (int32_t)strlen(text), nullptr, CHARSET_UTF8,
                                           CHARSET_UTF8, 7, ATTR_DECODE_ATOM);
        if (!atom)
            return false;
        Atom_AddRef(atom, -1);
        return true;
    });
    // Interned outside the sweep, so the base exists before memory runs short and serves every
    // attempt.
    Atom base = Atom_Intern("http://h/a/b", 12, 0);
    MemorySweep([&] {
        Atom url = 0;
        int status = Attr_ResolveUrl(base, text, (int32_t)strlen(text), CHARSET_UTF8, nullptr,
                                     nullptr, &url, nullptr);
        if (status != 0) {
            // Running out of memory must be reported as -6; any other failure would be a wrong
            // status, not an expected shortage.
            EXPECT_EQ(-6, status);
            EXPECT_EQ(nullptr, url);
            return false;
        }
        Atom_AddRef(url, -1);
        return true;
    });
    Atom_AddRef(base, -1);
}

}  // namespace
