// ssl_client.cpp: the TLS client's context and connections, the step that
// runs the SSL 3.0 and TLS 1.0 to 1.2 handshake one state at a time, and the
// calls the caller makes after it.
//
// The handshake is a state machine over SslConnection::state (the states are
// listed in ssl_client.h). Ssl_Step runs one state: run_state's switch maps
// each state to the function that performs it, which returns SSL_WOULD_BLOCK
// after moving to the next state, SSL_OK once connected, or an error. Those
// functions live in files by what they do, and share what
// ssl_client_internal.h declares:
//   ssl_client_messages.cpp     handshake messages framed in and out of
//                               records, the alert operation and the alert
//                               states
//   ssl_client_hello.cpp        the start of a handshake, ClientHello and
//                               ServerHello
//   ssl_client_server_auth.cpp  the server's Certificate (verified against the
//                               store), ServerKeyExchange, ServerHelloDone
//   ssl_client_client_auth.cpp  CertificateRequest, choosing and sending the
//                               client chain, CertificateVerify
//   ssl_client_finish.cpp       ClientKeyExchange, the key change, both
//                               Finished messages and the connected state
//   ssl_client_session.cpp      the session cache: resumption and storing
//   ssl2_client.cpp             SSL 2.0 and the SSL 2.0-compatible hello
//
// Two rules hold across them:
//   1. A handshake failure goes through SslClient_Alert: the alert states
//      send a fatal alert, then SSL_STATUS_ERROR_PENDING makes every later
//      step return the stored error.
//   2. A state that waits for the user (a certificate verdict, a client
//      chain, a host key operation) sets SSL_STATUS_WAITING_USER, and only
//      Ssl_ApplyCertVerdict, Ssl_SelectClientCert and
//      Ssl_CompleteKeyOperation clear it.
#include "engine/tls/ssl_client.h"

#include <cstring>

#include "engine/base/dates.h"
#include "engine/base/handle_heap.h"
#include "engine/base/host_clock.h"
#include "engine/tls/crypto/bytes.h"
#include "engine/tls/crypto/rsa.h"
#include "engine/tls/pki/cert_chain.h"
#include "engine/tls/pki/cert_providers.h"
#include "engine/tls/pki/certificate.h"
#include "engine/tls/pki/system_roots.h"
#include "engine/tls/ssl_client_internal.h"

