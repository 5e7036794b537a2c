// Tests of the body reader over memory resources: text delivered in many
// small pieces equals text delivered at once and equals what iconv makes of
// the body (fixtures in tests/data/classify/), push back, restart, rewind,
// the raw read, the status, the whole-body text and allocation failure.
#include <string>
#include <vector>

#include "classify_support.h"
#include "engine/base/charset_text.h"
#include "engine/net/body_reader.h"

namespace {

// What a consumer saw and how it answers.
struct Consumer {
    std::string text;                 // every byte taken, in order
    std::vector<int32_t> positions;   // the position of each offer
    std::vector<int32_t> offered;     // bytes of each offer
    std::vector<std::string> offers;  // the bytes of each offer
    CharsetId charset = -99;
    int finals = 0;
    int32_t take_at_most = 0x7fffffff;
    int32_t result = 0;               // bits answered while not final
    bool done_at_final = true;        // answer BODY_DONE on a final offer
    bool whole_characters = true;     // every offer ends on a character boundary
    bool restart_pending = false;     // RestartOnce: answer BODY_RESTART once 1000 bytes are taken
};

int32_t Consume(LoadHandle *, const char *bytes, int32_t *count, int32_t position,
                CharsetId charset, int final, void *context) {
    Consumer *c = (Consumer *)context;
    std::string offer(bytes ? bytes : "", (size_t)*count);
    c->offers.push_back(offer);
    c->positions.push_back(position);
    c->offered.push_back(*count);
    c->charset = charset;
    if (charset == CHARSET_UTF8) {
        int32_t chars = 0;
        if (Charset_BytesForChars(offer.data(), *count, &chars, CHARSET_UTF8) != *count)
            c->whole_characters = false;
    }
    int32_t take = *count < c->take_at_most ? *count : c->take_at_most;
    c->text.append(offer, 0, (size_t)take);
    *count = take;
    if (final) c->finals++;
    if (final && take == (int32_t)offer.size() && c->done_at_final) return BODY_DONE;
    return c->result;
}

std::string Text(HandleString string) {
    std::string text((const char *)Heap_Lock(string));
    Heap_Unlock(string);
    return text;
}

class BodyReaderTest : public ClassifyTest {
protected:
    void Open(LoadHandle *h, Consumer *consumer, BodyConsumerFn fn = Consume) {
        Classifier_Init(&classifier, &params, h);
        classifier.budget = CLASSIFIER_NO_BUDGET;
        charset = CharsetState{&family, -1, -1};
        ASSERT_EQ(1, BodyReader_Init(&reader, h, fn, consumer, &charset, &classifier));
        opened = true;
    }
    void TearDown() override {
        if (opened) BodyReader_Free(&reader);
        ClassifyTest::TearDown();
    }
    // Runs the status until done (at most 10000 times).
    int32_t Drain() {
        int32_t status = 0;
        for (int i = 0; i < 10000 && !(status & BODY_DONE); i++) status = BodyReader_Status(&reader);
        return status;
    }
    ContentClassifier classifier;
    CharsetState charset;
    BodyReader reader;
    bool opened = false;
};

// ---------------------------------------------------------------- pieces

TEST_F(BodyReaderTest, PiecesEqualWholeAndIconv) {
    struct Case {
        const char *body, *expected, *headers;
        int32_t forced;
    } cases[] = {
        {"western.windows-1252", "western.utf8", nullptr, CHARSET_WINDOWS_1252},
        {"multilingual.utf-8", "multilingual.utf8", "Content-Type: text/plain; charset=UTF-8\r\n", -2},
        {"page.utf-16le", "page.utf8", nullptr, -2},   // decided by the byte-order mark
    };
    for (const Case &k : cases) {
        const std::string body = ReadFixture(k.body), expected = ReadFixture(k.expected);
        for (size_t piece : {(size_t)1, (size_t)2, (size_t)3, (size_t)5, (size_t)64, body.size()})
            for (int32_t take : {0x7fffffff, 7}) {
                SCOPED_TRACE(std::string(k.body) + " pieces of " + std::to_string(piece) +
                             ", consumer takes " + std::to_string(take));
                LoadHandle *h = Load("http://h/doc", k.headers, 12, k.forced);
                Consumer consumer;
                consumer.take_at_most = take;
                Open(h, &consumer);
                for (size_t at = 0; at < body.size(); at += piece) {
                    Write(h, body.substr(at, piece));
                    EXPECT_EQ(0, BodyReader_Status(&reader) & BODY_DONE);
                }
                End(h);
                EXPECT_EQ(BODY_DONE, Drain());
                EXPECT_EQ(expected, consumer.text);
                EXPECT_EQ(CHARSET_UTF8, consumer.charset);
                if (take == 0x7fffffff) {   // offers never end inside a character
                    EXPECT_TRUE(consumer.whole_characters);
                    EXPECT_EQ(1, consumer.finals);
                    EXPECT_EQ((int32_t)expected.size(), reader.position);
                }
                BodyReader_Free(&reader);
                opened = false;
            }
    }
}

// ISO-2022-JP whose two-byte runs span many pieces: each piece continues in
// the set the one before left, whatever the cut (the bytes are what iconv
// writes for "x", 3000 x あ, "y", 2000 x カ, "z").
TEST_F(BodyReaderTest, Iso2022JpRunsSpanPieces) {
    std::string body = "x\x1B$B", expected = "x";
    for (int i = 0; i < 3000; i++) body += "$\"", expected += "\xE3\x81\x82";
    body += "\x1B(By\x1B$B";
    expected += "y";
    for (int i = 0; i < 2000; i++) body += "%+", expected += "\xE3\x82\xAB";
    body += "\x1B(Bz";
    expected += "z";
    for (size_t piece : {(size_t)1, (size_t)3, (size_t)1000, body.size()}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        LoadHandle *h = Load("http://h/doc", nullptr, 12, CHARSET_ISO_2022_JP);
        Consumer consumer;
        Open(h, &consumer);
        for (size_t at = 0; at < body.size(); at += piece) {
            Write(h, body.substr(at, piece));
            BodyReader_Status(&reader);
        }
        End(h);
        EXPECT_EQ(BODY_DONE, Drain());
        EXPECT_TRUE(expected == consumer.text) << consumer.text.size() << " bytes";
        BodyReader_Free(&reader);
        opened = false;
    }
}

// Bytes of a two-byte run are converted once, as they arrive: the reader's
// position follows the received bytes (short of at most one split
// character) instead of waiting at the run's escape sequence, which would
// read the whole run again with every piece.
TEST_F(BodyReaderTest, Iso2022JpRunIsConvertedAsItArrives) {
    std::string body = "x\x1B$B";
    for (int i = 0; i < 3000; i++) body += "$\"";
    LoadHandle *h = Load("http://h/doc", nullptr, 12, CHARSET_ISO_2022_JP);
    Consumer consumer;
    Open(h, &consumer);
    size_t written = 0;
    for (size_t piece : {(size_t)1001, (size_t)999, (size_t)2000, (size_t)1000, (size_t)1004}) {
        Write(h, body.substr(written, piece));
        written += piece;
        BodyReader_Status(&reader);
        EXPECT_GE(reader.source_position + 1, (int32_t)written) << "after " << written << " bytes";
    }
    ASSERT_EQ(body.size(), written);
    Write(h, "\x1B(B");
    End(h);
    EXPECT_EQ(BODY_DONE, Drain());
    std::string expected = "x";
    for (int i = 0; i < 3000; i++) expected += "\xE3\x81\x82";
    EXPECT_TRUE(expected == consumer.text) << consumer.text.size() << " bytes";
    BodyReader_Free(&reader);
    opened = false;
}

// A consumer that takes nothing keeps the text pending; the next read
// offers it again with what came since.
TEST_F(BodyReaderTest, NothingTakenStaysPending) {
    LoadHandle *h = Load("http://h/doc", nullptr, 12, CHARSET_WINDOWS_1252);
    Consumer consumer;
    consumer.take_at_most = 0;
    Open(h, &consumer);
    Write(h, "caf\xe9 ");
    EXPECT_EQ(0, BodyReader_ReadText(&reader));
    Write(h, "cr\xe8me");
    EXPECT_EQ(0, BodyReader_ReadText(&reader));
    ASSERT_EQ(2u, consumer.offers.size());
    EXPECT_EQ("caf\xc3\xa9 ", consumer.offers[0]);
    EXPECT_EQ("caf\xc3\xa9 cr\xc3\xa8me", consumer.offers[1]);
    EXPECT_EQ((std::vector<int32_t>{0, 0}), consumer.positions);
    EXPECT_EQ(0, BodyReader_ReadText(&reader));   // nothing new: offered again
    EXPECT_EQ(3u, consumer.offers.size());
}

TEST_F(BodyReaderTest, PushBack) {
    LoadHandle *h = Load("http://h/doc", nullptr, 12, CHARSET_WINDOWS_1252);
    Consumer consumer;
    consumer.take_at_most = 4;
    Open(h, &consumer);
    Write(h, "0123456789abcdef");
    EXPECT_EQ(0, BodyReader_ReadText(&reader));
    EXPECT_EQ(4, reader.position);
    ASSERT_EQ(1, BodyReader_PushBack(&reader, "PUSH!", 5));
    EXPECT_EQ(1, reader.push_back(&reader, "", 0));   // nothing to push
    consumer.take_at_most = 8;
    EXPECT_EQ(0, BodyReader_ReadText(&reader));
    EXPECT_EQ("PUSH!456789abcdef", consumer.offers.back());
    EXPECT_EQ(4, consumer.positions.back());
    EXPECT_EQ(7, reader.position);   // 5 pushed back, 8 taken: 3 of the body's own text
    EXPECT_EQ(0, reader.pushed_back);
    consumer.take_at_most = 2;
    ASSERT_EQ(1, BodyReader_PushBack(&reader, "xyz", 3));
    EXPECT_EQ(0, BodyReader_ReadText(&reader));
    EXPECT_EQ(7, reader.position);
    EXPECT_EQ(1, reader.pushed_back);
    EXPECT_EQ("0123PUSH!456xy", consumer.text);
    consumer.take_at_most = 0x7fffffff;
    EXPECT_EQ(0, BodyReader_ReadText(&reader));
    EXPECT_EQ("0123PUSH!456xyz789abcdef", consumer.text);
    EXPECT_EQ(16, reader.position);
    End(h);
    EXPECT_EQ(BODY_DONE, Drain());
}

// A restart produces the whole text again from its first byte.
int32_t RestartOnce(LoadHandle *h, const char *bytes, int32_t *count, int32_t position,
                    CharsetId charset, int final, void *context) {
    Consumer *c = (Consumer *)context;
    if (c->restart_pending && c->text.size() >= 1000) {
        c->restart_pending = false;
        c->positions.push_back(position);
        *count = 0;
        return BODY_RESTART;
    }
    return Consume(h, bytes, count, position, charset, final, context);
}

TEST_F(BodyReaderTest, Restart) {
    const std::string body = ReadFixture("multilingual.utf-8");
    LoadHandle *h = Load("http://h/doc", "Content-Type: text/plain; charset=utf-8\r\n", 12);
    Consumer consumer;
    consumer.take_at_most = 250;
    consumer.restart_pending = true;
    Open(h, &consumer, RestartOnce);
    Write(h, body);
    for (int i = 0; i < 4; i++) EXPECT_EQ(0, BodyReader_ReadText(&reader));
    ASSERT_EQ(1000u, consumer.text.size());
    EXPECT_EQ(1000, reader.position);
    EXPECT_EQ(0, BodyReader_ReadText(&reader));   // the restart
    EXPECT_EQ(0, reader.position);
    EXPECT_EQ(nullptr, reader.text);
    EXPECT_EQ(0, BodyReader_ReadText(&reader));
    EXPECT_EQ(0, consumer.positions.back());
    EXPECT_EQ(body.substr(0, 250), consumer.offers.back().substr(0, 250));
    EXPECT_EQ(body.size(), consumer.offers.back().size());
    End(h);
    EXPECT_EQ(BODY_DONE, Drain());
    EXPECT_EQ(body.substr(0, 1000) + body, consumer.text);
}

TEST_F(BodyReaderTest, Rewind) {
    LoadHandle *h = Load("http://h/doc", nullptr, 12, CHARSET_WINDOWS_1252);
    Consumer consumer;
    Open(h, &consumer);
    Write(h, "\x93quoted\x94 text");
    EXPECT_EQ(0, BodyReader_ReadText(&reader));
    EXPECT_EQ(17, reader.position);
    ASSERT_EQ(1, reader.rewind(&reader, 3));   // past the converted opening quote
    EXPECT_EQ(3, reader.position);
    EXPECT_EQ(0, BodyReader_ReadText(&reader));
    EXPECT_EQ("quoted\xe2\x80\x9d text", consumer.offers.back());
    EXPECT_EQ(3, consumer.positions.back());
    ASSERT_EQ(1, BodyReader_Rewind(&reader, 0));
    EXPECT_EQ(0, BodyReader_ReadText(&reader));
    EXPECT_EQ("\xe2\x80\x9cquoted\xe2\x80\x9d text", consumer.offers.back());
}

// No text is offered until the classifier has chosen the charset.
TEST_F(BodyReaderTest, WaitsForTheCharset) {
    LoadHandle *h = Load("http://h/doc", nullptr, 10);
    Consumer consumer;
    Open(h, &consumer);
    Write(h, std::string(100, 'a'));
    EXPECT_EQ(0, BodyReader_Status(&reader));
    EXPECT_TRUE(consumer.offers.empty());
    EXPECT_LT(charset.id, 0);
    End(h);
    EXPECT_EQ(BODY_DONE, Drain());
    EXPECT_EQ(CHARSET_UTF8, charset.id);
    EXPECT_EQ(std::string(100, 'a'), consumer.text);
}

TEST_F(BodyReaderTest, RawRead) {
    const std::string body = ReadFixture("western.windows-1252");
    LoadHandle *h = Load("http://h/doc", nullptr, 15);
    Consumer consumer;
    consumer.take_at_most = 100;
    Open(h, &consumer);
    reader.read = BodyReader_ReadRaw;
    EXPECT_EQ(0, BodyReader_Status(&reader));   // no data: nothing offered
    EXPECT_TRUE(consumer.offers.empty());
    Write(h, body);
    EXPECT_EQ(0, BodyReader_Status(&reader));
    EXPECT_EQ(100, reader.position);
    End(h);
    consumer.take_at_most = 0x7fffffff;
    EXPECT_EQ(BODY_DONE, Drain());
    EXPECT_EQ(body, consumer.text);
    EXPECT_EQ(CHARSET_NONE, consumer.charset);
    EXPECT_EQ((std::vector<int32_t>{0, 100}), consumer.positions);
}

TEST_F(BodyReaderTest, Status) {
    Consumer consumer;
    LoadHandle *h = Load("http://h/doc", nullptr, 12, CHARSET_UTF8);
    Open(h, &consumer, nullptr);
    EXPECT_EQ(BODY_DONE, BodyReader_Status(&reader));   // no consumer
    BodyReader_Free(&reader);

    Open(h, &consumer);
    EXPECT_EQ(0, BodyReader_Status(&reader));
    h->job->flags |= JOB_FAILED;   // a job that ends without data, failed
    End(h);
    EXPECT_EQ(BODY_DONE | BODY_FAILED, BodyReader_Status(&reader) & (BODY_DONE | BODY_FAILED));
    EXPECT_TRUE(consumer.offers.empty());
    EXPECT_EQ(BODY_DONE | BODY_FAILED, BodyReader_Status(&reader));   // stays

    // A consumer that reports failure.
    BodyReader_Free(&reader);
    h = Complete("http://h/doc", nullptr, "text", 12, CHARSET_UTF8);
    Open(h, &consumer);
    consumer.done_at_final = false;
    consumer.result = BODY_DONE | BODY_FAILED;
    EXPECT_EQ(BODY_DONE | BODY_FAILED, BodyReader_Status(&reader));
    EXPECT_EQ(nullptr, reader.text);
}

TEST_F(BodyReaderTest, WholeBody) {
    const std::string body = ReadFixture("page.utf-16le");
    LoadHandle *h = Load("http://h/doc", nullptr, 10);
    Write(h, body);
    Classifier_Init(&classifier, &params, h);
    classifier.budget = CLASSIFIER_NO_BUDGET;
    Classifier_Setup(&classifier);
    charset = CharsetState{&family, -1, -1};
    HandleString text = Loader_GetBodyText(h, &charset, &classifier);
    ASSERT_NE(nullptr, text);
    EXPECT_EQ("", Text(text));   // still in progress: empty, not none
    Heap_FreeHandleAndBlock(text);
    End(h);
    text = Loader_GetBodyText(h, &charset, &classifier);
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(CHARSET_UTF16LE, charset.id);
    EXPECT_EQ(ReadFixture("page.utf8"), Text(text));
    Heap_FreeHandleAndBlock(text);

    text = Loader_GetBodyText(Complete("http://h/e", nullptr, "", 12), &charset, &classifier);
    ASSERT_NE(nullptr, text);
    EXPECT_EQ("", Text(text));
    Heap_FreeHandleAndBlock(text);
}

// Out of memory for the text buffer or a push back: done and failed.
class BodyReaderMemoryTest : public BodyReaderTest {
protected:
    TestHostOptions Options() override {
        TestHostOptions options;
        options.growth_enabled = 0;
        return options;
    }
};

TEST_F(BodyReaderMemoryTest, OutOfMemory) {
    LoadHandle *h = Load("http://h/doc", nullptr, 12, CHARSET_WINDOWS_1252);
    Consumer consumer;
    Open(h, &consumer);
    Write(h, "text");
    EXPECT_EQ(0, BodyReader_PushBack(&reader, "x", 0x7ffffff0));
    EXPECT_EQ(BODY_DONE | BODY_FAILED, reader.status);
    EXPECT_EQ(BODY_DONE | BODY_FAILED, BodyReader_Status(&reader));
    BodyReader_Free(&reader);

    // A body of 600 KB of windows-1252 letters above 0x7F converts into
    // 1.2 MB of UTF-8, more than the whole heap.
    h = Load("http://h/big", nullptr, 12, CHARSET_WINDOWS_1252);
    Open(h, &consumer);
    Write(h, std::string(600 * 1024, '\xe9'));
    EXPECT_EQ(BODY_DONE | BODY_FAILED, BodyReader_ReadText(&reader));
    EXPECT_EQ(BODY_DONE | BODY_FAILED, reader.status);
}

}  // namespace
