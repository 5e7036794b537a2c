// load_request.cpp: load requests, load handles, load references, memory resources, header names.
//
// A LoadRequest describes one fetch until it is submitted; a LoadHandle is
// a holder of the job that serves it (see loader.cpp for the holder
// counts); a LoadRef is the lighter holder that history and downloads
// keep. Handles keep their fragment escaped in the fragment's charset and
// give it back unescaped.
//
// Text that reaches the network is checked here: extra header names must
// be HTTP tokens and values may hold no CR, LF or NUL, so that no caller
// (script, plug-in, WML) can split a request. File names chosen by a
// server are reduced to plain base names before anyone creates a file.
//
// Divisions: neighbours; header names; requests; extra headers; handles;
// response headers and file names; memory resources; references;
// authentication answers.
#include "engine/net/load_request.h"

#include <cassert>

#include "engine/base/charset.h"
#include "engine/base/status.h"
#include "engine/base/text_scan.h"
#include "engine/net/header_values.h"
#include "engine/net/media_type.h"
#include "engine/net/post_body.h"
#include "engine/net/resource_object.h"
#include "engine/net/url.h"
#include "generated/header_names.inc"

static void add_ref_resource(HeapHandle object) { (void)Resource_AddRef(object); }
static void release_resource(HeapHandle object) { Resource_Release(object); }
static void stop_resource(HeapHandle object) { Resource_Stop(object); }

// The archived entry's URL and certificates for the current load; nonzero
// when the object has no such entry.
static int lookup_resource(HeapHandle object, Atom *url_out, CertList **certificates_out)
{
    return Resource_LookupPart(object, url_out, certificates_out);
}

// Drops one count and clears the slot, so a second call on the same slot does nothing.
// Loader_ReleaseRequest relies on this to be repeatable.
static void release_atom(Atom *atom)
{
    if (*atom)
        Atom_AddRef(*atom, -1);
    *atom = nullptr;
}

// Hands the same atom back so a count can be taken inside an assignment. Null passes through, so
// optional referrers and URLs need no test at the call.
static Atom add_ref_atom(Atom atom)
{
    if (atom)
        Atom_AddRef(atom, 1);
    return atom;
}

// Strings in this file have one owner and are copied, not counted, so the block goes at once.
// Callers hand in empty slots freely, which means Heap_FreeHandleAndBlock receives null in
// ordinary use.
static void free_string(HandleString *string)
{
    Heap_FreeHandleAndBlock(*string);
    *string = nullptr;
}

// ---- Header names ----------------------------------------------------------------

const HeaderNameRow *HeaderNames_Row(int32_t index)
{
    // The unsigned cast lets one comparison refuse both ends: -1, the miss value of
    // HeaderNames_Find, turns into 4294967295 and is out of range.
    if ((uint32_t)index >= HEADER_NAME_COUNT)
        return nullptr;
    return &header_name_rows[index];
}

const char *HeaderNames_Name(int32_t index, int32_t *length_out)
{
    const HeaderNameRow *row = HeaderNames_Row(index);
    // The length is written for a bad index too, as 0, so a caller never reads an unset value.
    if (length_out)
        *length_out = row ? row->key.length : 0;
    return row ? KeywordTable_Name(header_name_pool, &row->key) : nullptr;
}

// Gives the table index of a name, written with or without its colon and in any case, or -1.
// Lookups are made with the colon on: "Host" (4 bytes) is searched as "Host:" (5 bytes).
int32_t HeaderNames_Find(const char *name, int32_t length)
{
    char with_colon[64];
    // The limit leaves one byte for the colon: 63 bytes plus the colon just fill the buffer, and
    // 64 are refused without a lookup.
    if (length < 1 || length >= (int32_t)sizeof with_colon)
        return -1;
    Mem_Copy(with_colon, name, length);
    if (name[length - 1] != ':')
        with_colon[length++] = ':';
    const KeywordRow *row = KeywordTable_FindNoCase(&header_name_table, header_name_pool,
                                                    header_name_rows, header_name_buckets,
                                                    with_colon, length);
    return row ? row->id : -1;
}

// ---- Requests --------------------------------------------------------------------

// Splits the request's URL off its fragment and records scheme and
// components. 0 or -6.
static int take_url(LoadRequest *request, Atom url)
{
    UrlParts parts;
    const char *text = (const char *)Heap_Lock(url) + ATOM_TEXT_OFFSET;
    int32_t length = Atom_Length(url);
    int32_t scheme_id = -1;
    Url_ParseWithScheme(request->loader ? request->loader->schemes : nullptr, text, length, &parts,
                        &scheme_id, nullptr, nullptr, nullptr);
    request->scheme_id = scheme_id;
    // Components are kept as offsets into the URL text, because the pointers from the parse hold
    // good only while the atom is locked.
    for (int i = 0; i < URL_COMPONENTS; i++)
        request->components[i] = UrlSpan{(int32_t)(parts.part[i].text - text), parts.part[i].length};
    const UrlRange &fragment = parts.part[URL_FRAGMENT];
    int status = 0;
    if (fragment.length > 0) {
        // The text is cut exactly where the fragment begins. LoadHandle_GetUrlWithFragment depends
        // on that cut: it joins the two pieces again without putting anything between them.
        request->fragment = HStr_Create(fragment.text, fragment.length);
        // When the fragment could not be copied the URL is set to null as well, so the single test
        // below catches both failures.
        request->url = request->fragment ? Atom_Intern(text, (int32_t)(fragment.text - text), 0)
                                         : nullptr;
        if (!request->url)
            status = ST_NO_MEMORY;
    } else {
        // Without a fragment the URL needs no cutting, and the request shares the caller's atom
        // under a count of its own.
        request->url = add_ref_atom(url);
    }
    Heap_Unlock(url);
    return status;
}

