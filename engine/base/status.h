// status.h: the engine's result codes, one table for every subsystem.
//
// Most engine functions return 1 for done and 0 for not done; where a
// reason is given, negative codes. Every negative code an engine function
// hands to another subsystem, to the host or to a tool is a row of
// STATUS_LIST below: its name, its number, flags and a short English text.
// The list feeds the EngineStatus enum and the table that Status_Text reads,
// so a code has one number and one text everywhere (the error box of a
// failed load and the test tools read the same row). Subsystems name their
// own codes as aliases of these (NET_TCP_READ = ST_NET_TCP_READ) and may
// keep further codes that never leave their module.
//
// Ranges:
//   -1 .. -15       general codes, the same meaning in every subsystem
//   -171 .. -600    why a load failed; the host sees these (request kind 29)
//                   and its error box shows the text, so the numbers and
//                   texts are fixed
//   -1001 .. -1299  the TLS client, -1000 - n for its code n
//   -1301 .. -1399  what stopped a script
//   -1400 .. -1655  a fatal alert the TLS server sent: -1400 - its description
#pragma once

#include <cstdint>

// Row flags.
enum : uint32_t {
    STATUS_LOAD = 1,        // a load may fail with it: the error box shows the text
    STATUS_CONNECTION = 2,  // the error box puts the connection prefix before the text
};

// The alerts a TLS server may send, as A(NAME, name, number, what it means),
// each with a row of the status table below: ST_SSL_ALERT_NAME, numbered
// ST_SSL_ALERT_BASE - number, whose text names the alert and says what the
// server meant. close_notify is no failure and has none.
#define TLS_ALERT_LIST(A, X)                                                                            \
    A(X, UNEXPECTED_MESSAGE, unexpected_message, 10, "it received a message it did not expect")        \
    A(X, BAD_RECORD_MAC, bad_record_mac, 20, "a record failed its integrity check")                   \
    A(X, DECRYPTION_FAILED, decryption_failed, 21, "a record could not be decrypted")                 \
    A(X, RECORD_OVERFLOW, record_overflow, 22, "a record was too long")                               \
    A(X, DECOMPRESSION_FAILURE, decompression_failure, 30, "a record could not be decompressed")      \
    A(X, HANDSHAKE_FAILURE, handshake_failure, 40,                                                    \
      "it accepts none of the security settings offered, or it wants a client certificate")          \
    A(X, NO_CERTIFICATE, no_certificate, 41, "it wants a client certificate")                          \
    A(X, BAD_CERTIFICATE, bad_certificate, 42, "it refused the client certificate")                    \
    A(X, UNSUPPORTED_CERTIFICATE, unsupported_certificate, 43, "it cannot use the client certificate") \
    A(X, CERTIFICATE_REVOKED, certificate_revoked, 44, "the client certificate is revoked")            \
    A(X, CERTIFICATE_EXPIRED, certificate_expired, 45, "the client certificate has expired")           \
    A(X, CERTIFICATE_UNKNOWN, certificate_unknown, 46, "it refused the client certificate")            \
    A(X, ILLEGAL_PARAMETER, illegal_parameter, 47, "a handshake field was out of range")               \
    A(X, UNKNOWN_CA, unknown_ca, 48, "it does not trust the client certificate's issuer")              \
    A(X, ACCESS_DENIED, access_denied, 49, "access is denied")                                         \
    A(X, DECODE_ERROR, decode_error, 50, "a message could not be decoded")                             \
    A(X, DECRYPT_ERROR, decrypt_error, 51, "a signature or the Finished check failed")                 \
    A(X, EXPORT_RESTRICTION, export_restriction, 60, "an export restriction was broken")               \
    A(X, PROTOCOL_VERSION, protocol_version, 70, "it refuses the protocol versions offered")           \
    A(X, INSUFFICIENT_SECURITY, insufficient_security, 71, "it wants stronger ciphers than offered")   \
    A(X, INTERNAL_ERROR, internal_error, 80, "it failed inside")                                       \
    A(X, INAPPROPRIATE_FALLBACK, inappropriate_fallback, 86, "it saw a protocol downgrade")            \
    A(X, USER_CANCELED, user_canceled, 90, "the handshake was canceled")                               \
    A(X, NO_RENEGOTIATION, no_renegotiation, 100, "it refuses to renegotiate")                         \
    A(X, MISSING_EXTENSION, missing_extension, 109, "the hello lacks an extension it needs")           \
    A(X, UNSUPPORTED_EXTENSION, unsupported_extension, 110, "the answer held an extension not offered") \
    A(X, UNRECOGNIZED_NAME, unrecognized_name, 112, "it does not serve this host name")                \
    A(X, BAD_CERTIFICATE_STATUS_RESPONSE, bad_certificate_status_response, 113,                       \
      "a certificate status answer was bad")                                                           \
    A(X, UNKNOWN_PSK_IDENTITY, unknown_psk_identity, 115, "it does not know the pre-shared key")       \
    A(X, CERTIFICATE_REQUIRED, certificate_required, 116, "it wants a client certificate")             \
    A(X, NO_APPLICATION_PROTOCOL, no_application_protocol, 120, "it speaks none of the protocols offered")

