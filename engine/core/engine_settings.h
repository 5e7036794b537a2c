// engine_settings.h: the record of the engine's tunable values.
//
// A caller fills an EngineSettings with the values it wants to change,
// marks them, and hands it to Settings_Apply; only marked fields change.
// The engine keeps the current value of every field in the context's
// settings block, where every part of the engine reads it.
#pragma once

#include <cstdint>

#include "engine/base/handle_heap.h"

struct EngineContext;

enum { SETTINGS_FIELDS = 177 };

// One field: a 32-bit number, or for the text fields a HandleString (0 = none).
union SettingValue {
    int32_t number;
    HeapHandle text;
};

// 177 values followed by 177 set flags: the 176 fields of the 32-bit
// machine's record and the script time limit after them.
// The record's creator owns its strings and frees them with Settings_Free.
struct EngineSettings {
    SettingValue value[SETTINGS_FIELDS];
    int32_t set[SETTINGS_FIELDS];   // non-zero: the field is applied
};

// Fields with a fixed meaning, by number. Where the user interface fills a
// field from a preference, the preference is named in brackets.
enum : int {
    // The page registry and the layout settings (pushed by Settings_Apply).
    SET_MIXED_CONTENT = 1,        // non-zero: insecure images allowed in secure pages
    SET_BLINK_DURATION = 6,       // ms blinking text blinks after it comes into view; -1 without end
    SET_BLINK_ON = 7,             // ms of the blink phase that hides the text
    SET_BLINK_OFF = 8,            // ms of the phase that shows it
    SET_MARQUEES_VISIBLE_ONLY = 169, // non-zero: marquees out of view stop moving
    SET_PAGE_MARGIN = 20,         // taken off twice from a frame's layout width
    SET_PAGE_BUDGET = 21,         // ms of page making per layout step
    SET_DRAG_THRESHOLD = 37,      // the layout settings' drag threshold
    SET_SLICE_BELOW = 39,         // ms of layout per slice below the visible area
    SET_SLICE_VISIBLE = 40,       // ms of layout per slice of the visible area
    SET_REFRESH = 42,             // non-zero: meta refresh is followed
    SET_REFRESH_HEADER_REPLACES = 137,  // non-zero: an HTTP refresh header replaces a recorded META refresh
    SET_HEADER_PRECEDENCE = 138,  // non-zero: a META cache directive yields to a response header of its name
    SET_RING_WIDTH_0 = 53,        // the four focus-ring widths, in the order the
    SET_RING_WIDTH_1 = 56,        //   registry keeps them
    SET_RING_WIDTH_2 = 54,
    SET_RING_WIDTH_3 = 55,
    SET_IMAGE_BUDGET = 69,        // ms of image decoding per step
    SET_IMAGES_AT_ONCE = 89,      // images decoded at once; -1 no limit
    SET_IMAGE_MAX_DELAY = 92,     // an animation frame's delay at most (ms; 0 or less none)
    SET_IMAGE_MIN_DELAY = 108,    // an animation frame's delay at least (ms; 0 or less none)
    SET_IMAGE_MAX_WIDTH = 94,     // a decoded image's size at most (0 none, negative the view's)
    SET_IMAGE_MAX_HEIGHT = 93,
    SET_IMAGE_MAX_PIXELS = 98,    // width x height at most; negative none
    SET_IMAGE_MAX_AREA = 97,      // the area probed images may take; negative none
    SET_IMAGE_QUALITY = 73,       // 1: smooth scaling, images not narrowed to a small screen
    SET_LAYOUT_FLAG_4 = 133,      // non-zero: the layout settings' flag 16
    SET_HOVER_FLAGS = 134,        // bits: the layout settings' four low flags

