// python_server.h: Python's http.server on loopback for the shell tests.
//
// Serves a folder on an ephemeral port of 127.0.0.1 and keeps the
// request lines it logged ("GET /path HTTP/1.1"). Python's server labels
// files by their extension (mimetypes); a test that needs another type
// names its files for it.
#pragma once

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include "shell/host/qt_wait.h"

class PythonServer {
public:
    ~PythonServer() { Stop(); }
    // Starts the server on the folder: false when python cannot run it.
    // `types` maps endings of the served path ("" for a name without an
    // extension, ".PFX", "plain/cert.PFX") to the media types served for
    // them, the longest ending first, before Python's own guesses.
    bool Start(const QString &folder, const QString &types_json = QStringLiteral("{}"))
    {
        static const char script[] =
            "import functools,http.server,json,sys\n"
            "class H(http.server.SimpleHTTPRequestHandler):\n"
            "    types = json.loads(sys.argv[2])\n"
            "    def guess_type(self, path):\n"
            "        import os\n"
            "        for end in sorted(self.types, key=len, reverse=True):\n"
            "            if end and path.endswith(end):\n"
            "                return self.types[end]\n"
            "        if '' in self.types and not os.path.splitext(path)[1]:\n"
            "            return self.types['']\n"
            "        return super().guess_type(path)\n"
            "s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), functools.partial(H, directory=sys.argv[1]))\n"
            "print('port %d' % s.server_address[1], flush=True)\n"
            "s.serve_forever()\n";
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral("-u"), QStringLiteral("-c"), QString::fromLatin1(script), folder, types_json});
        if (!process_.waitForStarted())
            return false;
        QRegularExpression port_line(QStringLiteral("port (\\d+)"));
        return RunUntil([&] {
            Read();
            QRegularExpressionMatch m = port_line.match(QString::fromLatin1(output_));
            if (m.hasMatch())
                port_ = m.captured(1).toInt();
            return port_ != 0 || process_.state() == QProcess::NotRunning;
        }, 20000) && port_ != 0;
    }
    void Stop()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    QString Url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1/").arg(port_) + path; }
    // The request lines logged so far ("GET /a.html HTTP/1.1").
    QStringList Requests()
    {
        Read();
        QStringList lines;
        static const QRegularExpression request(QStringLiteral("\"([A-Z]+ [^\"]*)\""));
        for (const QString &line : QString::fromLatin1(output_).split(QLatin1Char('\n'))) {
            QRegularExpressionMatch m = request.match(line);
            if (m.hasMatch())
                lines << m.captured(1);
        }
        return lines;
    }
    QProcess &Process() { return process_; }

private:
    void Read() { output_ += process_.readAll(); }
    QProcess process_;
    QByteArray output_;
    int port_ = 0;
};
