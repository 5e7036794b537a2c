// saved_stream_fuzz.cpp: the saved-page stream reader on any bytes, in
// pieces of any size, with or without headers only; a stream it reads in
// full is written again (the measure must match what is written) and
// must read back with the same entries.
//
// Input: one byte for the piece size (1-128) and headers only (bit 7),
// then the stream.
#include <string>

#include "engine/core/page_store.h"
#include "engine/net/url.h"
#include "fuzz_host.h"

namespace {

// Feeds the bytes as a reader's caller does: a piece, and after -2 what
// was offered and one piece more; then a call with no bytes.
int64_t read_in_pieces(SavedPageSet *set, const std::string &bytes, size_t piece)
{
    size_t at = 0, offered = piece < bytes.size() ? piece : bytes.size();
    for (;;) {
        int64_t result = PageStore_ReadChunk(set, PAGE_STORE_STREAM, bytes.data() + at, (int64_t)offered);
        FUZZ_CHECK(result <= (int64_t)offered);
        if (result > 0) {
            at += (size_t)result;
            offered = piece < bytes.size() - at ? piece : bytes.size() - at;
        } else if (result == -2 && offered > 0) {
            // Nothing more to offer: a last call asks whether the stream is complete.
            size_t rest = bytes.size() - at;
            offered = offered == rest ? 0 : offered + piece < rest ? offered + piece : rest;
        } else {
            return result;
        }
    }
}

std::string block_of(HeapHandle block, int32_t length)
{
    if (!block || length <= 0)
        return "";
    FUZZ_CHECK(length <= Heap_HandleSize(block));
    std::string bytes((const char *)Heap_Lock(block), (size_t)length);
    Heap_Unlock(block);
    return bytes;
}

std::string text_of(Atom atom)
{
    if (!atom)
        return "";
    Heap_Lock(atom);
    std::string text(Atom_Text(atom), (size_t)Atom_Length(atom));
    Heap_Unlock(atom);
    return text;
}

// Every stored field of an entry.
std::string fields_of(SavedPageSet *set, const SavedPageEntry *e)
{
    Atom alias = e->url ? PageStore_FindPart(&set->aliases, e->url) : nullptr;
    int32_t numbers[] = {e->type, e->header_length, e->data_length, e->size_hint, e->cert_length,
                         e->date.days, e->date.ms, (int32_t)e->stream_flags, e->freshness,
                         e->expires.days, e->expires.ms};
    return std::string((const char *)numbers, sizeof numbers) + text_of(e->url) + '\0' + text_of(alias) + '\0' +
           block_of(e->headers, e->header_length) + '\0' + block_of(e->data, e->data_length) + '\0' +
           block_of(e->certificates, e->cert_length);
}

std::string write_all(SavedPageSet *set)
{
    int64_t measure = PageStore_Write(set, nullptr, 0);
    std::string out;
    char buffer[71];
    int64_t n;
    while ((n = PageStore_WriteChunk(set, PAGE_STORE_STREAM, buffer, sizeof buffer)) > 0)
        out.append(buffer, (size_t)n);
    FUZZ_CHECK(n == 0);
    FUZZ_CHECK(measure == (int64_t)out.size());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    FuzzHost_Run([&] {
        FuzzInput in{data, size};
        uint8_t steer = in.Byte();
        size_t piece = (size_t)(steer & 0x7F) + 1;
        std::string stream = in.Rest();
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
        first.headers_only = steer >> 7;
        int64_t result = read_in_pieces(&first, stream, piece);
        FUZZ_CHECK(result == 0 || result == -1 || result == -2 || result == -5 || result == -6);
        if (result == 0 && !first.headers_only) {
            FUZZ_CHECK(first.entry_count >= 1);
            std::string again = write_all(&first);
            FUZZ_CHECK(read_in_pieces(&second, again, 29) == 0);
            FUZZ_CHECK(second.entry_count == first.entry_count);
            for (int32_t i = 0; i < first.entry_count; i++)
                FUZZ_CHECK(fields_of(&first, &first.entries[i]) == fields_of(&second, &second.entries[i]));
        }
        PageStore_Free(&first);
        PageStore_Free(&second);
        HandleArray_FreeAll(&tree.pages);
        Heap_Free(tree.pages.table);
    });
    return 0;
}
