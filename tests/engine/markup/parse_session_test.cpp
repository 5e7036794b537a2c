// Parse sessions over the recording builder and memory resources.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/core/content_registry.h"
#include "engine/markup/parse_session.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"
#include "engine/net/media_type.h"
#include "support/core_host.h"
#include "support/document_checks.h"
#include "support/recording_builder.h"

namespace {

// Drives a parse session by hand through a builder that records what is called on it. The fixture
// owns one session, one recorder and one tree; a test makes a memory-backed load, binds everything
// with Begin, then steps the builder or calls session functions directly and reads back the
// recorder's call list, the session's fields or the tree. The session is reused for several binds
// within a test, so each bind is closed with ParseSession_End before the next Begin.
class ParseSessionTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        DocumentChecks_Begin();
        RecordingBuilder_Init(&recorder, &ctx);
        // Some tests never begin the session, yet TearDown ends it and one test feeds it unbound,
        // so it must start as zeros with a null builder.
        std::memset(&session, 0, sizeof session);
        ASSERT_EQ(1, Document_Create(&tree, nullptr));
    }
    void TearDown() override
    {
        DocumentChecks_End();
        // The session was handed the tree and the load at Begin, so it is ended while both still
        // exist. A test that has already ended it does no harm: a second End calls nothing.
        ParseSession_End(&session);
        Document_Free(&tree);
        for (LoadHandle *load : loads)
            LoadHandle_Release(load);
        CoreTest::TearDown();
    }
    // A memory resource of the media type; header: response header text or null.
    LoadHandle *Load(int32_t type, const char *header = nullptr, int32_t forced = -2)
    {
        Atom url = Atom_Intern("http://a.test/doc", 17, 0);
        LoadHandle *load = nullptr;
        // EXPECT rather than ASSERT, because gtest's fatal assertions only compile in functions
        // that return void.
        EXPECT_EQ(0, Loader_CreateMemoryResource(&ctx.loader, url, type, forced, 0, &load));
        // Balances the Atom_Intern above; url is not used after this.
        Atom_AddRef(url, -1);
        if (header)
            load->job->stream->header_text = HStr_Create(header, (int32_t)strlen(header));
        // The fixture keeps every handle until TearDown, so tests never release a load themselves
        // and can bind the same one twice.
        loads.push_back(load);
        return load;
    }
    void Write(LoadHandle *load, const std::string &bytes)
    {
        // A failed ASSERT leaves only this helper; the calling test goes on.
        if (!bytes.empty())
            ASSERT_EQ(1, LoadHandle_WriteData(load, bytes.data(), (int32_t)bytes.size()));
    }
    // Steps the builder until the body ended.
    void Drain()
    {
        // The step runs in the loop's condition, so the body is empty. The limit of 100 steps
        // keeps a builder that never reports BUILD_FINISHED from hanging the run.
        for (int i = 0; i < 100 && !(recorder.builder.step(&session) & BUILD_FINISHED); i++) {
        }
    }
    int Begin(LoadHandle *load) { return ParseSession_Begin(&session, &recorder.builder, load, nullptr, &tree); }

    RecordingBuilder recorder;
    ParseSession session;
    DocumentTree tree;
    std::vector<LoadHandle *> loads;
};

using Calls = std::vector<std::string>;

TEST_F(ParseSessionTest, BeginRunsInitHookFactoryStartAndUndoesAFailedStart)
{
    LoadHandle *load = Load(MEDIA_TEXT_HTML);
    ASSERT_EQ(1, Begin(load));
    EXPECT_EQ((Calls{"init", "hookFactory", "start"}), recorder.calls);
    EXPECT_EQ(&recorder.builder, session.builder);
    EXPECT_EQ(SESSION_ACTIVE, session.state);
    EXPECT_EQ(MEDIA_TEXT_HTML, session.content_type);
    EXPECT_EQ(CLASSIFIER_NO_BUDGET, session.classifier.budget);
    EXPECT_EQ(-1, session.charset.id);
    EXPECT_EQ(&session, session.decoder.owner);
    ParseSession_End(&session);

    // The End above recorded a call of its own; clearing the list leaves only what the second
    // Begin does.
    recorder.calls.clear();
    recorder.refuse_open = true;
    // Bytes are waiting in the load this time, so the null reader text checked below is not merely
    // the result of an empty body.
    Write(load, "<p>text</p>");
    EXPECT_EQ(0, Begin(load));
    EXPECT_EQ((Calls{"init", "hookFactory", "start"}), recorder.calls);
    EXPECT_EQ(nullptr, session.builder);
    EXPECT_EQ(0u, session.state);
    EXPECT_EQ(nullptr, session.reader.text);        // the reader holds nothing
    EXPECT_EQ(nullptr, session.classifier.handle);  // the classifier was reset
    ParseSession_End(&session);                     // nothing bound: nothing called
    EXPECT_EQ(3u, recorder.calls.size());
}

