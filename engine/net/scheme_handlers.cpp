// scheme_handlers.cpp: the file:, data: and pict: scheme handlers.
//
// Three small state machines run in the loader's job step and write the
// job's LoadStream:
//   file:  0 open -> 1 read (one read per step) -> 2 close -> 3 done
//   data:  0 deliver (the whole payload at once) -> 1 delivered or failed
//   pict:  0 open -> 1 read (until the announced length) -> 2 done
// A failing step stores the error code in the job and sets its failed flag
// before answering HANDLER_FAILED.
//
// Divisions: shared helpers; file:; data: (parsing, header, delivery); pict:.
#include "engine/net/scheme_handlers.h"

#include <cassert>

#include "engine/base/handle_heap.h"
#include "engine/base/status.h"
#include "engine/base/strings.h"
#include "engine/base/text_scan.h"
#include "engine/net/load_request.h"
#include "engine/net/media_type.h"
#include "engine/net/text_codecs.h"
#include "engine/net/url.h"

// ---------------------------------------------------------------- shared helpers

static int fail_job(LoadJob *job, int32_t code)
{
    // Only the job is marked; the instance's state and the stream are left alone, so a step that
    // has begun the stream must also end it.
    job->error = code;
    job->flags |= JOB_FAILED;
    return HANDLER_FAILED;
}

static void no_data_notice(void *, int) {}
static void no_reserved(void *) {}
static int no_query(int32_t *out)
{
    *out = 0;
    return 0;
}
static void no_idle_notice(const SchemeHandlerOps *) {}

static void init_ops(SchemeHandlerOps *ops, MediaTypeRegistry *media_types, SchemeRegistry *schemes)
{
    // These four slots get functions that do nothing, so they are not null in any of the three
    // handlers' tables.
    ops->data_notice = no_data_notice;
    ops->reserved = no_reserved;
    ops->query = no_query;
    ops->idle_notice = no_idle_notice;
    ops->media_types = media_types;
    ops->schemes = schemes;
}

// Replaces the job's response header text with "Content-Type:" + the two
// pieces + CR LF CR LF (no space after the colon). 1, or 0 out of memory.
static int set_content_type(LoadJob *job, const char *type, int32_t type_length, const char *more,
                            int32_t more_length)
{
    // The new text is built apart and swapped in only when complete, so running out of memory
    // leaves the old header in place. For "text/html" and ";charset=x" it reads
    // "Content-Type:text/html;charset=x" and the blank line.
    HandleString text = HStr_Create(nullptr, 0);
    if (!text)
        return 0;
    StrBuf buffer;
    StrBuf_Begin(text, &buffer);
    int ok = StrBuf_AppendCStr(text, &buffer, "Content-Type:") &&
             StrBuf_AppendBytes(text, &buffer, type, type_length) &&
             StrBuf_AppendBytes(text, &buffer, more, more_length) &&
             StrBuf_AppendCStr(text, &buffer, "\r\n\r\n");
    StrBuf_End(text, &buffer);
    if (!ok) {
        Heap_FreeHandleAndBlock(text);
        return 0;
    }
    Heap_FreeHandleAndBlock(job->stream->header_text);
    job->stream->header_text = text;
    return 1;
}

// ---------------------------------------------------------------- file:

static void close_file(FileInstance *f)
{
    // -1 means no open file, which makes a second call harmless. The close step, cancel and free
    // all come through here, yet open_files drops once per opened file.
    if (f->file == -1)
        return;
    f->record->close_file(f->record->file_context, f->file);
    f->file = -1;
    f->record->open_files--;
}

// The unescaped path of the job's URL as a new NUL-terminated string (its
// length in *length), or 0 when out of memory.
static HandleString url_path(LoadJob *job, int32_t *length)
{
    HandleString path = HStr_Create(nullptr, 0);
    if (!path)
        return 0;
    const char *text = (const char *)Heap_Lock(job->url) + ATOM_TEXT_OFFSET;
    UrlParts parts;
    Url_Parse(text, Atom_Length(job->url), &parts);
    StrBuf buffer;
    StrBuf_Begin(path, &buffer);
    // The atom stays locked until the path has been copied. The length is that of the unescaped
    // text, so "/a%20b" counts 4 bytes, and a NUL made by "%00" is included in it.
    int ok = StrBuf_AppendUnescaped(path, &buffer, parts.part[URL_PATH].text, parts.part[URL_PATH].length);
    *length = StrBuf_End(path, &buffer);
    Heap_Unlock(job->url);
    if (!ok) {
        Heap_FreeHandleAndBlock(path);
        return 0;
    }
    return path;
}