#define STATUS_ALERT_ROW(X, upper, lower, number, meaning)                                              \
    X(ST_SSL_ALERT_##upper, -1400 - (number), 0,                                                       \
      "TLS: the server sent the alert " #lower " (" #number "): " meaning)

// X(name, number, flags, text)
#define STATUS_LIST(X)                                                                                  \
    X(ST_OK, 0, 0, "ok")                                                                                \
    X(ST_FAIL, -1, STATUS_LOAD, "Generic")                                                              \
    X(ST_NOT_YET, -2, 0, "not finished: step again")                                                    \
    X(ST_WAITING, -3, 0, "waiting for a shared resource or a socket")                                   \
    X(ST_NETWORK_DOWN, -4, 0, "the network is down")                                                    \
    X(ST_NOT_FOUND, -5, 0, "not found")                                                                 \
    X(ST_NO_MEMORY, -6, STATUS_LOAD, "No memory")                                                       \
    X(ST_RECONNECT, -7, 0, "the connection was lost: open a new one")                                   \
    X(ST_INVALID, -8, 0, "invalid data or argument")                                                    \
    X(ST_END, -9, 0, "end of input, or the peer closed")                                                \
    X(ST_NO_SELECTION, -14, 0, "no part selection")                                                     \
    X(ST_NO_HOST_SERVICE, -15, 0, "a host service is missing")                                          \
    /* why a load failed: HTTP */                                                                       \
    X(ST_HTTP_ERROR, -171, STATUS_LOAD | STATUS_CONNECTION, "HTTP error")                               \
    X(ST_NO_SECURE_TRANSPORT, -172, STATUS_LOAD, "the secure connection could not be started")          \
    X(ST_TLS_RETRY, -173, 0, "the secure handshake may be tried again with other options")              \
    X(ST_HTTP_TOO_MANY_CONTINUES, -174, STATUS_LOAD, "HTTP too many 100 continues")                     \
    X(ST_HTTP_RESPONSE_TOO_BIG, -175, STATUS_LOAD, "HTTP response header is too big")                   \
    X(ST_HTTP_BODY_TOO_BIG, -176, STATUS_LOAD, "HTTP request body is too big")                          \
    X(ST_HTTP_HEADER_TOO_BIG, -177, STATUS_LOAD, "HTTP request header is too big")                      \
    X(ST_HTTP_REDIRECT_READ_ON, -178, 0, "a redirect read on as an ordinary response")                  \
    X(ST_HTTP_REDIRECT_REFUSED, -179, STATUS_LOAD, "Redirection is canceled")                           \
    X(ST_HTTP_BAD_REDIRECT, -180, STATUS_LOAD, "Unknown Redirect format")                               \
    X(ST_HTTP_CHALLENGE_READ_ON, -181, 0, "an authentication challenge read on as an ordinary response") \
    X(ST_HTTP_BAD_CHALLENGE, -182, STATUS_LOAD, "Unknown Authentication format")                        \
    X(ST_HTTP_NO_CHALLENGE, -183, STATUS_LOAD, "No Authentication header")                              \
    X(ST_HTTP_UNKNOWN_AUTH, -184, STATUS_LOAD, "Unknown Authentication type")                           \
    X(ST_HTTP_EXPIRED, -185, STATUS_LOAD, "Content in cache is expired")                                \
    X(ST_HTTP_NOT_CACHED, -186, STATUS_LOAD, "Content does not exist in cache")                         \
    X(ST_HTTP_RESPONSE_TIMEOUT, -187, STATUS_LOAD, "HTTP response timeout")                             \
    X(ST_HTTP_REQUEST_TIMEOUT, -188, STATUS_LOAD, "HTTP request timeout")                               \
    /* why a load failed: the connection */                                                             \
    X(ST_NET_TLS_WRITE, -189, STATUS_LOAD, "SSL write")                                                 \
    X(ST_NET_TLS_READ, -190, STATUS_LOAD, "SSL read")                                                   \
    X(ST_NET_TLS_HANDSHAKE, -191, STATUS_LOAD, "SSL handshake")                                         \
    X(ST_NET_PROXY_REPLY, -192, STATUS_LOAD, "SSL connect")                                             \
    X(ST_NET_TCP_WRITE, -193, STATUS_LOAD | STATUS_CONNECTION, "TCP write")                             \
    X(ST_NET_TCP_READ, -194, STATUS_LOAD | STATUS_CONNECTION, "TCP read")                               \
    X(ST_NET_TCP_CONNECT, -195, STATUS_LOAD | STATUS_CONNECTION, "TCP connect")                         \
    X(ST_NET_TCP_OPEN, -196, STATUS_LOAD | STATUS_CONNECTION, "TCP open")                               \
    X(ST_NET_HOST_NOT_FOUND, -197, STATUS_LOAD | STATUS_CONNECTION, "DNS host is not found")            \
    X(ST_NET_RESOLVE_TIMEOUT, -198, STATUS_LOAD | STATUS_CONNECTION, "DNS timeout")                     \
    X(ST_NET_NO_NAME_SERVER, -199, STATUS_LOAD, "DNS no server is specified")                           \
    X(ST_NET_NAME_REFUSED, -200, STATUS_LOAD | STATUS_CONNECTION, "DNS invalid value is specified")     \
    /* a server certificate the user refused, by reason: the TLS code + 1000 */                        \
    X(ST_NET_CERT_REFUSED, -203, STATUS_LOAD | STATUS_CONNECTION,                                       \
      "the server's certificate was refused")                                                           \
    X(ST_NET_CERT_REFUSED_NO_ROOT, -204, STATUS_LOAD | STATUS_CONNECTION,                               \
      "the server's certificate was refused: no trusted root")                                          \
    X(ST_NET_CERT_REFUSED_UNREADABLE, -205, STATUS_LOAD | STATUS_CONNECTION,                            \
      "the server's certificate was refused: it cannot be read")                                        \
    X(ST_NET_CERT_REFUSED_EXPIRED, -208, STATUS_LOAD | STATUS_CONNECTION,                               \
      "the server's certificate was refused: expired")                                                  \
    X(ST_NET_CERT_REFUSED_REVOCATION_UNKNOWN, -209, STATUS_LOAD | STATUS_CONNECTION,                    \
      "the server's certificate was refused: its revocation is unknown")                                \
    X(ST_NET_CERT_REFUSED_REVOKED, -210, STATUS_LOAD | STATUS_CONNECTION,                               \
      "the server's certificate was refused: revoked")                                                  \
    X(ST_NET_CERT_REFUSED_CONSTRAINTS, -211, STATUS_LOAD | STATUS_CONNECTION,                           \
      "the server's certificate was refused: not allowed for this use")                                 \
    X(ST_NET_CERT_REFUSED_WEAK_KEY, -212, STATUS_LOAD | STATUS_CONNECTION,                              \
      "the server's certificate was refused: it uses a weak RSA key (below 2048 bits)")                 \
    X(ST_NET_CERT_REFUSED_WEAK_SIGNATURE, -213, STATUS_LOAD | STATUS_CONNECTION,                        \
      "the server's certificate was refused: it is signed with SHA-1, which can be forged")             \
    X(ST_NET_CERT_REFUSED_NAME_CONSTRAINTS, -214, STATUS_LOAD | STATUS_CONNECTION,                      \
      "the server's certificate was refused: its name is outside what its issuer may certify")          \
    X(ST_NET_CERT_REFUSED_WRONG_HOST, -220, STATUS_LOAD | STATUS_CONNECTION,                            \
      "the server's certificate was refused: it was issued for another host name")                      \
    /* why a load failed: the other schemes and the loader */                                          \
    X(ST_LOAD_FILE_READ, -299, STATUS_LOAD, "file open error")                                          \
    X(ST_LOAD_FILE_OPEN, -300, STATUS_LOAD, "file open error")                                          \
    X(ST_LOAD_PICTURE_READ, -399, STATUS_LOAD, "picture read error")                                    \
    X(ST_LOAD_PICTURE_NOT_FOUND, -400, STATUS_LOAD, "picture not found")                                \
    X(ST_LOAD_DATA_EMPTY, -499, STATUS_LOAD, "the data address holds nothing")                          \
    X(ST_LOAD_DATA_MALFORMED, -500, STATUS_LOAD, "the data address is malformed")                       \
    X(ST_LOAD_TYPE_NOT_SHOWN, -596, STATUS_LOAD, "cannot show this type of file")                       \
    X(ST_AUTH_RETRIES, -597, STATUS_LOAD, "too many authentication")                                    \
    X(ST_REDIRECTS, -598, STATUS_LOAD, "too many redirection")                                          \
    X(ST_ERROR_NO_BODY, -599, STATUS_LOAD, "no content")                                                \
    X(ST_LOAD_TOO_BIG, -600, STATUS_LOAD, "content is too big")                                         \
    /* the TLS client */                                                                                \
    X(ST_SSL_WOULD_BLOCK_SOCKET, -1003, 0, "TLS: the socket would block")                               \
    X(ST_SSL_TIME_LIMIT, -1004, 0, "TLS: the handshake's time limit ran out")                           \
    X(ST_SSL_NO_SESSION, -1005, 0, "TLS: no cached session")                                            \
    X(ST_SSL_PEER_CLOSED, -1009, 0, "TLS: the peer has closed")                                         \
    X(ST_SSL_RECEIVE, -1101, 0, "TLS: receive failed")                                                  \
    X(ST_SSL_SEND, -1102, 0, "TLS: send failed")                                                        \
    X(ST_SSL_BAD_MAC, -1103, 0, "TLS: bad record MAC or Finished mismatch")                             \
    X(ST_SSL_RECORD_TOO_LONG, -1104, 0, "TLS: record too long")                                         \
    X(ST_SSL_UNEXPECTED, -1105, 0, "TLS: unexpected or malformed message or record")                    \
    X(ST_SSL_LATE_CCS, -1106, 0, "TLS: a ChangeCipherSpec after the handshake")                         \
    X(ST_SSL_KEY, -1107, 0, "TLS: an RSA operation failed")                                             \
    X(ST_SSL_SUITE_NOT_OFFERED, -1108, 0, "TLS: the server chose a cipher suite that was not offered")  \
    X(ST_SSL_ALERT, -1109, 0, "TLS: an alert was received")                                             \
    X(ST_SSL_CLOSED, -1110, 0, "TLS: the peer closed the connection")                                   \
    X(ST_SSL_NO_VERSION, -1111, 0, "TLS: no protocol version is allowed")                               \
    X(ST_SSL_HELLO_REFUSED, -1112, 0,                                                                   \
      "TLS: the server hung up on the hello (it accepts none of the protocol versions offered, or it is no TLS server)") \
    X(ST_SSL_ALERT_FLOOD, -1113, 0, "TLS: the server sent too many warning alerts in a row")            \
    X(ST_SSL_NOT_TLS, -1120, 0, "TLS: the server did not answer with TLS (a plain HTTP server?)")      \
    X(ST_SSL_VERSION_REFUSED, -1121, 0,                                                                 \
      "TLS: the server chose a protocol version that is switched off (TLS 1.0 and 1.1 are off unless the settings allow them)") \
    X(ST_SSL_TRUNCATED, -1122, 0,                                                                       \
      "TLS: the page is truncated: the connection ended without the server's close_notify")           \
    X(ST_SSL_CERT_TOO_LARGE, -1201, 0, "TLS: a server certificate is too large")                        \
    X(ST_SSL_CHAIN, -1202, 0, "TLS: the certificate chain check failed")                                \
    X(ST_SSL_CERT_REJECTED, -1203, 0, "TLS: the server's certificate was rejected")                     \
    X(ST_SSL_CERT_NO_ROOT, -1204, 0, "TLS: the server's certificate has no trusted root")               \
    X(ST_SSL_CERT_UNREADABLE, -1205, 0, "TLS: a certificate cannot be read")                            \
    X(ST_SSL_NO_CLIENT_CERT, -1207, 0, "TLS: no client certificate to send")                            \
    X(ST_SSL_CERT_EXPIRED, -1208, 0, "TLS: the server's certificate has expired")                       \
    X(ST_SSL_REVOCATION_UNKNOWN, -1209, 0, "TLS: the server certificate's revocation is unknown")       \
    X(ST_SSL_CERT_REVOKED, -1210, 0, "TLS: the server's certificate is revoked")                        \
    X(ST_SSL_CERT_CONSTRAINTS, -1211, 0, "TLS: the server's certificate is not allowed for this use")   \
    X(ST_SSL_CERT_WEAK_KEY, -1212, 0, "TLS: the server's certificate uses a weak RSA key (below 2048 bits)") \
    X(ST_SSL_CERT_WEAK_SIGNATURE, -1213, 0, "TLS: the server's certificate is signed with SHA-1")       \
    X(ST_SSL_CERT_NAME_CONSTRAINTS, -1214, 0, "TLS: the server's name is outside its issuer's name constraints") \
    X(ST_SSL_CERT_WRONG_HOST, -1220, 0, "TLS: the server's certificate was issued for another host name") \
    /* what stopped a script */                                                                         \
    X(ST_SCRIPT_OUT_OF_MEMORY, -1301, 0, "script stopped: out of memory")                               \
    X(ST_SCRIPT_TOO_LONG, -1302, 0, "script stopped: script took too long")                            \
    X(ST_SCRIPT_INTERNAL_FAULT, -1303, 0, "script stopped: an internal fault in the interpreter")      \
    /* a fatal alert the TLS server sent */                                                             \
    TLS_ALERT_LIST(STATUS_ALERT_ROW, X)

#define STATUS_ENUM_ROW(name, number, flags, text) name = number,
enum EngineStatus : int {
    STATUS_LIST(STATUS_ENUM_ROW)
};
#undef STATUS_ENUM_ROW

enum : int {
    ST_LAST_GENERAL = -12,       // -1 to -12: the general codes a request may carry
    ST_SSL_BASE = -1000,         // the TLS client's code n is ST_SSL_BASE + n
    ST_SSL_ALERT_BASE = -1400,   // the server's fatal alert n is ST_SSL_ALERT_BASE - n
    ST_SSL_ALERT_FIRST = ST_SSL_ALERT_BASE - 255,
    ST_SSL_ALERT_LAST = ST_SSL_ALERT_BASE,
    ST_CERT_REFUSED_FIRST = ST_NET_CERT_REFUSED_WRONG_HOST,  // the load statuses of a refused
    ST_CERT_REFUSED_LAST = ST_NET_CERT_REFUSED,              // certificate, -220 to -203
};

// One row of the table.
struct StatusRow {
    int code;
    const char *name;    // the enum name, "ST_TCP_READ"
    uint32_t flags;      // STATUS_*
    const char *text;    // short English text; for load statuses what the error box shows
};

// The row of a code, or null for a code not in the table. Positive codes
// have no row (they mean done or a count).
const StatusRow *Status_Row(int code);

// A short English description of a status code; never null: "done" for a
// positive code, "unknown" for a negative one not in the table.
const char *Status_Text(int code);

// The whole table, in list order; *count receives the number of rows.
const StatusRow *Status_Table(int *count);
