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
#include "engine/base/handle_heap.h"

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

// Request kinds (word 0). Kinds 36 to 38 have no poster in this system and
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

// Request flags (word 2).
enum : uint32_t {
    REQUEST_CANCELLED = 1,      // ends anyway; a later answer is ignored
    REQUEST_OWNS_BLOCK = 2,     // own functions; argument 0 is a heap block freed with it
    REQUEST_OWN_FUNCTIONS = 4,  // own functions in arguments 1 to 3
};

// Codes of kind 32 (REQUEST_ERROR) that this subsystem and its neighbours use.
enum : int32_t {
    ENGINE_ERROR_NO_MEMORY = 0,        // memory shortage, nothing could be freed
    ENGINE_ERROR_NO_MEMORY_LEVEL1 = 1, // the same while the context's memory level is 1
    ENGINE_ERROR_PAGE_ALLOC = 2,       // an allocation inside a page failed
    ENGINE_ERROR_WINDOW_LIMIT = 3,     // too many frames for a new window
    ENGINE_ERROR_BAD_ADDRESS = 5,      // an address that cannot be loaded
};

// The answer record a listener fills: answer is yes (1) or no (0), or for
// kind 9 a list index (-1 none); the value words are kind-specific (a C text
// for kinds 7 and 13, a frame or flag for kind 15, a redirect value for 5).
struct RequestAnswer {
    intptr_t answer;
    intptr_t value;
    intptr_t value2;
    intptr_t extra[2];   // kind 7: the two further words handed to the job
};

typedef void (*RequestDoneFn)(EngineRequest *request);
// Own functions of requests flagged 2 or 4 (kept in arguments 1 to 3).
typedef int (*RequestCompleteFn)(EngineContext *ctx, EngineRequest *request, RequestAnswer *answer);
typedef void (*RequestReleaseFn)(EngineRequest *request, int keep, int32_t kind);
typedef int (*RequestMatchFn)(EngineRequest *request, const RequestFilter *filter);

enum { REQUEST_ARG_COUNT = 46 };

// One request: 50 words on the 32-bit machine it was laid out for. Here the
// argument words are pointer-sized so that each holds a pointer, a handle
// or a number; an embedded record (the LoadRequest of kinds 0, 1 and 15,
// the OriginRecord) takes the run of argument slots the kind's layout gives.
struct EngineRequest {
    int32_t kind;       // REQUEST_*; REQUEST_FREE = free record
    int32_t sub_kind;   // kind-specific (load class of kind 1, notice class of 31, ...)
    uint32_t flags;     // REQUEST_CANCELLED | REQUEST_OWNS_BLOCK | REQUEST_OWN_FUNCTIONS
    RequestDoneFn done; // runs once when the request ends unanswered; may be null
    intptr_t arg[REQUEST_ARG_COUNT];  // arguments 0..45, by kind (see the layouts below)
};