// "Content-Type:" for the type of the URL's file-name extension, when it has one.
static int make_file_header(FileInstance *f, LoadJob *job)
{
    // A temporary handle on the stack, zero except for its job, lets Loader_GetFileName work on
    // this job; it owns nothing that would need releasing.
    LoadHandle view = {};
    view.job = job;
    int32_t type = -1;
    (void)Loader_GetFileName(&view, nullptr, &type, FILE_NAME_CURRENT_URL | FILE_NAME_MEDIA_TYPE);
    // The type, not the call's result, decides: if it is still -1 the extension gave no type, the
    // header stays as it was, and that counts as success.
    if (type < 0)
        return 1;
    const char *name = MediaTypes_Name(f->record->ops.media_types, type);
    return set_content_type(job, name, Str_Length(name), "", 0);
}

static int file_open_step(FileInstance *f, LoadJob *job)
{
    FileHandlerRecord *record = f->record;
    if (!record->open_file || !record->read_file || !record->close_file) {
        f->state = FILE_STATE_DONE;   // a host without file services
        return fail_job(job, LOAD_FILE_OPEN_ERROR);
    }
    // Nothing has been allocated yet and the state is still open, so the later step starts from
    // the beginning.
    if (record->open_files >= FILE_HANDLER_MAX_OPEN)
        return HANDLER_BUSY;   // tried again on a later step
    int32_t length = 0;
    HandleString path = url_path(job, &length);
    if (!path)
        return fail_job(job, ST_NO_MEMORY);
    // The header is made before the file is opened, so a failure here has no file to close.
    if (!make_file_header(f, job)) {
        Heap_FreeHandleAndBlock(path);
        return fail_job(job, ST_NO_MEMORY);
    }
    const char *text = (const char *)Heap_Lock(path);
    // An escaped NUL would cut the path short and open another file.
    if (length > 0 && !Mem_FindByte(text, 0, length))
        f->file = record->open_file(record->file_context, text, FILE_MODE_READ);
    // An empty path, or one such as "/a%00b" (4 bytes with a NUL at index 2), skips the open call;
    // file stays -1 and ends in the open error below.
    Heap_Unlock(path);
    Heap_FreeHandleAndBlock(path);
    if (f->file == -1) {
        f->state = FILE_STATE_DONE;
        return fail_job(job, LOAD_FILE_OPEN_ERROR);
    }
    // Counted only after a successful open, to match the decrement in close_file.
    record->open_files++;
    LoadStream_Begin(job, -1);
    job->status = FILE_HANDLER_STATUS;
    f->state = FILE_STATE_READ;
    return HANDLER_BUSY;
}

static int file_read_step(FileInstance *f, LoadJob *job)
{
    FileHandlerRecord *record = f->record;
    int32_t room = 0;
    char *area = LoadStream_GetWriteBuffer(job, record->read_size, &room);
    if (!area) {
        LoadStream_End(job);
        f->state = FILE_STATE_CLOSE;
        return fail_job(job, ST_NO_MEMORY);
    }
    if (room == 0) {   // a full window: wait until a reader makes room
        // A write buffer that was obtained is handed back with a commit on each path, even when
        // nothing was written.
        LoadStream_Commit(job, 0);
        return HANDLER_BUSY;
    }
    // The buffer may be larger than asked for; the cut keeps one step to at most read_size bytes.
    if (room > record->read_size)
        room = record->read_size;
    // A positive count is data, 0 the end and a negative one an error. With read_size 4 and enough
    // room, a host that fills its reads delivers a 10-byte file as 4, 4, 2 and then 0.
    int32_t n = record->read_file(record->file_context, f->file, area, room);
    LoadStream_Commit(job, n > 0 ? n : 0);
    if (n > 0)
        return HANDLER_BUSY;
    LoadStream_End(job);
    f->state = FILE_STATE_CLOSE;
    // The end of the file still answers HANDLER_BUSY, because a further step has to close the file
    // and report HANDLER_FINISHED. After a read error the file is still open; if no close step
    // follows, FileHandler_Free closes it.
    return n < 0 ? fail_job(job, LOAD_FILE_READ_ERROR) : HANDLER_BUSY;
}