// Fills the request from scratch, so whatever it held before must have been released by the
// caller. It takes its own counts on the URL and referrer and its own clone of the parent; the
// caller keeps what it passed in. On failure the request owns nothing.
int Loader_CreateRequest(LoadRequest *request, ResourceLoader *loader, uint32_t flags,
                         int32_t method, Atom referrer, Atom url, int32_t charset,
                         LoadHandle *parent)
{
    *request = LoadRequest{};
    request->loader = loader;
    request->method = method;
    request->scheme_id = -1;
    uint32_t loader_flags = loader ? loader->flags : 0;
    // These two bits come from the loader's settings alone; a caller's value for them is dropped
    // before the loader's is put in.
    flags &= ~(REQUEST_NO_COOKIE | REQUEST_NO_REFERER);
    if (loader_flags & LOADER_NO_COOKIES)
        flags |= REQUEST_NO_COOKIE;
    if (loader_flags & LOADER_NO_REFERRER)
        flags |= REQUEST_NO_REFERER;
    request->flags = flags;
    request->url_charset = request->fragment_charset = charset;
    if (!url)
        return ST_INVALID;
    // The clone becomes a holder of the parent's job, so the job stays held until
    // Loader_ReleaseRequest, even if the caller releases its own handle earlier.
    if (parent && !(request->parent = LoadHandle_Clone(parent)))
        return ST_NO_MEMORY;
    if (take_url(request, url) != 0) {
        // take_url can fail after the fragment was made, and the parent clone already exists here.
        // The release gives both back.
        Loader_ReleaseRequest(request);
        request->loader = loader;
        return ST_NO_MEMORY;
    }
    // Taken last, when nothing can fail any more, so the error paths above have no referrer to
    // give back.
    request->referrer = add_ref_atom(referrer);
    return 0;
}

// Resolves the text against the base first, then builds the request from the resulting atom. If
// resolving fails, the request is left empty but for its loader.
int Loader_CreateRequestFromText(LoadRequest *request, ResourceLoader *loader, uint32_t flags,
                                 int32_t method, Atom referrer, Atom base, const char *text,
                                 int32_t length, int32_t text_charset, LoadHandle *parent)
{
    *request = LoadRequest{};
    request->loader = loader;
    // A Unicode document charset is replaced by UTF-8 for the resolver; other charsets are passed
    // on unchanged.
    int32_t document_charset =
        Charset_FamilyOf(text_charset) == FAMILY_UNICODE ? CHARSET_UTF8 : text_charset;
    Atom url = nullptr;
    CharsetId charset = text_charset;
    int status = Url_ResolveText(base, text, length, text_charset, document_charset,
                                 loader ? loader->schemes : nullptr, &url, &charset);
    if (status != 0)
        return status;
    // The charset reported by the resolver, not the one passed in, becomes the charset of both the
    // URL and the fragment.
    status = Loader_CreateRequest(request, loader, flags, method, referrer, url, charset, parent);
    // The request took its own count on the URL, so the local one is dropped here whether or not
    // the request was made.
    Atom_AddRef(url, -1);
    return status;
}

// Builds a request that repeats what the handle's job fetches: the same loader, method, URL and
// body, with the handle itself as parent. The fragment and its charset come from the handle, since
// several handles can hold one job and differ in their fragments.
int Loader_CreateRequestFrom(LoadRequest *request, uint32_t flags, LoadHandle *handle)
{
    LoadJob *job = handle->job;
    if (!job) {
        *request = LoadRequest{};
        return ST_INVALID;
    }
    int status = Loader_CreateRequest(request, job->loader, flags, job->method, handle->referrer,
                                      job->url, handle->charset, handle);
    if (status != 0)
        return status;
    // Whatever fragment came from the job's URL gives way to the handle's. If the handle has none,
    // the request ends up with none.
    free_string(&request->fragment);
    if (handle->fragment && !(request->fragment = HStr_Duplicate(handle->fragment))) {
        Loader_ReleaseRequest(request);
        return ST_NO_MEMORY;
    }
    request->fragment_charset = handle->fragment_charset;
    if (job->body) {
        // The body is shared, not copied. The count taken here is the one that
        // Loader_ReleaseRequest gives back.
        PostBody_AddRef(job->body);
        request->body = job->body;
    }
    return 0;
}

// Returns 1 when the URL was replaced. On 0 the join failed and the request still has its old URL.
int Loader_SetRequestUrl(LoadRequest *request, const char *query, int32_t length, int keep_query)
{
    Atom joined = Url_Join(request->loader ? request->loader->schemes : nullptr, request->url,
                           query, length, keep_query);
    if (!joined)
        return 0;
    // The old atom can go only now, because Url_Join reads it to build the new one.
    release_atom(&request->url);
    request->url = joined;
    return 1;
}

// Gives back everything the request owns and clears each slot, so it may be called on an empty,
// half-built or already released request. The loader, method and flags stay as they are.
void Loader_ReleaseRequest(LoadRequest *request)
{
    release_atom(&request->url);
    free_string(&request->fragment);
    release_atom(&request->referrer);
    if (request->body)
        PostBody_Release(request->body);
    request->body = nullptr;
    free_string(&request->extra_headers);
    if (request->parent)
        LoadHandle_Release(request->parent);
    request->parent = nullptr;
    AuthAnswer_Free(request->server_answer);
    AuthAnswer_Free(request->proxy_answer);
    request->server_answer = request->proxy_answer = nullptr;
}

// ---- Extra headers ---------------------------------------------------------------

// RFC 9110 token characters: letters, digits and !#$%&'*+-.^_`|~.
static int is_token_char(uint8_t byte)
{
    if (Char_Is(byte, CC_ALNUM))
        return 1;
    // The 15 is the number of marks in the string, which leaves its terminator out of the search.
    return byte != 0 && Mem_FindByte("!#$%&'*+-.^_`|~", byte, 15) != nullptr;
}

