// engine_request.h: the engine's requests to the user interface.
//
// An EngineRequest is the one message the engine sends towards the user
// interface and its own listeners: a question that must be answered before
// the engine goes on (may this page load, follow this redirect, accept this
// certificate), a script dialog, or a notice (load state, progress, errors).
// Requests travel by value: the poster fills a cleared record on its stack,
// the queue copies it into a node, the pump copies it into a holder, and a
// listener answers it through Request_Complete. A request ends exactly once:
// completed with an answer, cancelled by a filter (its done function runs),
// or delivered and left unanswered (the pump runs its done function).
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/base/check.h"
#include "engine/base/handle_heap.h"
#include "engine/base/strings.h"
#include "engine/core/heap_record.h"
#include "engine/net/load_request.h"

struct EngineContext;
struct EngineRequest;
struct RequestFilter;
struct BrowserWindow;
struct DocumentFrame;
struct HttpJob;
struct CookieJar;
struct LoadRequest;
struct SslConnection;
struct CertList;
struct CertListSet;

// Request kinds. Kinds 36 to 38 have no poster in this system and
// are handled only through their own functions.
enum : int32_t {
    REQUEST_FREE = -1,              // a free record
    REQUEST_LOAD = 0,               // load request for a frame
    REQUEST_LOAD_DECISION = 1,      // sub-load decision
    REQUEST_HISTORY_LOAD = 2,       // open a history entry
    REQUEST_COOKIE_CONFIRM = 3,     // Set-Cookie confirmation
    REQUEST_AUTO_POST = 4,          // automatic form post
    REQUEST_REDIRECT_CONFIRM = 5,   // redirect to confirm
    REQUEST_RESEND_POST = 6,        // POST data to send again
    REQUEST_AUTHENTICATION = 7,     // credentials
    REQUEST_SERVER_CERT = 8,        // server certificate to accept
    REQUEST_CLIENT_CERT = 9,        // client certificate choice
    REQUEST_SCRIPT_PERMISSION = 10, // allow the page's scripts
    REQUEST_SCRIPT_ALERT = 11,
    REQUEST_SCRIPT_CONFIRM = 12,
    REQUEST_SCRIPT_PROMPT = 13,
    REQUEST_SCRIPT_HTTP = 14,       // script HTTP request permission
    REQUEST_OPEN_WINDOW = 15,
    REQUEST_CLOSE_WINDOW = 16,
    REQUEST_PLUGIN_START = 17,
    REQUEST_REDISPLAY = 18,         // re-display the top frame
    REQUEST_EXTERNAL_START = 19,    // external content arrived
    REQUEST_EXTERNAL_END = 20,      // external content complete
    REQUEST_EXTERNAL_PROGRESS = 21,
    REQUEST_WINDOW_CLOSABLE = 22,   // the window may close now
    REQUEST_NET_NOTICE = 23,
    REQUEST_FRAME_REPORT = 24,      // frame load report
    REQUEST_FRAME_STATE = 25,
    REQUEST_WINDOW_STATE = 26,
    REQUEST_FOCUS_STATE = 27,
    REQUEST_PROGRESS = 28,
    REQUEST_LOAD_ERROR = 29,
    REQUEST_XML_ERROR = 30,
    REQUEST_WML_NOTICE = 31,
    REQUEST_ERROR = 32,             // engine error
    REQUEST_INPUT_FORMAT_ERROR = 33,
    REQUEST_SYNC_LOAD = 34,         // load in a window flagged 8
    REQUEST_VIEWER_NOTICE = 35,
    REQUEST_WINDOW_STEP = 39,       // window step notice
    REQUEST_KIND_COUNT = 40,        // kinds 0..39; kinds from here on carry their own functions
    REQUEST_DOWNLOAD_FIRST = 2001,  // deferred download results 2001..2005
    REQUEST_DOWNLOAD_LAST = 2005,
};

// Request flags.
enum : uint32_t {
    REQUEST_CANCELLED = 1,      // ends anyway; a later answer is ignored
    REQUEST_OWNS_BLOCK = 2,     // own functions; RequestOwnArgs::block is a heap block freed with it
    REQUEST_OWN_FUNCTIONS = 4,  // own functions in RequestOwnArgs
};

