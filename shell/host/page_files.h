// page_files.h: pages and resources written to files whole or not at all.
//
// The bytes go to a temporary file beside the target, which is renamed
// over the target only when everything was written; on any failure the
// temporary file is removed and the target is untouched. The host's
// stored pages and the application's document operations write through it.
#pragma once

#include <QString>

#include <cstdint>

// The saved-page collection flags of a page saved by the user (own
// response headers and certificates), and the chunk size of the writers
// and readers.
enum : uint32_t { DOC_SAVE_FLAGS = 0x300000, DOC_CHUNK = 1000 };

// Writes the bytes that `next` produces into a temporary file beside
// `path` (mode 0600), then renames it over `path` in one step. `next`
// fills the buffer and answers the bytes it put there, 0 at the end, or
// below 0 on failure. True when everything was written and renamed.
template <typename Next> bool PageFile_WriteWhole(const QString &path, Next next);
bool PageFile_WriteWholeFn(const QString &path, int64_t (*next)(void *state, char *buffer, int64_t size),
                           void *state);
template <typename Next> bool PageFile_WriteWhole(const QString &path, Next next)
{
    return PageFile_WriteWholeFn(
        path, [](void *state, char *buffer, int64_t size) { return (*(Next *)state)(buffer, size); }, &next);
}
