// instance_channel.cpp: the single-instance lock and the local channel.
#include "port/instance_channel.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Lets the first process for a program path hold a file lock and serve a local socket, while a
// later one sends it a single framed message and waits for an eight-byte result. Lock and socket
// names both come from the runtime folder plus the hash of the path, so both sides must pass the
// identical path string. On the serving side bytes run from Accept's read callback through
// Port_ParseFrame and Port_MessageAcceptable to the handler. The lock has to be taken before Open,
// which deletes whatever socket is already there.
constexpr int kHeaderSize = 4 + 8 + 8 + 4;
// A peer that sends no whole message in this time is dropped.
constexpr int kPeerDeadlineMs = 10000;
// How long a second start waits for a connection and for the reply.
constexpr int kConnectMs = 1000;
constexpr int kReplyMs = 30000;

// Uses lstat, so a symbolic link fails the directory test instead of being followed. A folder of
// ours with loose permissions is repaired rather than refused: 0755 becomes 0700.
bool FolderIsPrivate(const QByteArray &path)
{
    struct stat st;
    if (lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
        return false;
    if ((st.st_mode & 077) != 0 && chmod(path.constData(), 0700) != 0)
        return false;
    return true;
}

bool MakePrivateFolder(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // An existing entry is no failure yet; FolderIsPrivate then decides whether it is a directory
    // of ours.
    if (mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return FolderIsPrivate(native);
}

} // namespace

QString Port_RuntimeFolder()
{
    const QByteArray home = qgetenv("QV_HOME");
    if (!home.isEmpty()) {
        const QString base = QFile::decodeName(home);
        // mkdir makes one level only, so missing parents of the run folder are created first.
        QDir().mkpath(base);
        const QString folder = base + QStringLiteral("/run");
        return MakePrivateFolder(folder) ? folder : QString();
    }
    const QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
    // An unsuitable XDG folder falls through to /tmp, but once a base is chosen, failure to make
    // the subfolder returns empty without trying the next.
    if (!xdg.isEmpty() && FolderIsPrivate(xdg)) {
        const QString folder = QFile::decodeName(xdg) + QStringLiteral("/QVBrowser");
        return MakePrivateFolder(folder) ? folder : QString();
    }
    const QString folder = QStringLiteral("/tmp/QVBrowser-%1").arg(getuid());
    return MakePrivateFolder(folder) ? folder : QString();
}

QString Port_InstanceKey(const QString &programPath)
{
    const QByteArray hash = QCryptographicHash::hash(programPath.toUtf8(), QCryptographicHash::Sha256);
    // 32 hex digits keep 128 bits of the hash and a fixed short name, which matters because Unix
    // socket paths have a small length limit.
    return QString::fromLatin1(hash.toHex().left(32));
}

QString Port_InstanceSocketPath(const QString &programPath)
{
    const QString folder = Port_RuntimeFolder();
    if (folder.isEmpty())
        return QString();
    return folder + u'/' + Port_InstanceKey(programPath) + QStringLiteral(".sock");
}

bool Port_TakeInstanceLock(const QString &programPath)
{
    const QString folder = Port_RuntimeFolder();
    if (folder.isEmpty())
        return true;
    const QByteArray path = QFile::encodeName(folder + u'/' + Port_InstanceKey(programPath) + QStringLiteral(".lock"));
    // Kept open (and locked) until the process ends.
    const int fd = open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return true;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return true;
    // Tested before close, which may change errno. Only a lock held elsewhere yields false; other
    // flock errors count as being first.
    const bool held = errno == EWOULDBLOCK;
    close(fd);
    return !held;
}

bool Port_PeerAllowed(uid_t peerUid, uid_t ownUid)
{
    return peerUid == ownUid;
}

bool Port_MessageAcceptable(const ChannelMessage &message)
{
    const int64_t size = message.data.size();
    if (message.number != CHANNEL_COPYDATA)
        return size == 0;
    if (size < 2 || size % 2 != 0 || size > kChannelMaxData)
        return false;
    // Steps by whole units, so the bytes 41 00 00 42 hold no terminator: their two zeros belong to
    // different units.
    for (int64_t i = 0; i < size; i += 2) {
        if (message.data.at(i) == 0 && message.data.at(i + 1) == 0)
            return true;
    }
    return false;
}

QByteArray Port_FrameMessage(const ChannelMessage &message)
{
    // Little-endian layout: number at 0, first at 4, second at 12, data length at 20, data from
    // 24. Port_ParseFrame reads the same offsets, so both must change together.
    QByteArray frame(kHeaderSize, '\0');
    char *p = frame.data();
    qToLittleEndian<quint32>(message.number, p);
    qToLittleEndian<qint64>(message.first, p + 4);
    qToLittleEndian<qint64>(message.second, p + 12);
    qToLittleEndian<quint32>(quint32(message.data.size()), p + 20);
    return frame + message.data;
}

int64_t Port_ParseFrame(const QByteArray &bytes, ChannelMessage *message)
{
    if (bytes.size() < kHeaderSize)
        return 0;
    const char *p = bytes.constData();
    // An unsigned 32-bit value held in 64 bits can be neither negative nor overflow the sum below.
    // The bound is checked before waiting for data, so an oversized claim is refused from the
    // header alone.
    const int64_t length = qFromLittleEndian<quint32>(p + 20);
    if (length > kChannelMaxData)
        return -1;
    if (bytes.size() < kHeaderSize + length)
        return 0;
    message->number = qFromLittleEndian<quint32>(p);
    message->first = qFromLittleEndian<qint64>(p + 4);
    message->second = qFromLittleEndian<qint64>(p + 12);
    message->data = bytes.mid(kHeaderSize, length);
    return kHeaderSize + length;
}

InstanceServer::InstanceServer(Handler handler, QObject *parent)
    : QObject(parent), handler_(std::move(handler))
{
    connect(&server_, &QLocalServer::newConnection, this, &InstanceServer::Accept);
}

bool InstanceServer::Open(const QString &programPath)
{
    const QString path = Port_InstanceSocketPath(programPath);
    if (path.isEmpty())
        return false;
    // Only the lock holder opens the server, so a socket left there is stale.
    QLocalServer::removeServer(path);
    // Must be set before listen, which applies it when creating the socket.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    return server_.listen(path);
}

void InstanceServer::Accept()
{
    // One signal may stand for several waiting connections, so the queue is drained.
    while (QLocalSocket *socket = server_.nextPendingConnection()) {
        struct ucred cred = {};
        socklen_t len = sizeof cred;
        const int fd = int(socket->socketDescriptor());
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || !Port_PeerAllowed(cred.uid, getuid())) {
            refused_++;
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Collects partial frames across readyRead calls and is freed with the socket.
        auto *buffer = new QByteArray;
        auto *deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, socket, &QLocalSocket::abort);
        // Runs from acceptance and is not restarted by partial data, so sending slowly does not
        // extend it.
        deadline->start(kPeerDeadlineMs);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, socket, [buffer] { delete buffer; });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer, deadline] {
            buffer->append(socket->readAll());
            ChannelMessage message;
            const int64_t used = Port_ParseFrame(*buffer, &message);
            if (used == 0)
                return;
            // Stopped once a frame is complete or refused, so the handler's running time does not
            // count against the peer.
            deadline->stop();
            // One message per connection: a frame with bytes after it is refused too.
            if (used < 0 || used != buffer->size() || !Port_MessageAcceptable(message)) {
                refused_++;
                socket->abort();
                    return;
            }
            // Emptied before the handler runs, so bytes arriving later are not parsed together
            // with the handled frame.
            buffer->clear();
            const int64_t result = handler_(message);
            char reply[8];
            qToLittleEndian<qint64>(result, reply);
            socket->write(reply, sizeof reply);
            // Closes only after the pending reply has been written; abort would discard it.
            socket->disconnectFromServer();
        });
    }
}

bool Port_SendToInstance(const QString &programPath, const ChannelMessage &message, int64_t *reply, int tries,
                         const std::function<void()> &waitBeforeRetry)
{
    const QString path = Port_InstanceSocketPath(programPath);
    if (path.isEmpty())
        return false;
    QLocalSocket socket;
    // With tries at 3 there are up to three connects and two waits; zero or less still makes one
    // attempt.
    for (int attempt = 0;; attempt++) {
        socket.connectToServer(path);
        if (socket.waitForConnected(kConnectMs))
            break;
        socket.abort();
        if (attempt + 1 >= tries)
            return false;
        if (waitBeforeRetry)
            waitBeforeRetry();
        else
            QThread::sleep(1);
    }
    socket.write(Port_FrameMessage(message));
    QByteArray answer;
    // The reply may arrive in pieces. The time limit applies to each wait, not to the whole reply.
    while (answer.size() < 8) {
        if (!socket.waitForReadyRead(kReplyMs))
            break;
        answer.append(socket.readAll());
    }
    if (answer.size() < 8)
        return false;
    if (reply)
        *reply = qFromLittleEndian<qint64>(answer.constData());
    return true;
}
