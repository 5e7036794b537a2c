// desktop_files.cpp: bounded readers of globs2, mimeapps.list and desktop
// entries (see the header). All three are line files of "key=value" or
// ":"-separated fields; the readers split lines and never interpret more
// than the fields they return.
#include "shell/features/desktop_files.h"

#include <QFile>

namespace {

// Calls `line` for each line of `data` not over the line limit, stopping
// when it answers false.
template <typename F>
void for_each_line(const QByteArray &data, F line)
{
    // The count rises for each line met, too-long ones included, so the entry limit bounds the
    // whole scan and not just the lines handed on.
    qsizetype start = 0;
    int count = 0;
    while (start < data.size() && count++ < kDesktopMaxEntries) {
        qsizetype end = data.indexOf('\n', start);
        // A last line without a newline ends where the data ends. Data that does end in a newline
        // gives no extra empty line, because start then equals the size.
        if (end < 0)
            end = data.size();
        // The length is measured before the carriage return is dropped, so 4096 bytes of text fit
        // when the line ends in "\n" but not when it ends in "\r\n".
        if (end - start <= kDesktopLineMaxBytes) {
            QByteArray text = data.mid(start, end - start);
            if (text.endsWith('\r'))
                text.chop(1);
            if (!line(text))
                return;
        }
        start = end + 1;
    }
}

// Blanks around the header are ignored here, but the callers look for '[' at the very start of the
// line, so an indented header is not taken for a group.
bool is_group(const QByteArray &line, const char *name) { return line.trimmed() == QByteArray(name); }

}  // namespace

std::vector<MimeGlob> DesktopFiles_ParseGlobs2(const QByteArray &data)
{
    std::vector<MimeGlob> globs;
    // The callback answers true on every path: a line that does not parse costs only itself, and
    // the scan goes on.
    for_each_line(data, [&](const QByteArray &line) {
        if (line.isEmpty() || line.startsWith('#'))
            return true;
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() < 3)
            return true;
        bool ok = false;
        const int weight = fields[0].toInt(&ok);
        if (!ok || weight < 0 || weight > 100 || fields[1].isEmpty() || fields[2].isEmpty())
            return true;
        MimeGlob g;
        g.weight = weight;
        g.type = QString::fromUtf8(fields[1]);
        g.pattern = QString::fromUtf8(fields[2]);
        // The flag must be a whole item of the comma list, so "cs" and "x,cs" count and "css" does
        // not.
        g.case_sensitive = fields.size() > 3 && fields[3].split(',').contains("cs");
        globs.push_back(g);
        return true;
    });
    return globs;
}

QString DesktopFiles_MatchGlobs(const std::vector<MimeGlob> &globs, const QString &file_name)
{
    // Points into the caller's vector, which does not change during the call.
    const MimeGlob *best = nullptr;
    for (const MimeGlob &g : globs) {
        // Only the literal-suffix form "*.ext" and whole names are matched:
        // the forms that decide a file's type by its name.
        bool match = false;
        const Qt::CaseSensitivity cs = g.case_sensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
        if (g.pattern.startsWith(QLatin1Char('*'))) {
            const QString suffix = g.pattern.mid(1);
            // "*.tar.gz" leaves the suffix ".tar.gz". A second wildcard in the rest rules the
            // pattern out, since endsWith would take it literally.
            match = !suffix.contains(QLatin1Char('*')) && !suffix.contains(QLatin1Char('?')) &&
                    !suffix.contains(QLatin1Char('[')) && file_name.endsWith(suffix, cs);
        } else {
            match = file_name.compare(g.pattern, cs) == 0;
        }
        // For "a.tar.gz" with "*.gz" and "*.tar.gz" both at weight 50, the second wins by 8
        // characters to 4. A full tie keeps the earlier glob.
        if (match && (!best || g.weight > best->weight ||
                      (g.weight == best->weight && g.pattern.size() > best->pattern.size())))
            best = &g;
    }
    return best ? best->type : QString();
}