    // Each new window's settings block (browser_window.h: WS_*).
    SET_ANIMATE_IMAGES = 2,       // [AnimateImage]
    SET_VISIBLE_MARGIN = 4,       // the image margin layout gets with a view's visible area; -1 none
    SET_FOCUS_OPTION = 5,         // [SetFocus] a window's focus option
    SET_HEIGHT_MODE = 9,          // a window's height mode (WS_HEIGHT_MODE) [ColumnRendering]
    SET_STYLE_INHIBIT = 14,       // style sheets left out: 0x20 the default one, 0x80 LINK, 0x100
                                  // @import, 0x200 STYLE elements, 0x400 style attributes [CSSInhibit*]
    SET_DISPLAY_MODE = 15,        // a window's display mode flags
    SET_IMAGE_RELEASE_MARGIN = 32,// a window's image release margin [DeleteImageBound]
    SET_DISPLAY_TABLES = 35,      // zero: tables are not laid out as tables [DisplayTable]
    SET_FIT_TO_WIDTH = 52,        // non-zero: tables and text fit a window's width [FitIntoPane]
    SET_IMAGE_DISPLAY = 70,       // 0 images shown, 7 none [DisplayImage]
    SET_NO_IMAGE_SIZE_WAIT = 72,  // non-zero: the style walk does not wait for image sizes
    SET_WINDOW_WORD_5 = 71,       // a new window's word 5 (WS_WORD_5); 256 default, values below 1
                                  // skipped, as the zoom beside it
    SET_WINDOW_WORD_12 = 36,      // a new window's word 12 (WS_WORD_12); 0 default
    SET_INCREMENTAL_REFLOW = 74,  // [IncrementalReflow]
    SET_KINSOKU = 78,             // Japanese line-breaking rules [Kinsoku]
    SET_CELL_HEIGHT = 85,         // a window's cell-height switch (WS_CELL_HEIGHT)
    SET_ZOOM = 88,                // 256 = 100 %
    SET_LINK_DISCOVERY = 110,     // [MobileLinkDiscovery]
    SET_SUBLOAD_ASK = 143,        // sub-load classes asked for first (WS_SUBLOAD_ASK)
    SET_TABLE_MODE = 158,         // a window's table mode, TABLE_MODE_* (WS_TABLE_MODE) [TableLayout]
    SET_TEXT_SIZE = 159,          // 256 = 100 %
    SET_RESOURCE_MODE = 168,      // a window's image decoding, IMAGE_DECODE_* [OnDemandImageDecoding]
    SET_WORD_WRAP = 175,          // [WordWrap]
    SET_TEMPLATE_MASK_A = 173,    // which values a new window takes from a template window
    SET_TEMPLATE_MASK_B = 174,    // bits as A: 1 word wrap, 2 Kinsoku

