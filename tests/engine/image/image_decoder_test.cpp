// image_decoder_test.cpp: the built-in image decoders (GIF with its LZW
// decoder, BMP, ICO, WBMP), their registration and the built-in icons;
// the oracle runs of the JPEG, PNG and MNG decoders as well.
//
// Frames are compared with outside decoders by decoder_oracle.py (Pillow,
// ImageMagick, netpbm, the GIF suite's own frames) through qvimage; the
// cases here build small streams by hand for what an oracle cannot show:
// rows complete, changed bands, loop counts, streaming and refusals.
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/core/engine_context.h"
#include "engine/image/gif_lzw.h"
#include "engine/image/image_decoder.h"
#include "support/heap_count.h"
#include "support/image_decode.h"
#include "decoder_fixture.h"
#include "support/test_host.h"
#include "support/command_output.h"
#include "support/test_paths.h"
#include "support/scratch_folder.h"
#include "support/shell_quote.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- A GIF writer ----

// Writes codes least significant bit first, widening as a decoder does.
struct CodeWriter {
    // root is the bit size of the literal codes, so 1 << root is the clear code and the one after
    // it the end code. next is the first free table entry; previous is -1 until a literal follows
    // a clear code, because the first code after a clear defines no entry.
    int root, width, next, previous = -1;
    uint32_t bits = 0;
    int count = 0;
    Bytes out;
    explicit CodeWriter(int size) : root(size), width(size + 1), next((1 << size) + 2) {}
    // The code goes out at the current width first, and the table state moves afterwards, in step
    // with what a decoder learns from the same code. With root 2 after a clear, next is 6 and the
    // width 3. The first code defines nothing, the second fills entry 6, the third fills entry 7
    // and raises the width, so the fourth is the first written with 4 bits.
    void Put(int code)
    {
        bits |= (uint32_t)code << count;
        count += width;
        while (count >= 8) {
            out.push_back((uint8_t)bits);
            bits >>= 8;
            count -= 8;
        }
        if (code == 1 << root) {
            width = root + 1;
            next = (1 << root) + 2;
            previous = -1;
        } else if (previous < 0) {
            previous = code;
        } else {
            // At 4096 entries the table is full: next and the 12-bit width stay as they are until
            // a clear code is put.
            if (next < 4096) {
                if (next == (1 << width) - 1 && width < 12)
                    width++;
                next++;
            }
            previous = code;
        }
    }
    Bytes Finish()
    {
        // Put leaves at most 7 bits over. They go out as one last byte whose unused high bits are
        // zero, and a decoder may read those as further codes if no end code came before them.
        if (count)
            out.push_back((uint8_t)bits);
        return out;
    }
};

// Cuts the data into runs of at most 255 bytes, each behind its length byte, then ends with a zero
// length. 300 bytes become 1 + 255 + 1 + 45 and the terminator, 303 in all. Empty data gives the
// terminator alone.
Bytes SubBlocks(const Bytes &data, bool terminator = true)
{
    Bytes out;
    for (size_t i = 0; i < data.size(); i += 255) {
        size_t n = std::min<size_t>(255, data.size() - i);
        out.push_back((uint8_t)n);
        out.insert(out.end(), data.begin() + i, data.begin() + i + n);
    }
    if (terminator)
        out.push_back(0);
    return out;
}

// Indices as literal codes, a clear code before the width would grow.
Bytes LiteralCodes(int size, const Bytes &indices, size_t stop_at = (size_t)-1, bool end = true)
{
    // Two fewer literals than the clear code's value keep the width from growing. For size 2 that
    // is two pixels per clear code, so each pair of pixels takes three codes of 3 bits, 9 bits
    // together. Tests further down compute cut positions from this figure, so changing it moves
    // their cuts.
    CodeWriter w(size);
    const int clear = 1 << size, per_clear = clear - 2;
    // Starting as if a run were full makes the first pixel bring its own clear code. With no
    // pixels at all, no clear code is written either.
    int run = per_clear;
    for (size_t i = 0; i < indices.size() && i < stop_at; i++) {
        if (run == per_clear) {
            w.Put(clear);
            run = 0;
        }
        w.Put(indices[i]);
        run++;
    }
    if (end)
        w.Put(clear + 1);
    return w.Finish();
}

// Low byte first, as GIF stores its 16-bit fields; bits above 16 are dropped.
void U16(Bytes &b, int v)
{
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}

// Builds a GIF by appending blocks in call order, so Control must come right before the Image it
// is meant for. The calls return the object itself and can be chained. Tests that need a stream
// without its trailer take b instead of calling Done.
struct Gif {
    Bytes b;
    Gif(int sw, int sh, int table_bits = 1)   // global table of 2 << bits entries: colour i = 0x0i0i0i x 16
    {
        for (char c : std::string("GIF89a"))
            b.push_back((uint8_t)c);
        U16(b, sw);
        U16(b, sh);
        // The high bit announces a global colour table and the low three bits give its size.
        // table_bits 1 means 4 entries or 12 bytes, so the first block starts at offset 13 + 12 =
        // 25, a sum several tests rely on.
        b.push_back((uint8_t)(0x80 | table_bits));
        b.push_back(0);
        b.push_back(0);
        for (int i = 0; i < (2 << table_bits); i++)
            for (int k = 0; k < 3; k++)
                b.push_back((uint8_t)(16 * i + k));
    }
    // Writes the looping application extension: an 11-byte name block, then a 3-byte block holding
    // 1 and the count. The count is the raw value in the file; the number of plays a decoder makes
    // of it is tested in GifLoopCountsAndDelays.
    Gif &Loop(int n)
    {
        Bytes ext = {0x21, 0xFF, 11};
        for (char c : std::string("NETSCAPE2.0"))
            ext.push_back((uint8_t)c);
        ext.push_back(3);
        ext.push_back(1);
        U16(ext, n);
        ext.push_back(0);
        b.insert(b.end(), ext.begin(), ext.end());
        return *this;
    }
    // Disposal sits from bit 2 up and bit 0 says whether the transparent index counts, so disposal
    // 2 with index 0 packs to 9. The delay is in hundredths of a second. A negative transparent
    // leaves the bit clear and writes 0 as the index.
    Gif &Control(int disposal, int delay, int transparent = -1)
    {
        b.insert(b.end(), {0x21, 0xF9, 4, (uint8_t)(disposal << 2 | (transparent >= 0))});
        U16(b, delay);
        b.push_back((uint8_t)(transparent < 0 ? 0 : transparent));
        b.push_back(0);
        return *this;
    }
    // stop_at and end shorten the code data while the descriptor keeps the full width and height,
    // which is how the tests build pictures that promise more rows than they deliver. For
    // interlaced images the indices must already be in pass order, as nothing here reorders them.
    Gif &Image(int l, int t, int w, int h, const Bytes &indices, bool interlaced = false,
               size_t stop_at = (size_t)-1, bool end = true)
    {
        b.push_back(0x2C);
        U16(b, l);
        U16(b, t);
        U16(b, w);
        U16(b, h);
        // Only the interlace bit is ever set. The bit for a local colour table stays clear, so the
        // image uses the global one.
        b.push_back(interlaced ? 0x40 : 0);
        b.push_back(2);
        Bytes data = SubBlocks(LiteralCodes(2, indices, stop_at, end));
        b.insert(b.end(), data.begin(), data.end());
        return *this;
    }
    Bytes Done()
    {
        b.push_back(0x3B);
        return b;
    }
};

// The 32-bit word expected for palette entry i of Gif, with a zero top byte: Colour(1) is
// 0x00101112. Even entry 0, 0x00000102, therefore differs from 0xff000000, the value the tests
// expect where nothing was drawn.
uint32_t Colour(int index) { return (uint32_t)(16 * index) << 16 | (uint32_t)(16 * index + 1) << 8 | (16 * index + 2); }

// Calls f for every pixel, row by row from the top. The result is cut to a byte.
Bytes Indices(int w, int h, std::function<int(int, int)> f)
{
    Bytes out;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            out.push_back((uint8_t)f(x, y));
    return out;
}

// ---- Fixture ----

class ImageDecoderTest : public DecoderFixture {
protected:
    ImageDecoderTest() : DecoderFixture(4 << 20) {}
};

// ---- Frames against outside decoders ----

class DecoderOracle : public ::testing::TestWithParam<const char *> {};

// Runs one group of the Python oracle and judges it by exit status and text. The error stream is
// merged in so that a failure shows the script's own message. The last check demands at least one
// "ok ", because a script that compared nothing would pass the other two.
TEST_P(DecoderOracle, FramesEqualTheOutsideDecoder)
{
    // The group's name is part of the folder, so that groups do not share a work folder.
    std::string work = TestHost_TempDir() + "/qvimage-" + GetParam();
    std::string command = "/usr/bin/python3 " + TestPaths_Source() + "/tests/engine/image/decoder_oracle.py " +
                          TestPaths_Tools() + "/qvimage " + TestPaths_Data() + " " + work + " " + GetParam() + " 2>&1";
    int status;
    std::string out = CommandOutput(command, &status);
    EXPECT_EQ(0, status) << out;
    EXPECT_EQ(std::string::npos, out.find("FAIL")) << out;
    EXPECT_NE(std::string::npos, out.find("ok ")) << out;
}

// The oracle runs use the test host's temporary folder without starting the
// host: the folder must still go when the program ends. The program run is
// this one again, with only the step below.
TEST(DecoderOracleFolder, GoesWhenTheProgramEndsWithoutAHost)
{
    ScratchFolder note("qvimage-note");
    ASSERT_FALSE(note.path.empty());
    // The note lives in this test's own scratch folder, since the folder under test must be gone
    // by the time the note is read.
    const std::string file = note.path + "/folder";
    int status = -1;
    // The program is named through this process's number, because /proc/self would mean whichever
    // process opens the path. The filter picks the one disabled step, which needs the extra flag
    // to run at all. Its folder's name comes back through the note file named in the environment.
    std::string out = CommandOutput("QV_TEMP_NOTE=" + ShellQuote(file) +
                                        " /proc/" + std::to_string(getpid()) + "/exe --gtest_also_run_disabled_tests"
                                        " --gtest_filter=DecoderOracleFolder.DISABLED_UsesTheFolder 2>&1",
                                    &status);
    ASSERT_EQ(0, status) << out;
    std::ifstream in(file);
    std::string dir;
    std::getline(in, dir);
    // An absolute path must have been read before its absence means anything: an empty line would
    // also fail access below and pass as a folder that was removed.
    ASSERT_EQ(0u, dir.find('/')) << "the program named no folder\n" << out;
    EXPECT_NE(0, access(dir.c_str(), F_OK)) << "left behind: " << dir;
}

