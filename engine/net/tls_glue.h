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
//     ...
//     NetTls_UseContext(&library->pool.sockets, nullptr);
//     NetTls_Uninstall();
#pragma once

#include <cstdint>

struct SocketSlots;
struct SslConnection;
struct SslContext;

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
