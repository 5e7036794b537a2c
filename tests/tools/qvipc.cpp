// qvipc: speaks to a running browser over its instance channel, as a
// second start or the settings program does.
//
//   qvipc PROGRAM copydata TEXT
//       hands TEXT over as a second start's command line (UTF-16 with its
//       terminator, both parameters 0).
//   qvipc PROGRAM message NUMBER FIRST SECOND
//       sends message NUMBER with its two parameters and no data.
// PROGRAM is the running browser's program path. Prints "reply N" with the
// browser's answer. Exit status: 0 answered, 1 no browser answered, 2 usage.
#include <QCoreApplication>

#include <cstdio>

#include "port/instance_channel.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    ChannelMessage message;
    bool ok = true;
    if (args.size() == 4 && args[2] == QStringLiteral("copydata")) {
        message.number = CHANNEL_COPYDATA;
        const QString text = args[3];
        message.data = QByteArray(reinterpret_cast<const char *>(text.utf16()), (text.size() + 1) * 2);
    } else if (args.size() == 6 && args[2] == QStringLiteral("message")) {
        bool a = false, b = false, c = false;
        message.number = args[3].toUInt(&a, 0);
        message.first = args[4].toLongLong(&b, 0);
        message.second = args[5].toLongLong(&c, 0);
        ok = a && b && c;
    } else {
        ok = false;
    }
    if (!ok) {
        fprintf(stderr, "usage: qvipc PROGRAM copydata TEXT | message NUMBER FIRST SECOND\n");
        return 2;
    }
    int64_t reply = 0;
    if (!Port_SendToInstance(args[1], message, &reply, 1)) {
        fprintf(stderr, "qvipc: no browser answered\n");
        return 1;
    }
    printf("reply %lld\n", static_cast<long long>(reply));
    return 0;
}
