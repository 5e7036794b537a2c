// download_queue.cpp: the user's downloads, with pause and resume.
#include "engine/net/download_queue.h"

#include <cstdio>

#include "engine/base/charset.h"
#include "engine/base/handle_heap.h"
#include "engine/base/status.h"
#include "engine/net/header_values.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"
#include "engine/net/path_match.h"
#include "engine/net/url.h"

namespace {

// Keeps a list of downloads and a list of listeners as child nodes of one id tree, and moves the
// bytes of running loads into files. Entries are plain records that get copied out, changed and
// stored back, so a copy goes stale once another function or a callback has run.
// DownloadQueue_Schedule drives the work: it feeds loads in progress, frees removed entries and
// then starts waiting ones. Feeding judges the answer once, tells the listener about headers, data
// and type, and ends in Download_Finish, which settles the byte count that a later resume asks the
// server to continue from.
constexpr int32_t POLL_MS = 50;             // a running load is looked at again after this
constexpr int32_t SEEK_CHUNK = 64 * 1024;   // bytes read per step when moving to a file's end
constexpr int32_t LIST_NODE_SIZE = 4;       // body of the two list parents

int32_t first_child(IdTree *tree, int32_t parent) { return IdTree_Links(tree, parent).first_child; }
int32_t next_sibling(IdTree *tree, int32_t id) { return IdTree_Links(tree, id).next; }

// Walks the parent's children, so its cost grows with the list. The walk proves that an id belongs
// to this list before its node is read as that list's record type.
bool is_child(DownloadQueue *queue, int32_t parent, int32_t id)
{
    for (int32_t node = first_child(&queue->tree, parent); node; node = next_sibling(&queue->tree, node))
        if (node == id)
            return true;
    return false;
}

// Copies the record out of the tree. Handles inside the copy are the same ones the stored record
// owns, so a changed copy has to go back through put_entry, and of two copies the last one stored
// wins.
bool get_entry(DownloadQueue *queue, int32_t id, DownloadEntry *out)
{
    if (id <= 0 || !is_child(queue, queue->downloads, id))
        return false;
    IdTree_GetData(&queue->tree, id, (int32_t)sizeof *out, out);
    return true;
}

void put_entry(DownloadQueue *queue, int32_t id, const DownloadEntry &entry)
{
    IdTree_SetData(&queue->tree, id, (int32_t)sizeof entry, &entry);
}

// Clears the caller's field as well, so a second call on the same record does nothing. Storing the
// record afterwards is left to the caller.
void free_string(HandleString *string)
{
    if (*string)
        Heap_FreeHandleAndBlock(*string);
    *string = nullptr;
}

void release_atom(Atom *atom)
{
    if (*atom)
        Atom_AddRef(*atom, -1);
    *atom = nullptr;
}

// A file of -1 means none is open. The field is reset in the caller's copy alone; the stored entry
// keeps the old number until put_entry runs.
void close_file(DownloadQueue *queue, DownloadEntry *entry)
{
    if (entry->file != -1)
        queue->files.close(queue->files.ctx, entry->file);
    entry->file = -1;
}

void drop_load(DownloadEntry *entry)
{
    if (entry->load) {
        // The stop has to come before the release, because after it the entry has no reference
        // left to stop the load through.
        LoadRef_Stop(entry->load);
        LoadRef_Release(entry->load);
    }
    entry->load = nullptr;
}

// Gives back everything the entry holds.
void reset_entry(DownloadQueue *queue, DownloadEntry *entry)
{
    drop_load(entry);
    close_file(queue, entry);
    release_atom(&entry->url);
    release_atom(&entry->origin);
    free_string(&entry->validators[0]);
    free_string(&entry->validators[1]);
    free_string(&entry->file_name);
}

// The listener record's callback, or null.
bool get_listener(DownloadQueue *queue, int32_t id, DownloadListener *out)
{
    if (id <= 0 || !is_child(queue, queue->listeners, id))
        return false;
    IdTree_GetData(&queue->tree, id, (int32_t)sizeof *out, out);
    return true;
}

enum Notice { NOTICE_HEADERS, NOTICE_TYPE, NOTICE_DATA, NOTICE_FINISHED };

// Looks the entry and its listener up afresh and stays silent when either is gone or the callback
// is null. The callback receives ids and may change or drop the entry, so callers read it again
// afterwards instead of trusting their copy.
void notify(DownloadQueue *queue, int32_t id, Notice notice)
{
    DownloadEntry entry;
    DownloadListener listener;
    if (!get_entry(queue, id, &entry) || !get_listener(queue, entry.listener, &listener))
        return;
    DownloadNoticeFn fn = notice == NOTICE_HEADERS ? listener.on_headers
                          : notice == NOTICE_TYPE  ? listener.on_type
                          : notice == NOTICE_DATA  ? listener.on_data
                                                   : listener.on_finished;
    if (fn)
        fn(queue, entry.listener, id);
}

void changed(DownloadQueue *queue, int32_t id)
{
    if (queue->change_hook)
        queue->change_hook(queue, id);
}

// Bytes the load holds that nobody consumed.
int32_t held_bytes(const LoadRef *load)
{
    LoadJob *job = load->job;
    if (!job->stream)
        return 0;
    // With 5000 bytes received and 4096 consumed, 904 are held. A negative difference counts as
    // nothing held.
    int32_t held = job->stream->received - job->consumed;
    return held > 0 ? held : 0;
}

bool load_ended(const LoadRef *load) { return (load->job->flags & (JOB_DONE | JOB_FAILED)) != 0; }

// The answer's Content-Range: 1 with its three numbers, 0 when missing or unreadable.
int content_range(const LoadStream *stream, int32_t *first, int32_t *last, int32_t *total)
{
    *first = *last = *total = -1;
    if (!stream->header_text)
        return 0;
    int32_t n = Http_HeaderTextLength(stream->header_text);
    const char *text = (const char *)Heap_Lock(stream->header_text);
    HeaderCursor cursor = {text, n, nullptr, 0, nullptr, 0};
    // The parse runs only if the header was found, and it must happen before the unlock because
    // the cursor points into the locked text. When the header is missing the three numbers keep
    // their preset -1.
    int valid = Http_GetHeaderValue(&cursor, nullptr, HEADER_CONTENT_RANGE) &&
                Http_ParseContentRange(cursor.value, cursor.value_length, first, last, total);
    Heap_Unlock(stream->header_text);
    return valid;
}

// The URL without its query and fragment: what its file-name extension is read from.
int32_t path_length(const char *url, int32_t length)
{
    // For "/b.zip?x=1" the scan stops at the question mark and gives 6, which leaves "/b.zip". A
    // URL with neither mark gives its full length.
    int32_t end = 0;
    while (end < length && url[end] != '?' && url[end] != '#')
        end++;
    return end;
}

HandleString copy_string(HandleString source)
{
    return source ? HStr_Duplicate(source) : nullptr;
}

// Resets what is counted per load and leaves the entry's written count alone, since that describes
// the file. Clearing looked makes Download_Feed judge the new answer against that count.
void begin_load(DownloadEntry *entry)
{
    entry->received = 0;
    entry->load_written = 0;
    entry->last_received = 0;
    entry->looked = 0;
}

}  // namespace

