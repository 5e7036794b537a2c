// scheme_handlers.h: the file:, data: and pict: scheme handlers of the loader.
//
// Each handler is a record that begins with the loader's operations
// (SchemeHandlerOps, loader.h) followed by its own data; the engine context
// keeps one record of each and the host binds them to their scheme ids
// (2 file:, 5 data:, 3 pict:). An instance is made per job; its steps write
// the job's LoadStream and answer HANDLER_BUSY (0), HANDLER_FINISHED (1) or
// HANDLER_FAILED (3, after storing the error code in the job and setting
// its failed flag).
//
//   file:  reads a local file through the host's file callbacks, one read
//          of up to 32767 bytes per step, at most five files open at once;
//          the response header names the type of the file-name extension.
//   data:  serves the payload of a data: URL (RFC 2397), plain with %XX
//          escapes or base64, in one step; the header carries the media
//          type and parameters as written.
//   pict:  serves the host's built-in pictures through two callbacks.
#pragma once

#include <cstdint>

#include "engine/base/status.h"
#include "engine/net/host_net.h"
#include "engine/net/loader.h"

// Job error codes of these handlers.
enum : int32_t {
    LOAD_FILE_READ_ERROR = ST_LOAD_FILE_READ,
    LOAD_FILE_OPEN_ERROR = ST_LOAD_FILE_OPEN,
    LOAD_PICTURE_READ_ERROR = ST_LOAD_PICTURE_READ,
    LOAD_PICTURE_NOT_FOUND = ST_LOAD_PICTURE_NOT_FOUND,
    LOAD_DATA_EMPTY = ST_LOAD_DATA_EMPTY,      // a data: payload decoded to nothing
    LOAD_DATA_MALFORMED = ST_LOAD_DATA_MALFORMED,
};

// ---------------------------------------------------------------- file:

enum : int32_t {
    FILE_HANDLER_MAX_OPEN = 5,
    FILE_HANDLER_READ_SIZE = 32767,
    FILE_HANDLER_STATUS = 8,      // the job's status code once the file is open
};

// File instance states.
enum : int32_t { FILE_STATE_OPEN = 0, FILE_STATE_READ = 1, FILE_STATE_CLOSE = 2, FILE_STATE_DONE = 3 };

struct FileInstance;
typedef int (*FileStepFn)(FileInstance *instance, LoadJob *job);

struct FileHandlerRecord {
    SchemeHandlerOps ops;         // the loader's slots; ops.media_types names the types
    int32_t instance_size;        // bytes of an instance
    int32_t open_files;           // files open now, 0..FILE_HANDLER_MAX_OPEN
    int32_t read_size;            // bytes asked of the stream for each read
    void *file_context;           // handed to the three callbacks
    HostFile (*open_file)(void *ctx, const char *path, uint32_t mode);   // -1 when it fails
    void (*close_file)(void *ctx, HostFile file);
    int32_t (*read_file)(void *ctx, HostFile file, void *buffer, int32_t count);  // 0 end, < 0 error
    FileStepFn open_step;         // replacements of the default steps; null: the default
    FileStepFn read_step;
    FileStepFn close_step;
};

// One file: load.
struct FileInstance {
    FileHandlerRecord *record;
    LoadJob *job;                 // the job it serves (for cancelling)
    int32_t state;                // FILE_STATE_*
    HostFile file;                // -1 none
};

// Fills the record: the operations, the limits above and the host's file
// callbacks (HostFileServices); no file open.
void FileHandler_InitRecord(FileHandlerRecord *record, MediaTypeRegistry *media_types,
                            SchemeRegistry *schemes);
void *FileHandler_Create(const SchemeHandlerOps *record, LoadJob *job, uint32_t job_flags);
int FileHandler_Step(void *instance, LoadJob *job, int32_t *delay);
// Closes the file and ends a begun stream.
void FileHandler_Cancel(void *instance);
void FileHandler_Free(void *instance, LoadJob *job);

// ---------------------------------------------------------------- data:

// Where the parts of a data: URL lie, as offsets into its text.
struct DataUrlParts {
    int32_t type_end;             // the media type is text[5, type_end)
    int32_t params_end;           // its parameters text[type_end, params_end), as written
    int32_t payload;              // first byte of the payload
    int base64;                   // 1 for a base64 payload
};
// 1 when the text is a well-formed data: URL (parts filled), else 0.
int DataUrl_Parse(const char *text, int32_t length, DataUrlParts *out);

struct DataInstance {
    const SchemeHandlerOps *record;
    int32_t state;                // 0 deliver, 1 delivered or failed
    Atom url;                     // one reference
    int32_t base64;               // 1: base64 payload
    int32_t payload;              // offset of the payload in the URL text
};

void DataHandler_InitRecord(SchemeHandlerOps *record, MediaTypeRegistry *media_types,
                            SchemeRegistry *schemes);
// Parses the job's URL and sets the response header text; a malformed URL
// (-500) or a memory failure (-6) fails the job but still gives an
// instance. Null when no instance can be made.
void *DataHandler_Create(const SchemeHandlerOps *record, LoadJob *job, uint32_t job_flags);
int DataHandler_Step(void *instance, LoadJob *job, int32_t *delay);
void DataHandler_Free(void *instance, LoadJob *job);

// ---------------------------------------------------------------- pict:

struct PictureInfo {
    void *context;                // the host's handle on the picture
    int32_t length;               // bytes
    int32_t media_type;           // media type id
};

// What the host installs to serve its built-in pictures.
struct PictureCallbacks {
    void *host;                   // handed to both callbacks
    // The picture of the URL (its text, not NUL-terminated): non-zero with
    // *out filled when one exists.
    int (*open)(void *host, const char *url, int32_t length, PictureInfo *out);
    // Copies up to room bytes from offset on; the bytes copied, < 0 on error.
    int32_t (*read)(void *host, void *context, int32_t offset, void *buffer, int32_t room);
};

struct PictureHandlerRecord {
    SchemeHandlerOps ops;
    PictureCallbacks callbacks;
};

// Picture instance states.
enum : int32_t {
    PICTURE_STATE_OPEN = 0, PICTURE_STATE_READ = 1, PICTURE_STATE_DONE = 2,
    PICTURE_STATE_FAILED = 3,     // later steps answer HANDLER_FAILED
};

struct PictureInstance {
    const PictureHandlerRecord *record;
    int32_t state;                // PICTURE_STATE_*
    PictureInfo info;             // media_type -1 until opened
};

void PictureHandler_InitRecord(PictureHandlerRecord *record, MediaTypeRegistry *media_types,
                               SchemeRegistry *schemes, const PictureCallbacks *callbacks);
void *HostHandler_Create(const SchemeHandlerOps *record, LoadJob *job, uint32_t job_flags);
int HostHandler_Step(void *instance, LoadJob *job, int32_t *delay);
void HostHandler_Free(void *instance, LoadJob *job);
