// sink_security.cpp: credentials for HTTP authentication, the question
// about a server certificate that failed its check and the choice of a
// client certificate.
#include <QCryptographicHash>
#include <QUrl>

#include <cstring>

#include "engine/base/dates.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_interface.h"
#include "engine/core/engine_request.h"
#include "engine/tls/pki/cert_chain.h"
#include "engine/tls/pki/cert_list.h"
#include "engine/tls/pki/certificate.h"
#include "engine/tls/ssl_client.h"
#include "engine/tls/ssl_record.h"
#include "resources/resources.h"
#include "shell/host/browser_host.h"
#include "shell/host/host_string.h"
#include "shell/host/sink.h"
#include "shell/host/sink_frame.h"

namespace {

// The failure texts, tested in this order: the first flag set gives the text.
const struct {
    // A single failure bit of a chain's flags. The order of the rows matters twice:
    // Sink_CertificateQuestion stops at the first match, and Sink_CertificateReasons lists all
    // matches in this order.
    uint32_t flag;
    int text;
} kCertificateTexts[] = {
    {CHAIN_UNREADABLE, 45345},         {CHAIN_NO_ROOT, 45126},
    {CHAIN_BAD_SIGNATURE, 45125},      {CHAIN_HOST_MISMATCH, 45129},
    {CHAIN_EXPIRED, 45130},            {CHAIN_ROOT_EXPIRED, 45128},
    {CHAIN_REVOKED, 45346},            {CHAIN_REVOCATION_UNKNOWN, 45347},
    {CHAIN_BASIC_CONSTRAINTS, 45348},  {CHAIN_KEY_USAGE, 45349},
    {CHAIN_UNTRUSTED_ISSUER, 45127},   {CHAIN_UNSUPPORTED_SIGNATURE, 45350},
    {CHAIN_CRITICAL_EXTENSION, 45351}, {CHAIN_NAME_MISMATCH, 45352},
};
// Used when no row of the table matches, so a question always gives some reason.
const int kNoKnownFailure = 45083;
// Appended straight after the reasons with no separator, so any break before the question has to
// be in the resource text itself.
const int kGoOnQuestion = 45084;
const int kCertificateCaption = 45085;
// The reasons the flags alone cannot tell apart, and the line naming the
// server the question is about.
const QString kExpired = QStringLiteral("The server's certificate has expired.");
// Replaces the CHAIN_EXPIRED text when today lies before the leaf's first valid day: that one flag
// covers both ends of the period.
const QString kNotYetValid = QStringLiteral("The server's certificate is not valid yet.");
// Replaces the CHAIN_NO_ROOT text when the leaf names itself as its issuer.
const QString kSelfSigned =
    QStringLiteral("The server's certificate is self-signed: no authority you trust has vouched for it.");
const QString kServerLine = QStringLiteral("The certificate of %1 could not be verified:");

// The language set under which realms are read as Shift_JIS.
const int32_t kJapaneseLanguageSet = 1;

// The bytes of an engine string (none: empty).
QByteArray handle_bytes(HandleString text)
{
    // The bytes are copied while the block is locked, so the result stays valid after the unlock
    // and after the string is freed. OnAuthenticate relies on that.
    int32_t n = text ? HStr_Length(text) : 0;
    if (n <= 0)
        return QByteArray();
    QByteArray bytes((const char *)Heap_Lock(text), n);
    Heap_Unlock(text);
    return bytes;
}

// The DER bytes of a chain's first certificate when the chain owns them.
QByteArray leaf_bytes(CertList *chain)
{
    CertListEntry entry;
    // The owned flag is tested before the cast because only then is `data` treated as a heap
    // handle. Any other entry gives an empty array, and ConfirmServerCertificate then neither
    // looks up nor keeps an answer for it.
    if (!chain || !CertList_GetEntry(chain, 0, &entry) || !(entry.flags & CERT_ENTRY_OWNED) || !entry.data ||
        entry.length <= 0)
        return QByteArray();
    HeapHandle der = (HeapHandle)entry.data;
    QByteArray bytes((const char *)Heap_Lock(der), entry.length);
    Heap_Unlock(der);
    return bytes;
}

}  // namespace

