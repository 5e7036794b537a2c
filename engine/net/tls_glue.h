// tls_glue.h: the TLS client behind the socket layer's SocketTls table.
//
// The table's operations map onto the client's calls (Ssl_NewConnection,
// Ssl_Step, Ssl_Read, ...); the context's transport is the host's sockets.
// Each connection made through the table carries a copy of the server's
// chain as a CertList once its handshake is complete, for Sock_TlsInfo.
//
// Usage (engine start):
//     NetTls_Install();
//     NetTls_UseContext(&library->pool.sockets, ssl_context);
//     NetTls_SetQuestions(ssl_context, library);      // the host asks the user
//     ...
//     NetTls_UseContext(&library->pool.sockets, nullptr);
//     NetTls_Uninstall();
#pragma once

#include <cstdint>

struct HttpLibrary;
struct SocketSlots;
struct SslClientChainSet;
struct SslConnection;
struct SslContext;
struct SslServerChain;

// Fills SocketTlsServices with the TLS client's operations.
void NetTls_Install();
// Empties SocketTlsServices again (TLS requests then fail as without a context).
void NetTls_Uninstall();
// Called with each connection the table destroys, before it is freed
// (its open questions end with it); null for none.
void NetTls_SetEndHook(void (*hook)(SslConnection *connection, void *data), void *data);
// Points the context's transport at the host's sockets and makes it the
// slots' context for new TLS connections; null forgets the slots' context.
void NetTls_UseContext(SocketSlots *slots, SslContext *context);

// The TLS client's two question callbacks over the HTTP library's relays
// (argument: the HttpLibrary): the server's chain goes on as a CertList of
// type CERT_LIST_SERVER (leaf first, the chain's flags on the leaf), the
// offered client chains as a CertListSet; both live for the call only.
// Nonzero when the library's listener posted the question.
int NetTls_ServerQuestion(SslConnection *connection, uint32_t flags, const SslServerChain *chain,
                          void *library);
int NetTls_ClientQuestion(SslConnection *connection, const SslClientChainSet *set, void *library);
// Installs both on the context with the library as their argument; null
// removes them (a chain that fails its check is then rejected and no
// client chain is sent).
void NetTls_SetQuestions(SslContext *context, HttpLibrary *library);