namespace {

// The same bound limits what Ssl_CompleteKeyOperation accepts and what Ssl_ConnectionFault
// tolerates, so a larger signature needs this one value changed.
enum : int32_t {
    SIGNATURE_MAX = RSA_MAX_MODULUS_BITS / 8,  // longest signature a key operation may give back
};

SslHandshake *hs(SslConnection *c) { return c->handshake; }

// Ticks come from the context's own clock when it has one, so one connection must not mix this
// with another time source. Callers subtract two readings as unsigned 32-bit values, which keeps
// elapsed time right when the counter wraps.
uint32_t now(SslConnection *c)
{
    SslContext *x = hs(c)->context;
    return x->clock ? x->clock(x->clock_argument) : GetTickCount();
}

// Sends what is built; on completion moves to next.
int32_t flush_to(SslConnection *c, int32_t next)
{
    // Unless the flush returns SSL_OK the state stays as it is, so the next step calls the flush
    // again. Completion still returns SSL_WOULD_BLOCK, because the handshake goes on in the next
    // state.
    int32_t r = Ssl3_FlushRecord(c, 0);
    if (r != SSL_OK)
        return r;
    c->state = next;
    return SSL_WOULD_BLOCK;
}

int32_t run_state(SslConnection *c)
{
    // Each handler sets c->state itself; the switch only picks the handler, so a handler that
    // leaves the state alone is run again by the next step.
    switch (c->state) {
    case SSL_STATE_RESET: return SslClient_StateReset(c);
    case SSL_STATE_START: return SslClient_StateStart(c);
    case SSL_STATE_BUILD_HELLO: return SslClient_StateBuildHello(c);
    case SSL_STATE_SEND_HELLO: {
        int32_t r = flush_to(c, SSL_STATE_WAIT_SERVER_HELLO);
        // flush_to returns SSL_WOULD_BLOCK even when the hello has gone out, so the state, not r,
        // tells whether the wait for the answer begins and its time limit starts.
        if (c->state == SSL_STATE_WAIT_SERVER_HELLO)
            SslClient_StartSlot(c, SSL_SLOT_HELLO);
        return r;
    }
    case SSL_STATE_BUILD_COMPATIBLE_HELLO: return Ssl2_BuildCompatibleHello(c);
    case SSL_STATE_SEND_COMPATIBLE_HELLO: {
        int32_t r = Ssl2_Flush(c);
        if (r == SSL_WOULD_BLOCK)
            return r;
        // This failure skips the alert states: the error is stored directly, and Ssl_Step then
        // returns it on every later call without running a state.
        if (r != SSL_OK) {
            hs(c)->stored_error = r;
            c->status |= SSL_STATUS_ERROR_PENDING;
            return r;
        }
        c->state = SSL_STATE_WAIT_SERVER_HELLO;
        SslClient_StartSlot(c, SSL_SLOT_HELLO);
        return SSL_WOULD_BLOCK;
    }
    case SSL_STATE_WAIT_SERVER_HELLO: return SslClient_StateReadServerHello(c);
    case SSL_STATE_SERVER_HELLO: return SslClient_StateServerHello(c);
    case SSL_STATE_READ_CERTIFICATE: return SslClient_StateReadCertificate(c);
    case SSL_STATE_CERTIFICATE: return SslClient_StateCertificate(c);
    case SSL_STATE_READ_SERVER_MESSAGE:
    case SSL_STATE_READ_AFTER_KEY_EXCHANGE:
    case SSL_STATE_READ_AFTER_REQUEST: return SslClient_StateReadServerMessage(c);
    case SSL_STATE_SERVER_KEY_EXCHANGE: return SslClient_StateServerKeyExchange(c);
    case SSL_STATE_CERTIFICATE_REQUEST: return SslClient_StateCertificateRequest(c);
    case SSL_STATE_CHOOSE_CLIENT_CHAIN: return SslClient_StateChooseClientChain(c);
    case SSL_STATE_CERTIFICATE_VERIFY: return SslClient_StateCertificateVerify(c);
    case SSL_STATE_BUILD_CLIENT_CERTIFICATE: return SslClient_StateClientCertificate(c);
    // No work is left for this state, so it passes straight on to the next one.
    case SSL_STATE_PRE_MASTER: c->state = SSL_STATE_CLIENT_KEY_EXCHANGE; return SSL_WOULD_BLOCK;
    case SSL_STATE_CLIENT_KEY_EXCHANGE: return SslClient_StateClientKeyExchange(c);
    case SSL_STATE_DERIVE: return SslClient_StateDerive(c);
    case SSL_STATE_CHANGE_CIPHER_SPEC: return SslClient_StateChangeCipherSpec(c);
    case SSL_STATE_BUILD_FINISHED: return SslClient_StateBuildFinished(c);
    case SSL_STATE_SEND_FINISHED: return SslClient_StateSendFinished(c);
    case SSL_STATE_READ_CHANGE_CIPHER_SPEC: return SslClient_StateReadChangeCipherSpec(c);
    case SSL_STATE_READ_FINISHED: return SslClient_StateReadFinished(c);
    case SSL_STATE_VERIFY_FINISHED: return SslClient_StateVerifyFinished(c);
    case SSL_STATE_BUILD_ALERT: return SslClient_StateBuildAlert(c);
    case SSL_STATE_SEND_ALERT: return SslClient_StateSendAlert(c);
    case SSL_STATE_DONE: return SslClient_StateDone(c);
    default:
        // The SSL 2.0 states form one contiguous range, so their order in the enumeration matters.
        // They must also lie below SSL_STATE_CONNECTED, since Ssl_Step refuses that state and
        // everything above it before coming here.
        if (c->state >= SSL2_STATE_BUILD_CLIENT_HELLO && c->state <= SSL2_STATE_SEND_ERROR)
            return Ssl2_RunState(c);
        return SSL_ERROR;
    }
}

// Releases what the handshake record owns but not the record itself. Ssl_NewConnection also calls
// this on a record it has only begun to fill, so most pointers may still be null. Pointers and
// lengths are cleared together, which keeps the pairing that Ssl_ConnectionFault checks.
void free_handshake_parts(SslHandshake *h)
{
    CertStore_Close(&h->store);
    Heap_Free(h->ca_names);
    Heap_Free(h->signature);
    h->ca_names = h->signature = nullptr;
    h->ca_names_length = h->signature_length = 0;
    if (h->client_bytes) {
        Heap_Free(h->client_bytes);
        h->client_bytes = nullptr;
    }
    Heap_Free(h->messages);
    Heap_Free(h->chain_copy);
    if (h->leaf)
        Cert_Free(h->leaf);
    h->messages = h->chain_copy = nullptr;
    h->leaf = nullptr;
}

// When the caller passed its own providers to Ssl_CreateContext these slots are still null from
// the initial memset, and the caller's array is left alone: x->providers is never freed through
// this path.
void free_own_providers(SslContext *x)
{
    RefSlots_Free(x->own_providers[CERT_PROVIDER_REFERENCE]);
    CopySlots_Free(x->own_providers[CERT_PROVIDER_COPY]);
    SystemRoots_Free(x->own_providers[CERT_PROVIDER_SYSTEM]);
    for (CertProvider *&p : x->own_providers)
        p = nullptr;
}

// The context's own reference, copy and system-roots providers.
bool make_own_providers(SslContext *x, const char *trust_path)
{
    x->own_providers[CERT_PROVIDER_REFERENCE] = RefSlots_New();
    x->own_providers[CERT_PROVIDER_COPY] = CopySlots_New();
    x->own_providers[CERT_PROVIDER_SYSTEM] = SystemRoots_New(trust_path);
    // Each slot is registered into the same array it already sits in, its index being the
    // provider's number. One failed registration releases all three providers, including those
    // already registered, and x->providers is set only once all have succeeded.
    for (int32_t i = 0; i < CERT_STORE_PROVIDERS; i++) {
        if (CertStore_RegisterProvider(x->own_providers, i, x->own_providers[i]) != CERT_STORE_OK) {
            free_own_providers(x);
            return false;
        }
    }
    x->providers = x->own_providers;
    return true;
}

// The session cache's clock: the context's ticks and calendar time.
void session_time(SslSessionTime *t, void *argument)
{
    // The argument is the context that Ssl_CreateContext stored in sessions.clock_argument.
    SslContext *x = static_cast<SslContext *>(argument);
    t->ticks = x->clock ? x->clock(x->clock_argument) : GetTickCount();
    DateTime day = {0, 0};
    // The cast to 64 bits comes before the multiplication: at 86,400,000 ms a day, 25 days already
    // make 2,160,000,000, more than a signed 32-bit value holds. When no calendar time can be had,
    // -1 stands in for it.
    t->calendar_ms = SslClient_CalendarNow(x, &day) ? (int64_t)day.days * DATE_MS_PER_DAY + day.ms : -1;
}

}  // namespace

