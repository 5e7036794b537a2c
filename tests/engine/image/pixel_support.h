// pixel_support.h: frames with known pixels, and the numpy oracle of
// pixel_oracle.py run through Debian's Python.
#pragma once

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/image/image.h"
#include "support/test_host.h"
#include "support/command_output.h"
#include "support/test_paths.h"

using Bytes = std::vector<uint8_t>;

// The "-" for an empty list keeps a field in a line that is split at blanks, where an empty string
// would vanish between two separators. Unhex maps it back to no bytes.
inline std::string Hex(const Bytes &b)
{
    if (b.empty())
        return "-";
    std::string s;
    // Two digits and the terminator; the %02x keeps the leading zero, so byte 0x0a gives "0a" and
    // Unhex can read fixed pairs.
    char two[3];
    for (uint8_t c : b) {
        std::snprintf(two, sizeof two, "%02x", c);
        s += two;
    }
    return s;
}

inline Bytes Unhex(const std::string &s)
{
    Bytes b;
    if (s == "-")
        return b;
    // Pairs only: an odd last digit is ignored, so "abc" gives the one byte 0xab.
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        b.push_back((uint8_t)std::stoi(s.substr(i, 2), nullptr, 16));
    return b;
}

// Runs the oracle over the case lines; one answer line per case, split at
// blanks.
inline std::vector<std::vector<std::string>> RunOracle(const std::vector<std::string> &cases)
{
    // The file name is fixed, so a second call in the same directory overwrites the first call's
    // cases.
    std::string in = TestHost_TempDir() + "/oracle_in.txt";
    FILE *f = std::fopen(in.c_str(), "w");
    for (const std::string &c : cases)
        std::fprintf(f, "%s\n", c.c_str());
    // Closing flushes the cases to disk before the command below reads them.
    std::fclose(f);
    std::string command = "/usr/bin/python3 " + TestPaths_Source() + "/tests/engine/image/pixel_oracle.py < " + in;
    std::vector<std::vector<std::string>> answers;
    for (const std::string &line : CommandLines(command)) {
        std::vector<std::string> fields;
        size_t start = 0, sp;
        while ((sp = line.find(' ', start)) != std::string::npos) {
            fields.push_back(line.substr(start, sp - start));
            start = sp + 1;
        }
        // The text after the last blank, or the whole line if it has none, so each answer has at
        // least one field.
        fields.push_back(line.substr(start));
        answers.push_back(fields);
    }
    return answers;
}

// A test host with the pixel-format table and the format map.
class PaintTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        PixelFormatTable_Init(&table);
        ImageFormatMap_Init(&map, &table);
    }
    TestHostOptions Options() override
    {
        TestHostOptions o;
        o.main_block = 4 << 20;
        return o;
    }

    // A stand-alone frame of storage kind 1 with the given rows (row bytes
    // each) and plane; rows complete = height.
    ImageFrame MakeFrame(int32_t format, int32_t w, int32_t h, const Bytes &rows = {},
                         const Bytes &plane = {})
    {
        // The clearing comes first because the table and the delay set below would be wiped by it.
        ImageFrame f;
        std::memset(&f, 0, sizeof f);
        f.table = &table;
        f.delay = -1;
        ImageFrame_SetFormat(&f, format);
        EXPECT_EQ(1, ImageFrame_SetSize(&f, w, h));
        EXPECT_EQ(1, ImageFrame_AllocPixels(&f));
        uint8_t *pl;
        uint8_t *px = (uint8_t *)ImageFrame_LockPixels(&f, &pl, nullptr);
        // Counted in stored rows, padding included. Shorter input leaves zeros behind it and
        // longer input is cut.
        size_t n = (size_t)f.row_bytes * h;
        std::memset(px, 0, n);
        if (!rows.empty())
            std::memcpy(px, rows.data(), std::min(n, rows.size()));
        if (!plane.empty()) {
            // No plane came with the pixels, so one of w x h bytes is attached while the frame is
            // unlocked. The second lock then fetches both pointers anew.
            if (!pl) {
                HeapHandle ph = Heap_AllocHandle((int64_t)w * h, 0);
                ImageFrame_UnlockPixels(&f);
                f.plane = ph;
                px = (uint8_t *)ImageFrame_LockPixels(&f, &pl, nullptr);
            }
            // Copies w x h bytes whatever the size of plane, so a caller must pass at least that
            // many.
            std::memcpy(pl, plane.data(), (size_t)w * h);
        }
        ImageFrame_UnlockPixels(&f);
        f.rows_complete = h;
        return f;
    }

    // Rows of the frame, each cut to width x bytes (padding left out).
    static Bytes Packed(ImageFrame *f, int bytes)
    {
        Bytes out;
        uint8_t *px = (uint8_t *)ImageFrame_LockPixels(f, nullptr, nullptr);
        for (int32_t y = 0; y < f->rows_complete; y++)
            out.insert(out.end(), px + (size_t)y * f->row_bytes,
                       px + (size_t)y * f->row_bytes + (size_t)f->width * bytes);
        ImageFrame_UnlockPixels(f);
        return out;
    }
    static Bytes Plane(ImageFrame *f, int32_t rows)
    {
        // Stays empty for a frame without a plane.
        uint8_t *pl;
        ImageFrame_LockPixels(f, &pl, nullptr);
        Bytes out;
        if (pl)
            out.assign(pl, pl + (size_t)rows * f->plane_row_bytes);
        ImageFrame_UnlockPixels(f);
        return out;
    }
    static Bytes Rows(ImageFrame *f)
    {
        uint8_t *px = (uint8_t *)ImageFrame_LockPixels(f, nullptr, nullptr);
        Bytes out(px, px + (size_t)f->row_bytes * f->height);
        ImageFrame_UnlockPixels(f);
        return out;
    }

    // Frames from MakeFrame point at this table, so they must not outlive the test.
    PixelFormatTable table;
    ImageFormatMap map;
    std::mt19937 rng{12345};
};
