// host_registrations.h: what the shell adds to a started engine.
//
// The media types of outside players (".wmv" decided as type 10001), the
// request headers Accept, Accept-Language and Accept-Charset, and the
// plain-text sniffing decision.
#pragma once

#include <cstdint>

struct EngineContext;
struct KeywordRow;

enum : int32_t {
    MEDIA_TYPE_WMV_EXTERNAL = 10001,
    MEDIA_TYPE_TEXT_HTML = 10,
    MEDIA_TYPE_TEXT_PLAIN = 12,
};

// True when the user's language (LC_ALL, LC_MESSAGES, then LANG) is Japanese.
bool UserLanguageIsJapanese();

// Binds the content type to the engine's external-content handler (the
// load is handed to the user interface). 1, or 0 out of memory.
int AddExternalContent(EngineContext *ctx, int32_t type);
// The content types the engine hands to the user interface at start, with
// "application/x-pkcs-12" registered and added when nothing handles it.
// The number of types bound.
int RegisterExternalContentTypes(EngineContext *ctx);

struct HostRegistrationOptions {
    bool use_wml = false;        // WAP content asked for
    bool smart_frames = true;    // frames keep their border and size attributes
};

// Registers the outside players' media types, each handed to the user
// interface unless the engine handles it ("wmv" always); without smart
// frames the frame attribute filters; then the Accept headers. 1 (a type
// that cannot be registered is skipped).
int RegisterExternalMediaTypes(EngineContext *ctx, const HostRegistrationOptions &options);

// Attribute lookups that see the element: null for "noresize" and
// "frameborder" on a frame and "border" and "frameborder" on a frameset,
// else the attribute's row (null when the attribute or the element is
// unknown to the lookups). The XHTML form looks names up in the engine's
// filtered tables. A null element name with id -2: no element, the row.
const KeywordRow *FilterHtmlAttribute(const char *element, int32_t element_length, int32_t element_id,
                                      const char *name, int32_t length, int32_t attribute_id);
const KeywordRow *FilterXhtmlAttribute(const char *element, int32_t element_length, int32_t element_id,
                                       const char *name, int32_t length, int32_t attribute_id);
// Puts the two filters on the HTML document type and the filtered HTML
// type (the HTML builder asks the first). The number of types changed.
int RegisterFrameAttributeFilters(EngineContext *ctx);
// Puts the three header lines into the HTTP library's default headers;
// 1 when WAP content is asked for. Nothing changes without a network or
// when the text cannot be made.
int BuildAcceptHeaders(EngineContext *ctx, bool use_wml);
// The header text BuildAcceptHeaders gives.
const char *AcceptHeaderText(bool use_wml, bool japanese, char *buffer, int32_t size);

// The content type of a load's first bytes: the markup sniffer's answer;
// when it cannot decide, the load allows a guess (`allow`) and has no
// declared type, printable bytes only (tab, line feed, carriage return,
// 32 to 126) in the first 1,024, or none, give text/plain; else -2.
int32_t SniffPlainText(const uint8_t *data, int32_t length, bool allow, int32_t declared_type);
