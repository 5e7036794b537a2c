// content_registry.h: what the engine does with a document of each type.
//
// The ContentHandlerRegistry maps a content-type id (MediaTypeRegistry ids,
// plus engine-internal ones) to a handler record: display (build the
// document in the frame with a DocumentBuilder), external (hand the load to
// the user interface) or function (a handler of its own, such as the
// multipart root-part handler). Unknown types fall to the default entry
// (id -1), bound to an external handler at init.
//
// The NamespaceRegistry maps a document type id (a vocabulary) to a
// DocumentTypeRecord: its name lookups, its attribute resolver and its
// namespace-name and public-identifier probes.
//
// Also here: the start-up registrations of both registries, the page
// maker's table and the loader's sub-load decision callback.
#pragma once

#include <cstdint>

#include "engine/base/id_tree.h"
#include "engine/base/status.h"
#include "engine/base/keyword_table.h"
#include "engine/core/page_view.h"
#include "engine/net/load_request.h"
#include "engine/net/media_type.h"

struct EngineContext;
struct DocumentFrame;
struct DocumentBuilder;   // the document subsystem's builder record

// ---------------------------------------------------------------- content handlers

enum : int32_t {
    CONTENT_HANDLER_DISPLAY = 0,
    CONTENT_HANDLER_EXTERNAL = 1,
    CONTENT_HANDLER_FUNCTION = 2,
    CONTENT_DEFAULT_TYPE = -1,        // type id of the default entry
    CONTENT_TYPE_PAGE_MAKER = 108,    // engine-internal type shown by the page maker
    CONTENT_TYPE_STORE_PART = 109,    // a part the multipart handler started itself
    CONTENT_UNHANDLED_ERROR = 6,      // error code of request kind 32
    CONTENT_UNHANDLED_STATUS = ST_LOAD_TYPE_NOT_SHOWN,  // status of request kind 29
    CONTENT_END_UNHANDLED = 3,        // reason the frame's load ends with
};

struct ContentHandlerRecord;
// A kind-2 handler: (its record, the load, the frame or null) -> code.
typedef int (*ContentHandlerFn)(const ContentHandlerRecord *handler, LoadHandle *load,
                                DocumentFrame *frame);
typedef void (*ContentReleaseFn)(const ContentHandlerRecord *handler);

// A handler record (a node under the handler list). The words after the
// kind depend on it.
struct ContentHandlerRecord {
    struct ContentHandlerRegistry *registry;
    int32_t kind;                     // CONTENT_HANDLER_*
    union {
        struct {
            DocumentBuilder *builder;
            void *parameter;          // the builder's parameter record
            DocumentNodeSizeFn node_size;   // the node sizes its presentation wants, or null
        } display;
        struct {
            ContentHandlerFn function;    // null: none (dispatch answers -5)
            ContentReleaseFn release;     // called at engine end, or null
            intptr_t context;
        } function;
    };
};

// How the registry reaches frames and external content. The frame code
// installs it; a registry without it treats no load as a frame's incoming
// load and has no external content (-5).
struct ContentFrameHooks {
    // 1 when the load is the frame's incoming load.
    int (*is_incoming)(DocumentFrame *frame, LoadHandle *load);
    // Commits the incoming load into the frame with the display handler; its code.
    int (*commit)(DocumentFrame *frame, LoadHandle *load, const ContentHandlerRecord *handler);
    // Ends the frame's load with the reason (the frame class's end-load hook
    // when set, else the frame's own end of load).
    void (*end_load)(DocumentFrame *frame, int32_t reason);
    // Hands the load to the external-content list; its code.
    int (*external_start)(EngineContext *ctx, LoadHandle *load, DocumentFrame *frame);
    // Puts a new load into the frame: replaces its incoming load (the
    // window's running-load count follows) or becomes its load. 1, or 0.
    int (*put_load)(DocumentFrame *frame, LoadHandle *load);
    // The frame's copy of its window's settings word 16 (sub-load classes).
    uint32_t (*settings_word)(DocumentFrame *frame);
    // The frame of a sub-resource, and marking it as waiting for a decision
    // (null: no sub-load decision is asked).
    DocumentFrame *(*resource_frame)(void *resource);
    void (*mark_waiting)(void *resource);
    // The end of a sub-resource's decision: its new load, or none with the
    // code 1 (accepted, nothing started) or 2 (refused). Clears the waiting mark.
    void (*resource_decided)(void *resource, LoadHandle *load, int32_t code);
};