// Codes of kind 32 (REQUEST_ERROR) that this subsystem and its neighbours use.
enum : int32_t {
    ENGINE_ERROR_NO_MEMORY = 0,        // memory shortage, nothing could be freed
    ENGINE_ERROR_NO_MEMORY_LEVEL1 = 1, // the same while the context's memory level is 1
    ENGINE_ERROR_PAGE_ALLOC = 2,       // an allocation inside a page failed
    ENGINE_ERROR_WINDOW_LIMIT = 3,     // too many frames for a new window
    ENGINE_ERROR_BAD_ADDRESS = 5,      // an address that cannot be loaded
};

// One entry of the frame list of a history load (kind 2): 12 bytes on the
// 32-bit machine; here pointer-sized words.
struct HistoryLoadFrame {
    DocumentFrame *frame;  // null once the frame was dropped from the request
    void *load_ref;        // in-use HTTP-cache entry of the frame's document (one use), or null
    intptr_t word;         // the load flags for the frame
};

// ---- Answers ---------------------------------------------------------------
// The answer record a listener fills. `answer` is yes (1) or no (0); kinds
// whose answer says more fill the struct of their kind, reached through
// the accessors below (which check the request's kind). Texts a listener
// hands back are C texts that must stay valid until Request_Complete
// returns; the engine copies what it keeps.
struct RedirectAnswer {        // kind 5
    int32_t method;            // METHOD_* the redirected request goes with (preset: GET, for 307 the job's own)
};
struct CredentialsAnswer {     // kind 7
    const char *user;          // the user name (answered yes), or null for ""
    const char *password;      // the password, or null for ""
    int32_t keep_user;         // the dialog's first box: keep the user name (0 or 1)
    int32_t keep_flag;         // the second box, passed through to the job (0 or 1)
};
struct ClientCertAnswer {      // kind 9
    int32_t index;             // of the offered chain to send; -1 none (preset)
};
struct PromptAnswer {          // kind 13
    const char *text;          // what the user entered (answered yes), or null for ""
};
struct OpenWindowAnswer {      // kind 15
    DocumentFrame *frame;      // the new window's top frame, or null when no window was opened
    int32_t load;              // 1: the request's load may open in `frame` (preset 1)
};

struct RequestAnswer {
    intptr_t answer;           // 1 yes, 0 no
    union {                    // by kind, through the accessors
        RedirectAnswer redirect;
        CredentialsAnswer credentials;
        ClientCertAnswer client_cert;
        PromptAnswer prompt;
        OpenWindowAnswer open_window;
    } detail;
};

typedef void (*RequestDoneFn)(EngineRequest *request);
// Own functions of requests flagged 2 or 4 (kinds 36 to 38 and from 40 on).
typedef int (*RequestCompleteFn)(EngineContext *ctx, EngineRequest *request, RequestAnswer *answer);
typedef void (*RequestReleaseFn)(EngineRequest *request, int keep, int32_t kind);
typedef int (*RequestMatchFn)(EngineRequest *request, const RequestFilter *filter);

// ---- What each kind carries ------------------------------------------------
// One struct per kind (or per group of kinds that carry the same). URLs
// are Atoms holding one reference owned by the request; texts are
// HandleStrings owned by the request; "owned" records are released with
// the request (Request_Clear). Pointers to frames, windows, jobs and
// connections are identities: the request holds no reference to them.