static int is_token(const char *text, int32_t length)
{
    // Refusing an empty name also protects append_header_line, which reads the last byte of the
    // name.
    if (length < 1)
        return 0;
    for (int32_t i = 0; i < length; i++)
        if (!is_token_char((uint8_t)text[i]))
            return 0;
    return 1;
}

// An empty value passes, and the line then ends right after the colon and the space.
static int is_header_value(const char *value, int32_t length)
{
    for (int32_t i = 0; i < length; i++)
        if (value[i] == '\r' || value[i] == '\n' || value[i] == 0)
            return 0;
    return 1;
}

// Appends "name:" (the colon when the name lacks one), a space, the value
// and CR LF; on failure the text is left as it was. 1 or 0.
static int append_header_line(LoadRequest *request, const char *name, int32_t name_length,
                              const char *value, int32_t value_length)
{
    // Remembers whether the string was created by this call. If the append then fails, the string
    // is removed again and the slot goes back to null instead of holding an empty text.
    int made = 0;
    if (!request->extra_headers) {
        request->extra_headers = HStr_Create(nullptr, 0);
        if (!request->extra_headers)
            return 0;
        made = 1;
    }
    HandleString headers = request->extra_headers;
    StrBuf buffer;
    int32_t before = StrBuf_Begin(headers, &buffer);
    // The chain stops at the first append that fails. Name "X-A" with value "1" gives "X-A: 1" and
    // CR LF, 8 bytes in all.
    int ok = StrBuf_AppendBytes(headers, &buffer, name, name_length) &&
             (name[name_length - 1] == ':' || StrBuf_AppendByte(headers, &buffer, ':')) &&
             StrBuf_AppendByte(headers, &buffer, ' ') &&
             StrBuf_AppendBytes(headers, &buffer, value, value_length) &&
             StrBuf_AppendBytes(headers, &buffer, "\r\n", 2);
    // Going back to the old length drops a half-written line. Without this, the next header would
    // be glued onto the fragment of this one.
    if (!ok)
        buffer.length = before;
    StrBuf_End(headers, &buffer);
    if (!ok && made)
        free_string(&request->extra_headers);
    return ok;
}

// Headers that frame the request or steer its connection. The stream
// writes its own; a caller's copy would change where the server sees the
// request end (a second Content-Length, a chunked body that is not) or
// which host and connection it is for.
static int is_framing_header(int32_t index)
{
    switch (index) {
    case HEADER_CONTENT_LENGTH: case HEADER_TRANSFER_ENCODING: case HEADER_HOST:
    case HEADER_CONNECTION: case HEADER_KEEP_ALIVE: case HEADER_PROXY_CONNECTION:
    case HEADER_TE: case HEADER_TRAILER: case HEADER_UPGRADE:
        return 1;
    // A name that is not in the table arrives as -1 and lands here, so unknown headers are not
    // held back.
    default:
        return 0;
    }
}

// Returns 1 when the line was added, 0 when the name or value is refused or memory runs out, and
// ST_INVALID for a framing header. A null value with a positive length also answers 1, though no
// line is added.
int Loader_AddRequestHeader(LoadRequest *request, const char *name, int32_t name_length,
                            const char *value, int32_t value_length)
{
    if (!value && value_length > 0)
        return 1;
    if (value_length < 0 || !name || name_length < 0)
        return 0;
    // From here on the value can be read without a null test; a null value of length 0 becomes an
    // empty header value.
    if (!value)
        value = "";
    // Trimming must come before the token check, which would refuse a name for a blank at either
    // end.
    Str_Trim(&name, &name_length);
    // One closing colon is set aside for the checks: "X-A:" is tested as "X-A". In "X-A::" a colon
    // remains, which is no token character, so the name is refused. A lone ":" leaves length 0 and
    // is refused too.
    int32_t bare = name_length > 0 && name[name_length - 1] == ':' ? name_length - 1 : name_length;
    if (!is_token(name, bare) || !is_header_value(value, value_length))
        return 0;
    if (is_framing_header(HeaderNames_Find(name, bare)))
        return ST_INVALID;
    return append_header_line(request, name, name_length, value, value_length);
}

// The variant for names known by table index. The name comes from the table, so the token check is
// left out, while the framing and value checks are the same as for a free name.
int Loader_AddRequestHeader(LoadRequest *request, int32_t index, const char *value,
                            int32_t value_length)
{
    int32_t name_length = 0;
    const char *name = HeaderNames_Name(index, &name_length);
    if (!value && value_length > 0)
        return 1;
    if (!name || value_length < 0)
        return 0;
    if (is_framing_header(index))
        return ST_INVALID;
    if (!value)
        value = "";
    if (!is_header_value(value, value_length))
        return 0;
    return append_header_line(request, name, name_length, value, value_length);
}

// ---- Handles ---------------------------------------------------------------------

static LoadHandle *new_handle()
{
    LoadHandle *handle = (LoadHandle *)Heap_Alloc((int64_t)sizeof(LoadHandle));
    if (!handle)
        return nullptr;
    *handle = LoadHandle{};
    // Zero would be a real value in these fields, so unset ones are negative. A part_length of 0,
    // for instance, would make LoadHandle_IsComplete report a new handle as complete.
    handle->charset = -1;
    handle->content_type_override = -1;
    handle->fragment_charset = -1;
    handle->forced_charset = -2;
    handle->part_length = -1;
    return handle;
}

