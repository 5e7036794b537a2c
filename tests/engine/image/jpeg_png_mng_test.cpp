// jpeg_png_mng_test.cpp: the JPEG, PNG and MNG decoders, and icon entries
// stored as PNG files.
//
// Frames are compared with djpeg, Pillow, ImageMagick and pngcheck by
// decoder_oracle.py (run from image_decoder_test); the cases here build
// streams in the test, with libjpeg's compressor and a small PNG and MNG
// writer over zlib, for what an oracle cannot show: probes and scaling
// choices, passes of progressive and interlaced images, rows complete,
// palettes, framing, loop counts, refusals and allocation failures.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <zlib.h>

#include "engine/image/image_decoder.h"
#include "support/heap_count.h"
#include "support/image_decode.h"
#include "support/memory_sweep.h"
#include "support/test_host.h"
#include "decoder_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Writers ----

struct JpegOptions {
    bool progressive = false;
    bool grey = false;
    int quality = 90;
    size_t comment = 0;   // bytes of a COM segment
    size_t icc = 0;       // bytes of an ICC profile
    // The picture is four bytes a pixel, stored as given (with Adobe's
    // marker) in this colour space: JCS_CMYK or JCS_YCCK.
    J_COLOR_SPACE four = JCS_UNKNOWN;
};

