// browser_pref_engine.cpp: the preference record as engine settings.
#include "shell/app/browser_pref_engine.h"

#include <QLocale>

#include <cstring>

#include "engine/core/browser_window.h"
#include "engine/core/engine_context.h"
#include "engine/net/http_handler.h"
#include "engine/net/load_request.h"
#include "engine/style/style_geometry.h"
#include "resources/resources.h"
#include "shell/app/store_files.h"

namespace {

// The flag tells a slot that was given from one left at zero, so a value of 0 still counts as
// given. No text held in the slot is released here, so ids passed in must be numeric ones.
void set_number(EngineSettings *r, int id, int32_t value)
{
    r->value[id].number = value;
    r->set[id] = 1;
}

// A text value from UTF-8 bytes; unset when the string cannot be made.
void set_text(EngineSettings *r, int id, const QByteArray &utf8)
{
    // The new string is made before the old one is released, so a failed creation leaves the
    // slot's earlier text and flag as they were.
    HandleString text = HStr_Create(utf8.constData(), (int32_t)utf8.size());
    if (!text)
        return;
    // Reads the flag and handle already in the slot, so the record must be zeroed before its first
    // use. A second text for the same id then replaces the first without leaking it.
    if (r->set[id] && r->value[id].text)
        Heap_FreeHandleAndBlock(r->value[id].text);
    r->value[id].text = text;
    r->set[id] = 1;
}

// A null QString turns into zero bytes, so it takes the same path as an empty text and is not
// skipped.
void set_text(EngineSettings *r, int id, const QString &text) { set_text(r, id, text.toUtf8()); }

// Shared by the full build and by ApplyProxySettings, so both derive the proxy values by the same
// rules.
void set_proxy(const CBrowserPref &p, EngineSettings *r)
{
    // An empty host switches the proxy off whatever UseProxy says: UseProxy 1 with ProxyHost ""
    // gives 0.
    set_number(r, SET_USE_PROXY, p.ProxyHost.isEmpty() ? 0 : p.UseProxy);
    set_text(r, SET_PROXY_HOST, p.ProxyHost);
    set_number(r, SET_PROXY_PORT_HTTP, p.ProxyPort);
    set_number(r, SET_PROXY_PORT_HTTPS, p.ProxyPort);
    // With the exception list switched off an empty text is passed instead of the stored list,
    // which stays untouched in the preferences.
    set_text(r, SET_NO_PROXY_HOSTS, p.UseNoProxyHosts ? p.NoProxyHosts : QString());
}

// The entry UAIndex selects gives the engine's user agent and the
// navigator values.
void apply_user_agent(const CBrowserPref &p, const PrefEngineCalls &calls, EngineSettings *r)
{
    const CUserAgentEntry &ua = p.ActiveUserAgent();
    // This goes straight to the engine while the record is still being filled, ahead of the apply
    // call. The UTF-8 bytes are a temporary that lives only until the call returns.
    if (calls.set_user_agent)
        calls.set_user_agent(calls.engine, ua.UA.toUtf8().constData());
    set_text(r, SET_USER_AGENT, ua.UA);
    set_text(r, SET_OPTION_APP_CODE_NAME, ua.AppCodeName);
    set_text(r, SET_OPTION_APP_NAME, ua.AppName);
    set_text(r, SET_OPTION_APP_VERSION, ua.AppVersion);
    set_text(r, SET_OPTION_LANGUAGE, ua.Language);
    set_text(r, SET_OPTION_PLATFORM, ua.Platform);
}

// The style sheets, the documents, the user's history and scripts.
void set_documents(const CBrowserPref &p, EngineSettings *r)
{
    // Each switch adds its own bit and any nonzero preference counts as on: CSSInhibitImport and
    // CSSInhibitLink together give 0x100 | 0x80 = 0x180.
    set_number(r, SET_STYLE_INHIBIT, (p.CSSInhibitDefault ? 0x20 : 0) | (p.CSSInhibitImport ? 0x100 : 0) |
                                         (p.CSSInhibitLink ? 0x80 : 0) | (p.CSSInhibitStyleAttr ? 0x400 : 0) |
                                         (p.CSSInhibitStyleTag ? 0x200 : 0));
    set_number(r, SET_SCRIPT_SWITCHES, p.ScriptInhibitExecute ? 0x800 : 0);
    set_number(r, SET_HISTORY_LENGTH, p.HistoryEntries);
    set_number(r, SET_VISIT_ENTRIES, p.VisitEntries);
    set_number(r, SET_REMEMBER_FORMS, p.RememberFormValue);
    set_number(r, SET_DOCUMENT_ALL, p.DOMDocumentAll);
    if (!p.CSSDefaultPath.isEmpty())
        if (HandleString css = ReadFileToEngineString(p.CSSDefaultPath)) {
            // The slot takes the file's contents, not its path. The handle is stored directly,
            // which relies on the slot being empty at this point; an unreadable file leaves the
            // slot unset.
            r->value[SET_DEFAULT_STYLE].text = css;
            r->set[SET_DEFAULT_STYLE] = 1;
        }
    set_text(r, SET_START_PAGE, p.StartPageURL);
    // Takes the charset derived from SavedArchLangset, not the saved number, whose default of -1
    // stands for charset 1.
    set_number(r, SET_CHARSET_FAMILY, p.SavedArchCharset);
}

// The network: proxy, name servers, connections, time-outs and the cache.
void set_network(const CBrowserPref &p, EngineSettings *r)
{
    set_proxy(p, r);
    set_number(r, SET_HTTP11_OVER_PROXY, p.UseHTTP11OverProxy);
    set_text(r, SET_DNS_PRIMARY, p.DNSPrimary);
    set_text(r, SET_DNS_SECONDARY, p.DNSSecondary);
    set_number(r, SET_COOKIE_MODE, p.CookieMode);
    set_number(r, SET_UTF8_URLS, p.UTF8EncodedURL);
    set_number(r, SET_PIPELINE, p.HTTPPipeline);
    set_number(r, SET_PIPELINE_DEPTH, p.HTTPMaxPipelineRequests);
    set_number(r, SET_MAX_CONNECTIONS, p.MaxStreams);
    set_number(r, SET_CACHE_EXPIRY, p.CacheExpirePeriod);
    set_number(r, SET_TIMEOUT_RECEIVE, p.HTTPTimeOut);
    set_number(r, SET_TIMEOUT_SEND, p.HTTPTimeOut);
    set_number(r, SET_SSL_VERSIONS, p.SSLVersion);
    set_number(r, SET_IDN, p.fUseIDN);
    // The preferences count kilobytes and the engine bytes: the default 512 becomes 524288.
    set_number(r, SET_MEMORY_CACHE_SIZE, p.L1CacheTotalSize * 1024);
    set_number(r, SET_MEMORY_CACHE_DATA, p.L1CacheContentSize * 1024);
    set_number(r, SET_MEMORY_CACHE_ENTRIES, p.L1CacheEntries);
    set_number(r, SET_CACHE_MODE, p.CacheMode);
    // In this mode all three disk limits become 0, while the memory cache limits above keep their
    // values.
    bool memory_only = p.CacheMode == (int)CACHE_MODE_BYPASS;   // no disk cache then
    set_number(r, SET_DISK_CACHE_BYTES, memory_only ? 0 : p.L2CacheTotalSize * 1024);
    set_number(r, SET_DISK_CACHE_BODIES, memory_only ? 0 : p.L2CacheContentSize * 1024);
    set_number(r, SET_DISK_CACHE_ENTRIES, memory_only ? 0 : p.L2CacheEntries);
}

// What every new window takes: images, tables, text, focus and the page
// layout of a tab (fit to the window, table bands, minimum heights).
void set_windows(const CBrowserPref &p, EngineSettings *r)
{
    // The sense is reversed: 0 when images are shown, 7 when they are not.
    set_number(r, SET_IMAGE_DISPLAY, p.DisplayImage ? 0 : 7);
    set_number(r, SET_ANIMATE_IMAGES, p.AnimateImage);
    set_number(r, SET_DISPLAY_TABLES, p.DisplayTable);
    set_number(r, SET_INCREMENTAL_REFLOW, p.IncrementalReflow);
    set_number(r, SET_VISIBLE_MARGIN, -1);
    set_number(r, SET_RESOURCE_MODE, p.OnDemandImageDecoding);
    // DeleteImageBound counts only while OnDemandImageDecoding is nonzero; with 0 the margin is -1
    // whatever the preference holds.
    set_number(r, SET_IMAGE_RELEASE_MARGIN, p.OnDemandImageDecoding ? p.DeleteImageBound : -1);
    set_number(r, SET_TEMPLATE_MASK_A, p.WindowInherit ? 0x3FFFFFF : 0);
    set_number(r, SET_TEMPLATE_MASK_B, p.WindowInherit ? 3 : 0);
    set_number(r, SET_FOCUS_OPTION, p.SetFocus);
    set_number(r, SET_FOCUS_DIRECTIONS, p.TabOrder);
    set_number(r, SET_TAB_INDEX, p.EnableTabIndex);
    set_number(r, SET_LINK_DISCOVERY, p.MobileLinkDiscovery);
    // Uses the value in effect, which is kept apart from the saved fSmartFrameOperation.
    set_number(r, SET_FOCUS_NOTICES, p.fSmartFrameOperationInEffect);
    set_number(r, SET_WORD_WRAP, p.WordWrap);
    set_number(r, SET_KINSOKU, p.Kinsoku);
    set_number(r, SET_FIT_TO_WIDTH, p.FitIntoPane);
    // Only the value 2 selects bands; any other number, including one out of range, falls back to
    // normal tables.
    set_number(r, SET_TABLE_MODE, p.TableLayout == TABLE_LAYOUT_BANDS ? TABLE_MODE_BANDS : TABLE_MODE_NORMAL);
    set_number(r, SET_HEIGHT_MODE, p.ColumnRendering ? HEIGHT_MODE_MINIMUM : HEIGHT_MODE_NORMAL);
}

// The engine's budgets and limits, which no preference changes, and the
// values whose meaning is the engine's alone.
void set_limits(EngineSettings *r)
{
    static const struct {
        int field;
        int32_t value;
    } kFixed[] = {
        {SET_IMAGE_MAX_WIDTH, 0}, {SET_IMAGE_MAX_HEIGHT, 0}, {SET_IMAGE_MAX_AREA, -1}, {SET_IMAGE_MAX_PIXELS, -1},
        {SET_IMAGES_AT_ONCE, 4}, {SET_SLICE_VISIBLE, 100}, {SET_SLICE_BELOW, 250}, {SET_PAGE_BUDGET, 250},
        {SET_IMAGE_BUDGET, 150}, {SET_NETWORK_DELAY, 30},
        // The engine's alone.
        {SET_STORED_146, 1}, {SET_STORED_132, 0}, {SET_STORED_57, 0}, {SET_STORED_BUDGET_135, 150},
        {SET_STORED_BUDGET_149, 200}, {SET_OPTION_NUMBER, 0},
    };
    // Every row goes through set_number, so the table can hold numeric ids only.
    for (const auto &f : kFixed)
        set_number(r, f.field, f.value);
}

// The navigator texts of the user interface's own; the options it leaves
// empty.
void set_navigator(EngineSettings *r)
{
    for (int id : {SET_OPTION_4, SET_OPTION_5, SET_OPTION_6, SET_OPTION_12, SET_OPTION_13}) {
        // Written directly because set_text would create an empty string, or leave the slot unset,
        // where a null handle with its flag set is wanted.
        r->value[id].text = nullptr;   // handed over empty: the engine clears the option
        r->set[id] = 1;
    }
    set_text(r, SET_OPTION_SYSTEM_LANGUAGE, Resources_String(45278));
    // Only the language of Qt's default locale is looked at: any language but Japanese gives "en".
    QByteArray language = QLocale().language() == QLocale::Japanese ? "ja" : "en";
    set_text(r, SET_OPTION_USER_LANGUAGE, language);
    set_text(r, SET_OPTION_BROWSER_LANGUAGE, language);
    // The explicit QByteArray selects the byte overload; a bare literal could convert to either
    // text type.
    set_text(r, SET_OPTION_PRODUCT, QByteArray("Gecko"));
    set_text(r, SET_OPTION_PRODUCT_SUB, QByteArray("20030107"));
}

// These adapters give the engine's functions the untyped signatures of PrefEngineCalls, so the
// pointer passed must be an EngineContext.
void apply_settings(void *engine, EngineSettings *record) { Settings_Apply((EngineContext *)engine, record, 1); }
int set_user_agent(void *engine, const char *utf8) { return Engine_SetUserAgent((EngineContext *)engine, utf8); }
int set_cache_directory(void *engine, const char *utf8, int32_t length)
{
    auto *ctx = (EngineContext *)engine;
    // Without a network part in the context the folder is not set and -1 is returned.
    return ctx->net ? Net_SetCacheDirectory(ctx->net, utf8, length) : -1;
}

}  // namespace

