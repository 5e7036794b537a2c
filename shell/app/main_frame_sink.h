// main_frame_sink.h: the main frame as the notification sink sees it.
//
// CMainFrameSink reaches CMainFrame through its public operations: its
// message box, its tabs (engine window, secure flag, remembered address),
// closing and opening tabs and its commands. The frame operations that do
// not exist yet (the address box following the engine, the loading
// animation and indicator, the connect button) are recorded as the
// recording stand-in records them. The application object hands it to the
// host with CBrowserHost::SetSinkFrame.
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
    void ClearTabAddress(int index) override;
    void CloseTab(int index) override;
    void RefreshTabTitles() override;
    BrowserWindow *OpenTabWindow() override;
    // Posted: the command runs from the frame's event loop.
    void PostCommand(int command) override;

private:
    CMainFrame *frame_;
};