// Starting a slot replaces the one before, so just one time limit runs at a time. Ssl_Step
// measures from this moment across however many steps the wait takes.
void SslClient_StartSlot(SslConnection *c, int32_t slot)
{
    hs(c)->slot = slot;
    hs(c)->slot_start = now(c);
}

// Builds the context in stages, and a stage that fails undoes the earlier ones and returns null.
// The wipe before each Heap_Free is there because the seeded random state lives inside the
// structure. A caller that passes providers keeps ownership of them and must keep them alive as
// long as the context; trust_path is then not used to make a provider.
SslContext *Ssl_CreateContext(uint32_t seed, CertProvider **providers, const char *trust_path)
{
    SslContext *x = static_cast<SslContext *>(Heap_Alloc(sizeof(SslContext)));
    if (!x)
        return nullptr;
    std::memset(x, 0, sizeof *x);
    if (!Random_SeedState(&x->random, seed)) {
        Bytes_Wipe(x, sizeof *x);
        Heap_Free(x);
        return nullptr;
    }
    x->random.count = RANDOM_RESEED_BYTES;  // the first request reseeds
    if (providers)
        x->providers = providers;
    else if (!make_own_providers(x, trust_path)) {
        Bytes_Wipe(x, sizeof *x);
        Heap_Free(x);
        return nullptr;
    }
    // With the caller's providers in use, free_own_providers below finds only null slots, so one
    // failure path serves both cases.
    if (!SslSessionCache_Init(&x->sessions, x)) {
        free_own_providers(x);
        Bytes_Wipe(x, sizeof *x);
        Heap_Free(x);
        return nullptr;
    }
    // The cache calls back into the context for the time, so the context has to stay at this
    // address for as long as the cache lives.
    x->sessions.clock = session_time;
    x->sessions.clock_argument = x;
    SslClient_FollowTrust(x);
    x->default_options = SSL_DEFAULT_OPTIONS;
    x->chain_options = 23;
    for (int32_t &limit : x->time_limits)
        limit = SSL_DEFAULT_TIME_LIMIT_MS;
    // The suite list must match the versions in default_options; Ssl_SetVersions rebuilds it
    // whenever those change.
    x->offer_count = SslSuite_BuildOfferList(SSL_DEFAULT_OPTIONS & SSL_VERSION_BITS, 0, x->offer, SSL_OFFER_ROOM);
    // SSL 2.0 specs: never the two export ones.
    for (uint32_t spec : Ssl2OfferList)
        if (!(SslSuite_Cipher(spec)->flags & SSL_CIPHER_EXPORT))
            x->ssl2_offer[x->ssl2_offer_count++] = spec;
    return x;
}

void Ssl_FreeContext(SslContext *x)
{
    if (!x)
        return;
    // Connections go first, because freeing one still uses the context's list and closes a store
    // over its providers. Each call unlinks the head, so x->first advances until it is null. The
    // session cache follows, then the providers.
    while (x->first)
        Ssl_FreeConnection(x->first);
    SslSessionCache_Destroy(&x->sessions);
    free_own_providers(x);
    Bytes_Wipe(x, sizeof *x);
    Heap_Free(x);
}

