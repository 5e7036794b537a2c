// search_engines_test.cpp: ".src" definitions read into engines, and the
// requests built from them. Query strings are checked against Python's
// urllib.parse.quote_plus (with "~" and line breaks as the form sends them)
// for UTF-8 and Shift_JIS; the Shift_JIS bytes against iconv.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/markup/search_engines.h"
#include "engine/net/post_body.h"
#include "engine/net/url.h"
#include "support/command_output.h"
#include "support/hex.h"
#include "support/test_host.h"
#include "support/test_paths.h"

namespace {

// The members build on one another by address: the registry is given the tree, and the list is
// given the registry. They must stay where they are for the whole test, and the list has to end
// before the tree's pages go.
class SearchEnginesTest : public EngineTest {
protected:
    IdTree tree;
    SchemeRegistry registry;
    SearchEngineList list;

    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_EQ(1, IdTree_Init(&tree));
        // IdTree_NewNode already works on the tree, so the initialisation above must have
        // succeeded; that is why it is an ASSERT and not an EXPECT.
        registry = SchemeRegistry{&tree, IdTree_NewNode(&tree, 20), 7, 0, 80, 443, -2};
        ASSERT_EQ(1, SearchList_Init(&list, &registry));
    }
    void TearDown() override
    {
        // The list is checked while it still exists, so a test that leaves it inconsistent fails
        // here even if its own expectations held.
        EXPECT_TRUE(SearchList_Check(&list));
        SearchList_Term(&list);
        HandleArray_FreeAll(&tree.pages);
        Heap_Free(tree.pages.table);
        EngineTest::TearDown();
    }
    // Gives back the parser's result as it is: the length of the whole text when the definition is
    // accepted, an error code otherwise.
    int32_t Parse(const std::string &text) { return Search_ParseDefinition(&list, text.data(), (int32_t)text.size()); }
    std::vector<int32_t> Engines()
    {
        // An empty list gives no iterator, hence the early return. Otherwise the iterator already
        // stands on the first engine, so the loop reads before it steps; stepping first would lose
        // that engine. The iterator is the caller's to free.
        std::vector<int32_t> ids;
        SearchIterator *it = Search_FirstEngine(&list);
        if (!it)
            return ids;
        do
            ids.push_back(it->engine);
        while (Search_NextEngine(it));
        Heap_Free(it);
        return ids;
    }
    // The GET URL for the text, "-1" without an action, "POST url|body fields".
    std::string Build(int32_t engine, const std::string &text, CharsetId charset = CHARSET_UTF8)
    {
        Atom url = nullptr;
        HeapHandle body = nullptr;
        // A nonzero result comes back as its decimal text, so a table row can expect the string
        // "-1" in the place of a URL. On success the caller holds a reference to the URL and, for
        // a POST, the body handle; a GET leaves the body null.
        int result = Search_BuildQuery(&list, engine, text.data(), (int32_t)text.size(), charset, &url, &body);
        if (result != 0)
            return std::to_string(result);
        // The URL is copied out before the reference is given back, as the atom may be gone after
        // that.
        std::string out(Atom_Text(url), Atom_Length(url));
        Atom_AddRef(url, -1);
        if (body) {
            // The body record and its data are two heap blocks, locked one after the other. The
            // pointers b and p hold while the locks do, so the fields are copied into the output
            // before both are unlocked and the body is released.
            PostBody *b = (PostBody *)Heap_Lock(body);
            const unsigned char *p = (const unsigned char *)Heap_Lock(b->data);
            out = "POST " + out + " kind " + std::to_string(b->kind) + "|";
            // A field is a four-byte length, the name, one byte that is stepped over, a four-byte
            // length and the value. For q and "a b" the name length 1 is read at 0, the name at 4,
            // the value length 3 at 6 and the value at 10, so the next field starts at 13.
            for (int32_t i = 0; i < b->length;) {
                // Lengths are stored high byte first. The bytes are read as unsigned, because a
                // signed byte of 0x80 or more would spread its sign over the higher bits.
                auto word = [&](int32_t at) {
                    return (int32_t)((p[at] << 24) | (p[at + 1] << 16) | (p[at + 2] << 8) | p[at + 3]);
                };
                int32_t n = word(i);
                std::string name((const char *)p + i + 4, n);
                i += 4 + n + 1;
                int32_t v = word(i);
                out += name + "=" + std::string((const char *)p + i + 4, v) + ";";
                i += 4 + v;
            }
            Heap_Unlock(b->data);
            Heap_Unlock(body);
            PostBody_Release(body);
        }
        return out;
    }
};