// The picture as RGB bytes (or CMYK ones), compressed by libjpeg.
Bytes EncodeJpeg(int w, int h, const Bytes &rgb, const JpegOptions &o = JpegOptions())
{
    // The standard error manager ends the process when libjpeg reports an error, so a wrong
    // setting here stops the whole test program instead of failing one case.
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // A null buffer of size 0 makes libjpeg allocate the output itself and replace it as it grows.
    // The pointer and the size are only final after jpeg_finish_compress, and the buffer then
    // belongs to the caller, hence the copy and the free at the end.
    unsigned char *out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = (JDIMENSION)w;
    c.image_height = (JDIMENSION)h;
    const int components = o.four == JCS_UNKNOWN ? 3 : 4;
    c.input_components = components;
    c.in_color_space = components == 4 ? JCS_CMYK : JCS_RGB;
    // The defaults derive the stored colour space from in_color_space, so the input fields must be
    // set before this call and the overrides must come after it.
    jpeg_set_defaults(&c);
    if (o.grey)
        jpeg_set_colorspace(&c, JCS_GRAYSCALE);
    // Choosing CMYK or YCCK here also turns on Adobe's marker, by which a reader can tell the two
    // apart; without it four components say nothing about YCCK.
    if (o.four != JCS_UNKNOWN)
        jpeg_set_colorspace(&c, o.four);
    jpeg_set_quality(&c, o.quality, TRUE);
    // The scan script depends on the number of components and on the stored colour space, so it is
    // made once those are settled.
    if (o.progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    // Extra segments can only go between jpeg_start_compress and the first row. They then lie
    // ahead of the frame header, so a reader has to pass over them before it finds the picture's
    // size.
    if (o.comment) {
        std::string text(o.comment, 'c');
        jpeg_write_marker(&c, JPEG_COM, (const JOCTET *)text.data(), (unsigned)text.size());
    }
    // A segment holds at most 65519 profile bytes after its own header, so a profile of 70000
    // bytes is written as 65519 and 4481.
    if (o.icc) {
        Bytes profile(o.icc, 7);
        jpeg_write_icc_profile(&c, profile.data(), (unsigned)profile.size());
    }
    while (c.next_scanline < c.image_height) {
        // Rows are packed without padding, w * components bytes apart. The cast drops const
        // because libjpeg's row type has none; the compressor only reads the row.
        JSAMPROW row = (JSAMPROW)&rgb[(size_t)c.next_scanline * w * components];
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes bytes(out, out + size);
    free(out);
    return bytes;
}

// A smooth picture with some detail, so that every scan changes it.
Bytes Picture(int w, int h)
{
    // Red grows with x and green with y, neither quite reaching 255: at w = 64 the last column has
    // 63 * 255 / 64 = 251. Blue supplies the detail: at x = 3, y = 2 it is 6 / 3 + (3 ^ 2) * 5 =
    // 7.
    Bytes rgb((size_t)w * h * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t *p = &rgb[((size_t)y * w + x) * 3];
            p[0] = (uint8_t)(x * 255 / w);
            p[1] = (uint8_t)(y * 255 / h);
            p[2] = (uint8_t)((x * y / 3 + (x ^ y) * 5) & 255);
        }
    return rgb;
}

// Appends v with its high byte first, as PNG, MNG and JNG store numbers: 300 becomes 00 00 01 2C.
void Be32(Bytes &b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back((uint8_t)(v >> s));
}

// The length counts the body alone, while the CRC covers tag and body but not the length. A chunk
// is thus its body plus 12 bytes, which the tests use to find offsets: an IEND or MEND is exactly
// 12 bytes long.
Bytes Chunk(const char *tag, const Bytes &body)
{
    Bytes out;
    Be32(out, (uint32_t)body.size());
    out.insert(out.end(), tag, tag + 4);
    out.insert(out.end(), body.begin(), body.end());
    uLong crc = crc32(0, (const Bytef *)tag, 4);
    if (!body.empty())   // zlib answers 0 for no buffer
        crc = crc32(crc, body.data(), (uInt)body.size());
    Be32(out, (uint32_t)crc);
    return out;
}

// Empty parts add nothing, so a test table can leave out a chunk by giving an empty vector in its
// place.
Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes kPngSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
const Bytes kMngSignature = {0x8A, 'M', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// The body is 13 bytes and the chunk 25, so after the 8-byte signature the next chunk starts at
// 33. The two zeros are the compression and filter methods, for which PNG defines no other value.
Bytes Ihdr(uint32_t w, uint32_t h, int depth, int colour, int interlace = 0)
{
    Bytes b;
    Be32(b, w);
    Be32(b, h);
    b.insert(b.end(), {(uint8_t)depth, (uint8_t)colour, 0, 0, (uint8_t)interlace});
    return Chunk("IHDR", b);
}

// IDAT of 8-bit samples, `bpp` bytes a pixel, each row led by filter 0;
// interlaced in the seven Adam7 passes when asked.
Bytes Idat(int w, int h, int bpp, const Bytes &pixels, bool interlace = false)
{
    Bytes raw;
    // Start and step of the columns (x0, dx) and of the rows (y0, dy) in each pass. In an 8 x 8
    // picture pass 1 holds one pixel, at x = 4, y = 0, and the last pass holds all of rows 1, 3, 5
    // and 7.
    static const int x0[7] = {0, 4, 0, 2, 0, 1, 0}, dx[7] = {8, 8, 4, 4, 2, 2, 1};
    static const int y0[7] = {0, 0, 4, 0, 2, 0, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    for (int pass = 0; pass < (interlace ? 7 : 1); pass++) {
        const int sx = interlace ? x0[pass] : 0, ix = interlace ? dx[pass] : 1;
        const int sy = interlace ? y0[pass] : 0, iy = interlace ? dy[pass] : 1;
        // A pass without columns must not write its filter bytes either, or every later pass would
        // be read from the wrong place. A picture 4 wide skips pass 1, which starts at x = 4. A
        // pass without rows needs no check, since the loop below does not run.
        if (sx >= w)
            continue;
        for (int y = sy; y < h; y += iy) {
            raw.push_back(0);
            for (int x = sx; x < w; x += ix)
                for (int k = 0; k < bpp; k++)
                    raw.push_back(pixels[((size_t)y * w + x) * bpp + k]);
        }
    }
    // compressBound is the largest size the result can have; compress then puts the real size in
    // its place, and the resize cuts the unused tail so that it does not end up in the chunk.
    uLongf size = compressBound((uLong)raw.size());
    Bytes z(size);
    compress(z.data(), &size, raw.data(), (uLong)raw.size());
    z.resize(size);
    return Chunk("IDAT", z);
}

// An 8-bit RGBA PNG (colour type 6) without its signature.
Bytes RgbaPngChunks(int w, int h, const Bytes &rgba, bool interlace = false)
{
    // Leaving out the signature lets one helper serve both uses: a PNG file, once kPngSignature is
    // put in front, and an image embedded in an MNG stream, which has no signature of its own.
    return Concat({Ihdr(w, h, 8, 6, interlace), Idat(w, h, 4, rgba, interlace), Chunk("IEND", {})});
}

// The ticks per second set the unit of the delays: with 10 a tick is 100 ms, with 100 it is 10 ms,
// and with 0 the frames get no delay at all. The body is seven numbers, 28 bytes, the last four
// left at 0.
Bytes Mhdr(uint32_t w, uint32_t h, uint32_t ticks)
{
    Bytes b;
    Be32(b, w);
    Be32(b, h);
    Be32(b, ticks);
    for (int k = 0; k < 4; k++)
        Be32(b, 0);
    return Chunk("MHDR", b);
}

// The delay is in ticks and is added to that of the last frame; maximum is the number of repeats.
// MngTermGivesLoopsAndEndAction shows how the values turn into the image's loop count and end
// action.
Bytes Term(uint8_t action, uint8_t after, uint32_t delay, uint32_t maximum)
{
    Bytes b = {action, after};
    Be32(b, delay);
    Be32(b, maximum);
    return Chunk("TERM", b);
}

// FRAM with a framing mode and, when delay >= 0, a delay for this
// subframe only.
Bytes Fram(uint8_t mode, int64_t delay = -1)
{
    // The 0 after the mode ends an empty subframe name. Of the four flags that follow only the
    // first is set, so a delay is the only value that comes after them. The parameter is 64 bits
    // wide so that -1 can mean no delay while every 32-bit delay stays possible.
    Bytes b = {mode, 0};
    if (delay >= 0) {
        b.insert(b.end(), {1, 0, 0, 0});
        Be32(b, (uint32_t)delay);
    }
    return Chunk("FRAM", b);
}

// Places the layers that follow with their top left corner at x, y in the frame, so it must come
// before the embedded image it is meant to move.
Bytes Defi(int32_t x, int32_t y)
{
    Bytes b = {0, 1, 0, 1};
    Be32(b, (uint32_t)x);
    Be32(b, (uint32_t)y);
    return Chunk("DEFI", b);
}

// w x h RGBA pixels of one colour (0xAARRGGBB, alpha as PNG has it).
Bytes Solid(int w, int h, uint32_t argb)
{
    Bytes out;
    // The bytes go out in PNG's order with alpha last: 0x80AABBCC is written as AA BB CC 80. The
    // alpha byte of pixel i is therefore at i * 4 + 3, which some tests overwrite.
    for (int i = 0; i < w * h; i++)
        out.insert(out.end(), {(uint8_t)(argb >> 16), (uint8_t)(argb >> 8), (uint8_t)argb,
                               (uint8_t)(argb >> 24)});
    return out;
}

// ---- Fixture ----

class PhotoDecoderTest : public DecoderFixture {
protected:
    PhotoDecoderTest() : DecoderFixture(16 << 20) {}
    // The JPEG, MNG and ICO decoders are records with their function table in the member ops,
    // while the PNG one is the table itself. The tests pass that same table pointer to create.
    const ImageDecoder *Jpeg() const { return &set->jpeg.ops; }
    const ImageDecoder *Png() const { return &set->png; }
    const ImageDecoder *Mng() const { return &set->mng.ops; }
    const ImageDecoder *Ico() const { return &set->ico.ops; }
};

// Runs the decoder's probe over all of b. A total of -1 means that the full size of the data is
// not known; mw and mh are the target size, negative for none.
int Probe(const ImageDecoder *d, const Bytes &b, int32_t total, int32_t mw, int32_t mh,
          int32_t *w = nullptr, int32_t *h = nullptr)
{
    // No probe should answer a size of -7, so a probe that matches without setting the size is
    // caught by the comparisons of the caller.
    int32_t ww = -7, hh = -7;
    int r = d->probe(b.data(), (int32_t)b.size(), total, mw, mh, &ww, &hh);
    if (w)
        *w = ww;
    if (h)
        *h = hh;
    return r;
}

// ---- JPEG ----

// SOI, a frame header of the given marker and size, then SOS.
Bytes JpegHead(uint8_t sof, int w, int h)
{
    // The APP0 segment before the frame header makes the probe step over a segment by its length.
    // The frame header's own length is 11: 2 for itself, 1 for the precision, 4 for height and
    // width, 1 for the component count and 3 for the one component. Height comes before width.
    Bytes b = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 'J', 'F', 0xFF, sof, 0x00, 0x0B, 8,
               (uint8_t)(h >> 8), (uint8_t)h, (uint8_t)(w >> 8), (uint8_t)w, 1, 1, 0x11, 0,
               0xFF, 0xDA};
    return b;
}

TEST_F(PhotoDecoderTest, JpegProbeChoosesTheScale)
{
    const Bytes head = JpegHead(0xC0, 1000, 600);
    // The choices are 1/8, 1/4, 1/2 and full size, and the smallest that reaches the target on
    // both axes wins. For 100 x 100, 125 x 75 is too low, so 250 x 150 is taken; for 100 x 50, 125
    // x 75 is enough. A negative axis sets no demand, no target at all gives full size, and
    // nothing is enlarged.
    struct Case { int32_t mw, mh, w, h; } cases[] = {
        {100, 100, 250, 150}, {300, 300, 500, 300}, {600, 600, 1000, 600}, {100, 50, 125, 75},
        {-1, -1, 1000, 600}, {0, 0, 1000, 600}, {-1, 75, 125, 75}, {2000, 2000, 1000, 600},
    };
    for (const Case &c : cases) {
        int32_t w, h;
        EXPECT_EQ(PROBE_MATCH, Probe(Jpeg(), head, -1, c.mw, c.mh, &w, &h)) << c.mw << "x" << c.mh;
        EXPECT_EQ(c.w, w) << c.mw << "x" << c.mh;
        EXPECT_EQ(c.h, h) << c.mw << "x" << c.mh;
    }
    // Other frame types that carry the size; lossless (SOF3) is not one.
    for (uint8_t sof : {0xC1, 0xC2, 0xC9, 0xCA})
        EXPECT_EQ(PROBE_MATCH, Probe(Jpeg(), JpegHead(sof, 5, 7), -1, -1, -1)) << (int)sof;
    EXPECT_EQ(PROBE_NO, Probe(Jpeg(), JpegHead(0xC3, 5, 7), -1, -1, -1));
    // A width of 0 is refused at once: unlike the height, no later segment can supply it.
    EXPECT_EQ(PROBE_NO, Probe(Jpeg(), JpegHead(0xC0, 0, 7), -1, -1, -1));
    // A DNL segment gives the height.
    Bytes dnl = JpegHead(0xC0, 9, 0);
    // Removes the 0xDA of the final marker but keeps its 0xFF, which then leads the inserted DNL
    // marker 0xDC. The segment has length 4 and height 0x0021, that is 33 rows, and a new start of
    // scan follows it.
    dnl.pop_back();
    dnl.insert(dnl.end(), {0xDC, 0x00, 0x04, 0x00, 0x21, 0xFF, 0xDA});
    int32_t w, h;
    EXPECT_EQ(PROBE_MATCH, Probe(Jpeg(), dnl, -1, -1, -1, &w, &h));
    EXPECT_EQ(9, w);
    EXPECT_EQ(0x21, h);
    // Cut inside a segment: more may come, unless it is the whole data.
    const Bytes cut(head.begin(), head.begin() + 12);
    // The 12 bytes end just after the frame header's length, before the size. With the total
    // unknown, or known to be 500, the answer is to ask for more; once the total is those same 12
    // bytes nothing more can come.
    EXPECT_EQ(PROBE_NEED_MORE, Probe(Jpeg(), cut, -1, -1, -1));
    EXPECT_EQ(PROBE_NEED_MORE, Probe(Jpeg(), cut, 500, -1, -1));
    EXPECT_EQ(PROBE_NO, Probe(Jpeg(), cut, (int32_t)cut.size(), -1, -1));
    // A single 0xFF can still be the start of a JPEG, whereas the first byte of a PNG signature
    // already rules it out.
    EXPECT_EQ(PROBE_NEED_MORE, Probe(Jpeg(), Bytes{0xFF}, -1, -1, -1));
    EXPECT_EQ(PROBE_NO, Probe(Jpeg(), Bytes{0x89, 'P', 'N', 'G'}, -1, -1, -1));
    // A segment length that counts less than its own two bytes.
    EXPECT_EQ(PROBE_NO, Probe(Jpeg(), Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01, 0xFF, 0xDA}, -1, -1, -1));
}

TEST_F(PhotoDecoderTest, JpegRowsInEachOutputFormat)
{
    Bytes red;
    for (int i = 0; i < 16 * 8; i++)
        red.insert(red.end(), {255, 0, 0});
    const Bytes jpeg = EncodeJpeg(16, 8, red);
    // Pure red comes back as about 254 after the trip through YCC. In the 16-bit formats its top
    // five bits are all set, giving 31 << 11 = 0xF800 with 5-6-5 bits and 31 << 10 = 0x7C00 with
    // 5-5-5, so those two can be compared exactly.
    struct Case { int32_t format; uint32_t want; } cases[] = {{1, 0x00FE0000}, {4, 0xF800}, {6, 0x7C00}};
    for (const Case &c : cases) {
        // The format is changed in a copy, so the fixture's decoder set keeps its own. The copy
        // must outlive the instance, which was created from the table inside it.
        JpegDecoderRecord record = set->jpeg;
        record.output_format = c.format;
        HeapHandle image = NewImage();
        HeapHandle inst = record.ops.create(&record.ops);
        ASSERT_NE(nullptr, inst);
        int r;
        // DECODE_PROGRESS means that the call did part of the work and wants another with the same
        // data. Any other answer ends the loop.
        while ((r = record.ops.decode(inst, image, jpeg.data(), (int32_t)jpeg.size(),
                                      (int32_t)jpeg.size(), -1, -1)) == DECODE_PROGRESS) {
        }
        // Destroyed before the fatal check below, so that a wrong result does not leave the
        // instance behind.
        record.ops.destroy(inst);
        ASSERT_EQ(DECODE_LAST_FRAME, r) << c.format;
        ImageFrame f = Frame(image, 0);
        EXPECT_EQ(c.format, f.format);
        EXPECT_EQ(8, f.rows_complete);
        EXPECT_TRUE(f.flags & IMAGE_FRAME_COMPLETE);
        EXPECT_EQ(-2, Record(image).loop_count);
        for (uint32_t v : Pixels(image, 0)) {
            // The mask ignores the low four bits of each colour channel but not the top byte: red
            // may be F0 to FF, green and blue 00 to 0F, and the top byte must be 0.
            if (c.format == 1)
                EXPECT_EQ(0u, (v ^ 0x00FF0000u) & 0xFFF0F0F0u) << std::hex << v;   // red within a step
            else
                EXPECT_EQ(c.want, v) << std::hex << v << " format " << c.format;
        }
    }
}

// Four-channel files hold Adobe's inverted CMYK (Photoshop's, and what
// every reader assumes): a stored value is 255 minus the ink. YCCK is the
// same values carried as YCC and black.
TEST_F(PhotoDecoderTest, JpegCmykAndYcckAreInvertedCmyk)
{
    // Quadrants of 16 x 16, one chroma block each, so every block is flat.
    struct Quadrant { uint8_t cmyk[4]; uint8_t rgb[3]; } quadrants[4] = {
        {{255, 255, 255, 255}, {255, 255, 255}},   // no ink: white
        {{255, 0, 128, 255}, {255, 0, 128}},
        {{200, 100, 50, 128}, {100, 50, 25}},      // half black
        {{90, 180, 30, 0}, {0, 0, 0}},             // full black
    };
    const int n = 32;
    Bytes cmyk;
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            // The index counts quadrants row by row: x = 20, y = 5 is in the upper right one, 0 *
            // 2 + 1 = 1. The expected colour is each stored value times the stored black over 255,
            // so 200, 100, 50 with black 128 gives 100, 50, 25.
            const Quadrant &q = quadrants[(y >= n / 2) * 2 + (x >= n / 2)];
            cmyk.insert(cmyk.end(), q.cmyk, q.cmyk + 4);
        }
    struct Case { J_COLOR_SPACE space; bool progressive; int32_t chunk; } cases[] = {
        {JCS_CMYK, false, 0}, {JCS_YCCK, false, 0}, {JCS_CMYK, true, -40}, {JCS_YCCK, true, 1},
    };
    for (const Case &c : cases) {
        JpegOptions o;
        o.four = c.space;
        // At quality 100 the quantisation steps are all 1, which keeps the loss within the
        // tolerance of 2 used below.
        o.quality = 100;
        o.progressive = c.progressive;
        const DecodeRun run = Decode(EncodeJpeg(n, n, cmyk, o), IMAGE_TYPE_JPEG, c.chunk);
        const std::string name = std::string(c.space == JCS_CMYK ? "CMYK" : "YCCK") +
                                 (c.progressive ? " progressive" : "");
        ASSERT_EQ(DECODE_LAST_FRAME, run.result) << name;
        EXPECT_EQ(n, Frame(run.image, 0).rows_complete) << name;
        const std::vector<uint32_t> px = Pixels(run.image, 0);
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++) {
                const Quadrant &q = quadrants[(y >= n / 2) * 2 + (x >= n / 2)];
                const uint32_t v = px[(size_t)y * n + x];
                // Red is in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, so k = 0, 1, 2
                // shifts by 16, 8 and 0. The shift binds tighter than the mask.
                for (int k = 0; k < 3; k++)
                    ASSERT_NEAR(q.rgb[k], (int)(v >> (16 - 8 * k) & 255), 2)
                        << name << " at " << x << "," << y << " channel " << k;
            }
    }
}