PrefEngineCalls Pref_EngineCalls(EngineContext *context)
{
    // Entries not assigned below stay null, and ApplyToEngine skips a null entry: window mode and
    // both logs do nothing unless the caller fills them in.
    PrefEngineCalls calls = {};
    calls.engine = context;
    calls.apply = apply_settings;
    calls.set_user_agent = set_user_agent;
    calls.set_cache_directory = set_cache_directory;
    return calls;
}

HandleString ReadFileToEngineString(const QString &path)
{
    QByteArray bytes;
    // A failed read gives null, which set_documents takes as no style sheet. The bytes are
    // otherwise passed on without any charset conversion.
    if (!StoreFile_Read(path, STORE_FILE_LIMIT, &bytes))
        return nullptr;
    return HStr_Create(bytes.constData(), (int32_t)bytes.size());
}

void Pref_BuildEngineSettings(const CBrowserPref &p, const PrefEngineCalls &calls, EngineSettings *r)
{
    // Must come first: set_text would otherwise take leftover memory for a handle and free it.
    std::memset(r, 0, sizeof *r);
    set_documents(p, r);
    set_network(p, r);
    set_windows(p, r);
    set_limits(r);
    apply_user_agent(p, calls, r);
    set_navigator(r);
}

void ApplyToEngine(const CBrowserPref &pref, const PrefEngineCalls &calls)
{
    EngineSettings record;
    Pref_BuildEngineSettings(pref, calls, &record);
    if (calls.apply)
        calls.apply(calls.engine, &record);
    // Runs even when there was no apply call, since the build has already created the strings.
    Settings_Free(&record);
    QByteArray folder = pref.L2CacheDir.toUtf8();
    if (calls.set_cache_directory)
        calls.set_cache_directory(calls.engine, folder.constData(), (int32_t)folder.size());
    // Modes 2 and 3 change places between preference and engine: BrowsingMode 2 gives 3, and 3
    // gives 2. Values outside 0 to 3 give 0.
    static const int kModes[4] = {0, 1, 3, 2};
    if (calls.set_window_mode)
        calls.set_window_mode(calls.engine, pref.BrowsingMode >= 0 && pref.BrowsingMode < 4 ? kModes[pref.BrowsingMode] : 0);
    if (pref.EnableCheckPoint && calls.enable_checkpoint_log)
        calls.enable_checkpoint_log(calls.engine);
    if (pref.EnableHeapUsage && calls.enable_heap_usage_log)
        calls.enable_heap_usage_log(calls.engine);
}

void ApplyProxySettings(const CBrowserPref &pref, const PrefEngineCalls &calls)
{
    EngineSettings record;
    // Besides making set_text valid, this leaves every flag outside the proxy values at 0, so the
    // record carries nothing else.
    std::memset(&record, 0, sizeof record);
    set_proxy(pref, &record);
    if (calls.apply)
        calls.apply(calls.engine, &record);
    Settings_Free(&record);
}