// ---------------------------------------------------------------- the queue

int DownloadQueue_Init(DownloadQueue *queue, ResourceLoader *loader)
{
    *queue = DownloadQueue{};
    // Checked before anything is allocated, so this failure leaves an empty queue with nothing to
    // give back.
    if (!HostFiles_Complete(&HostFileServices))
        return ST_NO_HOST_SERVICE;
    queue->files = HostFileServices;
    queue->loader = loader;
    if (!IdTree_Init(&queue->tree))
        return ST_NO_MEMORY;
    // The two parents hold no data of interest; their ids are what tells a download node from a
    // listener node in the same tree.
    queue->listeners = IdTree_NewNode(&queue->tree, LIST_NODE_SIZE);
    queue->downloads = IdTree_NewNode(&queue->tree, LIST_NODE_SIZE);
    if (!queue->listeners || !queue->downloads) {
        DownloadQueue_Term(queue);
        return ST_NO_MEMORY;
    }
    return ST_OK;
}

// An empty page table marks a queue that was not set up or was already ended, so a second call
// returns at once. Entries are stopped before the pages go, because the tree knows its nodes as
// bytes and would not release the loads, files, atoms and strings they refer to.
void DownloadQueue_Term(DownloadQueue *queue)
{
    if (!queue->tree.pages.table)
        return;
    if (queue->downloads)
        DownloadQueue_StopAll(queue);
    HandleArray_FreeAll(&queue->tree.pages);
    Heap_Free(queue->tree.pages.table);
    *queue = DownloadQueue{};
}

// Returns 1 when the records agree with each other and with the queue. The running and waiting
// counters are kept by hand as states change, so they are recounted here from the list and
// compared.
int DownloadQueue_Check(DownloadQueue *queue)
{
    int32_t running = 0, waiting = 0;
    for (int32_t id = first_child(&queue->tree, queue->downloads); id;
         id = next_sibling(&queue->tree, id)) {
        DownloadEntry e;
        IdTree_GetData(&queue->tree, id, (int32_t)sizeof e, &e);
        uint32_t state = e.state & DOWNLOAD_STATE_MASK;
        if (state == DOWNLOAD_FREE || state > DOWNLOAD_REMOVED || !e.url)
            return 0;
        if (e.state & ~(DOWNLOAD_STATE_MASK | DOWNLOAD_DEFERRED | DOWNLOAD_COMPLETE |
                        DOWNLOAD_FAILED | DOWNLOAD_NEVER_RESUME))
            return 0;
        if (e.written < 0 || e.received < 0 || e.load_written < 0 || e.total < -1)
            return 0;
        // Download_Finish sets the complete flag only when the two counts are equal, and
        // Download_StartLoad clears it before a new load can change them.
        if ((e.state & DOWNLOAD_COMPLETE) && e.written != e.total)
            return 0;
        if (e.file != -1 && !e.file_name)
            return 0;
        if (e.listener && !is_child(queue, queue->listeners, e.listener))
            return 0;
        running += state == DOWNLOAD_RUNNING;
        waiting += state == DOWNLOAD_WAITING;
    }
    return running == queue->running && waiting == queue->waiting;
}

// ---------------------------------------------------------------- entries