// Kind 0: a load request for a frame.
struct RequestLoadArgs {
    DocumentFrame *frame;         // the frame to load into
    DocumentFrame *source;        // the frame that asked, or null
    LoadRequest request;          // owned; its flags word is request.flags
    intptr_t caller;              // the caller's word
    intptr_t load_id;             // the load id (a history load: its entry)
    void *cache_ref;              // in-use HTTP-cache entry (one use), or null
    OriginRecord origin;          // the frame's origin record
};
// Kind 1: a sub-load to decide (resource class 0 to 4 in the sub-kind).
struct RequestDecisionArgs {
    DocumentFrame *frame;
    LoadRequest request;          // owned; held until the answer
    void *resource;               // the page view's resource waiting for the load
    intptr_t caller;
    void *cache_ref;              // in-use HTTP-cache entry (one use), or null
    OriginRecord origin;
};
// Kind 2: open a history entry.
struct RequestHistoryArgs {
    BrowserWindow *window;        // null once the done function ran
    int32_t delta;                // entries to move
    int32_t mode;
    intptr_t history_word;
    OriginRecord origin;
    int32_t frame_count;          // entries of `frames`
    HistoryLoadFrame *frames;     // owned fixed heap block, or null
    void *cache_ref;              // in-use HTTP-cache entry of the entry (one use), or null
    Atom url;                     // owned
    Atom base;                    // owned
};
// Kind 3: whether to store a Set-Cookie header.
struct RequestCookieArgs {
    CookieJar *jar;               // the cookie context that asks
    Atom url;                     // owned
    HandleString text;            // owned: the header's value
};
// Kinds 4 and 6: a POST to send (again).
struct RequestPostArgs {
    HttpJob *job;                 // waits for the answer
    Atom url;                     // owned
    HeapHandle body;              // owned: one reference to the PostBody
};
// Kind 5: a redirect to confirm.
struct RequestRedirectArgs {
    HttpJob *job;                 // waits for the answer
    int32_t status;               // the response status (301, 302, 303, 307)
    uint32_t request_class;
    int32_t method;               // the job's own method (the preset answer for 307)
    Atom old_url;                 // owned
    Atom new_url;                 // owned
};
// Kind 7: credentials. The challenge's scheme and texts, and what the
// credential cache holds for the URL (or proxy) and realm.
struct RequestAuthArgs {
    HttpJob *job;                 // waits for the answer
    int32_t side;                 // 0 server, 1 proxy
    int32_t scheme;               // 0 Basic, 1 Digest
    HandleString params;          // owned: the challenge's parameter text
    HandleString realm;           // owned
    HandleString user;            // owned: the cached user name, or 0
    HandleString password;        // owned: the cached password, or 0
    uint32_t keep_user;           // the cached entry's two keep flags
    uint32_t keep_flag;
    Atom url;                     // owned
    Atom proxy_host;              // owned, or 0
    int32_t proxy_port;
};
// Kind 8: a server chain that failed its check. The chain is read with
// CertList_Length, CertList_GetEntry (each entry's verification word) and
// CertList_GetCertificate(list, i, &cert), released with
// CertList_ReleaseCertificate before the answer. Answer: 1 accept, 0 reject.
struct RequestServerCertArgs {
    SslConnection *connection;    // an identity only: a host never calls into it
    uint32_t flags;               // the chain-check flags (CHAIN_*, engine/tls/pki/cert_chain.h)
    CertList *chain;              // owned copy of type CERT_LIST_SERVER, leaf first
};
// Kind 9: the client chains that may answer the server (CertListSet_Length,
// CertListSet_Get(i, set) as a CertList read as above, CertListSet_Flags).
// Answer: ClientCertAnswer. A host that keeps a chain past its answer takes
// a CertList_Copy. A request cancelled because its connection ended is
// flagged REQUEST_CANCELLED; its answer is ignored.
struct RequestClientCertArgs {
    SslConnection *connection;
    CertListSet *offered;         // owned copy, one chain per identity
};
// Kind 10: may the page view's scripts run.
struct RequestPermissionArgs {
    DocumentFrame *frame;
};
// Kinds 11 to 13: script alert, confirm, prompt.
struct RequestScriptDialogArgs {
    void *script;                 // the waiting script context
    DocumentFrame *frame;         // or null
    HandleString texts[3];        // owned: the message, the prompt's default text, unused
    OriginRecord origin;
};
// Kind 14: may a script's HTTP request go out.
struct RequestScriptHttpArgs {
    DocumentFrame *frame;
    intptr_t request_id;          // the script's request object
    Atom url;                     // owned: the URL the script asks for, or 0
};
// Kind 15: open a new window.
struct RequestOpenWindowArgs {
    DocumentFrame *frame;         // the opener
    Atom name;                    // owned target name, or 0 (none, or "_blank")
    HandleString features;        // owned features text, or 0
    int32_t mode;                 // OPEN_MODE_*
    int32_t has_load;             // 1 when `request` holds a load request
    LoadRequest request;          // owned when has_load
    intptr_t caller;
    void *cache_ref;              // in-use HTTP-cache entry (one use), or null
    OriginRecord origin;
    void *script;                 // the waiting script context (mode OPEN_MODE_SCRIPT)
};
enum : int32_t { OPEN_MODE_FORM = 2, OPEN_MODE_SCRIPT = 8 };
// Kind 16: close a window.
struct RequestCloseWindowArgs {
    BrowserWindow *window;
    DocumentFrame *frame;
    int32_t mode;                 // CLOSE_MODE_*
};
enum : int32_t { CLOSE_MODE_USER = 1, CLOSE_MODE_SCRIPT = 2 };
// Kind 17: start the plug-in side of an object.
struct RequestPluginStartArgs {
    DocumentFrame *frame;
    intptr_t registry;            // the plug-in registry that asks
    intptr_t instance;            // the instance id
    intptr_t plugin;              // the plug-in's index
    intptr_t media_type;          // of the entry, or PLUGIN_START_WAIT
    HandleString texts[3];        // owned: the media type, the URL, the plug-in's name
    HandleString description;     // owned: the plug-in's description
};
// Kind 18: re-display the frame.
struct RequestRedisplayArgs {
    DocumentFrame *frame;
    int32_t mode;                 // as Frame_Redisplay's kinds
    int32_t charset[2];           // the charset override words of mode 2, else -1
};
// Kinds 19 to 21: external transfers.
struct RequestExternalArgs {
    intptr_t transfer;            // the transfer's id
    int32_t received;             // kind 21: bytes so far
    int32_t total;                // kind 21: bytes in all, or -1
};
// Kinds 22, 26 and 39: a window.
struct RequestWindowArgs {
    BrowserWindow *window;
    int32_t value;                // kind 26: the load state (0 started, 1 network busy,
                                  // 2 finished); kind 39: the step value (0 from the engine)
};
// Kind 23: network notice.
struct RequestNetNoticeArgs {
    Atom url;                     // owned, or 0
    uint32_t class_bit;           // 1 << the notice class
};
// Kind 24: frame load report.
struct RequestFrameReportArgs {
    DocumentFrame *frame;
    BrowserWindow *window;
    Atom url;                     // owned
    int32_t state;                // the job's progress state, or LOAD_REPORT_FINAL
};
// Kinds 25 and 27: frame load state, focus state (with the origin).
struct RequestFrameStateArgs {
    BrowserWindow *window;
    DocumentFrame *frame;
    int32_t state;
    OriginRecord origin;          // kind 27: the element kind and flag word
};
// Kind 28: load progress: the window's progress record.
enum { REQUEST_PROGRESS_WORDS = 9 };
struct RequestProgressArgs {
    BrowserWindow *window;
    int32_t progress[REQUEST_PROGRESS_WORDS];   // PROGRESS_* words of the window
};
// Kind 29: a load failed.
struct RequestLoadErrorArgs {
    int32_t status;               // ST_FAIL for the general codes other than ST_NO_MEMORY
    int32_t reason;
    BrowserWindow *window;
    DocumentFrame *frame;
    Atom url;                     // owned, or 0
    uint32_t load_flags;          // of the failed load
    int32_t resent;
    int32_t post_not_resent;
};
// Kind 30: XML parse error.
struct RequestXmlErrorArgs {
    HandleString message;         // owned
    Atom url;                     // owned
    int32_t line;
    int32_t column;
};
// Kind 31: WML error or notice (sub-kinds 2 and 3 carry texts).
struct RequestWmlArgs {
    HandleString texts[2];        // owned (sub-kinds 2 and 3)
};
// Kind 32: engine error.
struct RequestErrorArgs {
    int32_t scope;                // 0 context, 1 window, 2 or more frame
    int32_t code;                 // ENGINE_ERROR_*
    BrowserWindow *window;
    DocumentFrame *frame;
    Atom url;                     // owned, or 0
    intptr_t extra;
};
// Kind 33: a form value does not match its input format.
struct RequestInputFormatArgs {
    DocumentFrame *frame;
    HandleString format;          // owned
    HandleString value;           // owned
};
// Kind 34: a load in a window flagged 8: a link's (sub-kind 0) or a
// form's (sub-kind SYNC_SUB_KIND_FORM).
struct RequestSyncLoadArgs {
    DocumentFrame *frame;
    Atom url;                     // owned: the announced URL (a form's action)
    Atom target;                  // owned target name, or 0
    void *node;                   // the link's or form's element
    HeapHandle body;              // owned (forms): the PostBody, or 0
    int32_t show;                 // links: 1 show the page
    int32_t method;               // forms: METHOD_*
    int32_t enctype;              // forms
    int32_t system;               // 1 from the part viewer's system region
};
enum : int32_t { SYNC_SUB_KIND_FORM = 1 };
// Kind 35: viewer notice.
struct RequestViewerArgs {
    DocumentFrame *frame;
    HandleString text;            // owned
};
// Kinds 36 to 38 and from 40 on (the deferred download results 2001 to
// 2005): the request's own functions, used when it is flagged 2 or 4.
struct RequestOwnArgs {
    void *block;                  // flag 2: a heap block freed with the request
    RequestCompleteFn complete;
    RequestReleaseFn release;
    RequestMatchFn match;         // asked when a filter's own rule does not match
};

