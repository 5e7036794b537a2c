// engine_settings.cpp: the settings record, its defaults and its application.
//
// The context's settings block holds the current value of every field and
// owns its texts. Settings_Apply copies the marked fields of a record into
// the block and pushes each changed value to the part that keeps its own
// copy (loader, network layer, cache, script module, layout, window classes).
#include "engine/core/engine_settings.h"

#include <cstring>

#include "engine/base/strings.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/net/cookie_jar.h"
#include "engine/net/http_cache.h"
#include "engine/net/http_handler.h"
#include "engine/net/url.h"
#include "engine/tls/ssl_client.h"

// Engine defaults as {field, value}; every field listed is marked. Text
// fields listed here default to none (0).
static const int32_t kDefaults[][2] = {
    {0, 0}, {1, 0}, {2, 1}, {3, -1}, {4, -1}, {5, 0}, {6, -1}, {7, 800}, {8, 1500}, {9, 0}, {10,
    -1}, {11, -1}, {12, -1}, {13, -1}, {14, 0}, {15, 128}, {16, -1}, {17, 1024}, {18, 0}, {19,
    15}, {20, 10}, {21, 100}, {22, 0}, {23, 10}, {24, 2}, {25, 53}, {26, 0}, {27, 5000}, {28,
    0}, {29, 0}, {30, -1}, {32, -1}, {33, 0}, {34, 0}, {35, 1}, {36, 0}, {37, 10}, {38, 300},
    {39, 150}, {40, 150}, {41, 1}, {42, 1}, {43, 1}, {44, 1}, {45, 1}, {46, 0}, {47, 1}, {48,
    1}, {49, 0}, {50, 0}, {51, -2}, {52, 0}, {53, 1}, {54, 1}, {55, 1}, {56, 1}, {57, 0}, {58,
    20000}, {59, -1}, {60, 4}, {61, -1}, {62, 80}, {63, 20000}, {64, 20000}, {65, 443}, {66, 1},
    {67, 1}, {68, -1}, {69, 150}, {70, 0}, {71, 256}, {72, 0}, {73, 0}, {74, 0}, {75, 1}, {76,
    0}, {77, 0}, {78, 1}, {85, 0}, {86, 10}, {87, 0}, {88, 256}, {89, 3}, {90, 20}, {91, 10},
    {92, -1}, {93, 0}, {94, 0}, {95, 4096}, {96, -1}, {97, -1}, {98, -1}, {99, -1}, {100, 30},
    {101, -1}, {102, -1}, {103, 4}, {104, -1}, {105, 1000}, {106, -1}, {107, 100}, {108, -1},
    {109, -1}, {110, 0}, {111, 4}, {120, 1}, {129, 0}, {130, 0}, {131, 0}, {132, 0}, {133, 0},
    {134, 0}, {135, 100}, {136, 1}, {137, 0}, {138, 0}, {139, 1}, {140, 8080}, {141, 8080},
    {142, 0}, {143, 0}, {144, 0}, {145, 1}, {146, 0}, {147, 0}, {148, 0}, {149, 200}, {150, 1},
    {151, 1}, {152, 1}, {153, 1}, {154, 0x7fffffff}, {155, 0}, {156, 0}, {157, 8}, {158, 0},
    {159, 256}, {160, 20}, {161, 4}, {162, 0}, {163, 0}, {164, 0}, {165, 0}, {166, 0}, {168, 2},
    {169, 0}, {170, 60}, {171, 82}, {172, 100}, {173, 0}, {174, 0}, {175, 1},
    {SET_SCRIPT_TIME_LIMIT, SCRIPT_TIME_LIMIT_DEFAULT_MS},
};

// Module options 1 to 15 and the fields that carry them.
static const int kOptionFields[16] = {
    -1,
    SET_OPTION_APP_CODE_NAME, SET_OPTION_APP_NAME, SET_OPTION_APP_VERSION, SET_OPTION_4, SET_OPTION_5,
    SET_OPTION_6, SET_OPTION_PLATFORM, SET_OPTION_LANGUAGE, SET_OPTION_SYSTEM_LANGUAGE,
    SET_OPTION_USER_LANGUAGE, SET_OPTION_BROWSER_LANGUAGE, SET_OPTION_12, SET_OPTION_13, SET_OPTION_PRODUCT,
    SET_OPTION_PRODUCT_SUB,
};

