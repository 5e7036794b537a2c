// browser_pref_engine.cpp: the preference record as engine settings.
#include "shell/app/browser_pref_engine.h"

#include <QLocale>

#include <cstring>

#include "engine/core/engine_context.h"
#include "engine/net/http_handler.h"
#include "resources/resources.h"
#include "shell/app/store_files.h"

namespace {

void set_number(EngineSettings *r, int id, int32_t value)
{
    r->value[id].number = value;
    r->set[id] = 1;
}

// A text value from UTF-8 bytes; unset when the string cannot be made.
void set_text(EngineSettings *r, int id, const QByteArray &utf8)
{
    HandleString text = HStr_Create(utf8.constData(), (int32_t)utf8.size());
    if (!text)
        return;
    if (r->set[id] && r->value[id].text)
        Heap_FreeHandleAndBlock(r->value[id].text);
    r->value[id].text = text;
    r->set[id] = 1;
}

void set_text(EngineSettings *r, int id, const QString &text) { set_text(r, id, text.toUtf8()); }

void set_proxy(const CBrowserPref &p, EngineSettings *r)
{
    set_number(r, 166, p.ProxyHost.isEmpty() ? 0 : p.UseProxy);
    set_text(r, 142, p.ProxyHost);
    set_number(r, 140, p.ProxyPort);
    set_number(r, 141, p.ProxyPort);
    set_text(r, 129, p.UseNoProxyHosts ? p.NoProxyHosts : QString());
}

// The entry UAIndex selects gives the engine's user agent and the
// navigator values.
void apply_user_agent(const CBrowserPref &p, const PrefEngineCalls &calls, EngineSettings *r)
{
    const CUserAgentEntry &ua = p.ActiveUserAgent();
    if (calls.set_user_agent)
        calls.set_user_agent(calls.engine, ua.UA.toUtf8().constData());
    set_text(r, 125, ua.UA);
    set_text(r, 112, ua.AppCodeName);
    set_text(r, 114, ua.AppName);
    set_text(r, 115, ua.AppVersion);
    set_text(r, 118, ua.Language);
    set_text(r, 121, ua.Platform);
}

void apply_settings(void *engine, EngineSettings *record) { Settings_Apply((EngineContext *)engine, record, 1); }
int set_user_agent(void *engine, const char *utf8) { return Engine_SetUserAgent((EngineContext *)engine, utf8); }
int set_cache_directory(void *engine, const char *utf8, int32_t length)
{
    auto *ctx = (EngineContext *)engine;
    return ctx->net ? Net_SetCacheDirectory(ctx->net, utf8, length) : -1;
}

}  // namespace

PrefEngineCalls Pref_EngineCalls(EngineContext *context)
{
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
    if (!StoreFile_Read(path, STORE_FILE_LIMIT, &bytes))
        return nullptr;
    return HStr_Create(bytes.constData(), (int32_t)bytes.size());
}