// Makes a connection in SSL_STATE_RESET and appends it to the context's list; nothing is sent
// until Ssl_Step runs. Null is returned for a missing context or host, a host name longer than
// SSL_HOST_MAX, or any failed allocation. The context must outlive the connection, which
// Ssl_FreeContext ensures by freeing those still listed.
SslConnection *Ssl_NewConnection(SslContext *x, uint32_t options, const char *host, uint32_t port)
{
    if (!x || !host || std::strlen(host) > SSL_HOST_MAX)
        return nullptr;
    SslConnection *c = static_cast<SslConnection *>(Heap_Alloc(sizeof(SslConnection)));
    SslHandshake *h = static_cast<SslHandshake *>(Heap_Alloc(sizeof(SslHandshake)));
    SslCipherState *states = static_cast<SslCipherState *>(Heap_Alloc(2 * sizeof(SslCipherState)));
    // Separate read and write buffers: application data read stays in
    // place while a write is built.
    uint8_t *buffer = static_cast<uint8_t *>(Heap_Alloc(SSL_READ_BUFFER_BYTES));
    uint8_t *write_buffer = static_cast<uint8_t *>(Heap_Alloc(SSL_WRITE_BUFFER_BYTES));
    uint8_t *messages = static_cast<uint8_t *>(Heap_Alloc(SSL_HANDSHAKE_MESSAGE_MAX + SSL_HANDSHAKE_HEADER_BYTES));
    // All six allocations are tried before one common test, so on failure some of these pointers
    // may be null when they reach Heap_Free.
    if (!c || !h || !states || !buffer || !write_buffer || !messages) {
        Heap_Free(write_buffer);
        Heap_Free(c);
        Heap_Free(h);
        Heap_Free(states);
        Heap_Free(buffer);
        Heap_Free(messages);
        return nullptr;
    }
    std::memset(c, 0, sizeof *c);
    std::memset(h, 0, sizeof *h);
    std::memset(states, 0, 2 * sizeof(SslCipherState));
    c->handshake = h;
    h->context = x;
    // The length test at the top bounds this copy, and the extra byte carries the terminator.
    std::memcpy(h->host, host, std::strlen(host) + 1);
    h->port = port;
    h->messages = messages;
    // Zero is a real value for these fields, so -1 has to mean none: a negative slot switches off
    // the time limit in Ssl_Step, and a negative client_chain means that no chain is chosen.
    h->message_type = -1;
    h->slot = -1;
    h->client_chain = -1;
    h->store.providers = x->providers;
    // Version bits in options replace the context's versions, but only if at least one is given;
    // the other bits are merely added to the defaults and cannot clear one. With options 0 the
    // connection gets exactly default_options.
    uint32_t versions = options & SSL_VERSION_BITS;
    c->options = (x->default_options & ~(uint32_t)SSL_VERSION_BITS) | (versions ? versions : x->default_options & SSL_VERSION_BITS);
    c->options |= options & ~(uint32_t)SSL_VERSION_BITS;
    c->state = SSL_STATE_RESET;
    c->socket = -1;
    c->read_buffer = buffer;
    c->write_buffer = write_buffer;
    // Both cipher states share one allocation that starts at the write state. Ssl_FreeConnection
    // frees the block through c->write_cipher, so that pointer must keep pointing at its start.
    c->write_cipher = &states[0];
    c->read_cipher = &states[1];
    // The generator is shared by every connection of the context, not copied, so drawing from it
    // on one connection advances it for the others.
    c->random = &x->random;
    c->last_alert_level = c->last_alert_description = -1;
    c->alert = SslClient_Alert;
    c->ssl2_alert = Ssl2_SendError;
    c->drop_session = SslClient_DropSession;
    h->read_capacity = SSL_READ_BUFFER_BYTES;
    h->write_capacity = SSL_WRITE_BUFFER_BYTES;
    c->state_change = x->state_change;
    c->state_change_argument = x->state_change_argument;
    // The transport callbacks are copied, so changing them in the context later affects new
    // connections only. Ssl_Step, by contrast, reads the state-change callback from the context
    // each time.
    c->receive = x->receive;
    c->send = x->send;
    c->transport = x->transport;
    // The connection is not in the context's list yet, so this failure path only frees memory. The
    // messages buffer already belongs to h and goes with free_handshake_parts.
    if (!SslClient_TakeCachedSession(c)) {
        free_handshake_parts(h);
        Heap_Free(buffer);
        Heap_Free(write_buffer);
        Heap_Free(states);
        Heap_Free(h);
        Heap_Free(c);
        return nullptr;
    }
    if (x->last)
        hs(x->last)->next = c;
    else
        x->first = c;
    x->last = c;
    return c;
}

// Unlinks the connection, then tears down active ciphers before the memory they use is freed. Null
// is accepted. The caller's pointer is dead afterwards, and so is anything that pointed into the
// connection's buffers.
void Ssl_FreeConnection(SslConnection *c)
{
    if (!c)
        return;
    SslHandshake *h = hs(c);
    SslContext *x = h->context;
    SslConnection **link = &x->first;
    SslConnection *previous = nullptr;
    // The walk holds the address of the link to change, so removing the head needs no special
    // case. The previous connection is kept only to repair x->last: with A, B, C listed, freeing C
    // makes B the last, and freeing a sole connection leaves both ends null.
    while (*link && *link != c) {
        previous = *link;
        link = &hs(*link)->next;
    }
    if (*link == c) {
        *link = h->next;
        if (x->last == c)
            x->last = previous;
    }
    if (c->status & SSL_STATUS_WRITE_ACTIVE)
        Ssl_TeardownCipherState(c, c->write_cipher, &c->active_write);
    if (c->status & SSL_STATUS_READ_ACTIVE)
        Ssl_TeardownCipherState(c, c->read_cipher, &c->active_read);
    SslCipherState *states = c->write_cipher;
    free_handshake_parts(h);
    // The buffer sizes are stored in h, so both wipes have to happen before h itself is wiped.
    Bytes_Wipe(c->read_buffer, (size_t)h->read_capacity);
    Bytes_Wipe(c->write_buffer, (size_t)h->write_capacity);
    Heap_Free(c->read_buffer);
    Heap_Free(c->write_buffer);
    Heap_Free(states);
    Bytes_Wipe(h, sizeof *h);
    Heap_Free(h);
    Bytes_Wipe(c, sizeof *c);
    Heap_Free(c);
}

