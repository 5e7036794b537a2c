// The instance lock and channel: message checks, framing, a real server
// with qvipc and raw socket peers.
#include "port/instance_channel.h"
#include "support/test_paths.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>

namespace {

// Checks the lock and the local socket channel that let a second start of a program hand its
// message to the first. The server runs in the test's own thread, so it receives and answers only
// while a test pumps the event loop, which WaitFor does until a condition holds. The fixture
// points QV_HOME at a fresh folder before a lock, folder or socket path is asked for. Server tests
// open an InstanceServer on a made-up program path, reach it through qvipc or RawConnect, and
// compare what the handler collected with what was sent.
QCoreApplication *App()
{
    // QCoreApplication keeps references to argc and argv for as long as it lives, so they are
    // static like the object itself.
    static int argc = 1;
    static char name[] = "instance_channel_test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    return app;
}

// Runs the event loop until `done` holds (false when it never does).
bool WaitFor(const std::function<bool()> &done)
{
    // The condition is tested before the deadline, so one that already holds succeeds without
    // processing events, and one that never does fails the test instead of hanging it.
    QDeadlineTimer deadline(30000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// Copies `units` 16-bit units in the machine's byte order. The count includes the terminator when
// one is wanted: u"ab" with 3 gives six bytes ending in a zero unit, with 2 it gives four bytes
// and no terminator. It must not exceed the literal's length plus its own closing zero.
QByteArray Utf16(const char16_t *text, int units)
{
    return QByteArray(reinterpret_cast<const char *>(text), units * 2);
}

class InstanceChannel : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        ASSERT_TRUE(home_.isValid());
        qputenv("QV_HOME", QFile::encodeName(home_.path()));
    }
    QTemporaryDir home_;
};

TEST(InstanceMessage, AcceptsOnlyTerminatedEvenBoundedCopyData)
{
    // Copy data needs an even length of at most kChannelMaxData and a zero unit somewhere, not
    // necessarily last: units a, 0, b pass. The search goes by units, not bytes: 61 00 00 62 reads
    // as 0x0061 and 0x6200, so its two adjoining zero bytes are no terminator. Message 0x8001
    // passes only without data.
    struct Case {
        uint32_t number;
        QByteArray data;
        bool accepted;
    } cases[] = {
        {CHANNEL_COPYDATA, Utf16(u"", 1), true},
        {CHANNEL_COPYDATA, Utf16(u"ab", 3), true},
        {CHANNEL_COPYDATA, Utf16(u"a\0b", 3), true},
        {CHANNEL_COPYDATA, QByteArray(), false},
        {CHANNEL_COPYDATA, Utf16(u"ab", 2), false},           // no terminator
        {CHANNEL_COPYDATA, Utf16(u"ab", 3).left(5), false},   // odd length
        {CHANNEL_COPYDATA, QByteArray("a\0\0b", 4), false},   // zero bytes astride two units
        {CHANNEL_COPYDATA, QByteArray(kChannelMaxData, '\0'), true},
        {CHANNEL_COPYDATA, QByteArray(kChannelMaxData + 2, '\0'), false},
        {0x8001, QByteArray(), true},
        {0x8001, Utf16(u"", 1), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.data.toHex().left(40).toStdString());
        ChannelMessage message{c.number, 0, 0, c.data};
        EXPECT_EQ(Port_MessageAcceptable(message), c.accepted);
    }
}

TEST(InstanceMessage, FramesRoundTripAndWaitForTheirLastByte)
{
    // The negative first value and a second one above 32 bits would expose a lost sign or a field
    // cut to half its width.
    ChannelMessage sent{CHANNEL_COPYDATA, -5, 1LL << 40, Utf16(u"-m x", 5)};
    const QByteArray frame = Port_FrameMessage(sent);
    ChannelMessage got;
    // Every proper prefix, the empty one included, must give 0 for "not complete yet"; the whole
    // frame gives the number of bytes used.
    for (qsizetype n = 0; n < frame.size(); n++)
        EXPECT_EQ(Port_ParseFrame(frame.left(n), &got), 0) << n;
    ASSERT_EQ(Port_ParseFrame(frame, &got), frame.size());
    EXPECT_EQ(got.number, sent.number);
    EXPECT_EQ(got.first, sent.first);
    EXPECT_EQ(got.second, sent.second);
    EXPECT_EQ(got.data, sent.data);

    // A length over the bound is refused from the header alone.
    ChannelMessage big{CHANNEL_COPYDATA, 0, 0, QByteArray(kChannelMaxData + 2, 'a')};
    EXPECT_EQ(Port_ParseFrame(Port_FrameMessage(big).left(24), &got), -1);
}

TEST(InstancePeer, OnlyTheSameUserMayTalk)
{
    // The accepted socket's SO_PEERCRED uid goes through this decision; the
    // tests cannot switch users, so another user's uid is given to it here.
    EXPECT_TRUE(Port_PeerAllowed(1000, 1000));
    EXPECT_FALSE(Port_PeerAllowed(1001, 1000));
    // Root gets no exception: the uids must be equal.
    EXPECT_FALSE(Port_PeerAllowed(0, 1000));
}

TEST_F(InstanceChannel, TheLockIsPerProgramPathAndTheFolderIsPrivate)
{
    EXPECT_TRUE(Port_TakeInstanceLock(QStringLiteral("/opt/a/QVBrowser")));
    // The first lock is still held, so even the same process cannot take it twice.
    EXPECT_FALSE(Port_TakeInstanceLock(QStringLiteral("/opt/a/QVBrowser")));
    EXPECT_TRUE(Port_TakeInstanceLock(QStringLiteral("/opt/b/QVBrowser")));
    EXPECT_NE(Port_InstanceKey(QStringLiteral("/opt/a/QVBrowser")), Port_InstanceKey(QStringLiteral("/opt/b/QVBrowser")));

    struct stat st;
    ASSERT_EQ(stat(QFile::encodeName(Port_RuntimeFolder()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A folder opened to others is closed again before use.
    chmod(QFile::encodeName(Port_RuntimeFolder()).constData(), 0755);
    // The call itself restores the mode, so its result is not needed.
    Port_RuntimeFolder();
    ASSERT_EQ(stat(QFile::encodeName(Port_RuntimeFolder()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(InstanceChannel, QvipcMessagesReachTheServerAndGetItsReply)
{
    const QString program = QStringLiteral("/opt/qvipc/QVBrowser");
    QList<ChannelMessage> received;
    InstanceServer server([&](const ChannelMessage &m) {
        received.append(m);
        // Replies run 11, 21, 31, so each one shows which message it answers.
        return int64_t(received.size() * 10 + 1);
    });
    ASSERT_TRUE(server.Open(program));

    struct Case {
        QStringList args;
        uint32_t number;
        int64_t first, second;
        QByteArray data;
    } cases[] = {
        {{QStringLiteral("copydata"), QStringLiteral("-m a.mht")}, CHANNEL_COPYDATA, 0, 0, Utf16(u"-m a.mht", 9)},
        {{QStringLiteral("copydata"), QString()}, CHANNEL_COPYDATA, 0, 0, Utf16(u"", 1)},
        {{QStringLiteral("message"), QStringLiteral("0x8005"), QStringLiteral("3"), QStringLiteral("-1")}, 0x8005, 3,
         -1, QByteArray()},
    };
    for (const Case &c : cases) {
        QProcess ipc;
        ipc.start(QString::fromStdString(TestPaths_Tools() + "/qvipc"), QStringList{program} + c.args);
        // The wait must pump events: the server answers from this thread, and a blocking wait
        // would leave qvipc without its reply.
        ASSERT_TRUE(WaitFor([&] { return ipc.state() == QProcess::NotRunning; }));
        EXPECT_EQ(ipc.exitCode(), 0) << ipc.readAllStandardError().toStdString();
        const qsizetype n = received.size();
        EXPECT_EQ(ipc.readAllStandardOutput(), QByteArray("reply ") + QByteArray::number(n * 10 + 1) + "\n");
        // Guards the calls to last() below, which need a list that is not empty.
        ASSERT_GE(n, 1);
        EXPECT_EQ(received.last().number, c.number);
        EXPECT_EQ(received.last().first, c.first);
        EXPECT_EQ(received.last().second, c.second);
        EXPECT_EQ(received.last().data, c.data);
    }
    EXPECT_EQ(received.size(), 3);
}

// Connects a raw socket to the server of `program`.
int RawConnect(const QString &program)
{
    const QByteArray path = QFile::encodeName(Port_InstanceSocketPath(program));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // The structure was zero-filled, which supplies the terminator that this copy leaves out.
    memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    // A local stream connect completes once it is queued on the listening socket, so it can be
    // made from the server's own thread before the server accepts.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST_F(InstanceChannel, AMessageSentByteByByteArrivesOnce)
{
    const QString program = QStringLiteral("/opt/bytes/QVBrowser");
    QList<ChannelMessage> received;
    InstanceServer server([&](const ChannelMessage &m) {
        received.append(m);
        return int64_t(7);
    });
    ASSERT_TRUE(server.Open(program));
    const int fd = RawConnect(program);
    ASSERT_GE(fd, 0);
    const QByteArray frame = Port_FrameMessage({CHANNEL_COPYDATA, 0, 0, Utf16(u"http://a/", 10)});
    for (char byte : frame) {
        ASSERT_EQ(send(fd, &byte, 1, 0), 1);
        // Let the server read this byte before the next is sent.
        QCoreApplication::processEvents();
        if (received.isEmpty())
            QCoreApplication::processEvents();
    }
    ASSERT_TRUE(WaitFor([&] { return !received.isEmpty(); }));
    char reply[8] = {};
    qsizetype got = 0;
    // The server writes its eight-byte reply from this thread, so reading must not block: each
    // round pumps events, then takes what has arrived. A result of -1 means nothing yet and tries
    // again; 0 means the server closed early.
    while (got < 8) {
        QCoreApplication::processEvents();
        const ssize_t n = recv(fd, reply + got, size_t(8 - got), MSG_DONTWAIT);
        if (n > 0)
            got += n;
        else if (n == 0)
            break;
    }
    close(fd);
    EXPECT_EQ(got, 8);
    // The reply number travels low byte first, so 7 shows up in the first byte.
    EXPECT_EQ(reply[0], 7);
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0].data, Utf16(u"http://a/", 10));
}

TEST_F(InstanceChannel, MalformedDataIsRefusedWithoutAReply)
{
    const QString program = QStringLiteral("/opt/bad/QVBrowser");
    int handled = 0;
    InstanceServer server([&](const ChannelMessage &) { return int64_t(++handled); });
    ASSERT_TRUE(server.Open(program));
    // In order: an odd length, an even length without a zero unit, a length over the bound whose
    // body never fully arrives, and a valid frame followed by one extra byte.
    const QByteArray frames[] = {
        Port_FrameMessage({CHANNEL_COPYDATA, 0, 0, QByteArray("abc", 3)}),
        Port_FrameMessage({CHANNEL_COPYDATA, 0, 0, QByteArray("abcd", 4)}),
        Port_FrameMessage({CHANNEL_COPYDATA, 0, 0, QByteArray(kChannelMaxData + 2, 'a')}).left(4096),
        Port_FrameMessage({CHANNEL_COPYDATA, 0, 0, Utf16(u"", 1)}) + "x",
    };
    int64_t refusals = 0;
    for (const QByteArray &frame : frames) {
        const int fd = RawConnect(program);
        ASSERT_GE(fd, 0);
        // The server may close while this is sending; MSG_NOSIGNAL turns that into an error
        // instead of a signal that ends the test program.
        ASSERT_EQ(send(fd, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL), frame.size());
        refusals++;
        // The server's count is cumulative, so it must reach 1, 2, 3 and 4 in turn.
        ASSERT_TRUE(WaitFor([&] { return server.Refused() == refusals; }));
        char byte;
        EXPECT_EQ(recv(fd, &byte, 1, 0), 0); // closed without a reply
        close(fd);
    }
    EXPECT_EQ(handled, 0);
}

TEST_F(InstanceChannel, ASecondStartGivesUpSilentlyWhenNoServerOpens)
{
    const QString program = QStringLiteral("/opt/late/QVBrowser");
    ASSERT_TRUE(Port_TakeInstanceLock(program)); // the first instance, its frame not yet made
    // A value no handler here returns, to show that a failed send leaves the caller's reply
    // untouched.
    int64_t reply = -9;
    int waits = 0;
    EXPECT_FALSE(Port_SendToInstance(program, {CHANNEL_COPYDATA, 0, 0, Utf16(u"", 1)}, &reply, 3, [&] { waits++; }));
    EXPECT_EQ(waits, 2); // three tries, a wait between each two
    EXPECT_EQ(reply, -9);
}

} // namespace