QStringList DesktopFiles_DefaultApps(const QByteArray &data, const QString &type)
{
    QStringList apps;
    bool in_defaults = false;
    const QByteArray key = type.toUtf8();
    for_each_line(data, [&](const QByteArray &line) {
        if (line.startsWith('[')) {
            // Each header sets the flag anew, so a following group of another name switches the
            // matching off again.
            in_defaults = is_group(line, "[Default Applications]");
            return true;
        }
        const qsizetype eq = line.indexOf('=');
        // eq <= 0 covers both a line without '=' (-1) and one with nothing before it (0).
        if (!in_defaults || eq <= 0 || line.left(eq).trimmed() != key)
            return true;
        // The usual closing ';' yields an empty last piece, which the test below drops.
        for (const QByteArray &id : line.mid(eq + 1).split(';')) {
            const QByteArray t = id.trimmed();
            if (!t.isEmpty() && !t.contains('/') && apps.size() < kDesktopExecMaxArgs)
                apps << QString::fromUtf8(t);
        }
        // The first line for the type ends the scan; a later line with the same key is not merged
        // in.
        return false;
    });
    return apps;
}

bool DesktopFiles_ParseEntry(const QByteArray &data, DesktopEntry *entry)
{
    *entry = DesktopEntry();
    // seen stays true once the group has been met, which lets the next header of whatever name end
    // the scan.
    bool in_entry = false, seen = false;
    for_each_line(data, [&](const QByteArray &line) {
        if (line.startsWith('[')) {
            if (seen)
                return false;   // the group ended
            in_entry = is_group(line, "[Desktop Entry]");
            seen = in_entry;
            return true;
        }
        const qsizetype eq = line.indexOf('=');
        if (!in_entry || eq <= 0)
            return true;
        const QByteArray key = line.left(eq).trimmed();
        const QString value = QString::fromUtf8(line.mid(eq + 1).trimmed());
        // Keys compare whole, so a translated "Name[de]" or a commented "#Name" matches none of
        // these. A key given twice keeps its last value.
        if (key == "Name")
            entry->name = value;
        else if (key == "Exec")
            entry->exec = value;
        else if (key == "Type")
            entry->type = value;
        else if (key == "Hidden")
            entry->hidden = value == QLatin1String("true");
        return true;
    });
    return seen;
}

bool DesktopFiles_ExecArguments(const QString &exec, const QString &path, QStringList *argv)
{
    // argv is filled only on the last step, so it stays empty whenever the answer is false.
    argv->clear();
    QStringList words;
    QString word;
    // in_word is kept apart from the word's text so that a quoted empty string still yields an
    // argument.
    bool in_word = false, quoted = false, has_file = false;
    for (qsizetype i = 0; i < exec.size(); i++) {
        const QChar c = exec[i];
        // Inside quotes blanks and '%' are plain text, and a backslash takes the next character as
        // it is.
        if (quoted) {
            if (c == u'"') {
                quoted = false;
            } else if (c == u'\\' && i + 1 < exec.size()) {
                word += exec[++i];
            } else {
                word += c;
            }
            continue;
        }
        if (c == u' ' || c == u'\t') {
            if (in_word)
                words << word;
            word.clear();
            in_word = false;
            continue;
        }
        if (c == u'"') {
            in_word = true;
            quoted = true;
        } else if (c == u'%' && i + 1 < exec.size()) {
            const QChar code = exec[++i];
            if (code == u'%') {
                in_word = true;
                word += u'%';
            } else if (code == u'f' || code == u'F' || code == u'u' || code == u'U') {
                in_word = true;
                // The file goes in as it is: nothing after this reads it.
                word += path;
                has_file = true;
            }
            // Other field codes (%i %c %k and the deprecated ones) give nothing.
        } else {
            in_word = true;
            word += c;
        }
        if (words.size() > kDesktopExecMaxArgs)
            return false;
    }
    if (quoted)
        return false;
    if (in_word)
        words << word;
    // Checked before the path is appended: an Exec of only "%i" yields no words, and the file
    // would otherwise become the program.
    if (words.isEmpty() || words[0].isEmpty())
        return false;
    if (!has_file)
        words << path;
    // Repeated because the appended path may have pushed the list over the limit.
    if (words.isEmpty() || words[0].isEmpty() || words.size() > kDesktopExecMaxArgs)
        return false;
    *argv = words;
    return true;
}

bool DesktopFiles_Read(const QString &path, QByteArray *data)
{
    data->clear();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() > kDesktopFileMaxBytes)
        return false;
    *data = f.read(kDesktopFileMaxBytes + 1);
    // One byte more than the limit was asked for, so a file that grew after the size check, or
    // reported too small a size, is still refused.
    return data->size() <= kDesktopFileMaxBytes;
}
