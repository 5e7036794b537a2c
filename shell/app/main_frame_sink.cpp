// main_frame_sink.cpp: the main frame's side of the notification sink.
#include "shell/app/main_frame_sink.h"

#include <QMetaObject>
#include <QPointer>

#include "shell/app/main_frame.h"

int CMainFrameSink::ShowMessageBox(const QString &text, const QString &caption, int style)
{
    return frame_->ShowMessageBox(text, caption, style);
}

int CMainFrameSink::TabCount() { return frame_->TabCount(); }

BrowserWindow *CMainFrameSink::TabWindow(int index)
{
    CBrowserTab *tab = frame_->Tab(index);
    return tab ? tab->window : nullptr;
}

int CMainFrameSink::ActiveTabIndex() { return frame_->Tab(frame_->ActiveTabIndex()) ? frame_->ActiveTabIndex() : -1; }

bool CMainFrameSink::TabSecure(int index)
{
    CBrowserTab *tab = frame_->Tab(index);
    return tab && tab->secure;
}

void CMainFrameSink::SetTabSecure(int index, bool secure)
{
    if (CBrowserTab *tab = frame_->Tab(index)) {
        tab->secure = secure;
        frame_->UpdateSecurityButton();
        (void)frame_->UpdateSslIcon();
    }
}

void CMainFrameSink::SetTabSecurity(int index, int level)
{
    if (CBrowserTab *tab = frame_->Tab(index))
        tab->exception = level == PAGE_SECURE_EXCEPTION;
    SetTabSecure(index, level != PAGE_NOT_SECURE);
}

int CMainFrameSink::AskServerCertificate(const QString &text, const QString &caption, CertList *chain)
{
    return frame_->AskServerCertificate(text, caption, chain) == IDYES ? BOX_IDYES : BOX_IDNO;
}

void CMainFrameSink::ClearTabAddress(int index)
{
    if (CBrowserTab *tab = frame_->Tab(index)) {
        tab->url.clear();
        tab->document_url.clear();
    }
}

void CMainFrameSink::CloseTab(int index)
{
    if (frame_->Tab(index))
        frame_->CloseTab(index);
}

void CMainFrameSink::TabLoadStarted(int index)
{
    if (CBrowserTab *tab = frame_->Tab(index))
        tab->OnLoadStart();
    frame_->UpdateTabStrip();
    frame_->UpdateTitle();
}

void CMainFrameSink::ShowPageStatus(int index, const QString &text)
{
    if (CBrowserTab *tab = frame_->Tab(index))
        tab->ShowStatus(text);
}

void CMainFrameSink::TabLoadEnded(int index)
{
    if (CBrowserTab *tab = frame_->Tab(index))
        tab->OnLoadEnd();
    frame_->UpdateTabStrip();
    frame_->UpdateTitle();
}

BrowserWindow *CMainFrameSink::OpenTabWindow()
{
    CBrowserTab *tab = frame_->OpenNewTab();
    return tab ? tab->window : nullptr;
}

void CMainFrameSink::SelectTab(int index) { frame_->SelectTab(index); }

void CMainFrameSink::UpdateUrlBox() { frame_->UpdateUrlBox(true); }

void CMainFrameSink::SetUrlBoxText(const QByteArray &utf8) { frame_->SetUrlBoxText(&utf8); }

bool CMainFrameSink::UrlBoxInUse() { return frame_->AddressBoxFocus(); }

bool CMainFrameSink::LoadingAnimationRunning() { return frame_->LoadingAnimation() != nullptr; }

void CMainFrameSink::StartLoadingAnimation() { frame_->StartLoadingAnimation(); }

void CMainFrameSink::UpdateLoadingIndicator(int state) { frame_->UpdateLoadingIndicator(state); }

void CMainFrameSink::UpdateConnectButton() { frame_->UpdateConnectButton(); }

void CMainFrameSink::PostCommand(int command)
{
    QPointer<CMainFrame> frame = frame_;
    QMetaObject::invokeMethod(
        frame_,
        [frame, command] {
            if (frame)
                frame->OnCommand(command);
        },
        Qt::QueuedConnection);
}