// The text fields: the module options and the user agent lie in 112..129
// (SET_OPTION_NUMBER alone is a number).
int Settings_IsText(int field)
{
    return field == SET_DNS_PRIMARY || field == SET_DNS_SECONDARY || field == SET_DEFAULT_STYLE ||
           (field >= SET_OPTION_APP_CODE_NAME && field <= SET_NO_PROXY_HOSTS && field != SET_OPTION_NUMBER) ||
           field == SET_PROXY_HOST || field == SET_START_PAGE || field == SET_STORED_TEXT;
}

int Settings_OptionField(int option)
{
    return option >= 1 && option <= 15 ? kOptionFields[option] : -1;
}

void Settings_Defaults(EngineSettings *record)
{
    for (const auto &entry : kDefaults) {
        int field = entry[0];
        if (Settings_IsText(field))
            record->value[field].text = nullptr;
        else
            record->value[field].number = entry[1];
        record->set[field] = 1;
    }
}

static void free_text(SettingValue *value)
{
    if (value->text)
        Heap_FreeHandleAndBlock(value->text);
    value->text = nullptr;
}

void Settings_CopySet(SettingValue *block, const EngineSettings *record)
{
    for (int field = 0; field < SETTINGS_FIELDS; field++) {
        if (!record->set[field])
            continue;
        if (!Settings_IsText(field)) {
            block[field].number = record->value[field].number;
        } else if (!record->value[field].text) {
            free_text(&block[field]);
        } else {
            HandleString copy = HStr_Duplicate(record->value[field].text);
            if (!copy)
                continue;   // keeps the old text
            free_text(&block[field]);
            block[field].text = copy;
        }
    }
}

void Settings_FreeBlock(SettingValue *block)
{
    for (int field = 0; field < SETTINGS_FIELDS; field++)
        if (Settings_IsText(field))
            free_text(&block[field]);
}

void Settings_Free(EngineSettings *record) { Settings_FreeBlock(record->value); }

// Size fields whose out-of-range values are skipped: they keep their
// current values.
static void unmark_out_of_range(EngineSettings *record)
{
    static const int kAtLeastOne[] = {SET_ZOOM, SET_TEXT_SIZE, SET_WINDOW_WORD_5};
    for (int field : kAtLeastOne)
        if (record->set[field] && record->value[field].number < 1)
            record->set[field] = 0;
    static const int kNotNegative[] = {SET_SLICE_VISIBLE, SET_SLICE_BELOW};
    for (int field : kNotNegative)
        if (record->set[field] && record->value[field].number < 0)
            record->set[field] = 0;
}

// Hands a text field of the block to Engine_SetModuleOption (none clears).
static void push_option(EngineContext *ctx, int option, HandleString text)
{
    if (!text) {
        (void)Engine_SetModuleOption(ctx, option, nullptr, 0);
        return;
    }
    const char *bytes = (const char *)Heap_Lock(text);
    (void)Engine_SetModuleOption(ctx, option, bytes, Str_Length(bytes));
    Heap_Unlock(text);
}

