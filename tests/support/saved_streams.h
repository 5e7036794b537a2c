// saved_streams.h: saved-page sets for tests of the chunk operations and
// the saved-page stream: filling every field of an entry, moving a set
// through PageStore_WriteChunk / PageStore_ReadChunk in pieces of a size,
// and describing a set field by field in the lines that
// tests/tools/saved_read.py prints for a stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/web_archive_sets.h"

// An entry with the fields a web archive does not carry.
struct SavedEntrySpec : ArchiveEntrySpec {
    int32_t size_hint = -1;
    bool has_certificates = false;
    std::string certificates;   // the certificate data when has_certificates
};

// Fills a fresh set like ArchiveSet_Fill, with size hints and certificate
// data. 1, or 0 out of memory.
int SavedSet_Fill(SavedPageSet *set, const std::vector<SavedEntrySpec> &specs);

// Writes the set through PageStore_WriteChunk with buffers of the given
// size. *status gets the last result (0 complete); each call's result is
// appended to *results when given.
std::string SavedSet_Write(SavedPageSet *set, uint32_t mode, size_t buffer_size, int64_t *status = nullptr,
                           std::vector<int64_t> *results = nullptr);
// Reads the bytes through PageStore_ReadChunk, offering pieces of the given
// size (and, after -2, what was offered and one piece more), then a call
// with no bytes once all were taken. The last result: 0 complete, -2 the
// stream stopped short, or the failure.
int64_t SavedSet_Read(SavedPageSet *set, uint32_t mode, const std::string &bytes, size_t piece);

// "stream SIGNATURE COUNT" ("-" for a set not read from a stream), then one
// "entry" line per entry as saved_read.py prints them.
std::string SavedSet_Describe(SavedPageSet *set);
// A URL's bytes as saved_read.py prints them.
std::string SavedSet_Printable(const std::string &bytes);