// For a three-component YCC picture libjpeg's standard script has ten scans, enough for the tests
// to see several stages of the same picture.
Bytes ProgressiveJpeg(int w, int h)
{
    JpegOptions o;
    o.progressive = true;
    return EncodeJpeg(w, h, Picture(w, h), o);
}

TEST_F(PhotoDecoderTest, JpegProgressiveShowsScansAsTheyArrive)
{
    const int w = 64, h = 48;
    const Bytes jpeg = ProgressiveJpeg(w, h);
    const DecodeRun whole = Decode(jpeg, IMAGE_TYPE_JPEG);
    ASSERT_EQ(DECODE_LAST_FRAME, whole.result);
    const std::vector<uint32_t> final_pixels = Pixels(whole.image, 0);

    // Whole data: one pass; a written row holds its final value already.
    // In pieces: the picture is written again scan by scan.
    for (int32_t step : {0, 97}) {
        HeapHandle image = NewImage();
        HeapHandle inst = Jpeg()->create(Jpeg());
        const int32_t size = (int32_t)jpeg.size();
        // The decoder is given the same buffer from its start on every call, with a growing count
        // of valid bytes, not just the new piece.
        int32_t available = step ? step : size;
        int r;
        // The distinct pictures seen while all rows were complete. A set drops repeats, so calls
        // that change nothing do not count as a new stage.
        std::set<std::vector<uint32_t>> shown;
        bool rewritten = false;
        for (;;) {
            r = Jpeg()->decode(inst, image, jpeg.data(), available, size, -1, -1);
            // There is no frame to look at until the decoder has read enough of the header to make
            // one.
            if (Record(image).frame_count == 1) {
                ImageFrame f = Frame(image, 0);
                std::vector<uint32_t> px = Pixels(image, 0);
                // Only the rows reported as complete are compared. One that differs from the final
                // picture proves that it was shown early and written again later.
                for (int32_t y = 0; y < f.rows_complete; y++)
                    for (int32_t x = 0; x < w; x++)
                        rewritten |= px[(size_t)y * w + x] != final_pixels[(size_t)y * w + x];
                if (f.rows_complete == h)
                    shown.insert(px);
            }
            // DECODE_DONE is a bit that the last frame and a failure both carry, so this one test
            // ends the loop for either.
            if (r & DECODE_DONE)
                break;
            // More bytes are offered only when asked for; after DECODE_PROGRESS the next call gets
            // the same ones. The clamp keeps the count within the buffer when the last step is
            // shorter than 97 bytes.
            if (r == DECODE_MORE_DATA)
                available = std::min(size, available + step);
        }
        Jpeg()->destroy(inst);
        EXPECT_EQ(DECODE_LAST_FRAME, r) << step;
        EXPECT_EQ(final_pixels, Pixels(image, 0)) << step;
        if (step == 0) {
            EXPECT_FALSE(rewritten);
            EXPECT_EQ(1u, shown.size());
        } else {
            EXPECT_TRUE(rewritten);
            EXPECT_GE(shown.size(), 4u) << "whole pictures shown before the last scan";
        }
    }
}

TEST_F(PhotoDecoderTest, JpegCutProgressiveKeepsItsScans)
{
    const int w = 64, h = 48;
    const Bytes jpeg = ProgressiveJpeg(w, h);
    const DecodeRun whole = Decode(jpeg, IMAGE_TYPE_JPEG);
    const std::vector<uint32_t> full = Pixels(whole.image, 0);
    // Three fifths of the bytes hold the early scans, which cover the whole picture coarsely, but
    // not the refinements at the end. That is why all rows are complete although the result is a
    // failure.
    const Bytes cut(jpeg.begin(), jpeg.begin() + jpeg.size() * 3 / 5);
    for (int32_t chunk : {0, 1, -50}) {
        const DecodeRun run = Decode(cut, IMAGE_TYPE_JPEG, chunk);
        EXPECT_EQ(DECODE_FAILED, run.result) << chunk;
        ASSERT_EQ(1, Record(run.image).frame_count) << chunk;
        ImageFrame f = Frame(run.image, 0);
        EXPECT_EQ(h, f.rows_complete) << chunk;
        // The early scans give the picture roughly: far nearer than grey.
        int64_t off = 0, off_grey = 0;
        std::vector<uint32_t> px = Pixels(run.image, 0);
        for (size_t i = 0; i < px.size(); i++)
            for (int s = 0; s < 24; s += 8) {
                // Sums the distance of every channel from the whole file's picture, and beside it
                // the distance that a flat grey of 128 would have. The check after the loop wants
                // the first to be under a quarter of the second.
                off += std::abs((int)(px[i] >> s & 255) - (int)(full[i] >> s & 255));
                off_grey += std::abs(128 - (int)(full[i] >> s & 255));
            }
        EXPECT_LT(off * 4, off_grey) << chunk;
    }
}