// Runs at most one state. The order of the tests matters: a stored error is returned forever, a
// wait for the user comes before the time limit so that it cannot expire during the wait, and a
// connected connection is refused with SSL_ERROR.
int32_t Ssl_Step(SslConnection *c)
{
    if (!c || !c->handshake)
        return SSL_ERROR;
    SslHandshake *h = hs(c);
    if (c->status & SSL_STATUS_ERROR_PENDING)
        return h->stored_error;
    if (c->status & SSL_STATUS_WAITING_USER)
        return SSL_WOULD_BLOCK;
    if (c->state >= SSL_STATE_CONNECTED)
        return SSL_ERROR;
    if (h->slot >= 0) {
        int32_t limit = h->context->time_limits[h->slot];
        // A negative limit means none. The unsigned difference survives a wrap of the clock: a
        // start of 0xFFFFFF00 and a reading of 0x00000100 give 0x200, or 512 ticks. Waiting for
        // the user does not move slot_start, so that time counts once steps resume. The error is
        // neither stored nor sent as an alert here.
        if (limit >= 0 && now(c) - h->slot_start >= (uint32_t)limit)
            return SSL_ERROR_TIME_LIMIT;
    }
    const int32_t old = c->state;
    int32_t r = run_state(c);
    Ssl_CheckIfOn(c);
    SslContext *x = h->context;
    // The callback sees the connection after the move, with the old state passed alongside, and
    // only when the state really changed. The result of the step was taken beforehand, so the
    // callback cannot alter it.
    if (c->state != old && x->state_change)
        x->state_change(c, old, c->state, x->state_change_argument);
    return r;
}

// Turns a set of chain flags into the one alert and the one error that report it. Row order is
// therefore priority: an expired certificate that also names the wrong host is reported as
// SSL_ERROR_CERT_WRONG_HOST, because that row stands before CHAIN_EXPIRED. No matching flag, zero
// included, gives certificate_unknown and SSL_ERROR.
void Ssl_VerdictAlert(uint32_t flags, int32_t *description, int32_t *error)
{
    // The first flag present, in this order, decides.
    static const struct {
        // A mask, not a single flag: the row matches if any of its bits is present, as in the row
        // for basic constraints and key usage.
        uint32_t flags;
        int32_t description;
        int32_t error;
    } table[] = {
        {CHAIN_WEAK_KEY, SSL_ALERT_BAD_CERTIFICATE, SSL_ERROR_CERT_WEAK_KEY},
        {CHAIN_WEAK_SIGNATURE, SSL_ALERT_BAD_CERTIFICATE, SSL_ERROR_CERT_WEAK_SIGNATURE},
        {CHAIN_NAME_CONSTRAINTS, SSL_ALERT_BAD_CERTIFICATE, SSL_ERROR_CERT_NAME_CONSTRAINTS},
        {CHAIN_UNREADABLE, SSL_ALERT_BAD_CERTIFICATE, SSL_ERROR_CERT_UNREADABLE},
        {CHAIN_BASIC_CONSTRAINTS | CHAIN_KEY_USAGE, SSL_ALERT_BAD_CERTIFICATE, SSL_ERROR_CERT_CONSTRAINTS},
        {CHAIN_NAME_MISMATCH, SSL_ALERT_CERTIFICATE_UNKNOWN, SSL_ERROR_CERT_REJECTED},
        {CHAIN_BAD_SIGNATURE, SSL_ALERT_BAD_CERTIFICATE, SSL_ERROR_CERT_REJECTED},
        {CHAIN_CRITICAL_EXTENSION, SSL_ALERT_UNSUPPORTED_CERTIFICATE, SSL_ERROR_CERT_CONSTRAINTS},
        {CHAIN_UNSUPPORTED_SIGNATURE, SSL_ALERT_UNSUPPORTED_CERTIFICATE, SSL_ERROR_CERT_REJECTED},
        {CHAIN_NO_ROOT, SSL_ALERT_UNSUPPORTED_CERTIFICATE, SSL_ERROR_CERT_NO_ROOT},
        {CHAIN_UNTRUSTED_ISSUER, SSL_ALERT_UNSUPPORTED_CERTIFICATE, SSL_ERROR_CERT_REJECTED},
        {CHAIN_ROOT_EXPIRED, SSL_ALERT_CERTIFICATE_EXPIRED, SSL_ERROR_CERT_EXPIRED},
        {CHAIN_HOST_MISMATCH, SSL_ALERT_BAD_CERTIFICATE, SSL_ERROR_CERT_WRONG_HOST},
        {CHAIN_EXPIRED, SSL_ALERT_CERTIFICATE_EXPIRED, SSL_ERROR_CERT_EXPIRED},
        {CHAIN_REVOKED, SSL_ALERT_CERTIFICATE_REVOKED, SSL_ERROR_CERT_REVOKED},
        {CHAIN_REVOCATION_UNKNOWN, SSL_ALERT_BAD_CERTIFICATE, SSL_ERROR_REVOCATION_UNKNOWN},
    };
    for (const auto &row : table) {
        if (flags & row.flags) {
            *description = row.description;
            *error = row.error;
            return;
        }
    }
    *description = SSL_ALERT_CERTIFICATE_UNKNOWN;
    *error = SSL_ERROR;
}