struct ContentHandlerRegistry {
    MediaTypeRegistry *media_types;
    IdTree *pool;                     // the engine's general tree; every entry and handler is a node
    EngineContext *engine;
    int32_t text_list;                // entries of types with the text class bit
    int32_t other_list;               // entries of all other types
    int32_t handler_list;             // every handler record
    int32_t default_entry;            // the entry of id -1 (a lone node)
    const ContentFrameHooks *frames;  // null until the frame code installs them
};

// A type entry (node body).
struct ContentTypeEntry {
    int32_t type;                     // content-type id, -1 for the default entry
    int32_t handler;                  // handler node id, 0 none
};

// Makes the three lists, the default entry and one external handler bound
// to it. 1, or 0 (nothing left behind).
[[nodiscard]] int ContentRegistry_Init(ContentHandlerRegistry *registry, IdTree *pool,
                                       MediaTypeRegistry *media_types, EngineContext *engine);
// Frees every list (kind-2 release functions called) and the default entry.
void ContentRegistry_Term(ContentHandlerRegistry *registry);
// Frees one list: each release function of a kind-2 handler is called with
// its record, every node is freed, then the list node.
void ContentRegistry_FreeList(ContentHandlerRegistry *registry, int32_t list);

// A zeroed handler of the kind appended under the handler list; 0 for other
// kinds or when memory runs out.
int32_t ContentRegistry_NewHandler(ContentHandlerRegistry *registry, int32_t kind);
int32_t ContentRegistry_NewDisplayHandler(ContentHandlerRegistry *registry, DocumentBuilder *builder,
                                          void *parameter, DocumentNodeSizeFn node_size = nullptr);
int32_t ContentRegistry_NewFunctionHandler(ContentHandlerRegistry *registry, ContentHandlerFn function,
                                           ContentReleaseFn release, intptr_t context);
// The first handler equal to the template (kind 1: any kind-1 handler;
// kind 0: same builder and parameter; kind 2: same three words), or 0.
int32_t ContentRegistry_FindHandler(ContentHandlerRegistry *registry,
                                    const ContentHandlerRecord *templ);
// Copies a handler record out; 0 when the id is 0.
int ContentRegistry_GetHandler(ContentHandlerRegistry *registry, int32_t handler,
                               ContentHandlerRecord *out);

// A new entry {type, 0} appended to the list its class selects (the default
// id under none); 0 when memory runs out.
int32_t ContentRegistry_NewTypeEntry(ContentHandlerRegistry *registry, int32_t type);
// The entry of the id (the default entry for -1), 0 when none.
int32_t ContentRegistry_FindType(ContentHandlerRegistry *registry, int32_t type);
// Binds the handler to the id (entry made when missing); the previous
// handler to *old when old is not null. 1, or 0 when no entry could be made.
[[nodiscard]] int ContentRegistry_Register(ContentHandlerRegistry *registry, int32_t type,
                                           int32_t handler, int32_t *old);
// The handler bound to the id, 0 when none. The default entry is not
// consulted for other ids.
int32_t ContentRegistry_Lookup(ContentHandlerRegistry *registry, int32_t type);

// Runs the handler on the load: kind 0 commits into the frame when the load
// is its incoming load (else stops and releases it, -8); kind 1 starts
// external content; kind 2 calls the function (-5 without one). -1 for
// handler 0, -5 for other kinds.
int ContentRegistry_Dispatch(ContentHandlerRegistry *registry, int32_t handler, LoadHandle *load,
                             DocumentFrame *frame);
