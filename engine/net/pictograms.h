// pictograms.h: the built-in pictogram set behind "pict:" URLs.
//
// 62 small PNG images (12 x 12, 8-bit RGB) named "core/<group>/<name>",
// generated at build time by tools/gen/pictograms.py into one read-only
// block and an exact (case-sensitive) name table. The host-callback scheme
// handler (scheme id 3) serves them through Pict_Open and Pict_Read; the
// engine host installs them with Pict_InstallCallbacks.
//
// Also here: Url_IsAboutBlank, the one test for the empty document's URL.
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/base/keyword_table.h"
#include "engine/net/scheme_handlers.h"

enum : int32_t {
    PICTOGRAM_COUNT = 62,
    PICTOGRAM_MEDIA_TYPE = 18,   // image/png
};

// A row of the pictogram table (24 bytes).
struct PictogramRow {
    KeywordRow key;              // name, exact hash, chain; id = pictogram id
    uint32_t media_type;         // PICTOGRAM_MEDIA_TYPE
    uint32_t image_offset;       // first byte of the image in the image block
    uint32_t image_size;         // bytes of the PNG file
};

// What the handler keeps of an opened pictogram.
struct PictOpenState {
    const PictogramRow *row;     // null: none
    int32_t size;                // image bytes
    int32_t media_type;          // -1 until opened
};

// The row of a pictogram id 0..61, or null.
const PictogramRow *Pict_Row(int32_t id);
// The name of a row (NUL-terminated) and its image bytes.
const char *Pict_Name(const PictogramRow *row);
const uint8_t *Pict_Image(const PictogramRow *row);

// Opens the pictogram of a "pict:" URL text: 1 with *state filled, or 0
// (state cleared) for a foreign host, an empty path or an unknown name.
// The host must be empty or the pictogram host exactly; the name is the
// path without its leading byte, matched with case.
int Pict_Open(const char *url, int32_t length, PictOpenState *state);
// Copies min(count, size - offset) image bytes from `offset` on; 0 with no
// row. The number of bytes copied.
int32_t Pict_Read(const PictOpenState *state, int32_t offset, void *destination, int32_t count);

// The host-callback handler's callbacks over Pict_Open and Pict_Read.
void Pict_InstallCallbacks(PictureCallbacks *callbacks);

// 1 when the URL's text is "about:" in any case followed by exactly "blank".
int Url_IsAboutBlank(Atom url);
int Url_IsAboutBlankText(const char *text, int32_t length);
