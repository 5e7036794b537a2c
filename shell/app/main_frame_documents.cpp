// main_frame_documents.cpp: the main frame's side of the document operations.
#include "shell/app/main_frame_documents.h"

#include <QApplication>
#include <QCursor>

#include "shell/app/browser_pref.h"
#include "shell/app/main_frame.h"
#include "shell/host/browser_host.h"

// Every engine host the frame runs with is a CBrowserHost.
CBrowserHost *CMainFrameDocuments::Host() { return static_cast<CBrowserHost *>(frame_->Host()); }

int CMainFrameDocuments::TabCount() { return frame_->TabCount(); }

BrowserWindow *CMainFrameDocuments::TabWindow(int index)
{
    CBrowserTab *tab = frame_->Tab(index);
    return tab ? tab->window : nullptr;
}

bool CMainFrameDocuments::HasActiveTab() { return frame_->GetActiveTab() != nullptr; }

BrowserWindow *CMainFrameDocuments::ActiveWindow()
{
    CBrowserTab *tab = frame_->GetActiveTab();
    return tab ? tab->window : nullptr;
}

void CMainFrameDocuments::NavigateActive(const QByteArray &url)
{
    CBrowserTab *tab = frame_->GetActiveTab();
    if (!tab)
        return;
    tab->url = QString::fromUtf8(url);
    frame_->NavigateActiveTab(tab->window, url);
}

bool CMainFrameDocuments::OpenNewTab() { return frame_->OpenNewTab() != nullptr; }

void CMainFrameDocuments::ClearAddressBox()
{
    if (frame_->AddressBox())
        frame_->AddressBox()->SetText(QString());
}

void CMainFrameDocuments::ResetAddressBox() { frame_->ResetUrlBox(); }

void CMainFrameDocuments::SetAddressText(const QByteArray *url)
{
    QByteArray none;
    frame_->SetUrlBoxText(url ? url : &none);
}

int CMainFrameDocuments::MessageBox(const QString &text, const QString &caption, int style)
{
    return frame_->ShowMessageBox(text, caption, style);
}

void CMainFrameDocuments::Beep()
{
    beeps++;
    QApplication::beep();
}

void CMainFrameDocuments::SetWaitCursor(bool on)
{
    if (on)
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    else
        QApplication::restoreOverrideCursor();
}

QString CMainFrameDocuments::DisplayUrl(const QByteArray &url)
{
    CBrowserPref *pref = frame_->Pref();
    return DecodeUrlForDisplay(url, pref && pref->fUseIDN, pref ? pref->SavedArchCharset : -1);
}

QString CMainFrameDocuments::DecodeIdnUrl(const QString &url) { return frame_->DecodeIdnUrl(url); }
