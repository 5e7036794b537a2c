// plugin_host.cpp: what plug-ins call back: the browser-function table
// and the engine's table of further services, both constant data. Each
// function finds its instance through the registry by the NPP it gets and
// answers the interface's error codes; URL requests go to the page side
// through PluginHost_UrlHooks, after the checks made here: no file posts,
// only http, https and the page's own scheme, and "javascript:" only as a
// navigation of the plug-in's own frame.
#include "engine/base/check.h"
#include "engine/viewer/plugin_host.h"

#include <cstring>

#include "engine/base/handle_heap.h"
#include "engine/base/strings.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_settings.h"
#include "engine/layout/image_use.h"
#include "engine/layout/page_fonts.h"
#include "engine/viewer/plugin_instances.h"

// Serves the calls that plug-in code makes into the engine. Most of them turn their NPP into an
// instance through this registry pointer, and one that is unknown or failed gets an error or a
// neutral answer. The four URL calls meet in url_request, which checks the request, splits a post
// if asked and gives one record to the submit hook. A plug-in starts from the browser table and
// gets the services table through its get-value function. Copied texts belong to the plug-in,
// which frees them with the table's memfree.
PluginRegistry *PluginHost_Registry;

// The proxy port a plug-in is told when none is set.
constexpr int32_t PLUGIN_DEFAULT_PROXY_PORT = 8080;
// Empty at start: submit must be filled in before a plug-in asks for a URL, because url_request
// calls it without a fallback.
PluginUrlHooks PluginHost_UrlHooks;

