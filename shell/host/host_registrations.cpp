// host_registrations.cpp: media types, Accept headers and the plain-text decision.
#include "shell/host/host_registrations.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "engine/core/external_content.h"
#include "engine/core/content_registry.h"
#include "engine/core/engine_context.h"
#include "engine/core/wap_registration.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/net/http_handler.h"
#include "engine/net/http_library.h"
#include "engine/net/media_type.h"
#include "engine/net/content_classifier.h"
#include "engine/net/load_request.h"

namespace {

// Extends a started engine with extra media types and content handlers, composes the default
// request headers, and supplies the callbacks that decide a load's type and charset.
// RegisterExternalMediaTypes is the sequence for startup: types first, then the frame filters when
// smart frames are off, then WAP support, then the headers. The Install functions just store
// function pointers in the loader parameters; the decisions themselves run later, for each load.
// The registrations, headers and callbacks are kept in the EngineContext passed in, so it has to
// exist before these calls.
struct ExternalType {
    const char *name;
    const char *extensions;
    int32_t id;   // -1: a new id
};
// Rows are registered from top to bottom. The first name stands twice: once without an extension
// under a new id, and once with "wmv" under the fixed id 10001, which DecideTypeByFileName
// compares against.
const ExternalType kExternalTypes[] = {
    {"video/x-ms-wmv", nullptr, -1},
    {"video/x-ms-wmv", "wmv", MEDIA_TYPE_WMV_EXTERNAL},
    {"audio/x-ms-wma", nullptr, -1},
    {"video/x-ms-asf", nullptr, -1},
    {"video/x-ms-asx", nullptr, -1},
    {"audio/x-ms-wax", nullptr, -1},
    {"video/x-ms-wvx", nullptr, -1},
};

// The content types handed to the user interface, by built-in id (the
// default entry -1 first).
const int32_t kExternalContent[] = {
    CONTENT_DEFAULT_TYPE, MEDIA_JAVASCRIPT, MEDIA_CSS,          MEDIA_XBITMAP,  MEDIA_OCTET_STREAM, MEDIA_AUDIO_BASIC,
    MEDIA_MIDI,           MEDIA_MPEG_AUDIO, MEDIA_AIFF,         MEDIA_GSM,      MEDIA_REALAUDIO,    MEDIA_WAV,
    MEDIA_MPEG_VIDEO,     MEDIA_QUICKTIME,  MEDIA_AVI,          MEDIA_VRML,     MEDIA_FUTURESPLASH, MEDIA_PDF,
    MEDIA_ZIP,            MEDIA_DIRECTOR,   MEDIA_FLASH,        MEDIA_TAR,      MEDIA_GZIP,
};
const char kPkcs12[] = "application/x-pkcs-12";

// Each header constant ends in its own CR LF, because AcceptHeaderText joins the three with
// nothing between them.
const char kAccept[] = "Accept: image/png, image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n";
const char kAcceptWap[] = "Accept: application/vnd.wap.xhtml+xml, application/xhtml+xml; "
                          "profile=\"http://www.wapforum.org/xhtml\", text/vnd.wap.wml, "
                          "image/vnd.wap.wbmp, */*\r\n";
const char kLanguageJapanese[] = "Accept-Language: ja,en\r\n";
const char kLanguageEnglish[] = "Accept-Language: en\r\n";
const char kCharset[] = "Accept-Charset: Shift_JIS,utf-8;q=0.7,*;q=0.7\r\n";

}  // namespace

bool UserLanguageIsJapanese()
{
    // The first variable that is set and not empty decides alone. With LC_ALL "en_US.UTF-8" and
    // LANG "ja_JP.UTF-8" the answer is false, since LANG is never reached.
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char *value = std::getenv(name);
        // An empty value counts as unset, so the search goes on to the next name.
        if (value && *value)
            return std::strncmp(value, "ja", 2) == 0;
    }
    return false;
}

const char *AcceptHeaderText(bool use_wml, bool japanese, char *buffer, int32_t size)
{
    int n = std::snprintf(buffer, (size_t)size, "%s%s%s", use_wml ? kAcceptWap : kAccept,
                          japanese ? kLanguageJapanese : kLanguageEnglish, kCharset);
    // snprintf returns the length the whole text needs, without its terminator. A result equal to
    // size therefore means the text was cut, and null is returned instead of a partial header; a
    // buffer of 512 takes at most 511 characters.
    return n > 0 && n < size ? buffer : nullptr;
}