    // The network, the cache and the loader.
    SET_CACHE_EXPIRY = 16,        // [CacheExpirePeriod]
    SET_CACHE_MODE = 17,          // the loader's default load mode [CacheMode]
    SET_COOKIE_MODE = 22,         // 0 asks about every cookie [CookieMode]
    SET_DNS_PRIMARY = 26,         // text: name servers [DNSPrimary, DNSSecondary]
    SET_DNS_SECONDARY = 28,
    SET_VISIT_EXPIRY = 30,        // days a visit is kept, negative: for good
    SET_FILE_URLS_OFF = 33,       // non-zero: the loader has no file: handler
    SET_FILE_URL_CHARSET = 51,    // CharsetId of file: URLs, -2 none
    SET_TIMEOUT_CONNECT = 58,     // ms each; negative: none
    SET_PIPELINE_DEPTH = 60,      // requests that may share one connection, 1 to 4 [HTTPMaxPipelineRequests]
    SET_HTTP_PORT = 62,           // default port of http: (and pict:)
    SET_TIMEOUT_RECEIVE = 63,     // [HTTPTimeOut]
    SET_TIMEOUT_SEND = 64,        // [HTTPTimeOut]
    SET_HTTPS_PORT = 65,          // default port of https:
    // 79..84: the HTTP cache's six limits.
    SET_MEMORY_CACHE_DATA = 79,   // bytes of bodies in memory at most [L1CacheContentSize]
    SET_MEMORY_CACHE_ENTRIES = 80,// entries in memory at most [L1CacheEntries]
    SET_MEMORY_CACHE_SIZE = 81,   // bytes in memory at most [L1CacheTotalSize]
    SET_DISK_CACHE_BODIES = 82,   // bytes of bodies on disk at most [L2CacheContentSize]
    SET_DISK_CACHE_ENTRIES = 83,  // entries on disk at most [L2CacheEntries]
    SET_DISK_CACHE_BYTES = 84,    // bytes on disk at most [L2CacheTotalSize]
    SET_MAX_REDIRECTS = 100,      // redirects the HTTP handler follows for one job
    SET_MAX_AUTH_SERVER = 101,    // authentication retries with a server, -1 no limit
    SET_MAX_AUTH_PROXY = 102,     // authentication retries with a proxy, -1 no limit
    SET_MAX_CONNECTIONS = 103,    // connections of the pool, 1 to 4 [MaxStreams]
    SET_NO_PROXY_HOSTS = 129,     // text: hosts reached without the proxy [NoProxyHosts]
    SET_PROXY_PORT_HTTP = 140,    // [ProxyPort]
    SET_PROXY_PORT_HTTPS = 141,   // [ProxyPort]
    SET_PROXY_HOST = 142,         // text [ProxyHost]
    SET_SSL_VERSIONS = 147,       // older protocols offered beside TLS 1.2: SSL_SWITCH_* bits, 0 none [SSLVersion]
    SET_UTF8_URLS = 162,          // non-zero: URLs of http-like schemes are encoded in UTF-8 [UTF8EncodedURL]
    SET_HTTP11_OVER_PROXY = 163,  // non-zero: proxied requests keep HTTP/1.1 [UseHTTP11OverProxy]
    SET_PIPELINE = 164,           // [HTTPPipeline]
    SET_IDN = 165,                // non-zero: internationalised host names become ASCII [fUseIDN]
    SET_USE_PROXY = 166,          // only with a proxy host [UseProxy]

    // Documents, scripts and the user.
    SET_DEFAULT_STYLE = 31,       // text: a style sheet applied before each page's own [CSSDefaultPath]
    SET_DOCUMENT_ALL = 46,        // the script document's all collection [DOMDocumentAll]
    SET_TAB_INDEX = 49,           // tabindex orders focus [EnableTabIndex]
    SET_CHARSET_FAMILY = 66,      // the default charset family, 0 to 15 [SavedArchLangset]
    SET_JAPANESE = 67,            // 1 when the user's language is Japanese
    SET_HISTORY_LENGTH = 91,      // [HistoryEntries]
    SET_VISIT_ENTRIES = 107,      // [VisitEntries]
    SET_NETWORK_DELAY = 109,      // ms between engine steps while the network is busy
    SET_USER_AGENT = 125,         // text: the User-Agent header [UA]
    SET_FOCUS_NOTICES = 130,      // frame focus changes are reported [fSmartFrameOperation]
    SET_REPORT_ALL_ERRORS = 131,  // non-zero: load errors are reported also for loads that post no finish
    SET_NEW_WINDOW_FLAG = 139,    // non-zero: new windows get state flag 4
    SET_REMEMBER_FORMS = 145,     // [RememberFormValue]
    SET_SCRIPT_SWITCHES = 148,    // SCRIPT_SWITCHES_OFF scripts off [ScriptInhibitExecute]
    SET_START_PAGE = 155,         // text [StartPageURL]
    SET_FOCUS_DIRECTIONS = 156,   // [TabOrder]
    SET_SCRIPT_TIME_LIMIT = 176,  // ms of engine time one script run may take; 0 or less: no limit