namespace {

// A failed instance is treated like an unknown one, so callers have a single null case to handle.
PluginInstance *instance_of(NPP npp)
{
    PluginInstance *i = Plugin_InstanceOf(PluginHost_Registry, npp);
    return i && !(i->flags & PLUGIN_INST_FAILED) ? i : nullptr;
}

bool starts_no_case(const char *text, const char *prefix)
{
    int32_t n = Str_Length(prefix);
    return text && Str_Length(text) >= n && Str_CompareNoCaseN(text, prefix, n) == 0;
}

// The scheme of a URL text (letters, digits, '+', '-', '.' before ':'), or length 0.
int32_t scheme_length(const char *url)
{
    int32_t n = 0;
    for (;; n++) {
        char c = url[n];
        // Setting bit 32 folds upper case to lower: 'H' is 72 and becomes 104, which is 'h'.
        bool letter = (c | 32) >= 'a' && (c | 32) <= 'z';
        bool more = n > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
        if (!letter && !more)
            break;
    }
    return url[n] == ':' ? n : 0;
}

// The page's own scheme: the instance's object URL's, else none.
bool allowed_scheme(const PluginInstance *i, const char *url)
{
    int32_t n = scheme_length(url);
    if (n == 0)
        return true;   // relative: the document's own scheme
    if (Str_EqualNoCase(url, n, "http", 4) || Str_EqualNoCase(url, n, "https", 5))
        return true;
    const char *own = i->url ? Atom_Text(i->url) : nullptr;
    int32_t own_n = own ? scheme_length(own) : 0;
    return own_n == n && Str_EqualNoCase(url, n, own, own_n);
}

// The comparison minds case, and a null target is no match, so a "javascript:" URL without a
// target is refused.
bool own_frame_target(const char *target)
{
    return target && (std::strcmp(target, "_self") == 0 || std::strcmp(target, "_current") == 0);
}

// The common path of the four URL calls. Each check comes before the hook is called, so a refused
// request never reaches the page side; otherwise the hook's answer is returned as it is.
int16_t url_request(NPP npp, const char *url, const char *target, int post, uint32_t len, const char *buf,
                    uint8_t file, bool headers, bool notify, void *notify_data)
{
    PluginInstance *i = instance_of(npp);
    if (!i || !url || file)
        return NPERR_GENERIC_ERROR;
    bool script = starts_no_case(url, "javascript:");
    if (script ? !own_frame_target(target) : !allowed_scheme(i, url))
        return NPERR_GENERIC_ERROR;
    // These arrays end with this call, and their entries point into the plug-in's buffer, so the
    // hook must copy whatever it needs after it returns.
    const char *names[PLUGIN_POST_MAX_HEADERS], *values[PLUGIN_POST_MAX_HEADERS];
    int32_t name_lengths[PLUGIN_POST_MAX_HEADERS], value_lengths[PLUGIN_POST_MAX_HEADERS];
    int32_t count = 0;
    int64_t body = 0;
    // np_posturl passes headers as false: the split is skipped, body stays 0 and the whole buffer
    // is sent as the body. np_posturlnotify has its buffer split, and a malformed header line
    // fails the request.
    if (post && headers && buf &&
        PluginHost_SplitPost(buf, len, names, name_lengths, values, value_lengths, &count, &body) != NPERR_NO_ERROR)
        return NPERR_GENERIC_ERROR;
    assert(PluginHost_UrlHooks.submit);
    // The body is what follows the headers: with len 10 and an offset of 8, two bytes are left.
    // Notification is passed on only without a target, that is, for a stream of the plug-in
    // itself.
    PluginUrlRequest request = {url, target, post, names, name_lengths, values, value_lengths, count,
                                post && buf ? buf + body : nullptr, post && buf ? (int64_t)len - body : 0,
                                notify && !target, notify_data};
    return PluginHost_UrlHooks.submit(PluginHost_Registry, i, &request);
}

int16_t np_geturl(NPP npp, const char *url, const char *target)
{
    return url_request(npp, url, target, 0, 0, nullptr, 0, false, false, nullptr);
}
int16_t np_posturl(NPP npp, const char *url, const char *target, uint32_t len, const char *buf, uint8_t file)
{
    return url_request(npp, url, target, 1, len, buf, file, false, false, nullptr);
}
// Range reads, like new streams below, are refused without a look at the arguments.
int16_t np_requestread(NPStream *, void *) { return NPERR_GENERIC_ERROR; }
int16_t np_newstream(NPP, const char *, const char *, NPStream **) { return NPERR_GENERIC_ERROR; }
int32_t np_write(NPP, NPStream *, int32_t, void *) { return NPERR_GENERIC_ERROR; }
// The result of the destroy is not passed on: the plug-in gets NPERR_NO_ERROR even when its NPP
// finds no instance.
int16_t np_destroystream(NPP npp, NPStream *stream, int16_t)
{
    (void)Plugin_DestroyStreamByPlugin(instance_of(npp), stream);
    return NPERR_NO_ERROR;
}
void np_status(NPP, const char *) {}
// Needs a non-null NPP but no live instance. The text is the registry's own and not a copy, so a
// plug-in must not free it.
const char *np_uagent(NPP npp)
{
    if (!npp || !PluginHost_Registry || !PluginHost_Registry->user_agent)
        return "";
    return PluginHost_Registry->user_agent;
}
// Uses the same heap as the texts of the host services, which is why np_memfree can release both.
void *np_memalloc(uint32_t size) { return Heap_Alloc(size); }
void np_memfree(void *p)
{
    if (p)
        Heap_Free(p);
}
uint32_t np_memflush(uint32_t) { return 0; }
void np_reloadplugins(uint8_t) {}
void *np_getJavaEnv() { return nullptr; }
void *np_getJavaPeer(NPP) { return nullptr; }
int16_t np_geturlnotify(NPP npp, const char *url, const char *target, void *notify_data)
{
    return url_request(npp, url, target, 0, 0, nullptr, 0, false, true, notify_data);
}
int16_t np_posturlnotify(NPP npp, const char *url, const char *target, uint32_t len, const char *buf, uint8_t file,
                         void *notify_data)
{
    return url_request(npp, url, target, 1, len, buf, file, true, true, notify_data);
}
// Answers a single variable, for any NPP: value receives a pointer to the constant services table,
// not a copy of it.
int16_t np_getvalue(NPP, int32_t variable, void *value)
{
    if (variable != NPN_VAR_HOST_SERVICES || !value)
        return NPERR_GENERIC_ERROR;
    *(const PluginHostServices **)value = &PluginHost_Services;
    return NPERR_NO_ERROR;
}
// Looks the instance up directly and not through instance_of, so one marked as failed is accepted
// too. The value pointer is itself the truth value: null means windowed, anything else windowless.
int16_t np_setvalue(NPP npp, int32_t variable, void *value)
{
    PluginInstance *i = Plugin_InstanceOf(PluginHost_Registry, npp);
    if (variable != NPN_VAR_WINDOWLESS || !i)
        return NPERR_GENERIC_ERROR;
    // Both bits are cleared first, so exactly one of them is set afterwards.
    i->flags = (i->flags & ~(PLUGIN_INST_WINDOWLESS | PLUGIN_INST_WINDOWED)) |
               (value ? PLUGIN_INST_WINDOWLESS : PLUGIN_INST_WINDOWED);
    return NPERR_NO_ERROR;
}
void np_invalidaterect(NPP, NPRect *) {}
void np_invalidateregion(NPP, void *) {}
void np_forceredraw(NPP) {}

// ---- Host services

char *copy_or_null(const char *text)
{
    if (!text)
        text = "";
    int32_t n = Str_Length(text);
    // Widened before the 1 for the terminator is added, so the sum cannot overflow for the longest
    // text.
    auto *copy = (char *)Heap_Alloc((int64_t)n + 1);
    if (copy)
        std::memcpy(copy, text, (size_t)n + 1);
    return copy;
}
// A copy of a URL's text ("" for none), or null when out of memory.
char *copy_url(Atom url)
{
    if (!url)
        return copy_or_null("");
    Heap_Lock(url);   // the copy allocates: the atom's text must stay put
    char *copy = copy_or_null(Atom_Text(url));
    Heap_Unlock(url);
    return copy;
}
// The page view of the document showing the instance, or null.
PageView *document_view_of(NPP npp)
{
    PluginInstance *i = instance_of(npp);
    // The page view is a member of the frame, so this pointer is good only as long as the frame
    // exists.
    return i && i->frame ? &i->frame->page_view : nullptr;
}
char *hs_document_url(NPP npp)
{
    // Keeps two cases apart: no live instance gives null, while a live one that is in no frame
    // gives an empty text.
    if (!instance_of(npp))
        return nullptr;
    PageView *view = document_view_of(npp);
    return copy_url(view ? PageView_DocumentUrl(view) : nullptr);
}
// The base element's URL, else the document's own.
char *hs_base_url(NPP npp)
{
    if (!instance_of(npp))
        return nullptr;
    PageView *view = document_view_of(npp);
    return copy_url(view ? PageView_DocumentBase(view) : nullptr);
}
// The engine's settings of the instance's registry, or null.
const SettingValue *settings_of(NPP npp)
{
    PluginInstance *i = instance_of(npp);
    return i && i->registry && i->registry->engine ? i->registry->engine->settings : nullptr;
}
// A copy of a text setting ("" when unset), or null.
char *text_setting(NPP npp, int32_t field)
{
    const SettingValue *s = settings_of(npp);
    if (!s)
        return nullptr;
    HeapHandle text = s[field].text;
    if (!text)
        return copy_or_null("");
    Heap_Lock(text);   // the copy allocates: the text must stay put
    char *copy = copy_or_null((const char *)text->block);
    Heap_Unlock(text);
    return copy;
}
bool has_proxy_host(const SettingValue *s) { return s && s[SET_PROXY_HOST].text && HStr_Length(s[SET_PROXY_HOST].text) > 0; }
char *hs_proxy_host(NPP npp) { return text_setting(npp, SET_PROXY_HOST); }
char *hs_no_proxy_hosts(NPP npp) { return text_setting(npp, SET_NO_PROXY_HOSTS); }
// Without a proxy host the answer is 0 whatever the switch says. Only the low byte of the setting
// counts, so 257 would give 1.
int32_t hs_use_proxy(NPP npp)
{
    const SettingValue *s = settings_of(npp);
    return has_proxy_host(s) ? s[SET_USE_PROXY].number & 0xff : 0;
}
// Zero, a negative number and missing settings all give the default port. The proxy host is not
// looked at, so a port alone does not mean that a proxy is in use.
int32_t hs_proxy_port(NPP npp)
{
    const SettingValue *s = settings_of(npp);
    return s && s[SET_PROXY_PORT_HTTP].number > 0 ? s[SET_PROXY_PORT_HTTP].number : PLUGIN_DEFAULT_PROXY_PORT;
}
int32_t hs_proxy_port2(NPP npp)
{
    const SettingValue *s = settings_of(npp);
    return s && s[SET_PROXY_PORT_HTTPS].number > 0 ? s[SET_PROXY_PORT_HTTPS].number : PLUGIN_DEFAULT_PROXY_PORT;
}
int32_t hs_use_http11(NPP npp)
{
    const SettingValue *s = settings_of(npp);
    return s ? s[SET_HTTP11_OVER_PROXY].number & 0xff : 0;
}
const PluginDisplayRecord *hs_display_record(NPP npp)
{
    return instance_of(npp) && PluginHost_Registry ? PluginHost_Registry->display : nullptr;
}
// The length is zeroed first, so it is defined when null is returned. A plug-in calls
// hs_unlock_stream_data when it has finished with the bytes.
const uint8_t *hs_lock_stream_data(NPP npp, NPStream *stream, int64_t *length)
{
    *length = 0;
    PluginStream *s = Plugin_StreamOf(instance_of(npp), stream);
    if (!s || !s->source.data)
        return nullptr;
    return s->source.data(s->source.ctx, length);
}
void hs_unlock_stream_data(NPP npp, NPStream *stream)
{
    PluginStream *s = Plugin_StreamOf(instance_of(npp), stream);
    // A source need not have an unlock function; the call then does nothing.
    if (s && s->source.unlock)
        s->source.unlock(s->source.ctx);
}
void hs_set_timer(NPP npp, int32_t interval, PluginTimerFn callback)
{
    if (PluginInstance *i = instance_of(npp))
        Plugin_SetTimer(i, interval, callback);
}
void hs_clear_timer(NPP npp)
{
    if (PluginInstance *i = instance_of(npp))
        Plugin_ClearTimer(i);
}
// 0 is also the answer when the instance, its plug-in or the descriptor is missing, so it cannot
// be told from an empty word.
uint32_t hs_option_word(NPP npp)
{
    PluginInstance *i = instance_of(npp);
    const PluginInfo *info = i ? Plugin_Info(PluginHost_Registry, i->plugin) : nullptr;
    return info && info->descriptor ? info->descriptor->option_word : 0;
}
// A font for the instance's view: the font list's entry for the faces
// (comma-separated) and the description, at the description's size (a
// negative size is a step of the list's size table; 0 counts as 1); a
// font made before for that entry and size is given again.
void *hs_create_font(NPP npp, const char *faces, const FontDescription *description, uint32_t charset)
{
    PluginInstance *i = instance_of(npp);
    const PluginDisplayRecord *d = i && i->registry ? i->registry->display : nullptr;
    if (!i || !i->view || !d || !d->font_list || !d->create_font || !description)
        return nullptr;
    auto *list = (const FontList *)d->font_list;
    int32_t size = description->size;
    // Step -1 takes step_sizes[0] and -3 takes step_sizes[2]; anything beyond the table takes its
    // last entry.
    if (size < 0)
        size = -size <= FONT_SIZE_STEPS ? list->step_sizes[-size - 1] : list->step_sizes[FONT_SIZE_STEPS - 1];
    if (size == 0)
        size = 1;
    Atom families = faces && *faces ? Atom_Intern(faces, Str_Length(faces), 0) : nullptr;
    // An empty face list is allowed and matches with null families; this return is for a list that
    // could not be interned.
    if (faces && *faces && !families)
        return nullptr;
    const FontEntry *entry = FontList_MatchFamilies(list, families, description, size, description->face);
    DisplayFont font = nullptr;
    if (entry) {
        // Unused slots hold no font, so the test of c.font skips them.
        for (const PluginFontCacheEntry &c : i->fonts)
            if (c.entry == entry && c.size == size && c.font)
                font = c.font;
        if (!font) {
            font = d->create_font((DisplayView)i->view, const_cast<FontEntry *>(entry), size,
                                  entry->family ? entry->family : "", description, charset);
            if (font) {
                // The count keeps rising and its remainder picks the slot, so a full cache
                // replaces its oldest entry first. A font replaced here is no longer found and is
                // created anew when asked for again.
                PluginFontCacheEntry &slot = i->fonts[i->font_count++ % PLUGIN_FONT_CACHE];
                slot = PluginFontCacheEntry{entry, size, font};
            }
        }
    }
    // Released after the match and the creation, and also when no entry was found.
    if (families)
        Atom_AddRef(families, -1);
    return font;
}

}  // namespace