// Values that the script module, the layout and the window classes keep
// in their own records; each is pushed by the module that owns the record.
// Field 148: scripts off (the registry's enabled word), the script option
// word in its low bits and the millisecond clock; field 46 (document.all);
// cookie modes 0 and 1 let scripts see cookies; field 176 the time a
// script run may take.
static void push_script(EngineContext *ctx, const EngineSettings *record)
{
    PageModuleRegistry *registry = &ctx->page_modules;
    PageModule *module = registry->module;
    if (!module)
        return;
    PageScriptSwitches switches{};
    if (record->set[SET_SCRIPT_SWITCHES]) {
        int32_t word = ctx->settings[SET_SCRIPT_SWITCHES].number;
        registry->module_enabled = (word & SCRIPT_SWITCHES_OFF) ? 0 : 1;
        switches.set |= PAGE_SWITCH_OPTIONS | PAGE_SWITCH_CLOCK;
        switches.option_word = (uint32_t)word & SCRIPT_OPTION_BITS;
        switches.millisecond_clock = (word & SCRIPT_SWITCHES_CLOCK) ? 1 : 0;
    }
    if (record->set[SET_DOCUMENT_ALL]) {
        switches.set |= PAGE_SWITCH_DOCUMENT_ALL;
        switches.document_all = ctx->settings[SET_DOCUMENT_ALL].number != 0;
    }
    if (record->set[SET_COOKIE_MODE]) {
        int32_t mode = ctx->settings[SET_COOKIE_MODE].number;
        switches.set |= PAGE_SWITCH_COOKIES;
        switches.cookies = mode == 0 || mode == 1;
    }
    if (record->set[SET_SCRIPT_TIME_LIMIT]) {
        switches.set |= PAGE_SWITCH_TIME_LIMIT;
        int32_t limit = ctx->settings[SET_SCRIPT_TIME_LIMIT].number;
        switches.time_limit_ms = limit > 0 ? limit : 0;
    }
    if (switches.set && module->script_switches)
        module->script_switches(module, &switches);
}
// The page registry's and the layout settings' copies of their values.
static const int kImageLimitFields[6] = {SET_IMAGE_MAX_DELAY,  SET_IMAGE_MIN_DELAY,  SET_IMAGE_MAX_WIDTH,
                                         SET_IMAGE_MAX_HEIGHT, SET_IMAGE_MAX_PIXELS, SET_IMAGE_MAX_AREA};
static const int kRingWidthFields[4] = {SET_RING_WIDTH_0, SET_RING_WIDTH_1, SET_RING_WIDTH_2, SET_RING_WIDTH_3};

static void push_layout(EngineContext *ctx, const EngineSettings *record)
{
    PageModuleRegistry *r = &ctx->page_modules;
    auto value = [ctx](int field) { return ctx->settings[field].number; };
    for (int i = 0; i < 6; i++)
        if (record->set[kImageLimitFields[i]])
            r->image_limits[i] = value(kImageLimitFields[i]);
    for (int i = 0; i < 4; i++)
        if (record->set[kRingWidthFields[i]])
            r->focus_ring_widths[i] = value(kRingWidthFields[i]);
    if (record->set[SET_IMAGES_AT_ONCE])
        r->images_at_once = value(SET_IMAGES_AT_ONCE);
    if (record->set[SET_IMAGE_BUDGET])
        r->image_budget_ms = value(SET_IMAGE_BUDGET);
    // The quality switch is the pixel-format table's first word (image.h
    // keeps it there); the table's other words are the image layer's.
    if (record->set[SET_IMAGE_QUALITY] && r->pixel_formats)
        *reinterpret_cast<int32_t *>(r->pixel_formats) = value(SET_IMAGE_QUALITY) == 1;
    if (record->set[SET_BLINK_DURATION])
        r->blink_duration = value(SET_BLINK_DURATION) < 0 ? -1 : value(SET_BLINK_DURATION);
    if (record->set[SET_BLINK_ON] && value(SET_BLINK_ON) > 0)
        r->blink_on_ms = value(SET_BLINK_ON);
    if (record->set[SET_BLINK_OFF] && value(SET_BLINK_OFF) > 0)
        r->blink_off_ms = value(SET_BLINK_OFF);
    if (record->set[SET_MARQUEES_VISIBLE_ONLY])
        r->marquees_visible_only = value(SET_MARQUEES_VISIBLE_ONLY) != 0;
    if (record->set[SET_PAGE_BUDGET])
        r->sheet_budget_ms = value(SET_PAGE_BUDGET);
    if (record->set[SET_MIXED_CONTENT])
        r->mixed_images_allowed = value(SET_MIXED_CONTENT) != 0;
    if (record->set[SET_REFRESH])
        r->flag_word = value(SET_REFRESH) ? r->flag_word & ~REGISTRY_REFRESH_OFF : r->flag_word | REGISTRY_REFRESH_OFF;
    if (record->set[SET_REMEMBER_FORMS])
        r->flag_word = value(SET_REMEMBER_FORMS) ? r->flag_word & ~REGISTRY_VALUE_145_OFF
                                                 : r->flag_word | REGISTRY_VALUE_145_OFF;
    LayoutSettings *ls = &r->layout;
    if (record->set[SET_SLICE_VISIBLE])
        ls->words[LS_SLICE_VISIBLE] = value(SET_SLICE_VISIBLE);
    if (record->set[SET_SLICE_BELOW])
        ls->words[LS_SLICE_BELOW] = value(SET_SLICE_BELOW);
    if (record->set[SET_DRAG_THRESHOLD])
        ls->words[LS_DRAG_THRESHOLD] = value(SET_DRAG_THRESHOLD);
    if (record->set[SET_HOVER_FLAGS])
        ls->words[LS_FLAGS] = (ls->words[LS_FLAGS] & ~(intptr_t)0xf) | (value(SET_HOVER_FLAGS) & 0xf);
    if (record->set[SET_LAYOUT_FLAG_4])
        ls->words[LS_FLAGS] = (ls->words[LS_FLAGS] & ~(intptr_t)16) | (value(SET_LAYOUT_FLAG_4) ? 16 : 0);
}
// The windows' history length and the visit tables' limits: a lower
// maximum count drops the oldest records, a new maximum age the expired ones.
static void push_windows(EngineContext *ctx, const EngineSettings *record)
{
    if (record->set[SET_HISTORY_LENGTH])
        ctx->window_params.max_entries = ctx->settings[SET_HISTORY_LENGTH].number;
    if (record->set[SET_VISIT_ENTRIES]) {
        ctx->visit_params.max_count = ctx->settings[SET_VISIT_ENTRIES].number;
        VisitTable_Trim(&ctx->visits);
        VisitTable_Trim(&ctx->visits2);
    }
    if (record->set[SET_VISIT_EXPIRY]) {
        ctx->visit_params.max_age = ctx->settings[SET_VISIT_EXPIRY].number;
        VisitTable_Expire(&ctx->visits);
        VisitTable_Expire(&ctx->visits2);
    }
}