int BuildAcceptHeaders(EngineContext *ctx, bool use_wml)
{
    char buffer[512];
    const char *text = AcceptHeaderText(use_wml, UserLanguageIsJapanese(), buffer, sizeof buffer);
    if (text && ctx && ctx->net) {
        // The old headers go only once the new text exists.
        HandleString copy = HStr_Create(text, (int32_t)std::strlen(text));
        if (copy) {
            // The library's field owns its handle, so the old one is freed before the copy takes
            // its place.
            HandleString *field = &ctx->net->library.default_headers;
            if (*field)
                Heap_FreeHandleAndBlock(*field);
            *field = copy;
        }
    }
    // The result repeats the request alone; it does not tell whether the headers were replaced.
    return use_wml ? 1 : 0;
}

int AddExternalContent(EngineContext *ctx, int32_t type)
{
    // A group of the external-content list takes the type's loads (and
    // tells the sink, kind 19); the type is bound to the external handler.
    return ContentRegistry_AddExternal(&ctx->external, type, nullptr, 0, ctx) ? 1 : 0;
}

int RegisterExternalContentTypes(EngineContext *ctx)
{
    int bound = 0;
    for (int32_t type : kExternalContent)
        bound += AddExternalContent(ctx, type);
    // This type goes in by name and gets its id at run time, so it cannot stand in the table of
    // built-in ids. A negative result means it was not registered.
    int32_t pkcs12 = MediaTypes_Register(&ctx->media_types, kPkcs12, nullptr, -1, 0, 0);
    // A type that already has a handler keeps it and is not counted.
    if (pkcs12 >= 0 && !ContentRegistry_Lookup(&ctx->registries.content, pkcs12))
        bound += AddExternalContent(ctx, pkcs12);
    return bound;
}

// The attribute's row unless the element is a frame or frameset and the
// attribute one of those that set its border or fix its size.
static const KeywordRow *filter_frame_attribute(VocabularyLookupFn elements, VocabularyLookupFn attributes,
                                                const char *element, int32_t element_length,
                                                int32_t element_id, const char *name, int32_t length,
                                                int32_t attribute_id)
{
    // The attribute is looked up first, so an unknown one gives null whatever the element is.
    const KeywordRow *attribute = attributes(name, length, attribute_id);
    if (!attribute || (!element && element_id == -2))
        return attribute;
    const KeywordRow *row = elements(element, element_length, element_id);
    if (!row)
        return nullptr;
    // The lookups accept a name or an id, so the rows' ids are compared rather than the arguments.
    // "frameborder" on a frame gives null, while "border" on a frame still gets its row.
    int32_t e = Html_RowId(row), a = Html_RowId(attribute);
    if (e == HTML_EL_FRAME && (a == HTML_AT_NORESIZE || a == HTML_AT_FRAMEBORDER))
        return nullptr;
    if (e == HTML_EL_FRAMESET && (a == HTML_AT_BORDER || a == HTML_AT_FRAMEBORDER))
        return nullptr;
    return attribute;
}

// The filter's function type has no parameter for the lookup tables, so each table pair needs a
// function of its own.
const KeywordRow *FilterHtmlAttribute(const char *element, int32_t element_length, int32_t element_id,
                                      const char *name, int32_t length, int32_t attribute_id)
{
    return filter_frame_attribute(Html_LookupElement, Html_LookupAttribute, element, element_length, element_id,
                                  name, length, attribute_id);
}

const KeywordRow *FilterXhtmlAttribute(const char *element, int32_t element_length, int32_t element_id,
                                       const char *name, int32_t length, int32_t attribute_id)
{
    return filter_frame_attribute(Engine_FilterElementEntry, Engine_FilterAttributeEntry, element, element_length,
                                  element_id, name, length, attribute_id);
}

int RegisterFrameAttributeFilters(EngineContext *ctx)
{
    struct Filter {
        int32_t type;
        VocabularyLookupFn elements;
        ElementAttributeFilterFn attributes;
    };
    static const Filter kFilters[] = {
        {DOCTYPE_HTML, Html_LookupElement, FilterHtmlAttribute},
        {DOCTYPE_HTML_FILTER, Engine_FilterElementEntry, FilterXhtmlAttribute},
    };
    NamespaceRegistry *registry = &ctx->registries.namespaces;
    int done = 0;
    for (const Filter &f : kFilters) {
        // A document type that is not in the registry is skipped and not counted.
        const DocumentTypeRecord *old = NamespaceRegistry_Find(registry, nullptr, f.type, NAMESPACE_FIND_BY_TYPE);
        if (!old)
            continue;
        // The registered record is const, so a copy is changed and registered again. Fields other
        // than the two lookups keep their old values.
        DocumentTypeRecord record = *old;
        record.element_lookup = f.elements;
        record.attribute_filter = f.attributes;
        done += NamespaceRegistry_Register(registry, &record) != nullptr;
    }
    return done;
}

