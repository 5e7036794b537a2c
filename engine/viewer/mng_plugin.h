// mng_plugin.h: the built-in plug-in that shows MNG animations embedded
// with OBJECT or EMBED. It takes its data as one as-file-only stream,
// decodes it with the engine's MNG decoder at most two frames ahead of the
// one shown, paints the current frame over its "bgcolor" through the
// plug-in display record (scaled to its window), advances on a timer armed
// for the next frame's due time and cleared once the animation has
// finished, and follows its "href" (in "target", "_self" by default) when
// tapped.
#pragma once

#include <cstdint>

#include "engine/viewer/plugin_registry.h"

struct ImageDecoder;
struct ImageFormatMap;

// Flags of an MNG instance.
enum : uint32_t { MNG_FINISHED = 2, MNG_NO_DECODER = 4, MNG_DECODE_FAILED = 6 };
// Frames decoded ahead of the one shown, at most.
enum : int32_t { MNG_FRAMES_AHEAD = 2 };
// The largest MNG the plug-in takes, in bytes.
enum : int64_t { MNG_MAX_DATA = 16 << 20 };

struct MngInstance {
    HeapHandle decoder;            // the decoder's instance, or null
    HeapHandle image;              // the image receiving the frames, or null
    uint8_t *data;                 // the stream's bytes, kept (engine memory), or null
    int64_t data_length;           // bytes of the complete stream
    int64_t expected_length;       // the stream's end value
    const ImageDecoder *record;    // the engine's MNG decoder, or null
    ImageFormatMap *map;           // the display's formats
    uint32_t next_due;             // tick at which the next frame is due
    uint32_t flags;                // MNG_*
    int32_t ahead;                 // frames decoded but not yet shown
    NPP npp;
    void *window;                  // handle from set window
    int32_t width, height;
    char *type;                    // the type new got (engine memory)
    NPStream *stream;
    uint32_t background;           // 0xRRGGBB, 0 when absent
    char *link;                    // "href", or null
    char *target;                  // "target", "_self" when absent
    int32_t shown;                 // the frame shown, -1 none yet
    int32_t loops;                 // loops played to their end
    uint32_t paints;               // frames painted (the tests read it)
};

// Registers the plug-in ("MNG plugin", "video/x-mng", "mng"). 1, or 0
// out of memory (nothing registered).
int MngPlugin_Register(PluginRegistry *registry);
// The arguments the instance reads: "bgcolor", "href", "target" (names
// in any case, later ones win). 1, or 0 out of memory (nothing changed).
int MngPlugin_ParseParams(MngInstance *instance, int16_t argc, char **argn, char **argv);
// The plug-in's functions (its descriptor's table holds them).
int16_t MngPlugin_New(const char *type, NPP npp, uint16_t mode, int16_t argc, char **argn, char **argv,
                      NPSavedData *saved);
int16_t MngPlugin_Destroy(NPP npp, NPSavedData **saved);
int16_t MngPlugin_SetWindow(NPP npp, NPWindow *window);
int16_t MngPlugin_NewStream(NPP npp, const char *type, NPStream *stream, uint8_t seekable, uint16_t *stype);
int32_t MngPlugin_WriteReady(NPP npp, NPStream *stream);
int32_t MngPlugin_Write(NPP npp, NPStream *stream, int32_t offset, int32_t length, void *buffer);
void MngPlugin_StreamAsFile(NPP npp, NPStream *stream, const char *name);
int16_t MngPlugin_HandleEvent(NPP npp, void *event);
// One timer pass: decodes ahead, then shows the next frame when it is due.
void MngPlugin_Timer(NPP npp, uint32_t flags, int64_t now);