// One request. Requests travel by value (see the top of this file), so
// every member is trivially copyable; the arguments are one struct per
// kind in a union, read and written only through the accessors below.
struct EngineRequest {
    int32_t kind;       // REQUEST_*; REQUEST_FREE = free record
    int32_t sub_kind;   // kind-specific (load class of kind 1, notice class of 31, ...)
    uint32_t flags;     // REQUEST_CANCELLED | REQUEST_OWNS_BLOCK | REQUEST_OWN_FUNCTIONS
    RequestDoneFn done; // runs once when the request ends unanswered; may be null

private:
    union Args {
        RequestLoadArgs load;
        RequestDecisionArgs decision;
        RequestHistoryArgs history;
        RequestCookieArgs cookie;
        RequestPostArgs post;
        RequestRedirectArgs redirect;
        RequestAuthArgs auth;
        RequestServerCertArgs server_cert;
        RequestClientCertArgs client_cert;
        RequestPermissionArgs permission;
        RequestScriptDialogArgs script_dialog;
        RequestScriptHttpArgs script_http;
        RequestOpenWindowArgs open_window;
        RequestCloseWindowArgs close_window;
        RequestPluginStartArgs plugin_start;
        RequestRedisplayArgs redisplay;
        RequestExternalArgs external;
        RequestWindowArgs window;
        RequestNetNoticeArgs net_notice;
        RequestFrameReportArgs frame_report;
        RequestFrameStateArgs frame_state;
        RequestProgressArgs progress;
        RequestLoadErrorArgs load_error;
        RequestXmlErrorArgs xml_error;
        RequestWmlArgs wml;
        RequestErrorArgs error;
        RequestInputFormatArgs input_format;
        RequestSyncLoadArgs sync_load;
        RequestViewerArgs viewer;
        RequestOwnArgs own;
    } args_;
    template <class T> friend T *Request_ArgsOf(EngineRequest *request, bool kind_fits);
};

