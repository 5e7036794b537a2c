// kept_index_fuzz.cpp: the kept-page index image reader on any bytes, in
// pieces of any size, untaken bytes offered again; what it reads is written
// again, and that image must read back into the same chains, with the
// writer's measure equal to what it writes.
//
// Input: one byte for the piece size (1-256), then the image.
#include <string>

#include "engine/core/saved_page_index.h"
#include "fuzz_host.h"

namespace {

// Reads the image in pieces; the last result.
int64_t read_in_pieces(SavedPageIndex *index, const std::string &image, size_t piece)
{
    SavedPageIndexCursor cursor{};
    cursor.index = index;
    std::string pending;
    int64_t last = 0;
    for (size_t at = 0; at < image.size(); at += piece) {
        pending.append(image, at, piece);
        last = SavedPageIndex_Read(index, &cursor, pending.data(), (int64_t)pending.size());
        FUZZ_CHECK(last <= (int64_t)pending.size());
        if (last < 0 && last != -2)
            break;
        if (last > 0)
            pending.erase(0, (size_t)last);
    }
    SavedPageIndex_EndRead(&cursor);
    return last;
}

// Every live chain's block, written through a small buffer.
std::string write_all(SavedPageIndex *index)
{
    std::string out;
    int32_t group = 0, entry = 0;
    while (SavedPageIndex_Next(index, entry, &group, &entry)) {
        KeptPageRecord r;
        SavedPageIndex_GetEntry(index, entry, &r);
        SavedPageIndexCursor c{};
        c.index = index;
        c.file = r.file;
        c.first = entry;
        int64_t measure = SavedPageIndex_Write(index, &c, nullptr, 0);
        std::string block;
        static char buffer[1 << 16];
        int64_t n;
        while ((n = SavedPageIndex_Write(index, &c, buffer, sizeof buffer)) > 0)
            block.append(buffer, (size_t)n);
        if (n == -2)
            return "";   // a record longer than the buffer
        FUZZ_CHECK(n == 0);
        FUZZ_CHECK(measure == (int64_t)block.size());
        out += block;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    FuzzHost_Run([&] {
        FuzzInput in{data, size};
        size_t piece = (size_t)in.Byte() + 1;
        std::string image = in.Rest();
        SavedPageIndex first, second;
        if (!SavedPageIndex_Init(&first, nullptr, nullptr))
            return;
        if (!SavedPageIndex_Init(&second, nullptr, nullptr)) {
            SavedPageIndex_Term(&first);
            return;
        }
        read_in_pieces(&first, image, piece);
        std::string again = write_all(&first);
        if (!again.empty()) {
            FUZZ_CHECK(read_in_pieces(&second, again, 61) >= 0);
            FUZZ_CHECK(write_all(&second).size() == again.size());
        }
        SavedPageIndex_Term(&first);
        SavedPageIndex_Term(&second);
    });
    return 0;
}
