// ssl_client_internal.h: what the files of the TLS client share: the step
// and the caller's calls (ssl_client.cpp), the SSL 3.0/TLS handshake's
// divisions (ssl_client_*.cpp, listed at the top of ssl_client.cpp) and the
// SSL 2.0 client (ssl2_client.cpp). Not for other modules.
#pragma once

#include <cstdint>

#include "engine/tls/ssl_client.h"

// Signature schemes offered in signature_algorithms.
enum : uint16_t {
    SSL_SCHEME_RSA_PKCS1_SHA256 = 0x0401,
    SSL_SCHEME_RSA_PKCS1_SHA384 = 0x0501,
    SSL_SCHEME_RSA_PKCS1_SHA512 = 0x0601,
    SSL_SCHEME_ECDSA_P256_SHA256 = 0x0403,
    SSL_SCHEME_ECDSA_P384_SHA384 = 0x0503,
    SSL_SCHEME_RSA_PSS_SHA256 = 0x0804,
    SSL_SCHEME_RSA_PSS_SHA384 = 0x0805,
    SSL_SCHEME_RSA_PSS_SHA512 = 0x0806,
};
// The schemes in the order they are offered.
inline constexpr uint16_t kSslSchemes[] = {
    SSL_SCHEME_ECDSA_P256_SHA256, SSL_SCHEME_ECDSA_P384_SHA384, SSL_SCHEME_RSA_PSS_SHA256,
    SSL_SCHEME_RSA_PSS_SHA384,    SSL_SCHEME_RSA_PSS_SHA512,    SSL_SCHEME_RSA_PKCS1_SHA256,
    SSL_SCHEME_RSA_PKCS1_SHA384,  SSL_SCHEME_RSA_PKCS1_SHA512};

enum : int32_t {
    SSL_HANDSHAKE_CCS = 1,  // SslClient_NextMessage: a ChangeCipherSpec record arrived
};

// Handshake messages and alerts (ssl_client_messages.cpp).

// The alert operation (the connection's alert under SSL 3.0 and TLS):
// records the alert and error and moves to the alert states; after the
// handshake only records them. Returns SSL_WOULD_BLOCK, or the error.
int32_t SslClient_Alert(SslConnection *c, int32_t description, int32_t error);
// Takes the current message off the assembly buffer, hashing it.
void SslClient_ConsumeMessage(SslConnection *c);
// The current message's body.
const uint8_t *SslClient_MessageBody(SslConnection *c);
// Reads records until a whole handshake message is assembled (SSL_OK) or a
// ChangeCipherSpec record arrives (SSL_HANDSHAKE_CCS).
int32_t SslClient_NextMessage(SslConnection *c);
// Reads the next handshake message, skipping HelloRequests.
int32_t SslClient_ReadHandshake(SslConnection *c);
// Begins a handshake message in a new record: its body's address, or null.
uint8_t *SslClient_BeginMessage(SslConnection *c, uint8_t type);
// Ends the message begun with body length n: the record's data length.
int32_t SslClient_EndMessage(SslConnection *c, uint8_t *body, int32_t n);

// The session cache (ssl_client_session.cpp).

// Removes the connection's host and port from the session cache.
void SslClient_DropSession(SslConnection *c);
// Stores a finished handshake's session: SSL_OK or SSL_ERROR_NO_MEMORY.
int32_t SslClient_StoreSession(SslConnection *c);
// Takes the cached session of the host and port when its version is
// allowed. False only when memory runs out.
bool SslClient_TakeCachedSession(SslConnection *c);
// Indexes the handshake's chain copy: false when it is not whole entries.
bool SslClient_IndexChain(SslHandshake *h);
// Fingerprints the server's first certificate into the handshake and
// gives the flags a person accepted for it on this server (its
// exception), 0 when none.
uint32_t SslClient_AcceptedBefore(SslConnection *c);
// The verdict on a new session's chain, for both protocols: SSL_OK
// accepted at once, SSL_WOULD_BLOCK while the person is asked (the status
// marks either), SSL_ERROR_NO_MEMORY when the question could not be posted,
// else SSL_ERROR with the refusal's alert and error in *description and
// *error (flags that refuse outright, or flags not accepted before with no
// one to ask).
int32_t SslClient_JudgeChain(SslConnection *c, int32_t *description, int32_t *error);
// Drops every cached session when the certificate store's providers, or
// the changes made through them, differ from those last seen (the first
// call, at the context's creation, only notes them), and counts a new
// trust epoch.
void SslClient_FollowTrust(SslContext *x);

// Certificates (ssl_client_server_auth.cpp, ssl_client_client_auth.cpp).