// Sets or clears a flag bit by a marked switch field.
static void set_flag(uint32_t *flags, uint32_t bit, const EngineSettings *record, int field)
{
    if (!record->set[field])
        return;
    if (record->value[field].number)
        *flags |= bit;
    else
        *flags &= ~bit;
}

static int32_t clamp(int32_t value, int32_t low, int32_t high)
{
    return value < low ? low : value > high ? high : value;
}

// The proxy: host, ports, exempt hosts and whether it is used (only with a
// host). The next proxied request resolves the host again.
static void push_proxy(EngineContext *ctx, const EngineSettings *record)
{
    HttpLibrary *library = &ctx->net->library;
    const SettingValue *block = ctx->settings;
    int changed = 0;
    if (record->set[SET_PROXY_HOST]) {
        HandleString text = block[SET_PROXY_HOST].text;
        Atom host = text ? Atom_InternHStr(text) : Atom_Intern("", 0, 0);
        if (host) {   // out of memory: the old host stays
            Http_SetHandleField(&library->proxy_host, host);
            Atom_AddRef(host, -1);
        }
        changed = 1;
    }
    static const struct {
        int field;
        int32_t HttpLibrary::*port;
    } kPorts[] = {{SET_PROXY_PORT_HTTP, &HttpLibrary::proxy_port_http},
                  {SET_PROXY_PORT_HTTPS, &HttpLibrary::proxy_port_https}};
    for (const auto &p : kPorts) {
        int32_t port = block[p.field].number;
        if (record->set[p.field] && port >= 1 && port <= 65535) {
            library->*p.port = port;
            changed = 1;
        }
    }
    if (record->set[SET_NO_PROXY_HOSTS]) {
        HandleString text = block[SET_NO_PROXY_HOSTS].text;
        const char *bytes = text ? (const char *)Heap_Lock(text) : nullptr;
        (void)Http_SetTextField(&library->no_proxy_hosts, bytes, bytes ? Str_Length(bytes) : 0);
        if (text)
            Heap_Unlock(text);
        changed = 1;
    }
    set_flag(&library->flags, HTTP_HTTP11_OVER_PROXY, record, SET_HTTP11_OVER_PROXY);
    if (record->set[SET_USE_PROXY] || record->set[SET_PROXY_HOST]) {
        bool use = block[SET_USE_PROXY].number && library->proxy_host && Atom_Length(library->proxy_host) > 0;
        library->flags = use ? library->flags | HTTP_USE_PROXY : library->flags & ~HTTP_USE_PROXY;
        changed = 1;
    }
    if (changed)
        Http_ProxyChanged(library);
}