TEST_F(PhotoDecoderTest, JpegLargeSegmentsAreSkippedInAnyPieces)
{
    const int w = 40, h = 24;
    const Bytes plain = EncodeJpeg(w, h, Picture(w, h));
    JpegOptions o;
    // Close to the 65533 bytes that one segment can hold, and far more than the pieces used below,
    // so skipping it has to carry over from one call to the next.
    o.comment = 60000;
    const Bytes commented = EncodeJpeg(w, h, Picture(w, h), o);
    JpegOptions p;
    p.icc = 70000;   // split over two APP2 segments
    const Bytes profiled = EncodeJpeg(w, h, Picture(w, h), p);
    const DecodeRun want = Decode(plain, IMAGE_TYPE_JPEG);
    ASSERT_EQ(DECODE_LAST_FRAME, want.result);
    // Neither segment may change the pixels: the comment is skipped and the profile is not
    // applied, so both files must match the one without extra segments exactly.
    for (const Bytes *b : {&commented, &profiled})
        for (int32_t chunk : {0, 1, 4096, -9000}) {
            const DecodeRun run = Decode(*b, IMAGE_TYPE_JPEG, chunk);
            EXPECT_EQ(PROBE_MATCH, run.probe);
            EXPECT_EQ(DECODE_LAST_FRAME, run.result) << chunk;
            EXPECT_EQ(Pixels(want.image, 0), Pixels(run.image, 0)) << chunk;
        }
}

TEST_F(PhotoDecoderTest, JpegRefusalsAndEnds)
{
    const int w = 24, h = 16;
    const Bytes jpeg = EncodeJpeg(w, h, Picture(w, h));
    // Cut baseline data whose total was reached fails, keeping its rows.
    const Bytes cut(jpeg.begin(), jpeg.end() - 200);
    DecodeRun run = Decode(cut, IMAGE_TYPE_JPEG, -30);
    EXPECT_EQ(DECODE_FAILED, run.result);
    // Without a known total it waits for more.
    run = DecodeBytes(set, cut, IMAGE_TYPE_JPEG, -1, -1, 0, 1, true);
    // DecodeBytes is called directly here, so the test itself adds the image to the fixture's
    // list.
    images.push_back(run.image);
    EXPECT_EQ(DECODE_FAILED, run.result);
    HeapHandle image = NewImage();
    HeapHandle inst = Jpeg()->create(Jpeg());
    int r;
    // Called by hand with the total left at -1 throughout. The decoder cannot know that the data
    // is cut, so it keeps asking for more and never fails.
    while ((r = Jpeg()->decode(inst, image, cut.data(), (int32_t)cut.size(), -1, -1, -1)) == DECODE_PROGRESS) {
    }
    EXPECT_EQ(DECODE_MORE_DATA, r);
    Jpeg()->destroy(inst);
    // Tables only, or no JPEG at all.
    const Bytes tables = {0xFF, 0xD8, 0xFF, 0xD9};
    // A start and an end marker with no frame between them: well formed as a table file, but there
    // is no picture to decode.
    EXPECT_EQ(DECODE_FAILED, Decode(tables, IMAGE_TYPE_JPEG).result);
    EXPECT_EQ(DECODE_FAILED, Decode(Bytes(100, 0x41), IMAGE_TYPE_JPEG).result);
    // After the end every call answers 1; after a failure 3.
    image = NewImage();
    inst = Jpeg()->create(Jpeg());
    while (!((r = Jpeg()->decode(inst, image, jpeg.data(), (int32_t)jpeg.size(), (int32_t)jpeg.size(), -1, -1)) & DECODE_DONE)) {
    }
    EXPECT_EQ(DECODE_LAST_FRAME, r);
    // The last frame has been reported already, so a further call with the same data answers the
    // bare done bit and not the frame again.
    EXPECT_EQ(DECODE_DONE, Jpeg()->decode(inst, image, jpeg.data(), (int32_t)jpeg.size(), (int32_t)jpeg.size(), -1, -1));
    Jpeg()->destroy(inst);
    // The scale a target asks for is the library's output size.
    run = Decode(jpeg, IMAGE_TYPE_JPEG, 0, 6, 4);
    // A 24 x 16 picture at 1/4 is exactly 6 x 4, the target; 1/8 would give 3 x 2, which is too
    // small.
    ASSERT_EQ(DECODE_LAST_FRAME, run.result);
    EXPECT_EQ(6, Frame(run.image, 0).width);
    EXPECT_EQ(4, Frame(run.image, 0).height);
}

// A cut file shows the rows it reaches as the whole file does and the rest
// cleared (opaque black in the default format), whether the data came in
// one piece or many and whether the total was known.
TEST_F(PhotoDecoderTest, JpegCutFilesShowClearedRowsPastTheirData)
{
    const int w = 64, h = 48;
    const Bytes jpeg = EncodeJpeg(w, h, Picture(w, h));
    DecodeRun whole = Decode(jpeg, IMAGE_TYPE_JPEG);
    ASSERT_EQ(DECODE_LAST_FRAME, whole.result);
    const std::vector<uint32_t> full = Pixels(whole.image, 0);
    const uint32_t kCleared = 0xFF000000u;
    size_t scan = 0;  // the start-of-scan marker: cuts fall inside the coded data
    while (scan + 1 < jpeg.size() && !(jpeg[scan] == 0xFF && jpeg[scan + 1] == 0xDA))
        scan++;
    ASSERT_LT(scan + 1, jpeg.size());
    for (int percent : {15, 50, 85}) {
        // The percentage applies only to the part after the scan marker. With the marker at 600 in
        // a file of 2600 bytes, 50 percent cuts at 600 + 2000 * 50 / 100 = 1600, so the headers
        // are whole in every case.
        const Bytes cut(jpeg.begin(), jpeg.begin() + (long)(scan + (jpeg.size() - scan) * percent / 100));
        struct Way { int32_t chunk; bool total_unknown; } ways[] = {{0, false}, {97, false}, {-40, false}, {0, true}};
        for (const Way &way : ways) {
            SCOPED_TRACE(::testing::Message() << percent << "% chunk " << way.chunk << " unknown " << way.total_unknown);
            DecodeRun run = way.total_unknown ? DecodeBytes(set, cut, IMAGE_TYPE_JPEG, -1, -1, way.chunk, 1, true)
                                              : Decode(cut, IMAGE_TYPE_JPEG, way.chunk);
            if (way.total_unknown)
                images.push_back(run.image);
            ASSERT_NE(nullptr, run.image);
            const ImageFrame f = Frame(run.image, 0);
            ASSERT_EQ(w, f.width);
            // Even with 85 percent of the coded data some rows must be missing; otherwise the
            // comparison below would not reach a cleared row.
            ASSERT_LT(f.rows_complete, h);
            const std::vector<uint32_t> px = Pixels(run.image, 0);
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) {
                    // rows_complete is the exact border: rows before it match the whole file, and
                    // from it on nothing may be left of a partly decoded or invented row.
                    const uint32_t want = y < f.rows_complete ? full[(size_t)y * w + x] : kCleared;
                    ASSERT_EQ(want, px[(size_t)y * w + x]) << std::hex << "x " << x << " y " << y;
                }
        }
    }
}

// An icon file of one entry, a PNG file, whose size bytes are w and h (0
// for 256, as ImageMagick writes its PNG entries).
Bytes IcoOfPng(const Bytes &png, int w, int h)
{
    // Icon files store numbers low byte first, unlike PNG. The header takes 6 bytes and the single
    // entry 16, so the PNG starts at offset 22, the value written last.
    Bytes b = {0, 0, 1, 0, 1, 0, (uint8_t)w, (uint8_t)h, 0, 0, 1, 0, 32, 0};
    for (int s = 0; s < 32; s += 8)
        b.push_back((uint8_t)(png.size() >> s));
    b.insert(b.end(), {22, 0, 0, 0});
    return Concat({b, png});
}