static int file_close_step(FileInstance *f, LoadJob *)
{
    close_file(f);
    f->state = FILE_STATE_DONE;
    return HANDLER_FINISHED;
}

void FileHandler_InitRecord(FileHandlerRecord *record, MediaTypeRegistry *media_types,
                            SchemeRegistry *schemes)
{
    // Clearing must come first, since it would wipe what init_ops stores. It also leaves
    // open_step, read_step and close_step null, which selects the built-in steps, and open_files
    // at 0.
    Mem_Set(record, 0, (int32_t)sizeof *record);
    init_ops(&record->ops, media_types, schemes);
    record->ops.create = FileHandler_Create;
    record->ops.free = FileHandler_Free;
    record->ops.step = FileHandler_Step;
    record->ops.cancel = FileHandler_Cancel;
    record->instance_size = (int32_t)sizeof(FileInstance);
    record->read_size = FILE_HANDLER_READ_SIZE;
    // The host's services are copied, so a later change to HostFileServices does not reach this
    // record.
    record->file_context = HostFileServices.ctx;
    record->open_file = HostFileServices.open;
    record->close_file = HostFileServices.close;
    record->read_file = HostFileServices.read;
}

void *FileHandler_Create(const SchemeHandlerOps *ops, LoadJob *job, uint32_t)
{
    // The const is cast away because the open and close steps count open_files in the record. The
    // cast relies on ops being the first member of FileHandlerRecord.
    FileHandlerRecord *record = (FileHandlerRecord *)const_cast<SchemeHandlerOps *>(ops);
    assert(record->instance_size >= (int32_t)sizeof(FileInstance));
    FileInstance *f = (FileInstance *)Heap_Alloc(record->instance_size);
    if (!f)
        return nullptr;
    // The record may ask for an instance larger than FileInstance; the extra bytes are cleared
    // too.
    Mem_Set(f, 0, record->instance_size);
    f->record = record;
    f->job = job;
    f->state = FILE_STATE_OPEN;
    // Needed after the clearing: a 0 left here would look like an open file to close_file, which
    // would close it and lower open_files.
    f->file = -1;
    return f;
}

int FileHandler_Step(void *instance, LoadJob *job, int32_t *delay)
{
    FileInstance *f = (FileInstance *)instance;
    const FileHandlerRecord *record = f->record;
    *delay = 0;
    switch (f->state) {
    // A step function set in the record replaces the built-in one for that state and then has to
    // move the state on itself.
    case FILE_STATE_OPEN: return (record->open_step ? record->open_step : file_open_step)(f, job);
    case FILE_STATE_READ: return (record->read_step ? record->read_step : file_read_step)(f, job);
    case FILE_STATE_CLOSE: return (record->close_step ? record->close_step : file_close_step)(f, job);
    default: return HANDLER_BUSY;
    }
}

void FileHandler_Cancel(void *instance)
{
    FileInstance *f = (FileInstance *)instance;
    close_file(f);
    // Cancel can come before the open step has begun the stream or after the read step has ended
    // it, so the flag decides. The instance itself stays until FileHandler_Free.
    if (f->job && (f->job->flags & JOB_STREAM_OPEN))
        LoadStream_End(f->job);
}

void FileHandler_Free(void *instance, LoadJob *)
{
    FileInstance *f = (FileInstance *)instance;
    close_file(f);
    Heap_Free(f);
}

// ---------------------------------------------------------------- data: parsing

static int is_blank(char c) { return c == ' ' || c == '\t'; }

// ";base64" at p as a word of its own (not the start of a longer name).
static int base64_marker(const char *text, int32_t length, int32_t p)
{
    if (!Str_StartsWithNoCase(text + p, length - p, ";base64", 7))
        return 0;
    // The end of the text also ends the word, and the test keeps the next line from reading past
    // it. ";base64," matches, ";base64x" does not.
    if (p + 7 == length)
        return 1;
    char next = text[p + 7];
    return next == ',' || next == ';' || next == '=' || next == '\r' || is_blank(next);
}

static int32_t scan_to(const char *text, int32_t length, int32_t p, const char *stops)
{
    // Gives the index of the first stop character, or length when there is none, so callers must
    // check the index before reading there.
    while (p < length && !Mem_FindByte(stops, text[p], Str_Length(stops)))
        p++;
    return p;
}