// Dispatches with the handler of the load's type, else the default entry's;
// with neither, or when the dispatch answers -5, runs the unhandled path.
int ContentRegistry_DispatchLoad(ContentHandlerRegistry *registry, LoadHandle *load,
                                 DocumentFrame *frame);
// Nothing handles the load: for the frame's incoming load, posts request
// kinds 32 (error 6) and 29 (status -596) and ends the frame's load with
// reason 3; any other load is stopped and released.
void ContentRegistry_Unhandled(ContentHandlerRegistry *registry, LoadHandle *load,
                               DocumentFrame *frame);
// The user interface's two notices that the frame's load is refused:
// request kinds 32 (frame scope, error 6) and 29 (status -596), each with
// the load's URL.
void ContentRegistry_PostRefusal(EngineContext *ctx, LoadHandle *load, DocumentFrame *frame);
// Submits the request with its content type forced to the id and
// dispatches it with no frame. The loader's failure code, -5 when nothing
// handles the type, else the dispatch code.
int ContentRegistry_OpenAs(ContentHandlerRegistry *registry, LoadRequest *request, int32_t type);

// ---------------------------------------------------------------- namespaces

enum : int32_t {
    NAMESPACE_VOCABULARY_SLOTS = 24,
    NAMESPACE_TYPE_SLOTS = 32,
    NAMESPACE_FIND_BY_TYPE = 0,
    NAMESPACE_FIND_BY_NAME = 1,
    VOCABULARY_UNKNOWN = -1,          // index of the unknown vocabulary
    VOCABULARY_NONE = -2,             // a free slot, or no vocabulary
};

// Document type ids.
enum : int32_t {
    DOCTYPE_HTML = 0, DOCTYPE_XHTML = 1, DOCTYPE_HTML_FILTER = 2, DOCTYPE_XHTML_FILTER = 3,
    DOCTYPE_XML = 4, DOCTYPE_XMLNS = 5, DOCTYPE_RDF = 6, DOCTYPE_RSS = 7, DOCTYPE_RSS091 = 8,
    DOCTYPE_DUBLIN_CORE = 9, DOCTYPE_SYNDICATION = 10, DOCTYPE_CONTENT = 11, DOCTYPE_ATOM = 12,
    DOCTYPE_WML = 13, DOCTYPE_WML_ANY = 14,
    // Known to the namespace table without a document type.
    DOCTYPE_SMIL = 15, DOCTYPE_SVG = 16, DOCTYPE_VOICEXML = 17, DOCTYPE_XML_EVENTS = 18,
    DOCTYPE_XHTML_VOICE = 19,
};

struct DocumentTypeRecord;
struct NamespaceRegistry;
struct VocabularyRecord;
// A name's row in its vocabulary's KeywordTable (an HTML row, a feed row...),
// or the vocabulary's unknown row (id 0xFFFF, -1 as int16).
typedef const KeywordRow *(*VocabularyLookupFn)(const char *name, int32_t length, int32_t number);
// Resolves a qualified attribute (namespace name, local name).
typedef const KeywordRow *(*AttributeResolverFn)(NamespaceRegistry *registry,
                                                 const DocumentTypeRecord *self,
                                                 const char *ns, int32_t ns_length,
                                                 const char *name, int32_t length);
typedef int (*NamespaceProbeFn)(const char *text, int32_t length);
// An attribute lookup that also sees the element carrying the attribute
// (its name, or a null name and its id; a null name with id -2: no
// element): the attribute's row, or null when the element may not carry
// it here (the builder then drops the attribute).
typedef const KeywordRow *(*ElementAttributeFilterFn)(const char *element, int32_t element_length,
                                                      int32_t element_id, const char *name,
                                                      int32_t length, int32_t attribute_id);