// SSL_OK means the verdict was taken, not that the certificate was accepted; after a refusal the
// error comes out of later steps. A pending key operation also sets the waiting flag, so it is
// excluded here and left to Ssl_CompleteKeyOperation.
int32_t Ssl_ApplyCertVerdict(SslConnection *c, uint32_t flags, int accept)
{
    if (!c || !c->handshake || !(c->status & SSL_STATUS_WAITING_USER) || hs(c)->key_operation_pending)
        return SSL_ERROR;
    c->status &= ~SSL_STATUS_WAITING_USER;
    if (accept) {
        c->status |= SSL_STATUS_CERT_ACCEPTED;
        if (c->options & SSL_OPTION_REMEMBER_FLAGS) {
            // Kept for this certificate on this server only.
            SslHandshake *h = hs(c);
            h->accepted_flags |= flags;
            // An exception is keyed by host, port and the leaf's fingerprint, so without a
            // certificate in the chain there is nothing to tie it to.
            if (h->chain.count > 0)
                SslExceptions_Add(&h->context->exceptions, h->host, h->port, h->leaf_fingerprint, flags);
        }
        return SSL_OK;
    }
    int32_t description, error;
    // A caller that refuses without giving a reason, with flags 0, gets the reason from the flags
    // the chain check recorded.
    Ssl_VerdictAlert(flags ? flags : hs(c)->chain_flags, &description, &error);
    if (c->major == 2)
        Ssl2_SendError(c, SSL2_ERROR_BAD_CERTIFICATE, error);
    else
        SslClient_Alert(c, description, error);
    return SSL_OK;
}

// Handshakes under way when trust changed store no session either.
void Ssl_DropSessions(SslContext *x)
{
    // Clearing removes the sessions already cached; raising the epoch marks the change for
    // handshakes that began before it.
    if (!x)
        return;
    SslSessionCache_Clear(&x->sessions);
    x->trust_epoch++;
}

void Ssl_ClearExceptions(SslContext *x)
{
    if (!x)
        return;
    // Sessions have to go as well: a resumed handshake carries no server certificate, so a session
    // accepted under an exception would otherwise outlast that exception.
    SslExceptions_Clear(&x->exceptions);
    Ssl_DropSessions(x);
}

// Answers the wait for a client chain; the state test keeps it from answering a certificate
// verdict instead. With two chains offered, 0 or 1 chooses one, -1 goes on without a chain, and
// any other index, such as 2 or -2, ends the handshake. That last case still returns SSL_OK here,
// and the error follows from later steps.
int32_t Ssl_SelectClientCert(SslConnection *c, int32_t index)
{
    if (!c || !c->handshake || !(c->status & SSL_STATUS_WAITING_USER) || hs(c)->key_operation_pending ||
        (c->state != SSL_STATE_BUILD_CLIENT_CERTIFICATE && c->state != SSL2_STATE_BUILD_CLIENT_CERTIFICATE))
        return SSL_ERROR;
    SslHandshake *h = hs(c);
    c->status &= ~SSL_STATUS_WAITING_USER;
    if (index >= 0 && index < h->offered.count) {
        h->client_chain = index;
        return SSL_OK;
    }
    h->client_chain = -1;
    // An SSL 2.0 connection stores the error directly instead of going through the TLS alert
    // states.
    if (index != -1 && c->major == 2) {
        h->stored_error = SSL_ERROR;
        c->status |= SSL_STATUS_ERROR_PENDING;
    } else if (index != -1) {
        SslClient_Alert(c, SSL_ALERT_HANDSHAKE_FAILURE, SSL_ERROR);
    }
    return SSL_OK;
}

// Takes the result of a host key operation. A null signature or a length of zero or less is how
// the caller reports that the operation failed. The wait is over before the signature is examined,
// so a rejected one cannot be supplied again: a second call returns SSL_ERROR.
int32_t Ssl_CompleteKeyOperation(SslConnection *c, const uint8_t *signature, int32_t length)
{
    if (!c || !c->handshake || !(c->status & SSL_STATUS_WAITING_USER) || !hs(c)->key_operation_pending)
        return SSL_ERROR;
    SslHandshake *h = hs(c);
    c->status &= ~SSL_STATUS_WAITING_USER;
    h->key_operation_pending = 0;
    if (!signature || length <= 0 || length > SIGNATURE_MAX) {
        SslClient_Alert(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR_KEY);
        return SSL_OK;
    }
    h->signature = static_cast<uint8_t *>(Heap_Alloc(length));
    if (!h->signature) {
        SslClient_Alert(c, SSL_ALERT_INTERNAL_ERROR, SSL_ERROR_NO_MEMORY);
        return SSL_OK;
    }
    // The handshake keeps its own copy, so the caller may reuse its buffer on return.
    // free_handshake_parts releases the copy.
    std::memcpy(h->signature, signature, (size_t)length);
    h->signature_length = length;
    return SSL_OK;
}