// Makes a handle without a job; LoadHandle_AttachJob supplies that later. A null request gives a
// handle with the defaults alone, as Loader_CreateMemoryResource uses it. The request keeps its
// own strings and counts.
LoadHandle *LoadHandle_Create(ResourceLoader *, const LoadRequest *request)
{
    LoadHandle *handle = new_handle();
    if (!handle || !request)
        return handle;
    handle->flags = request->flags;
    handle->referrer = add_ref_atom(request->referrer);
    handle->charset = request->url_charset;
    handle->fragment_charset = request->fragment_charset;
    if (request->fragment) {
        const char *text = (const char *)Heap_Lock(request->fragment);
        int ok = LoadHandle_SetFragment(handle, text, Str_Length(text), request->fragment_charset);
        Heap_Unlock(request->fragment);
        if (!ok) {
            // No job is attached yet, so the ordinary release works on this half-built handle and
            // gives the referrer back.
            LoadHandle_Release(handle);
            return nullptr;
        }
    }
    return handle;
}

// The clone is a further holder of the same job and resource object, with its own copy of the
// fragment. The opened part is not carried over: the part fields keep their defaults from
// new_handle.
LoadHandle *LoadHandle_Clone(LoadHandle *source)
{
    LoadHandle *handle = new_handle();
    if (!handle)
        return nullptr;
    // This is the last step that can fail, and it comes before any count is taken, so freeing the
    // bare block is enough to undo it.
    if (source->fragment && !(handle->fragment = HStr_Duplicate(source->fragment))) {
        Heap_Free(handle);
        return nullptr;
    }
    handle->flags = source->flags;
    handle->referrer = add_ref_atom(source->referrer);
    handle->charset = source->charset;
    handle->content_type_override = source->content_type_override;
    handle->fragment_charset = source->fragment_charset;
    handle->forced_charset = source->forced_charset;
    if ((handle->resource_object = source->resource_object) != nullptr)
        add_ref_resource(handle->resource_object);
    if ((handle->job = source->job) != nullptr) {
        handle->job->holders++;
        // HANDLE_STOPPED and the job's stopped_holders must agree, because the release later
        // passes the flag to the job. Cloning a stopped handle of a job with 2 holders, 1 of them
        // stopped, gives 3 and 2.
        if (source->state & HANDLE_STOPPED) {
            handle->job->stopped_holders++;
            handle->state |= HANDLE_STOPPED;
        }
    }
    return handle;
}

// The handle takes over the holder count that the caller has on the job; no count is added here. A
// caller that wants to go on using the job for itself needs another one.
void LoadHandle_AttachJob(LoadHandle *handle, LoadJob *job)
{
    if (handle->job)
        LoadJob_Release(handle->job, (handle->state & HANDLE_STOPPED) != 0);
    // Cleared only after the old job was released, since that release reads the flag. For the new
    // job this handle has not stopped yet.
    handle->state &= ~HANDLE_STOPPED;
    handle->job = job;
}

void LoadHandle_FreePartRecord(LoadHandle *handle)
{
    if (handle->part_record)
        Heap_Free(handle->part_record);
    handle->part_record = nullptr;
    release_atom(&handle->part_id);
}

// Accepts null. The job is told whether this holder had stopped, so that its two holder counts
// stay in step.
void LoadHandle_Release(LoadHandle *handle)
{
    if (!handle)
        return;
    if (handle->job)
        LoadJob_Release(handle->job, (handle->state & HANDLE_STOPPED) != 0);
    release_atom(&handle->referrer);
    free_string(&handle->fragment);
    LoadHandle_FreePartRecord(handle);
    if (handle->resource_object)
        release_resource(handle->resource_object);
    Heap_Free(handle);
}

// Stops the load for this holder alone; LoadRef_Stop is the call that stops it for everybody. It
// does nothing without a job, after completion or when repeated, so a handle reports its stop to a
// job at most once.
void LoadHandle_Stop(LoadHandle *handle)
{
    if (!handle->job || LoadHandle_IsComplete(handle) || (handle->state & HANDLE_STOPPED))
        return;
    LoadJob_HolderStopped(handle->job);
    if (handle->resource_object)
        stop_resource(handle->resource_object);
    handle->state |= HANDLE_STOPPED;
}

int LoadHandle_IsComplete(const LoadHandle *handle)
{
    // An opened part with a known length counts as complete even while the job that delivers the
    // archive is still running.
    if (handle->part_length >= 0)
        return 1;
    return handle->job && (handle->job->flags & JOB_DONE) != 0;
}

static int32_t stream_type(const LoadHandle *handle)
{
    return handle->job && handle->job->stream ? handle->job->stream->media_type : -2;
}

// The handle must have a job: the loader is read through it without a test, and both callers check
// first. Types are looked up in the loader's registry, or in the built-in rows when there is none.
static int is_archive(const LoadHandle *handle)
{
    int32_t type = stream_type(handle);
    const MediaTypeRegistry *types = handle->job->loader ? handle->job->loader->media_types : nullptr;
    if (type < 0)
        return 0;
    if (types)
        return MediaTypes_HasClass(types, type, MEDIA_CLASS_ARCHIVE) != 0;
    const MediaTypeRow *row = MediaTypes_BuiltinRow(type);
    return row && (row->class_bits & MEDIA_CLASS_ARCHIVE);
}

// The order is override, then the type of the opened part, then the stream's type. A part record
// fresh from LoadHandle_OpenPart has type -2, so it is passed over and the archive's own type is
// returned. With no job or stream the answer is -2.
int32_t LoadHandle_GetContentType(const LoadHandle *handle)
{
    if (handle->content_type_override >= 0)
        return handle->content_type_override;
    if (handle->job && handle->part_record && handle->part_record->media_type >= 0 &&
        is_archive(handle))
        return handle->part_record->media_type;
    return stream_type(handle);
}

// Until the job marks its type as known this answers ST_NOT_YET, even for a handle with an
// override. Unlike LoadHandle_GetContentType it does not look at an opened part.
int32_t LoadHandle_GetContentTypeIfKnown(const LoadHandle *handle)
{
    if (!handle->job || !(handle->job->flags & JOB_TYPE_KNOWN))
        return ST_NOT_YET;
    if (handle->content_type_override >= 0)
        return handle->content_type_override;
    return stream_type(handle);
}

