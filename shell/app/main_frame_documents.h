// main_frame_documents.h: the main frame as the document operations see it.
//
// CMainFrameDocuments reaches CMainFrame through its public operations:
// its tabs and their engine windows, navigation of the active tab, new
// tabs, the address box, the message box and the display forms of
// addresses. The frame owns one (CMainFrame::Documents).
#pragma once

#include <memory>

#include "shell/app/document_ops.h"
#include "shell/app/frame_features.h"
#include "shell/host/host_downloads.h"

class CMainFrame;

// The dialogs and services the downloads use, as the frame has them: the
// file-action dialog (254) and opening a file with the desktop
// (QDesktopServices, never a shell line). The save-as and download
// dialogs and the applications registered for files are the browser
// features' (CFeatureDownloadDialogs in shell/features/downloads.h, which
// the program installs); here they answer as cancelled and as no
// application. The certificate import and file-selection dialogs are not
// built yet: they answer as cancelled (nothing is saved or imported).
class CFrameDownloadDialogs : public CDownloadDialogs {
public:
    explicit CFrameDownloadDialogs(CMainFrame *frame) : frame_(frame) {}
    int RunSaveAs(const QString &, int32_t, int64_t, SaveAsChoice *) override { return 2; }
    int RunDownload(const QString &, int64_t) override { return 0; }
    void RunCertImport(const QString &path) override;
    int RunFileSelect(QString *) override { return 0; }
    int RunFileAction(const QString &text, const QString &application, const QString &file,
                      bool *stop_asking) override;
    bool OpenWithExternalApp(const QString &path, QString *application) override;
    bool ShellOpen(const QString &path) override;

private:
    CMainFrame *frame_;
};

class CMainFrameDocuments : public CDocumentSite {
public:
    explicit CMainFrameDocuments(CMainFrame *frame) : frame_(frame), own_dialogs_(frame) {}
    CBrowserHost *Host() override;
    int TabCount() override;
    BrowserWindow *TabWindow(int index) override;
    bool HasActiveTab() override;
    BrowserWindow *ActiveWindow() override;
    HostLoadStatus NavigateActive(const QByteArray &url) override;
    bool OpenNewTab() override;
    void ClearAddressBox() override;
    void ResetAddressBox() override;
    void SetAddressText(const QByteArray *url) override;
    int MessageBox(const QString &text, const QString &caption, int style) override;
    void Beep() override;
    void SetWaitCursor(bool on) override;
    QString DisplayUrl(const QByteArray &url) override;
    QString DecodeIdnUrl(const QString &url) override;
    bool DownloadAnimationRunning() override;
    void StartDownloadAnimation() override;
    void StopDownloadAnimation() override;
    void LeaveFullScreen() override;
    bool ConfirmAtLaunch() override;
    CDownloadDialogs *Dialogs() override;
    // Replaces the dialogs (null: the features', else the frame's own).
    void SetDialogs(CDownloadDialogs *dialogs) { dialogs_ = dialogs; }
    // Beeps so far (a test reads them: the offscreen platform has no sound).
    int beeps = 0;

private:
    CMainFrame *frame_;
    CFrameDownloadDialogs own_dialogs_;
    CDownloadDialogs *dialogs_ = nullptr;
};

// The features the frame has of its own: searches open in a new tab and
// saved pages open in the active tab through the document operations; the
// rest answer as FrameFeatures does until their features are built.
class CFrameFeatures : public FrameFeatures {
public:
    explicit CFrameFeatures(CMainFrame *frame) : frame_(frame) {}
    void Search(int engine, const QString &text) override;
    bool OpenSavedPage(const QString &path) override;

private:
    CMainFrame *frame_;
};

std::unique_ptr<FrameFeatures> MakeFrameFeatures(CMainFrame *frame);