int32_t Ssl_SetVersions(SslContext *x, uint32_t versions)
{
    // Unknown bits are dropped first, so a value with no valid version is refused and leaves the
    // context unchanged. Connections that already exist keep the versions copied into their
    // options.
    versions &= SSL_VERSION_BITS;
    if (!x || !versions)
        return SSL_ERROR;
    x->default_options = (x->default_options & ~(uint32_t)SSL_VERSION_BITS) | versions;
    x->offer_count = SslSuite_BuildOfferList(versions, 0, x->offer, SSL_OFFER_ROOM);
    return SSL_OK;
}

const char *Ssl_VersionName(uint32_t version)
{
    // The major version is the high byte and the minor the low one, so 0x0303 is major 3, minor 3.
    // Any other number gives null, which callers must handle before printing.
    switch (version) {
    case 0x0200: return "SSL 2.0";
    case 0x0300: return "SSL 3.0";
    case 0x0301: return "TLS 1.0";
    case 0x0302: return "TLS 1.1";
    case 0x0303: return "TLS 1.2";
    default: return nullptr;
    }
}

int32_t Ssl_ConnectionCount(const SslContext *x)
{
    int32_t n = 0;
    for (const SslConnection *c = x ? x->first : nullptr; c; c = c->handshake->next)
        n++;
    return n;
}

int32_t Ssl_Write(SslConnection *c, const uint8_t *bytes, int32_t length)
{
    if (!c || !c->handshake || c->state < SSL_STATE_BUILD_HELLO || (c->status & SSL_STATUS_WRITE_CLOSED))
        return SSL_ERROR;
    // Before the connection is up only a call without data gets past this test.
    if (c->state != SSL_STATE_CONNECTED && length > 0)
        return SSL_ERROR;
    if (c->major == 2) {
        // No closing message in SSL 2.0.
        if (length == 0 && c->write_state != SSL_WRITE_SENDING)
            return 0;
        return Ssl2_Write(c, bytes, length);
    }
    return Ssl3_WriteAppData(c, bytes, length);
}

// Returns a byte count or an error, and drives the handshake too: until the connection is up, each
// call performs one step and delivers no data.
int32_t Ssl_Read(SslConnection *c, uint8_t *buffer, int32_t length)
{
    if (!c || !c->handshake || !buffer || length < 1 || (c->status & SSL_STATUS_PEER_CLOSED))
        return SSL_ERROR;
    if (c->state != SSL_STATE_CONNECTED) {
        int32_t r = Ssl_Step(c);
        // Completing the handshake yields no bytes, so success is reported as SSL_WOULD_BLOCK and
        // the caller reads again.
        return r == SSL_OK ? SSL_WOULD_BLOCK : r;
    }
    // A new record is read only when the last one is used up. A record of 100 bytes read into a
    // 60-byte buffer gives 60, then 40, and only the third call goes to the transport.
    if (c->data_left == 0) {
        int32_t r = c->major == 2 ? Ssl2_ReadRecord(c) : Ssl3_ReadAppData(c);
        if (r != SSL_OK)
            return r;
    }
    int32_t n = c->data_left < length ? c->data_left : length;
    std::memcpy(buffer, c->read_buffer + c->data_offset, (size_t)n);
    c->data_offset += n;
    c->data_left -= n;
    return n;
}

