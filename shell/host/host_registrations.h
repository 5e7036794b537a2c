// host_registrations.h: what the shell adds to a started engine.
//
// The media types of outside players (".wmv" decided as type 10001), the
// request headers Accept, Accept-Language and Accept-Charset, and the
// plain-text sniffing decision.
#pragma once

#include <QStringList>

#include "shell/host/mime_table.h"

#include <cstdint>

struct EngineContext;
struct KeywordRow;
struct ContentClassifier;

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
// frames the frame attribute filters; with WML the engine's WAP support
// (*wap_on says whether the engine took it); then the Accept headers. 1 (a
// type that cannot be registered is skipped).
int RegisterExternalMediaTypes(EngineContext *ctx, const HostRegistrationOptions &options,
                               bool *wap_on = nullptr);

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

// The classifier's text hook: a load the markup sniffer could not type
// that declares no type (no "Content-Type:" and no file-name type) is
// text/plain when its first 1,024 bytes (or fewer, or none) are printable
// (tab, line feed, carriage return, 32 to 126); -2 otherwise, and until the
// window is final.
int32_t SniffPlainText(ContentClassifier *classifier, const char *bytes, int32_t length, int final);
// The classifier's type decision: a load whose file name gives type 10001
// (".wmv") keeps it; otherwise the classifier's own final type, or -2 when
// guessing is not allowed.
int32_t DecideTypeByFileName(const ContentClassifier *classifier, int may_guess);
// The classifier's last-resort charset: the response's charset, else the
// detector of the load's detection family on the bytes (-1 when it cannot
// tell), else UTF-8 for a family without a detector; -1 without a family.
int32_t DecideLoadCharset(const ContentClassifier *classifier, const char *bytes, int32_t length);
// Installs the charset and type decisions, and the text hook, in the
// engine's loader parameters (after the engine context is made).
void InstallLoadDecisions(EngineContext *ctx);
void InstallPlainTextSniffing(EngineContext *ctx);