// Filled by position, so the order must follow the fields of NPNetscapeFuncs; a plug-in calls
// through these slots.
const NPNetscapeFuncs PluginHost_BrowserFunctions = {
    (uint16_t)sizeof(NPNetscapeFuncs), BROWSER_FUNCS_VERSION,
    np_geturl, np_posturl, np_requestread, np_newstream, np_write, np_destroystream, np_status, np_uagent,
    np_memalloc, np_memfree, np_memflush, np_reloadplugins, np_getJavaEnv, np_getJavaPeer, np_geturlnotify,
    np_posturlnotify, np_getvalue, np_setvalue, np_invalidaterect, np_invalidateregion, np_forceredraw,
};

// Filled by position as well. Several neighbours have the same type, such as hs_document_url and
// hs_base_url, so the compiler would accept them swapped.
const PluginHostServices PluginHost_Services = {
    (uint32_t)sizeof(PluginHostServices),
    hs_document_url, hs_base_url, hs_proxy_host, hs_no_proxy_hosts, hs_use_proxy, hs_proxy_port, hs_proxy_port2,
    hs_use_http11, hs_display_record, hs_lock_stream_data, hs_unlock_stream_data, hs_set_timer, hs_clear_timer,
    hs_option_word, hs_create_font,
};

// Walks line by line and copies nothing. For "A: b\r\n\r\nxy" the first line has n 5 and content
// 4, which gives name "A" and value "b"; the next starts at 6 and is empty, so *body_offset
// becomes 8 and "xy" is the body.
int16_t PluginHost_SplitPost(const char *buffer, int64_t length, const char **names, int32_t *name_lengths,
                             const char **values, int32_t *value_lengths, int32_t *count, int64_t *body_offset)
{
    *count = 0;
    *body_offset = 0;
    // Without this test a plain body such as "a=1" would be taken for a header line and fail for
    // its missing colon.
    if (!buffer || length <= 0 || !std::memchr(buffer, '\n', (size_t)length))
        return NPERR_NO_ERROR;   // all body
    int64_t at = 0;
    while (at < length) {
        const char *line = buffer + at;
        auto *nl = (const char *)std::memchr(line, '\n', (size_t)(length - at));
        int64_t n = nl ? nl - line : length - at;
        int64_t next = at + n + (nl ? 1 : 0);
        // A carriage return before the line break is not part of the line, so both kinds of line
        // ending work and "\r\n" counts as the empty line.
        int64_t content = n > 0 && line[n - 1] == '\r' ? n - 1 : n;
        if (content == 0) {
            *body_offset = next;
            return NPERR_NO_ERROR;
        }
        auto *colon = (const char *)std::memchr(line, ':', (size_t)content);
        // The search for the colon stops at the end of the line, so one in the body is not found.
        // The size limit makes the casts to 32 bits below fit.
        if (!colon || *count >= PLUGIN_POST_MAX_HEADERS || content > 0x7fffffff)
            return NPERR_GENERIC_ERROR;
        const char *name = line;
        int32_t name_length = (int32_t)(colon - line);
        const char *value = colon + 1;
        int32_t value_length = (int32_t)(content - name_length - 1);
        Str_Trim(&name, &name_length);
        Str_Trim(&value, &value_length);
        // Tested after trimming, so a line starting with the colon fails.
        if (name_length == 0)
            return NPERR_GENERIC_ERROR;
        names[*count] = name;
        name_lengths[*count] = name_length;
        values[*count] = value;
        value_lengths[*count] = value_length;
        (*count)++;
        at = next;
    }
    *body_offset = length;   // header lines to the end: no body
    return NPERR_NO_ERROR;
}