TEST_F(ParseSessionTest, HookFactoryAnswerBecomesTheSessionsVocabulary)
{
    recorder.give_hook = true;
    ASSERT_EQ(1, Begin(Load(MEDIA_TEXT_HTML)));
    EXPECT_EQ(&recorder.hook, session.hook);
    ParseSession_End(&session);
    // End leaves session.hook in place, as the continued Begin test relies on, so the second Begin
    // has to overwrite the first answer with null.
    recorder.give_hook = false;
    ASSERT_EQ(1, Begin(Load(MEDIA_TEXT_HTML)));
    EXPECT_EQ(nullptr, session.hook);
}

TEST_F(ParseSessionTest, EndTwiceAndFeedUnbound)
{
    // Starts at 0 so that the -1 read back must have been written by Feed.
    int32_t consumed = 0;
    EXPECT_EQ(-1, ParseSession_Feed(&session, "x", 1, 0, CHARSET_UTF8, 0, &consumed));
    EXPECT_EQ(-1, consumed);

    ASSERT_EQ(1, Begin(Load(MEDIA_TEXT_HTML)));
    ParseSession_End(&session);
    ParseSession_End(&session);
    EXPECT_EQ(1, std::count(recorder.calls.begin(), recorder.calls.end(), "end"));
    EXPECT_EQ(nullptr, session.builder);
    EXPECT_EQ(-1, ParseSession_Feed(&session, "x", 1, 0, CHARSET_UTF8, 0, &consumed));
    EXPECT_EQ(-1, consumed);
}

TEST_F(ParseSessionTest, ContinuedBeginKeepsCharsetAndDecoder)
{
    LoadHandle *load = Load(MEDIA_TEXT_HTML);
    ASSERT_EQ(1, Begin(load));
    CharsetState_Set(&session.charset, CHARSET_SHIFT_JIS);
    // Set by hand because the recorder was not told to give a hook. A continued Begin runs neither
    // init nor hookFactory, so both the hook and the charset can only come from the earlier bind.
    session.hook = &recorder.hook;
    ParseSession_End(&session);
    recorder.calls.clear();
    ASSERT_EQ(1, ParseSession_BeginContinued(&session, &recorder.builder, load, nullptr, &tree, 1));
    EXPECT_EQ((Calls{"start(continued)"}), recorder.calls);
    EXPECT_EQ(CHARSET_SHIFT_JIS, session.charset.id);
    EXPECT_EQ(&recorder.hook, session.hook);
    EXPECT_TRUE(RecordingBuilder_Last(&recorder)->continued);
}