// An empty urls means the definition must add no engine. Together with a code in result it shows
// that a refused definition leaves nothing behind in the list.
struct DefinitionRow {
    const char *what;
    const char *src;
    int32_t result;          // 0: the text's length; else the code
    std::vector<std::string> urls;   // per engine added: Build(engine, "a b")
};

TEST_F(SearchEnginesTest, Definitions)
{
    // The rows share one list and many sites are named A, so a repeated name must add a further
    // engine and not replace the earlier one. A GET drops the query that the action's URL already
    // had: x?old=1 with the input k=v gives x?k=v. The POST rows show "a b" with its space, as the
    // body record holds the fields unencoded.
    const DefinitionRow rows[] = {
        {"whole definition", "<site name=\"Find\"><action url=\"http://s.test/find\" method=GET>"
                             "<query name=q charset=UTF-8><input name=ie value=utf8></site>",
         0, {"http://s.test/find?q=a+b&ie=utf8"}},
        {"action without query: fixed inputs only", "<site name=A><action url='http://s.test/x?old=1'><input name=k value=v></site>",
         0, {"http://s.test/x?k=v"}},
        {"query without charset: US-ASCII", "<site name=A><action url=http://s.test/><query name=q></site>",
         0, {"http://s.test/?q=a+b"}},
        {"second action ignored", "<site name=A><action url=http://s.test/one><action url=http://s.test/two method=POST><query name=q></site>",
         0, {"http://s.test/one?q=a+b"}},
        {"no closing site tag", "<SITE NAME=A><ACTION URL=http://s.test/><QUERY NAME=q>", 0, {"http://s.test/?q=a+b"}},
        {"input without name", "<site name=A><action url=http://s.test/><input value=v></site>", -1, {}},
        {"input closed by an end tag", "<site name=A><action url=http://s.test/><input name=k value=v></input></site>", -1, {}},
        {"action end tag after its start", "<site name=A><action url=http://s.test/></action><query name=q></query></site>",
         0, {"http://s.test/?q=a+b"}},
        {"site without name", "<site><action url=http://s.test/></site>", -1, {}},
        {"site with empty name", "<site name=''><action url=http://s.test/></site>", -1, {}},
        {"site without action", "<site name=A><query name=q></site>", -1, {}},
        {"open site without action at the end", "<site name=A><input name=k>", -1, {}},
        {"action outside a site", "<action url=http://s.test/>", -1, {}},
        {"no site at all", "<p>nothing here</p>", 0, {}},
        {"action without url", "<site name=A><action method=GET></site>", -1, {}},
        {"first attribute value wins", "<site name=A><action url=http://s.test/a url=http://s.test/b><query name=q name=z></site>",
         0, {"http://s.test/a?q=a+b"}},
        {"input without value", "<site name=A><action url=http://s.test/><query name=q><input name=empty></site>",
         0, {"http://s.test/?q=a+b&empty="}},
        {"second site keeps inputs, has no action",
         "<site name=A><action url=http://s.test/><query name=q></site><site name=B><action url=http://s.test/b><input name=k value=v></site>",
         0, {"http://s.test/?q=a+b", "-1"}},
        {"POST URL-encoded", "<site name=A><action url=http://s.test/p method=POST><query name=q><input name=k value=v></site>",
         0, {"POST http://s.test/p kind 1|q=a b;k=v;"}},
        {"POST text", "<site name=A><action url=http://s.test/p method=post enctype=Text><query name=q></site>",
         0, {"POST http://s.test/p kind 2|q=a b;"}},
        {"POST multipart", "<site name=A><action url=http://s.test/p method=POST enctype=Multipart><query name=q></site>",
         0, {"POST http://s.test/p kind 4|q=a b;"}},
        {"unknown method and enctype keep defaults", "<site name=A><action url=http://s.test/ method=PUT enctype=x><query name=q></site>",
         0, {"http://s.test/?q=a+b"}},
        {"unknown charset keeps US-ASCII", "<site name=A><action url=http://s.test/><query name=q charset=klingon></site>",
         0, {"http://s.test/?q=a+b"}},
        {"comments and text ignored", "<!-- <site name=X> --><site name=A>text<action url=http://s.test/><query name=q></site>",
         0, {"http://s.test/?q=a+b"}},
    };
    for (const DefinitionRow &r : rows) {
        SCOPED_TRACE(r.what);
        // Engines of earlier rows are still in the list, so the row's own are found by position:
        // they are the ones after the old count.
        std::vector<int32_t> before = Engines();
        int32_t result = Parse(r.src);
        EXPECT_EQ(r.result == 0 ? (int32_t)strlen(r.src) : r.result, result);
        EXPECT_TRUE(SearchList_Check(&list));
        std::vector<int32_t> after = Engines();
        // This has to be an ASSERT, because the loop below indexes the new engines by this count.
        ASSERT_EQ(before.size() + r.urls.size(), after.size());
        for (size_t i = 0; i < r.urls.size(); i++)
            EXPECT_EQ(r.urls[i], Build(after[before.size() + i], "a b"));
    }
    // The source charset converts names and values; the user's text is
    // converted from its own charset.
    std::string sjis_name = "\x8c\x9f\x8d\xf5";   // Shift_JIS for the word "search"
    // Two charsets are at work: SrcCharset says how the definition's bytes are read, the query's
    // charset how the request is written. The bytes 8C 9F 8D F5 are read as two characters, which
    // take three bytes each in UTF-8, giving %E6%A4%9C%E7%B4%A2.
    std::string src = "<site name=J SrcCharset=Shift_JIS><action url=http://s.test/><query name=q charset=UTF-8>"
                      "<input name=k value=\"" + sjis_name + "\"></site>";
    ASSERT_EQ((int32_t)src.size(), Parse(src));
    EXPECT_EQ("http://s.test/?q=a+b&k=%E6%A4%9C%E7%B4%A2", Build(Engines().back(), "a b"));
    // The same four bytes now arrive as the user's text, marked as Shift_JIS. The values of q and
    // k must then be equal although they come in by different ways.
    EXPECT_EQ("http://s.test/?q=%E6%A4%9C%E7%B4%A2&k=%E6%A4%9C%E7%B4%A2",
              Build(Engines().back(), sjis_name, CHARSET_SHIFT_JIS));
    // A text over the bound is malformed.
    std::string huge = "<site name=A><action url=http://s.test/>" + std::string(SEARCH_TEXT_MAX, ' ') + "</site>";
    // The spaces alone fill the bound and the markup pushes the text past it. The definition is
    // otherwise well formed, so its size is what gets it refused.
    EXPECT_EQ(SEARCH_MALFORMED, Parse(huge));
}