struct DocumentTypeRecord {
    int32_t type;                     // DOCTYPE_*, -1 free
    int32_t vocabulary;               // slot index of its vocabulary, VOCABULARY_NONE none
    VocabularyLookupFn element_lookup;
    VocabularyLookupFn attribute_lookup;
    AttributeResolverFn resolver;
    NamespaceProbeFn namespace_probe;     // namespace name -> nonzero when it is this type's
    NamespaceProbeFn public_id_probe;     // DOCTYPE public identifier -> nonzero when this type's
    ElementAttributeFilterFn attribute_filter;  // null: every known attribute on every element
};

// The text of a name: {pointer, length}.
struct NameText {
    const char *text;
    int32_t length;
};

// Flags of a vocabulary.
enum : uint32_t {
    VOCABULARY_CASELESS = 1,          // names compare without ASCII case
    VOCABULARY_DYNAMIC = 2,           // a name word is an Atom (one reference per QName)
    VOCABULARY_STATIC = 8,            // a name word is a row of the vocabulary's KeywordTable
};

// The callbacks of a vocabulary. `name` is the address of a QName's name
// word (a row or an Atom, as the flags say).
// Entry: the name's row, or the unknown row; its text to *out when out is not null.
typedef const KeywordRow *(*VocabularyEntryFn)(const VocabularyRecord *vocabulary,
                                               const void *const *name, NameText *out);
// Text: 1 with the name's text in *out (a dynamic name's Atom stays locked
// until the release slot), 0 when there is none.
typedef int (*VocabularyTextFn)(const VocabularyRecord *vocabulary, const void *const *name,
                                NameText *out);
typedef void (*VocabularyReleaseFn)(const VocabularyRecord *vocabulary, const void *const *name);
// Class bits of an attribute on an element (attribute indexes); secondary
// bits to *secondary.
typedef uint32_t (*VocabularyClassFn)(const VocabularyRecord *element_vocabulary,
                                      const void *const *element_name,
                                      const VocabularyRecord *attribute_vocabulary,
                                      const void *const *attribute_name, uint32_t *secondary);
// How a value of the attribute compares (1 without case, 2 an id or id list).
typedef uint32_t (*VocabularyValueFlagsFn)(const VocabularyRecord *element_vocabulary,
                                           const void *const *element_name,
                                           const VocabularyRecord *attribute_vocabulary,
                                           const void *const *attribute_name, const char *value,
                                           int32_t length);

// The descriptor of one vocabulary. The registry holds them at fixed
// addresses for the engine's life: element and attribute names point to them.
struct VocabularyRecord {
    int32_t index;                    // VOCABULARY_UNKNOWN, a slot 0..23, VOCABULARY_NONE free
    uint32_t flags;                   // VOCABULARY_*: 9 HTML, 8 XHTML, 3 the unknown vocabulary
    VocabularyEntryFn element_entry;
    VocabularyTextFn element_text;
    VocabularyReleaseFn element_release;
    VocabularyEntryFn attribute_entry;
    VocabularyTextFn attribute_text;
    VocabularyReleaseFn attribute_release;
    VocabularyClassFn attribute_class;
    VocabularyValueFlagsFn value_flags;
    const DocumentTypeRecord *type;
};

struct NamespaceRegistry {
    VocabularyRecord vocabularies[2 + NAMESPACE_VOCABULARY_SLOTS];  // unknown, spare, slots 0..23
    DocumentTypeRecord default_record;
    int32_t count;                    // registered records
    DocumentTypeRecord types[NAMESPACE_TYPE_SLOTS];
};

void NamespaceRegistry_Init(NamespaceRegistry *registry);
// Copies the record into the first free slot or the slot of the same type
// id; that slot, or null when all 32 hold other ids.
DocumentTypeRecord *NamespaceRegistry_Register(NamespaceRegistry *registry,
                                               const DocumentTypeRecord *record);
// Mode 0: the record of type id `value` (-1: the default record); mode 1:
// the first record whose namespace probe accepts (key, value) = (name,
// length). Null when none.
const DocumentTypeRecord *NamespaceRegistry_Find(NamespaceRegistry *registry, const void *key,
                                                 intptr_t value, int mode);
