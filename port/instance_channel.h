// instance_channel.h: one browser per program path, and the channel by
// which other programs reach the running one.
//
// A lock file per program path marks the running instance. Its window is
// stood for by a local server whose name is a hash of the program path,
// in a per-user runtime folder of mode 0700. A message is a number, two
// parameters and data; the server answers every message with a result.
// Copy-data (the second start's command line) must be UTF-16 text that
// holds its terminator within a fixed bound; peers of another user are
// refused.
#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <sys/types.h>

enum : uint32_t { CHANNEL_COPYDATA = 0x004A };
// The most data one message may carry: a command line of 32767 characters
// and its terminator.
constexpr int64_t kChannelMaxData = 65536;

struct ChannelMessage {
    uint32_t number = 0;
    int64_t first = 0;
    int64_t second = 0;
    QByteArray data;
};

// $QV_HOME/run, else $XDG_RUNTIME_DIR/QVBrowser, else /tmp/QVBrowser-<uid>;
// created 0700. Empty when it cannot be made, is not ours or is open to others.
QString Port_RuntimeFolder();
// The name the channel and the lock of a program path share (a hash).
QString Port_InstanceKey(const QString &programPath);
// The local server's full socket path for a program path.
QString Port_InstanceSocketPath(const QString &programPath);

// Takes the lock of the program path. True when this is the first
// instance (also when the lock cannot be taken at all, so that a broken
// runtime folder never keeps the browser from starting); false when
// another process holds it. The lock lasts as long as the process.
bool Port_TakeInstanceLock(const QString &programPath);

// Whether a peer of `peerUid` may talk to a server run by `ownUid`.
bool Port_PeerAllowed(uid_t peerUid, uid_t ownUid);
// Whether `message` is well formed: copy-data holds an even number of
// bytes, at most kChannelMaxData, with a zero UTF-16 unit among them;
// other messages carry no data.
bool Port_MessageAcceptable(const ChannelMessage &message);

// Frames a message / reads one back. ParseFrame returns 0 when more bytes
// are needed, -1 when the frame is refused, else the frame's length.
QByteArray Port_FrameMessage(const ChannelMessage &message);
int64_t Port_ParseFrame(const QByteArray &bytes, ChannelMessage *message);

// The running instance's end: opened once its main frame exists; calls
// the handler on the UI thread for every acceptable message and sends
// back its result.
class InstanceServer : public QObject {
public:
    using Handler = std::function<int64_t(const ChannelMessage &)>;
    explicit InstanceServer(Handler handler, QObject *parent = nullptr);
    // Listens for `programPath`; false when the folder or the server fails.
    bool Open(const QString &programPath);
    int64_t Refused() const { return refused_; }

private:
    void Accept();
    QLocalServer server_;
    Handler handler_;
    int64_t refused_ = 0;
};

// The second start's end: up to `tries` attempts to reach the running
// instance of `programPath`, running `waitBeforeRetry` between them (by
// default a one-second sleep); sends `message` and stores the reply.
// False when no instance answered.
bool Port_SendToInstance(const QString &programPath, const ChannelMessage &message, int64_t *reply,
                         int tries = 3, const std::function<void()> &waitBeforeRetry = {});