int RegisterExternalMediaTypes(EngineContext *ctx, const HostRegistrationOptions &options, bool *wap_on)
{
    for (const ExternalType &t : kExternalTypes) {
        int32_t id = MediaTypes_Register(&ctx->media_types, t.name, t.extensions, t.id, 0, 0);
        // The fixed "wmv" id is bound even when a handler exists; the other rows leave an existing
        // handler in place. A negative id is a failed registration and is passed over.
        if (id >= 0 && (id == MEDIA_TYPE_WMV_EXTERNAL || !ContentRegistry_Lookup(&ctx->registries.content, id)))
            (void)AddExternalContent(ctx, id);
    }
    if (!options.smart_frames)
        (void)RegisterFrameAttributeFilters(ctx);
    // The WML layer's entry points are in place since the engine's assembly.
    bool wap = options.use_wml && Engine_RegisterWap(ctx) == 1;
    if (wap_on)
        *wap_on = wap;
    // The headers follow the option and not `wap`, so the WAP types are announced even if the
    // engine did not take the registration.
    BuildAcceptHeaders(ctx, options.use_wml);
    return 1;
}

int32_t SniffPlainText(ContentClassifier *classifier, const char *bytes, int32_t length, int final)
{
    // Before the window is final, later bytes could still contain something unprintable, so no
    // answer is given yet.
    if (!final || classifier->declared_type != -1)
        return -2;
    // Just the first 1,024 bytes count. With length 0 the loop does not run and the load becomes
    // text/plain.
    int32_t n = length < 1024 ? length : 1024;
    for (int32_t i = 0; i < n; i++) {
        uint8_t b = (uint8_t)bytes[i];
        // Bytes from 127 up fail the test, so UTF-8 text with a byte such as 0xE3 (227) in the
        // window gives -2.
        if (!(b == 9 || b == 10 || b == 13 || (b >= 32 && b <= 126)))
            return -2;
    }
    return MEDIA_TYPE_TEXT_PLAIN;
}

// The name test comes before may_guess, so type 10001 holds even where guessing is not allowed.
int32_t DecideTypeByFileName(const ContentClassifier *classifier, int may_guess)
{
    // The classifier has asked the loader for the file name's type already.
    if (classifier->name_type == MEDIA_TYPE_WMV_EXTERNAL)
        return MEDIA_TYPE_WMV_EXTERNAL;
    return may_guess ? Classifier_FinalType(classifier) : -2;
}

int32_t DecideLoadCharset(const ContentClassifier *classifier, const char *bytes, int32_t length)
{
    // A classifier without a loader handle is treated like a response that names no charset.
    int32_t declared = classifier->handle ? Loader_GetResponseCharset(classifier->handle) : -1;
    if (declared >= 0)
        return declared;
    int32_t family = classifier->detection_family;
    const CharsetFamilyOps *ops = Charset_Family(family);
    if (!ops)
        return -1;
    if (!ops->detect)
        return CHARSET_UTF8;
    // Null bytes are passed on with length 0, so the detector is not told of data that does not
    // exist.
    CharsetId id = Charset_DetectInFamily(family, bytes, bytes ? length : 0, 1, nullptr);
    return id >= 0 ? id : -1;
}

void InstallLoadDecisions(EngineContext *ctx)
{
    // The slots hold untyped pointers, so the compiler cannot check a function against its slot. A
    // changed signature has to be matched where the classifier calls it.
    ctx->loader_params.host_callbacks[CLASSIFIER_HOST_CHARSET] = (void *)DecideLoadCharset;
    ctx->loader_params.host_callbacks[CLASSIFIER_HOST_TYPE] = (void *)DecideTypeByFileName;
}

void InstallPlainTextSniffing(EngineContext *ctx)
{
    ctx->loader_params.host_callbacks[CLASSIFIER_HOST_TEXT] = (void *)SniffPlainText;
}
