// Tests of the package-data codec: the chunk layout the writer produces
// (listed and checked with zlib's adler32 here), round trips through
// outputs and inputs of every piece size with would-block answers in
// between, damaged images (cut, flipped, wrong signature) that must stop
// the reader cleanly, and the writer's item end after a flush.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/charset.h"
#include "engine/base/package_data.h"
#include "support/heap_count.h"
#include "support/memory_sweep.h"
#include "support/test_host.h"

namespace {

// One step of an item: a value of a kind, or a data stream (kind DATA).
constexpr int32_t DATA = 10;
struct Step {
    int32_t kind;
    uint32_t number = 0;
    std::string bytes;
    int32_t charset = CHARSET_UTF8;
};
typedef std::vector<Step> Item;

Step Int(uint32_t n) { return Step{PKD_INTEGER, n, {}}; }
Step Bool(uint32_t n) { return Step{PKD_BOOLEAN, n, {}}; }
Step Bytes(const std::string &b) { return Step{PKD_BYTES, 0, b}; }
Step Text(const std::string &b, int32_t charset = CHARSET_UTF8) { return Step{PKD_TEXT, 0, b, charset}; }
Step Data(const std::string &b) { return Step{DATA, 0, b}; }

// A producer of test items; a data stream is the item's last step and is
// written with `last`. It resumes a data stream where the writer stopped.
struct TestProducer {
    PkdProducer base;
    const std::vector<Item> *items;
    std::string name = "TestPackage";
    size_t step = 0;
    int32_t offset = 0;
    int last = 1;   // 0: data streams are left open for the item end to close

    explicit TestProducer(const std::vector<Item> *list) : items(list)
    {
        base.context = this;
        base.describe = [](PkdProducer *self, PkdHeader *h) {
            TestProducer *p = (TestProducer *)self->context;
            h->name = p->name.c_str();
            h->version = 7;
            h->revision = 2;
            h->third = 0x01020304;
        };
        base.next = [](PkdProducer *self, PkdItem *item) {
            TestProducer *p = (TestProducer *)self->context;
            if (*item >= p->items->size())
                return (int)PKD_END;
            ++*item;
            p->step = 0;
            p->offset = 0;
            return (int)PKD_OK;
        };
        base.release = [](PkdProducer *, PkdItem) {};
        base.write = [](PkdProducer *self, PkdItem item, PkdWriterOps *ops) {
            TestProducer *p = (TestProducer *)self->context;
            const Item &steps = (*p->items)[item - 1];
            for (; p->step < steps.size(); p->step++) {
                const Step &s = steps[p->step];
                if (s.kind == DATA) {
                    int32_t taken = 0;
                    int code = ops->put_data(ops, s.bytes.data() + p->offset, (int32_t)s.bytes.size() - p->offset, p->last, &taken);
                    p->offset += taken;
                    if (code)
                        return code;
                    continue;
                }
                PkdValue v{s.number, s.bytes.data(), (int32_t)s.bytes.size(), s.charset};
                (void)ops->mark(ops, 0);
                int code = ops->put_value(ops, s.kind, &v);
                if (code) {
                    (void)ops->mark(ops, 2);
                    return code == PKD_BLOCKED || code == PKD_WAITING ? code : code == PKD_NO_MEMORY ? code : (int)PKD_FAIL;
                }
                (void)ops->mark(ops, 1);
            }
            return (int)PKD_OK;
        };
    }
};

// An output that takes at most `piece` bytes a call and, with `block`,
// answers -2 before every piece it takes.
struct TestOutput {
    std::string bytes;
    int32_t piece = 1 << 30;
    bool block = false;
    bool blocked = false;
    int32_t limit = -1;   // -6 once this many bytes are taken
    static int Take(void *context, const uint8_t *bytes, int32_t count, int32_t *taken)
    {
        TestOutput *o = (TestOutput *)context;
        *taken = 0;
        if (o->block && (o->blocked = !o->blocked))
            return PKD_BLOCKED;
        int32_t n = count < o->piece ? count : o->piece;
        if (o->limit >= 0 && (int64_t)o->bytes.size() + n > o->limit)
            return PKD_NO_MEMORY;
        o->bytes.append((const char *)bytes, n);
        *taken = n;
        return PKD_OK;
    }
};

struct WriteResult {
    int code;
    int64_t total;
    std::string bytes;
    int blocked_returns = 0;
};

WriteResult Write(const std::vector<Item> &items, TestOutput output = TestOutput(), const std::string &name = "TestPackage")
{
    PkdWriter writer;
    PkdWriterOps ops;
    TestProducer producer(&items);
    producer.name = name;
    WriteResult r{PKD_NO_MEMORY, 0, {}};
    if (!PkdWriter_Init(&writer, &ops, TestOutput::Take, &output))
        return r;
    PkdTransfer transfer;
    EXPECT_EQ(1, PkdFile_BeginTransfer(&transfer, &producer.base, &ops));
    while ((r.code = PkdFile_RunWriter(&transfer)) == PKD_BLOCKED)
        r.blocked_returns++;
    r.total = writer.window.total;
    r.bytes = output.bytes;
    PkdWriter_Free(&writer);
    return r;
}

// What a consumer read: the values in the kinds the expected items give,
// then the item's data stream.
struct TestConsumer {
    PkdConsumer base;
    const std::vector<Item> *schema;
    std::vector<Item> got;
    PkdHeader header;
    bool values_done = false;
    int released_end = 0, released_failure = 0;