int32_t Download_FindByUrl(DownloadQueue *queue, Atom url)
{
    if (!url)
        return 0;
    for (int32_t id = first_child(&queue->tree, queue->downloads); id;
         id = next_sibling(&queue->tree, id)) {
        DownloadEntry e;
        IdTree_GetData(&queue->tree, id, (int32_t)sizeof e, &e);
        // Removed entries stay listed until the next schedule pass. Skipping them lets a URL be
        // added again at once under a new id.
        if ((e.state & DOWNLOAD_STATE_MASK) != DOWNLOAD_REMOVED &&
            Url_SameOrigin(e.url, Atom_Text(url), Atom_Length(url)))
            return id;
    }
    return 0;
}

static int32_t new_entry(DownloadQueue *queue, Atom url, Atom origin, uint32_t state)
{
    int32_t id = IdTree_NewNode(&queue->tree, (int32_t)sizeof(DownloadEntry));
    if (!id)
        return 0;
    DownloadEntry e{};
    // The entry starts out free, goes into the list and is then moved to its real state by
    // Download_SetState. That order matters: the state change finds entries through the list, and
    // it is what adds a running or waiting entry to the counters.
    e.state = DOWNLOAD_FREE;
    e.url = url;
    // The entry holds its own reference on both atoms, which reset_entry gives back.
    Atom_AddRef(url, 1);
    if ((e.origin = origin) != nullptr)
        Atom_AddRef(origin, 1);
    e.content_type = DOWNLOAD_NO_TYPE;
    e.total = -1;
    e.file = -1;
    put_entry(queue, id, e);
    IdTree_InsertBefore(&queue->tree, queue->downloads, 0, id);
    Download_SetState(queue, id, state);
    return id;
}

// A URL that is already listed yields the existing id, and the origin passed in is then ignored. A
// new entry is stopped; the schedule pass will not start it until its state becomes waiting. The
// change hook runs in both cases.
int32_t Download_Add(DownloadQueue *queue, Atom url, Atom origin)
{
    if (!url)
        return 0;
    int32_t id = Download_FindByUrl(queue, url);
    if (!id)
        id = new_entry(queue, url, origin, DOWNLOAD_STOPPED);
    if (id)
        changed(queue, id);
    return id;
}

bool Download_Get(DownloadQueue *queue, int32_t entry, DownloadEntry *out)
{
    return get_entry(queue, entry, out);
}

// Changes the state bits and the two counters together and keeps the flag bits. It neither starts
// nor stops a load. It works on the stored record, so a caller with unsaved changes must store
// them first, and must not store an older copy afterwards or the state would revert while the
// counters stay moved.
void Download_SetState(DownloadQueue *queue, int32_t id, uint32_t state)
{
    DownloadEntry e;
    if (!get_entry(queue, id, &e) || state > DOWNLOAD_REMOVED)
        return;
    uint32_t old = e.state & DOWNLOAD_STATE_MASK;
    if (old == DOWNLOAD_RUNNING && queue->running > 0)
        queue->running--;
    if (old == DOWNLOAD_WAITING && queue->waiting > 0)
        queue->waiting--;
    if (state == DOWNLOAD_RUNNING)
        queue->running++;
    if (state == DOWNLOAD_WAITING)
        queue->waiting++;
    e.state = (e.state & ~DOWNLOAD_STATE_MASK) | state;
    put_entry(queue, id, e);
}

// A listener attached late is caught up: the notices for what has already happened are sent again
// in their usual order. The entry is read anew before the later ones because a callback may have
// changed or removed it. A listener of 0 detaches.
int Download_SetListener(DownloadQueue *queue, int32_t id, int32_t listener)
{
    DownloadEntry e;
    if (!get_entry(queue, id, &e) || (listener && !is_child(queue, queue->listeners, listener)))
        return ST_INVALID;
    e.listener = listener;
    put_entry(queue, id, e);
    if (e.looked)
        notify(queue, id, NOTICE_HEADERS);
    if (get_entry(queue, id, &e) && e.content_type != DOWNLOAD_NO_TYPE)
        notify(queue, id, NOTICE_TYPE);
    if (get_entry(queue, id, &e) && e.received > 0)
        notify(queue, id, NOTICE_DATA);
    if (get_entry(queue, id, &e) && (e.state & DOWNLOAD_COMPLETE))
        notify(queue, id, NOTICE_FINISHED);
    return ST_OK;
}

