// sink_mail.cpp: mail links handed to the user's mail program.
//
// The program's command line is a template with the placeholders %to,
// %subject, %cc, %bcc and %body. The fields come from the page, so the
// template is split into its program and argument vector first and each
// placeholder is expanded inside its own argument: whatever a field holds
// (quotes, blanks, switches) stays one argument. The program is started
// directly, never through a shell.
#include <QProcess>

#include "resources/resources.h"
#include "shell/host/browser_host.h"
#include "shell/host/sink.h"
#include "shell/host/sink_frame.h"

namespace {

bool is_blank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

QString trim_start(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && is_blank(text[i]))
        i++;
    return text.mid(i);
}

// The argument templates: blank-separated, double quotes group (and are
// dropped); "" gives an empty argument.
QStringList split_arguments(const QString &text)
{
    QStringList out;
    QString current;
    bool in_argument = false, quoted = false;
    for (QChar c : text) {
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
            in_argument = true;
        } else if (is_blank(c) && !quoted) {
            if (in_argument)
                out << current;
            current.clear();
            in_argument = false;
        } else {
            current += c;
            in_argument = true;
        }
    }
    if (in_argument)
        out << current;
    return out;
}

// Each "%" followed by a keyword (matched as a prefix, in this order)
// becomes the field; any other "%" stays.
QString expand(const QString &text, const QString fields[5])
{
    static const char *const kKeywords[5] = {"to", "subject", "cc", "bcc", "body"};
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); i++) {
        if (text[i] != QLatin1Char('%')) {
            out += text[i];
            continue;
        }
        int match = -1;
        for (int k = 0; k < 5 && match < 0; k++)
            if (QStringView(text).mid(i + 1).startsWith(QLatin1String(kKeywords[k])))
                match = k;
        if (match < 0) {
            out += QLatin1Char('%');
            continue;
        }
        out += fields[match];
        i += (qsizetype)std::strlen(kKeywords[match]);
    }
    return out;
}

}  // namespace

bool Mail_BuildCommand(const QString &command_line, const QString &to, const QString &cc, const QString &bcc,
                       const QString &subject, const QString &body, QString *program, QStringList *arguments)
{
    QString text = trim_start(command_line);
    if (text.isEmpty())
        return false;
    QString rest;
    if (text[0] == QLatin1Char('"')) {
        qsizetype close = text.indexOf(QLatin1Char('"'), 1);
        if (close < 0)
            return false;
        *program = text.mid(1, close - 1);
        rest = text.mid(close + 1);
    } else {
        qsizetype blank = 0;
        while (blank < text.size() && !is_blank(text[blank]))
            blank++;
        *program = text.left(blank);
        rest = text.mid(blank);
    }
    if (program->isEmpty())
        return false;
    const QString fields[5] = {to, subject, cc, bcc, body};
    arguments->clear();
    for (const QString &argument : split_arguments(trim_start(rest)))
        *arguments << expand(argument, fields);
    return true;
}

int LaunchMailClient(const QString &command_line, const QString &to, const QString &cc, const QString &bcc,
                     const QString &subject, const QString &body)
{
    QString program;
    QStringList arguments;
    if (!Mail_BuildCommand(command_line, to, cc, bcc, subject, body, &program, &arguments))
        return 0;
    return QProcess::startDetached(program, arguments) ? 1 : 0;
}

int CBrowserHostSink::OpenMailLink(const QString &to, const QString &cc, const QString &bcc, const QString &subject,
                                   const QString &body)
{
    CSinkFrame *frame = Frame();
    if (Pref(HostPref::ConfirmAtMailOpen)) {
        QString text;
        if (cc.isEmpty() && bcc.isEmpty()) {
            text = Resources_String(45177);
        } else {
            text = Resources_String(45176) + QStringLiteral("\n--");
            if (!cc.isEmpty())
                text += QStringLiteral("\nCc:") + cc;
            if (!bcc.isEmpty())
                text += QStringLiteral("\nBcc:") + bcc;
        }
        if (frame->ShowMessageBox(text, Resources_String(45173), BOX_OKCANCEL | BOX_ICONQUESTION) != BOX_IDOK)
            return 0;
    }
    if (LaunchMailClient(PrefText(HostPrefText::UserMailCommandLine), to, cc, bcc, subject, body))
        return 1;
    frame->ShowMessageBox(Resources_String(45178), Resources_String(45175), BOX_ICONEXCLAMATION);
    return 0;
}