// Disabled so that a normal run skips it; without QV_TEMP_NOTE it fails. It never starts a host
// and leaves a file behind in the folder, so the clean-up at program end has to cope with a folder
// that is not empty.
TEST(DecoderOracleFolder, DISABLED_UsesTheFolder)
{
    const char *file = getenv("QV_TEMP_NOTE");
    ASSERT_NE(nullptr, file);
    std::string dir = TestHost_TempDir();
    std::ofstream(file) << dir << "\n";
    std::ofstream(dir + "/work") << "x";
}

// Each value is both the group handed to the script and the end of the test's name, so a new group
// must consist of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Groups, DecoderOracle,
                         ::testing::Values("gif", "suite", "bmp", "bmpsuite", "ico", "wbmp", "scale",
                                           "lzw", "jpeg", "png", "pngsuite", "pngbad", "mng", "cut"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param);
                         });

// ---- Registry and shared operations ----

TEST_F(ImageDecoderTest, SetHoldsTheBuiltInRecords)
{
    const ImageDecoder *gif = ImageDecoders_Find(set, IMAGE_TYPE_GIF);
    ASSERT_NE(nullptr, gif);
    EXPECT_EQ(GifDecoder_SetOption, gif->option);
    // The cast relies on the GIF record starting with its ImageDecoder part. The two values show
    // up again as frame delays: a stored delay of 5 becomes 50, and a stored 0 becomes 100.
    const GifDecoderRecord *record = (const GifDecoderRecord *)gif;
    EXPECT_EQ(10, record->delay_unit_ms);
    EXPECT_EQ(100, record->default_delay_ms);
    for (int32_t type : {IMAGE_TYPE_WBMP, IMAGE_TYPE_BMP, IMAGE_TYPE_ICO}) {
        const ImageDecoder *d = ImageDecoders_Find(set, type);
        ASSERT_NE(nullptr, d);
        // ICO's destroy frees the PNG decoder's instance of a PNG entry too.
        EXPECT_EQ(type == IMAGE_TYPE_ICO ? IcoDecoder_Destroy : BlockRecord_Free, d->destroy);
        EXPECT_EQ(Decoder_NoOption, d->option);
        EXPECT_EQ(Decoder_DiscardFrame, d->discard_frame);
    }
    // The ICO record must point at the PNG record of this same set, not at a copy.
    EXPECT_EQ(&set->png, ((const IcoDecoderRecord *)ImageDecoders_Find(set, IMAGE_TYPE_ICO))->png);
    for (int32_t type : {0, 17, -2})
        EXPECT_EQ(nullptr, ImageDecoders_Find(set, type));
    PixelRect r = {1, 2, 3, 4};
    // The refusal is -1 with or without a rectangle, whereas the GIF decoder's option answers 0
    // when it takes one.
    EXPECT_EQ(-1, Decoder_NoOption(nullptr, &r));
    EXPECT_EQ(-1, Decoder_NoOption(nullptr, nullptr));
}

// Starting an engine context must fill the page module registry with exactly these seven types in
// this order. Pointers are compared with the context's own set, not the fixture's, as the two sets
// are separate.
TEST_F(ImageDecoderTest, EngineStartRegistersTheRecordsInOrder)
{
    EngineContext ctx;
    ASSERT_EQ(1, EngineContext_Init(&ctx));
    const int32_t types[7] = {15, 16, 18, 20, 38, 19, 84};
    ASSERT_EQ(7, ctx.page_modules.decoder_count);
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(types[i], ctx.page_modules.decoders[i].content_type);
        EXPECT_EQ(ImageDecoders_Find(ctx.image_decoders, types[i]), ctx.page_modules.decoders[i].decoder)
            << types[i];
        // Needed besides the comparison above, which would also hold if the lookup and the
        // registry both gave null.
        EXPECT_NE(nullptr, ctx.page_modules.decoders[i].decoder) << types[i];
    }
    EXPECT_EQ(GifDecoder_Decode, ImageDecoder_Find(&ctx.page_modules, 15)->decoder->decode);
    EngineContext_Term(&ctx);
}

TEST_F(ImageDecoderTest, BuiltinIconDecodesRealGifs)
{
    // The stream has 184 bytes. 25 are header and palette, 11 the descriptor and code size. The
    // 256 pixels take 1152 bits and the end code 3 more, 145 bytes, with a length byte and a
    // terminator around them, and the trailer is the last byte. That leaves room for the padding
    // to 230.
    Bytes icon = Gif(16, 16).Image(0, 0, 16, 16, Indices(16, 16, [](int x, int y) { return (x + y) % 4; })).Done();
    ASSERT_LE(icon.size(), 230u);
    icon.resize(230, 0);   // trailing bytes after the trailer are never read
    EngineContext ctx;
    ASSERT_EQ(1, EngineContext_Init(&ctx));
    ASSERT_EQ(1, Engine_SetBuiltinIcon(&ctx, 0, icon.data(), (int32_t)icon.size()));
    HeapHandle first = (HeapHandle)ctx.page_modules.icons[0];
    ASSERT_NE(nullptr, first);
    ImageFrame f = Frame(first, 0);
    EXPECT_EQ(16, f.width);
    EXPECT_EQ(16, f.height);
    EXPECT_TRUE(f.flags & IMAGE_FRAME_CONVERTED);   // finished into the display format
    // The picture covers its screen without transparency, which gives format 1 before conversion,
    // hence entry 1 of the display formats.
    EXPECT_EQ(set->format_map.display[1], f.format);

    Bytes corrupt = icon;
    corrupt[13 + 12] = 0x77;   // the image's block introducer becomes none
    // A failed load must leave the slot as it was: the handle of the first icon is still there
    // afterwards.
    EXPECT_EQ(0, Engine_SetBuiltinIcon(&ctx, 0, corrupt.data(), (int32_t)corrupt.size()));
    EXPECT_EQ(first, ctx.page_modules.icons[0]);

    // Slot 3 is refused before any decoder runs.
    PageModuleRegistry copy = ctx.page_modules;
    // The handle count is taken just before the refused call, so any block that call left
    // allocated would show as a difference.
    const int64_t blocks = HeapHandlesInUse();
    EXPECT_EQ(0, Engine_SetBuiltinIcon(&ctx, 3, icon.data(), (int32_t)icon.size()));
    EXPECT_EQ(0, std::memcmp(&copy, &ctx.page_modules, sizeof copy));
    EXPECT_EQ(blocks, HeapHandlesInUse());
    EngineContext_Term(&ctx);
}

// ---- LZW ----

TEST_F(ImageDecoderTest, LzwInitSetsCodesAndRefusesTwelveBits)
{
    // Codes start one bit wider than the size given, and 12 bits is the widest code. Size 11 is
    // therefore the largest accepted, and 12 would need 13 bits. For size 2 the literals are 0 to
    // 3, followed by clear 4, end 5 and first free code 6, all read with 3 bits under mask 7.
    LzwDecoder lzw;
    EXPECT_EQ(0, Lzw_Init(&lzw, 12));
    EXPECT_EQ(0, Lzw_Init(&lzw, 13));
    ASSERT_EQ(1, Lzw_Init(&lzw, 2));
    EXPECT_EQ(4, lzw.clear_code);
    EXPECT_EQ(5, lzw.end_code);
    EXPECT_EQ(6, lzw.next_code);
    EXPECT_EQ(3, lzw.code_width);
    EXPECT_EQ(7u, lzw.code_mask);
    ASSERT_EQ(1, Lzw_Init(&lzw, 11));
    EXPECT_EQ(12, lzw.code_width);
}

// Decodes a whole code stream of one sub-block run; the strings in order.
Bytes DecodeCodes(int size, const Bytes &packed, int *last)
{
    Bytes data = SubBlocks(packed);
    LzwDecoder lzw;
    Lzw_Init(&lzw, size);
    static uint8_t stack[LZW_CODES];
    // The decoder moves position forward itself, so the same variable has to be passed to each
    // call.
    int64_t position = 0;
    Bytes out;
    for (;;) {
        *last = Lzw_DecodeBlock(&lzw, data.data(), &position, (int64_t)data.size(), stack, 1);
        // Anything but a string ends the loop, be it the end code or an error; the caller tells
        // them apart through last.
        if (*last != LZW_STRING)
            return out;
        // A string lies on the stack last byte first, so it is read from output_count - 1 down to
        // 0.
        for (int i = lzw.output_count; i > 0; i--)
            out.push_back(stack[i - 1]);
    }
}

// Fills the table with the help of CodeWriter, then checks that codes are still read with 12 bits
// and no entry is added until a clear code resets both.
TEST_F(ImageDecoderTest, LzwTableFullKeepsTwelveBitsUntilClear)
{
    CodeWriter w(8);
    w.Put(256);
    Bytes want;
    // With size 8 the first free code is 258, so 4096 - 258 = 3838 definitions fill the table. One
    // more code comes first because the code right after a clear defines nothing: 3839 codes, each
    // decoding to a single 7.
    for (int i = 0; i < 1 + (4096 - 258); i++) {   // each code after the first defines one
        w.Put(7);
        want.push_back(7);
    }
    // These two checks are about the writer: if it had not reached a full table here, the rest
    // would test something else.
    ASSERT_EQ(4096, w.next);
    ASSERT_EQ(12, w.width);
    w.Put(4095);   // the last code defined: 7, 7
    w.Put(3);      // still read with 12 bits, no code added
    w.Put(256);    // clear: back to 9 bits
    w.Put(5);
    w.Put(258);    // the next free code right after a definition: 5, 5
    w.Put(257);
    // In order: 7, 7 from code 4095, then 3, then 5 after the clear, then 5, 5 from code 258,
    // which stands for the previous string followed by its own first byte.
    want.insert(want.end(), {7, 7, 3, 5, 5, 5});
    int last;
    EXPECT_EQ(want, DecodeCodes(8, w.Finish(), &last));
    EXPECT_EQ(LZW_END, last);
}