// A complete part answers with its own length, an open part record with the length noted there,
// and otherwise the stream tells what it expects. Without a job the answer is -1.
int32_t LoadHandle_GetContentLength(const LoadHandle *handle)
{
    if (handle->part_length >= 0 && handle->part_complete)
        return handle->part_length;
    if (handle->part_record)
        return handle->part_record->length;
    return handle->job ? handle->job->stream->expected : -1;
}

int32_t LoadHandle_GetReceivedLength(const LoadHandle *handle)
{
    if (handle->part_length >= 0)
        return handle->part_length;
    if (handle->part_record)
        return handle->part_record->received;
    if (!handle->job)
        return 0;
    // Bytes taken away by LoadRef_Consume no longer count: after 1000 received and 300 consumed,
    // 700 are left in the data block, and this is the number of bytes that may be read from it.
    return handle->job->stream->received - handle->job->consumed;
}

// Returns the data block itself, without a copy or a count. LoadRef_Consume moves bytes inside the
// stream's block, so offsets into it do not survive that call.
HeapHandle LoadHandle_GetData(const LoadHandle *handle)
{
    if (handle->part_record)
        return handle->part_record->data;
    return handle->job ? handle->job->stream->data : nullptr;
}

// Prefers the certificates of the live stream. If it has none, an https URL with a resource object
// may use those of the archived entry, provided that the entry comes from the same place. A saved
// copy gets null.
CertList *LoadHandle_GetSecurityInfo(LoadHandle *handle)
{
    LoadJob *job = handle->job;
    if (!job || LoadHandle_IsSavedCopy(handle))
        return nullptr;
    if (job->stream->certificates)
        return job->stream->certificates;
    if (!handle->resource_object || !job->url ||
        !Str_StartsWithNoCase(Atom_Text(job->url), Atom_Length(job->url), "https:", 6))
        return nullptr;
    Atom entry_url = nullptr;
    CertList *certificates = nullptr;
    if (lookup_resource(handle->resource_object, &entry_url, &certificates) != 0 || !entry_url)
        return nullptr;
    const char *text = (const char *)Heap_Lock(entry_url) + ATOM_TEXT_OFFSET;
    int same = Url_Compare(job->loader ? job->loader->schemes : nullptr, job->url, text,
                           Atom_Length(entry_url), URL_CMP_SCHEME | URL_CMP_HOST | URL_CMP_PORT);
    Heap_Unlock(entry_url);
    return same ? certificates : nullptr;
}

uint32_t LoadHandle_GetTlsVersion(const LoadHandle *handle)
{
    const LoadJob *job = handle->job;
    if (!job || !job->stream || !job->stream->certificates || LoadHandle_IsSavedCopy(handle))
        return 0;
    return job->stream->tls_version;
}

int LoadHandle_IsSavedCopy(const LoadHandle *handle)
{
    return handle->job && handle->job->stream && (handle->job->stream->flags & STREAM_SAVED_COPY) != 0;
}

// Replaces the fragment by an escaped copy of the text. Null removes it, whereas a length of zero
// or less stores an empty string, which LoadHandle_GetFragment tells apart from null. On 0 the
// handle keeps its old fragment and charset.
int LoadHandle_SetFragment(LoadHandle *handle, const char *fragment, int32_t length, int32_t charset)
{
    if (!fragment) {
        free_string(&handle->fragment);
        handle->fragment_charset = charset;
        return 1;
    }
    if (length < 0)
        length = 0;
    // Room for the case where each byte is escaped as a percent sign and two digits: 5 bytes of
    // input get room for 15.
    HandleString escaped = HStr_Create(nullptr, 3 * length);
    if (!escaped)
        return 0;
    char *out = (char *)Heap_Lock(escaped);
    int32_t written = Url_EscapeInCharset(out, fragment, length, charset);
    out[written] = 0;
    Heap_Unlock(escaped);
    // Shrinking only gives memory back; a refusal keeps the larger block.
    (void)Heap_ResizeHandle(escaped, (int64_t)written + 1);
    // The old fragment goes only when its replacement is ready, which is what keeps the handle
    // unchanged when memory runs out.
    free_string(&handle->fragment);
    handle->fragment = escaped;
    handle->fragment_charset = charset;
    return 1;
}

// Appends the handle's fragment unescaped. 1, or 0 when the string cannot grow.
static int append_unescaped_fragment(HandleString string, StrBuf *buffer, HandleString fragment)
{
    // The fragment stays locked while the other string grows. That works because both callers
    // append to a new string, not to the fragment itself.
    const char *text = (const char *)Heap_Lock(fragment);
    int ok = StrBuf_AppendUnescaped(string, buffer, text, Str_Length(text));
    Heap_Unlock(fragment);
    return ok;
}

// The caller owns the returned string and must free it. Null stands for both a handle without a
// fragment and a lack of memory.
HandleString LoadHandle_GetFragment(const LoadHandle *handle)
{
    if (!handle->fragment)
        return nullptr;
    HandleString out = HStr_Create(nullptr, 0);
    if (!out)
        return nullptr;
    StrBuf buffer;
    StrBuf_Begin(out, &buffer);
    int ok = append_unescaped_fragment(out, &buffer, handle->fragment);
    StrBuf_End(out, &buffer);
    // Freeing also clears the variable, so the return below gives null and not a partly filled
    // string.
    if (!ok)
        free_string(&out);
    return out;
}