// Parameters after the media type: ";name" or ";name=value", until a ","
// or a base64 marker that is not itself a parameter (no "=" after blanks).
static int32_t scan_params(const char *text, int32_t length, int32_t p)
{
    while (p < length && text[p] == ';') {
        if (base64_marker(text, length, p)) {
            int32_t q = p + 7;
            while (q < length && is_blank(text[q]))
                q++;
            // With "=" after it, as in ";base64=x", the word is an ordinary parameter and is
            // scanned like the others; otherwise p stays on the marker for DataUrl_Parse.
            if (q == length || text[q] != '=')
                break;
        }
        // Starting at p + 1 moves past the ";" on each turn, so the loop ends. The value's stops
        // leave out "=", so ";a=b=c" is one parameter.
        p = scan_to(text, length, p + 1, " \t\r=;,");
        if (p < length && text[p] == '=')
            p = scan_to(text, length, p + 1, ", \t\r;");
    }
    return p;
}

int DataUrl_Parse(const char *text, int32_t length, DataUrlParts *out)
{
    // Six characters are the shortest valid form, "data:,", and the check makes text[5] readable
    // below.
    if (length < 6 || !Str_StartsWithNoCase(text, length, "data:", 5))
        return 0;
    int32_t p = 5;
    out->type_end = out->params_end = p;
    out->base64 = 0;
    // Without a type both ends stay at 5, which make_data_header takes as "no type given".
    // "data:;base64,AAAA" goes straight to the marker test and gets payload 13.
    if (text[p] != ',' && text[p] != ';') {
        p = scan_to(text, length, p, ";,");
        out->type_end = p;
        p = scan_params(text, length, p);
        out->params_end = p;
    }
    if (p < length && text[p] == ',') {
        out->payload = p + 1;
        return 1;
    }
    // The comma must follow the marker directly; 7 characters and the comma make p + 8. In
    // "data:text/plain;charset=utf-8;base64,AAAA" type_end is 15, params_end 29 and payload 37.
    if (base64_marker(text, length, p) && p + 7 < length && text[p + 7] == ',') {
        out->base64 = 1;
        out->payload = p + 8;
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------- data: handler

// The header names the media type and its parameters as written, or
// plain US-ASCII text when no type is given.
static int make_data_header(LoadJob *job, const char *text, const DataUrlParts *parts)
{
    if (parts->type_end == 5) {
        static const char plain[] = "text/plain;charset=US-ASCII";
        return set_content_type(job, plain, (int32_t)sizeof plain - 1, "", 0);
    }
    // The parameters end before the base64 marker, so it does not get into the header:
    // "text/plain;charset=utf-8;base64" yields only "text/plain;charset=utf-8".
    return set_content_type(job, text + 5, parts->type_end - 5, text + parts->type_end,
                            parts->params_end - parts->type_end);
}

void *DataHandler_Create(const SchemeHandlerOps *record, LoadJob *job, uint32_t)
{
    DataInstance *d = (DataInstance *)Heap_Alloc((int64_t)sizeof(DataInstance));
    if (!d)
        return nullptr;
    Mem_Set(d, 0, (int32_t)sizeof *d);
    d->record = record;
    // The instance takes its own reference on the URL, because the payload is read from it in a
    // later step; DataHandler_Free gives it back.
    d->url = job->url;
    if (d->url)
        Atom_AddRef(d->url, 1);
    DataUrlParts parts;
    // 1 means parsed with its header made, 0 malformed and -1 out of memory.
    int ok = 0;
    if (d->url) {
        const char *text = (const char *)Heap_Lock(d->url) + ATOM_TEXT_OFFSET;
        ok = DataUrl_Parse(text, Atom_Length(d->url), &parts);
        if (ok && !make_data_header(job, text, &parts))
            ok = -1;
        Heap_Unlock(d->url);
    }
    if (ok != 1) {
        // The instance is returned even so: state 1 skips delivery, and the step then reports the
        // failure from the job's flag. Null is kept for an instance that could not be allocated.
        d->state = 1;
        fail_job(job, ok < 0 ? (int32_t)ST_NO_MEMORY : (int32_t)LOAD_DATA_MALFORMED);
        return d;
    }
    d->base64 = parts.base64;
    // Kept as an offset, not a pointer, because the URL's text is reached only under the lock,
    // which deliver takes anew.
    d->payload = parts.payload;
    return d;
}

// The separator a base64 payload is broken by: the first line break, "%20"
// or space found from its start; null for none.
static const char *base64_separator(const char *payload, int32_t length)
{
    // The earliest match decides and just one kind is returned, so a payload broken first by CR LF
    // gets "\r\n" even if spaces follow.
    for (int32_t i = 0; i < length; i++) {
        if (payload[i] == '\r')
            return i + 1 < length && payload[i + 1] == '\n' ? "\r\n" : "\r";
        if (payload[i] == '\n')
            return "\n";
        if (payload[i] == ' ')
            return " ";
        if (payload[i] == '%' && i + 2 < length && payload[i + 1] == '2' && payload[i + 2] == '0')
            return "%20";
    }
    return nullptr;
}

// Decodes into out (or measures with null): the bytes written.
static int32_t decode_payload(const DataInstance *d, const char *payload, int32_t length, char *out,
                              int32_t room, const char *separator)
{
    if (d->base64)
        return Base64_DecodeEscaped(payload, length, out, room, separator);
    // This decoder is given no room limit, so the caller must have made sure that the decoded
    // bytes fit in out.
    return Str_PercentUnescape(out, payload, length);
}

// The whole payload in one step. An empty payload ("data:,") is a valid
// empty body; one that decodes to nothing fails with -499.
static int deliver(DataInstance *d, LoadJob *job)
{
    const char *text = (const char *)Heap_Lock(d->url) + ATOM_TEXT_OFFSET;
    const char *payload = text + d->payload;
    int32_t length = Atom_Length(d->url) - d->payload;
    const char *separator = d->base64 ? base64_separator(payload, length) : nullptr;
    LoadStream_Begin(job, -1);
    int result = HANDLER_FINISHED;
    if (length > 0) {
        // An upper bound that needs no decoding: 10 base64 characters give (10 + 3) / 4 * 3 = 9
        // bytes, and percent-unescaping does not lengthen the text.
        int32_t wanted = d->base64 ? (length + 3) / 4 * 3 : length;
        int32_t room = 0;
        char *area = LoadStream_GetWriteBuffer(job, wanted, &room);
        // The bound may exceed the room although the real size fits: "%41%42%43" asks for 9 bytes
        // but decodes to 3. The buffer is handed back, the exact size measured and the request
        // repeated; if that is short too, the step fails, since the payload is not split.
        if (area && room < wanted) {
            LoadStream_Commit(job, 0);
            wanted = decode_payload(d, payload, length, nullptr, 0x7fffffff, separator);
            area = LoadStream_GetWriteBuffer(job, wanted, &room);
            if (area && room < wanted) {
                LoadStream_Commit(job, 0);
                area = nullptr;
            }
        }
        if (!area) {
            result = fail_job(job, ST_NO_MEMORY);
        } else {
            int32_t n = decode_payload(d, payload, length, area, room, separator);
            LoadStream_Commit(job, n);
            if (n <= 0)
                result = fail_job(job, LOAD_DATA_EMPTY);
        }
    }
    // The lock is held until here because payload points into the URL's text while it is decoded.
    Heap_Unlock(d->url);
    // Runs after a failure as well, so the stream begun above does not stay open.
    LoadStream_End(job);
    return result;
}

int DataHandler_Step(void *instance, LoadJob *job, int32_t *delay)
{
    DataInstance *d = (DataInstance *)instance;
    *delay = 0x7fffffff;   // no timer needed
    if (d->state == 0) {
        // Set before delivering, so the payload goes out at most once, even when delivery fails.
        d->state = 1;
        return deliver(d, job);
    }
    return (job->flags & JOB_FAILED) ? HANDLER_FAILED : HANDLER_FINISHED;
}

void DataHandler_Free(void *instance, LoadJob *)
{
    DataInstance *d = (DataInstance *)instance;
    if (d->url)
        Atom_AddRef(d->url, -1);
    Heap_Free(d);
}

// There is nothing to undo: no file is held between steps, and deliver ends the stream in the same
// step that begins it.
static void data_cancel(void *) {}

void DataHandler_InitRecord(SchemeHandlerOps *record, MediaTypeRegistry *media_types,
                            SchemeRegistry *schemes)
{
    Mem_Set(record, 0, (int32_t)sizeof *record);
    init_ops(record, media_types, schemes);
    record->create = DataHandler_Create;
    record->free = DataHandler_Free;
    record->step = DataHandler_Step;
    record->cancel = data_cancel;
}

// ---------------------------------------------------------------- pict:

void *HostHandler_Create(const SchemeHandlerOps *record, LoadJob *, uint32_t)
{
    PictureInstance *p = (PictureInstance *)Heap_Alloc((int64_t)sizeof(PictureInstance));
    if (!p)
        return nullptr;
    Mem_Set(p, 0, (int32_t)sizeof *p);
    // The cast relies on ops being the first member of PictureHandlerRecord.
    p->record = (const PictureHandlerRecord *)record;
    p->state = PICTURE_STATE_OPEN;
    // -1 marks the type as unset until the host's open callback fills in the info.
    p->info.media_type = -1;
    return p;
}

static int picture_open(PictureInstance *p, LoadJob *job)
{
    const PictureCallbacks &cb = p->record->callbacks;
    if (!cb.open || !cb.read) {
        p->state = PICTURE_STATE_FAILED;   // a host without pictures
        return fail_job(job, LOAD_PICTURE_NOT_FOUND);
    }
    const char *text = (const char *)Heap_Lock(job->url) + ATOM_TEXT_OFFSET;
    int found = cb.open(cb.host, text, Atom_Length(job->url), &p->info);
    Heap_Unlock(job->url);
    // A length of 0 is accepted: the next step finds nothing left to read and finishes at once.
    if (!found || p->info.length < 0)
        return fail_job(job, LOAD_PICTURE_NOT_FOUND);
    LoadStream_Begin(job, p->info.length);
    p->state = PICTURE_STATE_READ;
    return HANDLER_BUSY;
}

// A read that copies nothing while bytes are still due would never end:
// it counts as a read error.
static int picture_read(PictureInstance *p, LoadJob *job)
{
    const PictureCallbacks &cb = p->record->callbacks;
    // The stream's own count serves as progress and as the read offset, so the instance keeps no
    // position of its own.
    int32_t received = job->stream->received;
    int32_t left = p->info.length - received;
    // The type is set before the first bytes are committed, and for an empty picture too. If the
    // first attempt finds no room, this simply runs again with the same values.
    if (received == 0) {
        job->stream->media_type = p->info.media_type;
        job->flags |= JOB_TYPE_KNOWN;
    }
    if (left > 0) {
        int32_t room = 0;
        char *area = LoadStream_GetWriteBuffer(job, left, &room);
        if (!area) {
            LoadStream_End(job);
            p->state = PICTURE_STATE_FAILED;
            return fail_job(job, ST_NO_MEMORY);
        }
        if (room == 0) {
            LoadStream_Commit(job, 0);
            return HANDLER_BUSY;
        }
        // The smaller of the two is asked for, so the host is not asked to go beyond the announced
        // length.
        int32_t n = cb.read(cb.host, p->info.context, received, area, room < left ? room : left);
        LoadStream_Commit(job, n > 0 ? n : 0);
        if (n <= 0) {
            LoadStream_End(job);
            p->state = PICTURE_STATE_FAILED;
            return fail_job(job, LOAD_PICTURE_READ_ERROR);
        }
        // left is the amount due before this read. For 10 bytes in reads of up to 4, it is 10, 6
        // and 2; the third read returns 2, equal to left, and the same step ends the stream.
        if (n < left)
            return HANDLER_BUSY;
    }
    LoadStream_End(job);
    p->state = PICTURE_STATE_DONE;
    return HANDLER_FINISHED;
}

int HostHandler_Step(void *instance, LoadJob *job, int32_t *delay)
{
    PictureInstance *p = (PictureInstance *)instance;
    *delay = 0;
    switch (p->state) {
    case PICTURE_STATE_OPEN: return picture_open(p, job);
    case PICTURE_STATE_READ: return picture_read(p, job);
    case PICTURE_STATE_DONE: return HANDLER_FINISHED;
    default: return HANDLER_FAILED;
    }
}

void HostHandler_Free(void *instance, LoadJob *) { Heap_Free(instance); }

static void picture_cancel(void *) {}

void PictureHandler_InitRecord(PictureHandlerRecord *record, MediaTypeRegistry *media_types,
                               SchemeRegistry *schemes, const PictureCallbacks *callbacks)
{
    Mem_Set(record, 0, (int32_t)sizeof *record);
    init_ops(&record->ops, media_types, schemes);
    record->ops.create = HostHandler_Create;
    record->ops.free = HostHandler_Free;
    record->ops.step = HostHandler_Step;
    record->ops.cancel = picture_cancel;
    // The callbacks are copied, so the caller's struct may go away afterwards; the host pointer
    // inside must stay valid as long as pictures are loaded.
    record->callbacks = *callbacks;
}
