// main_frame_documents.cpp: the main frame's side of the document operations.
#include "shell/app/main_frame_documents.h"

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QUrl>

#include "shell/app/browser_pref.h"
#include "shell/app/main_frame.h"
#include "shell/app/small_dialogs.h"
#include "shell/host/browser_host.h"

// Every engine host the frame runs with is a CBrowserHost.
CBrowserHost *CMainFrameDocuments::Host() { return static_cast<CBrowserHost *>(frame_->Host()); }

int CMainFrameDocuments::TabCount() { return frame_->TabCount(); }

// An index for which the frame returns no tab gives null, so callers must test the result before
// using the window.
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

// With no active tab nothing is changed and the answer is NoWindow. Otherwise the tab takes the
// new address before the load starts and keeps it whatever status the load returns.
HostLoadStatus CMainFrameDocuments::NavigateActive(const QByteArray &url)
{
    CBrowserTab *tab = frame_->GetActiveTab();
    if (!tab)
        return HostLoadStatus::NoWindow;
    tab->url = QString::fromUtf8(url);
    return frame_->NavigateActiveTab(tab->window, url);
}

bool CMainFrameDocuments::OpenNewTab() { return frame_->OpenNewTab() != nullptr; }

void CMainFrameDocuments::ClearAddressBox()
{
    if (frame_->AddressBox())
        frame_->AddressBox()->SetText(QString());
}

void CMainFrameDocuments::ResetAddressBox() { frame_->ResetUrlBox(); }

// A null url means an empty box. The frame is handed the address of a local empty array instead,
// so it gets a non-null pointer, but one that is good only during this call.
void CMainFrameDocuments::SetAddressText(const QByteArray *url)
{
    QByteArray none;
    frame_->SetUrlBoxText(url ? url : &none);
}

int CMainFrameDocuments::MessageBox(const QString &text, const QString &caption, int style)
{
    return frame_->ShowMessageBox(text, caption, style);
}

// The count goes up even where the platform makes no sound.
void CMainFrameDocuments::Beep()
{
    beeps++;
    QApplication::beep();
}

// Qt keeps override cursors on a stack, so each call with true needs its own call with false.
// After two calls with true, one with false still leaves the wait cursor showing.
void CMainFrameDocuments::SetWaitCursor(bool on)
{
    if (on)
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    else
        QApplication::restoreOverrideCursor();
}

// Without preferences the address is decoded with IDN off and -1 as the character set.
QString CMainFrameDocuments::DisplayUrl(const QByteArray &url)
{
    CBrowserPref *pref = frame_->Pref();
    return DecodeUrlForDisplay(url, pref && pref->fUseIDN, pref ? pref->SavedArchCharset : -1);
}

QString CMainFrameDocuments::DecodeIdnUrl(const QString &url) { return frame_->DecodeIdnUrl(url); }

// Stopping only sets the frame's stop flag, so this turns false right after StopDownloadAnimation,
// even while the animation object still exists.
bool CMainFrameDocuments::DownloadAnimationRunning()
{
    return frame_->DownloadAnimation() != nullptr && !frame_->DownloadStop();
}

void CMainFrameDocuments::StartDownloadAnimation() { frame_->StartDownloadAnimation(); }

void CMainFrameDocuments::StopDownloadAnimation() { frame_->SetDownloadStop(true); }

void CMainFrameDocuments::LeaveFullScreen() { (void)frame_->LeaveFullScreen(); }

// The choice is made anew on each call, so a change of features or of SetDialogs takes effect at
// the next one. The result is not null, because own_dialogs_ is the last resort, and the caller
// does not own it.
CDownloadDialogs *CMainFrameDocuments::Dialogs()
{
    if (dialogs_)
        return dialogs_;
    FrameFeatures *features = frame_->Features();
    CDownloadDialogs *theirs = features ? features->DownloadDialogs() : nullptr;
    return theirs ? theirs : &own_dialogs_;
}

// Missing preferences count as a yes, so the user is asked rather than skipped.
bool CMainFrameDocuments::ConfirmAtLaunch()
{
    CBrowserPref *pref = frame_->Pref();
    return !pref || pref->ConfirmAtLaunch != 0;
}

// ---- The frame's download dialogs

// The browser features' import dialog, with the file as a download.
void CFrameDownloadDialogs::RunCertImport(const QString &path) { frame_->Features()->RunCertImport(path); }

int CFrameDownloadDialogs::RunFileAction(const QString &text, const QString &application, const QString &file,
                                         bool *stop_asking)
{
    // The dialog is modal, and its check box is read after it closes. A ticked box counts only if
    // the dialog was not cancelled: ticked and then cancelled gives false in stop_asking, which is
    // written either way.
    CFileActionDialog dialog(text, application, file, frame_);
    int end = dialog.DoModal();
    *stop_asking = end != KIT_IDCANCEL && dialog.check;
    return end;
}

// Without the browser features no application is registered for a file.
bool CFrameDownloadDialogs::OpenWithExternalApp(const QString &, QString *application)
{
    application->clear();
    return false;
}

bool CFrameDownloadDialogs::ShellOpen(const QString &path)
{
    // fromLocalFile takes the path literally, so a # or % in a file name stays part of the name
    // instead of being read as URL syntax.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void CFrameFeatures::Search(int engine, const QString &text) { SubmitSearchInNewTab(frame_->Documents(), engine, text); }

// The leading :: is needed: inside the class the plain name finds this one-argument method and
// hides the free function.
bool CFrameFeatures::OpenSavedPage(const QString &path) { return ::OpenSavedPage(frame_->Documents(), path); }

// The caller owns the result, which keeps a plain pointer to the frame, so the frame must outlive
// it.
std::unique_ptr<FrameFeatures> MakeFrameFeatures(CMainFrame *frame) { return std::make_unique<CFrameFeatures>(frame); }