TEST_F(SearchEnginesTest, QueryStringsAsPythonEncodesThem)
{
    const char *charsets[] = {"utf-8", "shift_jis"};
    const std::vector<std::string> texts = {
        "a b", "plain", "x\r\ny", "x\ry", "x\nz", "x\r\n\r\nz", "~!*'()-._", "100% & more=yes?#/",
        "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xe6\xa4\x9c\xe7\xb4\xa2",   // Japanese words
        "\xce\xa9 \xef\xbd\xb1",   // a Greek letter, a half-width kana
    };
    std::string questions = TestHost_TempDir() + "/search_questions.txt";
    {
        // The inner block closes the stream, so the questions are on disk before Python reads
        // them. Texts are written in hex because some hold spaces and line breaks, which would
        // spoil the form of one question a line.
        std::ofstream out(questions);
        for (const char *cs : charsets)
            for (const std::string &t : texts)
                out << cs << " " << HexOf(t) << "\n";
    }
    std::vector<std::string> answers =
        CommandLines("/usr/bin/python3 " + TestPaths_Source() + "/tests/data/search/quote.py " + questions);
    // Answers are matched to texts by order alone. A missing one would shift the rest and let row
    // run past the end, so the count is checked first.
    ASSERT_EQ(texts.size() * 2, answers.size());
    size_t row = 0;
    // The nesting must be that of the writing loops, charset outside and text inside, because row
    // simply counts on. With ten texts, the Shift_JIS answers start at index 10.
    for (const char *cs : charsets) {
        std::string src = std::string("<site name=A><action url=http://s.test/s><query name=q charset=") +
                          (std::string(cs) == "utf-8" ? "UTF-8" : "Shift_JIS") + "><input name=ie value=x></site>";
        ASSERT_EQ((int32_t)src.size(), Parse(src));
        int32_t engine = Engines().back();
        for (const std::string &t : texts) {
            SCOPED_TRACE(std::string(cs) + " " + HexOf(t));
            // The text is handed over as UTF-8 for both charsets, the default of Build; what
            // changes the escapes is the charset in the engine's definition.
            EXPECT_EQ("http://s.test/s?q=" + answers[row++] + "&ie=x", Build(engine, t));
        }
    }
    // The Shift_JIS bytes of the Japanese words are iconv's.
    std::string japanese = texts[8];
    std::string in = TestHost_TempDir() + "/search_ja.txt";
    std::ofstream(in, std::ios::binary) << japanese;
    // With -An od prints no addresses, and with -v it does not fold repeated rows into a star. tr
    // then joins the digits, so one line of hex pairs is left.
    std::vector<std::string> hex = CommandLines("iconv -f UTF-8 -t SHIFT_JIS " + in + " | od -An -tx1 -v | tr -d ' \\n'");
    ASSERT_EQ(1u, hex.size());
    std::string url = Build(Engines().back(), japanese);
    std::string bytes;
    // Undoes the query encoding of q's value, up to the next field. An escape such as %93 becomes
    // the byte 0x93 and its two digits are skipped; a plus becomes a space. Other characters stand
    // for themselves, as the second byte of a Shift_JIS character may be a plain letter.
    for (size_t i = url.find("q=") + 2; i < url.size() && url[i] != '&'; i++) {
        if (url[i] == '%') {
            bytes += (char)std::stoi(url.substr(i + 1, 2), nullptr, 16);
            i += 2;
        } else {
            bytes += url[i] == '+' ? ' ' : url[i];
        }
    }
    std::string iconv_bytes;
    for (size_t i = 0; i + 1 < hex[0].size(); i += 2)
        iconv_bytes += (char)std::stoi(hex[0].substr(i, 2), nullptr, 16);
    // Both sides are compared as hex so that a failure prints readable bytes.
    EXPECT_EQ(HexOf(iconv_bytes), HexOf(bytes));
}