    explicit TestConsumer(const std::vector<Item> *expected) : schema(expected)
    {
        base.context = this;
        base.new_item = [](PkdConsumer *self, PkdItem *item) {
            TestConsumer *c = (TestConsumer *)self->context;
            *item = c->got.size() + 1;
            c->values_done = false;
            return (int)PKD_OK;
        };
        base.read_item = [](PkdConsumer *self, PkdItem item, PkdReaderOps *ops) {
            TestConsumer *c = (TestConsumer *)self->context;
            if (item == 1 && !c->values_done)
                ops->get_header(ops, &c->header);
            if (item > c->schema->size())
                return (int)PKD_FAIL;
            const Item &want = (*c->schema)[item - 1];
            if (!c->values_done) {
                Item values;
                (void)ops->lock(ops, 0);
                for (const Step &s : want) {
                    if (s.kind == DATA)
                        break;
                    PkdValue v{};
                    int code = ops->get_value(ops, s.kind, &v);
                    if (code) {
                        (void)ops->lock(ops, 2);
                        return code == PKD_BLOCKED ? code : (int)PKD_FAIL;
                    }
                    Step s2{s.kind, v.number, {}, v.charset};
                    if (s.kind >= PKD_BYTES)
                        s2.bytes.assign((const char *)v.address, v.length);
                    values.push_back(s2);
                }
                (void)ops->lock(ops, 1);
                c->got.push_back(values);
                c->values_done = true;
            }
            if (want.empty() || want.back().kind != DATA)
                return (int)PKD_OK;
            if (c->got.back().empty() || c->got.back().back().kind != DATA)
                c->got.back().push_back(Data(""));
            std::string &data = c->got.back().back().bytes;
            for (;;) {
                char buffer[777];
                int32_t n = 0;
                int code = ops->get_data(ops, buffer, (int32_t)sizeof buffer, &n);
                data.append(buffer, n);
                if (code == PKD_END)
                    return (int)PKD_OK;
                if (code)
                    return code == PKD_BLOCKED ? code : (int)PKD_FAIL;
            }
        };
        base.release_item = [](PkdConsumer *self, PkdItem, int how) {
            TestConsumer *c = (TestConsumer *)self->context;
            (how == 1 ? c->released_end : c->released_failure)++;
        };
    }
};

// An input that hands out `piece` bytes a call, with -2 before every
// piece when `block` is set, and -9 at the end.
struct TestInput {
    std::string bytes;
    size_t at = 0;
    int32_t piece = 1 << 30;
    bool block = false;
    bool blocked = false;
    static int Give(void *context, uint8_t *buffer, int32_t room, int32_t *got)
    {
        TestInput *in = (TestInput *)context;
        *got = 0;
        if (in->at >= in->bytes.size())
            return PKD_END;
        if (in->block && (in->blocked = !in->blocked))
            return PKD_BLOCKED;
        size_t n = std::min({(size_t)room, (size_t)in->piece, in->bytes.size() - in->at});
        std::memcpy(buffer, in->bytes.data() + in->at, n);
        in->at += n;
        *got = (int32_t)n;
        return PKD_OK;
    }
};

struct ReadResult {
    int code;
    int64_t total;
    std::vector<Item> items;
    PkdHeader header;
    int released_end, released_failure;
};

ReadResult Read(const std::vector<Item> &schema, TestInput input)
{
    PkdReader reader;
    PkdReaderOps ops;
    PkdTransfer transfer;
    TestConsumer consumer(&schema);
    ReadResult r{PKD_NO_MEMORY, 0, {}, {}, 0, 0};
    if (!PkdReader_Init(&reader, &ops, TestInput::Give, &input, &transfer, &consumer.base))
        return r;
    while ((r.code = PkdFile_RunReader(&transfer)) == PKD_BLOCKED) {
    }
    r.total = reader.window.total;
    r.items = consumer.got;
    r.header = consumer.header;
    r.released_end = consumer.released_end;
    r.released_failure = consumer.released_failure;
    PkdReader_Free(&reader);
    return r;
}

struct Chunk {
    uint32_t type;
    uint32_t length;
    bool adler_ok;
};

uint32_t U32(const std::string &b, size_t at)
{
    return (uint8_t)b[at] | (uint8_t)b[at + 1] << 8 | (uint8_t)b[at + 2] << 16 | (uint32_t)(uint8_t)b[at + 3] << 24;
}

// The chunks of an image after its 16-byte header, each checked with
// zlib's adler32.
std::vector<Chunk> Chunks(const std::string &image)
{
    std::vector<Chunk> chunks;
    for (size_t at = 16; at + 16 <= image.size();) {
        uint32_t length = U32(image, at + 4);
        if (at + 16 + length > image.size())
            break;
        uLong adler = adler32(1, (const Bytef *)image.data() + at + 16, length);
        chunks.push_back({U32(image, at), length, adler == U32(image, at + 8)});
        at += 16 + length;
    }
    return chunks;
}

std::string Types(const std::vector<Chunk> &chunks)
{
    std::string out;
    for (const Chunk &c : chunks) {
        char text[32];
        snprintf(text, sizeof text, "%08x:%u%s ", c.type, c.length, c.adler_ok ? "" : "!");
        out += text;
    }
    return out;
}

std::string Flatten(const std::vector<Item> &items)
{
    std::string out;
    for (const Item &item : items) {
        for (const Step &s : item)
            out += std::to_string(s.kind) + ":" + std::to_string(s.number) + ":" + s.bytes +
                   (s.kind == PKD_TEXT ? ":" + std::to_string(s.charset) : "") + ",";
        out += ";";
    }
    return out;
}

std::vector<Item> SampleItems()
{
    std::string big(2500, 0);
    for (size_t i = 0; i < big.size(); i++)
        big[i] = (char)(i * 7 + 3);
    return {
        {Int(1), Bool(1), Text("first"), Bytes(std::string("\0\1\2", 3))},
        {Int(0xFFFFFFFF), Bool(0), Text(""), Data(big)},
        {Text(std::string(3000, 'x')), Int(5)},
        {Bool(1), Data("tiny")},
        {Int(42)},
    };
}

class PackageDataTest : public EngineTest {};

TEST_F(PackageDataTest, ProducerWithoutItemsWritesNothing)
{
    WriteResult w = Write({});
    EXPECT_EQ(PKD_OK, w.code);
    EXPECT_EQ(0, w.total);
    EXPECT_EQ("", w.bytes);
    // Reading nothing fails: there is no header.
    EXPECT_EQ(PKD_FAIL, Read({}, TestInput{""}).code);
}

// The Part's layouts: values only; 2500 data bytes; a long name.
TEST_F(PackageDataTest, ChunkLayouts)
{
    const struct {
        const char *what;
        std::vector<Item> items;
        std::string name;
        const char *chunks;
    } kCases[] = {
        {"values only", {{Int(1), Bool(1)}}, "TestPackage", "00000003:27 00010003:8 "},
        {"2500 data bytes", {{Data(std::string(2500, 'd'))}}, "TestPackage",
         "00000003:27 00010001:0 00020001:1008 00020000:1008 00020002:484 00010002:0 "},
        {"data after values, then values only", {{Int(9), Data("abc")}, {Int(3)}}, "TestPackage",
         "00000003:27 00010001:4 00020003:3 00010002:0 00010003:4 "},
        {"name of 40 bytes", {{Int(1)}}, std::string(40, 'n'), "00000003:51 00010003:4 "},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        WriteResult w = Write(c.items, TestOutput(), c.name);
        ASSERT_EQ(PKD_OK, w.code);
        EXPECT_EQ((int64_t)w.bytes.size(), w.total);
        ASSERT_GE(w.bytes.size(), 16u);
        EXPECT_EQ(std::string("\0\0\0\0QVPKDDAT\1\0\0\0", 16), w.bytes.substr(0, 16));
        EXPECT_EQ(c.chunks, Types(Chunks(w.bytes)));
        EXPECT_EQ(std::min<size_t>(c.name.size(), 35), U32(w.bytes, 32 + 12));
        ReadResult r = Read(c.items, TestInput{w.bytes});
        ASSERT_EQ(PKD_OK, r.code);
        EXPECT_EQ(Flatten(c.items), Flatten(r.items));
        EXPECT_EQ(c.name.substr(0, 35), r.header.name_text);
        EXPECT_EQ(7u, r.header.version);
        EXPECT_EQ(2u, r.header.revision);
        EXPECT_EQ(0x01020304u, r.header.third);
        EXPECT_EQ(1, r.released_end);
    }
}

// A text in another charset is stored as UTF-8 and read back as UTF-8.
TEST_F(PackageDataTest, TextIsStoredAsUtf8)
{
    WriteResult w = Write({{Text("Gr\xfc\xdf" "e", CHARSET_ISO_8859_1), Text("\xb0\xa1", CHARSET_EUC_KR)}});
    ASSERT_EQ(PKD_OK, w.code);
    ReadResult r = Read({{Text(""), Text("")}}, TestInput{w.bytes});
    ASSERT_EQ(PKD_OK, r.code);
    ASSERT_EQ(1u, r.items.size());
    EXPECT_EQ("Gr\xc3\xbc\xc3\x9f" "e", r.items[0][0].bytes);
    EXPECT_EQ(CHARSET_UTF8, r.items[0][0].charset);
    EXPECT_EQ("\xea\xb0\x80", r.items[0][1].bytes);
}

// Output in every buffer size, with -2 before each piece, and input in
// every piece size, with -2 before each: the same image and items as whole.
TEST_F(PackageDataTest, PiecesOfEverySizeEqualTheWhole)
{
    std::vector<Item> items = SampleItems();
    WriteResult whole = Write(items);
    ASSERT_EQ(PKD_OK, whole.code);
    std::string expected = Flatten(items);
    for (int32_t piece = 1; piece <= 1100; piece += piece < 40 ? 1 : 53) {
        SCOPED_TRACE(piece);
        TestOutput out;
        out.piece = piece;
        out.block = piece % 2 == 0;
        WriteResult w = Write(items, out);
        ASSERT_EQ(PKD_OK, w.code);
        EXPECT_EQ(whole.bytes, w.bytes);
        if (out.block) {
            EXPECT_LT(0, w.blocked_returns);
        }
        TestInput in{whole.bytes};
        in.piece = piece;
        in.block = piece % 3 == 0;
        ReadResult r = Read(items, in);
        ASSERT_EQ(PKD_OK, r.code);
        EXPECT_EQ(expected, Flatten(r.items));
        EXPECT_EQ((int64_t)whole.bytes.size(), r.total);
    }
}

// An output that fails part-way: the run stops with the failure and
// aborts the item; nothing leaks.
TEST_F(PackageDataTest, FailingOutputStopsTheRun)
{
    int64_t handles = HeapHandlesInUse();
    TestOutput out;
    out.limit = 100;
    WriteResult w = Write(SampleItems(), out);
    EXPECT_EQ(PKD_NO_MEMORY, w.code);
    EXPECT_EQ(handles, HeapHandlesInUse());
}

// Every item end passes the steps' codes on: with a data stream left open
// and the window past its limit, the end asks for a flush (the run stops
// in its flush-before-end state when the output blocks), and the end after
// the flush closes the item once.
TEST_F(PackageDataTest, ItemEndAfterAFlushIsWrittenOnce)
{
    std::vector<Item> items = {{Bytes(std::string(3000, 'v')), Data(std::string(1008, 'd'))}, {Int(1)}};
    TestOutput output;
    output.block = true;
    PkdWriter writer;
    PkdWriterOps ops;
    TestProducer producer(&items);
    producer.last = 0;
    ASSERT_EQ(1, PkdWriter_Init(&writer, &ops, TestOutput::Take, &output));
    PkdTransfer transfer;
    ASSERT_EQ(1, PkdFile_BeginTransfer(&transfer, &producer.base, &ops));
    std::vector<uint32_t> stops;
    int code;
    while ((code = PkdFile_RunWriter(&transfer)) == PKD_BLOCKED)
        stops.push_back(transfer.state & PKD_STATE_MASK);
    PkdWriter_Free(&writer);
    ASSERT_EQ(PKD_OK, code);
    EXPECT_NE(stops.end(), std::find(stops.begin(), stops.end(), 8u));
    EXPECT_EQ("00000003:27 00010001:3004 00020003:1008 00010002:0 00010003:4 ", Types(Chunks(output.bytes)));
    ReadResult r = Read({{Bytes(""), Data("")}, {Int(0)}}, TestInput{output.bytes});
    EXPECT_EQ(PKD_OK, r.code);
    EXPECT_EQ(Flatten(items), Flatten(r.items));
}

// Damaged images: every cut and every flipped byte ends the run without a
// crash, and the items read are exactly those wholly before the damage.
TEST_F(PackageDataTest, DamagedImagesKeepOnlyWhatCameBefore)
{
    std::vector<Item> items = SampleItems();
    WriteResult w = Write(items);
    ASSERT_EQ(PKD_OK, w.code);
    const std::string &image = w.bytes;
    // Where each item's chunks end: an item is whole once its last chunk is.
    std::vector<size_t> item_ends;
    {
        size_t at = 16;
        for (const Chunk &c : Chunks(image)) {
            at += 16 + c.length;
            if ((c.type >> 16) == 1 && (c.type & PKD_CHUNK_LAST))
                item_ends.push_back(at);
        }
    }
    ASSERT_EQ(items.size(), item_ends.size());
    int64_t handles = HeapHandlesInUse();
    for (size_t cut = 0; cut < image.size(); cut++) {
        ReadResult r = Read(items, TestInput{image.substr(0, cut)});
        size_t whole = 0;
        while (whole < item_ends.size() && item_ends[whole] <= cut)
            whole++;
        ASSERT_LE(r.items.size(), whole + 1) << cut;
        ASSERT_GE(r.items.size(), whole) << cut;
        std::vector<Item> kept(items.begin(), items.begin() + (long)whole);
        std::vector<Item> got(r.items.begin(), r.items.begin() + (long)whole);
        EXPECT_EQ(Flatten(kept), Flatten(got)) << cut;
        if (cut < 16 + 16 + 27) {
            EXPECT_EQ(PKD_FAIL, r.code) << cut;
        }
    }
    // Flips: in the file header's checked bytes the run fails; in a
    // chunk's length, checksum or payload the items before that chunk's
    // item are kept; type and reserved bytes are not covered by any
    // checksum, so there the run only has to end cleanly.
    std::vector<bool> covered(image.size(), false);
    {
        size_t at = 16;
        for (const Chunk &c : Chunks(image)) {
            // Chunks the reader passes over (item ends, continuations) are
            // not verified: damage there can only end the reading early.
            bool read = (c.type >> 16) != 1 || (c.type & PKD_CHUNK_START);
            for (size_t i = at + 4; read && i < at + 16 + c.length; i++)
                covered[i] = i < at + 12 || i >= at + 16;
            at += 16 + c.length;
        }
    }
    for (size_t at = 0; at < image.size(); at++) {
        std::string bad = image;
        bad[at] ^= 0x41;
        ReadResult r = Read(items, TestInput{bad});
        if (at < 14) {
            EXPECT_EQ(PKD_FAIL, r.code) << at;   // signature, version, byte 13
        }
        size_t whole = 0;
        while (whole < item_ends.size() && item_ends[whole] <= at)
            whole++;
        if (!covered[at]) {
            size_t n = std::min(whole, r.items.size());
            EXPECT_EQ(Flatten(std::vector<Item>(items.begin(), items.begin() + (long)n)),
                      Flatten(std::vector<Item>(r.items.begin(), r.items.begin() + (long)n))) << at;
            continue;
        }
        EXPECT_NE(PKD_OK, r.code) << at;
        ASSERT_LE(r.items.size(), whole + 1) << at;
        ASSERT_GE(r.items.size(), whole) << at;
        std::vector<Item> kept(items.begin(), items.begin() + (long)whole);
        std::vector<Item> got(r.items.begin(), r.items.begin() + (long)whole);
        EXPECT_EQ(Flatten(kept), Flatten(got)) << at;
    }
    EXPECT_EQ(handles, HeapHandlesInUse());
}

// A flipped payload byte fails the run when its chunk is reached, after
// the items before it were handed over.
TEST_F(PackageDataTest, FlippedPayloadFailsWhenReached)
{
    std::vector<Item> items = {{Int(1)}, {Int(2)}, {Int(3)}};
    WriteResult w = Write(items);
    ASSERT_EQ(PKD_OK, w.code);
    std::string bad = w.bytes;
    size_t third_payload = w.bytes.size() - 4;
    bad[third_payload] ^= 1;
    ReadResult r = Read(items, TestInput{bad});
    EXPECT_EQ(PKD_FAIL, r.code);
    EXPECT_EQ(Flatten({{Int(1)}, {Int(2)}}), Flatten(r.items));
    EXPECT_EQ(1, r.released_failure);
}

// Every allocation of a write and a read failing once: -6 from the run
// (never a success with a broken image), nothing leaks.
TEST_F(PackageDataTest, OutOfMemoryFailsTheRun)
{
    std::vector<Item> items = SampleItems();
    std::string image = Write(items).bytes;
    MemorySweep([&] {
        WriteResult w = Write(items);
        if (w.code == PKD_OK)
            EXPECT_EQ(image, w.bytes);
        else
            EXPECT_EQ(PKD_NO_MEMORY, w.code);
        return w.code == PKD_OK;
    });
    MemorySweep([&] {
        ReadResult r = Read(items, TestInput{image});
        if (r.code == PKD_OK)
            EXPECT_EQ(Flatten(items), Flatten(r.items));
        else
            EXPECT_EQ(PKD_NO_MEMORY, r.code);
        return r.code == PKD_OK;
    });
}

TEST_F(PackageDataTest, Adler32MatchesZlib)
{
    std::string bytes(20000, 0);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = (char)(255 - i % 251);
    uint32_t ours = 1;
    for (size_t at = 0; at < bytes.size(); at += 777)
        ours = Adler32_Update(ours, bytes.data() + at, (int32_t)std::min<size_t>(777, bytes.size() - at));
    EXPECT_EQ((uint32_t)adler32(1, (const Bytef *)bytes.data(), (uInt)bytes.size()), ours);
    EXPECT_EQ(5u, Adler32_Update(5, nullptr, 10));
    EXPECT_EQ(5u, Adler32_Update(5, "x", 0));
}

}  // namespace
