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

enum { SETTINGS_FIELDS = 176 };

// One field: a 32-bit number, or for the text fields a HandleString (0 = none).
union SettingValue {
    int32_t number;
    HeapHandle text;
};

// 176 values followed by 176 set flags (1408 bytes on the 32-bit machine).
// The record's creator owns its strings and frees them with Settings_Free.
struct EngineSettings {
    SettingValue value[SETTINGS_FIELDS];
    int32_t set[SETTINGS_FIELDS];   // non-zero: the field is applied
};

// Fields with a fixed meaning.
enum : int {
    SET_ANIMATE_IMAGES = 2,
    SET_STYLE_INHIBIT = 14,
    SET_CACHE_MODE = 17,
    SET_PAGE_MARGIN = 20,
    SET_VISIT_EXPIRY = 30,        // days a visit is kept, negative: for good
    SET_PAGE_BUDGET = 21,
    SET_COOKIE_MODE = 22,
    SET_FILE_URLS_OFF = 33,
    SET_MAX_IMAGE_A = 39,
    SET_MAX_IMAGE_B = 40,
    SET_DOCUMENT_ALL = 46,
    SET_FILE_URL_CHARSET = 51,    // CharsetId of file: URLs, -2 none
    SET_TIMEOUT_CONNECT = 58,     // ms each; negative: none
    SET_PIPELINE_DEPTH = 60,      // requests that may share one connection, 1 to 4
    SET_HTTP_PORT = 62,           // default port of http: (and pict:)
    SET_TIMEOUT_RECEIVE = 63,
    SET_TIMEOUT_SEND = 64,
    SET_HTTPS_PORT = 65,          // default port of https:
    SET_CHARSET_FAMILY = 66,
    SET_FIT_TO_WIDTH = 52,        // non-zero: tables and text fit a window's width
    SET_HEIGHT_MODE = 9,          // a window's height mode (WS_HEIGHT_MODE)
    SET_CELL_HEIGHT = 85,         // a window's cell-height switch (WS_CELL_HEIGHT)
    SET_TABLE_MODE = 158,         // a window's table mode (WS_TABLE_MODE)
    SET_SIZE_71 = 71,
    SET_CACHE_LIMITS = 79,        // 79..84: the HTTP cache's memory entries, size, data,
                                  // disk entries, disk bytes and body bytes
    SET_ZOOM = 88,
    SET_HISTORY_LENGTH = 91,
    SET_VISIT_ENTRIES = 107,
    SET_MAX_REDIRECTS = 100,      // redirects the HTTP handler follows for one job
    SET_MAX_AUTH_SERVER = 101,    // authentication retries with a server, -1 no limit
    SET_MAX_AUTH_PROXY = 102,     // authentication retries with a proxy, -1 no limit
    SET_NETWORK_DELAY = 109,
    SET_MAX_CONNECTIONS = 103,    // connections of the pool, 1 to 4
    SET_USER_AGENT = 125,
    SET_FOCUS_NOTICES = 130,
    SET_REPORT_ALL_ERRORS = 131,
    SET_NO_PROXY_HOSTS = 129,     // text: hosts reached without the proxy
    SET_NEW_WINDOW_FLAG = 139,
    SET_PROXY_PORT_HTTP = 140,
    SET_PROXY_PORT_HTTPS = 141,
    SET_PROXY_HOST = 142,         // text
    SET_REMEMBER_FORMS = 145,
    SET_SCRIPT_SWITCHES = 148,
    SET_FOCUS_DIRECTIONS = 156,
    SET_TEXT_SIZE = 159,
    SET_UTF8_URLS = 162,          // non-zero: URLs of http-like schemes are encoded in UTF-8
    SET_HTTP11_OVER_PROXY = 163,  // non-zero: proxied requests keep HTTP/1.1
    SET_PIPELINE = 164,
    SET_IDN = 165,                // non-zero: internationalised host names become ASCII
    SET_USE_PROXY = 166,
    SET_TEMPLATE_MASK_A = 173,
    SET_TEMPLATE_MASK_B = 174,
};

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