// Every allocation of the glue and of the library comes from the engine
// heap: each one failing ends the decode with 3 (or no instance), and
// frees all it took.
TEST_F(PhotoDecoderTest, AllocationFailuresAnswerThree)
{
    const int w = 48, h = 32;
    // One baseline and one progressive file, since the progressive one makes libjpeg keep the
    // coefficients of the whole picture and so allocate differently.
    const Bytes jpegs[2] = {EncodeJpeg(w, h, Picture(w, h)), ProgressiveJpeg(w, h)};
    Bytes rgba = Solid(w, h, 0xFF336699);
    const Bytes png = Concat({kPngSignature, RgbaPngChunks(w, h, rgba, true)});
    const Bytes mng = Concat({kMngSignature, Mhdr(w, h, 10), RgbaPngChunks(w, h, rgba),
                              RgbaPngChunks(w, h, rgba), Chunk("MEND", {})});
    const Bytes ico = IcoOfPng(png, w, h);
    // An MNG whose embedded image fails goes on without that layer.
    struct Case { const ImageDecoder *d; const Bytes *b; int last; int32_t frames; } cases[] = {
        {Jpeg(), &jpegs[0], DECODE_LAST_FRAME, 1}, {Jpeg(), &jpegs[1], DECODE_LAST_FRAME, 1},
        {Png(), &png, DECODE_LAST_FRAME, 1}, {Mng(), &mng, DECODE_DONE, 2},
        {Ico(), &ico, DECODE_LAST_FRAME, 1},
    };
    for (const Case &c : cases) {
        int failed_decodes = 0;
        // The function must return true only when the decode ran to its full result, and it must
        // release all it made on every path, since it is run again with other allocations failing.
        MemorySweep([&] {
            HeapHandle inst = c.d->create(c.d);
            if (!inst)
                return false;
            // Made without NewImage, because the image has to be freed within the same run and its
            // own allocation may be one of those that fail.
            HeapHandle image = Image_Create(&set->format_map);
            // Starting as a failure lets a run whose image could not be made pass the check of the
            // results below.
            int r = DECODE_FAILED;
            // The limit ends the test if a decoder goes on answering without ever finishing.
            for (int calls = 0; image && calls < 100000; calls++) {
                r = c.d->decode(inst, image, c.b->data(), (int32_t)c.b->size(), (int32_t)c.b->size(), -1, -1);
                if (r & DECODE_DONE)
                    break;
            }
            c.d->destroy(inst);
            // Evaluated before the image is freed, since it reads the image's record. The frame
            // count matters for the MNG case: a stream that dropped a layer still ends with its
            // normal result but has fewer than two frames.
            const bool whole = image && r == c.last && Record(image).frame_count == c.frames;
            Image_Free(image);
            EXPECT_TRUE(r == c.last || r == DECODE_FAILED) << r;
            // Counts only runs in which both the instance and the image existed, so that the check
            // after the sweep proves failures were reached inside decode and not just in the
            // set-up.
            failed_decodes += image && !whole;
            return whole;
        }, 4);
        EXPECT_GT(failed_decodes, 3) << "allocations inside the decoding never failed, case "
                                     << (&c - cases);
    }
}

// ---- PNG ----

TEST_F(PhotoDecoderTest, PngProbe)
{
    const Bytes png = Concat({kPngSignature, Ihdr(300, 200, 8, 2)});
    int32_t w, h;
    EXPECT_EQ(PROBE_MATCH, Probe(Png(), png, -1, -1, -1, &w, &h));
    EXPECT_EQ(300, w);
    EXPECT_EQ(200, h);
    // With a target the PNG probe reports the target itself, even where it changes the
    // proportions, while the JPEG probe picks one of its fixed scales.
    EXPECT_EQ(PROBE_MATCH, Probe(Png(), png, -1, 100, 100, &w, &h));
    EXPECT_EQ(100, w);
    EXPECT_EQ(100, h);
    // The height ends at byte 24: 8 for the signature, 8 for the chunk's length and tag, and 8 for
    // the two sizes. One byte less is too little to answer from.
    const Bytes short23(png.begin(), png.begin() + 23);
    EXPECT_EQ(PROBE_NO, Probe(Png(), short23, 23, -1, -1));
    EXPECT_EQ(PROBE_NEED_MORE, Probe(Png(), short23, -1, -1, -1));
    // Exactly the 24 bytes that are enough, so the refusal comes from the changed signature letter
    // and not from missing data.
    Bytes wrong(png.begin(), png.begin() + 24);
    wrong[1] = 'p';
    EXPECT_EQ(PROBE_NO, Probe(Png(), wrong, 24, -1, -1));
    EXPECT_EQ(PROBE_NO, Probe(Png(), Concat({kPngSignature, Ihdr(0, 5, 8, 2)}), -1, -1, -1));
}

TEST_F(PhotoDecoderTest, PngPaletteTransparencyInTheTopByte)
{
    const Bytes plte = {10, 20, 30, 40, 50, 60, 70, 80, 90, 1, 2, 3};
    const Bytes trns = {0, 255, 128};   // entry 3 has none: opaque
    const Bytes indices = {0, 1, 2, 3, 3, 2, 1, 0};
    const Bytes png = Concat({kPngSignature, Ihdr(4, 2, 8, 3), Chunk("PLTE", plte),
                              Chunk("tRNS", trns), Idat(4, 2, 1, indices), Chunk("IEND", {})});
    const DecodeRun run = Decode(png, IMAGE_TYPE_PNG);
    ASSERT_EQ(DECODE_LAST_FRAME, run.result);
    EXPECT_EQ(2, Frame(run.image, 0).format);
    // The top byte is transparency, 255 minus PNG's alpha: 0 becomes FF, 255 becomes 00 and 128
    // becomes 7F. The rest is the palette colour, so 10, 20, 30 is 0A141E.
    const uint32_t want[4] = {0xFF0A141E, 0x0028323C, 0x7F46505A, 0x00010203};
    std::vector<uint32_t> px = Pixels(run.image, 0);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(want[indices[i]], px[i]) << i;
}

TEST_F(PhotoDecoderTest, PngInterlacedRowsCompleteFromTheSecondPass)
{
    const int n = 8;
    Bytes grey((size_t)n * n);
    // Gives all 64 pixels different levels from 0 to 252, so a pixel still standing in for a
    // neighbour can be told from its final value.
    for (size_t i = 0; i < grey.size(); i++)
        grey[i] = (uint8_t)(i * 4);
    const Bytes png = Concat({kPngSignature, Ihdr(n, n, 8, 0, 1), Idat(n, n, 1, grey, true),
                              Chunk("IEND", {})});
    HeapHandle image = NewImage();
    HeapHandle inst = Png()->create(Png());
    const int32_t size = (int32_t)png.size();
    // The data grows by one byte at a time, so the states between the passes are seen instead of
    // being jumped over.
    int32_t available = 1;
    int r;
    bool all_rows_before_the_end = false;
    for (;;) {
        r = Png()->decode(inst, image, png.data(), available, size, -1, -1);
        if (Record(image).frame_count == 1 && Frame(image, 0).rows_complete == n && !(r & DECODE_DONE)) {
            // Every row counts as complete while later passes still add pixels.
            std::vector<uint32_t> px = Pixels(image, 0);
            bool differs = false;
            // Grey has the same value in all three channels, so the low byte is enough for the
            // comparison.
            for (int i = 0; i < n * n; i++)
                differs |= (px[i] & 255) != grey[i];
            all_rows_before_the_end |= differs;
        }
        if (r & DECODE_DONE)
            break;
        if (r == DECODE_MORE_DATA)
            available++;
    }
    Png()->destroy(inst);
    EXPECT_EQ(DECODE_LAST_FRAME, r);
    EXPECT_TRUE(all_rows_before_the_end);
    std::vector<uint32_t> px = Pixels(image, 0);
    // Multiplying by 0x010101 copies the level into the three colour channels and leaves the top
    // byte 0: level 20 becomes 0x00141414.
    for (int i = 0; i < n * n; i++)
        EXPECT_EQ((uint32_t)grey[i] * 0x010101u, px[i]) << i;
    ImageFrame f = Frame(image, 0);
    EXPECT_EQ(0, f.first_changed_row);
    EXPECT_EQ(n, f.changed_row_count);
}

TEST_F(PhotoDecoderTest, PngDataEndingEarlyFails)
{
    const Bytes rgba = Solid(20, 10, 0xFF102030);
    const Bytes body = RgbaPngChunks(20, 10, rgba);
    const Bytes png = Concat({kPngSignature, body});
    // 8 bytes of signature and the 25 of IHDR.
    const size_t idat = 8 + 25;   // the IDAT chunk follows IHDR
    Bytes bad_crc = png;
    // IEND takes the last 12 bytes, so the byte before them is the last one of the IDAT chunk's
    // CRC.
    bad_crc[png.size() - 12 - 1] ^= 1;   // the IDAT chunk's CRC
    Bytes fixed = Concat({kPngSignature, Ihdr(20, 10, 8, 6)});
    // The IDAT chunk with its length, tag and CRC. The case that cuts it short skips the first 8
    // bytes and drops the last 10, that is the CRC and six bytes of the body. Chunk then adds a
    // fresh length and CRC, so only the zlib data is at fault.
    const Bytes idat_chunk(png.begin() + (long)idat, png.end() - 12);
    struct Case { const char *name; Bytes bytes; } cases[] = {
        {"CRC error in IDAT", bad_crc},
        {"IDAT cut short", Concat({fixed, Chunk("IDAT", Bytes(idat_chunk.begin() + 8, idat_chunk.end() - 10)),
                                   Chunk("IEND", {})})},
        {"no IEND", Bytes(png.begin(), png.end() - 12)},
        {"cut inside IDAT", Bytes(png.begin(), png.begin() + (long)idat + 15)},
        {"no IDAT", Concat({fixed, Chunk("IEND", {})})},
        {"palette type without PLTE", Concat({kPngSignature, Ihdr(2, 2, 8, 3), Idat(2, 2, 1, Bytes(4, 0)),
                                              Chunk("IEND", {})})},
        {"no signature", body},
    };
    for (const Case &c : cases)
        for (int32_t chunk : {0, 1, -13}) {
            const DecodeRun run = Decode(c.bytes, IMAGE_TYPE_PNG, chunk);
            EXPECT_EQ(DECODE_FAILED, run.result) << c.name << " in pieces of " << chunk;
        }
    // Without a known total, data without IEND waits for more.
    DecodeRun run = DecodeBytes(set, Bytes(png.begin(), png.end() - 12), IMAGE_TYPE_PNG, -1, -1, 7, 1, true);
    images.push_back(run.image);
    EXPECT_EQ(DECODE_FAILED, run.result);   // its last round gives the total
    EXPECT_EQ(DECODE_MORE_DATA, run.results[run.results.size() - 2]);
}

