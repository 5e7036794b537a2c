// bindings.h: the script page module and the DOM binding's shared records.
//
// The script page module (ScriptAdapter, page module 22) owns the engine
// context's one ScriptEngine and its DomBinding. Every page view that runs
// scripts gets a ScriptAdapterInstance: a realm whose global object is the
// view's window, and a DocumentBinding that finds every host object of the
// view again through a wrapper entry in its hash.
//
// Host objects are plain engine objects of a host class (ids 15 to 20)
// whose internal value carries their host words (HostWords below): the
// DocumentBinding that made them, their wrapper entry, their binding
// record and their 16-bit InterfaceId. Names, owner sets and interface
// records are static tables (dom_tables.cpp, generated from tools/gen/
// dom_names/); a name is a member of an object only when its row's owner
// set holds the object's member number.
//
//   Bindings_Install();                       // bindings_install.h: before EngineContext_Init
//   ... a page view's first script job starts the view (ScriptAdapter_StartView)
//   DomBind_WrapDocumentNode(db, ctx, record, node, 0, -1, &value);
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/base/hash_table.h"
#include "engine/base/id_tree.h"
#include "engine/base/keyword_table.h"
#include "engine/base/list_pool.h"
#include "engine/base/node_heap.h"
#include "engine/core/heap_record.h"
#include "engine/script/script.h"
#include "engine/script/script_functions.h"

struct EngineContext;
struct DocumentFrame;
struct PageDocument;
struct PageEvent;
struct LoadHandle;
struct PageView;
struct PageModuleSlot;
struct PluginRegistry;    // the element handling's plug-in registry (opaque here)
struct DocumentBinding;
struct DomBinding;
struct InterfaceGroup;
struct ScriptAdapter;

// ---------------------------------------------------------------- constants

enum : int32_t { SCRIPT_MODULE_ID = 22, SCRIPT_RUN_BUDGET_MS = 200, SCRIPT_NO_DELAY = 0x7fffffff };

// InterfaceId: high byte the group, low byte the member.
enum : int32_t {
    IFACE_GROUP_BROWSER = 0, IFACE_GROUP_DOM = 1, IFACE_GROUP_STYLE = 2, IFACE_GROUPS = 3,
    IFACE_GROUP_ROOM = 4,    // group records the binding has room for
    IFACE_NONE = -1,
    // Group 0
    IFACE_BAR = 0x0000, IFACE_HISTORY = 0x0001, IFACE_LOCATION = 0x0002, IFACE_MIME_TYPE_ARRAY = 0x0003,
    IFACE_MIME_TYPE = 0x0004, IFACE_NAVIGATOR = 0x0005, IFACE_PRODUCT = 0x0006, IFACE_PLUGIN_ARRAY = 0x0007,
    IFACE_PLUGIN = 0x0008, IFACE_SCREEN = 0x0009, IFACE_WINDOW_COLLECTION = 0x000A, IFACE_CRYPTO = 0x000B,
    IFACE_EXTERNAL = 0x000C, IFACE_WINDOW = 0x000D, IFACE_EVENT = 0x000E, IFACE_XML_SERIALIZER = 0x000F,
    IFACE_DOM_PARSER = 0x0010,
    // Group 1 (the ones code tests by value)
    IFACE_DOM_IMPLEMENTATION = 0x0100, IFACE_DOCUMENT_FRAGMENT = 0x0101, IFACE_DOCUMENT = 0x0102,
    IFACE_NODE = 0x0103, IFACE_NODE_LIST = 0x0104, IFACE_NAMED_NODE_MAP = 0x0105,
    IFACE_CHARACTER_DATA = 0x0106, IFACE_ATTR = 0x0107, IFACE_ELEMENT = 0x0108, IFACE_TEXT = 0x0109,
    IFACE_COMMENT = 0x010A, IFACE_CDATA_SECTION = 0x010B, IFACE_PROCESSING_INSTRUCTION = 0x0110,
    IFACE_HTML_COLLECTION = 0x0111, IFACE_HTML_OPTIONS_COLLECTION = 0x0112, IFACE_HTML_DOCUMENT = 0x0113,
    IFACE_HTML_ELEMENT = 0x0114, IFACE_HTML_FORM_ELEMENT = 0x011E, IFACE_HTML_INPUT_ELEMENT = 0x0122,
    IFACE_HTML_TEXTAREA_ELEMENT = 0x0123, IFACE_HTML_DIV_ELEMENT = 0x012F,
    IFACE_HTML_OBJECT_ELEMENT = 0x013B, IFACE_HTML_EMBED_ELEMENT = 0x013E, IFACE_XML_DOCUMENT = 0x014B,
    // Group 2
    IFACE_CSS2_PROPERTIES = 0x0200, IFACE_CURRENT_STYLE = 0x0201, IFACE_STYLE_SHEET_LIST = 0x0202,
    IFACE_STYLE_SHEET = 0x0203, IFACE_MEDIA_LIST = 0x0204, IFACE_CSS_STYLE_DECLARATION = 0x0205,
};
// Members per group, and the words of an owner or descendant set.
enum : int32_t {
    IFACE_BROWSER_MEMBERS = 17, IFACE_DOM_MEMBERS = 76, IFACE_STYLE_MEMBERS = 6,
    OWNER_SET_WORDS_MAX = 3,
};
inline int32_t Iface_Group(int32_t iface) { return (iface >> 8) & 0xff; }
inline int32_t Iface_Member(int32_t iface) { return iface & 0xff; }

// Rows of the six name tables.
enum : int32_t {
    DOM_CLASS_ROWS = 184, DOM_CLASS_INTERFACE_ROWS = 99, WINDOW_METHOD_ROWS = 53,
    DOM_PROPERTY_ROWS = 218, DOM_METHOD_ROWS = 93, CSS_SCRIPT_PROPERTY_ROWS = 133, STYLE_METHOD_ROWS = 5,
};
// Kind bits of a property row.
enum : uint32_t {
    DOM_KIND_WRITABLE = 0x01, DOM_KIND_READ_ONLY = 0x02, DOM_KIND_ASK_ACCESSOR = 0x04,
    DOM_KIND_STRING = 0x08, DOM_KIND_NUMBER = 0x10, DOM_KIND_INTERFACE = 0x20,
};
// The kind masks callers pass to DomBind_LookupProperty (they do not narrow it).
enum : uint32_t { DOM_LOOKUP_READ = 63, DOM_LOOKUP_WRITE = 5 };

// Host class ids.
enum : uint32_t {
    HOST_CLASS_NODE = 15, HOST_CLASS_INSTANCE = 15, HOST_CLASS_WINDOW_PROXY = 16,
    HOST_CLASS_INTERFACE = 17, HOST_CLASS_PROTOTYPE = 18, HOST_CLASS_INERT = 19, HOST_CLASS_EVENT = 20,
    HOST_CLASS_XHR = 21, HOST_CLASS_PLUGIN = 22,
};

// Answers of the binding's support functions.
enum : int32_t {
    BIND_DONE = 0, BIND_NOT_APPLICABLE = -1, BIND_PENDING = -2, BIND_ABSENT = -5, BIND_NO_MEMORY = -6,
    BIND_BAD_ARGUMENT = -8, BIND_REFUSED = -10, BIND_EXISTED = -11,
};

// DOMException codes.
enum : int32_t {
    DOM_INDEX_SIZE_ERR = 1, DOM_DOMSTRING_SIZE_ERR = 2, DOM_HIERARCHY_REQUEST_ERR = 3,
    DOM_WRONG_DOCUMENT_ERR = 4, DOM_INVALID_CHARACTER_ERR = 5, DOM_NO_DATA_ALLOWED_ERR = 6,
    DOM_NO_MODIFICATION_ALLOWED_ERR = 7, DOM_NOT_FOUND_ERR = 8, DOM_NOT_SUPPORTED_ERR = 9,
    DOM_INUSE_ATTRIBUTE_ERR = 10, DOM_INVALID_STATE_ERR = 11, DOM_SYNTAX_ERR = 12,
    DOM_INVALID_MODIFICATION_ERR = 13, DOM_NAMESPACE_ERR = 14, DOM_INVALID_ACCESS_ERR = 15,
    DOM_EXCEPTION_CODES = 15,
};

// Navigator value ids (ScriptAdapter_SetValue): 0 the user agent (an Atom), 1-15 texts.
enum : int32_t {
    NAV_USER_AGENT = 0, NAV_APP_CODE_NAME = 1, NAV_APP_NAME = 2, NAV_APP_VERSION = 3,
    NAV_APP_MINOR_VERSION = 4, NAV_OSCPU = 5, NAV_CPU_CLASS = 6, NAV_PLATFORM = 7, NAV_LANGUAGE = 8,
    NAV_BROWSER_LANGUAGE = 9, NAV_SYSTEM_LANGUAGE = 10, NAV_USER_LANGUAGE = 11, NAV_VENDOR = 12,
    NAV_VENDOR_SUB = 13, NAV_PRODUCT = 14, NAV_PRODUCT_SUB = 15, NAV_SLOTS = 16,
};

// Binding flag word bits (DomBinding::flags): bit 2 is element focus's;
// BINDING_COOKIES_ENABLED is what navigator.cookieEnabled reads.
enum : uint32_t { BINDING_FOCUS = 0x2, BINDING_COOKIES_ENABLED = 0x4 };

// Binding record flags.
enum : uint32_t { RECORD_DOCUMENT_GONE = 1, RECORD_WINDOW_GONE = 2, RECORD_STANDALONE = 4 };
// DocumentBinding flags.
enum : uint32_t { DOCBIND_ABOUT_BLANK = 1 };

// Wrapper entry kinds and their byte sizes (native: pointers take 8 bytes).
enum : int16_t {
    WRAP_METHOD = 0, WRAP_WINDOW_PROXY = 1, WRAP_INTERFACE = 2, WRAP_PROTOTYPE = 3, WRAP_NODE = 4,
    WRAP_STYLE = 5, WRAP_ATTR = 6, WRAP_WINDOW = 7, WRAP_EXTERNAL = 8, WRAP_SUB_OBJECT = 9,
    WRAP_COLLECTION = 11, WRAP_COLLECTION_NS = 12, WRAP_COLLECTION_NAME = 13, WRAP_INDEXED_ITEM = 14,
};
// Key flags of a node wrapper: the document node taken as a document object.
enum : int16_t { WRAP_KEY_DOCUMENT = 1 };
enum : int32_t { WRAPPER_HASH_FIRST_BUCKETS = 33 };

// ---------------------------------------------------------------- tables

// An owner or descendant set: bit n of word n / 32 stands for member n.
int DomBind_TestOwnerBit(const uint32_t *bitmap, int32_t n);

struct InterfaceRecord {
    int32_t node_type;      // nodeType of the interface's objects, -1 none
    int32_t parent;         // parent InterfaceId, -1 none
    uint32_t descendants[OWNER_SET_WORDS_MAX];   // groups 0 and 2 use word 0 only
};

// Row layouts behind the KeywordRow prefix.
struct DomClassRow { KeywordRow key; uint32_t kind; int32_t value_interface; uint32_t owners[1]; };
struct WindowMethodRow { KeywordRow key; uint16_t arity; uint16_t zero; uint32_t owners[1]; };
struct DomPropertyRow { KeywordRow key; uint32_t kind; int32_t value_interface; uint32_t owners[3]; };
struct DomMethodRow { KeywordRow key; uint32_t arity; uint32_t owners[3]; };
struct CssScriptPropertyRow { KeywordRow key; uint32_t kind; int32_t value_interface; uint32_t owners[1]; };
struct StyleMethodRow { KeywordRow key; uint16_t arity; uint16_t zero; uint32_t owners[1]; };

// A host method row: the native-function descriptor whose start hook is
// the receiver guard (DomBind_Check*Receiver).
typedef ScriptNativeDescriptor HostMethodRow;

// A property accessor: (context, the object's DocumentBinding, object, its
// InterfaceId, property row, value, get flag). get 1 stores the value, get
// 0 assigns it; value null asks whether the property is writable on the
// interface (1 yes, 0 no). 1 handled, 0 declined or failed.
typedef int (*DomAccessor)(ScriptContextHandle ctx, DocumentBinding *db, int32_t obj, int32_t iface,
                           const KeywordRow *row, ScriptValue *value, int get);

struct DomName {
    const char *bytes;
    int32_t length;
};

// Group lookups: with a name, the row of that name; without one (name
// null), length is a row id. Out the method row or accessor, and the name.
typedef const KeywordRow *(*DomMethodLookup)(const InterfaceGroup *group, const char *name, int32_t length,
                                             const HostMethodRow **method_out, DomName *name_out);
typedef const KeywordRow *(*DomPropertyLookup)(const InterfaceGroup *group, const char *name, int32_t length,
                                               DomAccessor *accessor_out, DomName *name_out);

struct InterfaceGroup {
    DomMethodLookup method_lookup;
    ScriptStartHook method_guard;
    DomPropertyLookup property_lookup;
    int (*owner_test)(const uint32_t *bitmap, int32_t n);
    const InterfaceRecord *records;
    int32_t stride;                          // bytes between records
    const char *const *class_names;          // by member
    const HostMethodRow *method_rows;        // by method id
    const DomAccessor *accessors;            // by property id
    int32_t member_count;
};
// What the module builds on its stack and the binding copies.
struct InterfaceGroupSet {
    int32_t count;                           // IFACE_GROUPS
    InterfaceGroup groups[IFACE_GROUP_ROOM];
};
// Fills the description of the three groups.
void DomBind_DescribeGroups(InterfaceGroupSet *out);

// The lookups of the six tables (InterfaceGroup callbacks).
const KeywordRow *DomBind_FindWindowMethod(const InterfaceGroup *g, const char *name, int32_t length,
                                           const HostMethodRow **method_out, DomName *name_out);
const KeywordRow *DomBind_FindDomMethod(const InterfaceGroup *g, const char *name, int32_t length,
                                        const HostMethodRow **method_out, DomName *name_out);
const KeywordRow *DomBind_FindStyleMethod(const InterfaceGroup *g, const char *name, int32_t length,
                                          const HostMethodRow **method_out, DomName *name_out);