// Gives one line for each failure flag, in table order, and uses the leaf certificate to sharpen
// two of them. `chain` may be null: the resource texts then stand as they are. The list is never
// empty.
QStringList Sink_CertificateReasons(uint32_t flags, CertList *chain)
{
    QStringList reasons;
    Certificate *leaf = nullptr;
    // A nonzero result means there is no certificate to use. Putting `leaf` back to null lets the
    // later tests and the release depend on that pointer alone.
    if (chain && CertList_GetCertificate(chain, 0, &leaf) != 0)
        leaf = nullptr;
    for (const auto &row : kCertificateTexts) {
        if (!(flags & row.flag))
            continue;
        QString text = Resources_String(row.text);
        if (row.flag == CHAIN_EXPIRED && leaf) {
            // The leaf's own dates tell which side of its period today is.
            DateTime now;
            if (Date_Now(&now) && Date_Compare(&now, &leaf->not_before, DATE_LESS))
                text = kNotYetValid;
            else if (Date_Compare(&now, &leaf->not_after, DATE_GREATER))
                text = kExpired;
        } else if (row.flag == CHAIN_NO_ROOT && leaf) {
            // The call takes the cursor by address, so it gets a copy and the leaf's own stays
            // where it is. Self-signed here means that the issuer and subject names are equal.
            NameCursor issuer = leaf->issuer;
            if (Cert_Compare(&issuer, leaf->subject.name, leaf->subject.length))
                text = kSelfSigned;
        }
        // An empty resource text adds no line, and flags that lead to the same text share one.
        if (!text.isEmpty() && !reasons.contains(text))
            reasons << text;
    }
    // Pairs with CertList_GetCertificate above and has to come after the last look at the leaf's
    // dates and names.
    if (leaf)
        CertList_ReleaseCertificate(chain, leaf);
    if (reasons.isEmpty())
        reasons << Resources_String(kNoKnownFailure);
    return reasons;
}

// Puts together the server line, one "- " line for each reason and the closing question. For a
// host mismatch on a revoked chain the mismatch (45129) comes before the revocation (45346), as in
// the table.
QString Sink_ServerCertificateQuestion(const QString &server, uint32_t flags, CertList *chain)
{
    QString text = kServerLine.arg(server.isEmpty() ? QStringLiteral("(unknown)") : server);
    for (const QString &reason : Sink_CertificateReasons(flags, chain))
        text += QStringLiteral("\n- ") + reason;
    return text + Resources_String(kGoOnQuestion);
}

// Judges by the first entry alone: a nonzero `verification` there marks a page shown in spite of a
// failed check. No chain, or one without entries, counts as not secure.
int Sink_PageSecurity(CertList *chain)
{
    CertListEntry entry;
    if (!chain || !CertList_GetEntry(chain, 0, &entry))
        return PAGE_NOT_SECURE;
    return entry.verification ? PAGE_SECURE_EXCEPTION : PAGE_SECURE;
}

// The short form, with a single reason. For CHAIN_EXPIRED and CHAIN_NO_ROOT together the text is
// 45126, because that row stands before 45130.
QString Sink_CertificateQuestion(uint32_t flags)
{
    int text = kNoKnownFailure;
    for (const auto &row : kCertificateTexts)
        if (flags & row.flag) {
            text = row.text;
            break;
        }
    return Resources_String(text) + Resources_String(kGoOnQuestion);
}

