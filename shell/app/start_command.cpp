// start_command.cpp: the command-line table of the browser's start.
#include "shell/app/start_command.h"

namespace {

QString TrimLeft(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        i++;
    return text.mid(i);
}

} // namespace

StartCommand DecideStartCommand(const QString &commandLine)
{
    if (commandLine.contains(QStringLiteral("AppRunToHandleNotification")))
        return {StartKind::HandleNotification, QString()};
    if (commandLine.isEmpty())
        return {StartKind::StartPage, QString()};
    const QString line = TrimLeft(commandLine);
    if (line.startsWith(u'-')) {
        const QChar option = line.size() > 1 ? line.at(1) : QChar();
        // The option is exactly two characters; what follows, less its
        // leading blanks, is the path (a name starting with the option's
        // letter keeps it).
        if (option == u'a')
            return {StartKind::AutoCruise, QString()};
        if (option == u'm')
            return {StartKind::OpenArchive, TrimLeft(line.mid(2))};
        if (option == u'u')
            return {StartKind::OpenShortcut, TrimLeft(line.mid(2))};
        return {StartKind::StartPage, QString()};
    }
    if (line.contains(QStringLiteral("AppRunAtTime")))
        return {StartKind::AutoCruise, QString()};
    return {StartKind::Address, line};
}

StartCommand ResolveShortcutStart(bool readOk, const QString &url)
{
    if (readOk)
        return {StartKind::Address, url};
    return {StartKind::StartPage, QString(), true};
}
