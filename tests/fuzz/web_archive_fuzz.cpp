// web_archive_fuzz.cpp: the web archive reader on any bytes, in pieces of
// any size; what it reads is written again and must read back with the
// same bodies, and the writer's measure must match what it writes.
//
// Input: one byte for the piece size (1-256), then the archive.
#include <string>

#include "engine/markup/web_archive.h"
#include "engine/net/media_type.h"
#include "engine/net/url.h"
#include "fuzz_host.h"

namespace {

int64_t read_in_pieces(SavedPageSet *set, const std::string &bytes, size_t piece)
{
    for (size_t at = 0; at < bytes.size(); at += piece) {
        size_t n = bytes.size() - at < piece ? bytes.size() - at : piece;
        int64_t result = WebArchive_Read(set, bytes.data() + at, (int64_t)n);
        FUZZ_CHECK(result == (int64_t)n || result == 0 || result == -1);
        if (result <= 0)
            return result;
    }
    return WebArchive_Read(set, bytes.data(), 0);
}

std::string body_of(const SavedPageEntry *e)
{
    if (!e->data || e->data_length <= 0)
        return "";
    FUZZ_CHECK(e->data_length <= Heap_HandleSize(e->data));
    std::string body((const char *)Heap_Lock(e->data), (size_t)e->data_length);
    Heap_Unlock(e->data);
    return body;
}

// Writes the set through a small buffer; the bytes, or "" on failure.
std::string write_all(SavedPageSet *set)
{
    int64_t measure = WebArchive_Write(set, nullptr, 0);
    std::string out;
    char buffer[97];
    int64_t n;
    while ((n = WebArchive_Write(set, buffer, sizeof buffer)) > 0)
        out.append(buffer, (size_t)n);
    FUZZ_CHECK(n == 0);
    FUZZ_CHECK(measure == (int64_t)out.size());
    return out;
}

// A leaf of a multipart type (a multipart without parts) is written as a
// single part of that type without a boundary, which no reader takes.
bool writable(const SavedPageSet *set)
{
    for (int32_t i = 0; i < set->entry_count; i++) {
        const MediaTypeRow *row = MediaTypes_BuiltinRow(set->entries[i].type);
        if (row && (row->class_bits & MEDIA_CLASS_MULTIPART))
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    FuzzHost_Run([&] {
        FuzzInput in{data, size};
        size_t piece = (size_t)in.Byte() + 1;
        std::string archive = in.Rest();
        IdTree tree{};
        if (!IdTree_Init(&tree))
            return;
        SchemeRegistry schemes{nullptr, 0, SCHEME_BUILTIN_COUNT, 0, 80, 443, -2};
        SavedPageCallbacks callbacks{};
        callbacks.url_context = &schemes;
        callbacks.tree = &tree;
        SavedPageSet first, second;
        PageStore_Init(&first, &callbacks);
        PageStore_Init(&second, &callbacks);
        if (read_in_pieces(&first, archive, piece) == 0 && first.entry_count > 0 && writable(&first)) {
            std::string again = write_all(&first);
            FUZZ_CHECK(read_in_pieces(&second, again, 61) == 0);
            FUZZ_CHECK(second.entry_count == first.entry_count);
            for (int32_t i = 0; i < first.entry_count; i++)
                FUZZ_CHECK(body_of(&first.entries[i]) == body_of(&second.entries[i]));
        }
        PageStore_Free(&first);
        PageStore_Free(&second);
        HandleArray_FreeAll(&tree.pages);
        Heap_Free(tree.pages.table);
    });
    return 0;
}
