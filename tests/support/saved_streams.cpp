// saved_streams.cpp: sets for saved-page stream tests (see saved_streams.h).
#include "support/saved_streams.h"

#include <algorithm>
#include <cstdio>

// Builds saved-page sets, moves them through the chunk writer and reader, and prints them for
// comparison. SavedSet_Write drains a set into one string, SavedSet_Read feeds such a string back
// in pieces, and SavedSet_Describe turns a set into tab-separated lines. SavedSet_Fill gives its
// entries the order of the specs, and a return of 0 can leave the set partly filled.
int SavedSet_Fill(SavedPageSet *set, const std::vector<SavedEntrySpec> &specs)
{
    // Copies just the ArchiveEntrySpec part of each spec; the added fields are set in the loop
    // below, by the same index.
    std::vector<ArchiveEntrySpec> plain(specs.begin(), specs.end());
    if (!ArchiveSet_Fill(set, plain))
        return 0;
    for (size_t i = 0; i < specs.size(); i++) {
        SavedPageEntry *e = &set->entries[i];
        e->size_hint = specs[i].size_hint;
        // The flag decides, not the string's length, so certificate data that is present but empty
        // still takes the path below.
        if (!specs[i].has_certificates)
            continue;
        const std::string &bytes = specs[i].certificates;
        e->certificates = Heap_AllocHandle((int64_t)bytes.size(), 0);
        if (!e->certificates)
            return 0;
        Mem_Copy(Heap_Lock(e->certificates), bytes.data(), (int32_t)bytes.size());
        Heap_Unlock(e->certificates);
        e->cert_length = (int32_t)bytes.size();
    }
    return 1;
}

std::string SavedSet_Write(SavedPageSet *set, uint32_t mode, size_t buffer_size, int64_t *status,
                           std::vector<int64_t> *results)
{
    std::string out;
    std::vector<char> buffer(buffer_size);
    int64_t n;
    // The buffer is reused by each call, so a chunk is appended before the next is asked for.
    // After a failure the string still holds the chunks written before it.
    while ((n = PageStore_WriteChunk(set, mode, buffer.data(), (int64_t)buffer_size)) > 0) {
        out.append(buffer.data(), (size_t)n);
        if (results)
            results->push_back(n);
    }
    // The closing result is listed too, so the list is one longer than the number of chunks.
    if (results)
        results->push_back(n);
    if (status)
        *status = n;
    return out;
}

int64_t SavedSet_Read(SavedPageSet *set, uint32_t mode, const std::string &bytes, size_t piece)
{
    // Empty input starts with an offer of no bytes, which goes straight to the question of whether
    // the stream is complete.
    size_t at = 0, offered = std::min(piece, bytes.size());
    for (;;) {
        int64_t result = PageStore_ReadChunk(set, mode, bytes.data() + at, (int64_t)offered);
        if (result > 0) {
            // The reader may take fewer bytes than offered; the next offer starts at the first
            // byte not taken and is one piece again.
            at += (size_t)result;
            offered = std::min(piece, bytes.size() - at);
        } else if (result == -2 && offered > 0 && at + offered < bytes.size()) {
            // Same start, longer offer: with 10 bytes and pieces of 4, repeated -2 answers widen
            // the offer from 4 to 8 to 10.
            offered = std::min(offered + piece, bytes.size() - at);
        } else if (result == -2 && offered > 0) {
            offered = 0;   // nothing more to offer: ask whether it is complete
        } else {
            // Reached on 0, on another failure, or on -2 to an empty offer, so the loop cannot
            // keep asking with nothing left to give.
            return result;
        }
        if (at == bytes.size())
            offered = 0;
    }
}

std::string SavedSet_Printable(const std::string &bytes)
{
    std::string out;
    // Unsigned, so a byte from 0x80 up prints as two hex digits instead of a sign-extended number.
    for (unsigned char c : bytes) {
        // Spaces, tabs and backslashes are escaped as well, so a printed URL cannot break the
        // tab-separated fields: "a b" becomes a\x20b.
        if (c >= 0x21 && c < 0x7f && c != '\\') {
            out += (char)c;
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

// The first `length` bytes of a block (at most what it holds), or "" for none.
static std::string block_bytes(HeapHandle block, int32_t length)
{
    if (!block || length <= 0)
        return "";
    int64_t n = std::min<int64_t>(length, Heap_HandleSize(block));
    std::string bytes((const char *)Heap_Lock(block), (size_t)n);
    Heap_Unlock(block);
    return bytes;
}

// No bytes gives "-", so a missing block and an empty one print alike.
static std::string digest(const std::string &bytes) { return bytes.empty() ? "-" : ArchiveSet_Sha256(bytes); }

std::string SavedSet_Describe(SavedPageSet *set)
{
    // The high 16 bits hold the stream version: a mode of 0x00030001 would give 3.
    uint32_t version = set->mode >> 16;
    std::string out = std::string("stream\t") +
                      (version == PAGE_STREAM_NEW ? PAGE_STREAM_SIGNATURE
                       : version == PAGE_STREAM_OLD ? PAGE_STREAM_OLD_SIGNATURE : "-") +
                      "\t" + std::to_string(set->entry_count) + "\n";
    for (int32_t i = 0; i < set->entry_count; i++) {
        const SavedPageEntry *e = &set->entries[i];
        Atom alias = e->url ? PageStore_FindPart(&set->aliases, e->url) : nullptr;
        // Printed by position, so the order is part of the line format; 64 bits wide so one loop
        // can print them all.
        const int64_t numbers[] = {e->header_length, e->data_length, e->size_hint, e->cert_length,
                                   e->date.days, e->date.ms, e->stream_flags, e->freshness,
                                   e->expires.days, e->expires.ms};
        out += "entry\t" + std::to_string(i) + "\t" + std::to_string(e->type) + "\t" +
               SavedSet_Printable(ArchiveSet_Text(e->url)) + "\t" +
               (alias ? SavedSet_Printable(ArchiveSet_Text(alias)) : "-");
        for (int64_t n : numbers)
            out += "\t" + std::to_string(n);
        out += "\t" + digest(block_bytes(e->headers, e->header_length)) + "\t" +
               digest(block_bytes(e->data, e->data_length)) + "\t" +
               digest(block_bytes(e->certificates, e->cert_length)) + "\n";
    }
    return out;
}