// The result carries a count that the caller must release, also when it is simply the job's URL.
// The charset is reported even if null is returned.
Atom LoadHandle_GetUrlWithFragment(const LoadHandle *handle, int32_t *charset_out)
{
    if (charset_out)
        *charset_out = handle->fragment_charset;
    if (!handle->job || !handle->job->url)
        return nullptr;
    Atom url = handle->job->url;
    if (!handle->fragment)
        return add_ref_atom(url);
    HandleString text = HStr_Create(nullptr, 0);
    if (!text)
        return nullptr;
    StrBuf buffer;
    StrBuf_Begin(text, &buffer);
    int ok = StrBuf_AppendAtom(text, &buffer, url) &&
             append_unescaped_fragment(text, &buffer, handle->fragment);
    StrBuf_End(text, &buffer);
    Atom result = ok ? Atom_InternHStr(text) : nullptr;
    free_string(&text);
    return result;
}

int LoadHandle_OpenPart(LoadHandle *handle, const void *)
{
    if (!handle->job || !is_archive(handle))
        return ST_INVALID;
    LoadHandle_FreePartRecord(handle);
    LoadPartRecord *record = (LoadPartRecord *)Heap_Alloc((int64_t)sizeof(LoadPartRecord));
    if (!record)
        return ST_NO_MEMORY;
    *record = LoadPartRecord{-2, nullptr, 0, 0};
    // Until something fills the record, LoadHandle_GetContentLength and
    // LoadHandle_GetReceivedLength answer 0 from it, not the numbers of the archive's stream.
    handle->part_record = record;
    return ST_NO_SELECTION;
}

// ---- Response headers ------------------------------------------------------------

int Loader_GetResponseHeader(const LoadHandle *handle, const char *name, int32_t index,
                             HeaderSpan *out)
{
    *out = HeaderSpan{0, 0};
    if (!handle->job || !handle->job->stream->header_text)
        return 0;
    HandleString headers = handle->job->stream->header_text;
    int32_t length = Http_HeaderTextLength(headers);
    const char *text = (const char *)Heap_Lock(headers);
    HeaderCursor cursor{text, length, nullptr, 0, nullptr, 0};
    // With a name, the last argument is its length; with a null name, the same argument is the
    // table index, such as HEADER_CONTENT_TYPE.
    int found = Http_GetHeaderValue(&cursor, name, name ? Str_Length(name) : index);
    // The value is reported as an offset and a length because the text is unlocked before
    // returning. The caller must lock the same header text again to read it.
    if (found)
        *out = HeaderSpan{(int32_t)(cursor.value - text), cursor.value_length};
    Heap_Unlock(headers);
    return found;
}

// The "Content-Type:" type (which 0) or charset (which 1), -1 when missing.
static int32_t response_content_type(const LoadHandle *handle, int which)
{
    HeaderSpan span;
    if (!Loader_GetResponseHeader(handle, nullptr, HEADER_CONTENT_TYPE, &span))
        return -1;
    const MediaTypeRegistry *types = handle->job->loader ? handle->job->loader->media_types : nullptr;
    // Without the loader's registry nothing is parsed, so the charset is not found either, even if
    // the header names one.
    if (!types)
        return -1;
    HandleString headers = handle->job->stream->header_text;
    int32_t type = -1, charset = -1;
    const char *text = (const char *)Heap_Lock(headers);
    int parsed = ContentType_Parse(types, text + span.offset, span.length, &type, &charset);
    Heap_Unlock(headers);
    if (!parsed)
        return -1;
    return which == 0 ? type : charset;
}

int32_t Loader_GetResponseMediaType(const LoadHandle *handle) { return response_content_type(handle, 0); }
int32_t Loader_GetResponseCharset(const LoadHandle *handle) { return response_content_type(handle, 1); }

// ---- File names ------------------------------------------------------------------

int32_t Loader_ReduceFileName(char *name, int32_t length)
{
    int32_t start = 0;
    for (int32_t i = 0; i < length; i++)
        if (name[i] == '/' || name[i] == '\\')
            start = i + 1;
    int32_t out = 0;
    for (int32_t i = start; i < length; i++)
        if (!Char_Is((uint8_t)name[i], CC_CONTROL))
            name[out++] = name[i];
    // This test must follow the removal of control characters: a dot, a control byte and a dot
    // turn into ".." only through that removal.
    if (Str_Equal(name, out, ".", 1) || Str_Equal(name, out, "..", 2))
        out = 0;
    return out;
}

// The "filename" parameter of a Content-Disposition value into out (at most
// room bytes), the quoted pairs of a quoted value resolved; its length, 0 none.
static int32_t disposition_file_name(const char *value, int32_t length, char *out, int32_t room)
{
    DispositionParams params{};
    params.rest = HeaderRange{value, length};
    if (!Http_ParseContentDisposition(&params))
        return 0;
    const char *name = params.filename.bytes;
    // The parser's range begins after the opening quote, so quoting shows in the byte before it.
    // The first comparison keeps that look back inside the value.
    int quoted = params.filename.length > 0 && name > value && name[-1] == '"';
    int32_t n = 0;
    for (int32_t i = 0; i < params.filename.length && n < room; i++) {
        // A backslash gives way to the byte after it, so the 4 bytes a\"b come out as the 3 bytes
        // a"b. A backslash at the very end has nothing to protect and is copied.
        if (quoted && name[i] == '\\' && i + 1 < params.filename.length)
            i++;
        out[n++] = name[i];
    }
    return n;
}

// The size is shared by Loader_GetFileName, which owns the buffer, and the two helpers that fill
// it. They get no size argument, so a buffer passed to them must be this large.
enum { FILE_NAME_ROOM = 1024 };

