// ssl_client_internal.h: what the SSL 2.0 client (ssl2_client.cpp) and the
// SSL 3.0/TLS handshake (ssl_client.cpp) share. Not for other modules.
#pragma once

#include <cstdint>

#include "engine/tls/ssl_client.h"

// Removes the connection's host and port from the session cache.
void SslClient_DropSession(SslConnection *c);
// Starts a time-limit slot at the engine time.
void SslClient_StartSlot(SslConnection *c, int32_t slot);
// The server chain's verification flags: the context's chain check, or the
// certificate store for the connection's host.
uint32_t SslClient_CheckChain(SslConnection *c);
// Lists the client chains (the context's callback, else the store) into
// the handshake's offered set, checked: false when they cannot be listed.
bool SslClient_ListClientChains(SslConnection *c);
// Indexes the handshake's chain copy: false when it is not whole entries.
bool SslClient_IndexChain(SslHandshake *h);
// Grows a connection buffer (read: 1, write: 0) to hold need bytes,
// keeping the first keep bytes: 0, or SSL_ERROR_NO_MEMORY.
int32_t SslClient_GrowBuffer(SslConnection *c, int read, int32_t need, int32_t keep);

// SSL 2.0 (ssl2_client.cpp).

// Runs one of the states 32 to 51.
int32_t Ssl2_RunState(SslConnection *c);
// State 4: builds the SSL 2.0-compatible ClientHello as an SSL 2.0 record.
int32_t Ssl2_BuildCompatibleHello(SslConnection *c);
// Sends the SSL 2.0 record built: 0 when sent, SSL_WOULD_BLOCK, or an error.
int32_t Ssl2_Flush(SslConnection *c);
// The SSL 2.0 error sender (the connection's alert operation under 2.0):
// code 2 a warning, 1, 4 and 6 fatal, any other none.
int32_t Ssl2_SendError(SslConnection *c, int32_t code, int32_t error);
// Application data under SSL 2.0.
int32_t Ssl2_Write(SslConnection *c, const uint8_t *bytes, int32_t length);
// Reads the next record: 0 with its data at data_offset, or a result.
int32_t Ssl2_ReadRecord(SslConnection *c);
// Whether the connection's SSL 2.0 fields are sound.
bool Ssl2_CheckFields(const SslConnection *c);
