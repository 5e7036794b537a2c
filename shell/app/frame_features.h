// frame_features.h: what the main frame asks of the browser features.
//
// The auto-cruise manager, the connection manager and its dialog, the
// certificate and save-to-folder dialogs, search submission, the download
// list, the open-item sheets, internet shortcuts and saved pages belong to
// the features. Until they are built, FrameFeatures stands in for them:
// every operation notes its call in Trace() and answers as a feature that
// has nothing would (no entries, no connection, a failed read). Tests
// derive from it to script answers.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

struct CertList;
class CDownloadDialogs;

struct AutoCruiseEntry {
    QString name;
    QString url;
};

class FrameFeatures {
public:
    virtual ~FrameFeatures() = default;

    // Auto-cruise manager.
    virtual std::vector<AutoCruiseEntry> AutoCruiseEntries() { return {}; }
    virtual void RunAutoCruise(int mode0, int mode1) { Note(QStringLiteral("AutoCruise.Run %1 %2").arg(mode0).arg(mode1)); }
    virtual void ShowAutoCruiseSettings() { Note(QStringLiteral("AutoCruise.ShowSettings")); }
    virtual void SetOfflineMode(bool offline) { Note(QStringLiteral("AutoCruise.SetOfflineMode %1").arg(offline)); }
    virtual void RunAutoCruiseAtStart() { Note(QStringLiteral("RunAutoCruiseAtStart")); }

    // Connection manager: ConnectTestUrl maps its test address to a
    // destination; Connect answers 0 when connected.
    virtual bool ConnectTestUrl(int mode) { Note(QStringLiteral("Connection.ConnectTestUrl %1").arg(mode)); return false; }
    virtual bool CheckConnection() { return false; }
    virtual bool ReleaseConnection() { Note(QStringLiteral("Connection.Release")); return false; }
    virtual int Connect() { Note(QStringLiteral("Connection.Connect")); return -1; }
    // The connecting dialog: IDOK (1) or IDCANCEL (2).
    virtual int ConnectDialog() { Note(QStringLiteral("ConnectDialog")); return 2; }

    // Dialogs.
    virtual void ShowCertificateDialog(CertList *) { Note(QStringLiteral("ShowCertificateDialog 163")); }
    virtual void SaveToFolderDialog(const QString &image_url) { Note(QStringLiteral("SaveToFolderDialog ") + image_url); }
    virtual void ShowOpenItemSheet(int page) { Note(QStringLiteral("ShowOpenItemSheet %1").arg(page)); }
    // The save-as and download dialogs of downloads: null, the frame's own.
    virtual CDownloadDialogs *DownloadDialogs() { return nullptr; }

    // Search submission with the engine's index and the text.
    virtual void Search(int engine, const QString &text) { Note(QStringLiteral("Search %1 ").arg(engine) + text); }
    // Finds the text in the active page (flags: 1 forward, 2 ignore case):
    // above 0 when found.
    virtual int FindInPage(const QString &text, int flags) { Note(QStringLiteral("FindInPage %1 ").arg(flags) + text); return 0; }
    // The download list: a download of `url` from the page at `referrer`.
    virtual void RegisterDownload(const QString &url, const QString &referrer)
    {
        Note(QStringLiteral("RegisterDownload ") + url + QStringLiteral(" from ") + referrer);
    }

    // Reads an internet shortcut's address: false when it cannot.
    virtual bool ReadInternetShortcut(const QString &path, QString *) { Note(QStringLiteral("ReadInternetShortcut ") + path); return false; }
    // Opens a saved web archive in the active tab: false when it cannot.
    virtual bool OpenSavedPage(const QString &path) { Note(QStringLiteral("OpenSavedPage ") + path); return false; }

    const QStringList &Trace() const { return trace_; }
    void ClearTrace() { trace_.clear(); }

protected:
    void Note(const QString &call) { trace_.push_back(call); }

private:
    QStringList trace_;
};