// Argument layouts of the kinds, by index. Embedded records start at the
// index named *_AT. URLs are Atoms (one reference owned by the request);
// texts are HandleStrings owned by the request.
enum : int {
    // kind 0: load request for a frame
    LOAD_ARG_FRAME = 0, LOAD_ARG_SOURCE_FRAME = 1, LOAD_ARG_REQUEST_AT = 2,
    LOAD_ARG_LOAD_FLAGS = 4, LOAD_ARG_CALLER = 35, LOAD_ARG_LOAD_ID = 36,
    LOAD_ARG_CACHE_REF = 37, LOAD_ARG_ORIGIN_AT = 38,
    // kind 1: sub-load decision
    DECISION_ARG_FRAME = 0, DECISION_ARG_REQUEST_AT = 1, DECISION_ARG_LOAD_FLAGS = 3,
    DECISION_ARG_RESOURCE = 34, DECISION_ARG_CALLER = 35, DECISION_ARG_CACHE_REF = 36,
    DECISION_ARG_ORIGIN_AT = 37,
    // kind 2: open a history entry
    HISTORY_ARG_WINDOW = 0, HISTORY_ARG_DELTA = 1, HISTORY_ARG_MODE = 2, HISTORY_ARG_WORD = 3,
    HISTORY_ARG_ORIGIN_AT = 4, HISTORY_ARG_FRAME_COUNT = 9, HISTORY_ARG_FRAME_LIST = 10,
    HISTORY_ARG_CACHE_REF = 11, HISTORY_ARG_URL = 12, HISTORY_ARG_BASE = 13,
    // kinds 3 to 7: network questions (argument 0 is the job, or the cookie context)
    NET_ARG_JOB = 0, NET_ARG_URL = 1, NET_ARG_TEXT = 2,   // kinds 3, 4, 6
    REDIRECT_ARG_STATUS = 1, REDIRECT_ARG_VALUE = 2, REDIRECT_ARG_VALUE307 = 3,
    REDIRECT_ARG_OLD_URL = 4, REDIRECT_ARG_NEW_URL = 5,
    // kind 7: side (0 server, 1 proxy), scheme (0 Basic, 1 Digest), the
    // challenge's parameter text and realm (HandleStrings), the credentials
    // the credential cache holds for them (HandleStrings or 0) with their
    // two keep flags, the URL and the proxy host (Atoms) and the proxy port
    AUTH_ARG_WORD_A = 1, AUTH_ARG_WORD_B = 2, AUTH_ARG_TEXT_A = 3, AUTH_ARG_TEXT_B = 4,
    AUTH_ARG_USER = 5, AUTH_ARG_PASSWORD = 6,
    AUTH_ARG_STRING_A = 7, AUTH_ARG_STRING_B = 8, AUTH_ARG_WORD = 9,
    AUTH_ARG_KEEP_A = 10, AUTH_ARG_KEEP_B = 11,
    AUTH_ARG_SIDE = AUTH_ARG_WORD_A, AUTH_ARG_SCHEME = AUTH_ARG_WORD_B, AUTH_ARG_PARAMS = AUTH_ARG_TEXT_A,
    AUTH_ARG_REALM = AUTH_ARG_TEXT_B, AUTH_ARG_URL = AUTH_ARG_STRING_A,
    AUTH_ARG_PROXY_HOST = AUTH_ARG_STRING_B, AUTH_ARG_PROXY_PORT = AUTH_ARG_WORD,
    // kinds 8 and 9: certificates (argument 0 is the connection)
    //   kind 8: CERT_ARG_CONNECTION the SslConnection (an identity only: a
    //   host never calls into it); CERT_ARG_FLAGS the chain-check flags
    //   (CHAIN_*, engine/tls/pki/cert_chain.h); CERT_ARG_CERT a CertList*
    //   of type CERT_LIST_SERVER owned by the request: the server's chain as
    //   received, leaf first (CertList_Length, CertList_GetEntry for each
    //   entry's verification word, CertList_GetCertificate(list, i, &cert)
    //   to parse entry i, CertList_ReleaseCertificate(list, cert) before the
    //   request is answered). Answer: 1 accept, 0 reject.
    //   kind 9: CERT_ARG_LIST a CertListSet* owned by the request, one chain
    //   per client identity offered (CertListSet_Length; CertListSet_Get(i,
    //   set) is chain i as a CertList, leaf first, read as above;
    //   CertListSet_Flags(i, set) its chain-check flags). Answer: the index
    //   of the chain to send, or -1 for none.
    //   The lists and the set are freed when the request ends (answered or
    //   cancelled): a host that keeps a chain past its answer takes a
    //   CertList_Copy. A request cancelled because its connection ended is
    //   flagged REQUEST_CANCELLED; its answer is ignored.
    CERT_ARG_CONNECTION = 0, CERT_ARG_FLAGS = 1, CERT_ARG_CERT = 2, CERT_ARG_LIST = 1,
    // kinds 10 to 14: scripts
    SCRIPT_ARG_CONTEXT = 0, SCRIPT_ARG_FRAME = 1, SCRIPT_ARG_TEXT_AT = 2, SCRIPT_ARG_ORIGIN_AT = 5,
    PERMISSION_ARG_FRAME = 0, SCRIPT_HTTP_ARG_FRAME = 0, SCRIPT_HTTP_ARG_REQUEST_ID = 1,
    SCRIPT_HTTP_ARG_URL = 6,   // the URL the script asks for (an Atom)
    // kind 15: open a new window
    OPEN_ARG_FRAME = 0, OPEN_ARG_NAME = 1, OPEN_ARG_FEATURES = 2, OPEN_ARG_MODE = 3,
    OPEN_ARG_HAS_LOAD = 4, OPEN_ARG_REQUEST_AT = 5, OPEN_ARG_CALLER = 38,
    OPEN_ARG_CACHE_REF = 39, OPEN_ARG_ORIGIN_AT = 40, OPEN_ARG_SCRIPT_FRAME = 45,
    // kind 16: close a window
    CLOSE_ARG_WINDOW = 0, CLOSE_ARG_FRAME = 1, CLOSE_ARG_MODE = 2,
    // kind 17: plug-in start
    PLUGIN_ARG_FRAME = 0, PLUGIN_ARG_OBJECT = 1, PLUGIN_ARG_INSTANCE = 2,
    PLUGIN_ARG_WORD_A = 3, PLUGIN_ARG_WORD_B = 4, PLUGIN_ARG_TEXT_AT = 5, PLUGIN_ARG_STRING = 8,
    // kind 18: re-display
    REDISPLAY_ARG_FRAME = 0, REDISPLAY_ARG_MODE = 1, REDISPLAY_ARG_CHARSET_A = 3,
    REDISPLAY_ARG_CHARSET_B = 4,
    // kinds 19 to 21: external transfers
    EXTERNAL_ARG_TRANSFER = 0, EXTERNAL_ARG_RECEIVED = 1, EXTERNAL_ARG_TOTAL = 2,
    // kinds 22, 26, 39: a window
    WINDOW_ARG_WINDOW = 0, WINDOW_STATE_ARG_STATE = 1,
    // kind 23: network notice
    NOTICE_ARG_URL = 1, NOTICE_ARG_CLASS = 2,
    // kind 24: frame load report
    REPORT_ARG_FRAME = 0, REPORT_ARG_WINDOW = 1, REPORT_ARG_URL = 2, REPORT_ARG_STATE = 3,
    // kinds 25 and 27: frame state, focus state
    FRAME_STATE_ARG_WINDOW = 0, FRAME_STATE_ARG_FRAME = 1, FRAME_STATE_ARG_STATE = 2,
    FOCUS_ARG_ORIGIN_AT = 3,
    // kind 28: progress (the window's 36-byte progress record in 1..9)
    PROGRESS_ARG_WINDOW = 0, PROGRESS_ARG_RECORD_AT = 1,
    // kind 29: load failed
    LOAD_ERROR_ARG_STATUS = 0, LOAD_ERROR_ARG_REASON = 1, LOAD_ERROR_ARG_WINDOW = 2,
    LOAD_ERROR_ARG_FRAME = 3, LOAD_ERROR_ARG_URL = 4, LOAD_ERROR_ARG_LOAD_FLAGS = 5,
    LOAD_ERROR_ARG_RESENT = 6, LOAD_ERROR_ARG_POST = 7,
    // kind 30: XML parse error
    XML_ARG_MESSAGE = 0, XML_ARG_URL = 1, XML_ARG_LINE = 2, XML_ARG_COLUMN = 3,
    // kind 31 (sub-kind 2): WML texts
    WML_ARG_TEXT_A = 0, WML_ARG_TEXT_B = 1,
    // kind 32: engine error
    ERROR_ARG_SCOPE = 0, ERROR_ARG_CODE = 1, ERROR_ARG_WINDOW = 2, ERROR_ARG_FRAME = 3,
    ERROR_ARG_URL = 4, ERROR_ARG_EXTRA = 5,
    // kind 33: input format
    FORMAT_ARG_FRAME = 1, FORMAT_ARG_FORMAT = 2, FORMAT_ARG_VALUE = 3,
    // kind 34: synchronous load (a 28-byte record from argument 0)
    SYNC_ARG_RECORD_AT = 0,
    // kind 35: viewer notice
    VIEWER_ARG_FRAME = 0, VIEWER_ARG_TEXT = 1,
    // kinds with their own functions
    OWN_ARG_BLOCK = 0, OWN_ARG_COMPLETE = 1, OWN_ARG_RELEASE = 2, OWN_ARG_MATCH = 3,
};