// ---- PNG entries of icon files ----

// The PNG decoder decodes the entry at the PNG's own size (the directory's
// size bytes are not read), with its graded transparency, in any pieces.
TEST_F(PhotoDecoderTest, IcoPngEntryIsDecodedAsPng)
{
    Bytes rgba = Solid(5, 3, 0x80AABBCC);
    rgba[3] = 0;   // pixel 0 clear
    rgba[7] = 255;   // pixel 1 opaque
    const Bytes png = Concat({kPngSignature, RgbaPngChunks(5, 3, rgba)});
    const DecodeRun as_png = Decode(png, IMAGE_TYPE_PNG);
    ASSERT_EQ(DECODE_LAST_FRAME, as_png.result);
    const std::vector<uint32_t> want = Pixels(as_png.image, 0);
    // Only the top byte of the clear pixel is checked here; its whole value is compared through
    // want in the loop below.
    EXPECT_EQ(0xFF000000u, want[0] & 0xFF000000u);
    EXPECT_EQ(0x7FAABBCCu, want[2]);
    // Neither size byte fits the 5 x 3 picture: 0 stands for 256 and 16 is simply another size.
    // The result has to be the same for both.
    for (int size : {0, 16})
        for (int32_t chunk : {0, 1, -7}) {
            const DecodeRun run = Decode(IcoOfPng(png, size, size), IMAGE_TYPE_ICO, chunk);
            ASSERT_EQ(DECODE_LAST_FRAME, run.result) << size << " in pieces of " << chunk;
            ASSERT_EQ(1, Record(run.image).frame_count);
            EXPECT_EQ(-2, Record(run.image).loop_count);
            const ImageFrame f = Frame(run.image, 0);
            EXPECT_EQ(5, f.width);
            EXPECT_EQ(3, f.rows_complete);
            EXPECT_TRUE(f.flags & IMAGE_FRAME_COMPLETE);
            EXPECT_EQ(want, Pixels(run.image, 0)) << size << " in pieces of " << chunk;
        }
    // A target scales it as it does the PNG file.
    const DecodeRun small = Decode(IcoOfPng(png, 0, 0), IMAGE_TYPE_ICO, 0, 3, 3);
    EXPECT_EQ(Pixels(Decode(png, IMAGE_TYPE_PNG, 0, 3, 3).image, 0), Pixels(small.image, 0));
    // Cut short it fails; with the total unknown it waits for more.
    const Bytes ico = IcoOfPng(png, 0, 0);
    // The 10 bytes lost are all part of the 12-byte IEND chunk. The pixel data is complete, yet
    // the entry does not count as finished without its end.
    const Bytes cut(ico.begin(), ico.end() - 10);
    EXPECT_EQ(DECODE_FAILED, Decode(cut, IMAGE_TYPE_ICO, -9).result);
    DecodeRun waiting = DecodeBytes(set, cut, IMAGE_TYPE_ICO, -1, -1, 9, 1, true);
    images.push_back(waiting.image);
    EXPECT_EQ(DECODE_MORE_DATA, waiting.results[waiting.results.size() - 2]);
    EXPECT_EQ(DECODE_FAILED, waiting.result);
}

// Destroyed in the middle of a PNG entry, the decoder frees the PNG
// decoder's instance with its own.
TEST_F(PhotoDecoderTest, IcoDestroyedInsideAPngEntryFreesItAll)
{
    const Bytes png = Concat({kPngSignature, RgbaPngChunks(40, 30, Solid(40, 30, 0xFF102030))});
    const Bytes ico = IcoOfPng(png, 40, 30);
    HeapHandle image = NewImage();
    // Taken while the image already exists, so its handle is part of the count. After instance and
    // image are both freed exactly one handle fewer must be in use.
    const int64_t handles = HeapHandlesInUse();
    HeapHandle inst = Ico()->create(Ico());
    int r;
    // Half of the bytes are offered but the true total is given, so the decoder stops to wait
    // inside the PNG, with its inner instance still open.
    while ((r = Ico()->decode(inst, image, ico.data(), (int32_t)ico.size() / 2, (int32_t)ico.size(), -1,
                              -1)) == DECODE_PROGRESS) {
    }
    EXPECT_EQ(DECODE_MORE_DATA, r);
    Ico()->destroy(inst);
    Image_Free(image);
    // The image has just been freed by hand, so it must leave the fixture's list too, or it would
    // be freed twice.
    images.clear();
    EXPECT_EQ(handles - 1, HeapHandlesInUse());   // the image's handle went too
}

// ---- MNG ----

TEST_F(PhotoDecoderTest, MngProbe)
{
    const Bytes mng = Concat({kMngSignature, Mhdr(5000, 3000, 10)});
    int32_t w, h;
    // The target of 100 x 100 has no effect here: MNG reports the frame size of its header, and
    // below the size of a plain PNG.
    EXPECT_EQ(PROBE_MATCH, Probe(Mng(), mng, -1, 100, 100, &w, &h));
    EXPECT_EQ(5000, w);
    EXPECT_EQ(3000, h);
    EXPECT_EQ(PROBE_MATCH, Probe(Mng(), Concat({kPngSignature, Ihdr(7, 9, 8, 2)}), -1, 1, 1, &w, &h));
    EXPECT_EQ(7, w);
    const Bytes short23(mng.begin(), mng.begin() + 23);
    EXPECT_EQ(PROBE_NO, Probe(Mng(), short23, 23, -1, -1));
    EXPECT_EQ(PROBE_NEED_MORE, Probe(Mng(), short23, -1, -1, -1));
    EXPECT_EQ(PROBE_NO, Probe(Mng(), Concat({kMngSignature, Mhdr(0, 3, 10)}), -1, -1, -1));
    Bytes wrong = mng;
    wrong[0] = 0x8B;
    EXPECT_EQ(PROBE_NO, Probe(Mng(), wrong, -1, -1, -1));
}

// Two layers without FRAM: two frames, the second a copy of the first with
// the second layer drawn over it (its transparent pixels show the first).
TEST_F(PhotoDecoderTest, MngLayersWithoutFramMakeAFrameEach)
{
    Bytes half = Solid(4, 2, 0xFF0000FF);
    // Alpha runs 255, 0, 255, 0 over the first four pixels. Only those 16 bytes go into the
    // stream, as a layer 4 wide and 1 high.
    for (int i = 0; i < 4; i++)
        half[(size_t)i * 4 + 3] = i % 2 ? 0 : 255;   // every other pixel transparent
    const Bytes mng = Concat({kMngSignature, Mhdr(6, 4, 10), RgbaPngChunks(6, 4, Solid(6, 4, 0xFFFF0000)),
                              Defi(1, 2), RgbaPngChunks(4, 1, Bytes(half.begin(), half.begin() + 16)),
                              Chunk("MEND", {})});
    for (int32_t chunk : {0, 1, -11}) {
        const DecodeRun run = Decode(mng, IMAGE_TYPE_MNG, chunk);
        ASSERT_EQ(DECODE_DONE, run.result) << chunk;
        EXPECT_EQ(2, Record(run.image).frame_count);
        // The first frame must stay plain red over its 24 pixels: the second layer is drawn into
        // the copy and not into the frame before it.
        EXPECT_EQ((std::vector<uint32_t>(24, 0x00FF0000)), Pixels(run.image, 0));
        std::vector<uint32_t> second = Pixels(run.image, 1);
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 6; x++) {
                // The layer starts at x = 1 in row 2 and its pixels 0 and 2 are opaque, so blue
                // falls on x = 1 and x = 3. At x = 2 and x = 4 the red below shows through.
                const bool blue = y == 2 && x >= 1 && x <= 4 && (x - 1) % 2 == 0;
                EXPECT_EQ(blue ? 0x000000FFu : 0x00FF0000u, second[(size_t)y * 6 + x]) << x << "," << y;
            }
        // Without a delay of its own a frame lasts one tick, and at 10 ticks a second that is 100
        // ms.
        EXPECT_EQ(100, Frame(run.image, 0).delay);
        EXPECT_TRUE(Frame(run.image, 1).flags & IMAGE_FRAME_COMPLETE);
    }
}

