// file_associations.cpp: the association commands as argument vectors.
#include "shell/app/file_associations.h"

namespace {

// Compares the whole argument, so a program path that merely contains "%u" is ordinary text.
bool is_field_code(const QString &argument)
{
    return argument == QLatin1String("%u") || argument == QLatin1String("%f");
}

}  // namespace

// RegisterFileAssociations swaps the first two entries by index, so ".html" and ".htm" must stay
// at the front.
QList<FileAssociation> FileAssociations_For(const QString &program)
{
    const QString html = QStringLiteral("htmlfile_quorvel3");
    const QString address = QStringLiteral("%u"), file = QStringLiteral("%f");
    return {
        {false, QStringLiteral(".html"), html, QString(), 224, {program, address}},
        {false, QStringLiteral(".htm"), html, QString(), 224, {program, address}},
        {false, QStringLiteral(".url"), QStringLiteral("urlfile_quorvel3"), QString(), 225,
         {program, QStringLiteral("-u"), file}},
        {false, QStringLiteral(".mht"), QStringLiteral("mhtfile_quorvel3"), QStringLiteral("message/rfc822"), 224,
         {program, QStringLiteral("-m"), file}},
        {true, QStringLiteral("http"), QString(), QString(), 225, {program, address}},
        {true, QStringLiteral("https"), QString(), QString(), 225, {program, address}},
    };
}

QString FileAssociation_IconText(const QString &program, int icon_id)
{
    return program + QStringLiteral(",-") + QString::number(icon_id);
}

// For example, the program "/opt/my app" with "-u" and "%f" gives "/opt/my app" "-u" %f, where
// only the field code stands without quotes.
QString FileAssociation_DesktopExec(const QStringList &command)
{
    QStringList parts;
    for (const QString &argument : command) {
        if (is_field_code(argument)) {
            parts.push_back(argument);
            continue;
        }
        QString quoted = QStringLiteral("\"");
        for (QChar c : argument) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                quoted += u'\\';
            quoted += c;
            // A single percent sign would start a field code in an Exec value, so "50%" is written
            // as "50%%".
            if (c == u'%')
                quoted += u'%';
        }
        parts.push_back(quoted + u'"');
    }
    return parts.join(u' ');
}

// No quoting is applied: a target "a b.mht" stays one element of the vector, so the result is
// meant for starting a program directly.
QStringList FileAssociation_Expand(const QStringList &command, const QString &target)
{
    QStringList out;
    for (const QString &argument : command)
        out.push_back(is_field_code(argument) ? target : argument);
    return out;
}

// The store's functions are called without a test for being set, so the caller must fill those its
// direction uses.
bool RegisterFileAssociations(const AssociationStore &store, const QString &program, bool register_them)
{
    if (program.isEmpty())
        return false;
    // Asked before the loop, because the answer must describe the state before this call changes
    // anything.
    bool had_backup = store.protocol_backup_exists(QStringLiteral("http"));
    QList<FileAssociation> all = FileAssociations_For(program);
    // Restoring takes ".htm" before ".html".
    if (!register_them)
        all.swapItemsAt(0, 1);
    for (const FileAssociation &a : all) {
        QString icon = FileAssociation_IconText(program, a.icon_id);
        if (register_them && a.protocol)
            store.register_protocol(a, icon);
        else if (register_them)
            store.register_file_type(a, icon);
        else if (a.protocol)
            store.restore_protocol(a.name);
        else
            store.restore_file_type(a.name, a.class_name);
    }
    // Registering over an existing backup still writes all six entries but sends no notice, and so
    // does restoring without one.
    if (register_them != had_backup)
        store.notify_file_manager();
    return true;
}