// With size 2 the clear code is 4 and the first free code 6. After 4 and 1, code 6 would still be
// allowed, meaning the previous string plus its first byte, but 7 lies one beyond it. Directly
// after a clear even 6 is impossible, as there is no previous string to extend.
TEST_F(ImageDecoderTest, LzwRefusesImpossibleCodes)
{
    struct Case {
        const char *name;
        Bytes codes;
    } cases[] = {
        {"above the next free code", {4, 1, 7}},
        {"the next free code right after a clear", {4, 6}},
    };
    for (const Case &c : cases) {
        CodeWriter w(2);
        for (uint8_t code : c.codes)
            w.Put(code);
        int last;
        DecodeCodes(2, w.Finish(), &last);
        EXPECT_EQ(LZW_BAD, last) << c.name;
    }
}

// The 30 pixels take 135 bits and the end code 3 more, so the data is one sub-block of 18 bytes,
// 20 with its length and terminator. The first part offers it byte by byte with the last argument
// 0, the second part gives a cut block with it set to 1.
TEST_F(ImageDecoderTest, LzwResumesInsideASubBlockSplitAcrossCalls)
{
    Bytes indices = Indices(30, 1, [](int x, int) { return x % 3; });
    Bytes data = SubBlocks(LiteralCodes(2, indices));
    LzwDecoder lzw;
    Lzw_Init(&lzw, 2);
    uint8_t stack[LZW_CODES];
    int64_t position = 0;
    Bytes out;
    int64_t end = 3;   // the first sub-block is cut
    int r = Lzw_DecodeBlock(&lzw, data.data(), &position, end, stack, 0);
    EXPECT_EQ(LZW_MORE, r);
    // The position stays on the length byte, so the caller must offer the same sub-block again
    // once more of it has come.
    EXPECT_EQ(0, position);
    // Each round offers one byte more from the same start. Decoder and position carry over between
    // rounds, and nothing may be lost or given twice.
    for (end = 3; end <= (int64_t)data.size(); end++) {
        while ((r = Lzw_DecodeBlock(&lzw, data.data(), &position, end, stack, 0)) == LZW_STRING)
            for (int i = lzw.output_count; i > 0; i--)
                out.push_back(stack[i - 1]);
        if (r == LZW_END)
            break;
        ASSERT_EQ(LZW_MORE, r);
    }
    EXPECT_EQ(indices, out);
    // Cut off in final data, the sub-block is read as far as it goes.
    Lzw_Init(&lzw, 2);
    position = 0;
    out.clear();
    // Four bytes are the length and 3 bytes of codes. Their 24 bits hold eight codes, three of
    // them clears and five of them pixels. The checks below ask for no exact count, just that at
    // least two pixels came, that they match the start of the picture, and that the result is an
    // error rather than a wait.
    while ((r = Lzw_DecodeBlock(&lzw, data.data(), &position, 4, stack, 1)) == LZW_STRING)
        for (int i = lzw.output_count; i > 0; i--)
            out.push_back(stack[i - 1]);
    EXPECT_EQ(LZW_BAD, r);
    EXPECT_EQ(Bytes(indices.begin(), indices.begin() + out.size()), out);
    EXPECT_GE(out.size(), 2u);
}

// ---- GIF ----

TEST_F(ImageDecoderTest, GifProbe)
{
    // The probe needs the first 13 bytes, the signature and the screen size, so the 1 x 1 image
    // behind them plays no part. The size reported is that of the screen, 300 x 200.
    Bytes gif = Gif(300, 200).Image(0, 0, 1, 1, {1}).Done();
    int32_t w = 0, h = 0;
    // A total of -1 means the length is not known, and a limit of -1 that there is none. Twelve
    // bytes are a refusal when they are the whole file and a request for more otherwise. With both
    // limits the size becomes exactly those limits; with a width of 30 alone the height follows in
    // proportion, 200 * 30 / 300 = 20.
    struct Case {
        const char *name;
        int32_t available, total, max_w, max_h;
        int result, w, h;
    } cases[] = {
        {"12 bytes that are all", 12, 12, -1, -1, PROBE_NO, 0, 0},
        {"12 bytes of more", 12, (int32_t)gif.size(), -1, -1, PROBE_NEED_MORE, 0, 0},
        {"12 bytes, length unknown", 12, -1, -1, -1, PROBE_NEED_MORE, 0, 0},
        {"13 bytes", 13, -1, -1, -1, PROBE_MATCH, 300, 200},
        {"fitted", 13, -1, 150, 150, PROBE_MATCH, 150, 150},
        {"fitted by width", 13, -1, 30, -1, PROBE_MATCH, 30, 20},
    };
    for (const Case &c : cases) {
        w = h = 0;
        EXPECT_EQ(c.result, GifDecoder_Probe(gif.data(), c.available, c.total, c.max_w, c.max_h, &w, &h)) << c.name;
        EXPECT_EQ(c.w, w) << c.name;
        EXPECT_EQ(c.h, h) << c.name;
    }
    // This turns the signature into GIF88a, which is refused although the rest of the header is
    // intact. Below, a screen width of 0 is refused as well.
    Bytes bad = gif;
    bad[4] = '8';
    EXPECT_EQ(PROBE_NO, GifDecoder_Probe(bad.data(), 13, -1, -1, -1, &w, &h));
    Bytes empty = gif;
    empty[6] = empty[7] = 0;
    EXPECT_EQ(PROBE_NO, GifDecoder_Probe(empty.data(), 13, -1, -1, -1, &w, &h));
}

// A count of n in the file gives n + 1 plays, so 2 becomes 3, while 0 stays 0 and means without
// end. A maximum then caps both: 9 with a maximum of 4 gives 4, and an endless loop with a maximum
// of 5 gives 5. A picture with a single frame reports -2 whatever count it carries.
TEST_F(ImageDecoderTest, GifLoopCountsAndDelays)
{
    Bytes one = {1};
    struct Case {
        const char *name;
        Bytes gif;
        int32_t max_loops;
        int32_t loops;
    } cases[] = {
        {"count 0 is for ever", Gif(1, 1).Loop(0).Image(0, 0, 1, 1, one).Image(0, 0, 1, 1, one).Done(), -1, 0},
        {"count 0 with a maximum", Gif(1, 1).Loop(0).Image(0, 0, 1, 1, one).Image(0, 0, 1, 1, one).Done(), 5, 5},
        {"count 2 plays three times", Gif(1, 1).Loop(2).Image(0, 0, 1, 1, one).Image(0, 0, 1, 1, one).Done(), -1, 3},
        {"count above the maximum", Gif(1, 1).Loop(9).Image(0, 0, 1, 1, one).Image(0, 0, 1, 1, one).Done(), 4, 4},
        {"a second block changes nothing", Gif(1, 1).Loop(2).Loop(7).Image(0, 0, 1, 1, one).Image(0, 0, 1, 1, one).Done(), -1, 3},
        {"still picture", Gif(1, 1).Image(0, 0, 1, 1, one).Done(), -1, -2},
        {"still picture with a count", Gif(1, 1).Loop(3).Image(0, 0, 1, 1, one).Done(), -1, -2},
        {"animation without a count", Gif(1, 1).Image(0, 0, 1, 1, one).Image(0, 0, 1, 1, one).Done(), -1, 1},
    };
    for (const Case &c : cases) {
        // The maximum belongs to the set, which all decodes of this test share, hence the return
        // to -1 after the loop.
        set->format_map.max_loops = c.max_loops;
        DecodeRun run = Decode(c.gif, IMAGE_TYPE_GIF);
        ASSERT_NE(nullptr, run.image) << c.name;
        EXPECT_EQ(DECODE_DONE, run.result) << c.name;
        EXPECT_EQ(c.loops, Record(run.image).loop_count) << c.name;
    }
    set->format_map.max_loops = -1;
    Bytes gif = Gif(1, 1).Control(0, 0).Image(0, 0, 1, 1, one).Control(0, 5).Image(0, 0, 1, 1, one).Done();
    DecodeRun run = Decode(gif, IMAGE_TYPE_GIF);
    EXPECT_EQ(100, Frame(run.image, 0).delay);
    EXPECT_EQ(50, Frame(run.image, 1).delay);
}

// Places a 20 x 15 image at 10, 10 on a 40 x 30 screen. The frame has the size of the screen, and
// what the image does not cover keeps the cleared value 0xff000000.
TEST_F(ImageDecoderTest, GifImageInsideTheScreen)
{
    Bytes gif = Gif(40, 30).Image(10, 10, 20, 15, Indices(20, 15, [](int x, int y) { return (x ^ y) & 3; })).Done();
    const ImageDecoder *d = ImageDecoders_Find(set, IMAGE_TYPE_GIF);
    HeapHandle image = NewImage();
    HeapHandle inst = d->create(d);
    // Data up to the first sub-block's length byte: the frame is set up,
    // no pixel is decoded yet.
    const int32_t head = 13 + 12 + 10 + 1;
    EXPECT_EQ(DECODE_MORE_DATA, d->decode(inst, image, gif.data(), head, (int32_t)gif.size(), -1, -1));
    ImageFrame f = Frame(image, 0);
    // Format 2 is what a frame gets when its image leaves part of the screen uncovered. The ten
    // rows above the image can no longer change, so they count as complete and changed before any
    // pixel has been decoded.
    EXPECT_EQ(2, f.format);
    EXPECT_EQ(40, f.width);
    EXPECT_EQ(10, f.rows_complete);
    EXPECT_EQ(0, f.first_changed_row);
    EXPECT_EQ(10, f.changed_row_count);
    // One call finishes the frame and the next one reaches the trailer, so the two results come
    // from separate calls with the same data.
    EXPECT_EQ(DECODE_FRAME, d->decode(inst, image, gif.data(), (int32_t)gif.size(), (int32_t)gif.size(), -1, -1));
    EXPECT_EQ(DECODE_DONE, d->decode(inst, image, gif.data(), (int32_t)gif.size(), (int32_t)gif.size(), -1, -1));
    d->destroy(inst);
    std::vector<uint32_t> px = Pixels(image, 0);
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 40; x++) {
            bool inside = x >= 10 && x < 30 && y >= 10 && y < 25;
            uint32_t want = inside ? Colour(((x - 10) ^ (y - 10)) & 3) : 0xff000000u;
            ASSERT_EQ(want, px[y * 40 + x]) << x << "," << y;
        }
    EXPECT_TRUE(Frame(image, 0).flags & IMAGE_FRAME_COMPLETE);
    // Covering the screen without transparency: format 1.
    DecodeRun run = Decode(Gif(4, 4).Image(0, 0, 4, 4, Bytes(16, 1)).Done(), IMAGE_TYPE_GIF);
    EXPECT_EQ(1, Frame(run.image, 0).format);
}