// The one way to the arguments: a wrong kind is a fault of the caller.
template <class T> inline T *Request_ArgsOf(EngineRequest *request, bool kind_fits)
{
    assert(kind_fits && "the request's kind does not carry these arguments");
    (void)kind_fits;
    return reinterpret_cast<T *>(&request->args_);
}

// Whether a kind carries its own functions (RequestOwnArgs).
inline bool Request_IsOwnKind(int32_t kind)
{
    return (kind >= 36 && kind <= 38) || kind >= REQUEST_KIND_COUNT;
}
inline bool Request_IsScriptDialog(int32_t kind)
{
    return kind == REQUEST_SCRIPT_ALERT || kind == REQUEST_SCRIPT_CONFIRM || kind == REQUEST_SCRIPT_PROMPT;
}

// The accessors, one per struct, each with its kinds. Each has a const
// twin.
#define QV_REQUEST_ARGS(Name, Type, test)                                                              \
    inline Type *Request_##Name(EngineRequest *r) { return Request_ArgsOf<Type>(r, test); }             \
    inline const Type *Request_##Name(const EngineRequest *r)                                           \
    {                                                                                                   \
        return Request_ArgsOf<Type>(const_cast<EngineRequest *>(r), test);                              \
    }
QV_REQUEST_ARGS(LoadArgs, RequestLoadArgs, r->kind == REQUEST_LOAD)
QV_REQUEST_ARGS(DecisionArgs, RequestDecisionArgs, r->kind == REQUEST_LOAD_DECISION)
QV_REQUEST_ARGS(HistoryArgs, RequestHistoryArgs, r->kind == REQUEST_HISTORY_LOAD)
QV_REQUEST_ARGS(CookieArgs, RequestCookieArgs, r->kind == REQUEST_COOKIE_CONFIRM)
QV_REQUEST_ARGS(PostArgs, RequestPostArgs, r->kind == REQUEST_AUTO_POST || r->kind == REQUEST_RESEND_POST)
QV_REQUEST_ARGS(RedirectArgs, RequestRedirectArgs, r->kind == REQUEST_REDIRECT_CONFIRM)
QV_REQUEST_ARGS(AuthArgs, RequestAuthArgs, r->kind == REQUEST_AUTHENTICATION)
QV_REQUEST_ARGS(ServerCertArgs, RequestServerCertArgs, r->kind == REQUEST_SERVER_CERT)
QV_REQUEST_ARGS(ClientCertArgs, RequestClientCertArgs, r->kind == REQUEST_CLIENT_CERT)
QV_REQUEST_ARGS(PermissionArgs, RequestPermissionArgs, r->kind == REQUEST_SCRIPT_PERMISSION)
QV_REQUEST_ARGS(ScriptDialogArgs, RequestScriptDialogArgs, Request_IsScriptDialog(r->kind))
QV_REQUEST_ARGS(ScriptHttpArgs, RequestScriptHttpArgs, r->kind == REQUEST_SCRIPT_HTTP)
QV_REQUEST_ARGS(OpenWindowArgs, RequestOpenWindowArgs, r->kind == REQUEST_OPEN_WINDOW)
QV_REQUEST_ARGS(CloseWindowArgs, RequestCloseWindowArgs, r->kind == REQUEST_CLOSE_WINDOW)
QV_REQUEST_ARGS(PluginStartArgs, RequestPluginStartArgs, r->kind == REQUEST_PLUGIN_START)
QV_REQUEST_ARGS(RedisplayArgs, RequestRedisplayArgs, r->kind == REQUEST_REDISPLAY)
QV_REQUEST_ARGS(ExternalArgs, RequestExternalArgs,
                r->kind >= REQUEST_EXTERNAL_START && r->kind <= REQUEST_EXTERNAL_PROGRESS)