// Appending demands that the file's size equals the entry's written count; otherwise ST_INVALID is
// returned and the file is closed. Without appending the file is created anew. The open handle is
// stored in the tree, so a caller holding a copy of the entry must read it again.
int Download_OpenFile(DownloadQueue *queue, int32_t id, int append)
{
    DownloadEntry e;
    if (!get_entry(queue, id, &e) || !e.file_name || e.file != -1)
        return ST_INVALID;
    const char *path = (const char *)Heap_Lock(e.file_name);
    uint32_t mode = append ? FILE_MODE_READ | FILE_MODE_WRITE | FILE_OPEN_ALWAYS
                           : FILE_MODE_WRITE | FILE_CREATE_ALWAYS;
    HostFile file = queue->files.open(queue->files.ctx, path, mode);
    Heap_Unlock(e.file_name);
    if (file == -1)
        return ST_FAIL;
    if (append) {
        if (queue->files.size(queue->files.ctx, file) != e.written) {
            queue->files.close(queue->files.ctx, file);
            return ST_INVALID;
        }
        // The host's files have no seek: reading the written bytes moves
        // the file pointer to the end, where the next bytes go.
        char *buffer = (char *)Heap_Alloc(SEEK_CHUNK);
        if (!buffer) {
            queue->files.close(queue->files.ctx, file);
            return ST_NO_MEMORY;
        }
        int64_t left = e.written;
        while (left > 0) {
            // For 150000 written bytes the steps are 65536, 65536 and 18928. A read that ends
            // early leaves a remainder, which fails the open below, since the next write would
            // land in the wrong place.
            int32_t want = left < SEEK_CHUNK ? (int32_t)left : SEEK_CHUNK;
            int32_t n = queue->files.read(queue->files.ctx, file, buffer, want);
            if (n <= 0)
                break;
            left -= n;
        }
        Heap_Free(buffer);
        if (left != 0) {
            queue->files.close(queue->files.ctx, file);
            return ST_FAIL;
        }
    }
    e.file = file;
    put_entry(queue, id, e);
    return ST_OK;
}

int Download_SetFile(DownloadQueue *queue, int32_t id, const char *path)
{
    DownloadEntry e;
    // A name cannot be replaced while its file is open, as the bytes already going into that file
    // would no longer match the name.
    if (!get_entry(queue, id, &e) || !path || e.file != -1)
        return ST_INVALID;
    int32_t length = 0;
    while (path[length] && length < INT32_MAX - 1)
        length++;
    // The new string is made before the old one is freed, so running out of memory leaves the
    // entry with its previous name.
    HandleString name = HStr_Create(path, length);
    if (!name)
        return ST_NO_MEMORY;
    free_string(&e.file_name);
    e.file_name = name;
    put_entry(queue, id, e);
    // Without a load the name is just remembered, and Download_StartLoad opens the file later.
    // With one, the file is opened now so that bytes held so far can be written.
    if (!e.load)
        return ST_OK;
    int result = Download_OpenFile(queue, id, e.written > 0);
    if (result == ST_INVALID) {
        // The file on disk is not the one the written count describes:
        // this load cannot go on.
        get_entry(queue, id, &e);
        e.state |= DOWNLOAD_FAILED;
        put_entry(queue, id, e);
        if (e.load)
            LoadRef_Stop(e.load);
    }
    return result;
}

// Writes what the load holds and reports how much of it was consumed. Listeners have to see to it
// that held bytes are taken: while some remain, Download_Feed keeps announcing data and does not
// finish the load, unless the download has failed and the bytes are dropped.
int64_t Download_WriteData(DownloadQueue *queue, int32_t id)
{
    DownloadEntry e;
    // Without a file the bytes stay with the load until one is set.
    if (!get_entry(queue, id, &e) || !e.load || e.file == -1)
        return 0;
    int32_t held = held_bytes(e.load);
    LoadStream *stream = e.load->job->stream;
    if (held <= 0 || !stream->data)
        return 0;
    int32_t done = 0;
    const char *bytes = (const char *)Heap_Lock(stream->data);
    // A host write may take less than it was offered, so the loop goes on from where it stopped.
    // If a write fails midway, the bytes already written are still consumed and the rest stay held
    // for a later call.
    while (done < held) {
        int32_t n = queue->files.write(queue->files.ctx, e.file, bytes + done, held - done);
        if (n <= 0)
            break;
        done += n;
    }
    Heap_Unlock(stream->data);
    int32_t consumed = done > 0 ? LoadRef_Consume(e.load, done) : 0;
    // Counted apart from the written total until the load finishes. While a load runs, the file
    // holds written plus load_written bytes.
    e.load_written += consumed;
    put_entry(queue, id, e);
    return consumed;
}

int Download_Pause(DownloadQueue *queue, int32_t id)
{
    DownloadEntry e;
    if (!get_entry(queue, id, &e))
        return ST_INVALID;
    uint32_t state = e.state & DOWNLOAD_STATE_MASK;
    if (state != DOWNLOAD_WAITING && state != DOWNLOAD_RUNNING)
        return ST_INVALID;
    if (e.load) {
        // The load is stopped but kept. The schedule pass goes on feeding a paused entry, so its
        // held bytes can still be written, and Download_Finish then adds them to the written count
        // and moves the entry to stopped.
        LoadRef_Stop(e.load);
        Download_SetState(queue, id, DOWNLOAD_PAUSED);
    }
    changed(queue, id);
    return ST_OK;
}

// The entry is only marked here; the next schedule pass frees it, so the id still resolves for the
// hook and for callers further up. Pausing may be refused for an entry that is not active, which
// does not matter to a removal.
int Download_Remove(DownloadQueue *queue, int32_t id)
{
    DownloadEntry e;
    if (!get_entry(queue, id, &e))
        return ST_INVALID;
    (void)Download_Pause(queue, id);
    Download_SetState(queue, id, DOWNLOAD_REMOVED);
    changed(queue, id);
    return ST_OK;
}

// ---------------------------------------------------------------- loads