// The first registered record whose public-identifier probe accepts the text.
const DocumentTypeRecord *NamespaceRegistry_FindByPublicId(NamespaceRegistry *registry,
                                                           const char *text, int32_t length);
// The vocabulary record of a slot 0..23, -1 the unknown one; null otherwise.
VocabularyRecord *NamespaceRegistry_Vocabulary(NamespaceRegistry *registry, int32_t index);
// The document type of a namespace name in the engine's namespace table, -1 when unknown.
int32_t Namespace_TypeOfName(const char *name, int32_t length);

// The lookups of the user interface's element filters: the HTML element
// row of the name (or, for a null name, of the id), or null unless the
// element is one the filters pass; the same for attributes (ids below 147).
const KeywordRow *Engine_FilterElementEntry(const char *name, int32_t length, int32_t id);
const KeywordRow *Engine_FilterAttributeEntry(const char *name, int32_t length, int32_t id);

// ---------------------------------------------------------------- start-up

// Builders the document subsystem keeps in the engine context. A null
// builder leaves its content types unbound (they fall to the default).
struct ContentBuilders {
    DocumentBuilder *html;            // text/html, XHTML
    DocumentBuilder *plain_text;
    DocumentBuilder *image;           // image documents
    DocumentBuilder *page_maker;      // content type 108
    DocumentBuilder *feeds[3];        // RDF, RSS, Atom
    DocumentBuilder *simplified[3];   // HTML pages of frames in modes 1 to 3
};

enum { PAGE_MAKER_SLOTS = 8 };
struct PageMakerSlot {
    int32_t type;                     // content-type id, -1 free
    DocumentBuilder *builder;
};
// The page maker's parameter record (the handler parameter of type 108).
struct PageMakerParams {
    PageMakerSlot slots[PAGE_MAKER_SLOTS];
    void *functions[2];               // the page maker's two handler functions, set by the documents code
};

struct ContentSetup {
    ContentHandlerRegistry content;
    NamespaceRegistry namespaces;
    ContentBuilders builders;
    PageMakerParams page_maker;
};

// Step 6: the content registry over the context's tree and media types.
[[nodiscard]] int Engine_InitContentRegistry(EngineContext *ctx);
void Engine_TermContentRegistry(EngineContext *ctx);
// Step 13: the built-in document types. 1/0.
[[nodiscard]] int Engine_RegisterDocumentTypes(EngineContext *ctx);
// Step 15: the page maker, the built-in bindings and the feed builders. 1/0.
[[nodiscard]] int Engine_RegisterContentHandlers(EngineContext *ctx);
// Empties the page maker's eight slots and binds text/html and text/plain.
void Engine_InitPageMaker(EngineContext *ctx);
// The node sizes of the documents the HTML viewer shows (HTML, XHTML, plain
// text, images): set by element handling when it installs itself; null
// without one (the builders' default sizes).
// Set by Viewer_Install (engine/viewer/frame_viewer.cpp).
extern DocumentNodeSizeFn ContentRegistry_ViewerNodeSize;

// Load classes of sub-resources that may need the user's decision.
enum : int32_t { SUBLOAD_CLASS_COUNT = 5 };
// The loader's sub-load decision callback. holder: the sub-resource (a
// ViewResource), whose frame the hooks give. For classes 0..4 whose bit
// (1, 8, 2, 4, 16) is set in the frame's settings word, posts request kind 1
// (the request is taken over), marks the resource waiting, clears *out and
// returns 0 (-6 when the post fails); otherwise Loader_Submit's code.
int Request_PostLoadDecisionCb(void *holder, LoadRequest *request, int32_t load_class, intptr_t word,
                               const void *origin, LoadHandle **out);

// The multipart root-part handler (types 25 to 28).
int ContentHandler_Cid(const ContentHandlerRecord *handler, LoadHandle *load, DocumentFrame *frame);