// One entry of the frame list of a history load (kind 2): 12 bytes on the
// 32-bit machine; here pointer-sized words.
struct HistoryLoadFrame {
    DocumentFrame *frame;  // null once the frame was dropped from the request
    void *load_ref;        // in-use HTTP-cache entry of the frame's document (one use), or null
    intptr_t word;         // the load flags for the frame
};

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
// Kind 0: a load request for a frame. The LoadRequest bytes (at most the
// room of arguments 2 to 34) are taken over; so is the cache reference.
// The frame's window counts one running load until the request ends.
int Request_PostLoad(EngineContext *ctx, DocumentFrame *frame, DocumentFrame *source,
                     const void *load_request, int request_size, intptr_t caller,
                     int32_t load_id, void *cache_ref, const void *origin);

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
// chain (CERT_ARG_CERT). 1 posted (the handshake waits for the answer), 0
// not (the handshake fails as rejected).
int Request_PostServerCertVerdict(SslConnection *connection, uint32_t flags, CertList *chain,
                                  void *context);
// Kind 9: `offered` is the CertListSet of the chains that may answer the
// server's CertificateRequest; the request takes a copy (CERT_ARG_LIST).
// 1 posted (the handshake waits), 0 not (the handshake goes on without a
// certificate).
int Request_PostClientCertChoice(SslConnection *connection, void *offered, void *context);

// Kind 18: re-display the frame (mode as Frame_Redisplay's kinds; the two
// charset override words for mode 2, else -1).
int Request_PostRedisplay(EngineContext *ctx, DocumentFrame *frame, int32_t mode, int32_t charset_a,
                          int32_t charset_b);

// Bytes of argument room for an embedded LoadRequest in kind 0 (33 slots).
enum { REQUEST_LOAD_REQUEST_ROOM = 33 * (int)sizeof(intptr_t) };