// Answers a found name: its extension's media type, or a new string. 0 or -6.
static int answer_name(const MediaTypeRegistry *types, const char *name, int32_t length,
                       uint32_t mode, HandleString *name_out, int32_t *type_out)
{
    if (mode & FILE_NAME_MEDIA_TYPE) {
        if (!type_out)
            return ST_INVALID;
        TextCursor cursor{name, length, nullptr, 0};
        // The last dot decides, so "a.tar.gz" is looked up as "gz". A name without a dot gives
        // type -1, which still counts as an answer and returns 0.
        int found = Scan_UntilLastByte(&cursor, '.', SCAN_CONSUME);
        *type_out = found && types ? MediaTypes_Lookup(types, cursor.token, cursor.token_length,
                                                       MEDIA_BY_EXTENSION)
                                   : -1;
        return 0;
    }
    if (!name_out)
        return ST_INVALID;
    *name_out = HStr_Create(name, length);
    return *name_out ? 0 : ST_NO_MEMORY;
}

// The reduced "Content-Disposition:" file name into buffer; its length (0 none).
static int32_t name_from_disposition(const LoadHandle *handle, char *buffer)
{
    HeaderSpan span;
    if (!Loader_GetResponseHeader(handle, nullptr, HEADER_CONTENT_DISPOSITION, &span))
        return 0;
    HandleString headers = handle->job->stream->header_text;
    const char *text = (const char *)Heap_Lock(headers);
    int32_t length = disposition_file_name(text + span.offset, span.length, buffer, FILE_NAME_ROOM);
    Heap_Unlock(headers);
    // Reducing comes after the quoted pairs are resolved, so a separator written as a quoted pair
    // is cut as well: x\\y in quotes becomes x\y and then "y".
    return Loader_ReduceFileName(buffer, length);
}

// The reduced last path segment of a URL into buffer; its length (0 none).
static int32_t name_from_url(const ResourceLoader *loader, Atom url, char *buffer)
{
    if (!url)
        return 0;
    UrlParts parts;
    const char *text = (const char *)Heap_Lock(url) + ATOM_TEXT_OFFSET;
    Url_ParseWithScheme(loader ? loader->schemes : nullptr, text, Atom_Length(url), &parts,
                        nullptr, nullptr, nullptr, nullptr);
    TextCursor cursor{parts.part[URL_PATH].text, parts.part[URL_PATH].length, nullptr, 0};
    int32_t length = 0;
    // "/a/b.zip" gives "b.zip", while "/a/" gives an empty name, which the caller takes as none.
    // Percent escapes in the segment are copied as they stand.
    if (Scan_UntilLastByte(&cursor, '/', SCAN_CONSUME)) {
        // Longer segments are cut to the buffer, which also means that the end, with its
        // extension, is lost.
        length = cursor.token_length < FILE_NAME_ROOM ? cursor.token_length : FILE_NAME_ROOM;
        Mem_Copy(buffer, cursor.token, length);
    }
    Heap_Unlock(url);
    return Loader_ReduceFileName(buffer, length);
}

// Tries the sources allowed by the mode in a fixed order: the Content-Disposition header, the
// current URL, then the first URL. The first one with a non-empty name settles the answer, even if
// its media type then turns out as -1. The outputs are preset, so they are defined on failure too.
int Loader_GetFileName(const LoadHandle *handle, HandleString *name_out, int32_t *type_out,
                       uint32_t mode)
{
    if (name_out)
        *name_out = nullptr;
    if (type_out)
        *type_out = -1;
    LoadJob *job = handle->job;
    if (!job)
        return ST_NOT_FOUND;
    const MediaTypeRegistry *types = job->loader ? job->loader->media_types : nullptr;
    char buffer[FILE_NAME_ROOM];
    int32_t length = 0;
    if (mode & FILE_NAME_DISPOSITION) {
        length = name_from_disposition(handle, buffer);
        if (length > 0)
            return answer_name(types, buffer, length, mode, name_out, type_out);
    }
    Atom candidates[2] = {nullptr, nullptr};
    if (mode & FILE_NAME_CURRENT_URL)
        candidates[0] = job->url;
    if (mode & FILE_NAME_FIRST_URL)
        candidates[1] = job->first_url;
    // Sources that the mode leaves out stay null and yield length 0. If the current URL ends in
    // "/" and the first one ended in "/a.pdf", the answer is "a.pdf".
    for (Atom url : candidates) {
        length = name_from_url(job->loader, url, buffer);
        if (length > 0)
            return answer_name(types, buffer, length, mode, name_out, type_out);
    }
    return ST_NOT_FOUND;
}

// ---- Memory resources ------------------------------------------------------------

int Loader_CreateMemoryResource(ResourceLoader *loader, Atom url, int32_t media_type,
                                int32_t forced_charset, uint32_t flags, LoadHandle **handle_out)
{
    *handle_out = nullptr;
    LoadHandle *handle = LoadHandle_Create(loader, nullptr);
    LoadJob *job = handle ? LoadJob_Create(loader, nullptr) : nullptr;
    if (!job) {
        // Covers both failures, since the release accepts the null handle as well.
        LoadHandle_Release(handle);
        return ST_NO_MEMORY;
    }
    // The caller's cache mode is overruled: data supplied from memory bypasses the cache.
    flags = (flags & ~REQUEST_CACHE_MODE) | CACHE_MODE_BYPASS;
    handle->flags = flags;
    handle->forced_charset = forced_charset;
    // Bits in JOB_OWN_BITS belong to the job, so a caller's request flags must not set them.
    job->flags = flags & ~JOB_OWN_BITS;
    job->url = add_ref_atom(url);
    job->stream->media_type = media_type;
    // The length is not known in advance, hence -1; the data arrives later through
    // LoadHandle_WriteData and is closed by LoadHandle_EndData.
    LoadStream_Begin(job, -1);
    LoadHandle_AttachJob(handle, job);
    *handle_out = handle;
    return 0;
}