// Decodes a 16 x 16 picture at 8 x 8 and keeps the part from column 2 and row 1 on. The clip asks
// for 20 rows, of which 7 exist below row 1, so the frames are 5 x 7. The option is set before the
// first decode call.
TEST_F(ImageDecoderTest, GifClipKeepsPartOfTheScaledPicture)
{
    auto pattern = [](int x, int y) { return (x + 3 * y) % 4; };
    Bytes gif = Gif(16, 16).Image(0, 0, 16, 16, Indices(16, 16, pattern))
                    .Control(2, 1).Image(0, 0, 16, 16, Bytes(256, 1))
                    .Image(0, 0, 2, 2, Bytes(4, 3)).Done();
    const ImageDecoder *d = ImageDecoders_Find(set, IMAGE_TYPE_GIF);
    HeapHandle image = NewImage();
    HeapHandle inst = d->create(d);
    PixelRect clip = {2, 1, 5, 20};   // cut to the 8 x 8 decoded picture
    EXPECT_EQ(0, d->option(inst, &clip));
    const int32_t n = (int32_t)gif.size();
    int r;
    // The done bit is tested rather than equality, as a failure carries that bit too; the loop
    // therefore ends on errors as well.
    do
        r = d->decode(inst, image, gif.data(), n, n, 8, 8);
    while (!(r & DECODE_DONE));
    d->destroy(inst);
    ImageFrame f = Frame(image, 0);
    ASSERT_EQ(5, f.width);
    ASSERT_EQ(7, f.height);
    std::vector<uint32_t> px = Pixels(image, 0);
    // Two GIF columns and two rows fall on each decoded pixel, and the later one overwrites the
    // earlier. Frame pixel 0, 0 is decoded pixel 2, 1, and that shows GIF pixel 5, 3.
    for (int y = 0; y < 7; y++)
        for (int x = 0; x < 5; x++)   // the later GIF pixel of each pair
            ASSERT_EQ(Colour(pattern(2 * (x + 2) + 1, 2 * (y + 1) + 1)), px[y * 5 + x]) << x << "," << y;
    // Disposal 2 clears the previous image's rectangle, scaled and moved by
    // the clip origin: the whole frame; the third image lands outside it.
    px = Pixels(image, 2);
    for (int y = 0; y < 7; y++)
        for (int x = 0; x < 5; x++)
            ASSERT_EQ(0xff000000u, px[y * 5 + x]) << x << "," << y;
}

// Pass 0 of an interlaced image brings every eighth row, and each of them is shown on the rows
// below it until later passes replace them. The picture is constant within bands of eight rows, so
// pass 0 alone must already give the final result.
TEST_F(ImageDecoderTest, GifInterlacedPassZeroShowsEveryRow)
{
    const int w = 5, h = 20;
    Bytes indices;   // in data order: pass 0 rows 0, 8, 16; then the rest
    Bytes order;
    // For 20 rows the passes bring 3, 2, 5 and 10 rows: 0, 8, 16, then 4, 12, then 2, 6, 10, 14,
    // 18, then the odd ones.
    for (int pass = 0; pass < 4; pass++)
        for (int y = (int[]){0, 4, 2, 1}[pass]; y < h; y += (int[]){8, 8, 4, 2}[pass])
            order.push_back((uint8_t)y);
    for (uint8_t y : order)
        for (int x = 0; x < w; x++)
            indices.push_back((uint8_t)((y / 8 + x) % 4));
    Bytes gif = Gif(w, h).Image(0, 0, w, h, indices, true, 3 * w, true).Done();
    DecodeRun run = Decode(gif, IMAGE_TYPE_GIF);
    ASSERT_NE(nullptr, run.image);
    ImageFrame f = Frame(run.image, 0);
    EXPECT_EQ(h, f.rows_complete);
    std::vector<uint32_t> px = Pixels(run.image, 0);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            ASSERT_EQ(Colour((y / 8 + x) % 4), px[y * w + x]) << x << "," << y;
    // Data cut after pass 0 with more to come: all rows count complete.
    Bytes cut = Gif(w, h).Image(0, 0, w, h, indices, true, 3 * w + 1, false).b;
    const ImageDecoder *d = ImageDecoders_Find(set, IMAGE_TYPE_GIF);
    HeapHandle image = NewImage();
    HeapHandle inst = d->create(d);
    // Leaving out the last byte drops the terminator. The 16 pixels before it take 8 * 9 = 72
    // bits, exactly 9 bytes, so all of them can be decoded: the 15 of pass 0 and one of the next
    // pass. The unknown total makes the decoder wait instead of failing.
    EXPECT_EQ(DECODE_MORE_DATA, d->decode(inst, image, cut.data(), (int32_t)cut.size() - 1, -1, -1, -1));
    EXPECT_EQ(h, Frame(image, 0).rows_complete);
    EXPECT_EQ(0, Frame(image, 0).first_changed_row);
    EXPECT_EQ(h, Frame(image, 0).changed_row_count);
    d->destroy(inst);
}

// The descriptor promises 64 rows but the end code comes after 640 pixels, which is ten rows. The
// other 54 rows must show the cleared value; memory left from the freed blocks would read as
// 0x5a5a5a5a.
TEST_F(ImageDecoderTest, GifEarlyEndCodeShowsNoOldMemory)
{
    // Poison the heap: blocks freed with a pattern are what a new frame
    // would show if it were not cleared.
    for (int i = 0; i < 8; i++) {
        // The size is that of a 64 x 64 frame at 4 bytes a pixel, so a new frame is likely to be
        // given one of these blocks.
        HeapHandle h = Heap_AllocHandle(64 * 64 * 4, 0);
        ASSERT_NE(nullptr, h);
        std::memset(Heap_Lock(h), 0x5a, 64 * 64 * 4);
        Heap_Unlock(h);
        Heap_FreeHandleAndBlock(h);
    }
    Bytes gif = Gif(64, 64).Image(0, 0, 64, 64, Bytes(64 * 64, 2), false, 64 * 10).Done();
    DecodeRun run = Decode(gif, IMAGE_TYPE_GIF);
    ASSERT_EQ(DECODE_DONE, run.result);
    std::vector<uint32_t> px = Pixels(run.image, 0);
    for (size_t i = 0; i < px.size(); i++)
        ASSERT_EQ(i < 640 ? Colour(2) : 0xff000000u, px[i]) << i;
}

// Fills freed heap blocks with a pattern: what a new frame would show
// where it was neither written nor cleared.
void PoisonHeap(int64_t bytes)
{
    // All eight blocks are held before the first is freed, so eight different blocks get the
    // pattern. Freeing each one at once could fill the same block eight times.
    std::vector<HeapHandle> blocks;
    for (int i = 0; i < 8; i++) {
        HeapHandle h = Heap_AllocHandle(bytes, 0);
        ASSERT_NE(nullptr, h);
        std::memset(Heap_Lock(h), 0x5a, (size_t)bytes);
        Heap_Unlock(h);
        blocks.push_back(h);
    }
    for (HeapHandle h : blocks)
        Heap_FreeHandleAndBlock(h);
}

// Frame 0 of a GIF image covering the screen after its first n stream
// pixels: each lands (scaled to fw x fh) on its row, or in pass 0..2 of an
// interlaced image on the rows below it too; the rest is cleared.
std::vector<uint32_t> CoveringFrameAfter(int sw, int sh, int fw, int fh, bool interlaced, const Bytes &stream,
                                         size_t n, int transparent)
{
    // Starts as a fully cleared frame, and stream pixels are then laid over it in the order they
    // arrive, so a later pixel landing on the same spot wins just as in the decoder.
    std::vector<uint32_t> e((size_t)fw * fh, 0xff000000u);
    std::vector<std::pair<int, int>> rows;   // GIF row and the rows it is written to
    if (!interlaced) {
        for (int y = 0; y < sh; y++)
            rows.push_back({y, 1});
    } else {
        // A row of pass 0 stands for the 8 rows up to the next one of its pass; passes 1 to 3
        // cover 4, 2 and 1 rows. Without the repeat the expected picture would have gaps after
        // pass 0.
        const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2}, repeat[4] = {8, 4, 2, 1};
        for (int p = 0; p < 4; p++)
            for (int y = start[p]; y < sh; y += step[p])
                rows.push_back({y, repeat[p]});
    }
    size_t k = 0;
    for (const auto &[y, repeat] : rows)
        for (int x = 0; x < sw; x++, k++) {
            if (k >= n || k >= stream.size())
                return e;
            // A transparent pixel is written as the cleared value rather than skipped, so it also
            // wipes an opaque one that fell on the same spot before it.
            const uint32_t c = stream[k] == transparent ? 0xff000000u : Colour(stream[k]);
            // Repeated rows stop at the bottom of the screen. When scaled, neighbours can share a
            // landing row: from 50 to 30 rows, GIF rows 2 and 3 both land on row 1, as 2 * 30 / 50
            // and 3 * 30 / 50 both round down to 1.
            for (int j = 0; j < repeat && y + j < sh; j++)
                e[(size_t)((y + j) * fh / sh) * fw + (size_t)x * fw / sw] = c;
        }
    return e;
}

