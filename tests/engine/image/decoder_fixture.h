// decoder_fixture.h: a test fixture holding the built-in decoder records,
// with decoding through image_decode.h and readers of the frames made.
#pragma once

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "engine/image/image_decoder.h"
#include "support/image_decode.h"
#include "support/test_host.h"

// Gives each decoder test a new set of decoder records on top of the engine's test host, and
// cleans up after it. A test either calls Decode, which runs a whole stream, or takes an image
// from NewImage and drives a decoder by hand. Both ways the image lands in the images list, which
// TearDown frees. Frame, Pixels and Record return copies, so a test can compare them after the
// decoder has moved on.
class DecoderFixture : public EngineTest {
protected:
    explicit DecoderFixture(int64_t main_block) : main_block_(main_block) {}
    void SetUp() override
    {
        EngineTest::SetUp();
        set = ImageDecoders_Create();
        ASSERT_NE(nullptr, set);
    }
    void TearDown() override
    {
        // Images go before the set, because NewImage gave Image_Create the address of the set's
        // format_map.
        for (HeapHandle image : images)
            Image_Free(image);
        ImageDecoders_Free(set);
        EngineTest::TearDown();
    }
    TestHostOptions Options() override
    {
        TestHostOptions o;
        o.main_block = main_block_;
        return o;
    }
    // Decodes with DecodeBytes; the image is freed at the end of the test.
    DecodeRun Decode(const std::vector<uint8_t> &bytes, int32_t type, int32_t chunk = 0,
                     int32_t tw = -1, int32_t th = -1, uint32_t seed = 1)
    {
        DecodeRun run = DecodeBytes(set, bytes, type, tw, th, chunk, seed);
        if (run.image)
            images.push_back(run.image);
        return run;
    }
    HeapHandle NewImage()
    {
        HeapHandle image = Image_Create(&set->format_map);
        images.push_back(image);
        return image;
    }
    static ImageFrame Frame(HeapHandle image, int32_t index)
    {
        // Copied while the frame is locked. The copy's pixels member still refers to the image's
        // own pixels, so use Pixels to read them.
        ImageFrame copy = *Image_LockFrame(image, index);
        Image_UnlockFrame(image, index);
        return copy;
    }
    // The frame's pixels as words, 16-bit formats as their 16 bits.
    static std::vector<uint32_t> Pixels(HeapHandle image, int32_t index)
    {
        ImageFrame *f = Image_LockFrame(image, index);
        std::vector<uint32_t> out;
        const uint8_t *px = (const uint8_t *)ImageFrame_LockPixels(f, nullptr, nullptr);
        const int bytes = f->descriptor ? f->descriptor->bytes_per_pixel : 4;
        // A null px gives an empty vector, so a caller that indexes the result should check its
        // size first.
        for (int32_t y = 0; px && y < f->height; y++)
            for (int32_t x = 0; x < f->width; x++) {
                // Starting from zero keeps the upper bits clear when a 2-byte pixel is copied in;
                // without it 16-bit words would not compare equal.
                uint32_t v = 0;
                std::memcpy(&v, px + (size_t)y * f->row_bytes + (size_t)bytes * x, (size_t)bytes);
                out.push_back(v);
            }
        ImageFrame_UnlockPixels(f);
        Image_UnlockFrame(image, index);
        return out;
    }
    static ImageRecord Record(HeapHandle image) { return *(ImageRecord *)image->block; }

    ImageDecoderSet *set = nullptr;
    std::vector<HeapHandle> images;

private:
    int64_t main_block_;
};