QV_REQUEST_ARGS(WindowArgs, RequestWindowArgs,
                r->kind == REQUEST_WINDOW_CLOSABLE || r->kind == REQUEST_WINDOW_STATE ||
                    r->kind == REQUEST_WINDOW_STEP)
QV_REQUEST_ARGS(NetNoticeArgs, RequestNetNoticeArgs, r->kind == REQUEST_NET_NOTICE)
QV_REQUEST_ARGS(FrameReportArgs, RequestFrameReportArgs, r->kind == REQUEST_FRAME_REPORT)
QV_REQUEST_ARGS(FrameStateArgs, RequestFrameStateArgs,
                r->kind == REQUEST_FRAME_STATE || r->kind == REQUEST_FOCUS_STATE)
QV_REQUEST_ARGS(ProgressArgs, RequestProgressArgs, r->kind == REQUEST_PROGRESS)
QV_REQUEST_ARGS(LoadErrorArgs, RequestLoadErrorArgs, r->kind == REQUEST_LOAD_ERROR)
QV_REQUEST_ARGS(XmlErrorArgs, RequestXmlErrorArgs, r->kind == REQUEST_XML_ERROR)
QV_REQUEST_ARGS(WmlArgs, RequestWmlArgs, r->kind == REQUEST_WML_NOTICE)
QV_REQUEST_ARGS(ErrorArgs, RequestErrorArgs, r->kind == REQUEST_ERROR)
QV_REQUEST_ARGS(InputFormatArgs, RequestInputFormatArgs, r->kind == REQUEST_INPUT_FORMAT_ERROR)
QV_REQUEST_ARGS(SyncLoadArgs, RequestSyncLoadArgs, r->kind == REQUEST_SYNC_LOAD)
QV_REQUEST_ARGS(ViewerArgs, RequestViewerArgs, r->kind == REQUEST_VIEWER_NOTICE)
QV_REQUEST_ARGS(OwnArgs, RequestOwnArgs, Request_IsOwnKind(r->kind))
#undef QV_REQUEST_ARGS

// The answer structs, checked against the request the answer is for.
#define QV_ANSWER_OF(Name, Type, member, kind_value)                                                   \
    inline Type *RequestAnswer_##Name(RequestAnswer *a, const EngineRequest *r)                        \
    {                                                                                                   \
        assert(r->kind == kind_value && "the request's kind has no such answer");                      \
        (void)r;                                                                                        \
        return &a->detail.member;                                                                       \
    }                                                                                                   \
    inline const Type *RequestAnswer_##Name(const RequestAnswer *a, const EngineRequest *r)            \
    {                                                                                                   \
        return RequestAnswer_##Name(const_cast<RequestAnswer *>(a), r);                                 \
    }
QV_ANSWER_OF(Redirect, RedirectAnswer, redirect, REQUEST_REDIRECT_CONFIRM)
QV_ANSWER_OF(Credentials, CredentialsAnswer, credentials, REQUEST_AUTHENTICATION)
QV_ANSWER_OF(ClientCert, ClientCertAnswer, client_cert, REQUEST_CLIENT_CERT)
QV_ANSWER_OF(Prompt, PromptAnswer, prompt, REQUEST_SCRIPT_PROMPT)
QV_ANSWER_OF(OpenWindow, OpenWindowAnswer, open_window, REQUEST_OPEN_WINDOW)
#undef QV_ANSWER_OF