// A GIF image covering the screen whose data stops early shows the
// pixels it reached and the rest cleared, over a heap of old patterns:
// stopped by an early end code, cut in final data, or waiting for data
// that has not come (whose later bytes then complete the frame).
TEST_F(ImageDecoderTest, GifCutCoveringImageShowsClearedPixelsPastItsData)
{
    // Each case is decoded three ways over the same pixels: ended early by an end code, cut with
    // the data declared final, and stopped for lack of data and later resumed. The expected frames
    // come from CoveringFrameAfter, never from another decode.
    const int sw = 70, sh = 50;
    const Bytes stream = Indices(sw, sh, [](int x, int y) { return (x * 3 + y * 5 + x * y) % 4; });
    struct Case {
        const char *name;
        bool interlaced;
        int tw, th, transparent;
        // Pixels kept, counted in stream order. Sixteen of them take 72 bits or 9 whole bytes, and
        // five more take 24 bits or 3 bytes, which is why the remainder must be 0 or 5. For
        // example 3 * 70 + 3 = 213 = 13 * 16 + 5. A new case has to keep to this.
        size_t stop_at;
    } cases[] = {
        {"rows, cut inside a row", false, -1, -1, -1, 1232},
        {"rows, cut at a row's end", false, -1, -1, -1, 8 * sw},
        {"rows, nothing decoded", false, -1, -1, -1, 0},
        {"rows, scaled to 40 x 30", false, 40, 30, -1, 1232},
        {"rows, scaled, cut on a row sharing its landing row", false, 40, 30, -1, 3 * sw + 3},
        {"rows, transparent index 1", false, -1, -1, 1, 1504},
        {"interlaced, cut in pass 0", true, -1, -1, -1, 3 * sw + 14},
        {"interlaced, scaled, cut in pass 0", true, 40, 30, -1, 2 * sw + 20},
        {"interlaced, cut in pass 2", true, -1, -1, -1, 16 * sw + 5},
        {"interlaced, transparent, cut in pass 0", true, -1, -1, 2, 5 * sw + 2},
    };
    const ImageDecoder *d = ImageDecoders_Find(set, IMAGE_TYPE_GIF);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The codes of the first stop_at pixels (3 bits each, a clear code
        // before every second pixel) fill whole bytes, so that the cut data
        // holds no padding bits a decoder would read as more codes.
        ASSERT_TRUE(c.stop_at % 16 == 0 || c.stop_at % 16 == 5);
        int fw = sw, fh = sh;
        Image_FitSize(&fw, &fh, c.tw, c.th);
        const std::vector<uint32_t> want =
            CoveringFrameAfter(sw, sh, fw, fh, c.interlaced, stream, c.stop_at, c.transparent);
        const std::vector<uint32_t> all =
            CoveringFrameAfter(sw, sh, fw, fh, c.interlaced, stream, stream.size(), c.transparent);
        // Takes and returns the builder by value, so every stream starts from its own copy. A
        // control block is added just for the cases with a transparent index.
        auto start = [&](Gif g) { return c.transparent >= 0 ? g.Control(0, 0, c.transparent) : g; };
        const Bytes early = start(Gif(sw, sh)).Image(0, 0, sw, sh, stream, c.interlaced, c.stop_at).Done();
        Bytes cut = start(Gif(sw, sh)).Image(0, 0, sw, sh, stream, c.interlaced, c.stop_at, false).b;
        cut.pop_back();   // no sub-block terminator: the data just stops
        const Bytes whole = start(Gif(sw, sh)).Image(0, 0, sw, sh, stream, c.interlaced).Done();
        // As large as an unscaled frame at 4 bytes a pixel.
        PoisonHeap(4 * sw * sh);
        // An early end code: the frame is complete with what it has.
        for (int32_t chunk : {0, -97}) {
            DecodeRun run = Decode(early, IMAGE_TYPE_GIF, chunk, c.tw, c.th);
            ASSERT_EQ(DECODE_DONE, run.result) << chunk;
            EXPECT_EQ(want, Pixels(run.image, 0)) << "early end code, chunk " << chunk;
        }
        // Cut in final data: the decoder stops with 3.
        for (int32_t chunk : {0, -97}) {
            DecodeRun run = Decode(cut, IMAGE_TYPE_GIF, chunk, c.tw, c.th);
            ASSERT_EQ(DECODE_FAILED, run.result) << chunk;
            EXPECT_EQ(want, Pixels(run.image, 0)) << "cut in final data, chunk " << chunk;
        }
        // Waiting for more, the data so far a part of the whole stream:
        // the decoder takes whole sub-blocks only, each code 3 bits (a
        // clear code before every second pixel); the pixels so far show
        // and the rest is cleared. The rest of the data then completes
        // the frame.
        const size_t blocks = c.stop_at * 9 / 16 / 255;
        // The 11 bytes are the image descriptor and the code size byte, so this is the offset of
        // the first sub-block's length.
        const size_t data_start = start(Gif(sw, sh)).b.size() + 11;
        // Each full sub-block takes 256 bytes with its length. The further 100 bytes begin the
        // next one without completing it, and the decoder must not use them yet.
        Bytes part(whole.begin(), whole.begin() + (long)(data_start + 256 * blocks + 100));
        size_t reached = 0;
        // bits is the position where the next pixel's code ends: 6 bits on when a clear code comes
        // first, 3 otherwise. For stop_at 1232 there are 2 whole sub-blocks, 4080 bits; 453 pairs
        // of 9 bits fit, so 906 pixels are reached and the next would end at bit 4083.
        for (size_t bits = 6; bits <= 8 * 255 * blocks; bits += reached % 2 ? 3 : 6)
            reached++;
        const std::vector<uint32_t> want_part =
            CoveringFrameAfter(sw, sh, fw, fh, c.interlaced, stream, reached, c.transparent);
        HeapHandle image = NewImage();
        HeapHandle inst = d->create(d);
        int r;
        while ((r = d->decode(inst, image, part.data(), (int32_t)part.size(), -1, c.tw, c.th)) == DECODE_PROGRESS) {
        }
        ASSERT_EQ(DECODE_MORE_DATA, r);
        EXPECT_EQ(want_part, Pixels(image, 0)) << "waiting for data, " << reached << " pixels";
        const int32_t n = (int32_t)whole.size();
        // The same decoder instance goes on with the complete stream, of which the first part was
        // a prefix. It must continue where it stopped and leave no cleared pixel that the stream
        // covers.
        while ((r = d->decode(inst, image, whole.data(), n, n, c.tw, c.th)) == DECODE_PROGRESS) {
        }
        EXPECT_EQ(DECODE_FRAME, r);
        EXPECT_EQ(all, Pixels(image, 0)) << "completed";
        d->destroy(inst);
    }
}

// A later frame whose disposal source holds no pixels (the caller
// discarded it) starts cleared, over a heap of old patterns.
TEST_F(ImageDecoderTest, GifFrameAfterADiscardedSourceStartsCleared)
{
    const int sw = 40, sh = 30;
    // The disposal is that of frame 0 and decides what frame 1 is built on: the old picture, a
    // cleared rectangle or the picture before. With the pixels of frame 0 gone, all four must give
    // the same result, the small image on a cleared screen.
    for (int disposal : {0, 1, 2, 3}) {
        SCOPED_TRACE(disposal);
        Bytes gif = Gif(sw, sh)
                        .Control(disposal, 1).Image(0, 0, sw, sh, Bytes(sw * sh, 1))
                        .Control(1, 1).Image(5, 6, 7, 8, Bytes(7 * 8, 2))
                        .Done();
        const ImageDecoder *d = ImageDecoders_Find(set, IMAGE_TYPE_GIF);
        HeapHandle image = NewImage();
        HeapHandle inst = d->create(d);
        const int32_t n = (int32_t)gif.size();
        int r;
        while ((r = d->decode(inst, image, gif.data(), n, n, -1, -1)) == DECODE_PROGRESS) {
        }
        ASSERT_EQ(DECODE_FRAME, r);
        Image_DiscardFrame(image, 0);   // not through the decoder: nothing is kept
        PoisonHeap(4 * sw * sh);
        while ((r = d->decode(inst, image, gif.data(), n, n, -1, -1)) == DECODE_PROGRESS) {
        }
        ASSERT_EQ(DECODE_FRAME, r);
        d->destroy(inst);
        const std::vector<uint32_t> px = Pixels(image, 1);
        // Checked before indexing, since Pixels returns an empty vector for a frame without
        // pixels.
        ASSERT_EQ((size_t)sw * sh, px.size());
        for (int y = 0; y < sh; y++)
            for (int x = 0; x < sw; x++) {
                const bool inside = x >= 5 && x < 12 && y >= 6 && y < 14;
                ASSERT_EQ(inside ? Colour(2) : 0xff000000u, px[(size_t)y * sw + x]) << x << "," << y;
            }
    }
}

// Frame 1 is undone by disposal 3, so frame 2 is drawn on frame 0 again, although frame 0 was
// discarded in between. This works when the discard goes through the decoder, which can then keep
// what it still needs; GifFrameAfterADiscardedSourceStartsCleared covers the discard behind its
// back.
TEST_F(ImageDecoderTest, GifDisposalThreeAfterADiscardedFrame)
{
    // The names stand for palette indices 1, 2 and 3 of the grey test palette, not for real
    // colours.
    Bytes red = Bytes(16, 1), blue = Bytes(4, 2), green = Bytes(4, 3);
    Bytes gif = Gif(4, 4)
                    .Control(1, 1).Image(0, 0, 4, 4, red)
                    .Control(3, 1).Image(1, 1, 2, 2, blue)
                    .Control(1, 1).Image(0, 0, 2, 2, green)
                    .Done();
    const ImageDecoder *d = ImageDecoders_Find(set, IMAGE_TYPE_GIF);
    HeapHandle image = NewImage();
    HeapHandle inst = d->create(d);
    const int32_t n = (int32_t)gif.size();
    EXPECT_EQ(DECODE_FRAME, d->decode(inst, image, gif.data(), n, n, -1, -1));
    d->discard_frame(inst, image, 0);   // frame 0 is the one disposal 3 restores
    EXPECT_EQ(0, Frame(image, 0).format);
    EXPECT_EQ(nullptr, Frame(image, 0).pixels);
    EXPECT_EQ(DECODE_FRAME, d->decode(inst, image, gif.data(), n, n, -1, -1));
    EXPECT_EQ(DECODE_FRAME, d->decode(inst, image, gif.data(), n, n, -1, -1));
    EXPECT_EQ(DECODE_DONE, d->decode(inst, image, gif.data(), n, n, -1, -1));
    d->destroy(inst);
    // Pixel 2, 2 belonged to the undone frame 1 and must show index 1 again; the top left 2 x 2
    // pixels are those of frame 2.
    std::vector<uint32_t> px = Pixels(image, 2);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(x < 2 && y < 2 ? Colour(3) : Colour(1), px[y * 4 + x]) << x << "," << y;
}