// Looks for the peer's close on an idle connection without delivering data. SSL_ERROR_PEER_CLOSED
// means closed, or not connected in the first place; a would-block result means nothing has
// arrived in full yet; SSL_ERROR means that something other than a close was found or the read
// failed.
int32_t Ssl_PollClose(SslConnection *c)
{
    if (!c || !c->handshake || c->state != SSL_STATE_CONNECTED ||
        (c->status & (SSL_STATUS_PEER_CLOSED | SSL_STATUS_WRITE_CLOSED)))
        return SSL_ERROR_PEER_CLOSED;
    if (c->data_left > 0)
        return SSL_ERROR;  // application data is waiting
    if (c->major == 2) {
        // No closing message: only the end of the stream closes.
        if (c->read_phase != SSL_READ_IDLE)
            return SSL_ERROR;
        uint8_t byte;
        int32_t r = c->receive ? c->receive(c->socket, &byte, 1, c->transport) : -1;
        if (r == 0) {
            c->status |= SSL_STATUS_PEER_CLOSED;
            return SSL_ERROR_PEER_CLOSED;
        }
        // A plain -1 from the callback becomes SSL_ERROR, while its other negative codes reach the
        // caller unchanged.
        return r < 0 && r != -1 ? r : SSL_ERROR;
    }
    if (c->read_phase == SSL_READ_IDLE) {
        if (!c->receive)
            return SSL_ERROR;
        // Just one byte is read, to learn the record type. It stays in read_buffer, with
        // record_length 1 and the phase moved to the header part, so the header reader continues
        // after it. A later poll finds the phase no longer idle and does not read that byte again.
        c->record_length = c->data_offset = c->data_left = 0;
        int32_t r = c->receive(c->socket, c->read_buffer, 1, c->transport);
        if (r == 0)
            return SSL_ERROR_PEER_CLOSED;
        if (r < 0)
            return r == -1 ? SSL_ERROR : r;
        if (r != 1)
            return SSL_ERROR;
        c->record_length = 1;
        c->read_phase = SSL_READ_HEADER_PART;
    }
    // The first header byte is the record type. Any type but an alert is left in the buffer with
    // the phase unchanged, so its byte is not lost.
    if (c->read_buffer[0] != SSL_ALERT)
        return SSL_ERROR;
    // A partly received alert returns here with its progress kept in the connection, and the next
    // poll resumes it.
    int32_t r = Ssl_ReadRecordHeader(c);
    if (r == SSL_WOULD_BLOCK || r == SSL_ERROR_WOULD_BLOCK_SOCKET)
        return r;
    if (r == SSL_OK)
        r = Ssl3_OpenRecord(c);
    if (r != SSL_OK)
        return SSL_ERROR;
    // The sequence number enters each record's protection, so a record opened here must be counted
    // just as in an ordinary read, or the next one would fail its check.
    c->read_sequence++;
    c->read_phase = SSL_READ_IDLE;
    const uint8_t *data = c->read_buffer + c->data_offset;
    // The length is tested first, so data[1] is read only when the alert has exactly its two
    // bytes, level and description.
    const bool close_notify = c->data_left == 2 && data[1] == SSL_ALERT_CLOSE_NOTIFY;
    // The alert has been consumed; leaving its length here would make Ssl_Read hand those bytes
    // out as application data.
    c->data_left = 0;
    if (!close_notify)
        return SSL_ERROR;
    c->last_alert_level = data[0];
    c->last_alert_description = data[1];
    c->status |= SSL_STATUS_PEER_CLOSED;
    return SSL_ERROR_PEER_CLOSED;
}

// Checks the rules that the other functions keep between calls and returns the text of the first
// one broken, or null when all hold. It changes nothing, and the texts are literals that nobody
// frees.
const char *Ssl_ConnectionFault(const SslConnection *c)
{
    if (!c || !c->handshake)
        return "the connection has no handshake record";
    if (c->major == 2 ? !Ssl2_CheckFields(c) : !Ssl_CheckRecordFields(c))
        return "a record layer length, offset or phase is out of range";
    const SslHandshake *h = c->handshake;
    if (h->message_bytes < 0 || h->message_bytes > SSL_HANDSHAKE_MESSAGE_MAX + SSL_HANDSHAKE_HEADER_BYTES)
        return "the handshake message length is out of range";
    if (h->session_id_length < 0 || h->session_id_length > SSL_SESSION_ID_MAX)
        return "the session id length is out of range";
    if (h->chain.count < 0 || h->chain.count > SSL_CHAIN_MAX)
        return "the certificate chain count is out of range";
    if (h->slot < -1 || h->slot >= SSL_TIME_LIMIT_SLOTS)
        return "the time-limit slot is out of range";
    // This range takes in the SSL 2.0 states too, since they lie between the two ends.
    if (c->state < SSL_STATE_RESET || c->state > SSL_STATE_CONNECTED)
        return "the state is none of the handshake states";
    if (!h->context || h->store.providers != h->context->providers || !CertStore_Check(&h->store))
        return "the certificate store session is not over the context's providers";
    if (h->offered.count < 0 || h->offered.count > SSL_CLIENT_CHAINS_MAX || h->client_chain < -1 ||
        h->client_chain >= SSL_CLIENT_CHAINS_MAX)
        return "the offered client chains or the chosen one are out of range";
    // The two sides must agree: a length without a buffer and a buffer with length zero are both
    // faults. The signature below follows the same rule, with an upper bound added.
    if (h->ca_names_length < 0 || (h->ca_names_length > 0) != (h->ca_names != nullptr))
        return "the CA names length disagrees with its buffer";
    if (h->signature_length < 0 || h->signature_length > SIGNATURE_MAX ||
        (h->signature_length > 0) != (h->signature != nullptr))
        return "the signature length disagrees with its buffer";
    return nullptr;
}

int Ssl_CheckConnection(const SslConnection *c) { return Ssl_ConnectionFault(c) ? 0 : 1; }

int SslChecks = QV_CHECKS;

// Does not look at SslChecks itself, so whether the check runs is the caller's decision. Only the
// first broken rule is reported.
void Ssl_CheckStep(const SslConnection *c)
{
    if (const char *rule = Ssl_ConnectionFault(c))
        Check_Failed("TLS connection", rule, c);
}