// Names a chain by its first certificate's subject, trying the attributes from common name down to
// country and taking the first that holds a value. An empty result leaves the wording to the
// caller.
QString Sink_ChainName(CertList *chain)
{
    Certificate *cert = nullptr;
    if (!chain || CertList_Length(chain) < 1 || CertList_GetCertificate(chain, 0, &cert) != 0 || !cert)
        return QString();
    QString name;
    static const int32_t kOrder[] = {DER_ATTRIBUTE_COMMON_NAME, DER_ATTRIBUTE_UNIT,     DER_ATTRIBUTE_ORGANIZATION,
                                     DER_ATTRIBUTE_STREET,      DER_ATTRIBUTE_LOCALITY, DER_ATTRIBUTE_STATE,
                                     DER_ATTRIBUTE_COUNTRY};
    for (int32_t type : kOrder) {
        // Each attribute type starts from a fresh copy, since the calls below take the cursor by
        // address and the next search must begin at the subject's start.
        NameCursor cursor = cert->subject;
        if (!CertName_Open(&cursor, type))
            continue;
        const uint8_t *value = nullptr;
        int32_t n = CertName_Next(&cursor, &value);
        if (n > 0 && value) {
            // fromUtf8 copies the bytes, so the name outlives the release of the certificate
            // below.
            name = QString::fromUtf8((const char *)value, n);
            break;
        }
    }
    CertList_ReleaseCertificate(chain, cert);
    return name;
}

// ---------------------------------------------------------------- credentials

