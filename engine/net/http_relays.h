// http_relays.h: callbacks through which the secure transport and the
// resolver reach the HTTP library's listener hooks.
//
// Each relay is installed as a plain callback with the HttpLibrary as its
// data. It looks the library's hook up first (an empty hook costs nothing),
// checks that the event concerns one of the library's streams and forwards
// it. The relays hold no state; they are valid while the library lives.
#pragma once

#include <cstdint>

struct HttpLibrary;
struct SslConnection;
struct CertList;

// 1 when the secure connection belongs to one of the library's live
// streams (its slot in use, its connection open and secure), else 0.
int Http_OwnsSslConnection(HttpLibrary *library, const SslConnection *connection);

// The secure transport's server-certificate callback: the library's
// on_server_certificate result, or 0 (no hook, or not the library's connection).
int Http_RelayServerCertCheck(SslConnection *connection, uint32_t flags, CertList *chain,
                              void *library);
// The secure transport's client-certificate callback, likewise.
int Http_RelayClientCertRequest(SslConnection *connection, void *request, void *library);
// The secure transport's connection-end callback (the hook's result is dropped).
void Http_RelaySslConnectionEnd(SslConnection *connection, void *library);
// The resolver's completion: every stream waiting for request_number gets
// the library's on_address_ready call.
void Http_RelayResolverAnswer(HttpLibrary *library, int32_t request_number);