TEST_F(ImageDecoderTest, GifStreamsAlikeInAnyPieces)
{
    Bytes gif = Gif(23, 17, 2)
                    .Loop(1)
                    .Control(2, 3, 0).Image(2, 1, 15, 12, Indices(15, 12, [](int x, int y) { return (x * y) % 7; }))
                    .Control(3, 0, 5).Image(0, 0, 23, 17, Indices(23, 17, [](int x, int y) { return (x + 2 * y) % 8; }), true)
                    .Control(0, 7).Image(5, 5, 9, 9, Indices(9, 9, [](int x, int y) { return (x ^ y) % 5; }))
                    .Done();
    DecodeRun whole = Decode(gif, IMAGE_TYPE_GIF);
    ASSERT_EQ(DECODE_DONE, whole.result);
    const int32_t frames = Record(whole.image).frame_count;
    ASSERT_EQ(3, frames);
    // The decode in one piece is the reference. However the bytes are split, down to one at a
    // time, frames, delays, complete rows and loop count must come out the same.
    for (int32_t chunk : {1, 2, 7, -40, -300}) {
        DecodeRun run = Decode(gif, IMAGE_TYPE_GIF, chunk, -1, -1, (uint32_t)(chunk + 100));
        EXPECT_EQ(DECODE_DONE, run.result) << chunk;
        ASSERT_EQ(frames, Record(run.image).frame_count) << chunk;
        for (int32_t k = 0; k < frames; k++) {
            EXPECT_EQ(Pixels(whole.image, k), Pixels(run.image, k)) << chunk << " frame " << k;
            EXPECT_EQ(Frame(whole.image, k).delay, Frame(run.image, k).delay);
            EXPECT_EQ(Frame(whole.image, k).rows_complete, Frame(run.image, k).rows_complete);
        }
        EXPECT_EQ(Record(whole.image).loop_count, Record(run.image).loop_count);
        // Results other than "again" and "more data" are the same.
        std::vector<int> a, b;
        for (int r : whole.results)
            if (r != DECODE_PROGRESS && r != DECODE_MORE_DATA) a.push_back(r);
        for (int r : run.results)
            if (r != DECODE_PROGRESS && r != DECODE_MORE_DATA) b.push_back(r);
        EXPECT_EQ(a, b) << chunk;
    }
}

// Checks for three formats that a decoder keeps its place by offset, not by address. Offering the
// same bytes again changes nothing, and the full data may then lie at another address.
TEST_F(ImageDecoderTest, SameDataTwiceAndMovedData)
{
    struct Case {
        const char *name;
        int32_t type;
        Bytes data;
        // Each cut falls inside a unit the decoder takes whole. The GIF's 40 bytes end 3 bytes
        // into the first sub-block, the BMP's 60 stop halfway through the first 12-byte row, and
        // the WBMP's 9 hold the 4-byte header and two and a half rows.
        int32_t cut;
    } cases[] = {
        {"gif", IMAGE_TYPE_GIF, Gif(8, 8).Image(0, 0, 8, 8, Indices(8, 8, [](int x, int) { return x % 4; })).Done(), 40},
        {"bmp", IMAGE_TYPE_BMP, {}, 60},
        {"wbmp", IMAGE_TYPE_WBMP, {0, 0, 16, 8, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 9},
    };
    // A 24-bit 4 x 4 BMP.
    Bytes &bmp = cases[1].data;
    bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0,
           1, 0, 24, 0};
    bmp.resize(54, 0);
    for (int i = 0; i < 4 * 12; i++)
        bmp.push_back((uint8_t)(i * 5));
    for (Case &c : cases) {
        const ImageDecoder *d = ImageDecoders_Find(set, c.type);
        HeapHandle image = NewImage();
        HeapHandle inst = d->create(d);
        const int32_t total = (int32_t)c.data.size();
        EXPECT_EQ(DECODE_MORE_DATA, d->decode(inst, image, c.data.data(), c.cut, total, -1, -1)) << c.name;
        std::vector<uint32_t> before = Pixels(image, 0);
        ImageFrame f0 = Frame(image, 0);
        EXPECT_EQ(DECODE_MORE_DATA, d->decode(inst, image, c.data.data(), c.cut, total, -1, -1)) << c.name;
        EXPECT_EQ(before, Pixels(image, 0)) << c.name;
        EXPECT_EQ(f0.rows_complete, Frame(image, 0).rows_complete) << c.name;
        // The same bytes at another address continue where the decoder was.
        Bytes moved = c.data;
        int r;
        do
            r = d->decode(inst, image, moved.data(), total, total, -1, -1);
        while (!(r & DECODE_DONE));
        EXPECT_NE(DECODE_FAILED, r) << c.name;
        d->destroy(inst);
        DecodeRun whole = Decode(c.data, c.type);
        EXPECT_EQ(Pixels(whole.image, 0), Pixels(image, 0)) << c.name;
        // Cut short in final data: 3, and 3 again for the same data.
        HeapHandle image2 = NewImage();
        inst = d->create(d);
        // Available and total length are equal here, which tells the decoder that no more will
        // come.
        EXPECT_EQ(DECODE_FAILED, d->decode(inst, image2, c.data.data(), c.cut, c.cut, -1, -1)) << c.name;
        EXPECT_TRUE(d->decode(inst, image2, c.data.data(), c.cut, c.cut, -1, -1) & DECODE_DONE) << c.name;
        d->destroy(inst);
    }
}

// ---- BMP, ICO, WBMP ----

// A 24-bit BMP with its first rows; a negative height makes it top-down.
Bytes Bmp24(int w, int h, int rows_present)
{
    // Rows are padded to a multiple of 4 bytes: 5 pixels are 15 bytes and take 16, 4 pixels are 12
    // and need no padding.
    const int row_bytes = (w * 3 + 3) / 4 * 4;
    Bytes b = {'B', 'M'};
    b.resize(54, 0);
    b[10] = 54;
    b[14] = 40;
    // One byte holds the width, so it must stay below 256. The height is written in full, low byte
    // first, which lets a negative value through: -3 becomes fd ff ff ff.
    b[18] = (uint8_t)w;
    for (int k = 0; k < 4; k++)
        b[22 + k] = (uint8_t)((uint32_t)h >> 8 * k);
    b[26] = 1;
    b[28] = 24;
    // Byte i of data row r is 16 * r + i, stored blue first. The first pixel of data row 0 thus
    // reads 0x00020100 and that of data row 1 reads 0x00121110, which tells the rows apart in the
    // tests.
    for (int r = 0; r < rows_present; r++)
        for (int i = 0; i < row_bytes; i++)
            b.push_back(i < 3 * w ? (uint8_t)(16 * r + i) : 0);
    return b;
}

TEST_F(ImageDecoderTest, BmpRowsArriveBottomFirst)
{
    const ImageDecoder *d = ImageDecoders_Find(set, IMAGE_TYPE_BMP);
    Bytes full = Bmp24(4, 2, 2);
    Bytes first = Bmp24(4, 2, 1);
    HeapHandle image = NewImage();
    HeapHandle inst = d->create(d);
    // The full length is announced while one of two data rows is there, so the decoder shows that
    // row and waits.
    EXPECT_EQ(DECODE_MORE_DATA, d->decode(inst, image, first.data(), (int32_t)first.size(), (int32_t)full.size(), -1, -1));
    ImageFrame f = Frame(image, 0);
    EXPECT_EQ(1, f.first_changed_row);
    EXPECT_EQ(1, f.changed_row_count);
    // Complete rows are counted from the top. The bottom row is there but the one above it is not,
    // so the count is still 0 and jumps to 2 with the last data row.
    EXPECT_EQ(0, f.rows_complete);
    std::vector<uint32_t> px = Pixels(image, 0);
    EXPECT_EQ(0x00020100u, px[4]);   // the first data row is the bottom row
    EXPECT_EQ(0x000b0a09u, px[7]);
    EXPECT_EQ(DECODE_LAST_FRAME, d->decode(inst, image, full.data(), (int32_t)full.size(), (int32_t)full.size(), -1, -1));
    EXPECT_EQ(2, Frame(image, 0).rows_complete);
    EXPECT_EQ(0x00121110u, Pixels(image, 0)[0]);
    EXPECT_EQ(DECODE_DONE, d->decode(inst, image, full.data(), (int32_t)full.size(), (int32_t)full.size(), -1, -1));
    d->destroy(inst);

    // A 5-pixel row takes 16 bytes: 15 and one of padding.
    Bytes five = Bmp24(5, 2, 2);
    EXPECT_EQ(54u + 32u, five.size());
    DecodeRun run = Decode(five, IMAGE_TYPE_BMP);
    EXPECT_EQ(DECODE_LAST_FRAME, run.result);
    EXPECT_EQ(0x00121110u, Pixels(run.image, 0)[0]);
    // The byte taken away is padding of the last row and no pixel depends on it, yet the decode
    // fails: a row counts only when its padding has come too.
    five.pop_back();
    EXPECT_EQ(DECODE_FAILED, Decode(five, IMAGE_TYPE_BMP).result);
}

// A negative height: the first data row is the top row, and rows count as
// complete from the top as they arrive.
TEST_F(ImageDecoderTest, BmpTopDownRowsArriveTopFirst)
{
    const ImageDecoder *d = ImageDecoders_Find(set, IMAGE_TYPE_BMP);
    const Bytes full = Bmp24(4, -3, 3);
    const int32_t total = (int32_t)full.size();
    int32_t w = 0, h = 0;
    EXPECT_EQ(PROBE_MATCH, d->probe(full.data(), total, total, -1, -1, &w, &h));
    EXPECT_EQ(4, w);
    EXPECT_EQ(3, h);
    HeapHandle image = NewImage();
    HeapHandle inst = d->create(d);
    // The header, two whole rows of 12 bytes and 5 bytes of the third, which must not show up in
    // the counts below.
    ASSERT_EQ(DECODE_MORE_DATA, d->decode(inst, image, full.data(), 54 + 2 * 12 + 5, total, -1, -1));
    ImageFrame f = Frame(image, 0);
    ASSERT_EQ(3, f.height);
    EXPECT_EQ(2, f.rows_complete);
    EXPECT_EQ(0, f.first_changed_row);
    EXPECT_EQ(2, f.changed_row_count);
    EXPECT_EQ(0x00020100u, Pixels(image, 0)[0]);   // the first data row is the top row
    EXPECT_EQ(0x00121110u, Pixels(image, 0)[4]);
    EXPECT_EQ(DECODE_LAST_FRAME, d->decode(inst, image, full.data(), total, total, -1, -1));
    EXPECT_EQ(3, Frame(image, 0).rows_complete);
    EXPECT_EQ(0x00222120u, Pixels(image, 0)[8]);
    d->destroy(inst);
    // Whole, the picture is the bottom-up one upside down.
    const std::vector<uint32_t> down = Pixels(Decode(full, IMAGE_TYPE_BMP).image, 0);
    // Overwriting the four height bytes turns -3 into 3 while the rows stay the same, so the same
    // data is read from the bottom up.
    Bytes up_bytes = full;
    up_bytes[22] = 3;
    up_bytes[23] = up_bytes[24] = up_bytes[25] = 0;
    const std::vector<uint32_t> up = Pixels(Decode(up_bytes, IMAGE_TYPE_BMP).image, 0);
    ASSERT_EQ(12u, down.size());
    ASSERT_EQ(12u, up.size());
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(up[(2 - y) * 4 + x], down[y * 4 + x]) << x << "," << y;
}