TEST_F(PhotoDecoderTest, MngFramModeTwoGathersLayersInOneFrame)
{
    // The delay is 7 ticks at 100 a second, 70 ms. The three one-pixel layers land at x = 0, 1 and
    // 2, so each leaves its own colour in the shared frame.
    const Bytes mng = Concat({kMngSignature, Mhdr(3, 1, 100), Fram(2, 7),
                              RgbaPngChunks(1, 1, Solid(1, 1, 0xFF010101)), Defi(1, 0),
                              RgbaPngChunks(1, 1, Solid(1, 1, 0xFF020202)), Defi(2, 0),
                              RgbaPngChunks(1, 1, Solid(1, 1, 0xFF030303)), Chunk("MEND", {})});
    const DecodeRun run = Decode(mng, IMAGE_TYPE_MNG);
    ASSERT_EQ(DECODE_DONE, run.result);
    EXPECT_EQ(1, Record(run.image).frame_count);
    EXPECT_EQ((std::vector<uint32_t>{0x010101, 0x020202, 0x030303}), Pixels(run.image, 0));
    EXPECT_EQ(70, Frame(run.image, 0).delay);
    int frames = 0;
    // Three calls answer DECODE_FRAME although only one frame exists, so a caller must not take
    // the number of such answers for the number of frames.
    for (int r : run.results)
        frames += r == DECODE_FRAME;
    EXPECT_EQ(3, frames) << "every layer ends its call";
}

TEST_F(PhotoDecoderTest, MngTermGivesLoopsAndEndAction)
{
    // In the first case the delay of 5 ticks adds 500 ms to the frame's own 100, and the maximum
    // of 3 becomes the loop count. The two huge maximums give loop count 0 and end action 0,
    // whatever action was asked for. An empty term leaves the chunk out: one loop and end action
    // 0.
    struct Case { Bytes term; uint32_t ticks; int32_t loops; uint32_t end; int32_t last_delay; } cases[] = {
        {Term(3, 2, 5, 3), 10, 3, 2, 100 + 500},
        {Term(3, 2, 0, 0x7fffffff), 10, 0, 0, 100},
        {Term(3, 1, 0, 0xffffffffu), 10, 0, 0, 100},
        {Term(2, 0, 0, 0), 10, 1, 2, 100},
        {Bytes(), 10, 1, 0, 100},
        {Term(3, 0, 9, 2), 0, 2, 0, 0},   // no ticks: no delays
    };
    for (const Case &c : cases) {
        const Bytes mng = Concat({kMngSignature, Mhdr(1, 1, c.ticks), c.term,
                                  RgbaPngChunks(1, 1, Solid(1, 1, 0xFF000000)), Chunk("MEND", {})});
        const DecodeRun run = Decode(mng, IMAGE_TYPE_MNG);
        ASSERT_EQ(DECODE_DONE, run.result);
        EXPECT_EQ(c.loops, Record(run.image).loop_count);
        EXPECT_EQ(c.end, Record(run.image).end_action);
        EXPECT_EQ(c.last_delay, Frame(run.image, 0).delay);
    }
}

// An embedded PNG with an empty PLTE takes the stream's PLTE and tRNS; a
// tRNS longer than 256 bytes gives 256 values.
TEST_F(PhotoDecoderTest, MngGlobalPaletteForAnEmptyPlte)
{
    // The red of entry i is i and its green 255 - i, so a pixel shows which entry it came from:
    // entry 255 is 0x00FF0007 once opaque.
    Bytes plte, trns(300, 0);
    for (int i = 0; i < 256; i++)
        plte.insert(plte.end(), {(uint8_t)i, (uint8_t)(255 - i), 7});
    trns[255] = 255;   // entry 255 opaque, every other one transparent
    const Bytes indices = {0, 255, 128, 255};
    // The first PLTE and tRNS come before any embedded image and so belong to the stream. The PLTE
    // after IHDR has no body, which is the request to use them.
    const Bytes mng = Concat({kMngSignature, Mhdr(4, 1, 10), Chunk("PLTE", plte), Chunk("tRNS", trns),
                              Ihdr(4, 1, 8, 3), Chunk("PLTE", {}), Idat(4, 1, 1, indices),
                              Chunk("IEND", {}), Chunk("MEND", {})});
    const DecodeRun run = Decode(mng, IMAGE_TYPE_MNG);
    ASSERT_EQ(DECODE_DONE, run.result);
    ASSERT_EQ(1, Record(run.image).frame_count);
    std::vector<uint32_t> px = Pixels(run.image, 0);
    // Entries 0 and 128 have alpha 0, so these pixels stay fully transparent in the frame.
    EXPECT_EQ(0xFF000000u, px[0] & 0xFF000000u);
    EXPECT_EQ(0x00FF0007u, px[1]);
    EXPECT_EQ(0xFF000000u, px[2] & 0xFF000000u);
    EXPECT_EQ(0x00FF0007u, px[3]);
    // Without a global palette the embedded image is dropped, and the
    // stream goes on.
    const Bytes bare = Concat({kMngSignature, Mhdr(4, 1, 10), Ihdr(4, 1, 8, 3), Chunk("PLTE", {}),
                               Idat(4, 1, 1, indices), Chunk("IEND", {}),
                               RgbaPngChunks(4, 1, Solid(4, 1, 0xFF00FF00)), Chunk("MEND", {})});
    const DecodeRun dropped = Decode(bare, IMAGE_TYPE_MNG);
    EXPECT_EQ(DECODE_DONE, dropped.result);
    EXPECT_EQ(1, Record(dropped.image).frame_count) << ::testing::PrintToString(dropped.results);
    EXPECT_EQ(std::vector<uint32_t>(4, 0x0000FF00), Pixels(dropped.image, 0));
}

Bytes Jhdr(uint32_t w, uint32_t h)
{
    Bytes b;
    Be32(b, w);
    Be32(b, h);
    // Type 10 is colour without alpha. The last four bytes describe an alpha channel, which
    // JhdrWithAlpha below fills in, and are 0 here.
    b.insert(b.end(), {10, 8, 8, 0, 0, 0, 0, 0});
    return Chunk("JHDR", b);
}

TEST_F(PhotoDecoderTest, MngJngLayerFromOneJdat)
{
    const int w = 16, h = 8;
    const Bytes jpeg = EncodeJpeg(w, h, Picture(w, h));
    const DecodeRun want = Decode(jpeg, IMAGE_TYPE_JPEG);
    const size_t half = jpeg.size() / 2;
    const Bytes one = Concat({kMngSignature, Mhdr(w, h, 10), Jhdr(w, h), Chunk("JDAT", jpeg),
                              Chunk("IEND", {}), Chunk("MEND", {})});
    const Bytes split = Concat({kMngSignature, Mhdr(w, h, 10), Jhdr(w, h),
                                Chunk("JDAT", Bytes(jpeg.begin(), jpeg.begin() + (long)half)),
                                Chunk("JDAT", Bytes(jpeg.begin() + (long)half, jpeg.end())),
                                Chunk("IEND", {}), Chunk("MEND", {})});
    for (int32_t chunk : {0, 1, -300}) {
        const DecodeRun run = Decode(one, IMAGE_TYPE_MNG, chunk);
        ASSERT_EQ(DECODE_DONE, run.result);
        ASSERT_EQ(1, Record(run.image).frame_count);
        EXPECT_EQ(Pixels(want.image, 0), Pixels(run.image, 0));
        // Picture data split over two JDAT chunks gives no layer: the stream still ends normally,
        // but without a frame. Alpha data in two JDAA chunks is joined, as the alpha test below
        // shows.
        const DecodeRun none = Decode(split, IMAGE_TYPE_MNG, chunk);
        EXPECT_EQ(DECODE_DONE, none.result);
        EXPECT_EQ(0, Record(none.image).frame_count);
    }
}

// Type 14 is colour with alpha. Method 0 announces alpha as PNG data in IDAT chunks and method 8
// as a JPEG in JDAA chunks; filter and interlace are used with the PNG form.
Bytes JhdrWithAlpha(uint32_t w, uint32_t h, uint8_t depth, uint8_t method, uint8_t filter, uint8_t interlace)
{
    Bytes b;
    Be32(b, w);
    Be32(b, h);
    b.insert(b.end(), {14, 8, 8, 0, depth, method, filter, interlace});
    return Chunk("JHDR", b);
}