void Pref_BuildEngineSettings(const CBrowserPref &p, const PrefEngineCalls &calls, EngineSettings *r)
{
    std::memset(r, 0, sizeof *r);
    set_number(r, 14, (p.CSSInhibitDefault ? 0x20 : 0) | (p.CSSInhibitImport ? 0x100 : 0) |
                          (p.CSSInhibitLink ? 0x80 : 0) | (p.CSSInhibitStyleAttr ? 0x400 : 0) |
                          (p.CSSInhibitStyleTag ? 0x200 : 0));
    set_number(r, 148, p.ScriptInhibitExecute ? 0x800 : 0);
    set_number(r, 91, p.HistoryEntries);
    set_number(r, 107, p.VisitEntries);
    set_number(r, 145, p.RememberFormValue);
    set_number(r, 52, p.FitIntoPane);
    set_number(r, 46, p.DOMDocumentAll);
    if (!p.CSSDefaultPath.isEmpty())
        if (HandleString css = ReadFileToEngineString(p.CSSDefaultPath)) {
            r->value[31].text = css;
            r->set[31] = 1;
        }
    set_proxy(p, r);
    set_number(r, 163, p.UseHTTP11OverProxy);
    set_text(r, 26, p.DNSPrimary);
    set_text(r, 28, p.DNSSecondary);
    set_number(r, 22, p.CookieMode);
    set_number(r, 162, p.UTF8EncodedURL);
    set_number(r, 146, 1);
    set_text(r, 155, p.StartPageURL);
    set_number(r, 164, p.HTTPPipeline);
    set_number(r, 60, p.HTTPMaxPipelineRequests);
    set_number(r, 103, p.MaxStreams);
    set_number(r, 16, p.CacheExpirePeriod);
    set_number(r, 63, p.HTTPTimeOut);
    set_number(r, 64, p.HTTPTimeOut);
    set_number(r, 147, p.SSLVersion);
    set_number(r, 132, 0);
    set_number(r, 70, p.DisplayImage ? 0 : 7);
    set_number(r, 2, p.AnimateImage);
    set_number(r, 35, p.DisplayTable);
    set_number(r, 74, p.IncrementalReflow);
    set_number(r, 4, -1);
    set_number(r, 168, p.OnDemandImageDecoding);
    set_number(r, 32, p.OnDemandImageDecoding ? p.DeleteImageBound : -1);
    for (int id : {93, 94, 57})
        set_number(r, id, 0);
    for (int id : {97, 98})
        set_number(r, id, -1);
    set_number(r, 89, 4);
    set_number(r, 173, p.WindowInherit ? 0x3FFFFFF : 0);
    set_number(r, 174, p.WindowInherit ? 3 : 0);
    set_number(r, 81, p.L1CacheTotalSize * 1024);
    set_number(r, 79, p.L1CacheContentSize * 1024);
    set_number(r, 80, 200);
    set_number(r, 17, p.CacheMode);
    bool memory_only = p.CacheMode == 512;
    set_number(r, 84, memory_only ? 0 : p.L2CacheTotalSize * 1024);
    set_number(r, 82, memory_only ? 0 : p.L2CacheContentSize * 1024);
    set_number(r, 83, memory_only ? 0 : 400);
    set_number(r, 40, 100);
    set_number(r, 39, 250);
    set_number(r, 21, 250);
    set_number(r, 135, 150);
    set_number(r, 69, 150);
    set_number(r, 149, 200);
    set_number(r, 109, 30);
    set_number(r, 5, p.SetFocus);
    set_number(r, 156, p.TabOrder);
    set_number(r, 49, p.EnableTabIndex);
    set_number(r, 110, p.MobileLinkDiscovery);
    set_number(r, 130, p.fSmartFrameOperationInEffect);
    apply_user_agent(p, calls, r);
    for (int id : {113, 117, 119, 120, 127, 128})
        set_number(r, id, 0);
    set_text(r, 116, Resources_String(45278));
    QByteArray language = QLocale().language() == QLocale::Japanese ? "ja" : "en";
    set_text(r, 124, language);
    set_text(r, 126, language);
    set_text(r, 122, QByteArray("Gecko"));
    set_text(r, 123, QByteArray("20030107"));
    set_number(r, 66, p.SavedArchCharset);
    set_number(r, 175, p.WordWrap);
    set_number(r, 78, p.Kinsoku);
    set_number(r, 165, p.fUseIDN);
}

void ApplyToEngine(const CBrowserPref &pref, const PrefEngineCalls &calls)
{
    EngineSettings record;
    Pref_BuildEngineSettings(pref, calls, &record);
    if (calls.apply)
        calls.apply(calls.engine, &record);
    Settings_Free(&record);
    QByteArray folder = pref.L2CacheDir.toUtf8();
    if (calls.set_cache_directory)
        calls.set_cache_directory(calls.engine, folder.constData(), (int32_t)folder.size());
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
    std::memset(&record, 0, sizeof record);
    set_proxy(pref, &record);
    if (calls.apply)
        calls.apply(calls.engine, &record);
    Settings_Free(&record);
}
