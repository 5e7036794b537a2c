// host_registrations.h: what the shell adds to a started engine.
//
// The media types of outside players (".wmv" decided as type 10001), the
// request headers Accept, Accept-Language and Accept-Charset, and the
// plain-text sniffing decision.
#pragma once

#include <cstdint>

struct EngineContext;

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

// Registers the outside players' media types, each handed to the user
// interface unless the engine handles it ("wmv" always), then the Accept
// headers. 1 (a type that cannot be registered is skipped).
int RegisterExternalMediaTypes(EngineContext *ctx, bool use_wml);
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