// A JNG layer's alpha channel becomes the layer's transparency; alpha data
// that cannot be used leaves the picture whole and opaque, and never fails
// the stream.
TEST_F(PhotoDecoderTest, MngJngAlphaChannel)
{
    const int w = 16, h = 8;
    const Bytes jpeg = EncodeJpeg(w, h, Picture(w, h));
    const std::vector<uint32_t> plain = Pixels(Decode(jpeg, IMAGE_TYPE_JPEG).image, 0);
    Bytes alpha;   // never 0, so that every pixel is drawn into the frame
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            alpha.push_back((uint8_t)(1 + (x * 37 + y * 11) % 255));
    std::vector<uint32_t> blended = plain;
    // Keeps the picture's colour and puts 255 minus alpha in the top byte, so the smallest alpha,
    // 1, gives FE there.
    for (size_t k = 0; k < blended.size(); k++)
        blended[k] = (plain[k] & 0x00FFFFFFu) | (uint32_t)(255 - alpha[k]) << 24;
    // JPEG alpha: a grey picture, whose decoded level becomes the alpha
    // (levels kept off 0, so that every pixel is drawn).
    Bytes grey;
    for (uint8_t level : alpha)
        grey.insert(grey.end(), 3, (uint8_t)(16 + level % 225));
    const Bytes jdaa = EncodeJpeg(w, h, grey), jdaa_wide = EncodeJpeg(w + 3, h, Bytes((size_t)(w + 3) * h * 3, 90));
    // JPEG does not keep the levels exactly, so the expected alpha is read from the decoded grey
    // picture and not from the bytes it was made of. The three channels are equal, and the low one
    // is used.
    const std::vector<uint32_t> levels = Pixels(Decode(jdaa, IMAGE_TYPE_JPEG).image, 0);
    std::vector<uint32_t> jpeg_blended = plain;
    for (size_t k = 0; k < jpeg_blended.size(); k++)
        jpeg_blended[k] = (plain[k] & 0x00FFFFFFu) | (255 - (levels[k] & 0xFF)) << 24;
    const Bytes idat = Idat(w, h, 1, alpha), wide = Idat(w + 3, h, 1, Bytes((size_t)(w + 3) * h, 9));
    const Bytes jdat = Chunk("JDAT", jpeg);
    // The chunks in before and after stand on either side of the picture's JDAT, to show that
    // their order does not matter. The corrupt IDAT has a correct CRC, so it passes the chunk
    // check and fails only as zlib data. Where kind, size or method does not fit the header, the
    // result must be the plain picture. want is a reference, so its vectors must outlive the
    // table.
    struct Case { const char *name; Bytes jhdr, before, after; const std::vector<uint32_t> &want; } cases[] = {
        {"after the picture", JhdrWithAlpha(w, h, 8, 0, 0, 0), {}, idat, blended},
        {"interlaced", JhdrWithAlpha(w, h, 8, 0, 0, 1), Idat(w, h, 1, alpha, true), {}, blended},
        {"with an empty IDAT", JhdrWithAlpha(w, h, 8, 0, 0, 0), Concat({idat, Chunk("IDAT", {})}), {}, blended},
        {"corrupt", JhdrWithAlpha(w, h, 8, 0, 0, 0), Chunk("IDAT", Bytes(40, 0x5A)), {}, plain},
        {"another size", JhdrWithAlpha(w + 3, h, 8, 0, 0, 0), wide, {}, plain},
        {"no alpha depth", JhdrWithAlpha(w, h, 0, 0, 0, 0), idat, {}, plain},
        {"unknown filter method", JhdrWithAlpha(w, h, 8, 0, 64, 0), idat, {}, plain},
        {"JDAA under PNG alpha", JhdrWithAlpha(w, h, 8, 0, 0, 0), Chunk("JDAA", jpeg), {}, plain},
        {"IDAT under JPEG alpha", JhdrWithAlpha(w, h, 8, 8, 0, 0), idat, {}, plain},
        {"JPEG alpha", JhdrWithAlpha(w, h, 8, 8, 0, 0), Chunk("JDAA", jdaa), {}, jpeg_blended},
        {"JPEG alpha in two chunks after the picture", JhdrWithAlpha(w, h, 8, 8, 0, 0), {},
         Concat({Chunk("JDAA", Bytes(jdaa.begin(), jdaa.begin() + 100)), Chunk("JDAA", Bytes(jdaa.begin() + 100, jdaa.end()))}),
         jpeg_blended},
        {"JPEG alpha of another size", JhdrWithAlpha(w, h, 8, 8, 0, 0), Chunk("JDAA", jdaa_wide), {}, plain},
        {"JPEG alpha cut short", JhdrWithAlpha(w, h, 8, 8, 0, 0), Chunk("JDAA", Bytes(jdaa.begin(), jdaa.end() - 40)), {}, plain},
    };
    for (const Case &c : cases)
        for (int32_t chunk : {0, 1, -300}) {
            const Bytes mng = Concat({kMngSignature, Mhdr(w, h, 10), c.jhdr, c.before, jdat, c.after,
                                      Chunk("IEND", {}), Chunk("MEND", {})});
            const DecodeRun run = Decode(mng, IMAGE_TYPE_MNG, chunk);
            ASSERT_EQ(DECODE_DONE, run.result) << c.name << " in pieces of " << chunk;
            ASSERT_EQ(1, Record(run.image).frame_count) << c.name;
            EXPECT_EQ(c.want, Pixels(run.image, 0)) << c.name << " in pieces of " << chunk;
        }
}

TEST_F(PhotoDecoderTest, MngBrokenStreamsFail)
{
    const Bytes layer = RgbaPngChunks(2, 2, Solid(2, 2, 0xFF123456));
    const Bytes good = Concat({kMngSignature, Mhdr(2, 2, 10), layer, layer, Chunk("MEND", {})});
    Bytes bad_crc = good;
    // 8 bytes of signature, 8 of length and tag and the 28-byte body come first, so index 44 is
    // the first byte of the CRC.
    bad_crc[8 + 8 + 28] ^= 0x10;   // MHDR's CRC
    Bytes bad_crc_late = good;
    // MEND fills the last 12 bytes, and the one before them ends the CRC of the second layer's
    // IEND. That layer is therefore not counted and one frame remains.
    bad_crc_late[good.size() - 1 - 12] ^= 1;   // the second layer's IEND
    // The cut of 15 bytes removes MEND and three CRC bytes of the second layer's IEND, so that
    // layer never finishes. A frame of 60000 x 60000 pixels would need 14.4 GB at four bytes each
    // and must be refused.
    struct Case { const char *name; Bytes bytes; int32_t frames; } cases[] = {
        {"MHDR CRC", bad_crc, 0},
        {"late CRC", bad_crc_late, 1},
        {"cut inside a chunk", Bytes(good.begin(), good.end() - 15), 1},
        {"cut inside the signature", Bytes(good.begin(), good.begin() + 5), 0},
        {"huge frame", Concat({kMngSignature, Mhdr(60000, 60000, 10), layer, Chunk("MEND", {})}), 0},
        {"no MNG", Bytes(40, 'x'), 0},
    };
    for (const Case &c : cases)
        for (int32_t chunk : {0, 1, -17}) {
            // Compared again after the decode: the huge frame has to be turned down before its
            // memory is taken, not after.
            const int64_t before = HeapBytesInUse;
            const DecodeRun run = Decode(c.bytes, IMAGE_TYPE_MNG, chunk);
            EXPECT_EQ(DECODE_FAILED, run.result) << c.name << " in pieces of " << chunk;
            EXPECT_EQ(c.frames, Record(run.image).frame_count) << c.name;
            EXPECT_LT(HeapBytesInUse - before, 64 << 20) << c.name;
        }
    // With the total unknown, a cut stream waits for more.
    DecodeRun run = DecodeBytes(set, Bytes(good.begin(), good.end() - 15), IMAGE_TYPE_MNG, -1, -1, 9, 1, true);
    images.push_back(run.image);
    EXPECT_EQ(DECODE_MORE_DATA, run.results[run.results.size() - 2]);
    EXPECT_EQ(DECODE_FAILED, run.result);
}

TEST_F(PhotoDecoderTest, MngPlainPngGoesToOnePngInstance)
{
    const Bytes png = Concat({kPngSignature, RgbaPngChunks(5, 3, Solid(5, 3, 0x80AABBCC))});
    const DecodeRun as_png = Decode(png, IMAGE_TYPE_PNG);
    const DecodeRun as_mng = Decode(png, IMAGE_TYPE_MNG, -5);
    // A plain PNG ends with DECODE_LAST_FRAME, the PNG decoder's own answer, whereas MNG streams
    // end with DECODE_DONE after their frames have been reported.
    ASSERT_EQ(DECODE_LAST_FRAME, as_mng.result);
    EXPECT_EQ(Pixels(as_png.image, 0), Pixels(as_mng.image, 0));
    EXPECT_EQ(0x7FAABBCCu, Pixels(as_mng.image, 0)[0]);
}

}  // namespace
