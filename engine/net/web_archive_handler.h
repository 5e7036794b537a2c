// web_archive_handler.h: part stores over multipart/related loads.
//
// A load whose content is multipart/related (an HTTP response of that type,
// or a web-archive file whose own header block declares it) gets an archive
// store: the multipart parser runs over the load's data as it arrives and
// records each part as byte ranges of its header block and body, and every
// part can then be loaded like a resource of its own: by its
// Content-Location, by a "cid:" URL naming its Content-ID, by position, or
// by content type. Parts are decoded (base64, quoted-printable) only when a
// load reads them, and delivered while the archive still arrives; a load
// for a part that has not arrived waits in the store's list 1 until it
// does, and fails with -5 once the parse ends without it.
//
// A part's Content-Location is a name inside the archive, not an origin:
// only http: and https: names are taken (a part naming a file: URL, or any
// other scheme, keeps the archive's URL), part jobs are never shared with
// real loads of the same URL, a part reports the archive's certificates
// only when its URL has the archive's scheme, host and port, and
// LoadHandle_ArchiveSource tells whoever gives a page its origin that the
// page came out of an archive.
//
// The history keeps a remembered request for an archive page (the store's
// snapshot): it compares equal to another for the same archive request and
// opens again as a new store over a new load of the archive.
//
// Usage (the multipart content handler):
//     ResourceObject store = Multipart_CreateStore(&ctx->archive_handler, load);
//     LoadHandle *root = nullptr;
//     Multipart_OpenRoot(store, load, &root);     // then shown in the frame
//     Resource_Release(store);                    // the root's handle holds one
#pragma once

#include <cstdint>

#include "engine/net/multipart.h"
#include "engine/net/part_store.h"

// The engine's one record for every archive store: the owner of the
// stores, the parser's table and the operations of remembered requests.
struct MultipartHandler {
    PartStoreOwner owner;            // kind PART_STORE_ARCHIVE; flags 0
    const MultipartTable *table;     // the parser's token table
    ResourceSnapshotOp snapshot;     // a store's snapshot: its remembered request
    ResourceOps request_ops;         // the operations of remembered requests
};

// Entry flags of a part.
enum : uint32_t {
    ARCHIVE_PART_ENCODING = 0x7,     // ARCHIVE_ENCODING_*
    ARCHIVE_PART_HEADERS = 0x8,      // the header block is complete
    ARCHIVE_PART_BODY = 0x10,        // the body has started
    ARCHIVE_PART_COMPLETE = 0x20,    // header block and body complete
    ARCHIVE_PART_LOCATION = 0x40,    // the URL is the part's own Content-Location
};
enum : uint32_t { ARCHIVE_ENCODING_NONE = 0, ARCHIVE_ENCODING_BASE64 = 3, ARCHIVE_ENCODING_QP = 4 };

// A part: list-0 entry of an archive store (fields in order).
struct ArchivePart {
    LoadJob *job;             // the job serving the part, or null until a load asks
    Atom url;                 // Content-Location resolved (http/https), else the archive's URL
    Atom content_id;          // the trimmed Content-ID (angle brackets kept), or null
    int32_t depth;            // 0 the archive's own header block, 1 its parts, 2 nested ...
    int32_t content_type;     // media type id; -2 until read, -1 unknown
    int32_t header_start;     // offset in the archive data; -1 until seen
    int32_t header_length;
    int32_t body_start;       // -1 until seen
    int32_t body_length;      // received so far; final once complete
    uint32_t flags;           // ARCHIVE_PART_*
    int32_t read_position;    // body bytes already delivered to the job
};

// A load waiting for a part: list-1 entry (fields in order).
struct ArchiveWaiting {
    LoadJob *job;             // its stream has type PART_TYPE_NOT_YET_KNOWN until the part is found
    int32_t position;         // absolute position in list 0, ARCHIVE_ROOT_POSITION, or -1
    int32_t content_type;     // wanted media type, or -1
    Atom url;                 // wanted URL, or null
    int32_t base;             // base part for type and URL searches, or 0
    int32_t part;             // the part found, when it had a job of its own already; 0 none
    int32_t read_position;    // body bytes of that part delivered to this job
};

// A waiting position: the archive's root part (Multipart_OpenRoot).
enum : int32_t { ARCHIVE_ROOT_POSITION = -2 };

// Results of Multipart_Step.
enum : uint32_t { ARCHIVE_PARSED = 1, ARCHIVE_WAITING = 2, ARCHIVE_ENDED = 3 };

// Limits on hostile archives: beyond them the parse ends (parts recorded
// so far stay usable).
enum : int32_t { ARCHIVE_MAX_PARTS = 100000 };

// Fills the record: stores of the loader with entries in the tree.
void Multipart_InitHandler(MultipartHandler *handler, ResourceLoader *loader, IdTree *tree,
                           const SchemeHandlerOps *part_handler);

// The store of the archive load: one more reference to the one the handle
// already has, or a new one (one reference); null out of memory.
ResourceObject Multipart_CreateStore(MultipartHandler *handler, LoadHandle *archive);
// Parses what has arrived: ARCHIVE_PARSED (all data), ARCHIVE_WAITING
// (more to come) or ARCHIVE_ENDED (failure, or the data ended mid-parse).
uint32_t Multipart_Step(ResourceObject store);
// A handle on a part for the requester (a part of the archive, the archive
// load itself, or null): by position (counted after the requester's part,
// absolute without one), else by URL, else by content type; -1 / null for
// the ones not given. 0 with *handle_out (it holds a store reference); a
// part that has not arrived yet is waited for. -8 when nothing or too much
// is asked (position with both type and URL), -5 when the parse is over
// without such a part, -6, or the part's error.
int Multipart_OpenPart(ResourceObject store, LoadHandle *requester, int32_t position, int32_t content_type,
                       Atom url, LoadHandle **handle_out);
// The archive's root part: the part whose Content-ID the start parameter
// names (with or without angle brackets), else the first part of the type
// parameter's type, else the first of its parts (after the archive's own
// header block when it has one); the parameters come from the response's
// Content-Type or the archive's own header block. A start or type that no
// part answers gives the first part. As Multipart_OpenPart.
int Multipart_OpenRoot(ResourceObject store, LoadHandle *archive, LoadHandle **handle_out);

// The part entries' records, for tests and tools: the entry at position n
// of list 0 copied to *out; 0 when there is none.
int Multipart_GetPart(ResourceObject store, int32_t n, ArchivePart *out);
// The parts recorded so far.
int32_t Multipart_PartCount(ResourceObject store);
// The loads waiting for parts.
int32_t Multipart_WaitingCount(ResourceObject store);