// The time certificates are checked against: the context's calendar, else
// the host clock; false when neither gives one.
bool SslClient_CalendarNow(SslContext *x, DateTime *now);
// Opens the handshake's store session at its first use: false when the
// providers refuse.
bool SslClient_OpenStore(SslHandshake *h);
// The server chain's verification flags: the context's chain check, or the
// certificate store for the connection's host.
uint32_t SslClient_CheckChain(SslConnection *c);
// Lists the client chains (the context's callback, else the store) into
// the handshake's offered set, checked: false when they cannot be listed.
bool SslClient_ListClientChains(SslConnection *c);

// The rest (ssl_client.cpp, ssl_client_hello.cpp, ssl2_client.cpp).

// Starts a time-limit slot at the engine time.
void SslClient_StartSlot(SslConnection *c, int32_t slot);
// The SSL_ALLOW_* bit of a protocol minor version under 3 (0 SSL 3.0 to
// 3 TLS 1.2), or 0.
uint32_t SslClient_VersionBit(int32_t minor);
// Grows a connection buffer (read: 1, write: 0) to hold need bytes,
// keeping the first keep bytes: 0, or SSL_ERROR_NO_MEMORY.
int32_t SslClient_GrowBuffer(SslConnection *c, int read, int32_t need, int32_t keep);

// The SSL 3.0/TLS states, one function each, called by the step's switch in
// ssl_client.cpp. Each returns SSL_WOULD_BLOCK after moving to the next
// state, SSL_OK once connected, or an error.

// ssl_client_hello.cpp
int32_t SslClient_StateReset(SslConnection *c);            // SSL_STATE_RESET
int32_t SslClient_StateStart(SslConnection *c);            // SSL_STATE_START
int32_t SslClient_StateBuildHello(SslConnection *c);       // SSL_STATE_BUILD_HELLO
int32_t SslClient_StateReadServerHello(SslConnection *c);  // SSL_STATE_WAIT_SERVER_HELLO
int32_t SslClient_StateServerHello(SslConnection *c);      // SSL_STATE_SERVER_HELLO
// ssl_client_server_auth.cpp
int32_t SslClient_StateReadCertificate(SslConnection *c);     // SSL_STATE_READ_CERTIFICATE
int32_t SslClient_StateCertificate(SslConnection *c);         // SSL_STATE_CERTIFICATE
int32_t SslClient_StateReadServerMessage(SslConnection *c);   // SSL_STATE_READ_SERVER_MESSAGE, _AFTER_*
int32_t SslClient_StateServerKeyExchange(SslConnection *c);   // SSL_STATE_SERVER_KEY_EXCHANGE
// ssl_client_client_auth.cpp
int32_t SslClient_StateCertificateRequest(SslConnection *c);  // SSL_STATE_CERTIFICATE_REQUEST
int32_t SslClient_StateChooseClientChain(SslConnection *c);   // SSL_STATE_CHOOSE_CLIENT_CHAIN
int32_t SslClient_StateClientCertificate(SslConnection *c);   // SSL_STATE_BUILD_CLIENT_CERTIFICATE
int32_t SslClient_StateCertificateVerify(SslConnection *c);   // SSL_STATE_CERTIFICATE_VERIFY
// ssl_client_finish.cpp
int32_t SslClient_StateClientKeyExchange(SslConnection *c);     // SSL_STATE_CLIENT_KEY_EXCHANGE
int32_t SslClient_StateDerive(SslConnection *c);                // SSL_STATE_DERIVE
int32_t SslClient_StateChangeCipherSpec(SslConnection *c);      // SSL_STATE_CHANGE_CIPHER_SPEC
int32_t SslClient_StateBuildFinished(SslConnection *c);         // SSL_STATE_BUILD_FINISHED
int32_t SslClient_StateSendFinished(SslConnection *c);          // SSL_STATE_SEND_FINISHED
int32_t SslClient_StateReadChangeCipherSpec(SslConnection *c);  // SSL_STATE_READ_CHANGE_CIPHER_SPEC
int32_t SslClient_StateReadFinished(SslConnection *c);          // SSL_STATE_READ_FINISHED
int32_t SslClient_StateVerifyFinished(SslConnection *c);        // SSL_STATE_VERIFY_FINISHED
int32_t SslClient_StateDone(SslConnection *c);                  // SSL_STATE_DONE
// ssl_client_messages.cpp
int32_t SslClient_StateBuildAlert(SslConnection *c);  // SSL_STATE_BUILD_ALERT
int32_t SslClient_StateSendAlert(SslConnection *c);   // SSL_STATE_SEND_ALERT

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

// The curve of an ECDHE named group over a NIST prime curve (EC_P256 or
// EC_P384); 0 for any other group.
inline int32_t SslClient_GroupCurve(uint16_t group)
{
    return group == SSL_GROUP_SECP256R1 ? EC_P256 : group == SSL_GROUP_SECP384R1 ? EC_P384 : 0;
}