// qvfetch --search prints the URL and, for a POST, the encoded body.
TEST_F(SearchEnginesTest, QvfetchSearch)
{
    // Here status is the expected exit status and lines the whole standard output. The first row's
    // action has a query that must be replaced; the last row has no action, so the tool must fail
    // and print nothing.
    struct Row {
        const char *src;
        const char *text;
        int status;
        std::vector<std::string> lines;
    } rows[] = {
        {"<site name=A><action url=\"http://s.test/find?x=1\"><query name=q charset=Shift_JIS>",
         "\xe6\xa4\x9c\xe7\xb4\xa2 a~", 0, {"url http://s.test/find?q=%8C%9F%8D%F5+a%7E"}},
        {"<site name=A><action url=http://s.test/p method=POST><query name=q><input name=k value=v></site>", "a b", 0,
         {"url http://s.test/p", "body q=a+b&k=v"}},
        {"<site name=A><input name=x></site>", "x", 1, {}},
    };
    std::string tool = TestPaths_Tools() + "/qvfetch";
    for (const Row &r : rows) {
        SCOPED_TRACE(r.src);
        std::string path = TestHost_TempDir() + "/qv.src";
        std::ofstream(path, std::ios::binary) << r.src;
        int status = 0;
        // Standard error is dropped so that messages do not count as lines. The text stands
        // between single quotes for the shell, so a row's text must not hold one.
        std::vector<std::string> lines =
            CommandLines(tool + " --search " + path + " '" + r.text + "' 2>/dev/null", &status);
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(r.lines, lines);
    }
}

}  // namespace
