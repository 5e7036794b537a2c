// main_frame_sink.h: the main frame as the notification sink sees it.
//
// CMainFrameSink reaches CMainFrame through its public operations: its
// message box, its tabs (engine window, secure flag, remembered address),
// closing and opening tabs, the address box, the loading animation and
// indicator, the connect button and its commands. The page-changed mark,
// which the frame does not keep, is recorded as the recording stand-in
// records it. The application object hands it to the host with
// CBrowserHost::SetSinkFrame.
#pragma once

#include "shell/host/sink_frame.h"

class CMainFrame;

class CMainFrameSink : public CRecordingSinkFrame {
public:
    explicit CMainFrameSink(CMainFrame *frame) : frame_(frame) {}
    int ShowMessageBox(const QString &text, const QString &caption, int style) override;
    int TabCount() override;
    BrowserWindow *TabWindow(int index) override;
    int ActiveTabIndex() override;
    bool TabSecure(int index) override;
    void SetTabSecure(int index, bool secure) override;
    void SetTabSecurity(int index, int level) override;
    int AskServerCertificate(const QString &text, const QString &caption, CertList *chain) override;
    void ClearTabAddress(int index) override;
    void CloseTab(int index) override;
    void TabLoadStarted(int index) override;
    void ShowPageStatus(int index, const QString &text) override;
    void TabLoadEnded(int index) override;
    BrowserWindow *OpenTabWindow() override;
    void SelectTab(int index) override;
    void UpdateUrlBox() override;
    void SetUrlBoxText(const QByteArray &utf8) override;
    bool UrlBoxInUse() override;
    bool LoadingAnimationRunning() override;
    void StartLoadingAnimation() override;
    void UpdateLoadingIndicator(int state) override;
    void UpdateConnectButton() override;
    // Posted: the command runs from the frame's event loop.
    void PostCommand(int command) override;

private:
    CMainFrame *frame_;
};
