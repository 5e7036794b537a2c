// content_coding_test.cpp: gzip and deflate decoding over a fake HTTP
// stream. Bodies made by Python's gzip and zlib (tests/data/coding/, from
// make_bodies.py) decode to the original whatever the pieces they arrive
// in; corrupt data fails with CODING_CORRUPT; bodies cut off are delivered
// as far as they go and reported incomplete.
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/net/content_coding.h"
#include "support/test_host.h"
#include "support/test_paths.h"

namespace {

std::string read_file(const std::string &name)
{
    std::ifstream in(TestPaths_Source() + "/tests/data/coding/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The raw body reader of an HTTP stream, with the body arriving in pieces:
// between pieces it answers "nothing now" once. At the end it either
// answers 0 or, like a stream whose body is complete, sets its state to 19.
struct FakeStream {
    std::string body;
    std::vector<size_t> piece_ends;  // ascending; the last is body.size()
    size_t position = 0, piece = 0;
    int state = STREAM_BODY_READING;
    bool end_by_state = false;       // signal the end through the state, not a 0 result
    bool waited = false;
    int fail_with = 0;               // non-zero: the read fails with this code at the end

    static FakeStream *of(void *s) { return static_cast<FakeStream *>(s); }
    static int read(void *s, char *buffer, int32_t size, int32_t *count)
    {
        FakeStream *f = of(s);
        *count = 0;
        if (f->position == f->body.size()) {
            if (f->fail_with)
                return f->fail_with;
            if (f->end_by_state) {
                f->state = STREAM_BODY_COMPLETE;
                return -2;
            }
            return 0;
        }
        if (f->position == f->piece_ends[f->piece]) {
            f->piece++;
            if (!f->waited) {
                f->waited = true;
                return -2;  // the next piece is not there yet
            }
        }
        f->waited = false;
        size_t n = std::min((size_t)size, f->piece_ends[f->piece] - f->position);
        memcpy(buffer, f->body.data() + f->position, n);
        f->position += n;
        *count = (int32_t)n;
        if (f->position == f->body.size() && f->end_by_state)
            f->state = STREAM_BODY_COMPLETE;  // complete right with the last bytes
        return -2;
    }
    static int get_state(void *s) { return of(s)->state; }
    static void set_state(void *s, int state) { of(s)->state = state; }
};

struct Decoded {
    int error = 0;        // the failing result, 0 when the stream finished
    std::string output;
    int complete = 0;     // ContentDecoder_IsComplete at the end
};

Decoded decode(int32_t kind, const std::string &body, std::vector<size_t> cuts, int32_t room = 4096,
               bool end_by_state = false)
{
    FakeStream f;
    f.body = body;
    for (size_t c : cuts)
        if (c > 0 && c < body.size())
            f.piece_ends.push_back(c);
    f.piece_ends.push_back(body.size());
    f.end_by_state = end_by_state;
    ContentSource source = {&f, FakeStream::read, FakeStream::get_state, FakeStream::set_state};
    Decoded d;
    ContentDecoder *decoder = ContentDecoder_Create(kind);
    EXPECT_NE(nullptr, decoder);
    if (!decoder)
        return d;
    std::vector<char> buffer(room);
    for (int guard = 0;; guard++) {
        if (guard > 100000) {
            ADD_FAILURE() << "the decoder does not finish";
            break;
        }
        int32_t count = -1;
        int r = decoder->ops->read(decoder, &source, buffer.data(), room, &count);
        if (r != -2 && r != -3) {
            d.error = r;
            break;
        }
        EXPECT_GE(count, 0);
        EXPECT_LE(count, room);
        d.output.append(buffer.data(), count);
        if (f.state == STREAM_BODY_COMPLETE)
            break;  // the decoder has said that the body is complete
    }
    d.complete = ContentDecoder_IsComplete(decoder);
    ContentDecoder_Destroy(decoder);
    return d;
}

class ContentCoding : public EngineTest {};

struct BodyFile {
    const char *file;
    int32_t kind;
    const char *original;
};

const BodyFile kBodies[] = {
    {"small.gz", CODING_GZIP, "small.bin"},
    {"small.flags.gz", CODING_GZIP, "small.bin"},
    {"small.zz", CODING_DEFLATE, "small.bin"},
    {"small.deflate", CODING_DEFLATE, "small.bin"},
    {"large.gz", CODING_GZIP, "large.bin"},
    {"large.flags.gz", CODING_GZIP, "large.bin"},
    {"large.zz", CODING_DEFLATE, "large.bin"},
    {"large.deflate", CODING_DEFLATE, "large.bin"},
    {"stored.deflate", CODING_DEFLATE, "stored.bin"},  // a stored block that looks like a zlib header
};

TEST_F(ContentCoding, DecodesInAnyPieces)
{
    std::mt19937 rng(1952);
    for (const BodyFile &b : kBodies) {
        std::string body = read_file(b.file), original = read_file(b.original);
        ASSERT_FALSE(body.empty()) << b.file;
        Decoded whole = decode(b.kind, body, {});
        EXPECT_EQ(0, whole.error) << b.file;
        EXPECT_TRUE(whole.output == original) << b.file;
        EXPECT_EQ(1, whole.complete) << b.file;

        // A byte at a time into a small output buffer, the end told by the stream's state.
        std::vector<size_t> every(body.size());
        for (size_t i = 0; i < body.size(); i++)
            every[i] = i + 1;
        Decoded bytes = decode(b.kind, body, every, 7, true);
        EXPECT_EQ(0, bytes.error) << b.file;
        EXPECT_TRUE(bytes.output == original) << b.file << " a byte at a time";
        EXPECT_EQ(1, bytes.complete) << b.file;

        // Split in two at every byte (small bodies), or at random places.
        bool small = body.size() < 4000;
        for (size_t k = 1; k < body.size(); k += small ? 1 : 1 + rng() % 997) {
            Decoded two = decode(b.kind, body, {k}, small ? 4096 : 1 + (int32_t)(rng() % 5000), k & 1);
            ASSERT_EQ(0, two.error) << b.file << " split at " << k;
            ASSERT_TRUE(two.output == original) << b.file << " split at " << k;
            ASSERT_EQ(1, two.complete) << b.file << " split at " << k;
        }
    }
}

TEST_F(ContentCoding, CutOffBodiesAreIncomplete)
{
    for (const BodyFile &b : kBodies) {
        if (b.file[0] != 's')
            continue;  // the small bodies, cut at every byte
        std::string body = read_file(b.file), original = read_file(b.original);
        int header_errors = 0;
        for (size_t cut = 0; cut < body.size(); cut++) {
            Decoded d = decode(b.kind, body.substr(0, cut), {cut / 2});
            if (d.error) {
                EXPECT_EQ(-1, d.error) << b.file << " cut at " << cut;  // only inside the coding header
                header_errors++;
                continue;
            }
            EXPECT_EQ(0, d.complete) << b.file << " cut at " << cut;
            EXPECT_TRUE(original.compare(0, d.output.size(), d.output) == 0) << b.file << " cut at " << cut;
        }
        // gzip: the header (10 bytes, or 10 + extra, name, comment and checksum); deflate: the sniff.
        size_t header = b.kind == CODING_DEFLATE ? (body[0] == 0x78 ? 5 : 2)
                        : std::string(b.file).find("flags") != std::string::npos ? 10 + 2 + 300 + 9 + 10 + 2 : 10;
        EXPECT_EQ((int)header, header_errors) << b.file;
    }
    // The whole body but for the last byte of its trailer.
    std::string gz = read_file("small.gz");
    Decoded d = decode(CODING_GZIP, gz.substr(0, gz.size() - 1), {});
    EXPECT_EQ(0, d.error);
    EXPECT_TRUE(d.output == read_file("small.bin"));
    EXPECT_EQ(0, d.complete);
}

TEST_F(ContentCoding, CorruptDataFails)
{
    std::string gz = read_file("small.gz"), zz = read_file("small.zz"), raw = read_file("small.deflate");
    auto flipped = [](std::string s, size_t at, int bits) {
        s[at] = (char)(s[at] ^ bits);
        return s;
    };
    struct Corrupt {
        const char *what;
        int32_t kind;
        std::string body;
        int error;
    };
    const Corrupt cases[] = {
        {"gzip CRC", CODING_GZIP, flipped(gz, gz.size() - 8, 1), CODING_CORRUPT},
        {"gzip length", CODING_GZIP, flipped(gz, gz.size() - 1, 0x80), CODING_CORRUPT},
        {"zlib checksum", CODING_DEFLATE, flipped(zz, zz.size() - 1, 1), CODING_CORRUPT},
        {"reserved block type", CODING_DEFLATE, std::string("\x07\x00\x00", 3) + raw, CODING_CORRUPT},
        {"gzip magic", CODING_GZIP, flipped(gz, 1, 1), -1},
        {"gzip method", CODING_GZIP, flipped(gz, 2, 1), -1},
        {"gzip reserved flag", CODING_GZIP, flipped(gz, 3, 0x20), -1},
        {"empty deflate", CODING_DEFLATE, "", -1},
        {"one byte of deflate", CODING_DEFLATE, "x", -1},
    };
    for (const Corrupt &c : cases)
        EXPECT_EQ(c.error, decode(c.kind, c.body, {}).error) << c.what;

    // Random damage in the coded data never passes as a whole, correct body.
    std::mt19937 rng(171);
    std::string original = read_file("small.bin");
    for (int i = 0; i < 300; i++) {
        bool gzip = i & 1;
        std::string body = gzip ? gz : zz;
        size_t at = (gzip ? 10 : 2) + rng() % (body.size() - (gzip ? 10 : 2));
        body = flipped(body, at, 1 << (rng() % 8));
        Decoded d = decode(gzip ? CODING_GZIP : CODING_DEFLATE, body, {rng() % body.size()});
        EXPECT_TRUE(d.error == CODING_CORRUPT || !d.complete || d.output == original) << i;
        EXPECT_FALSE(d.complete && d.output != original) << i;
    }
}

TEST_F(ContentCoding, SourceErrorsPassThrough)
{
    FakeStream f;
    f.body = read_file("small.gz").substr(0, 500);
    f.piece_ends = {f.body.size()};
    f.fail_with = -187;
    ContentSource source = {&f, FakeStream::read, FakeStream::get_state, FakeStream::set_state};
    ContentDecoder *d = ContentDecoder_Create(CODING_GZIP);
    ASSERT_NE(nullptr, d);
    char buffer[4096];
    int32_t count = 0;
    int r;
    while ((r = d->ops->read(d, &source, buffer, sizeof buffer, &count)) == -2) {
    }
    EXPECT_EQ(-187, r);
    EXPECT_EQ(0, count);
    ContentDecoder_Destroy(d);
}

TEST_F(ContentCoding, IdentityAndNames)
{
    FakeStream f;
    f.body = "plain body";
    f.piece_ends = {4, f.body.size()};
    ContentSource source = {&f, FakeStream::read, FakeStream::get_state, FakeStream::set_state};
    ContentDecoder *d = ContentDecoder_Create(CODING_IDENTITY);
    ASSERT_NE(nullptr, d);
    std::string out;
    char buffer[16];
    int32_t count = 0;
    for (int i = 0; i < 10 && d->ops->read(d, &source, buffer, sizeof buffer, &count) == -2; i++)
        out.append(buffer, count);
    EXPECT_EQ("plain body", out);
    EXPECT_EQ(1, ContentDecoder_IsComplete(d));
    ContentDecoder_Destroy(d);

    EXPECT_EQ(CODING_GZIP, ContentCoding_KindFromName("gzip", 4));
    EXPECT_EQ(CODING_GZIP, ContentCoding_KindFromName(" X-GZip ", 8));
    EXPECT_EQ(CODING_DEFLATE, ContentCoding_KindFromName("Deflate", 7));
    EXPECT_EQ(CODING_IDENTITY, ContentCoding_KindFromName("identity", 8));
    EXPECT_EQ(-1, ContentCoding_KindFromName("br", 2));
    EXPECT_EQ(nullptr, ContentDecoder_Create(3));
}

class ContentCodingNoMemory : public EngineTest {
protected:
    TestHostOptions Options() override
    {
        TestHostOptions o;
        o.main_block = 256 << 10;
        o.growth_enabled = 0;
        return o;
    }
};

TEST_F(ContentCodingNoMemory, FailedCreateLeavesNothingBehind)
{
    std::vector<void *> pages, crumbs;
    while (void *block = Heap_Alloc(4000))
        pages.push_back(block);
    while (void *block = Heap_Alloc(8))
        crumbs.push_back(block);
    ASSERT_GT(pages.size(), 8u);
    int failures = 0;
    ContentDecoder *d = nullptr;
    // Free a page at a time: first nothing fits, then the record but not
    // zlib's state, at last both.
    for (size_t k = 1; k <= 8 && !d; k++) {
        Heap_Free(pages.back());
        pages.pop_back();
        d = ContentDecoder_Create(CODING_GZIP);
        if (d)
            break;
        failures++;
        // What the failed attempt took is free again.
        std::vector<void *> again;
        for (size_t i = 0; i < k; i++)
            again.push_back(Heap_Alloc(4000));
        for (void *block : again) {
            EXPECT_NE(nullptr, block) << "memory kept by a failed create, k = " << k;
            Heap_Free(block);
        }
    }
    EXPECT_GT(failures, 1);
    ASSERT_NE(nullptr, d);
    ContentDecoder_Destroy(d);
    for (void *block : pages)
        Heap_Free(block);
    for (void *block : crumbs)
        Heap_Free(block);
    EXPECT_EQ(1, Heap_Check());
}

}  // namespace