// ---- RLE ----

// A 4 x 2 (or w x h) BMP of the given RLE codes, 8 or 4 bits, whose
// palette entry i is Shade(i).
uint32_t Shade(int i) { return 0x00102030u * (uint32_t)(i + 1); }

// Header of 54 bytes, 16 palette entries of 4 bytes, then the codes at offset 118. The compression
// field is 1 for 8 bits and 2 for 4 bits, matching the bit count; the refusal test overwrites it
// to make the two disagree. Width, height and palette size each take a single byte.
Bytes RleBmp(const Bytes &codes, int bits = 8, int w = 4, int h = 2)
{
    const int colours = 16;
    Bytes b = {'B', 'M'};
    b.resize(54, 0);
    const int offset = 54 + 4 * colours;
    b[10] = (uint8_t)offset;
    b[11] = (uint8_t)(offset >> 8);
    b[14] = 40;
    b[18] = (uint8_t)w;
    b[22] = (uint8_t)h;
    b[26] = 1;
    b[28] = (uint8_t)bits;
    b[30] = bits == 8 ? 1 : 2;
    b[46] = (uint8_t)colours;
    for (int i = 0; i < colours; i++) {
        const uint32_t c = Shade(i);
        // Palette entries are stored blue, green, red and a zero, the reverse of how the word
        // reads.
        b.insert(b.end(), {(uint8_t)c, (uint8_t)(c >> 8), (uint8_t)(c >> 16), 0});
    }
    b.insert(b.end(), codes.begin(), codes.end());
    return b;
}

// Pixels top row first as palette indices, Shade(i) each.
std::vector<uint32_t> Shades(std::initializer_list<int> indices)
{
    std::vector<uint32_t> out;
    for (int i : indices)
        out.push_back(Shade(i));
    return out;
}

// The codes come in pairs. A count and a value make a run; after a 0, a second byte of 0 ends the
// line, 1 ends the bitmap, 2 moves by the two bytes that follow, and 3 or more announces that many
// literal pixels, padded to an even number of bytes.
TEST_F(ImageDecoderTest, BmpRleCodes)
{
    struct Case {
        const char *name;
        int bits;
        // In file order, so the bottom row comes first. In the first case 2, 1, 2, 2 fills the
        // bottom row with 1, 1, 2, 2, the pair 0, 0 moves up, and 0, 4 brings the literals 3, 4,
        // 5, 6 for the top row.
        Bytes codes;
        int result;
        std::vector<uint32_t> pixels;   // top row first; empty: not checked
    } cases[] = {
        {"runs, an absolute run and line ends", 8, {2, 1, 2, 2, 0, 0, 0, 4, 3, 4, 5, 6, 0, 0, 0, 1},
         DECODE_LAST_FRAME, Shades({3, 4, 5, 6, 1, 1, 2, 2})},
        {"an odd absolute run is padded to an even count", 8, {0, 3, 7, 8, 9, 0, 1, 10, 0, 0, 4, 11, 0, 1},
         DECODE_LAST_FRAME, Shades({11, 11, 11, 11, 7, 8, 9, 10})},
        {"a run past the row's end is cut there", 8, {6, 1, 0, 0, 1, 2, 0, 1},
         DECODE_LAST_FRAME, Shades({2, 0, 0, 0, 1, 1, 1, 1})},
        {"a delta skips pixels, which show entry 0", 8, {1, 1, 0, 2, 2, 1, 1, 3, 0, 1},
         DECODE_LAST_FRAME, Shades({0, 0, 0, 3, 1, 0, 0, 0})},
        {"an early end of the bitmap", 8, {2, 5, 0, 1}, DECODE_LAST_FRAME, Shades({0, 0, 0, 0, 5, 5, 0, 0})},
        {"no end code after the last row", 8, {4, 1, 0, 0, 4, 2, 0, 0},
         DECODE_LAST_FRAME, Shades({2, 2, 2, 2, 1, 1, 1, 1})},
        {"RLE4 runs alternate two nibbles, absolute runs pad", 4,
         {3, 0x12, 0, 0, 0, 3, 0x34, 0x50, 0, 1}, DECODE_LAST_FRAME, Shades({3, 4, 5, 0, 1, 2, 1, 0})},
        {"RLE4 absolute run of 4 pixels in two bytes", 4, {0, 4, 0x9A, 0xBC, 0, 0, 0, 4, 0x12, 0x34, 0, 1},
         DECODE_LAST_FRAME, Shades({1, 2, 3, 4, 9, 10, 11, 12})},
        // Codes that leave the picture end with an error; rows written stay.
        {"a delta past the row's end", 8, {1, 1, 0, 2, 4, 0, 0, 1}, DECODE_FAILED, {}},
        {"a delta past the last row", 8, {1, 1, 0, 2, 0, 2, 0, 1}, DECODE_FAILED, {}},
        {"a line end past the last row", 8, {0, 0, 0, 0, 0, 0, 0, 1}, DECODE_FAILED, {}},
        {"a run after the last row", 8, {4, 1, 0, 0, 4, 2, 0, 0, 1, 3, 0, 1},
         DECODE_FAILED, Shades({2, 2, 2, 2, 1, 1, 1, 1})},
        {"an absolute run after the last row", 8, {0, 0, 0, 0, 0, 3, 1, 2, 3, 0, 0, 1}, DECODE_FAILED, {}},
    };
    // Pieces of one byte split every code pair and every literal run, so the decoder has to resume
    // in the middle of each kind.
    for (const Case &c : cases)
        for (int32_t chunk : {0, 1, -5}) {
            const DecodeRun run = Decode(RleBmp(c.codes, c.bits), IMAGE_TYPE_BMP, chunk);
            EXPECT_EQ(c.result, run.result) << c.name << " in pieces of " << chunk;
            const ImageFrame f = Frame(run.image, 0);
            // Set for the failing cases too: an error in the codes still closes the frame.
            EXPECT_TRUE(f.flags & IMAGE_FRAME_COMPLETE) << c.name;
            if (c.pixels.empty())
                continue;
            // Every row passed, even when a later code fails.
            EXPECT_EQ(2, f.rows_complete) << c.name;
            EXPECT_EQ(c.pixels, Pixels(run.image, 0)) << c.name << " in pieces of " << chunk;
        }
}

// Data that ends before the end code fails at every cut, keeping the rows
// it reached (from the bottom), and reads nothing past the data; with the
// total unknown it waits for more.
TEST_F(ImageDecoderTest, BmpRleCutShortFails)
{
    const Bytes whole = RleBmp({2, 1, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 1, 0, 1, 9, 0, 0, 4, 4, 0, 1}, 8, 4, 3);
    // The offset of the first code byte. 22 is the number of code bytes in the list above and has
    // to change with it.
    const size_t codes = whole.size() - 22;
    const DecodeRun full = Decode(whole, IMAGE_TYPE_BMP);
    ASSERT_EQ(DECODE_LAST_FRAME, full.result);
    EXPECT_EQ(Shades({4, 4, 4, 4, 0, 9, 0, 0, 1, 1, 1, 2}), Pixels(full.image, 0));
    for (size_t n = 0; n < whole.size(); n++) {
        const Bytes cut(whole.begin(), whole.begin() + (long)n);   // exactly n bytes
        const DecodeRun run = Decode(cut, IMAGE_TYPE_BMP);
        // The probe needs 26 bytes, so shorter data never gets as far as a decoder.
        if (n < 26) {
            EXPECT_NE(PROBE_MATCH, run.probe) << n;
            continue;
        }
        EXPECT_EQ(DECODE_FAILED, run.result) << n;
        // Rows finished by the line ends at code bytes 8 and 16.
        const int32_t finished = n >= codes + 18 ? 2 : n >= codes + 10 ? 1 : 0;
        const ImageFrame f = Frame(run.image, 0);
        EXPECT_EQ(finished, f.changed_row_count) << n;
        // The top row is missing at every cut, so no row counts as complete from the top, even
        // with two rows finished below it.
        EXPECT_EQ(0, f.rows_complete) << n;
        if (finished) {
            EXPECT_EQ(3 - finished, f.first_changed_row) << n;
            const std::vector<uint32_t> px = Pixels(run.image, 0);
            // Skipping 8 words leaves the bottom row of the 4 x 3 picture. Its 1, 1, 1, 2 come
            // from the run of two and the literals 1, 2, 3, the last of which falls past the row's
            // end and is dropped.
            EXPECT_EQ(std::vector<uint32_t>(px.begin() + 8, px.end()), Shades({1, 1, 1, 2})) << n;
        }
        DecodeRun waiting = DecodeBytes(set, cut, IMAGE_TYPE_BMP, -1, -1, 7, 1, true);
        // This decode calls DecodeBytes directly, as the fixture's Decode does not pass on the
        // last argument, so the image has to be added to the list by hand to be freed.
        images.push_back(waiting.image);
        ASSERT_GE(waiting.results.size(), 2u) << n;
        EXPECT_EQ(DECODE_MORE_DATA, waiting.results[waiting.results.size() - 2]) << n;
    }
}