// The network record and the HTTP library: pipelining, the proxy, the
// time-outs and the pool's connection and pipelining limits. A context
// without network skips them.
static void push_network(EngineContext *ctx, const EngineSettings *record)
{
    if (!ctx->net)
        return;
    set_flag(&ctx->net->flags, NET_PIPELINE, record, SET_PIPELINE);
    push_proxy(ctx, record);
    HttpLibrary *library = &ctx->net->library;
    const SettingValue *block = ctx->settings;
    static const struct {
        int field;
        int32_t HttpLibrary::*timeout;
    } kTimeouts[] = {{SET_TIMEOUT_CONNECT, &HttpLibrary::timeout_connect},
                     {SET_TIMEOUT_RECEIVE, &HttpLibrary::timeout_receive},
                     {SET_TIMEOUT_SEND, &HttpLibrary::timeout_send}};
    for (const auto &t : kTimeouts)
        if (record->set[t.field])
            library->*t.timeout = block[t.field].number;
    if (record->set[SET_MAX_CONNECTIONS])
        library->pool.connection_count = clamp(block[SET_MAX_CONNECTIONS].number, 1, POOL_CONNECTIONS);
    if (record->set[SET_PIPELINE_DEPTH])
        library->pool.pipeline_depth = clamp(block[SET_PIPELINE_DEPTH].number, 1, POOL_PIPELINE_DEPTH);
}

// The cookie mode: 0 asks the user about every Set-Cookie (request kind
// 3); any other value goes to the jar, which then asks nobody.
static void push_cookie_mode(EngineContext *ctx, int32_t mode)
{
    if (!ctx->net)
        return;
    CookieJar *jar = &ctx->net->library.cookies;
    jar->mode = mode;
    jar->ask = mode == COOKIE_MODE_ASK ? CookieAskHook{ctx, Request_PostCookieConfirm} : CookieAskHook{};
}

// The HTTP cache's six limits in Cache_SetLimits' order (memory entries,
// size and data; disk entries, bytes and body bytes): marked fields are
// set, the others kept.
enum { CACHE_LIMIT_FIELDS = 6 };
static const int kCacheLimitFields[CACHE_LIMIT_FIELDS] = {
    SET_MEMORY_CACHE_ENTRIES, SET_MEMORY_CACHE_SIZE, SET_MEMORY_CACHE_DATA,
    SET_DISK_CACHE_ENTRIES,   SET_DISK_CACHE_BYTES,  SET_DISK_CACHE_BODIES,
};
static void push_cache(EngineContext *ctx, const EngineSettings *record)
{
    if (!ctx->net)
        return;
    int32_t limits[CACHE_LIMIT_FIELDS];
    int any = 0;
    for (int i = 0; i < CACHE_LIMIT_FIELDS; i++) {
        int field = kCacheLimitFields[i];
        any |= record->set[field];
        limits[i] = record->set[field] && record->value[field].number >= 0 ? record->value[field].number : -1;
    }
    if (any)
        Cache_SetLimits(&ctx->net->cache, &limits[0], &limits[1], &limits[2], &limits[3], &limits[4],
                        &limits[5]);
}