int Download_Start(DownloadQueue *queue, int32_t id)
{
    DownloadEntry e;
    if (!get_entry(queue, id, &e))
        return ST_INVALID;
    // A start hook has already taken this download's request. Download_StartLoad clears the flag
    // when the request is finally used.
    if (e.state & DOWNLOAD_DEFERRED)
        return ST_NOT_YET;
    LoadRequest request{};
    int result = Loader_CreateRequest(&request, queue->loader, DOWNLOAD_REQUEST_FLAGS, METHOD_GET,
                                      e.origin, e.url, CHARSET_UTF8, nullptr);
    if (result == ST_OK && e.written > 0 && !(e.state & DOWNLOAD_NEVER_RESUME)) {
        // The entity tag is preferred to the modification date. Sent as If-Range, it asks for the
        // rest only if the file on the server is unchanged, and for the whole body otherwise;
        // first_look handles both answers.
        HandleString validator = e.validators[0] ? e.validators[0] : e.validators[1];
        if (validator) {
            HandleString copy = HStr_Duplicate(validator);
            if (!copy) {
                result = ST_NO_MEMORY;
            } else {
                const char *text = (const char *)Heap_Lock(copy);
                if (Loader_AddRequestHeader(&request, HEADER_IF_RANGE, text, HStr_Length(copy)) != 1)
                    result = ST_NO_MEMORY;
                Heap_Unlock(copy);
                Heap_FreeHandleAndBlock(copy);
            }
        }
        char range[32];
        // With 1000 bytes written this asks for "bytes=1000-", the first missing byte onwards. The
        // longest text is 6 characters, 19 digits and a dash, which with the closing zero makes 27
        // and fits the buffer.
        int n = snprintf(range, sizeof range, "bytes=%lld-", (long long)e.written);
        if (result == ST_OK && Loader_AddRequestHeader(&request, HEADER_RANGE, range, n) != 1)
            result = ST_NO_MEMORY;
    }
    if (result != ST_OK) {
        Loader_ReleaseRequest(&request);
        return result == ST_INVALID ? ST_INVALID : ST_NO_MEMORY;
    }
    if (queue->start_hook) {
        // The hook decides who owns the request. ST_NOT_YET means it keeps the request and will
        // start the load itself later; after other results the request is still released here.
        result = queue->start_hook(queue, id, &request);
        if (result == ST_NOT_YET) {
            // The hook took the request over.
            if (get_entry(queue, id, &e)) {
                e.state |= DOWNLOAD_DEFERRED;
                put_entry(queue, id, e);
            }
            return ST_NOT_YET;
        }
        if (result != ST_OK) {
            Loader_ReleaseRequest(&request);
            return result;
        }
    }
    result = Download_StartLoad(queue, id, &request);
    Loader_ReleaseRequest(&request);
    return result;
}

// The request stays the caller's to release, whatever the result. An entry that already has a load
// is refused, so one file is not fed by two loads.
int Download_StartLoad(DownloadQueue *queue, int32_t id, LoadRequest *request)
{
    DownloadEntry e;
    if (!get_entry(queue, id, &e) || e.load)
        return ST_INVALID;
    e.state &= ~(DOWNLOAD_DEFERRED | DOWNLOAD_FAILED | DOWNLOAD_COMPLETE);
    put_entry(queue, id, e);
    // The file first: a resume whose file does not match stops here,
    // before anything is asked of the server.
    if (e.file_name && e.file == -1) {
        int opened = Download_OpenFile(queue, id, e.written > 0);
        if (opened != ST_OK)
            return opened;
    }
    LoadHandle *handle = nullptr;
    int result = Loader_Submit(queue->loader, request, &handle);
    LoadRef *load = nullptr;
    if (result == ST_OK && handle) {
        // A type learned earlier is carried over to the new load, where Download_Feed prefers it
        // to the type the stream reports.
        if (e.content_type != DOWNLOAD_NO_TYPE)
            handle->content_type_override = e.content_type;
        result = LoadRef_Create(handle, &load);
    } else if (result == ST_OK) {
        result = ST_FAIL;
    }
    if (handle)
        LoadHandle_Release(handle);
    // Opening the file stored its handle in the tree, while the local copy still says -1. Storing
    // that copy without this read would lose the open file.
    get_entry(queue, id, &e);
    if (result != ST_OK) {
        close_file(queue, &e);
        put_entry(queue, id, e);
        return result;
    }
    e.load = load;
    begin_load(&e);
    put_entry(queue, id, e);
    Download_SetState(queue, id, DOWNLOAD_RUNNING);
    return ST_OK;
}