// One byte short of the 26 it needs, the BMP probe asks for more when the total is known to be
// larger. With an unknown total it refuses, where the GIF probe would ask for more.
TEST_F(ImageDecoderTest, BmpProbeAndRefusals)
{
    Bytes bmp = Bmp24(4, 2, 2);
    int32_t w = 0, h = 0;
    EXPECT_EQ(PROBE_NO, BmpDecoder_Probe(bmp.data(), 25, 25, -1, -1, &w, &h));
    EXPECT_EQ(PROBE_NO, BmpDecoder_Probe(bmp.data(), 25, -1, -1, -1, &w, &h));
    EXPECT_EQ(PROBE_NEED_MORE, BmpDecoder_Probe(bmp.data(), 25, 80, -1, -1, &w, &h));
    EXPECT_EQ(PROBE_MATCH, BmpDecoder_Probe(bmp.data(), 26, -1, -1, -1, &w, &h));
    EXPECT_EQ(4, w);
    EXPECT_EQ(2, h);
    // Each case changes one header byte of a valid picture: 13 is the top byte of the pixel
    // offset, 14 the header size, 25 the top byte of the height, 28 the bit count and 30 the
    // compression.
    struct Case {
        const char *name;
        int offset;
        uint8_t value;
    } cases[] = {
        {"16 bits pass the header, not the rows", 28, 16},
        {"32 bits", 28, 32},
        {"2 bits", 28, 2},
        {"bit count 3", 28, 3},
        {"RLE8 of 24 bits", 30, 1},
        {"RLE4 of 24 bits", 30, 2},
        {"bit fields", 30, 3},
        {"a height of -2^31", 25, 0x80},
        {"an OS/2 header", 14, 12},
        {"pixels beyond the data", 13, 0x7f},
    };
    for (const Case &c : cases) {
        Bytes b = bmp;
        b[c.offset] = c.value;
        // The lower height bytes must be zero for the value to be exactly -2^31, whose positive
        // counterpart does not fit in 32 bits.
        if (c.offset == 25)
            b[22] = b[23] = b[24] = 0;
        DecodeRun run = Decode(b, IMAGE_TYPE_BMP);
        EXPECT_EQ(DECODE_FAILED, run.result) << c.name;
    }
    // RLE of the other bit count, and top-down RLE, are refused.
    const Bytes codes = {4, 1, 0, 0, 4, 1, 0, 1};
    Bytes rle8_of_4 = RleBmp(codes, 4);
    rle8_of_4[30] = 1;
    Bytes rle4_of_8 = RleBmp(codes, 8);
    rle4_of_8[30] = 2;
    Bytes top_down = RleBmp(codes, 8);
    // The four bytes fe ff ff ff are a height of -2, the mark of a top-down picture.
    top_down[22] = 0xfe;
    top_down[23] = top_down[24] = top_down[25] = 0xff;
    for (const Bytes *b : {&rle8_of_4, &rle4_of_8, &top_down})
        EXPECT_EQ(DECODE_FAILED, Decode(*b, IMAGE_TYPE_BMP).result) << b - &rle8_of_4;
    // The same codes under a matching header decode, so the refusals above are due to the header
    // alone.
    EXPECT_EQ(DECODE_LAST_FRAME, Decode(RleBmp(codes, 8), IMAGE_TYPE_BMP).result);
}

// A 6-byte header and 16 bytes for each size given. Byte 12 of an entry starts its data offset;
// 200 lies beyond what is built here, so a test that decodes must replace it, while the probe
// tests never get that far.
Bytes IcoWithEntries(std::vector<std::pair<int, int>> sizes)
{
    Bytes b = {0, 0, 1, 0, (uint8_t)sizes.size(), 0};
    for (auto [w, h] : sizes) {
        Bytes e(16, 0);
        e[0] = (uint8_t)w;
        e[1] = (uint8_t)h;
        e[12] = 200;
        b.insert(b.end(), e.begin(), e.end());
    }
    return b;
}

// Where there are two entries the smaller one is chosen, wherever it stands in the list; for 16 x
// 32 and 16 x 16 the height decides. A size byte of 0 is reported as 0, not turned into 256.
TEST_F(ImageDecoderTest, IcoProbeChoosesTheEntry)
{
    struct Case {
        std::vector<std::pair<int, int>> sizes;
        int32_t w, h;
    } cases[] = {
        {{{32, 32}, {16, 16}}, 16, 16},
        {{{32, 32}, {48, 48}}, 32, 32},
        {{{0, 0}}, 0, 0},   // 256 pixels: width byte 0
        {{{16, 32}, {16, 16}}, 16, 16},
    };
    for (const Case &c : cases) {
        Bytes ico = IcoWithEntries(c.sizes);
        int32_t w = -1, h = -1;
        EXPECT_EQ(PROBE_MATCH, IcoDecoder_Probe(ico.data(), (int32_t)ico.size(), -1, -1, -1, &w, &h));
        EXPECT_EQ(c.w, w);
        EXPECT_EQ(c.h, h);
        // With the last byte of the directory missing, a known larger total asks for more and an
        // unknown one is refused, as in the BMP probe.
        EXPECT_EQ(PROBE_NEED_MORE, IcoDecoder_Probe(ico.data(), (int32_t)ico.size() - 1, 100, -1, -1, &w, &h));
        EXPECT_EQ(PROBE_NO, IcoDecoder_Probe(ico.data(), (int32_t)ico.size() - 1, -1, -1, -1, &w, &h));
    }
}

// An icon's rows are complete only once its mask is applied too.
TEST_F(ImageDecoderTest, IcoRowsCompleteAfterTheMask)
{
    // A 2 x 2 24-bit entry: image rows of 6 bytes and 2 of padding, mask
    // rows of 4 bytes; the bottom row's first pixel is masked out.
    Bytes ico = IcoWithEntries({{2, 2}});
    ico[18] = 22;   // the entry's offset
    // The height in the header is 4 for a 2 x 2 icon, as it counts the colour rows and the mask
    // rows together.
    Bytes info(40, 0);
    info[0] = 40;
    info[4] = 2;
    info[8] = 4;   // image and mask
    info[12] = 1;
    info[14] = 24;
    ico.insert(ico.end(), info.begin(), info.end());
    // Both rows come bottom first. They differ in the red bytes: 3 and 6 in the bottom row, 4 and
    // 7 in the top one.
    for (int row = 0; row < 2; row++)
        ico.insert(ico.end(), {1, 2, (uint8_t)(3 + row), 4, 5, (uint8_t)(6 + row), 0, 0});
    ico.insert(ico.end(), {0x80, 0, 0, 0, 0, 0, 0, 0});
    const ImageDecoder *d = ImageDecoders_Find(set, IMAGE_TYPE_ICO);
    HeapHandle image = NewImage();
    HeapHandle inst = d->create(d);
    const int32_t total = (int32_t)ico.size();
    // Only the very last mask byte is held back, and it is padding. All colour rows are there, but
    // none may be reported as complete.
    ASSERT_EQ(DECODE_MORE_DATA, d->decode(inst, image, ico.data(), total - 1, total, -1, -1));
    EXPECT_EQ(0, Frame(image, 0).rows_complete) << "the image rows are there, the mask is not";
    ASSERT_EQ(DECODE_LAST_FRAME, d->decode(inst, image, ico.data(), total, total, -1, -1));
    EXPECT_EQ(2, Frame(image, 0).rows_complete);
    // Top row first: 1, 2, 4 stored blue first reads 0x00040201. The mask's first byte 0x80 hides
    // the left pixel of the bottom row, which becomes 0xff000000.
    EXPECT_EQ((std::vector<uint32_t>{0x00040201, 0x00070504, 0xff000000, 0x00060504}), Pixels(image, 0));
    d->destroy(inst);
}

// Sizes are stored in groups of 7 bits with the high bit meaning that another byte follows, so
// 0x81 0x00 is 1 * 128 + 0 = 128. The parser answers 1 for a header, 4 when more bytes may still
// complete it and 3 when the data can be no picture.
TEST_F(ImageDecoderTest, WbmpHeaderAndScaledRows)
{
    WbmpHeader header;
    const uint8_t head[] = {0, 0, 0x81, 0x00, 0x10};
    ASSERT_EQ(1, Wbmp_ParseHeader(&header, head, 5, 5));
    EXPECT_EQ(128, header.width);
    EXPECT_EQ(16, header.height);
    EXPECT_EQ(16, header.row_bytes);
    EXPECT_EQ(5, header.header_length);
    // The byte missing here is the height. With 10 bytes to come the parser waits; when the 4
    // bytes are all there is, the header is refused.
    EXPECT_EQ(4, Wbmp_ParseHeader(&header, head, 4, 10));
    EXPECT_EQ(3, Wbmp_ParseHeader(&header, head, 4, 4));
    const uint8_t zero[] = {0, 0, 0, 5};
    EXPECT_EQ(3, Wbmp_ParseHeader(&header, zero, 4, 4));
    const uint8_t type1[] = {1, 0, 5, 5};
    EXPECT_EQ(3, Wbmp_ParseHeader(&header, type1, 4, 4));
    // The width runs over six bytes, 42 bits, which is more than 32 bits can hold.
    const uint8_t huge[] = {0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f, 1};
    EXPECT_EQ(3, Wbmp_ParseHeader(&header, huge, 9, 9));

    // 100 rows of 8 pixels decoded at 50 rows: done once data row 98 is there.
    Bytes wbmp = {0, 0, 8, 100};
    // Each row is one byte holding its own number, so the pixels of a frame row tell which data
    // row it came from.
    for (int r = 0; r < 100; r++)
        wbmp.push_back((uint8_t)r);
    const ImageDecoder *d = ImageDecoders_Find(set, IMAGE_TYPE_WBMP);
    HeapHandle image = NewImage();
    HeapHandle inst = d->create(d);
    const int32_t total = (int32_t)wbmp.size();
    // Frame row r shows data row 2 * r. With data rows 0 to 97 there, frame rows 0 to 48 are done,
    // 49 of them; row 49 needs data row 98, which one more byte brings. Data row 99 is never
    // needed.
    EXPECT_EQ(DECODE_MORE_DATA, d->decode(inst, image, wbmp.data(), 4 + 98, total, 8, 50));
    EXPECT_EQ(49, Frame(image, 0).rows_complete);
    EXPECT_EQ(DECODE_LAST_FRAME, d->decode(inst, image, wbmp.data(), 4 + 99, total, 8, 50));
    ImageFrame f = Frame(image, 0);
    EXPECT_EQ(50, f.rows_complete);
    EXPECT_EQ(0, f.first_changed_row);
    EXPECT_EQ(50, f.changed_row_count);
    EXPECT_TRUE(f.flags & IMAGE_FRAME_COMPLETE);
    std::vector<uint32_t> px = Pixels(image, 0);
    // The highest bit is the leftmost pixel and a set bit is white. Frame row 49 shows 98, binary
    // 01100010, so its pixels 1, 2 and 6 are white.
    for (int r = 0; r < 50; r++)
        for (int x = 0; x < 8; x++)
            ASSERT_EQ((2 * r) >> (7 - x) & 1 ? 0x00ffffffu : 0u, px[r * 8 + x]) << r << "," << x;
    // Calling again after the end, now with the last byte too, repeats the result, whereas the BMP
    // decoder answers done on its next call.
    EXPECT_EQ(DECODE_LAST_FRAME, d->decode(inst, image, wbmp.data(), total, total, 8, 50));
    d->destroy(inst);
}

}  // namespace