int CBrowserHostSink::AskCredentials(const QString &url, const QString &realm, const CredentialFields &in,
                                     CredentialFields *out)
{
    // Who asks is shown apart from what the server says of itself.
    QUrl address(url);
    AuthQuestion q;
    // The encoded form shows an international host name as its "xn--" ASCII spelling, so letters
    // that merely look alike cannot pass for another host.
    q.origin = address.scheme().toLower() + QStringLiteral("://") + address.host(QUrl::FullyEncoded);
    // The origin always ends in a port: when the address has none, https gives 443 and any other
    // scheme 80.
    int port = address.port(address.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
    q.origin += QLatin1Char(':') + QString::number(port);
    q.secure = address.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    q.prompt = realm;
    q.user = in.user;
    q.password = in.password;
    // `check` and `flag` are the name box and the password box, in that order. The copy back below
    // must keep the same pairing.
    q.remember_user = in.check;
    q.remember_password = in.flag;
    Hold();
    int button = Presenter()->RunAuthDialog(&q);
    Release();
    // The fields are copied back after any button, so `out` is filled even after Cancel. The
    // returned button tells whether they count.
    out->user = q.user;
    out->password = q.password;
    out->check = q.remember_user;
    out->flag = q.remember_password;
    return button;
}

// Credentials the engine already holds for this address and realm answer at once. The user is
// asked only when there are none or the request has no address.
void CBrowserHostSink::OnAuthenticate(EngineRequest *r, RequestAnswer *a)
{
    const RequestAuthArgs *q = Request_AuthArgs(r);
    CredentialsAnswer *given = RequestAnswer_Credentials(a, r);
    Atom url = q->url;
    HandleString realm_text = q->realm;
    QByteArray realm = handle_bytes(realm_text);
    // The engine copies the answer's texts while completing; they live here until then.
    QByteArray user, password;
    HandleString stored_user = nullptr, stored_password = nullptr, stored_extra = nullptr;
    if (url && Engine_StoreCredentials(context_, url, realm.constData(), &stored_user, &stored_password,
                                       &stored_extra)) {
        user = handle_bytes(stored_user);
        password = handle_bytes(stored_password);
        // All three strings are this method's to free once their bytes are copied. The third is
        // not used, but it must be freed too.
        for (HandleString s : {stored_user, stored_password, stored_extra})
            if (s)
                Heap_FreeHandleAndBlock(s);
        a->answer = 1;
    } else {
        // The language setting decides only how the realm is shown. The lookup above used its raw
        // bytes and does not depend on it.
        bool japanese = context_->settings[SET_CHARSET_FAMILY].number == kJapaneseLanguageSet;
        QString shown = japanese && !realm.isEmpty() ? CHostString(realm.constData(), (int32_t)realm.size()).GetString()
                                                     : QString::fromUtf8(realm);
        CredentialFields in, out;
        in.user = Sink_Text(q->user);
        in.password = Sink_Text(q->password);
        in.check = q->keep_user != 0;
        in.flag = q->keep_flag != 0;
        // A proxy's challenge names the proxy as the one who asks; the
        // proxy is spoken to in the clear.
        QString asker = Sink_AtomText(url);
        Atom proxy = q->proxy_host;
        if (q->side == 1 && proxy)
            asker = QStringLiteral("http://") + Sink_AtomText(proxy) + QLatin1Char(':') +
                    QString::number(q->proxy_port);
        int button = AskCredentials(asker, shown, in, &out);
        a->answer = button == BOX_IDOK ? 1 : 0;
        user = out.user.toUtf8();
        password = out.password.toUtf8();
        given->keep_user = out.check ? 1 : 0;
        given->keep_flag = out.flag ? 1 : 0;
    }
    // Set after the last change to `user` and `password`, because an assignment may move the
    // buffer that constData() points to.
    given->user = user.constData();
    given->password = password.constData();
    Request_Complete(context_, r, a);
}

// ---------------------------------------------------------------- server certificates

int CBrowserHostSink::ConfirmServerCertificate(uint32_t flags, CertList *chain, const QString &server)
{
    // An answer holds for this certificate (its SHA-256) on this server only.
    const QByteArray der = leaf_bytes(chain);
    // Without leaf bytes or a server name the key stays empty. The loop below then matches nothing
    // and no answer is stored, so the question comes up every time.
    const QByteArray leaf = der.isEmpty() || server.isEmpty()
                                ? QByteArray()
                                : QCryptographicHash::hash(der, QCryptographicHash::Sha256);
    // An earlier yes covers only the failures it was given for. With 0x3 accepted, flags of 0x1
    // pass without a question, while 0x5 leaves 0x4 uncovered and asks again.
    for (const AcceptedChain &known : accepted_chains_)
        if (!leaf.isEmpty() && known.server == server && known.leaf == leaf && (flags & ~known.flags) == 0)
            return 1;
    // No is the default button: Enter never takes a certificate that failed.
    int button = Frame()->AskServerCertificate(Sink_ServerCertificateQuestion(server, flags, chain),
                                               Resources_String(kCertificateCaption), chain);
    // Refusal is 2, not 0, so the result must be compared with 1 and never used as a truth value.
    if (button != BOX_IDYES)
        return 2;
    if (!leaf.isEmpty()) {
        bool merged = false;
        for (AcceptedChain &known : accepted_chains_)
            if (known.server == server && known.leaf == leaf) {
                // Widening the entry keeps one for each server and certificate: 0x1 accepted first
                // and 0x4 later gives 0x5, which covers both.
                known.flags |= flags;
                merged = true;
            }
        if (!merged)
            accepted_chains_.push_back({server, leaf, flags});
    }
    return 1;
}

void CBrowserHostSink::OnServerCertificate(EngineRequest *r, RequestAnswer *a)
{
    // The handshake waits for the answer: its host and port name the server.
    const RequestServerCertArgs *q = Request_ServerCertArgs(r);
    QString server;
    // The cancel flag is tested before the connection is touched. With no name the question says
    // "(unknown)" and its answer is not kept.
    if (!(r->flags & REQUEST_CANCELLED) && q->connection && q->connection->handshake) {
        const SslHandshake *h = q->connection->handshake;
        // The length is bounded by the size of the host field, so a name that fills it without a
        // closing zero is not read past its end.
        server = QString::fromUtf8(h->host, (int)strnlen(h->host, sizeof h->host)) + QLatin1Char(':') +
                 QString::number(h->port);
    }
    a->answer = ConfirmServerCertificate(q->flags, q->chain, server) == 1;
    Request_Complete(context_, r, a);
}

// ---------------------------------------------------------------- client certificates

namespace {

// Answers kept by server for the run.
constexpr size_t CLIENT_CHOICES_KEPT = 256;

// The DER of a chain's first certificate (owned or from the store).
QByteArray first_der(CertList *chain)
{
    Certificate *cert = nullptr;
    if (!chain || CertList_GetCertificate(chain, 0, &cert) != 0 || !cert)
        return QByteArray();
    // The bytes are copied because they belong to the certificate, which is released on the next
    // line.
    QByteArray der((const char *)cert->der.bytes, cert->der.length);
    CertList_ReleaseCertificate(chain, cert);
    return der;
}

}  // namespace

// Even one chain is offered as a list: the user's identity goes to a
// server only when the user says so.
int CBrowserHostSink::ChooseClientCertificate(const CertListSet *offered)
{
    // Returns the index of the chosen chain in `offered`, or -1 when no certificate is to be sent.
    int32_t count = offered ? CertListSet_Length(offered) : 0;
    if (count <= 0)
        return -1;
    int selection = -1;
    Hold();
    // The platform's own chooser goes first, and -1 means it has none. A cancel there is
    // BOX_IDCANCEL, not -1, so the user is not asked a second time through the list.
    int button = Platform() ? Platform()->ChooseClientCertificate(offered, &selection) : -1;
    if (button == -1) {
        QStringList names;
        // Every chain gets a row, even a nameless one: the selected row is used as an index into
        // `offered`, and leaving one out would shift the rest.
        for (int32_t i = 0; i < count; i++) {
            QString name = Sink_ChainName(CertListSet_Get(i, offered));
            names << (name.isEmpty() ? QStringLiteral("No Name") : name);
        }
        button = Presenter()->RunCertificateChoice(names, &selection);
    }
    Release();
    // OK with nothing chosen leaves the selection at -1 and counts as a refusal, like an index
    // outside the list.
    if (button != BOX_IDOK || selection < 0 || selection >= count)
        return -1;
    return selection;
}

// Answers from client_choices_ when it can. Otherwise it asks through the other overload and keeps
// the result, a refusal included.
int CBrowserHostSink::ChooseClientCertificate(const CertListSet *offered, const QByteArray &server)
{
    int32_t count = offered ? CertListSet_Length(offered) : 0;
    if (count <= 0)
        return -1;
    for (const ClientChoice &kept : client_choices_) {
        if (kept.server != server)
            continue;
        // An empty leaf is a remembered refusal: this server gets no certificate, and the user is
        // not asked, as long as the entry is kept.
        if (kept.leaf.isEmpty())
            return -1;
        // The kept certificate is looked up by its bytes, not by its old index, because this offer
        // may list the chains in another order.
        for (int32_t i = 0; i < count; i++)
            if (first_der(CertListSet_Get(i, offered)) == kept.leaf)
                return i;
        // The kept certificate is not in this offer, so the user is asked again and the new answer
        // replaces the old one.
        break;
    }
    int chosen = ChooseClientCertificate(offered);
    QByteArray leaf = chosen >= 0 ? first_der(CertListSet_Get(chosen, offered)) : QByteArray();
    bool replaced = false;
    for (ClientChoice &kept : client_choices_)
        if (kept.server == server) {
            // Replaced in place, so the entry keeps its age: room is made by when a server was
            // first stored, not by its latest answer.
            kept.leaf = leaf;
            replaced = true;
        }
    if (!replaced) {
        // Bounded: the oldest answer makes room.
        if (client_choices_.size() >= CLIENT_CHOICES_KEPT)
            client_choices_.erase(client_choices_.begin());
        client_choices_.push_back({server, leaf});
    }
    return chosen;
}

void CBrowserHostSink::OnClientCertificate(EngineRequest *r, RequestAnswer *a)
{
    // The handshake waits for the answer, so its host and port are still
    // there to name the server; a cancelled request's connection is gone.
    SslConnection *connection = Request_ClientCertArgs(r)->connection;
    QByteArray server;
    if (!(r->flags & REQUEST_CANCELLED) && connection && connection->handshake) {
        const SslHandshake *h = connection->handshake;
        // The port is part of the key, so two ports of one host are asked about separately.
        server = QByteArray(h->host, (int)strnlen(h->host, sizeof h->host)) + ':' + QByteArray::number(h->port);
    }
    const CertListSet *offered = Request_ClientCertArgs(r)->offered;
    // Without a server name there is nothing to file an answer under, so the overload that only
    // asks is used.
    int32_t index = server.isEmpty() ? ChooseClientCertificate(offered) : ChooseClientCertificate(offered, server);
    RequestAnswer_ClientCert(a, r)->index = index;
    // Index 0 is the first chain and a valid choice, hence the test against zero rather than for
    // truth.
    a->answer = index >= 0 ? 1 : 0;
    Request_Complete(context_, r, a);
}
