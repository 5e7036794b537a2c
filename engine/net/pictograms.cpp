// pictograms.cpp: the built-in pictogram table, its "pict:" lookups and
// reads, and the about:blank test.
//
// The table and the image block come from tools/gen/pictograms.py. The
// host-callback handler keeps a PictOpenState in its per-job instance
// (through PictureInfo.context) and reads the image in slices as large as
// its stream's write area.
#include "engine/net/pictograms.h"

#include "engine/base/handle_heap.h"
#include "engine/base/strings.h"
#include "engine/net/url.h"

#include "generated/pictograms.inc"

static_assert(sizeof(PictogramRow) == 24, "pictogram rows are 24 bytes");

const PictogramRow *Pict_Row(int32_t id)
{
    if (id < 0 || id >= PICTOGRAM_COUNT)
        return nullptr;
    return &pictogram_rows[id];
}

const char *Pict_Name(const PictogramRow *row)
{
    return KeywordTable_Name(pictogram_pool, &row->key);
}

const uint8_t *Pict_Image(const PictogramRow *row)
{
    return pictogram_images + row->image_offset;
}

int Pict_Open(const char *url, int32_t length, PictOpenState *state)
{
    *state = PictOpenState{nullptr, 0, -1};
    UrlParts parts;
    Url_Parse(url, length, &parts);
    const UrlRange &host = parts.part[URL_HOST];
    int32_t host_length = (int32_t)sizeof URL_PICTOGRAM_HOST - 1;
    if (host.length > 0 && !Str_Equal(host.text, host.length, URL_PICTOGRAM_HOST, host_length))
        return 0;
    const UrlRange &path = parts.part[URL_PATH];
    if (path.length < 1)
        return 0;
    const KeywordRow *found = KeywordTable_Find(&pictogram_table, pictogram_pool, pictogram_rows,
                                                pictogram_buckets, path.text + 1, path.length - 1);
    if (!found)
        return 0;
    const PictogramRow *row = (const PictogramRow *)found;
    *state = PictOpenState{row, (int32_t)row->image_size, (int32_t)row->media_type};
    return 1;
}

int32_t Pict_Read(const PictOpenState *state, int32_t offset, void *destination, int32_t count)
{
    if (!state->row || offset < 0 || offset >= state->size || count <= 0)
        return 0;
    int32_t n = state->size - offset < count ? state->size - offset : count;
    Mem_Copy(destination, Pict_Image(state->row) + offset, n);
    return n;
}

// The handler's instance holds PictureInfo; its context word carries the row.
static int host_open(void *, const char *url, int32_t length, PictureInfo *out)
{
    PictOpenState state;
    if (!Pict_Open(url, length, &state))
        return 0;
    *out = PictureInfo{(void *)state.row, state.size, state.media_type};
    return 1;
}

static int32_t host_read(void *, void *context, int32_t offset, void *buffer, int32_t room)
{
    const PictogramRow *row = (const PictogramRow *)context;
    if (!row)
        return 0;
    PictOpenState state{row, (int32_t)row->image_size, (int32_t)row->media_type};
    return Pict_Read(&state, offset, buffer, room);
}

void Pict_InstallCallbacks(PictureCallbacks *callbacks)
{
    *callbacks = PictureCallbacks{nullptr, host_open, host_read};
}

int Url_IsAboutBlankText(const char *text, int32_t length)
{
    if (!Str_StartsWithNoCase(text, length, "about:", 6))
        return 0;
    return Str_Equal(text + 6, length - 6, "blank", 5);
}

int Url_IsAboutBlank(Atom url)
{
    if (!url)
        return 0;
    Heap_Lock(url);
    int result = Url_IsAboutBlankText(Atom_Text(url), Atom_Length(url));
    Heap_Unlock(url);
    return result;
}