// Returns 1 when all the bytes were stored. It returns 0 without a job, after LoadHandle_EndData,
// on lack of memory and on a partial write.
int LoadHandle_WriteData(LoadHandle *handle, const void *bytes, int32_t count)
{
    LoadJob *job = handle->job;
    if (!job || (job->flags & JOB_DONE))
        return 0;
    if (job->stream->media_type >= 0)
        job->flags |= JOB_TYPE_KNOWN;
    if (!(job->flags & JOB_STREAM_OPEN))
        LoadStream_Begin(job, -1);
    // Placed after the steps above on purpose: a write of no bytes still marks the type as known
    // and opens the stream.
    if (count < 1)
        return 1;
    int32_t room = 0;
    char *area = LoadStream_GetWriteBuffer(job, count, &room);
    if (!area) {
        job->flags |= JOB_FAILED;
        job->error = ST_NO_MEMORY;
        return 0;
    }
    // The buffer may offer less than was asked for. With room for 60 of 100 bytes, 60 are stored
    // and stay stored although the result is 0, so repeating the whole write would double them.
    int32_t n = room < count ? room : count;
    Mem_Copy(area, bytes, n);
    LoadStream_Commit(job, n);
    return n == count;
}

void LoadHandle_EndData(LoadHandle *handle)
{
    LoadJob *job = handle->job;
    if (!job)
        return;
    LoadStream_End(job);
    // From here on LoadHandle_WriteData refuses more bytes and LoadHandle_IsComplete answers 1.
    job->flags |= JOB_DONE;
}

// ---- References ------------------------------------------------------------------

int LoadRef_Create(LoadHandle *handle, LoadRef **reference_out)
{
    *reference_out = nullptr;
    if (!handle->job)
        return ST_INVALID;
    LoadRef *reference = (LoadRef *)Heap_Alloc((int64_t)sizeof(LoadRef));
    if (!reference)
        return ST_NO_MEMORY;
    reference->job = handle->job;
    // The reference counts as a holder of its own, so the job stays held after the handle is
    // released. The fragment and the opened part are not taken along.
    reference->job->holders++;
    reference->flags = handle->flags;
    reference->referrer = add_ref_atom(handle->referrer);
    reference->charset = handle->charset;
    reference->content_type_override = handle->content_type_override;
    if ((reference->resource_object = handle->resource_object) != nullptr)
        add_ref_resource(reference->resource_object);
    *reference_out = reference;
    return 0;
}

void LoadRef_Release(LoadRef *reference)
{
    if (!reference)
        return;
    // A reference has no stopped state of its own, so it leaves the job as a holder that never
    // stopped.
    LoadJob_Release(reference->job, 0);
    release_atom(&reference->referrer);
    if (reference->resource_object)
        release_resource(reference->resource_object);
    Heap_Free(reference);
}

// Drops up to count bytes from the front of the stream's data and returns how many went. With 1000
// received and 200 already consumed, 800 are held; a count of 300 moves the last 500 to the front
// and raises consumed to 500.
int32_t LoadRef_Consume(LoadRef *reference, int32_t count)
{
    LoadJob *job = reference->job;
    LoadStream *stream = job->stream;
    int32_t held = stream->received - job->consumed;
    int32_t n = count < held ? count : held;
    if (n > 0 && stream->data) {
        char *data = (char *)Heap_Lock(stream->data);
        Mem_Move(data, data + n, held - n);
        Heap_Unlock(stream->data);
        job->consumed += n;
        // The block keeps at least 1 byte, so it is not resized to zero when everything was
        // consumed. It is shrunk only while the job's window is negative.
        if (job->window < 0)   // shrinking only gives memory back
            (void)Heap_ResizeHandle(stream->data, held - n > 0 ? held - n : 1);
    } else {
        n = 0;
    }
    // The notice goes out even when nothing was consumed.
    LoadJob_DataNotice(job);
    return n;
}

// Ends the job for every holder, unlike LoadHandle_Stop, which reports a single one.
void LoadRef_Stop(LoadRef *reference)
{
    LoadJob_StopAll(reference->job);
    if (reference->resource_object)
        stop_resource(reference->resource_object);
}

// ---- Authentication answers ------------------------------------------------------

AuthAnswer *AuthAnswer_Create()
{
    AuthAnswer *answer = (AuthAnswer *)Heap_Alloc((int64_t)sizeof(AuthAnswer));
    if (answer)
        *answer = AuthAnswer{};
    return answer;
}

// Replaces one text and its keep bit. The copy is made first, so on 0 both the old text and the
// flag are unchanged. A null text or a negative length empties the slot and succeeds, and the keep
// bit is still set as asked.
static int set_answer_text(AuthAnswer *answer, HandleString *slot, uint32_t keep_bit,
                           const char *text, int32_t length, int keep)
{
    HandleString copy = nullptr;
    if (text && length >= 0 && !(copy = HStr_Create(text, length)))
        return 0;
    free_string(slot);
    *slot = copy;
    if (keep)
        answer->flags |= keep_bit;
    else
        answer->flags &= ~keep_bit;
    return 1;
}

int AuthAnswer_SetUser(AuthAnswer *answer, const char *text, int32_t length, int keep)
{
    return set_answer_text(answer, &answer->user, AUTH_KEEP_USER, text, length, keep);
}

int AuthAnswer_SetPassword(AuthAnswer *answer, const char *text, int32_t length, int keep)
{
    return set_answer_text(answer, &answer->password, AUTH_KEEP_PASSWORD, text, length, keep);
}

// Accepts null, which Loader_ReleaseRequest relies on for requests without answers. It frees the
// block itself, so the caller must clear its own pointer.
void AuthAnswer_Free(AuthAnswer *answer)
{
    if (!answer)
        return;
    free_string(&answer->user);
    free_string(&answer->password);
    free_string(&answer->texts[0]);
    free_string(&answer->texts[1]);
    release_atom(&answer->atom);
    Heap_Free(answer);
}