// ---- Records ---------------------------------------------------------------

// switch on: zero the record and make it free. Switch off (release): drop
// what the request owns (by kind), then zero it and make it free.
void Request_Clear(EngineRequest *request, int keep);
// Calls the done function unless the record is free or cancelled.
void Request_CallDone(EngineRequest *request);
// Presets the answer record for the request's kind; kinds without a default
// answer leave it as it is.
void Request_DefaultAnswer(RequestAnswer *answer, const EngineRequest *request);
// The user interface's one entry after it answered a request it took from a
// listener call. A cancelled request is only released (1, no wake).
// Otherwise the kind's action runs, the request is released and the wake
// callback is called. 0 only when the action ran out of memory.
int Request_Complete(EngineContext *ctx, EngineRequest *request, RequestAnswer *answer);

// Done functions of the kinds that have one: each takes the refusing path.
void Request_LoadDone(EngineRequest *request);           // kind 0: count the load as ended
void Request_LoadDecisionDone(EngineRequest *request);   // kind 1: count the held load as ended
void Request_HistoryLoadDone(EngineRequest *request);    // kind 2: clear the navigating bit
void Request_AbortRedirect(EngineRequest *request);      // kind 5: the job fails (-179)
void Request_AbortPost(EngineRequest *request);          // kinds 4, 6: the job fails (-185)
void Request_AuthDone(EngineRequest *request);           // kind 7: clear the job's authentication
void Request_ServerCertDone(EngineRequest *request);     // kind 8: reject
void Request_ClientCertDone(EngineRequest *request);     // kind 9: no certificate
void Request_HttpPermissionDone(EngineRequest *request); // kind 14: abort the script's request
// Gives back the HTTP-cache entry a history load held for a frame and
// clears the slot.
void Request_DropLoadRef(EngineContext *ctx, void **load_ref);

// ---- Posters ---------------------------------------------------------------
// Each fills a cleared record and posts it (Request_Post); when the post
// fails the poster releases what the record took over and returns 0.
// Texts and URLs handed to a poster are taken over by the request (also when
// the post fails, they are released then).

// Kind 32. Codes 0 and 1 (memory shortage) go urgently through the queue's
// reserve nodes without a wake; every other code is posted normally. The
// URL (an Atom or null) is taken over.
int Request_PostError(EngineContext *ctx, int32_t scope, int32_t code, BrowserWindow *window,
                      DocumentFrame *frame, HeapHandle url, intptr_t extra);
// Kind 25: frame load state.
int Request_PostFrameState(EngineContext *ctx, BrowserWindow *window, DocumentFrame *frame,
                           int32_t state);
// Kind 26: window load state (0 started, 1 network busy, 2 finished).
int Request_PostWindowState(EngineContext *ctx, BrowserWindow *window, int32_t state);
// Kind 27: focus state; posted only when the settings ask for focus notices.
int Request_PostFocusState(EngineContext *ctx, BrowserWindow *window, DocumentFrame *frame,
                           int32_t state, const void *origin);
// Kind 28: progress; posted only when flag 4 of the context's flags word is set.
int Request_PostProgress(EngineContext *ctx, BrowserWindow *window, const int32_t progress[9]);
// Kind 29: load failed. Statuses -12 to -1 are reported as -1 (ST_FAIL),
// except ST_NO_MEMORY, which keeps its code.
int Request_PostLoadError(EngineContext *ctx, int32_t status, int32_t reason, BrowserWindow *window,
                          DocumentFrame *frame, HeapHandle url, uint32_t load_flags,
                          int32_t resent, int32_t post_not_resent);
// Kind 30: XML parse error; message (HandleString) and URL (Atom) taken over.
int Request_PostXmlError(EngineContext *ctx, HeapHandle message, HeapHandle url, int32_t line,
                         int32_t column);
// Kind 33: form value does not match its input format; both texts taken over.
int Request_PostInputFormatError(EngineContext *ctx, DocumentFrame *frame, HeapHandle format,
                                 HeapHandle value);
// Kind 23: network notice of class bit `notice_class`, posted only when that
// bit of the context's notice mask is set; the URL is taken over.
int Request_PostNetNotice(EngineContext *ctx, HeapHandle url, int32_t notice_class);
// Kind 3: whether to store a Set-Cookie header; the cookie jar's ask hook
// (context: the EngineContext). 1 posted, 0 not.
int Request_PostCookieConfirm(CookieJar *jar, Atom url, const char *text, int32_t length, void *context);
// Kind 21: external transfer progress, only while the context's progress
// notice flag is on.
int Request_PostExternalProgress(EngineContext *ctx, intptr_t transfer, int32_t received,
                                 int32_t total);