// Rules of a charset declaration, in order.
TEST_F(ParseSessionTest, ChangeCharsetRules)
{
    const std::string ascii(200, 'a');
    // The explicit length of 6 is needed: the text holds zero bytes, and the constructor without a
    // length would stop at the first of them.
    const std::string bom_utf16 = std::string("\xfe\xff\0<\0p", 6);
    struct Case {
        const char *what;
        const char *header;
        std::string body;
        CharsetId current;    // -1: none yet
        CharsetId detected;
        CharsetId declared;
        int expected;
    } cases[] = {
        {"no id", nullptr, ascii, -1, -1, -1, 0},
        {"first declaration sets", nullptr, ascii, -1, -1, CHARSET_SHIFT_JIS, 1},
        {"served charset wins", "Content-Type: text/html; charset=iso-8859-1\r\n", ascii,
         CHARSET_ISO_8859_1, -1, CHARSET_SHIFT_JIS, 0},
        {"detected charset wins", nullptr, ascii, CHARSET_ISO_8859_1, CHARSET_ISO_8859_1,
         CHARSET_SHIFT_JIS, 0},
        {"same id", nullptr, ascii, CHARSET_SHIFT_JIS, -1, CHARSET_SHIFT_JIS, 0},
        {"same family", nullptr, ascii, CHARSET_ISO_8859_1, -1, CHARSET_WINDOWS_1252, 0},
        {"the text bears it out", nullptr, ascii, CHARSET_ISO_8859_1, -1, CHARSET_SHIFT_JIS, 1},
        {"a byte-order mark says otherwise", nullptr, bom_utf16, CHARSET_ISO_8859_1, -1,
         CHARSET_SHIFT_JIS, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LoadHandle *load = Load(MEDIA_TEXT_HTML, c.header);
        Write(load, c.body);
        // The body is complete before Begin, so a declaration can be weighed against its bytes.
        LoadHandle_EndData(load);
        ASSERT_EQ(1, Begin(load));
        // The two cases without a current charset keep the -1 that Begin leaves.
        if (c.current >= 0)
            CharsetState_Set(&session.charset, c.current);
        session.classifier.detected_charset = c.detected;
        EXPECT_EQ(c.expected, ParseSession_ChangeCharset(&session, c.declared));
        // An accepted declaration replaces the charset and a refused one leaves it alone: "same
        // family" answers 0 and stays at ISO-8859-1, while "first declaration sets" goes from -1
        // to Shift_JIS.
        EXPECT_EQ(c.expected ? c.declared : c.current, session.charset.id);
        ParseSession_End(&session);
    }
}

TEST_F(ParseSessionTest, FixCharsetActsOncePerTree)
{
    ASSERT_EQ(1, Begin(Load(MEDIA_TEXT_HTML)));
    CharsetState_Set(&session.charset, CHARSET_SHIFT_JIS);
    ParseSession_FixCharset(&session);
    EXPECT_EQ(CHARSET_SHIFT_JIS, tree.source_charset);
    EXPECT_EQ(CHARSET_UTF8, tree.charset);
    EXPECT_TRUE(tree.flags & TREE_CHARSET_FIXED);
    // The tree already carries TREE_CHARSET_FIXED, so this later change of the session's charset
    // must not reach it.
    CharsetState_Set(&session.charset, CHARSET_EUC_KR);
    ParseSession_FixCharset(&session);
    EXPECT_EQ(CHARSET_SHIFT_JIS, tree.source_charset);
}

TEST_F(ParseSessionTest, DecodeValueWithoutSessionUsesTheDefaultWords)
{
    // Word 0 (0x48) collapses white space and makes line ends spaces; word 1 (0) keeps them.
    const char text[] = "a &amp;\n\n b";
    struct Case {
        int32_t context;
        const char *expected;
    } cases[] = {{0, "a & b"}, {1, "a &\n\n b"}, {2, "a &   b"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.context);
        // Leaves out the terminating zero: 11 of the array's 12 bytes.
        int32_t length = (int32_t)sizeof text - 1;
        // A null output only measures. The second call writes into a buffer of that size, and the
        // string is then cut to the count it returns.
        int32_t measured = ParseSession_DecodeValue(nullptr, nullptr, text, length, CHARSET_UTF8, CHARSET_UTF8,
                                                    c.context);
        ASSERT_GT(measured, 0);
        std::string out((size_t)measured, '\0');
        int32_t written = ParseSession_DecodeValue(nullptr, out.data(), text, length, CHARSET_UTF8, CHARSET_UTF8,
                                                   c.context);
        out.resize((size_t)written);
        EXPECT_EQ(c.expected, out);
    }
    EXPECT_EQ(-8, ParseSession_DecodeValue(nullptr, nullptr, text, 1, CHARSET_UTF8, CHARSET_UTF8, 11));
}

TEST_F(ParseSessionTest, VocabularyDescriptorsByIndex)
{
    NamespaceRegistry *ns = &ctx.registries.namespaces;
    const void *owner = &session;
    // Bound by hand without a Begin. The recorder was initialised with ctx, whose registry holds
    // the expected descriptors.
    session.builder = &recorder.builder;
    EXPECT_EQ(&ns->vocabularies[0], Vocab_Descriptor(owner, -1));
    EXPECT_EQ(&ns->vocabularies[1], Vocab_Descriptor(owner, -2));
    EXPECT_EQ(&ns->vocabularies[2], Vocab_Descriptor(owner, 0));
    EXPECT_EQ(nullptr, Vocab_Descriptor(owner, -3));
    // Undoes the binding by hand, or TearDown's ParseSession_End would find a builder on a session
    // that was never begun.
    session.builder = nullptr;
}

// The text of a Shift_JIS body, converted, with the source position of each feed.
struct Streamed {
    std::string text;
    std::vector<int32_t> positions;   // of each byte taken
};

TEST_F(ParseSessionTest, StreamingSplitAnywhereGivesTheSameTextAndPositions)
{
    // "<p>" then Japanese text in Shift_JIS (two bytes a character) and ASCII.
    std::string body = "<p>";
    const unsigned char kana[] = {0x82, 0xa0, 0x82, 0xa2, 0x93, 0xfa, 0x96, 0x7b, 0x8c, 0xea};
    for (int i = 0; i < 30; i++) {
        body.append((const char *)kana, sizeof kana);
        body += " x";
    }
    recorder.raw = false;
    // Feeds the body in pieces and joins what the builder received. The cuts are ascending offsets
    // below the body's size; after each piece the builder is stepped once, so the session meets
    // the split before more bytes arrive.
    auto run = [&](const std::vector<size_t> &cuts) {
        // Forcing the charset keeps the result from depending on what could be detected in a short
        // first piece.
        LoadHandle *load = Load(MEDIA_TEXT_HTML, nullptr, CHARSET_SHIFT_JIS);
        EXPECT_EQ(1, Begin(load));
        size_t from = 0;
        for (size_t cut : cuts) {
            Write(load, body.substr(from, cut - from));
            recorder.builder.step(&session);
            from = cut;
        }
        Write(load, body.substr(from));
        LoadHandle_EndData(load);
        Drain();
        Streamed out;
        // Read before ParseSession_End, which clears the session's builder, since the record is
        // looked up through the session.
        for (const RecordedFeed &f : RecordingBuilder_Of(&session)->feeds) {
            out.text += f.text;
            // Gives each byte its own position, so that differently cut feeds can be compared:
            // three bytes fed at position 5 become 5, 6, 7.
            for (size_t i = 0; i < f.text.size(); i++)
                out.positions.push_back(f.position + (int32_t)i);
        }
        ParseSession_End(&session);
        // Each run gets a fresh tree, because a tree keeps its charset once fixed.
        Document_Free(&tree);
        EXPECT_EQ(1, Document_Create(&tree, nullptr));
        return out;
    };
    Streamed whole = run({});
    ASSERT_FALSE(whole.text.empty());
    EXPECT_EQ(std::string("<p>\xe3\x81\x82"), whole.text.substr(0, 6));   // converted to UTF-8
    std::vector<int32_t> expected(whole.text.size());
    // Positions advance with the converted text, not the body: the first Japanese character takes
    // positions 3 to 5 although it has two bytes in Shift_JIS.
    for (size_t i = 0; i < expected.size(); i++)
        expected[i] = (int32_t)i;
    EXPECT_EQ(expected, whole.positions);
    // The fixed seed gives the same cuts in every run, so a failing round can be repeated.
    std::mt19937 random(20);
    for (int round = 0; round < 20; round++) {
        std::vector<size_t> cuts;
        size_t at = 0;
        // Pieces are 1 to 9 bytes long, so many cuts fall between the two bytes of a character.
        // Stopping below the body's size leaves at least one byte for the last write.
        while ((at += 1 + random() % 9) < body.size())
            cuts.push_back(at);
        // "<p>" fills offsets 0 to 2 and the first character 3 and 4, so its first byte arrives
        // without its second.
        if (round == 0)
            cuts = {4};   // inside the first Shift_JIS character
        Streamed split = run(cuts);
        EXPECT_EQ(whole.text, split.text) << round;
        EXPECT_EQ(whole.positions, split.positions) << round;
    }
}

}  // namespace