// The URL scheme registry: default ports (a value outside 1..65535 leaves
// the port as it is), the charset of file: URLs and the two encoding switches.
static void push_url_schemes(EngineContext *ctx, const EngineSettings *record)
{
    SchemeRegistry *schemes = &ctx->schemes;
    if (record->set[SET_HTTP_PORT] && record->value[SET_HTTP_PORT].number > 0 &&
        record->value[SET_HTTP_PORT].number <= 65535)
        schemes->http_port = record->value[SET_HTTP_PORT].number;
    if (record->set[SET_HTTPS_PORT] && record->value[SET_HTTPS_PORT].number > 0 &&
        record->value[SET_HTTPS_PORT].number <= 65535)
        schemes->https_port = record->value[SET_HTTPS_PORT].number;
    if (record->set[SET_FILE_URL_CHARSET])
        schemes->file_charset = record->value[SET_FILE_URL_CHARSET].number;
    set_flag(&schemes->flags, SCHEMES_UTF8_URLS, record, SET_UTF8_URLS);
    set_flag(&schemes->flags, SCHEMES_IDN_TO_ASCII, record, SET_IDN);
}

// The loader's limits that the HTTP handler applies.
static void push_loader(EngineContext *ctx, const EngineSettings *record)
{
    ResourceLoader *loader = &ctx->loader;
    if (record->set[SET_CACHE_MODE])
        loader->default_load_mode = record->value[SET_CACHE_MODE].number;
    if (record->set[SET_MAX_REDIRECTS])
        loader->max_redirects = record->value[SET_MAX_REDIRECTS].number;
    if (record->set[SET_MAX_AUTH_SERVER])
        loader->max_auth_retries[0] = record->value[SET_MAX_AUTH_SERVER].number;
    if (record->set[SET_MAX_AUTH_PROXY])
        loader->max_auth_retries[1] = record->value[SET_MAX_AUTH_PROXY].number;
}

uint32_t Settings_SslVersionBits(int32_t value)
{
    uint32_t bits = SSL_ALLOW_TLS12;
    if (value & SSL_SWITCH_SSL2)
        bits |= SSL_ALLOW_SSL2;
    if (value & SSL_SWITCH_SSL3)
        bits |= SSL_ALLOW_SSL3;
    if (value & SSL_SWITCH_TLS10)
        bits |= SSL_ALLOW_TLS10 | SSL_ALLOW_TLS11;
    return bits;
}

// The versions of the connections made from now on.
static void push_ssl_versions(EngineContext *ctx, const EngineSettings *record)
{
    if (!record->set[SET_SSL_VERSIONS] || !ctx->ssl_context)
        return;
    Ssl_SetVersions(ctx->ssl_context, Settings_SslVersionBits(ctx->settings[SET_SSL_VERSIONS].number));
}

void Settings_Apply(EngineContext *ctx, EngineSettings *record, int)
{
    unmark_out_of_range(record);
    Settings_CopySet(ctx->settings, record);
    push_network(ctx, record);
    push_ssl_versions(ctx, record);
    push_cache(ctx, record);
    push_url_schemes(ctx, record);
    push_loader(ctx, record);
    if (record->set[SET_COOKIE_MODE])
        push_cookie_mode(ctx, ctx->settings[SET_COOKIE_MODE].number);
    if (record->set[SET_FILE_URLS_OFF]) {
        if (ctx->settings[SET_FILE_URLS_OFF].number)
            Engine_ClearHostHook(ctx, SCHEME_FILE);
        else
            (void)Engine_BindFileScheme(ctx);
    }
    push_script(ctx, record);
    push_layout(ctx, record);
    push_windows(ctx, record);
    if (record->set[SET_CHARSET_FAMILY]) {
        int32_t family = ctx->settings[SET_CHARSET_FAMILY].number;
        ctx->charset_family = family >= 0 && family <= 15 ? family : 1;
    }
    for (int option = 1; option <= 15; option++) {
        int field = kOptionFields[option];
        if (record->set[field])
            push_option(ctx, option, ctx->settings[field].text);
    }
    if (record->set[SET_USER_AGENT]) {
        HandleString text = ctx->settings[SET_USER_AGENT].text;
        if (text) {
            const char *bytes = (const char *)Heap_Lock(text);
            (void)Engine_SetUserAgent(ctx, bytes);
            Heap_Unlock(text);
        } else {
            (void)Engine_SetUserAgent(ctx, "");
        }
    }
}