// The first look at a load with data: how the answer fits what the file
// holds, the total, the validators.
static void first_look(DownloadQueue *queue, int32_t id, DownloadEntry *e)
{
    LoadJob *job = e->load->job;
    LoadStream *stream = job->stream;
    int32_t first, last, total;
    int ranged = content_range(stream, &first, &last, &total);
    int32_t length = -1;
    int range_total = Http_CheckRangeResponse(stream->header_text, job->status, stream->expected, &length);
    // A negative status is not treated as an error. With bytes already written such an answer
    // takes the last branch below and the file starts over.
    if (job->status >= 0 && (job->status < 200 || job->status > 299)) {
        // An error page is not the file: the download fails and the file
        // keeps what it had.
        e->state |= DOWNLOAD_FAILED;
        LoadRef_Stop(e->load);
    } else if (e->written > 0) {
        // With 1000 bytes written, only a part whose first byte is 1000 fits, because byte
        // positions count from 0.
        if (job->status == 206 && ranged && first == e->written) {
            // The rest of the file: appended.
        } else if (job->status == 206) {
            // A part that does not continue the file.
            e->state |= DOWNLOAD_FAILED;
            LoadRef_Stop(e->load);
        } else {
            // The whole body again: the file starts over.
            e->written = 0;
            if (e->file != -1) {
                // Download_OpenFile works on the stored entry and refuses one with a file open. So
                // the file is closed and the entry stored, with its written count at 0, before the
                // call, and read back afterwards to pick up the new handle.
                close_file(queue, e);
                put_entry(queue, id, *e);
                if (Download_OpenFile(queue, id, 0) != ST_OK) {
                    get_entry(queue, id, e);
                    e->state |= DOWNLOAD_FAILED;
                    LoadRef_Stop(e->load);
                }
                get_entry(queue, id, e);
            }
        }
    }
    // The total of a readable Content-Range (for a 206 only a range with
    // both ends), else the stream's expected length.
    if (range_total != 0 || length < 0)
        length = stream->expected;
    e->total = length >= 0 ? (int64_t)length : -1;
    free_string(&e->validators[0]);
    free_string(&e->validators[1]);
    // The validators are replaced by those of this answer, so the next resume asks about the
    // version whose bytes are now in the file.
    e->validators[0] = copy_string(stream->etag);
    e->validators[1] = copy_string(stream->last_modified);
    e->looked = 1;
}

// Takes one look at a load and returns how soon to look again, or DOWNLOAD_IDLE when nothing is
// left to wait for. After each notice the entry is read again, and the function leaves if the
// callback removed it or ended its load.
int32_t Download_Feed(DownloadQueue *queue, int32_t id)
{
    DownloadEntry e;
    if (!get_entry(queue, id, &e) || !e.load)
        return DOWNLOAD_IDLE;
    LoadJob *job = e.load->job;
    LoadStream *stream = job->stream;
    // A load can end without having produced a stream. It is finished straight away, as there is
    // no answer to judge.
    if (!stream)
        return load_ended(e.load) ? (Download_Finish(queue, id), DOWNLOAD_IDLE) : POLL_MS;
    // An ended load is looked at even if no data came, so that an error status with an empty body
    // still marks the download as failed.
    if (!e.looked && ((job->flags & (JOB_STREAM_OPEN | JOB_HAS_DATA)) || load_ended(e.load))) {
        first_look(queue, id, &e);
        put_entry(queue, id, e);
        notify(queue, id, NOTICE_HEADERS);
        if (!get_entry(queue, id, &e) || !e.load)
            return DOWNLOAD_IDLE;
    }
    if (!e.looked)
        return POLL_MS;
    if (e.state & DOWNLOAD_FAILED) {
        // Bytes that do not belong in the file (an error page, a part
        // that does not continue it) are dropped unwritten.
        (void)LoadRef_Consume(e.load, held_bytes(e.load));
    }
    // With 4096 seen last time and 10240 received now, the step is 6144. Unsigned arithmetic keeps
    // the step right if the counter wraps.
    uint32_t delta = (uint32_t)stream->received - (uint32_t)e.last_received;
    // Data is announced again while bytes are still held, even if no new ones arrived, so a
    // listener that could not write them gets another chance.
    if (delta || held_bytes(e.load) > 0) {
        e.received += delta;
        e.last_received = stream->received;
        put_entry(queue, id, e);
        notify(queue, id, NOTICE_DATA);
        if (!get_entry(queue, id, &e) || !e.load)
            return DOWNLOAD_IDLE;
    }
    int32_t type = e.load->content_type_override >= 0 ? e.load->content_type_override
                                                       : stream->media_type;
    if (type >= 0 && type != e.content_type) {
        e.content_type = type;
        put_entry(queue, id, e);
        notify(queue, id, NOTICE_TYPE);
        if (!get_entry(queue, id, &e) || !e.load)
            return DOWNLOAD_IDLE;
    }
    // The load's end alone is not enough: bytes still held have to reach the file or be dropped
    // first, or the final count would come up short.
    if (held_bytes(e.load) == 0 && load_ended(e.load)) {
        Download_Finish(queue, id);
        return DOWNLOAD_IDLE;
    }
    return POLL_MS;
}