// Kind 12: script confirm; the three texts are taken over.
int Request_PostScriptConfirm(EngineContext *ctx, void *script, DocumentFrame *frame,
                              const HeapHandle texts[3], const void *origin, RequestDoneFn done);
// Kind 15: open a new window: the opener frame, the target name (kept
// unless "_blank"), the features text, the mode (2 a form, 8 a script), an
// optional load request (taken over), the caller word, the script word
// (the waiting script context, mode 8), the origin and the done callback.
int Request_PostOpenWindow(EngineContext *ctx, DocumentFrame *opener, Atom name, Atom features, int32_t mode,
                           LoadRequest *request, intptr_t caller, void *script, const void *origin,
                           RequestDoneFn done);
// Kind 16: close a window (mode 1 from the user interface, 2 from a script).
int Request_PostCloseWindow(EngineContext *ctx, BrowserWindow *window, DocumentFrame *frame,
                            int32_t mode);
// Kind 22: the window may close now.
int Request_PostWindowClosable(EngineContext *ctx, BrowserWindow *window);
// Kind 39: window step notice.
int Request_PostWindowStep(EngineContext *ctx, BrowserWindow *window);
// Kind 2: open a history entry. The frame list (a fixed heap block of
// `count` HistoryLoadFrame entries), the URL and the base are taken over.
int Request_PostHistoryLoad(EngineContext *ctx, BrowserWindow *window, int32_t delta, int32_t mode,
                            intptr_t history_word, const void *origin, HistoryLoadFrame *frames,
                            int32_t count, HeapHandle url, HeapHandle base);
// Kind 0: a load request for a frame. The LoadRequest (or null for none)
// is taken over and cleared; so is the cache reference. The frame's window
// counts one running load until the request ends.
int Request_PostLoad(EngineContext *ctx, DocumentFrame *frame, DocumentFrame *source,
                     LoadRequest *load_request, intptr_t caller, int32_t load_id, void *cache_ref,
                     const void *origin);

// Kind 5, the network layer's redirect question: the job waits until the
// answer (yes: follow with the method in the answer's value; for 307 the
// preset value is the job's own method, else GET). Both URLs get one more
// reference. 0 posted, -6 when it could not be.
int Request_PostRedirectConfirm(EngineContext *ctx, HttpJob *job, int32_t status,
                                uint32_t request_class, int32_t method, Atom url, Atom new_url);
// Kind 6, the network layer's pre-request hook (context: the EngineContext):
// a POST with a body that is sent again (history navigation or reload) waits
// for the user: the job, a reference to the URL and one to the body go with
// the request, and the answer is -2. 0 for every other request (it goes on),
// -6 when the request could not be posted.
int Request_PostResendPost(void *context, HttpJob *job, Atom url, int32_t method, HeapHandle body);
// Kind 7, the network layer's credential question: the texts are copied,
// the URL and proxy host referenced, and the credentials the credential
// cache holds for the URL (or proxy) and realm are added. 0 posted, -6.
int Request_PostAuthentication(EngineContext *ctx, HttpJob *job, int32_t side, int32_t scheme,
                               const char *params, int32_t params_length, const char *realm,
                               int32_t realm_length, Atom url, Atom proxy_host, int32_t proxy_port);

// The HTTP library's two certificate listeners (HttpServerCertHook and
// HttpClientCertHook, data: the EngineContext); the host installs them.
// Kind 8: a chain that failed its check; the request takes a copy of the
// chain (RequestServerCertArgs::chain). 1 posted (the handshake waits for the answer), 0
// not (the handshake fails as rejected).
int Request_PostServerCertVerdict(SslConnection *connection, uint32_t flags, CertList *chain,
                                  void *context);
// Kind 9: `offered` is the CertListSet of the chains that may answer the
// server's CertificateRequest; the request takes a copy (RequestClientCertArgs::offered).
// 1 posted (the handshake waits), 0 not (the handshake goes on without a
// certificate).
int Request_PostClientCertChoice(SslConnection *connection, void *offered, void *context);

// Kind 18: re-display the frame (mode as Frame_Redisplay's kinds; the two
// charset override words for mode 2, else -1).
int Request_PostRedisplay(EngineContext *ctx, DocumentFrame *frame, int32_t mode, int32_t charset_a,
                          int32_t charset_b);