    // The script module's options 1 to 15 (texts; Settings_OptionField):
    // navigator values [UAData*] and texts of the user interface's own.
    SET_OPTION_APP_CODE_NAME = 112,   // 1
    SET_OPTION_APP_NAME = 114,        // 2
    SET_OPTION_APP_VERSION = 115,     // 3
    SET_OPTION_4 = 113,
    SET_OPTION_5 = 119,
    SET_OPTION_6 = 117,
    SET_OPTION_PLATFORM = 121,        // 7
    SET_OPTION_LANGUAGE = 118,        // 8
    SET_OPTION_SYSTEM_LANGUAGE = 116, // 9
    SET_OPTION_USER_LANGUAGE = 124,   // 10
    SET_OPTION_BROWSER_LANGUAGE = 126,// 11
    SET_OPTION_12 = 127,
    SET_OPTION_13 = 128,
    SET_OPTION_PRODUCT = 122,         // 14
    SET_OPTION_PRODUCT_SUB = 123,     // 15
    SET_OPTION_NUMBER = 120,          // the one number among the option texts; the user interface sets 0

    // Fields the engine keeps in its block and no part of it reads: the
    // host's start-up defaults or the user interface still set them, to
    // the values in brackets (numbers without a unit).
    SET_STORED_19 = 19,           // 15 default (10 at start)
    SET_STORED_57 = 57,           // 0 default (0 from the preferences)
    SET_STORED_68 = 68,           // -1 default (-1 at start)
    SET_STORED_111 = 111,         // 4 default (4 at start)
    SET_STORED_132 = 132,         // 0 default (0 from the preferences)
    SET_STORED_146 = 146,         // 0 default (1 from the preferences)
    SET_STORED_153 = 153,         // 1 default (1 at start)
    SET_STORED_160 = 160,         // 20 default (20 at start)
    SET_STORED_161 = 161,         // 4 default (4 at start)
    SET_STORED_BUDGET_135 = 135,  // set beside the step budgets: 100 default (150 from the preferences)
    SET_STORED_BUDGET_149 = 149,  // set beside the step budgets: 200 default (200 from the preferences)
    SET_STORED_TEXT = 167,        // a text, unset by the defaults
};
// Bits of SET_SCRIPT_SWITCHES: no script runs; the engine's clock counts
// milliseconds. The low four bits are the script option word
// (SCRIPT_OPTION_* of page_modules.h).
enum : int32_t { SCRIPT_SWITCHES_OFF = 0x800, SCRIPT_SWITCHES_CLOCK = 0x1000 };
// The default of SET_SCRIPT_TIME_LIMIT: a few seconds stop an endless loop
// and let every real page's script finish.
enum : int32_t { SCRIPT_TIME_LIMIT_DEFAULT_MS = 5000 };

// 1 when field n holds a HandleString.
int Settings_IsText(int field);
// The settings field that carries module option 1..15, or -1.
int Settings_OptionField(int option);

// Fills and marks the engine defaults; other fields are left as they are.
void Settings_Defaults(EngineSettings *record);
// Copies every marked field into the block: numbers as they are, texts as
// new copies (an empty field clears the block's text; a failed copy keeps
// the old one).
void Settings_CopySet(SettingValue *block, const EngineSettings *record);
// Frees every text of a record (or, with Settings_FreeBlock, of a block).
void Settings_Free(EngineSettings *record);
void Settings_FreeBlock(SettingValue *block);
// Applies the marked fields to the context: skips out-of-range sizes (they
// are unmarked), copies into the settings block and pushes the changed
// values to the parts that keep their own copies.
void Settings_Apply(EngineContext *ctx, EngineSettings *record, int ignored);

// The switches of SET_SSL_VERSIONS, each off by default (the value 0).
enum : int32_t { SSL_SWITCH_SSL2 = 0x1, SSL_SWITCH_SSL3 = 0x2, SSL_SWITCH_TLS10 = 0x4 };
// The secure transport's version bits (SSL_ALLOW_*) for the value of
// SET_SSL_VERSIONS: TLS 1.2 is always on; each switch adds its protocol,
// the TLS 1.0 switch TLS 1.0 and 1.1 together. Other bits add nothing.
uint32_t Settings_SslVersionBits(int32_t value);