// Turns the load's result into the entry's lasting state. The load is released and the entry
// stored before the notice goes out, so the listener finds a stopped download that could be
// started again.
void Download_Finish(DownloadQueue *queue, int32_t id)
{
    DownloadEntry e;
    if (!get_entry(queue, id, &e) || !e.load)
        return;
    uint32_t job_flags = e.load->job->flags;
    // With 1000 bytes from earlier loads and 500 from this one, written becomes 1500, and the
    // download is complete if the total is 1500.
    e.written += e.load_written;
    e.load_written = 0;
    bool cancelled = (job_flags & JOB_CANCELLED) != 0;
    if (job_flags & JOB_FAILED)
        e.state |= DOWNLOAD_FAILED;
    // When no length was announced, a clean end is the sole sign that everything arrived, so the
    // count itself becomes the total.
    if (!(job_flags & JOB_FAILED) && !cancelled && e.total < 0)
        e.total = e.written;
    // A load that ended on its own short of the total lost its connection.
    if (!cancelled && e.total >= 0 && e.written != e.total)
        e.state |= DOWNLOAD_FAILED;
    // A cancelled load that is short of its total is neither failed nor complete. It simply stops,
    // and its written count lets it resume.
    if (e.total >= 0 && e.written == e.total && !(e.state & DOWNLOAD_FAILED))
        e.state |= DOWNLOAD_COMPLETE;
    LoadRef_Release(e.load);
    e.load = nullptr;
    put_entry(queue, id, e);
    Download_SetState(queue, id, DOWNLOAD_STOPPED);
    notify(queue, id, NOTICE_FINISHED);
    // The file stays open during the notice and is closed here. The entry is read again because
    // the listener may have changed it.
    if (get_entry(queue, id, &e)) {
        close_file(queue, &e);
        put_entry(queue, id, e);
    }
}

// Adopts a load that something else began. A known URL takes the load over if it is idle; if it
// already has one, the newcomer is stopped and the existing id returned. Otherwise a new entry is
// created as running.
int32_t Download_AddFromLoad(DownloadQueue *queue, LoadHandle *handle)
{
    if (!handle || !handle->job)
        return 0;
    LoadJob *job = handle->job;
    Atom url = job->first_url ? job->first_url : job->url;
    int32_t id = Download_FindByUrl(queue, url);
    DownloadEntry e;
    if (id && get_entry(queue, id, &e)) {
        if (e.load) {
            LoadHandle_Stop(handle);
            return id;
        }
        LoadRef *load = nullptr;
        if (LoadRef_Create(handle, &load) != ST_OK)
            return 0;
        e.load = load;
        // The stored entry may have bytes from before, so the answer still has to be judged by
        // first_look on the next feed.
        begin_load(&e);
        put_entry(queue, id, e);
        Download_SetState(queue, id, DOWNLOAD_RUNNING);
        changed(queue, id);
        return id;
    }
    id = new_entry(queue, url, handle->referrer, DOWNLOAD_RUNNING);
    if (!id)
        return 0;
    get_entry(queue, id, &e);
    LoadStream *stream = job->stream;
    // The length given by the handle comes first, then the stream's expected length, and -1 stands
    // for unknown.
    e.total = handle->part_length >= 0 ? handle->part_length
              : stream && stream->expected >= 0 ? stream->expected : -1;
    e.content_type = LoadHandle_GetContentTypeIfKnown(handle);
    if (e.content_type < 0)
        e.content_type = DOWNLOAD_NO_TYPE;
    if (stream) {
        e.validators[0] = copy_string(stream->etag);
        e.validators[1] = copy_string(stream->last_modified);
        if ((stream->etag && !e.validators[0]) || (stream->last_modified && !e.validators[1])) {
            // The entry was created as running, so it is set free first to take it out of the
            // running counter. The local copy is the one to reset, because it holds strings that
            // were not stored yet.
            Download_SetState(queue, id, DOWNLOAD_FREE);
            reset_entry(queue, &e);
            IdTree_FreeSubtree(&queue->tree, id);
            return 0;
        }
    }
    if (LoadRef_Create(handle, &e.load) != ST_OK) {
        Download_SetState(queue, id, DOWNLOAD_FREE);
        reset_entry(queue, &e);
        IdTree_FreeSubtree(&queue->tree, id);
        return 0;
    }
    // The headers were read already: the answer was not to a Range request.
    e.looked = stream ? 1 : 0;
    put_entry(queue, id, e);
    // The adopted load may be over already with nothing left to take. It is finished now, after
    // the entry was stored, since Download_Finish reads the stored copy.
    if (e.load && held_bytes(e.load) == 0 && load_ended(e.load))
        Download_Finish(queue, id);
    changed(queue, id);
    return id;
}

// ---------------------------------------------------------------- the pass

int32_t DownloadQueue_Schedule(DownloadQueue *queue)
{
    int32_t wait = DOWNLOAD_IDLE;
    int32_t id = first_child(&queue->tree, queue->downloads);
    while (id) {
        // Fetched before the entry is handled, because a removed one is freed below and its links
        // go with it.
        int32_t next = next_sibling(&queue->tree, id);
        DownloadEntry e;
        IdTree_GetData(&queue->tree, id, (int32_t)sizeof e, &e);
        uint32_t state = e.state & DOWNLOAD_STATE_MASK;
        if (state == DOWNLOAD_RUNNING || state == DOWNLOAD_PAUSED) {
            int32_t w = Download_Feed(queue, id);
            if (w < wait)
                wait = w;
        } else if (state == DOWNLOAD_REMOVED) {
            reset_entry(queue, &e);
            IdTree_FreeSubtree(&queue->tree, id);
        }
        id = next;
    }
    for (id = first_child(&queue->tree, queue->downloads); id; id = next_sibling(&queue->tree, id)) {
        DownloadEntry e;
        IdTree_GetData(&queue->tree, id, (int32_t)sizeof e, &e);
        if ((e.state & DOWNLOAD_STATE_MASK) != DOWNLOAD_WAITING || (e.state & DOWNLOAD_DEFERRED))
            continue;
        // A limit of 0 or less means no limit. With a limit of 2 and two loads running, waiting
        // entries are passed over until one ends.
        if (queue->running_limit > 0 && queue->running >= queue->running_limit)
            continue;
        int result = Download_Start(queue, id);
        if (result == ST_NOT_YET)
            continue;
        if (result != ST_OK) {
            // Leaving the waiting state keeps a failing download from being tried again on each
            // pass.
            Download_SetState(queue, id, DOWNLOAD_STOPPED);
            if (get_entry(queue, id, &e)) {
                e.state |= DOWNLOAD_FAILED;
                put_entry(queue, id, e);
            }
            continue;
        }
        int32_t w = Download_Feed(queue, id);
        if (w < wait)
            wait = w;
    }
    return wait;
}

