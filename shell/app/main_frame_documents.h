// main_frame_documents.h: the main frame as the document operations see it.
//
// CMainFrameDocuments reaches CMainFrame through its public operations:
// its tabs and their engine windows, navigation of the active tab, new
// tabs, the address box, the message box and the display forms of
// addresses. The frame owns one (CMainFrame::Documents).
#pragma once

#include "shell/host/document_ops.h"

class CMainFrame;

class CMainFrameDocuments : public CDocumentSite {
public:
    explicit CMainFrameDocuments(CMainFrame *frame) : frame_(frame) {}
    CBrowserHost *Host() override;
    int TabCount() override;
    BrowserWindow *TabWindow(int index) override;
    bool HasActiveTab() override;
    BrowserWindow *ActiveWindow() override;
    void NavigateActive(const QByteArray &url) override;
    bool OpenNewTab() override;
    void ClearAddressBox() override;
    void ResetAddressBox() override;
    void SetAddressText(const QByteArray *url) override;
    int MessageBox(const QString &text, const QString &caption, int style) override;
    void Beep() override;
    void SetWaitCursor(bool on) override;
    QString DisplayUrl(const QByteArray &url) override;
    QString DecodeIdnUrl(const QString &url) override;
    // Beeps so far (a test reads them: the offscreen platform has no sound).
    int beeps = 0;

private:
    CMainFrame *frame_;
};