const KeywordRow *DomBind_FindClassName(const InterfaceGroup *g, const char *name, int32_t length,
                                        DomAccessor *accessor_out, DomName *name_out);
const KeywordRow *DomBind_FindDomProperty(const InterfaceGroup *g, const char *name, int32_t length,
                                          DomAccessor *accessor_out, DomName *name_out);
const KeywordRow *DomBind_FindCssProperty(const InterfaceGroup *g, const char *name, int32_t length,
                                          DomAccessor *accessor_out, DomName *name_out);

// The owner set of a found row of a group (its words), and its kind (0 for method rows).
const uint32_t *DomBind_RowOwners(int32_t group, const KeywordRow *row, int method);

// The accessor and method function that stand in for those later parts
// build: the accessor declines, the method raises DOMException 9.
int DomBind_PlaceholderAccessor(ScriptContextHandle ctx, DocumentBinding *db, int32_t obj, int32_t iface,
                                const KeywordRow *row, ScriptValue *value, int get);
void DomBind_PlaceholderMethod(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
// The stub of crypto, current, next, previous and the style-sheet rows: declines.
int DomBind_StubAccessor(ScriptContextHandle ctx, DocumentBinding *db, int32_t obj, int32_t iface,
                         const KeywordRow *row, ScriptValue *value, int get);

// Style name mapping: a row of CssScriptPropertyTable -> the CSS property
// id (or -3 none) and the internal style id (or -1 four sides, -2 no single
// one, -3 none). Answers the CSS property id.
enum : int32_t { CSS_ROW_FOUR_SIDES = -1, CSS_ROW_NO_SINGLE = -2, CSS_ROW_NONE = -3 };
int32_t DomBind_CssRowToProperty(int32_t row, int32_t *internal_out);

// ---------------------------------------------------------------- the binding

// A constructor record of the window: {name, constructor function descriptor}.
struct DomConstructorRecord {
    const char *name;
    const HostMethodRow *constructor;
    intptr_t zero[2];
};
enum : int32_t { DOM_CONSTRUCTORS = 4, DOM_EXTRA_CLASSES = 2 };

// The External object's native data hooks: create -> 0 done.
struct ExternalHooks {
    int32_t (*create)(DocumentBinding *db, intptr_t *data_out);
    void (*release)(DocumentBinding *db, intptr_t data);
};

struct DomBinding {
    EngineContext *context;
    uint32_t flags;                          // BINDING_*
    IdTree records;                          // binding records (BindingRecord) below root_record
    int32_t root_record;
    int32_t group_count;
    InterfaceGroup groups[IFACE_GROUP_ROOM];
    PluginRegistry *plugins;
    // Host class rows, in order.
    ScriptClass node_class;                  // 15: every wrapper
    ScriptClass instance_class;              // 15: host constructors' objects
    ScriptClass proxy_class;                 // 16: other frames' windows
    ScriptClass function_class;              // host methods (window methods forward proxies)
    ScriptClass interface_class;             // 17
    ScriptClass prototype_class;             // 18
    ScriptClass inert_class;                 // 19
    ScriptClass event_class;                 // 20
    ScriptClass plugin_class;                // 22: a plug-in's member list as an object
    ScriptNativeDescriptor plugin_method;    // the native of plug-in method function objects
    struct PluginObjectRecord *plugin_objects;   // the class-22 objects' records (dom_plugin_members.cpp)
    const void *event_methods;               // the Event objects' method record, null until built
    DomConstructorRecord constructors[DOM_CONSTRUCTORS];
    DomConstructorRecord extra_classes[DOM_EXTRA_CLASSES];   // XMLHttpRequest, plug-in objects
    // Window timers.
    ListPool timers;                         // 8-byte link header, 48-byte timers
    int32_t first_timer;
    int32_t timer_count;
    uint32_t last_count_down;
    int32_t last_timer_id;
    // Navigator values.
    Atom user_agent;                         // NAV_USER_AGENT, null reads as ""
    HeapHandle navigator[NAV_SLOTS];         // HandleStrings by value id 1-15 (0 unused), null none
    // Host hook words: empty (the default paths) in this system.
    intptr_t hooks[9];                       // by BIND_HOOK_*
    ExternalHooks external;
};

[[nodiscard]] int DomBind_CreateEnvironment(DomBinding *binding, EngineContext *context,
                                            const InterfaceGroupSet *groups, PluginRegistry *plugins,
                                            ScriptEngine *engine);
void DomBind_FreeEnvironment(DomBinding *binding);
void DomBind_InitNodeClass(ScriptClass *row);
// The row of a name that is a member of the interface, or null; out its
// accessor, its name.
const KeywordRow *DomBind_LookupProperty(DomBinding *binding, int32_t iface, const char *name,
                                         int32_t length, uint32_t kind_mask, DomAccessor *accessor_out);
const KeywordRow *DomBind_LookupMethod(DomBinding *binding, int32_t iface, const char *name, int32_t length,
                                       const HostMethodRow **method_out, DomName *name_out);
int DomBind_IsA(const DomBinding *binding, int32_t ancestor, int32_t iface);
const char *DomBind_ClassName(ScriptEngine *engine, int32_t obj);
const char *DomBind_TypeOf(ScriptEngine *engine, int32_t obj);
int DomBind_IsUndetectable(ScriptEngine *engine, int32_t obj);
// The binding of an engine (its host binding word).
inline DomBinding *DomBind_Of(ScriptEngine *engine) { return (DomBinding *)engine->binding; }
// Fills the eight host class rows (copies of the engine's native-function
// and inert rows are taken from the engine's class slots when set).
void DomBind_InitClassRows(DomBinding *binding, ScriptEngine *engine);
// 1 when the row's call slot is the host call (window proxies forwarded).
int DomBind_IsHostCall(const ScriptClass *row);

// ---------------------------------------------------------------- DOMException

// Raise a DOMException / the inhibited error: 0 when the object could not
// be made (the context is out of memory), else 1.
int DomBind_ThrowException(ScriptContextHandle ctx, int32_t code);
int DomBind_ThrowInhibited(ScriptContextHandle ctx);
// The name and message texts of a code ("" outside 1 to 15).
const char *DomBind_ExceptionName(int32_t code);
const char *DomBind_ExceptionMessage(int32_t code);
// Receiver guards (the start hooks of the host method rows): extra is the
// method's name row. They leave an exception pending when the call may not go on.
void DomBind_CheckBrowserReceiver(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack,
                                  intptr_t extra);
void DomBind_CheckDomReceiver(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack,
                              intptr_t extra);
void DomBind_CheckStyleReceiver(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack,
                                intptr_t extra);
// The access check's modes: put (also delete and the read-only query),
// get and call. 1 allowed, 0 refused (dom_hostops.cpp).
enum : int32_t { ACCESS_PUT = 0, ACCESS_GET = 1, ACCESS_CALL = 2 };
int DomBind_CheckAccess(ScriptContextHandle ctx, int32_t obj, int32_t mode, const KeywordRow *row);
// The host hook words of the DomBinding, by index; all empty (the default
// paths) in this system. The access hook has DomBind_CheckAccess's form.
enum : int32_t {
    BIND_HOOK_CLASS_NAME = 0, BIND_HOOK_TYPEOF = 1, BIND_HOOK_ACCESS = 2, BIND_HOOK_VIEW_SETUP = 3,
    BIND_HOOK_VIEW_TEARDOWN = 4, BIND_HOOK_VIEW_DATA = 5, BIND_HOOK_COOKIE = 6, BIND_HOOK_REFERRER = 7,
    BIND_HOOK_REFERRER_DATA = 8, BIND_HOOK_COUNT = 9,
};
static_assert(sizeof(DomBinding::hooks) / sizeof(intptr_t) == BIND_HOOK_COUNT, "a word for every hook");
typedef int (*DomAccessHook)(ScriptContextHandle ctx, int32_t obj, int32_t mode, const KeywordRow *row);

// ---------------------------------------------------------------- records and wrappers

// A binding record (a node body of DomBinding::records).
struct BindingRecord;
typedef void (*BindingRecordRelease)(DomBinding *binding, int32_t id, BindingRecord *record);
struct BindingRecord {
    DocumentFrame *frame;
    PageDocument *document;                  // set when the frame's window object is bound
    DocumentBinding *db;                     // null for records made for another view's proxies
    uint32_t flags;                          // RECORD_*
    int32_t refs;
    BindingRecordRelease release;            // or null
};

// The host words of a host object, kept in its internal value.
struct HostWords {
    DocumentBinding *db;
    void *entry;                             // its wrapper entry, or null
    int32_t record;                          // binding record id, or 0
    int32_t iface;                           // InterfaceId
};
// Reads and writes the host words (an object that is not a host object reads all 0).
HostWords DomBind_HostWords(ScriptEngine *engine, int32_t obj);
void DomBind_SetHostWords(ScriptEngine *engine, int32_t obj, const HostWords *words);

// A wrapper entry: the common head, then the key words by kind.
struct WrapperEntry {
    int16_t kind;                            // WRAP_*
    int16_t key_flag;
    int32_t object;                          // 0 while making
    uint32_t link;                           // bucket chain (the hash's element id)
    intptr_t key[3];                         // compared words, by kind
    intptr_t extra[6];                       // the kind's other fields (collection records, caches)
};

// The per-view record (inside the ScriptAdapterInstance).
struct DocumentBinding {
    uint32_t flags;                          // DOCBIND_*
    NodeHeap entries;                        // wrapper entries and collection caches
    DomBinding *binding;
    ScriptEngine *engine;
    ScriptRealmHandle realm;
    DocumentFrame *frame;                    // set when the window object is bound
    void *instance;                          // the owning ScriptAdapterInstance
    int32_t window_record;
    ScriptString empty_string;
    Atom origin;                             // effective origin (document.domain may replace it)
    Atom first_origin;                       // never replaced
    int32_t keyed_node;                      // node of the engine context's record tree
    int32_t task_node;                       // node of the binding-record store
    int32_t last_task;
    HashTable hash;                          // the wrapper hash (grows as it fills)
    uint32_t *buckets;                       // fixed block of bucket heads
    int32_t bucket_count;                    // WRAPPER_HASH_FIRST_BUCKETS at first
    int32_t entry_count;
    int32_t pinned;                          // object index or 0
};

// Binding records.
int32_t DomBind_NewRecord(DomBinding *binding, DocumentFrame *frame);
int32_t DomBind_FindRecord(DomBinding *binding, DocumentFrame *frame);
void DomBind_ReleaseRecord(DomBinding *binding, int32_t record, int32_t delta);
BindingRecord *DomBind_Record(DomBinding *binding, int32_t record);   // locked-free view (pinned pages)
PageDocument *DomBind_RecordDocument(DomBinding *binding, int32_t record);
DocumentBinding *DomBind_RecordBinding(DomBinding *binding, int32_t record);
// The script view of a frame (started on demand), or null.
DocumentBinding *DomBind_FrameBinding(DocumentFrame *frame);

// Views.
[[nodiscard]] int DomBind_InitDocument(DocumentBinding *db, DomBinding *binding, ScriptEngine *engine,
                                       ScriptRealmHandle realm, PageDocument *document, void *instance);
void DomBind_TeardownDocument(DocumentBinding *db);

// Wrappers: an object index, or 0 after setting the context's error.
int32_t DomBind_WrapNode(DocumentBinding *db, ScriptContextHandle ctx, const WrapperEntry *key, int32_t record,
                         int32_t entry_size, int32_t iface, ScriptValue *out);
int32_t DomBind_NodeInterface(PageDocument *document, void *node);
int32_t DomBind_WrapDocumentNode(DomBinding *binding, ScriptContextHandle ctx, int32_t record, void *node,
                                 int32_t key_flag, int32_t iface, ScriptValue *out);
int32_t DomBind_WindowObject(DocumentBinding *db, ScriptContextHandle ctx, int32_t obj, ScriptValue *out,
                             DocumentFrame *frame, int bind);
int32_t DomBind_WindowProxy(DocumentBinding *db, ScriptContextHandle ctx, int32_t record, int32_t iface);
int32_t DomBind_ResolveWindowProxy(ScriptContextHandle ctx, int32_t proxy, int32_t *window_out);
int32_t DomBind_WindowForFrame(ScriptContextHandle ctx, int32_t window, DocumentFrame *target, ScriptValue *out);
int32_t DomBind_PrototypeChain(DomBinding *binding, ScriptContextHandle ctx, int32_t record, int32_t iface);
int32_t DomBind_PrototypeObject(DocumentBinding *db, ScriptContextHandle ctx, int32_t record, int32_t iface,
                                int32_t *out);
int32_t DomBind_InterfaceObject(DomBinding *binding, ScriptContextHandle ctx, int32_t record, int32_t iface);
// The function object of a method row (no constructor: no "prototype", new
// throws) or of an interface's constructor, made once per view and name.
int32_t DomBind_MethodFunction(ScriptContextHandle ctx, DomBinding *binding, int32_t record, int32_t iface,
                               const DomName *name, const HostMethodRow *method, int constructor);
int32_t DomBind_WrapAttr(DomBinding *binding, ScriptContextHandle ctx, int32_t record, int32_t owner,
                         Atom ns, Atom prefix, Atom local_name, ScriptString value);
int DomBind_AttrKey(ScriptEngine *engine, int32_t obj, int32_t *owner, Atom *ns, Atom *prefix, Atom *local_name,
                    ScriptString *value);
int32_t DomBind_WrapSubObject(DocumentBinding *db, ScriptContextHandle ctx, int32_t owner, intptr_t sub_key,
                              int on, int32_t iface, ScriptValue *out);
int32_t DomBind_WrapCollection(DomBinding *binding, ScriptContextHandle ctx, int32_t owner,
                               const KeywordRow *defining, intptr_t filter, int key_flag, int32_t iface,
                               ScriptValue *out);
int32_t DomBind_WrapNamedCollectionNS(DomBinding *binding, ScriptContextHandle ctx, int32_t owner,
                                      const KeywordRow *defining, Atom ns, Atom local_name, int32_t iface);
int32_t DomBind_WrapNamedCollection(DomBinding *binding, ScriptContextHandle ctx, int32_t owner,
                                    const KeywordRow *defining, Atom name, int key_flag, int32_t iface,
                                    ScriptValue *out);
int32_t DomBind_AttributesOf(ScriptContextHandle ctx, int32_t obj, ScriptValue *out);
int32_t DomBind_WrapIndexedItem(DomBinding *binding, ScriptContextHandle ctx, int32_t owner, int32_t index,
                                int32_t iface, ScriptValue *out);
int32_t DomBind_ExternalObject(DocumentBinding *db, ScriptContextHandle ctx, int32_t record, ScriptValue *out);
int32_t DomBind_FrameDocumentObject(DomBinding *binding, ScriptContextHandle ctx, int32_t window, int32_t iface,
                                    ScriptValue *out);
void DomBind_ReleaseKey(ScriptEngine *engine, WrapperEntry *entry);
void DomBind_InvalidateCollection(DomBinding *binding, PageDocument *document, void *first, void *second);
// A wrapper entry of this view with an object, or null (no allocation).
WrapperEntry *DomBind_FindEntry(DocumentBinding *db, const WrapperEntry *key);

// Object resolution.
int DomBind_IsLiveNodeObject(ScriptEngine *engine, int32_t obj);
int DomBind_ObjectDocument(ScriptEngine *engine, int32_t obj, PageDocument **document_out);
int DomBind_ObjectNode(ScriptEngine *engine, int32_t obj, PageDocument **document_out, void **node_out);
int DomBind_ObjectNodeChecked(ScriptEngine *engine, int32_t obj, PageDocument **document_out, void **node_out,
                              DocumentBinding **db_out, int32_t *iface_out);
int DomBind_InsertableNodes(ScriptEngine *engine, int32_t obj, PageDocument **document_out, void **first_out,
                            void **last_out);
void *DomBind_ObjectOwnerNode(ScriptEngine *engine, int32_t obj);
int32_t DomBind_NodeLayout(ScriptEngine *engine, int32_t obj, PageView **view_out, void **layout_out);
int32_t DomBind_NodeLayoutView(ScriptContextHandle ctx, int32_t obj, void **layout_view_out, void **layout_out);
int DomBind_HasAttributesObject(ScriptContextHandle ctx, int32_t obj);
int32_t DomBind_AttributesObject(ScriptContextHandle ctx, int32_t obj);
int32_t DomBind_ArgHostObject(ScriptValueStack *stack, int32_t index, int32_t *obj_out);
int DomBind_ArgStringOrNull(ScriptContextHandle ctx, ScriptValueStack *stack, int32_t index, ScriptString *out);
int DomBind_ObjectFrame(ScriptEngine *engine, int32_t obj, DocumentFrame **frame_out);
int32_t DomBind_ProxyFrame(ScriptEngine *engine, int32_t obj, DocumentFrame **frame_out);
// Same origin of two origin Atoms (scheme, host and port).
int DomBind_SameOrigin(Atom a, Atom b);

// Checkers of the records (tests call them): 1 sound, 0 not.
int DomBind_CheckBinding(const DomBinding *binding);
int DomBind_CheckDocumentBinding(DocumentBinding *db);

// Store helpers (object store and wrappers).
enum : int32_t {
    WRAPPER_HASH_MAX_BUCKETS = 1 << 20,      // the wrapper hash stops growing here (chains grow instead)
    WRAPPER_HASH_LOAD = 2,                   // grows once entries outnumber buckets this many times
    PROTOTYPE_CHAIN_MAX = 64,                // interface parents followed at most
};
// The first record of the frame carrying none of the flags, its count
// raised, else a new record (0 out of memory).
int32_t DomBind_FindRecordWithout(DomBinding *binding, DocumentFrame *frame, uint32_t flags);
// Every record of the frame: document gone, and window gone with the switch.
void DomBind_MarkFrameRecords(DomBinding *binding, DocumentFrame *frame, int window_gone);
// Calls each for every live record (of the document, or of any with null); answers the count.
int32_t DomBind_EachLiveRecord(DomBinding *binding, PageDocument *document,
                               void (*each)(DomBinding *binding, int32_t id, BindingRecord *record, void *context),
                               void *context);
// The finalize of inert objects: drops the binding-record reference an
// object kept when its view was torn down.
void DomBind_FinalizeInert(ScriptEngine *engine, int32_t obj);
// The hash of an entry's key and the equality of two keys of one kind.
uint32_t DomBind_EntryHash(const WrapperEntry *entry);
int DomBind_CompareKeys(const WrapperEntry *a, const WrapperEntry *b);

// ---------------------------------------------------------------- host class operations (dom_hostops.cpp)

// Whether a host object may be used by the running view (node objects:
// live wrappers or host instances; interface objects; prototype objects),
// and whether it is of that very view.
void DomBind_ObjectAccess(ScriptContextHandle ctx, int32_t obj, int *usable, int *same_view);
void DomBind_InterfaceObjectAccess(ScriptContextHandle ctx, int32_t obj, int *usable, int *same_view);
void DomBind_PrototypeAccess(ScriptContextHandle ctx, int32_t obj, int *usable, int *same_view);
// Node-object slots.
int DomBind_NodeGet(ScriptContextHandle ctx, int32_t obj, Atom atom, ScriptValue *out);
int DomBind_NodePut(ScriptContextHandle ctx, int32_t obj, Atom atom, const ScriptValue *value, uint32_t attributes);
int DomBind_NodeFlags(ScriptContextHandle ctx, int32_t obj, Atom atom, uint32_t *out);
int DomBind_NodeHasOwn(ScriptContextHandle ctx, int32_t obj, Atom atom, int mode);
int DomBind_NodeDelete(ScriptContextHandle ctx, int32_t obj, Atom atom);
int DomBind_DefaultValue(ScriptContextHandle ctx, int32_t obj, int32_t hint, int32_t phase);
int DomBind_NodeEnumerate(ScriptContextHandle ctx, int32_t obj, ScriptIterator *iterator, Atom *out);
int DomBind_NodeApply(ScriptContextHandle ctx, int32_t obj, Atom atom, ScriptUpdateFn callback, void *argument1,
                      void *argument2);
// Window-proxy slots; ProxyTarget (slot 9) gives the proxy's window or 0.
int DomBind_ProxyGet(ScriptContextHandle ctx, int32_t obj, Atom atom, ScriptValue *out);
int DomBind_ProxyPut(ScriptContextHandle ctx, int32_t obj, Atom atom, const ScriptValue *value, uint32_t attributes);
int DomBind_ProxyFlags(ScriptContextHandle ctx, int32_t obj, Atom atom, uint32_t *out);
int DomBind_ProxyHas(ScriptContextHandle ctx, int32_t obj, Atom atom, int mode);
int DomBind_ProxyDelete(ScriptContextHandle ctx, int32_t obj, Atom atom);
int DomBind_ProxyDefaultValue(ScriptContextHandle ctx, int32_t obj, int32_t hint, int32_t phase);
int32_t DomBind_ProxyTarget(ScriptContextHandle ctx, int32_t obj);
int DomBind_ProxyEnumerate(ScriptContextHandle ctx, int32_t obj, ScriptIterator *iterator, Atom *out);
// The call slot of host functions: a window-proxy receiver becomes its window.
void DomBind_HostCall(ScriptContextHandle ctx, int32_t self, int32_t function, ScriptValueStack *stack);
// Interface objects (class 17).
int DomBind_InterfaceGet(ScriptContextHandle ctx, int32_t obj, Atom atom, ScriptValue *out);
int DomBind_InterfacePut(ScriptContextHandle ctx, int32_t obj, Atom atom, const ScriptValue *value,
                         uint32_t attributes);
int DomBind_InterfaceHas(ScriptContextHandle ctx, int32_t obj, Atom atom, int mode);
int DomBind_InterfaceDelete(ScriptContextHandle ctx, int32_t obj, Atom atom);
// A row of NodeConstantTable whose owner is the interface object's InterfaceId: 1 with its value.
struct NodeConstantRow { KeywordRow key; int32_t owner; int32_t value; };
enum : int32_t { NODE_CONSTANT_ROWS = 12 };
const KeywordRow *DomBind_FindNodeConstant(const char *name, int32_t length);
int DomBind_NodeConstant(ScriptContextHandle ctx, int32_t obj, Atom atom, ScriptValue *out);
// Prototype objects (class 18).
int DomBind_PrototypeGet(ScriptContextHandle ctx, int32_t obj, Atom atom, ScriptValue *out);
int DomBind_PrototypePut(ScriptContextHandle ctx, int32_t obj, Atom atom, const ScriptValue *value,
                         uint32_t attributes);
int DomBind_PrototypeFlags(ScriptContextHandle ctx, int32_t obj, Atom atom, uint32_t *out);
int DomBind_PrototypeHas(ScriptContextHandle ctx, int32_t obj, Atom atom, int mode);
int DomBind_PrototypeDelete(ScriptContextHandle ctx, int32_t obj, Atom atom);
int DomBind_PrototypeEnumerate(ScriptContextHandle ctx, int32_t obj, ScriptIterator *iterator, Atom *out);
// Named items of documents and forms and the members of plug-in elements:
// "not found" (0 / BIND_ABSENT) until those are offered.
int DomBind_GetCollectionProperty(ScriptContextHandle ctx, int32_t obj, Atom atom, ScriptValue *out);
int32_t DomBind_SetCollectionProperty(ScriptContextHandle ctx, int32_t obj, Atom atom, const ScriptValue *value);
int32_t DomBind_CollectionPropertyFlags(ScriptContextHandle ctx, int32_t obj, Atom atom, uint32_t *out);
int32_t DomBind_PluginElementGet(ScriptContextHandle ctx, int32_t obj, Atom atom, ScriptValue *out);
int32_t DomBind_PluginElementPut(ScriptContextHandle ctx, int32_t obj, Atom atom, const ScriptValue *value);
int32_t DomBind_PluginElementFlags(ScriptContextHandle ctx, int32_t obj, Atom atom, uint32_t *out);
// Fill a class row's slots with the operations above.
void DomBind_SetNodeSlots(ScriptClass *row);
void DomBind_SetProxySlots(ScriptClass *row);
void DomBind_SetInterfaceSlots(ScriptClass *row);
void DomBind_SetPrototypeSlots(ScriptClass *row);

// ---------------------------------------------------------------- wrapper collection (dom_collect.cpp)

// The three collector slots of the node-object row (root test, mark,
// finalize) and the finalize of the window-proxy row.
int DomBind_IsHostRoot(ScriptEngine *engine, int32_t obj);
void DomBind_MarkWrapper(ScriptEngine *engine, int32_t obj);
void DomBind_FinalizeWrapper(ScriptEngine *engine, int32_t obj);
void DomBind_FinalizeProxy(ScriptEngine *engine, int32_t obj);
// 1 when the document holds the node (its wrappers are roots).
int DomBind_NodeHeld(PageDocument *document, void *node, int standalone);
struct DocumentTree;
// Marks the wrapper of the next wrapped node after node in its detached
// subtree (document order, round from the top): the subtree's ring.
void DomBind_MarkSubtreeRing(DocumentBinding *db, ScriptEngine *engine, DocumentTree *tree, void *node,
                             int32_t record, int standalone);
// Marks the functions held by the node's event-handler records (node null:
// the window's, on the document's root element).
void DomBind_MarkHandlers(ScriptEngine *engine, DocumentFrame *frame, void *node);
// The object of the node's wrapper under the record (root 1: the node taken
// as the document object), or 0.
int32_t DomBind_FindNodeWrapper(DocumentBinding *db, void *node, int32_t record, int root);
// The end of a detached subtree's wrappers, asked by the finalize of the
// dying wrapper (object `dying`): the others are cut loose, every entry
// goes, the subtree is parked under the removal root and the record loses
// one reference per wrapper. A subtree wrapper that survives the pass
// keeps the subtree: then only the dying wrapper's entry goes.
void DomBind_ReleaseSubtree(DocumentBinding *db, ScriptEngine *engine, PageDocument *document, int32_t record,
                            void *node, int32_t dying);

// ---------------------------------------------------------------- value conversions (dom_convert.cpp)

// A growable array of values in one movable block (whole growth units).
struct ScriptValueList {
    int32_t element_size;                    // sizeof(ScriptValue)
    int32_t count;
    int32_t most;                            // largest count reached
    int32_t unit;                            // growth unit in bytes
    HeapHandle block;
};
// A new string of the bytes stored (as the engine's temporary) in *out:
// 1, or 0 with *out undefined and the context out of memory.
int DomBind_StringResult(ScriptContextHandle ctx, ScriptValue *out, const char *bytes, int32_t length);
int DomBind_SaveArguments(ScriptContextHandle ctx, ScriptValueList *list, ScriptValueStack *arguments);
void DomBind_FreeValueList(ScriptValueList *list);
ScriptContextHandle DomBind_PrepareCallback(ScriptRealmHandle realm, int32_t function, ScriptValueList *list);
// The first argument, a node object, as XML text: BIND_DONE, BIND_NOT_APPLICABLE,
// BIND_PENDING or BIND_NO_MEMORY.
int32_t DomBind_SerializeNodeArg(ScriptContextHandle ctx, ScriptValueStack *arguments, ScriptString *out);
// The checker of a value list (tests call it): 1 sound, 0 not.
int DomBind_CheckValueList(const ScriptValueList *list);

// ---------------------------------------------------------------- reflected attributes (dom_reflect.cpp)

// Each takes the running context and the element's object; value receives
// the result on get (nonzero) and gives the new value on set (0). 1 done,
// 0 failed (the context holds why: out of memory, pending, an exception).
// `attr` is a row of HtmlAttributeTable.
int32_t DomBind_AttrText(ScriptContextHandle ctx, int32_t obj, int32_t attr, ScriptString *out);
int DomBind_ReflectString(ScriptContextHandle ctx, int32_t obj, int32_t attr, ScriptValue *value, int get);
int DomBind_ReflectUrl(ScriptContextHandle ctx, int32_t obj, int32_t attr, ScriptValue *value, int get, int base);
int DomBind_ReflectInt(ScriptContextHandle ctx, int32_t obj, int32_t attr, ScriptValue *value, int get);
int DomBind_AttrIntByName(ScriptContextHandle ctx, int32_t obj, const char *name, int32_t length,
                          ScriptValue *value, int get);
int DomBind_ReflectBool(ScriptContextHandle ctx, int32_t obj, int32_t attr, ScriptValue *value, int get);
int DomBind_ReflectColor(ScriptContextHandle ctx, int32_t obj, int32_t attr, ScriptValue *value, int get);
int DomBind_ReflectLength(ScriptContextHandle ctx, int32_t obj, const char *name, int32_t length, int height,
                          ScriptValue *value);
int DomBind_AncestorOfType(ScriptContextHandle ctx, int32_t obj, int32_t element_type, ScriptValue *value);
int DomBind_FirstTextChild(ScriptContextHandle ctx, int32_t obj, ScriptValue *value);
int DomBind_SelectIndexValue(ScriptContextHandle ctx, int32_t obj, const KeywordRow *row, ScriptValue *value, int get);
int DomBind_OptionSelected(ScriptContextHandle ctx, int32_t obj, const KeywordRow *row, ScriptValue *value, int get);
int DomBind_InputChecked(ScriptContextHandle ctx, int32_t obj, const KeywordRow *row, ScriptValue *value, int get);
int DomBind_ControlValue(ScriptContextHandle ctx, int32_t obj, int32_t iface, const KeywordRow *row,
                         ScriptValue *value, int get);
// The tree keeps attribute values as the markup wrote them, character
// references and all. Scripts read them decoded (a new string, null when
// memory runs out; raw must stay in place), and a script's value is stored
// with each "&" written as "&amp;", so that every reader decodes it back.
ScriptString DomBind_AttrValueString(const DocumentTree *tree, const char *raw, int32_t length);
int32_t DomBind_StoreAttribute(PageDocument *pd, void *element, const char *uri, int32_t uri_length,
                               const char *prefix, int32_t prefix_length, const char *local, int32_t local_length,
                               const char *value, int32_t value_length, const OriginRecord *origin);
// Tree attribute writes: the tree's answer (BIND_DONE, BIND_REFUSED, ...);
// a failure other than BIND_REFUSED leaves the context out of memory.
int32_t DomBind_SetAttrText(ScriptContextHandle ctx, int32_t obj, int32_t attr, const char *bytes, int32_t length);
int32_t DomBind_SetAttrValue(ScriptContextHandle ctx, int32_t obj, int32_t attr, const ScriptValue *value);
int32_t DomBind_RemoveAttr(ScriptContextHandle ctx, int32_t obj, int32_t attr);
int32_t DomBind_SetAttrByName(ScriptContextHandle ctx, int32_t obj, const char *name, int32_t length,
                              ScriptString value);
int32_t DomBind_SetAttrNS(ScriptContextHandle ctx, int32_t obj, Atom ns, Atom prefix, Atom local_name,
                          ScriptString value);
int DomBind_DocumentTitle(ScriptContextHandle ctx, int32_t obj, DocumentFrame *frame, ScriptValue *value, int get);
// The absolute URL of a node's href (one reference for the caller; the
// empty atom when none): BIND_DONE, BIND_PENDING or BIND_NO_MEMORY.
int32_t DomBind_ResolvedHref(ScriptContextHandle ctx, int32_t obj, Atom *out);
// Reflection of the attribute named name (ASCII case ignored), read with
// the first letter upper-cased when upper is set: 1 done, 0 failed.
int DomBind_ReflectNamed(ScriptContextHandle ctx, int32_t obj, const char *name, int32_t length, ScriptValue *value,
                         int get, int upper);
// The accessor of every reflected property row of the DOM group (dom_accessors.cpp).
int DomBind_ReflectAccessor(ScriptContextHandle ctx, DocumentBinding *db, int32_t obj, int32_t iface,
                            const KeywordRow *row, ScriptValue *value, int get);

// ---------------------------------------------------------------- attribute nodes and node operations (dom_attr_nodes.cpp, dom_node_ops.cpp)

int DomBind_AttrNodeName(ScriptContextHandle ctx, int32_t attr, ScriptValue *value);
int DomBind_AttrNodeValue(ScriptContextHandle ctx, int32_t attr, ScriptValue *value, int get, int upper);
int DomBind_AttrByName(ScriptContextHandle ctx, int32_t obj, const char *name, int32_t length, ScriptValue *value,
                       int get, int upper);
int DomBind_SetAttrNode(ScriptContextHandle ctx, int32_t obj, ScriptValueStack *arguments, ScriptValue *out);
int32_t DomBind_ReapplyAttrNode(ScriptContextHandle ctx, int32_t attr);
// 1 with the prefix and local name interned (references for the caller), or 0.
int DomBind_CheckQualifiedName(const char *ns, int32_t ns_length, const char *name, int32_t length, Atom *prefix,
                               Atom *local_name);
int32_t DomBind_CreateElementObject(ScriptContextHandle ctx, int32_t document, const char *name, int32_t length,
                                    void **node_out, int32_t *obj_out);
int32_t DomBind_ParseElementObject(ScriptContextHandle ctx, int32_t document, const char *markup, int32_t length,
                                   int32_t *obj_out);
int32_t DomBind_CreateComment(ScriptContextHandle ctx, int32_t document, const char *text, int32_t length,
                              int32_t *obj_out);
int32_t DomBind_CreateCData(ScriptContextHandle ctx, int32_t document, const char *text, int32_t length,
                            int32_t *obj_out);
int32_t DomBind_CloneNodeObject(ScriptContextHandle ctx, int32_t document, int32_t source, int deep, int32_t *obj_out);
int32_t DomBind_ImportNodeObject(ScriptContextHandle ctx, int32_t document, int32_t source, int deep,
                                 int32_t *obj_out);
int32_t DomBind_AppendText(ScriptContextHandle ctx, int32_t obj, const char *text, int32_t length);
int32_t DomBind_EditText(ScriptContextHandle ctx, int32_t obj, int32_t offset, int32_t count, const char *text,
                         int32_t length);
int32_t DomBind_SplitText(ScriptContextHandle ctx, int32_t obj, int32_t offset, int32_t *obj_out);
int32_t DomBind_NewBoxObject(ScriptContextHandle ctx, const int32_t box[6], ScriptValue *out);

// The namespaces the qualified-name check knows, and the bounds of
// element markup (createElement with a tag's text).
inline constexpr char DOM_XML_NAMESPACE[] = "http://www.w3.org/XML/1998/namespace";
inline constexpr char DOM_XMLNS_NAMESPACE[] = "http://www.w3.org/2000/xmlns/";
enum : int32_t { ELEMENT_MARKUP_ATTRIBUTES_MAX = 256, ELEMENT_MARKUP_BYTES_MAX = 1 << 20 };
// The six integers of a box object, in property order.
enum : int32_t { BOX_OBJECT_FIELDS = 6 };
// Answers of the functions above. The Attr functions and AttrByName: 1
// done, 0 failed (the context holds why); values read carry one reference.
// SetAttrNode: 1 with the replaced Attr or null in *out, 0 with TypeError,
// DOMException 10 or 4 raised or the context out of memory; ReapplyAttrNode
// passes the tree's answer on. The node operations: BIND_DONE, BIND_PENDING
// (the context paused; call again), BIND_BAD_ARGUMENT (TypeError or the
// DOMException raised: 5 for a bad name or markup, 1 for an offset or count
// out of range, 9 for a refused import), BIND_REFUSED (a clone the
// document refuses; nothing raised) or BIND_NO_MEMORY. Text arguments stay
// in place for the call (callers lock them); the document gets them up to
// the first NUL byte.

// ---------------------------------------------------------------- the page module

struct ScriptAdapterInstance {
    ScriptAdapter *adapter;
    ScriptRealmHandle realm;                 // 0 until started
    DocumentBinding db;
    PageView *view;
};

// The 23 operations, in slot order.
struct ScriptAdapterOps {
    int (*create_engine)(ScriptAdapter *a, PluginRegistry *plugins);
    int (*set_value)(ScriptAdapter *a, int32_t id, HeapHandle value);
    void (*shutdown)(ScriptAdapter *a);
    void (*free_engine)(ScriptAdapter *a);
    void (*frame_released)(ScriptAdapter *a, DocumentFrame *frame, int window_gone);
    void (*node_is_unwrapped)(ScriptAdapter *a, PageDocument *document, void *node, int *unwrapped);
    void (*nodes_changed)(ScriptAdapter *a, PageDocument *document, void *first, void *second);
    int32_t (*run_timers)(ScriptAdapter *a);
    int32_t (*tick)(ScriptAdapter *a);
    int (*start_view)(ScriptAdapterInstance *in, void *tree, PageDocument *document, DocumentFrame *frame);
    ScriptContextHandle (*compile)(ScriptAdapterInstance *in, const char *bytes, int32_t length,
                                   const int32_t *options);
    int32_t (*compile_typed)(ScriptAdapterInstance *in, const char *bytes, int32_t length, const int32_t *options,
                             ScriptContextHandle *out);
    int32_t (*next_run)(ScriptAdapterInstance *in);
    int32_t (*run_slice)(ScriptAdapterInstance *in, ScriptContextHandle ctx);
    void (*free_context)(ScriptAdapterInstance *in, ScriptContextHandle ctx);
    void (*stop_view)(ScriptAdapterInstance *in);
    int32_t (*make_event)(ScriptAdapterInstance *in, PageEvent *event);
    void (*release_event)(ScriptAdapterInstance *in, int32_t event_object);
    ScriptContextHandle (*prepare_handler_call)(ScriptAdapterInstance *in, const char *bytes, int32_t length,
                                                const int32_t *options, int32_t function, void *job);
    void (*handler_done)(ScriptAdapterInstance *in, ScriptContextHandle ctx, PageEvent *event);
    int (*is_running)(ScriptAdapterInstance *in, ScriptContextHandle ctx);
    void (*unpin_object)(ScriptAdapterInstance *in, int32_t obj);
    void (*cancel_view)(ScriptAdapterInstance *in);
};

struct ScriptAdapter {
    int32_t module_id;                       // SCRIPT_MODULE_ID
    DomBinding binding;
    EngineContext *context;
    uint32_t budget_ms;                      // SCRIPT_RUN_BUDGET_MS
    ScriptAdapterOps ops;
};

// The block the module owns: the adapter and the engine beside it.
struct ScriptModuleBlock;
void ScriptAdapter_Install(ScriptAdapter *adapter, EngineContext *context);
ScriptEngine *ScriptAdapter_Engine(ScriptAdapter *adapter);
// The module's block (fixed, zeroed, the adapter installed over context),
// or null when out of memory; FreeBlock frees the engine when made, then
// the block.
ScriptAdapter *ScriptAdapter_NewBlock(EngineContext *context);
void ScriptAdapter_FreeBlock(ScriptAdapter *adapter);

int ScriptAdapter_CreateEngine(ScriptAdapter *a, PluginRegistry *plugins);
int ScriptAdapter_SetValue(ScriptAdapter *a, int32_t id, HeapHandle value);
void ScriptAdapter_Shutdown(ScriptAdapter *a);
void ScriptAdapter_FreeEngine(ScriptAdapter *a);
void ScriptAdapter_FrameReleased(ScriptAdapter *a, DocumentFrame *frame, int window_gone);
void ScriptAdapter_NodeIsUnwrapped(ScriptAdapter *a, PageDocument *document, void *node, int *unwrapped);
void ScriptAdapter_NodesChanged(ScriptAdapter *a, PageDocument *document, void *first, void *second);
int32_t ScriptAdapter_RunTimers(ScriptAdapter *a);
int32_t ScriptAdapter_Tick(ScriptAdapter *a);
int ScriptAdapter_StartView(ScriptAdapterInstance *in, void *tree, PageDocument *document, DocumentFrame *frame);
ScriptContextHandle ScriptAdapter_Compile(ScriptAdapterInstance *in, const char *bytes, int32_t length,
                                          const int32_t *options);
int32_t ScriptAdapter_CompileTyped(ScriptAdapterInstance *in, const char *bytes, int32_t length,
                                   const int32_t *options, ScriptContextHandle *out);
int32_t ScriptAdapter_NextRun(ScriptAdapterInstance *in);
int32_t ScriptAdapter_RunSlice(ScriptAdapterInstance *in, ScriptContextHandle ctx);
void ScriptAdapter_FreeContext(ScriptAdapterInstance *in, ScriptContextHandle ctx);
void ScriptAdapter_StopView(ScriptAdapterInstance *in);
int32_t ScriptAdapter_MakeEvent(ScriptAdapterInstance *in, PageEvent *event);
void ScriptAdapter_ReleaseEvent(ScriptAdapterInstance *in, int32_t event_object);
ScriptContextHandle ScriptAdapter_PrepareHandlerCall(ScriptAdapterInstance *in, const char *bytes, int32_t length,
                                                     const int32_t *options, int32_t function, void *job);
void ScriptAdapter_HandlerDone(ScriptAdapterInstance *in, ScriptContextHandle ctx, PageEvent *event);
int ScriptAdapter_IsRunning(ScriptAdapterInstance *in, ScriptContextHandle ctx);
void ScriptAdapter_UnpinObject(ScriptAdapterInstance *in, int32_t obj);
void ScriptAdapter_CancelView(ScriptAdapterInstance *in);

// The engine core's load hook for "javascript:" URLs: 0 (or -6 out of
// memory) and *load_normally 1 to load as usual, 0 when the hook took it.
int32_t ScriptAdapter_JavascriptUrlHook(intptr_t load_context, DocumentFrame *target, DocumentFrame *requester,
                                        void *request, const OriginRecord *origin, int *load_normally);
// Who asked: the origin record of the job that runs the context on the object's frame.
int ScriptAdapter_ScriptOrigin(ScriptContextHandle ctx, int32_t obj, OriginRecord *out);
// The first element linked to a layout record, in document order, or null.
void *ScriptAdapter_FindElementByLayout(PageDocument *document, void *layout_record);

// ---------------------------------------------------------------- the module in the engine

// Binding flag word bit: document.all is offered (settings field 46).
enum : uint32_t { BINDING_DOCUMENT_ALL = 0x8 };
// The adapter of the engine's script module, or null.
struct PageModule;
ScriptAdapter *ScriptModule_Adapter(PageModule *module);

// ---------------------------------------------------------------- timers, host tasks and window script state

struct BrowserWindow;
struct EngineRequest;

// Window timer flags.
enum : uint16_t {
    TIMER_ONCE = 1, TIMER_REPEATING = 2, TIMER_FUNCTION = 4, TIMER_CODE = 8, TIMER_CLEARED = 16,
    TIMER_JOB_FINISHED = 32,
};
// A window timer: the data of an element of DomBinding::timers, kept in
// ascending order of remaining time (ties in order of insertion).
struct WindowTimer {
    DocumentBinding *db;                     // the view whose window made it
    ScriptRealmHandle realm;                 // that view's realm
    void *job;                               // its queued ScriptJobRecord, else null
    int32_t remaining;                       // ms
    uint16_t flags;                          // TIMER_*
    uint16_t running;                        // 1 while its job is queued
    int32_t period;                          // ms: the delay given
    int32_t id;                              // what the timer method answered
    union {
        ScriptValueList arguments;           // TIMER_FUNCTION: every argument of the call
        ScriptString code;                   // TIMER_CODE: the text (one reference)
    } callback;
};
// Bounds: timers the engine keeps at most (a page asking for more gets
// undefined), and the longest code text a timer keeps.
enum : int32_t { WINDOW_TIMERS_MAX = 1 << 16, TIMER_CODE_BYTES_MAX = 1 << 24 };

// The timer methods' bodies (natives call them with their this and
// stack): AddTimer answers the id (an integer) or undefined, RemoveTimer
// undefined, as the call's result; 1 done, 0 without a result: a
// conversion was started or the context's error is set.
int DomWindow_AddTimer(ScriptContextHandle ctx, int32_t window, ScriptValueStack *arguments, int repeating);
int DomWindow_RemoveTimer(ScriptContextHandle ctx, int32_t window, ScriptValueStack *arguments);
// Moves a timer to its place by its remaining time (set to `remaining`).
void DomBind_SortTimer(DomBinding *binding, int32_t timer, int32_t remaining);
// Counts the timers down and starts the one due timer (run-timers operation).
void DomBind_RunDueTimer(DomBinding *binding);
// Finishes and deletes timers; ms until the first is due, 0 due now,
// SCRIPT_NO_DELAY without timers (tick operation).
int32_t DomBind_TimerTick(DomBinding *binding);
// The completion of a timer's script job (a ScriptJobDone; argument: the timer id).
void DomBind_TimerJobDone(PageModuleSlot *module, void *context, intptr_t timer_id, void *job_node, int32_t result);
// The page view of a document binding's script instance, and the view's
// slot of the script module holding that instance (null when gone).
PageView *DomBind_ScriptView(DocumentBinding *db);
PageModuleSlot *DomBind_ScriptModuleSlot(DocumentBinding *db);
// Releases a timer's job and callback and removes it.
void DomBind_DeleteTimer(DomBinding *binding, int32_t timer);
// Deletes every timer of the view.
void DomBind_DeleteViewTimers(DomBinding *binding, DocumentBinding *db);
// A copy of the timer of that id (1), or 0 when there is none.
int DomBind_FindTimer(DomBinding *binding, int32_t id, WindowTimer *out);
// The checker of the timer list (tests call it): 1 sound, 0 not.
int DomBind_CheckTimers(DomBinding *binding);

// Host tasks: a node below the view's task node whose body starts with
// this head; the maker's data follows. Step: a result other than
// BIND_PENDING and HOST_TASK_WAITING ends the task; *delay the ms it asks
// to wait (SCRIPT_NO_DELAY none). Done hears the result (-1: cancelled).
struct HostTask;
typedef int32_t (*HostTaskStep)(DocumentBinding *db, int32_t task_id, HostTask *task, uint32_t deadline,
                                int32_t *delay);
typedef void (*HostTaskDone)(DocumentBinding *db, int32_t task_id, HostTask *task, int32_t result);
enum : uint32_t { HOST_TASK_DONE = 1 };
enum : int32_t { HOST_TASK_WAITING = -3, HOST_TASK_CANCELLED = -1, HOST_TASKS_MAX = 4096 };
struct HostTask {
    uint32_t flags;                          // HOST_TASK_DONE
    HostTaskStep step;
    HostTaskDone done;
};
// A new task of data_bytes after the head (zeroed), appended to the view's
// tasks: its id, or 0 out of memory or past HOST_TASKS_MAX. The engine is
// asked to schedule again at once.
int32_t DomBind_AddTask(DocumentBinding *db, HostTaskStep step, HostTaskDone done, int32_t data_bytes);
// The task's body (head and data), valid until the next allocation; copy in and out.
void DomBind_TaskData(DocumentBinding *db, int32_t task_id, void *out, int32_t bytes);
void DomBind_SetTaskData(DocumentBinding *db, int32_t task_id, const void *data, int32_t bytes);
// Steps the view's tasks within the budget (ms); the smallest delay asked, SCRIPT_NO_DELAY none.
int32_t DomBind_StepTasks(DocumentBinding *db, uint32_t budget);
// Ends every task with HOST_TASK_CANCELLED and frees them all.
void DomBind_CancelTasks(DocumentBinding *db);
// Tasks below the view's task node (done or not).
int32_t DomBind_TaskCount(DocumentBinding *db);
// The checker of a view's tasks (tests call it): 1 sound, 0 not.
int DomBind_CheckTasks(DocumentBinding *db);

// The window script state (engine/core/window_script_state.h) of a window.
// SetWindowState: 1, or 0 when not stored. The waiting context's view is
// the context's realm's view.
int DomBind_SetWindowState(BrowserWindow *window, ScriptContextHandle ctx, int32_t dialog, int text);
void DomBind_SetWindowFlags(BrowserWindow *window, uint32_t bits, int set);
int32_t DomBind_WindowStateKind(BrowserWindow *window, uint32_t mask);
intptr_t DomBind_ExchangeWindowValue(BrowserWindow *window, intptr_t value);
// The context the window's state waits for or was answered for, or null
// (a record goes with its context, so a named context is live).
ScriptContextHandle DomBind_WindowStateContext(BrowserWindow *window);
// The done callbacks of the dialog requests (11 to 13) and the open request (15).
void DomBind_DialogAnswered(EngineRequest *request);
void DomBind_OpenAnswered(EngineRequest *request);
// The window of a view (through its frame), or null.
BrowserWindow *DomBind_ViewWindow(DocumentBinding *db);
// A context of the view ends / the view stops: its window's state goes
// when it waits for that context / for a context of that view.
void DomBind_ContextFreed(DocumentBinding *db, ScriptContextHandle ctx);
void DomBind_ViewStateGone(DocumentBinding *db);

// ---------------------------------------------------------------- window methods (dom_window_methods.cpp)

// The natives of the rows of WindowMethodTable (wired in tools/gen/
// dom_names/functions.txt). Each has the ScriptNative form; a `this` that
// is not a live object of the row's kind gives undefined (null for open).
// The rows that only exist so that scripts find the names share one native
// (with home, since no home address is kept, and AddFavorite, since no
// add-favourite hook is installed).
void DomWindow_Nothing(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomWindow_Find(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomWindow_TaintEnabled(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomWindow_JavaEnabled(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomWindow_Version(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomWindow_Text(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomWindow_Alert(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomWindow_Confirm(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomWindow_Prompt(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomWindow_Open(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomWindow_Close(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomWindow_Back(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomWindow_Forward(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomWindow_Go(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomWindow_Assign(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomWindow_Replace(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomWindow_Reload(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomWindow_SetTimeout(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomWindow_SetInterval(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomWindow_ClearTimer(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomWindow_ScrollTo(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomWindow_ScrollBy(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomWindow_Focus(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomWindow_Stop(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomWindow_Refresh(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomWindow_SerializeToString(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);

// Location's two load modes.
enum : int32_t { LOCATION_REPLACE = 0, LOCATION_ASSIGN = 1 };
// Bound of the entries go("text") walks, and of the windows refresh walks.
enum : int32_t { HISTORY_WALK_MAX = 4096 };

struct BrowserWindow;
struct LoadRequest;
// Resolves the URL text against base in the source frame's charsets and
// asks for its load into the target frame (load flags: extra | 0x40000).
// 0, or BIND_NO_MEMORY after setting the out-of-memory error.
int32_t DomWindow_NavigateFrame(ScriptContextHandle ctx, int32_t self, DocumentFrame *target, DocumentFrame *source,
                                Atom base, uint32_t extra_flags, const char *text, int32_t length);
// assign (LOCATION_ASSIGN) and replace (LOCATION_REPLACE), and open into a
// named frame: argument 0 loaded into the location's frame.
int32_t DomWindow_LoadLocation(ScriptContextHandle ctx, int32_t self, ScriptValueStack *stack, int32_t mode);
// reload: argument 0 (stack null: none) picks the load flags.
int32_t DomWindow_ReloadFrame(ScriptContextHandle ctx, int32_t self, ScriptValueStack *stack);
// A move through the frame's window history; 0 reloads.
int32_t DomWindow_HistoryGo(ScriptContextHandle ctx, int32_t self, int32_t delta);
// alert, confirm and prompt (WINDOW_DIALOG_*): sets the result, or pauses
// the context until the answer is there.
void DomWindow_Dialog(ScriptContextHandle ctx, int32_t self, ScriptValueStack *stack, int32_t which);
// scrollTo (by 0) and scrollBy (by 1).
void DomWindow_ScrollFrame(ScriptContextHandle ctx, int32_t self, ScriptValueStack *stack, int by);

// ---------------------------------------------------------------- origins, URL parts and document writing

// DocumentBinding flag: the document's domain was set (its origin may be widened).
enum : uint32_t { DOCBIND_DOMAIN_SET = 0x2 };
enum : int32_t {
    DOMAIN_TEXT_MAX = 255,                   // longest domain a document may set
    URL_PART_TEXT_MAX = 1 << 20,             // longest URL a part's setter builds
    PAGE_NOT_WRITABLE = -10,                 // the document stream's answer: not open for writing
};
// URL part ids, in name order.
enum : int32_t {
    URL_PART_HASH = 0, URL_PART_HOST, URL_PART_HOSTNAME, URL_PART_HREF, URL_PART_PATHNAME, URL_PART_PORT,
    URL_PART_PROTOCOL, URL_PART_SEARCH, URL_PART_IDS,
};
// Same origin of two URLs: the text up to each one's path compared byte for
// byte. "about:blank" (either side) equals nothing: 1 same, 0 not.
int DomBind_SameOrigin(EngineContext *context, Atom a, Atom b);
// The URL a page's origin and cookies count by: for a page out of a web
// archive the archive's own URL (the URL its part claims is only a name
// inside the archive), else `url`. Borrowed: valid while `load` lives.
Atom DomBind_OriginUrl(const LoadHandle *load, Atom url);
// The host of the view's effective origin as a string ("" without one): 0, or -6.
int DomBind_GetDomain(ScriptContextHandle ctx, DocumentBinding *db, ScriptValue *out);
// Widens the effective origin to a parent domain of its host (never a single
// label or a public suffix): 0 done or unchanged, -1 refused, -6 out of memory.
int DomBind_SetDomain(DocumentBinding *db, const char *domain, int32_t length);
int DomBind_DomainAccessor(ScriptContextHandle ctx, DocumentBinding *db, int32_t obj, int32_t iface,
                           const KeywordRow *row, ScriptValue *value, int get);
// The URL_PART_* id of a part name, or -1.
int32_t DomBind_UrlPartId(const char *name, int32_t length);
// Get: *value becomes the part as a string (fallback stands for an absent
// fragment), null answered. Set: the value converted to a string replaces
// the part; answers the new URL text, or null after setting the context's error.
HandleString DomBind_UrlPart(ScriptContextHandle ctx, EngineContext *context, int32_t part, Atom url,
                             const char *fallback, int32_t fallback_length, ScriptValue *value, int get);
// The document stream: write and writeln at the running script's place, open
// with a content-type id, and the wait for a frame's load (0, or -2 waiting).
struct LoadHandle;
struct FormRecord;
void DomBind_DocumentWrite(ScriptContextHandle ctx, int32_t document, ScriptValueStack *arguments, int newline);
void DomBind_DocumentOpen(ScriptContextHandle ctx, int32_t document, int32_t content_type);
int32_t DomBind_WaitForFrameLoad(ScriptContextHandle ctx, int32_t obj, LoadHandle *load);
// Form submit (switch 1) and reset of a form object: 0, or -2 while its node is pending.
int32_t DomBind_FormSubmitReset(ScriptContextHandle ctx, int32_t form, int submit);
void DomBind_SubmitForm(PageView *view, FormRecord *form, const OriginRecord *origin);
// The method rows.
void DomBind_WriteMethod(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomBind_WritelnMethod(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomBind_OpenMethod(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomBind_CloseMethod(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomBind_SubmitMethod(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomBind_ResetMethod(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);

// ---------------------------------------------------------------- DOM events (dom_events.cpp)

struct FocusItem;
struct LayoutView;
struct NodeData;
struct RecordNode;
struct ScriptAdapterInstance;

// Interface classes of event types: which properties an Event object gets.
enum : int32_t {
    EVENT_CLASS_NONE = 0, EVENT_CLASS_MOUSE = 1, EVENT_CLASS_KEY = 2, EVENT_CLASS_UI = 3, EVENT_CLASS_HTML = 4,
    EVENT_CLASS_PLAIN = 5,
};
// Page-event flag: a handler's returnValue asked to cancel; the call's
// completion turns it into EVENT_PREVENTED.
enum : uint32_t { EVENT_RETURN_CANCELLED = 0x10 };
// NodeData flag of listener and handler records: the record is the
// document's (or the window's), held by the document's root element.
enum : uint16_t { ND_DOCUMENT_LEVEL = 0x1000 };
// Script clicks: the detail word carrying their nesting depth, and the
// depth at which no more are posted.
enum : int32_t { CLICK_DEPTH_WORD = 12, CLICK_DEPTH_LIMIT = 11 };
// DomEventRecord flags: a load or unload event aimed at the window.
enum : uint32_t { DOM_EVENT_AT_WINDOW = 1 };
// InterfaceId of HTMLBodyElement (its onload and onunload are the document's).
enum : int32_t { IFACE_HTML_BODY_ELEMENT = 0x011D };

// The record of an Event object (its internal value's extra word; dom_events.cpp).
struct DomEventRecord;
// Where a node's (or a window's) listeners live.
struct DomEventHolder {
    PageView *view;
    PageDocument *document;
    void *element;                           // the element whose layout record holds them
    FocusItem *holder;
    int32_t document_level;                  // 1: the document's or the window's records
};

int32_t DomEvent_ClassOfType(int32_t type);
int32_t DomEvent_ClassOfName(const char *bytes, int32_t length);
// With prefix: "on" and at least two bytes required (else -1).
int32_t DomEvent_TypeOfName(const char *bytes, int32_t length, int prefix);
// Fills the Event class row's put and finalize slots and its method record.
void DomEvent_InitClassRow(DomBinding *binding);
int32_t DomEvent_NewObject(ScriptContextHandle ctx, int32_t event_class, DocumentBinding *db);
int DomEvent_FromObject(ScriptEngine *engine, int32_t obj, DomEventRecord **record_out);
// The page event a record holds (its type null until initEvent).
const PageEvent *DomEvent_RecordEvent(const DomEventRecord *record);
int DomEvent_PutBaseProperties(ScriptContextHandle ctx, int32_t obj, const PageEvent *event, int32_t target);
int DomEvent_PutUiProperties(ScriptContextHandle ctx, int32_t obj, const PageEvent *event, int32_t target,
                             int32_t view);
int DomEvent_PutMouseProperties(ScriptContextHandle ctx, int32_t obj, const PageEvent *event, int32_t target,
                                int32_t view, int32_t related, int32_t from, int32_t to, const int32_t layer[2]);
int DomEvent_PutKeyProperties(ScriptContextHandle ctx, int32_t obj, const PageEvent *event, int32_t target,
                              int32_t view);
// The document position of the nearest positioned box from the target's
// record up (the root excluded): 1 with it, 0 none.
int DomEvent_PositionedAncestor(LayoutView *lv, RecordNode *target, int32_t out[2]);
// The form of a button, input, select or textarea element, or null.
void *DomEvent_ControlForm(PageDocument *document, void *element);
// The Event object of a page event (pinned once), or 0.
int32_t DomEvent_MakeForPageEvent(ScriptAdapterInstance *in, PageEvent *event);
// BIND_DONE with the holder, BIND_NOT_APPLICABLE when nothing holds them.
int32_t DomEvent_FindHolder(ScriptContextHandle ctx, int32_t obj, int create, DomEventHolder *out);
int DomEvent_AddListener(ScriptContextHandle ctx, int32_t holder_obj, int32_t function, int32_t type,
                         const char *name, int32_t length, uint16_t capture);
int32_t DomEvent_RemoveListener(ScriptContextHandle ctx, int32_t holder_obj, int32_t function, int32_t type,
                                const char *name, int32_t length, uint16_t capture);
int DomEvent_HandlerProperty(ScriptContextHandle ctx, int32_t obj, int32_t iface, int32_t type, ScriptValue *value,
                             int get);
// The accessor of the on* property rows.
int DomEvent_HandlerAccessor(ScriptContextHandle ctx, DocumentBinding *db, int32_t obj, int32_t iface,
                             const KeywordRow *row, ScriptValue *value, int get);
// Handler text as a function of one parameter "event", scoped in the
// element (element_obj 0: the global object only): one reference, or 0.
int32_t DomEvent_CompileHandler(ScriptContextHandle ctx, DocumentBinding *db, int32_t element_obj, void *element,
                                const char *bytes, int32_t length, int32_t first_line);
ScriptContextHandle DomEvent_PrepareCall(ScriptAdapterInstance *in, const char *bytes, int32_t length,
                                         const int32_t *options, int32_t function, void *job);
void DomEvent_CallDone(ScriptAdapterInstance *in, ScriptContextHandle ctx, PageEvent *event);
// The DOM methods.
void DomEvent_AddEventListener(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomEvent_RemoveEventListener(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomEvent_AttachEvent(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomEvent_DetachEvent(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomEvent_CreateEvent(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomEvent_DispatchEvent(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomEvent_Click(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
// The checker of an Event object's record (tests call it): 1 sound, 0 not.
int DomEvent_CheckRecord(ScriptEngine *engine, int32_t obj);

// ---------------------------------------------------------------- attribute maps, focus, feature and text methods (dom_attr_map.cpp, dom_doc_methods.cpp)

// An element's attribute map is its "attributes" collection (a
// NamedNodeMap): its Attr objects in attribute order, built from the tree
// on first use and changed afterwards only by the functions below. Names
// are matched ignoring ASCII case, namespace and local name exactly (a
// missing or empty namespace matches only Attrs without one). An Attr
// handed back as removed or replaced carries one host reference for the
// caller (Script_RefObject -1 when done) and has no owner element.
// The int32_t answers: 0, or -6 with the context out of memory.
enum : int32_t { ATTR_MAP_COUNT = 0, ATTR_MAP_ENTRY = 1 };
enum : int64_t { ATTR_MAP_ENTRIES_MAX = (int64_t)1 << 24 };   // entries of one map at most
// The element's map (made on first use), or 0.
int32_t DomAttrMap_OfElement(ScriptContextHandle ctx, int32_t element);
int32_t DomAttrMap_Refresh(ScriptContextHandle ctx, int32_t map);
// Mode ATTR_MAP_COUNT: the number of entries; ATTR_MAP_ENTRY: the Attr at
// the index, or 0. 0 too when the object is no attribute map.
int32_t DomAttrMap_Item(ScriptContextHandle ctx, int32_t map, int32_t mode, int32_t index);
int32_t DomAttrMap_GetNamedItem(ScriptContextHandle ctx, int32_t map, const char *name, int32_t length, int32_t *out);
int32_t DomAttrMap_GetNamedItemNS(ScriptContextHandle ctx, int32_t map, const char *ns, int32_t ns_length,
                                  const char *local, int32_t local_length, int32_t *out);
// The Attr of that name in the element's map (made on first use), or 0.
int32_t DomAttrMap_AttributeNode(ScriptContextHandle ctx, int32_t element, const char *name, int32_t length);
// The entry of that name gets the value (a reference taken); without one a
// new Attr {element, no namespace, name, value} is appended.
int32_t DomAttrMap_SetValue(ScriptContextHandle ctx, int32_t map, const char *name, int32_t length,
                            ScriptString value);
int32_t DomAttrMap_SetValueNS(ScriptContextHandle ctx, int32_t map, Atom ns, Atom prefix, Atom local,
                              ScriptString value);
// Puts the Attr in place of the entry of the same namespace and name (that
// one in *replaced) or at the end; the Attr's owner becomes the element.
int32_t DomAttrMap_SetNamedItem(ScriptContextHandle ctx, int32_t map, int32_t attr, int32_t *replaced);
int32_t DomAttrMap_RemoveItem(ScriptContextHandle ctx, int32_t map, int32_t attr, int32_t *removed);
int32_t DomAttrMap_RemoveNamedItem(ScriptContextHandle ctx, int32_t map, const char *name, int32_t length,
                                   int32_t *removed);
int32_t DomAttrMap_RemoveNamedItemNS(ScriptContextHandle ctx, int32_t map, const char *ns, int32_t ns_length,
                                     const char *local, int32_t local_length, int32_t *removed);
// The map's checker (tests call it): 1 sound, 0 not.
int DomAttrMap_Check(ScriptEngine *engine, int32_t map);
// Sets an Attr's owner element (0: none): 1, or 0 when it is no Attr.
int DomBind_SetAttrOwner(ScriptEngine *engine, int32_t attr, int32_t owner);

// The focus, feature and text methods (dom_doc_methods.cpp).

// hasFeature and isSupported (one function): the feature table by name
// (ASCII case ignored) and version ("1.0", "2.0", "3.0"; null or empty:
// any version).
void DomBind_FeatureMethod(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
// toString and valueOf of nodes, collections and the implementation: a
// link's resolved href, otherwise "[object " class "]".
void DomBind_NodeText(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomBind_HasFocusMethod(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomBind_FocusMethod(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomBind_BlurMethod(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomBind_SelectMethod(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
// getBoxObjectFor(element): TypeError unless an Element; a box object.
void DomBind_BoxObjectMethod(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
// ---------------------------------------------------------------- DOM tree and attribute methods (dom_tree_methods.cpp)

// The natives of the DOM method rows that edit the tree, make nodes, read
// and write attributes and edit character data (wired in tools/gen/
// dom_names/functions.txt).
void DomTree_AppendChild(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomTree_InsertBefore(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomTree_RemoveChild(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomTree_ReplaceChild(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomTree_HasChildNodes(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomTree_CloneNode(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomTree_ImportNode(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomTree_Normalize(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomTree_CreateElement(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomTree_CreateTextNode(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomTree_CreateComment(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomTree_CreateCDATASection(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomTree_CreateDocumentFragment(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomTree_AppendData(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomTree_InsertData(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomTree_DeleteData(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomTree_ReplaceData(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomTree_SubstringData(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomTree_SplitText(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomTree_GetAttribute(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomTree_HasAttribute(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomTree_SetAttribute(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomTree_RemoveAttribute(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomTree_HasAttributes(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomTree_Contains(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomTree_InsertRow(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomTree_InsertCell(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomTree_GetAttributeNS(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomTree_HasAttributeNS(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomTree_SetAttributeNS(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomTree_RemoveAttributeNS(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomTree_CreateElementNS(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomTree_SelectAdd(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomTree_SelectRemove(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomTree_CreateAttribute(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomTree_CreateAttributeNS(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomTree_GetAttributeNode(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomTree_SetAttributeNode(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomTree_RemoveAttributeNode(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomTree_GetNamedItem(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomTree_SetNamedItem(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomTree_RemoveNamedItem(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
// ---------------------------------------------------------------- node lists and collections (dom_collections.cpp)

// Interfaces the resolver tests by value.
enum : int32_t { IFACE_HTML_SELECT_ELEMENT = 0x011F, IFACE_HTML_OPTION_ELEMENT = 0x0121 };
// The extra words of a collection's wrapper entry (kinds 11 to 13).
enum : int32_t {
    COLL_WORD_TRAVERSAL = 0, COLL_WORD_ITEMS = 1, COLL_WORD_COUNT = 2, COLL_WORD_CURSOR = 3,
    COLL_WORD_FIRST_ID = 4, COLL_WORD_NAMESPACE = 5,
};
// Traversal kinds: which nodes are members, chosen from the row the
// collection is made for.
enum : int32_t {
    COLL_KIND_BY_NAME = 0,          // getElementsByName: HTML elements whose name is the filter
    COLL_KIND_DOCUMENT_LIST = 1,    // document lists (forms, images, links ...), options
    COLL_KIND_CHILD_NODES = 2,      // every child
    COLL_KIND_FORM_CONTROLS = 3,    // a form's controls up to its end
    COLL_KIND_FORM_IMAGES = 4,      // a form's images up to its end
    COLL_KIND_CHILDREN = 5,         // element children
    COLL_KIND_ROWS = 6,             // tr, not inside a taken row
    COLL_KIND_CELLS = 7,            // td and th, not inside a taken cell
    COLL_KIND_TAG_NAME = 8,         // getElementsByTagName(NS)
    COLL_KIND_NAMED_ITEMS = 9,      // the document's named items
};
enum : int32_t { COLL_VARIANT_NONE = 0, COLL_VARIANT_LINKS = 1, COLL_VARIANT_ANCHORS = 2, COLL_VARIANT_APPLETS = 3 };
// Lookup modes of DomCollection_Item.
enum : int32_t {
    COLL_LOOKUP_LENGTH = 0, COLL_LOOKUP_INDEX = 1, COLL_LOOKUP_ID = 2, COLL_LOOKUP_NAME = 3, COLL_LOOKUP_INDEX_OF = 4,
};
// Walks started from the root (an instrument for tests: a reset makes the next look-up start again).
extern int64_t DomCollection_WalkStarts;
// The traversal kind (and variant) of a marker row name.
int32_t DomCollection_KindOf(const char *marker, int32_t *variant_out);
// The collection of the root object for the marker row ("childNodes",
// "forms", "elements", "getElementsByTagName" ...), filtered by name (an
// Atom: a tag name, a name, a named item) and namespace when given; the
// same object for the same key. The object, or 0 (the context's error set).
int32_t DomCollection_Make(ScriptContextHandle ctx, int32_t root, const char *marker, Atom name, Atom ns,
                           int32_t iface, ScriptValue *out);
int DomCollection_IsCollection(ScriptEngine *engine, int32_t obj);
// The checker of a collection's record (tests call it): 1 sound, 0 not.
int DomCollection_Check(ScriptEngine *engine, int32_t obj);
// Look-ups: mode COLL_LOOKUP_*; index in (index) or out (length, index of);
// text for id and name (it must stay put while the walk allocates: an
// Atom's text moves, so fill with mode 0 first and read it afresh);
// object out (in as well for index of). BIND_DONE
// (object 0: none), BIND_PENDING (the context waits), BIND_NO_MEMORY,
// BIND_NOT_APPLICABLE (not a collection).
int32_t DomCollection_Item(ScriptContextHandle ctx, int32_t coll, int32_t mode, int64_t *index, const char *text,
                           int32_t length, int32_t *object);
// The first member the marker's walk from the root meets (filtered by the
// text when given), without making a collection: BIND_DONE (object 0 none),
// BIND_PENDING, BIND_NO_MEMORY.
int32_t DomCollection_FirstMatch(ScriptContextHandle ctx, int32_t root, const char *marker, const char *text,
                                 int32_t length, int32_t *object);
// Frees the item list and puts the cursor back on the root.
void DomCollection_Reset(DocumentBinding *db, WrapperEntry *entry);
// The element whose id is the text: BIND_DONE, BIND_ABSENT, BIND_PENDING.
int32_t DomDocument_ElementById(DomBinding *binding, ScriptContextHandle ctx, int32_t document, const char *id,
                                int32_t length, int32_t *object);
// Named items of a document and named controls of a form: BIND_DONE with
// the value, BIND_ABSENT, BIND_PENDING or BIND_NO_MEMORY.
int32_t DomDocument_NamedProperty(ScriptContextHandle ctx, int32_t document, Atom name, ScriptValue *out);
int32_t DomForm_NamedProperty(ScriptContextHandle ctx, int32_t form, Atom name, ScriptValue *out);
// The window of a frame or iframe element's frame (null when it has none).
int32_t DomFrame_ContentWindow(DomBinding *binding, ScriptContextHandle ctx, PageDocument *document, void *element,
                               ScriptValue *out);
// The length row: collections count their members, a select its options
// and a form its controls; other interfaces go to the reflection accessor.
int DomCollection_LengthAccessor(ScriptContextHandle ctx, DocumentBinding *db, int32_t obj, int32_t iface,
                                 const KeywordRow *row, ScriptValue *value, int get);
// The collection rows of nodes and documents (childNodes, children,
// attributes, all, anchors, applets, links, images, forms, embeds,
// options, elements, rows, cells): the live collection, read only.
int DomCollection_PropertyAccessor(ScriptContextHandle ctx, DocumentBinding *db, int32_t obj, int32_t iface,
                                   const KeywordRow *row, ScriptValue *value, int get);
// The look-up methods: getElementById, getElementsByTagName(NS),
// getElementsByName, item and namedItem.
void DomCollection_GetElementById(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomCollection_GetElementsByTagName(ScriptContextHandle ctx, int32_t self, int32_t callee,
                                        ScriptValueStack *stack);
void DomCollection_GetElementsByTagNameNS(ScriptContextHandle ctx, int32_t self, int32_t callee,
                                          ScriptValueStack *stack);
void DomCollection_GetElementsByName(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomCollection_ItemMethod(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomCollection_NamedItemMethod(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
// Options: the length set (removes runs of options from the end, or
// appends new "option" elements) and a put at an index of an options
// collection or a select element (an option of the document replaces or
// appends, null or undefined removes). BIND_DONE, BIND_PENDING (the call
// is made again), BIND_REFUSED (HIERARCHY_REQUEST_ERR raised), BIND_NO_MEMORY.
int32_t DomOptions_SetLength(ScriptContextHandle ctx, int32_t coll, int64_t length);
int32_t DomCollection_PutIndexed(ScriptContextHandle ctx, int32_t obj, int64_t index, const ScriptValue *value);
// The n-th child frame of a frame (index, name null) or the first frame
// below it of that name; null none.
DocumentFrame *DomFrames_Item(DocumentFrame *frame, int64_t index, const char *name, int32_t length);
// ---------------------------------------------------------------- document and node properties

// The accessor of the node and document properties that are more than one
// attribute's reflection (dom_node_props.cpp lists them).
int DomBind_NodePropertyAccessor(ScriptContextHandle ctx, DocumentBinding *db, int32_t obj, int32_t iface,
                                 const KeywordRow *row, ScriptValue *value, int get);

// ---------------------------------------------------------------- character data and names
// (dom_char_data.cpp) length of text, comment and CDATA nodes: their
// characters in the document's charset, read only.
int DomChar_LengthAccessor(ScriptContextHandle ctx, DocumentBinding *db, int32_t obj, int32_t iface,
                           const KeywordRow *row, ScriptValue *value, int get);
// 1 when the interface is character data or derives from it.
int DomChar_IsCharacterData(ScriptContextHandle ctx, int32_t iface);
// data: the text of character data (read and write); elsewhere the
// reflected attribute.
int DomChar_DataAccessor(ScriptContextHandle ctx, DocumentBinding *db, int32_t obj, int32_t iface,
                         const KeywordRow *row, ScriptValue *value, int get);
// name: an Attr's name (read only); a document type's declines; elsewhere
// the reflected attribute.
int DomChar_NameAccessor(ScriptContextHandle ctx, DocumentBinding *db, int32_t obj, int32_t iface,
                         const KeywordRow *row, ScriptValue *value, int get);
// The namespace forms of the attribute look-ups (dom_tree_methods.cpp):
// the element's and the map's Attr by namespace and local name, and its
// removal from the map and the tree.
void DomTree_GetAttributeNodeNS(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomTree_GetNamedItemNS(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomTree_RemoveNamedItemNS(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
// ---------------------------------------------------------------- browser objects

// The binding's flag bit that makes navigator.onLine read false (bit 3 is
// document.all's here).
enum : uint32_t { BINDING_OFF_LINE = 0x10 };
// The accessor of the window's and the browser objects' rows (navigator,
// screen, history, bars, plug-ins and MIME types; dom_browser_objects.cpp).
int DomBind_BrowserObjectAccessor(ScriptContextHandle ctx, DocumentBinding *db, int32_t obj, int32_t iface,
                                  const KeywordRow *row, ScriptValue *value, int get);
// Item look-ups of the plug-in lists, by index (name null) or by name: the
// PluginArray's plug-in, the MimeTypeArray's MIME type (across all
// plug-ins), a Plugin's MIME type (name without ASCII case). BIND_DONE with
// out the object, BIND_ABSENT, BIND_NO_MEMORY (the context's error set).
int32_t DomPlugins_Item(ScriptContextHandle ctx, int32_t array, int64_t index, const char *name, int32_t length,
                        ScriptValue *out);
int32_t DomMimeTypes_Item(ScriptContextHandle ctx, int32_t array, int64_t index, const char *name, int32_t length,
                          ScriptValue *out);
int32_t DomPlugin_MimeType(ScriptContextHandle ctx, int32_t plugin, int64_t index, const char *name, int32_t length,
                           ScriptValue *out);
// The N-th style sheet of a StyleSheetList's document (the sheets of style
// and link elements the builder has passed, in document order) as a
// StyleSheet object: BIND_DONE with out, BIND_ABSENT, BIND_NO_MEMORY.
int32_t DomStyleSheets_Item(ScriptContextHandle ctx, int32_t list, int64_t index, ScriptValue *out);
// The sheets of style and link elements the builder has passed in a
// StyleSheetList's document, in document order: their number (index < 0),
// or with index >= 0 the count up to that sheet and its id in *id (0 when
// there is no such sheet).
int64_t DomStyleSheets_Walk(ScriptEngine *engine, int32_t list, int64_t index, int32_t *id);

// ---------------------------------------------------------------- document cookie and referrer hooks

// A host that answers document.cookie or document.referrer reads itself
// installs one of these in the DomBinding's hook words (BIND_HOOK_COOKIE;
// BIND_HOOK_REFERRER with its own word in BIND_HOOK_REFERRER_DATA). The
// hook gets the object's view and object and answers DOM_HOOK_TEXT with
// *text and *length (text null: none; the bytes are copied at once),
// DOM_HOOK_EMPTY for the empty string or DOM_HOOK_DECLINE (the cookie hook
// also DOM_HOOK_NO_MEMORY) to leave the property undefined; any other
// answer leaves it undefined too. The referrer hook is given the referrer
// the window lets the page see (null when none).
enum : int32_t { DOM_HOOK_TEXT = 0, DOM_HOOK_DECLINE = -2, DOM_HOOK_EMPTY = -5, DOM_HOOK_NO_MEMORY = -6 };
typedef int (*DomCookieHook)(ScriptContextHandle ctx, DocumentBinding *db, int32_t obj, const char **text,
                             int32_t *length);
typedef int (*DomReferrerHook)(ScriptContextHandle ctx, DocumentBinding *db, int32_t obj, const char *referrer,
                               int32_t referrer_length, intptr_t data, const char **text, int32_t *length);

// ---------------------------------------------------------------- XMLHttpRequest, DOMParser.parseFromString, createDocument (dom_xhr.cpp)

#include "engine/net/load_request.h"

// The record behind an XMLHttpRequest object (a movable block in the
// object's internal value).
struct XhrRecord {
    uint32_t flags;                  // XHR_*
    LoadRequest request;             // valid with XHR_PREPARED
    Atom base_url;                   // one reference, or null
    int32_t ready_state;             // XHR_STATE_*
    ResourceLoader *loader;
    DocumentFrame *frame;
    ScriptRealmHandle environment;
    DomBinding *store;
    int32_t response;                // binding record of the response document, or 0
    LoadHandle *load;                // the response's load: owned until the document opens on it
    int32_t object;                  // the script object (pinned while a permission request is out)
    uint32_t generation;             // counts opens and aborts: an older host task stops
    void *pending_job;               // the queued handler job of the host task, or null
};

// readyState values.
enum : int32_t {
    XHR_STATE_UNSENT = 0, XHR_STATE_OPENED = 1, XHR_STATE_SENT = 2, XHR_STATE_RECEIVING = 3, XHR_STATE_DONE = 4,
};
// XhrRecord flags: asynchronous, a prepared request held, the permission
// asked and granted; the load handed to the parse context; a network
// failure; a record parseFromString made.
enum : uint32_t {
    XHR_ASYNC = 0x1, XHR_PREPARED = 0x2, XHR_PERMISSION_POSTED = 0x4, XHR_GRANTED = 0x8,
    XHR_LOAD_HANDED_OVER = 0x10, XHR_FAILED = 0x20, XHR_PARSER = 0x40,
};
// The frame settings bit (word WS_OPTIONS_A) that asks before a script's HTTP request.
enum : uint32_t { XHR_FRAME_ASK_HTTP = 0x20 };
// The request flags of a script's request, the memory resource flag of
// parseFromString, and the load flags a failure report carries.
enum : uint32_t {
    XHR_REQUEST_FLAGS = 0x10040200, XHR_MEMORY_RESOURCE_FLAGS = 0x40000, XHR_REPORTED_LOAD_FLAGS = 0xfff000,
};
// Answers of Xhr_MethodFromText besides a METHOD_* number.
enum : int32_t { XHR_METHOD_NOT_TOKEN = -1, XHR_METHOD_UNSUPPORTED = -2, XHR_METHOD_REFUSED = -3 };
// DOMException code of a failed synchronous request.
enum : int32_t { DOM_NETWORK_ERR = 19 };
// Re-entry phases of open and send (the native frame's first state word).
enum : int32_t { XHR_WORD_PHASE = 0, XHR_PHASE_HANDLER_CALLED = 1, XHR_PHASE_ASYNC = 1, XHR_PHASE_SYNC = 2 };
// Bounds: header name and value bytes a script may set, the name looked
// up, the response text read, names of createDocument, advances of a
// synchronous send between pauses, the arguments kept across a handler call.
enum : int32_t {
    XHR_HEADER_TEXT_MAX = 1 << 16, XHR_HEADER_NAME_MAX = 256, XHR_NAME_TEXT_MAX = 1024,
    XHR_SYNC_ROUNDS_MAX = 64, XHR_KEPT_ARGUMENTS = 2,
};
enum : int64_t { XHR_RESPONSE_TEXT_MAX = (int64_t)1 << 30 };
inline constexpr char XHR_DEFAULT_CONTENT_TYPE[] = "text/xml";
inline constexpr char XHR_DEFAULT_REASON[] = "OK";
inline constexpr char XHR_BLANK_URL[] = "about:blank";

// The host class row 21 (made on first use from the plain object class).
const ScriptClass *Xhr_Class();
// The record of an XMLHttpRequest object, else null.
HeapHandle Xhr_FromObject(ScriptEngine *engine, int32_t obj);
// Drops the prepared request and the response; readyState 0.
void Xhr_ResetRequest(HeapHandle record);
// The checker of a record (tests call it): 1 sound, 0 not.
int Xhr_CheckRecord(HeapHandle record);
// A METHOD_* number for a method name (standard names without case), or XHR_METHOD_*.
int32_t Xhr_MethodFromText(const char *text, int32_t length);
// 1 when a request header is one the browser keeps for itself (by name,
// or a method-override header naming a refused method).
int Xhr_IsForbiddenHeader(const char *name, int32_t length, const char *value, int64_t value_length);
// 1 when the name is a token and the value holds no CR, LF or NUL (both bounded).
int Xhr_CheckHeader(const char *name, int32_t name_length, const char *value, int64_t value_length);
// Prepares the request (the answer taken over): BIND_DONE, BIND_BAD_ARGUMENT, BIND_NO_MEMORY.
int32_t Xhr_Open(HeapHandle record, int32_t method, const char *url, int32_t length, int32_t charset,
                 AuthAnswer *answer, int async);
// Submits the prepared request with the body (script charset, sent as UTF-8).
int32_t Xhr_Submit(HeapHandle record, const char *body, int32_t body_length, int has_body, int32_t charset);
// One advance of the response: 1 when readyState changed; *finished 1 when nothing more comes.
int Xhr_Advance(HeapHandle record, int *finished);
// The Document object of a complete response (or null) in *out: 1, or 0 out of memory.
int Xhr_ResponseXml(ScriptContextHandle ctx, HeapHandle record, ScriptValue *out);
// A standalone document record (flags RECORD_STANDALONE, one reference), or 0.
int32_t Xhr_NewDocumentRecord(DomBinding *binding, DocumentFrame *frame, ScriptRealmHandle environment);
// A standalone document with one element: BIND_DONE with the record (one
// reference) and its document node, BIND_BAD_ARGUMENT, BIND_NO_MEMORY.
int32_t Xhr_CreateEmptyDocument(DomBinding *binding, DocumentFrame *frame, ScriptRealmHandle environment,
                                const char *ns, int32_t ns_length, const char *qualified, int32_t qualified_length,
                                int32_t *record_out, void **document_out);
// The host task of an asynchronous request.
int32_t Xhr_StepPending(DocumentBinding *db, int32_t task_id, HostTask *task, uint32_t deadline, int32_t *delay);
void Xhr_ReleasePending(DocumentBinding *db, int32_t task_id, HostTask *task, int32_t result);
// The user's answer to the permission question of the object's request
// (granted 0 also when the question was withdrawn); drops the question's pin.
void Xhr_PermissionAnswered(DocumentFrame *frame, intptr_t object, int granted);
// The window's XMLHttpRequest constructor: BIND_DONE with it in *out, BIND_NO_MEMORY, BIND_NOT_APPLICABLE.
int32_t Xhr_ConstructorObject(ScriptContextHandle ctx, int32_t window, ScriptValue *out);
// The natives.
void Xhr_Construct(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Xhr_OpenMethod(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Xhr_SendMethod(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Xhr_AbortMethod(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Xhr_SetRequestHeaderMethod(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Xhr_GetResponseHeaderMethod(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Xhr_GetAllResponseHeadersMethod(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomParser_ParseFromString(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void Xhr_CreateDocumentMethod(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);


// ---------------------------------------------------------------- location, constructors and window named properties

// The base URL of a script's location loads: the running script's document
// URL, or for an "about:blank" document its nearest hosting ancestor's
// (dom_window_methods.cpp).
Atom DomWindow_LocationBase(DocumentFrame *source);
// The URL a Location shows for its frame (the load in progress, else the
// shown document's; none for the engine's own documents), with the
// fragment the load keeps apart: 1 with *out a new reference or null, 0
// out of memory.
int DomLocation_ShownUrl(DocumentFrame *frame, Atom *out);
// The window's Location object, made once per window: BIND_DONE with *out
// set, BIND_ABSENT, or BIND_NO_MEMORY after setting the context's error.
int32_t DomLocation_Object(ScriptContextHandle ctx, DocumentBinding *db, int32_t window, ScriptValue *out);
// Assigning to window.location or document.location: the value as a string
// (an empty one does nothing) loaded into the target frame against the
// running script's base. BIND_DONE, BIND_PENDING while the conversion runs
// a nested call, or BIND_NO_MEMORY.
int32_t DomBind_NavigateLocation(ScriptContextHandle ctx, DocumentFrame *target, const ScriptValue *value);
// Accessors: Window.location, document.location, and the eight URL parts
// of Location (assigning a part navigates to the URL with it replaced).
int DomLocation_WindowAccessor(ScriptContextHandle ctx, DocumentBinding *db, int32_t obj, int32_t iface,
                               const KeywordRow *row, ScriptValue *value, int get);
int DomLocation_DocumentAccessor(ScriptContextHandle ctx, DocumentBinding *db, int32_t obj, int32_t iface,
                                 const KeywordRow *row, ScriptValue *value, int get);
int DomLocation_PartAccessor(ScriptContextHandle ctx, DocumentBinding *db, int32_t obj, int32_t iface,
                             const KeywordRow *row, ScriptValue *value, int get);
// The window's constructors (dom_window_named.cpp): new DOMParser() and new
// XMLSerializer() make a host instance of the callee's prototype's
// interface (TypeError when that is no host prototype of either); new
// Image(width, height) an img element and new Option(text, value,
// defaultSelected, selected) an option element of the running window's
// document (DOMException 9 while it has no document tree).
void DomBind_HostObjectConstructor(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomWindow_ImageConstructor(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomWindow_OptionConstructor(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
// A name no ordinary property of the window answered: XMLHttpRequest,
// XSLTProcessor (true), Image, Option, and the document's elements by id or
// by name (a frame element answering with its frame's window). BIND_DONE
// with the value, BIND_ABSENT (another origin's script, a window method's
// name, no document tree, no match), BIND_PENDING while the document's root
// is pending, or BIND_NO_MEMORY.
int32_t DomWindow_NamedProperty(ScriptContextHandle ctx, int32_t window, Atom name, ScriptValue *out);

// ---------------------------------------------------------------- style objects (dom_style.cpp)

struct LayoutRecord;
struct StyleStore;

// The sides of a four-side shorthand, in this order.
enum : int32_t { STYLE_SIDE_TOP = 0, STYLE_SIDE_RIGHT = 1, STYLE_SIDE_BOTTOM = 2, STYLE_SIDE_LEFT = 3, STYLE_SIDES = 4 };
// The accessor of the style names of CSS2Properties and CurrentStyle.
int DomBind_CssAccessor(ScriptContextHandle ctx, DocumentBinding *db, int32_t obj, int32_t iface,
                        const KeywordRow *row, ScriptValue *value, int get);
// The three paths of the accessor, by style-name row (a row of the style
// names' table). Each 1 done (value set on get), 0 failed (the context says why).
int DomBind_GetInlineStyleValue(ScriptContextHandle ctx, int32_t obj, int32_t row, ScriptValue *value);
int DomBind_GetComputedStyleValue(ScriptContextHandle ctx, int32_t obj, int32_t row, const LayoutRecord *record,
                                  ScriptValue *value);
int DomBind_SetStyleValue(ScriptContextHandle ctx, int32_t obj, int32_t row, const ScriptValue *value);
// The computed text of one internal style property of a layout record (its
// initial value when the record's list has none): BIND_DONE with a new
// string, BIND_ABSENT (no value), BIND_NO_MEMORY.
int32_t DomBind_StyleValueText(StyleStore *store, const LayoutRecord *record, int32_t internal, int quirk_sizes,
                               HandleString *out);
// A four-side shorthand's text from its sides (internal ids top, right,
// bottom, left) in the shortest form: as DomBind_StyleValueText.
int32_t DomBind_FourSideValue(StyleStore *store, const LayoutRecord *record, const int32_t ids[STYLE_SIDES],
                              int quirk_sizes, HandleString *out);
// Drops the sides that repeat (left as right, then bottom as top, then
// right as top, each only after the one before): 1 with the count kept in
// sides[0..count); 0 when a side is missing (all are freed).
int32_t DomBind_CollapseSides(HandleString sides[STYLE_SIDES], int32_t *count_out);
// The texts joined with one blank between them: a new string, 0 out of memory.
HandleString DomBind_JoinSideValues(HandleString *sides, int32_t count);
// length of a StyleSheetList: the sheets item can give (other objects: not handled).
int DomBind_StyleSheetCount(ScriptContextHandle ctx, DocumentBinding *db, int32_t obj, int32_t iface,
                            const KeywordRow *row, ScriptValue *value, int get);
// The style group's methods: item of a StyleSheetList (null when there is no
// such sheet; undefined on other style objects); toString and valueOf.
void DomBind_StyleItem(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomBind_StyleValueOf(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);

// ---------------------------------------------------------------- adjacent insertion

// The answer of a tree edit or insertion (dom_tree_methods.cpp): 1 done;
// otherwise the call ends (paused on ST_NOT_YET, HIERARCHY_REQUEST_ERR on
// ST_INVALID, else out of memory) and 0.
int DomTree_EditDone(ScriptContextHandle ctx, int32_t status);
// The mode of a position name ("beforeBegin", "afterBegin", "beforeEnd",
// "afterEnd", without ASCII case, whole): 1 with it, or 0 for any other.
int DomBind_InsertAdjacent(const char *text, int32_t length, int32_t *mode_out);
// insertAdjacentHTML, insertAdjacentText and insertAdjacentElement.
void DomAdjacent_InsertHTML(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomAdjacent_InsertText(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
void DomAdjacent_InsertElement(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);

// ---------------------------------------------------------------- element geometry
struct RecordNode;
// Modes of DomBind_BoxRect (bits).
enum : int32_t {
    BOX_RECT_DOCUMENT = 1,        // document coordinates (else from the box's own corner)
    BOX_RECT_INNER = 2,           // the box's borders taken off each side
    BOX_RECT_SCROLL_EXTENT = 4,   // width and height at least as far as the content reaches
    BOX_RECT_OUTER = 8,           // a block right below the root element (the body) reaches out to its margins
};
// DomBind_BoxRect's answer for a box the layout has not placed yet.
enum : int32_t { BOX_RECT_NOT_PLACED = -2 };
// The rectangle {x, y, width, height} of the element's boxes for a mode:
// 0 (rect zero without a view, record or boxes), or BOX_RECT_NOT_PLACED.
int32_t DomBind_BoxRect(LayoutView *view, RecordNode *record, int32_t mode, int32_t rect[4]);
// offsetLeft/Top/Width/Height/Parent, clientWidth/Height,
// scrollWidth/Height/Left/Top; read only.
int DomBind_GeometryAccessor(ScriptContextHandle ctx, DocumentBinding *db, int32_t obj, int32_t iface,
                             const KeywordRow *row, ScriptValue *value, int get);

// ---------------------------------------------------------------- plug-in script members
// A plug-in instance offers scripts its members through its scripting
// object: a chain of member records it fills when its get-value entry is
// asked for PLUGIN_VARIABLE_SCRIPTING. The module's instance record (a
// plug-in holder's `instance`) starts with a PluginScriptInstance.
struct PluginScriptInstance;
struct PluginMember;
enum PluginValueKind : int32_t {
    PLUGIN_VALUE_NULL = 1, PLUGIN_VALUE_BOOLEAN = 2, PLUGIN_VALUE_INTEGER = 3, PLUGIN_VALUE_STRING = 4,
    PLUGIN_VALUE_OBJECT = 5, PLUGIN_VALUE_SCRIPT = 6,
    PLUGIN_VALUE_MEMBERS = 7,   // a member list of the same instance, as a class-22 object
};
enum : uint32_t { PLUGIN_MEMBER_PROPERTY = 0, PLUGIN_MEMBER_METHOD = 1 };
enum : int32_t { PLUGIN_VARIABLE_SCRIPTING = 100 };
enum : uint32_t { PLUGIN_INSTANCE_READY = 0, PLUGIN_INSTANCE_STARTING = 1, PLUGIN_INSTANCE_PLACEHOLDER = 2 };
// A callback's result. Kinds 4 and 6: text of length bytes from malloc,
// which the bindings copy and free. Kind 5: an object index carrying one
// host reference, which the bindings drop after returning it.
struct PluginResult {
    int32_t kind;
    int32_t value;
    char *text;
    int32_t length;
    PluginMember *members;   // kind 7: the list's first member (the plug-in's, like its scripting object)
};
// Callbacks answer 0, or a failure: -2 retry later, -3 stop, other: out of memory.
typedef int32_t (*PluginPropertyGet)(PluginScriptInstance *instance, PluginResult *result, Atom name);
typedef int32_t (*PluginPropertySet)(PluginScriptInstance *instance, PluginMember *member, const char *bytes,
                                     int32_t length);
typedef int32_t (*PluginMethodCall)(PluginScriptInstance *instance, void *state, Atom name, int32_t argc,
                                    const char *const *argv, PluginResult *result);
struct PluginMember {
    uint32_t kind;             // PLUGIN_MEMBER_*
    PluginMember *next;        // or null
    Atom name;                 // interned
    PluginPropertyGet get;     // properties
    PluginPropertySet set;     // properties
    PluginMethodCall call;     // methods
    int32_t function;          // methods: the function object made on first read (one host reference), or 0
    int32_t locks;
};
struct PluginFunctionTable {
    // Asks the plug-in for a value of its instance: 0 or a failure.
    int32_t (*get_value)(PluginScriptInstance *instance, int32_t variable, void *value);
};
struct PluginScriptInstance {
    const PluginFunctionTable *functions;
    uint32_t state;                  // PLUGIN_INSTANCE_*
    PluginMember *scripting;         // the scripting object's first member, or null until filled
    int32_t locks;
    uint32_t released;               // 1 once the bindings let the scripting object go
};
// The instance shown by an object or embed element object: BIND_DONE
// (*out null when there is none) or BIND_PENDING.
int32_t DomBind_PluginInstance(ScriptContextHandle ctx, int32_t element, PluginScriptInstance **out);
// The instance's scripting object: BIND_DONE, BIND_PENDING, BIND_ABSENT or BIND_NO_MEMORY.
int32_t DomBind_PluginScriptObject(PluginScriptInstance *instance, PluginMember **out);
// The member of that name, or null.
PluginMember *DomBind_PluginFindMember(PluginMember *scripting, Atom name);
// Reads a member into *value (null: only whether it exists): BIND_DONE,
// BIND_ABSENT or the callback's failure.
int32_t DomBind_PluginGetMember(PluginScriptInstance *instance, PluginMember *scripting, ScriptContextHandle ctx,
                                Atom name, ScriptValue *value);
// Writes a member (value non-null) or gives its flags (flags non-null):
// BIND_DONE, BIND_ABSENT or a failure.
int32_t DomBind_PluginPutMember(PluginScriptInstance *instance, PluginMember *scripting, ScriptContextHandle ctx,
                                Atom name, const ScriptValue *value, uint32_t *flags);
// The native of every method function object (extra word: the member).
void DomBind_PluginCallMember(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack);
// Drops the function objects the chain's methods cached (the instance is
// going away) and marks the scripting object released.
void DomBind_PluginReleaseMembers(ScriptEngine *engine, PluginScriptInstance *instance);
// Checker of a member chain (tests call it): names present, kinds known,
// every member has the callbacks of its kind, the chain ends. 1 sound.
int DomBind_PluginCheckMembers(const PluginMember *scripting);

// ---------------------------------------------------------------- plug-in member class
// An object of class 22 stands for one member list of a plug-in instance
// (a member answering kind 7): reads, writes, flags and `in` reach the
// list's members, method calls with it as receiver find their member in
// it. One object per {instance, list} while it lives. Its record goes dead
// when the instance's members are released (the instance goes away) or
// the object is finalized; a dead record, or an object of another class,
// has no members.
struct PluginObjectRecord {
    PluginScriptInstance *instance;
    PluginMember *scripting;   // the list's first member
    int32_t object;            // the class-22 object (no reference held)
    uint32_t dead;
    PluginObjectRecord *next;  // the binding's list
};
// Fills the binding's class-22 row and method descriptor (DomBind_CreateEnvironment).
void DomBind_InitPluginClass(DomBinding *binding);
// Frees the records left (DomBind_FreeEnvironment, once every object is gone).
void DomBind_FreePluginObjects(DomBinding *binding);
// The class-22 object of the list, made on first use: BIND_DONE with *out,
// or BIND_NO_MEMORY.
int32_t DomBind_PluginObject(ScriptContextHandle ctx, PluginScriptInstance *instance, PluginMember *scripting,
                             int32_t *out);
// The live record of a class-22 object, or null (another class, or dead).
PluginObjectRecord *DomBind_PluginObjectRecord(ScriptEngine *engine, int32_t obj);
// Checker of the binding's records (tests call it): the list ends, each
// record names its object and the object of class 22 names the record,
// live records keep their instance and list. 1 sound.
int DomBind_PluginCheckObjects(ScriptEngine *engine, const DomBinding *binding);