// Drops the downloads without finish notices and without adding unfinished loads to the written
// count. Listeners are told afterwards through on_stop, when the list is already empty, and they
// stay registered.
void DownloadQueue_StopAll(DownloadQueue *queue)
{
    int32_t id = first_child(&queue->tree, queue->downloads);
    while (id) {
        int32_t next = next_sibling(&queue->tree, id);
        DownloadEntry e;
        IdTree_GetData(&queue->tree, id, (int32_t)sizeof e, &e);
        reset_entry(queue, &e);
        IdTree_FreeSubtree(&queue->tree, id);
        id = next;
    }
    for (id = first_child(&queue->tree, queue->listeners); id; id = next_sibling(&queue->tree, id)) {
        DownloadListener listener;
        IdTree_GetData(&queue->tree, id, (int32_t)sizeof listener, &listener);
        if (listener.on_stop)
            listener.on_stop(queue, id);
    }
    queue->running = 0;
    queue->waiting = 0;
}

// ---------------------------------------------------------------- listeners

int32_t DownloadQueue_AddListener(DownloadQueue *queue, const DownloadListener *record)
{
    if (!record || (record->kind != DOWNLOAD_LISTENER_DEFAULT && record->kind != DOWNLOAD_LISTENER_BY_TYPE))
        return 0;
    int32_t length = 0;
    if (record->extensions)
        while (record->extensions[length] && length <= DOWNLOAD_EXTENSIONS_MAX)
            length++;
    if (length > DOWNLOAD_EXTENSIONS_MAX)
        return 0;
    // A list of 7 characters makes a node of the record plus 8 bytes, the last being the closing
    // zero. FindListener works the text length out again from this size.
    int32_t size = (int32_t)sizeof(DownloadListener) + length + 1;
    char *block = (char *)Heap_Alloc(size);
    if (!block)
        return 0;
    DownloadListener copy = *record;
    copy.size = size;
    // The caller's text may not outlive this call, so its pointer is not kept; the text copied
    // behind the record takes its place.
    copy.extensions = nullptr;
    Mem_Copy(block, &copy, (int32_t)sizeof copy);
    if (length)
        Mem_Copy(block + sizeof copy, record->extensions, length);
    block[size - 1] = 0;
    int32_t id = IdTree_NewNode(&queue->tree, size);
    if (id) {
        IdTree_SetData(&queue->tree, id, size, block);
        IdTree_InsertBefore(&queue->tree, queue->listeners, 0, id);
    }
    Heap_Free(block);
    return id;
}

bool DownloadQueue_GetListener(DownloadQueue *queue, int32_t listener, DownloadListener *out)
{
    return get_listener(queue, listener, out);
}

// Media types are tried on the whole list before extensions, so a listener further down that
// matches the type wins over an earlier one that matches the extension. Within each walk the first
// match is taken.
int32_t DownloadQueue_FindListener(DownloadQueue *queue, int32_t kind, int32_t media_type,
                                   const char *url, int32_t length)
{
    if (media_type != DOWNLOAD_TYPE_NEVER && media_type >= 0) {
        for (int32_t id = first_child(&queue->tree, queue->listeners); id;
             id = next_sibling(&queue->tree, id)) {
            DownloadListener l;
            IdTree_GetData(&queue->tree, id, (int32_t)sizeof l, &l);
            if (l.kind == kind && l.media_type == media_type)
                return id;
        }
    }
    int32_t path = url && length > 0 ? path_length(url, length) : 0;
    char text[DOWNLOAD_EXTENSIONS_MAX + 1];
    for (int32_t id = first_child(&queue->tree, queue->listeners); id;
         id = next_sibling(&queue->tree, id)) {
        DownloadListener l;
        IdTree_GetData(&queue->tree, id, (int32_t)sizeof l, &l);
        if (l.kind != kind)
            continue;
        int32_t text_length = l.size - (int32_t)sizeof l;
        // This bound also guarantees that the whole node, record and text, fits the local buffer
        // it is read into next.
        if (text_length < 1 || text_length > (int32_t)sizeof text)
            continue;
        char whole[sizeof(DownloadListener) + sizeof text];
        IdTree_GetData(&queue->tree, id, l.size, whole);
        Mem_Copy(text, whole + sizeof l, text_length);
        text[text_length - 1] = 0;
        if (FileName_ExtensionInList(path ? url : "", path, text))
            return id;
    }
    return 0;
}
