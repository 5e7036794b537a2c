// sink_frame.cpp: the stand-ins of the sink's frame, dialogs and platform.
#include "shell/host/sink_frame.h"

#include <QCheckBox>
#include <QInputDialog>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

// Linear search through TabCount and TabWindow, giving the first match or -1. Null is turned away
// first because TabWindow may itself return null, and such a tab would otherwise count as a match.
int CSinkFrame::TabOfWindow(const BrowserWindow *window)
{
    if (!window)
        return -1;
    for (int i = 0, n = TabCount(); i < n; i++)
        if (TabWindow(i) == window)
            return i;
    return -1;
}

// ---------------------------------------------------------------- recording frame

int CRecordingSinkFrame::ShowMessageBox(const QString &text, const QString &caption, int style)
{
    // The box is recorded before answer_box runs, so the callback gets the stored entry and can
    // already find it in the list.
    boxes.push_back({text, caption, style});
    if (answer_box)
        return answer_box(boxes.back());
    // Only the low four bits choose the buttons; masking keeps higher style flags out of the
    // comparison. With no callback set, a yes/no box answers No and any other box OK.
    return (style & 0xF) == BOX_YESNO ? BOX_IDNO : BOX_IDOK;
}

BrowserWindow *CRecordingSinkFrame::TabWindow(int index)
{
    return index >= 0 && index < (int)tabs.size() ? tabs[(size_t)index].window : nullptr;
}

bool CRecordingSinkFrame::TabSecure(int index)
{
    return index >= 0 && index < (int)tabs.size() && tabs[(size_t)index].secure;
}

void CRecordingSinkFrame::SetTabSecure(int index, bool secure)
{
    if (index >= 0 && index < (int)tabs.size())
        tabs[(size_t)index].secure = secure;
}

void CRecordingSinkFrame::SetTabSecurity(int index, int level)
{
    if (index >= 0 && index < (int)tabs.size())
        tabs[(size_t)index].security = level;
    // Every level except PAGE_NOT_SECURE sets the secure flag. The call sits outside the range
    // test because SetTabSecure makes its own.
    SetTabSecure(index, level != PAGE_NOT_SECURE);
}

void CRecordingSinkFrame::ClearTabAddress(int index)
{
    if (index >= 0 && index < (int)tabs.size())
        tabs[(size_t)index].address_cleared = true;
}

void CRecordingSinkFrame::CloseTab(int index)
{
    // Logged before the range test, so a request with a bad index still shows up in the calls.
    calls << QStringLiteral("CloseTab %1").arg(index);
    if (index >= 0 && index < (int)tabs.size())
        tabs.erase(tabs.begin() + index);
    // Keeps the active index inside the shorter list: with three tabs and active 2, closing tab 2
    // leaves active 1. Closing the last tab leaves -1, which TabWindow answers with null.
    if (active >= (int)tabs.size())
        active = (int)tabs.size() - 1;
}

BrowserWindow *CRecordingSinkFrame::OpenTabWindow()
{
    calls << QStringLiteral("OpenTabWindow");
    // Without an open_tab callback, or when it returns null, no tab is added and the caller gets
    // null. A new tab goes to the end and does not become active; that takes SelectTab.
    BrowserWindow *window = open_tab ? open_tab() : nullptr;
    if (window)
        tabs.push_back(Tab{window});
    return window;
}

void CRecordingSinkFrame::SelectTab(int index)
{
    calls << QStringLiteral("SelectTab %1").arg(index);
    if (index >= 0 && index < (int)tabs.size())
        active = index;
}

void CRecordingSinkFrame::SetUrlBoxText(const QByteArray &utf8)
{
    calls << QStringLiteral("SetUrlBoxText ") + QString::fromUtf8(utf8);
}

void CRecordingSinkFrame::StartLoadingAnimation()
{
    calls << QStringLiteral("StartLoadingAnimation");
    animation_running = true;
}

void CRecordingSinkFrame::UpdateLoadingIndicator(int state)
{
    calls << QStringLiteral("UpdateLoadingIndicator %1").arg(state);
    // Only state 0 changes the flag; other states are just logged and do not restart the
    // animation.
    if (state == 0)
        animation_running = false;
}

// ---------------------------------------------------------------- message-box presenter

namespace {

// A box with the message, OK (and Cancel) and the check box that stops the page.
DialogAnswer run_box(const QString &message, bool cancel, const QString &check_text)
{
    QMessageBox box;
    box.setText(message);
    box.setStandardButtons(cancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok);
    auto *check = new QCheckBox(check_text);
    // The message box takes ownership of the check box, so it is not deleted here.
    box.setCheckBox(check);
    DialogAnswer answer;
    answer.button = box.exec() == QMessageBox::Ok ? BOX_IDOK : BOX_IDCANCEL;
    // A tick counts only together with OK; cancelling a confirm box discards it.
    answer.checked = answer.button == BOX_IDOK && check->isChecked();
    return answer;
}

}  // namespace

DialogAnswer CMessageBoxPresenter::ShowScriptAlertDialog(const QString &message)
{
    return run_box(message, false, QStringLiteral("Stop this page's scripts"));
}

DialogAnswer CMessageBoxPresenter::ShowConfirmDialog(const QString &message)
{
    return run_box(message, true, QStringLiteral("Stop this page's scripts"));
}

DialogAnswer CMessageBoxPresenter::ShowScriptPromptDialog(const QString &message, QString *text)
{
    QInputDialog dialog;
    dialog.setLabelText(message);
    dialog.setTextValue(*text);
    DialogAnswer answer;
    // The edited text is written back after a cancel too, so callers must test the button before
    // using it.
    answer.button = dialog.exec() == QDialog::Accepted ? BOX_IDOK : BOX_IDCANCEL;
    *text = dialog.textValue();
    return answer;
}

WindowChoiceAnswer CMessageBoxPresenter::RunWindowChoiceDialog(bool script)
{
    QMessageBox box;
    box.setText(QStringLiteral("The page wants to open a window."));
    QPushButton *fresh = box.addButton(QStringLiteral("New window"), QMessageBox::AcceptRole);
    QPushButton *current = box.addButton(QStringLiteral("Current window"), QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    auto *remember = new QCheckBox(QStringLiteral("Do not ask again"));
    box.setCheckBox(remember);
    QCheckBox *stop = nullptr;
    if (script) {
        // QMessageBox has room for one check box of its own, already taken by the first, so this
        // one is put into the layout with the box as its parent.
        stop = new QCheckBox(QStringLiteral("Stop this page's scripts"), &box);
        box.layout()->addWidget(stop);
    }
    box.exec();
    WindowChoiceAnswer answer;
    // Added buttons are told apart by pointer, not by the result of exec. Cancelling leaves button
    // and choice at their defaults.
    if (box.clickedButton() == fresh || box.clickedButton() == current) {
        answer.button = BOX_IDOK;
        answer.choice = box.clickedButton() == fresh ? 0 : 1;
    }
    // Both ticks are reported whichever button ended the box, unlike in run_box.
    answer.remember = remember->isChecked();
    answer.stop = stop && stop->isChecked();
    return answer;
}

// ---------------------------------------------------------------- recording platform

bool CRecordingPlatform::CheckConnection()
{
    calls << QStringLiteral("CheckConnection");
    return connected;
}

bool CRecordingPlatform::Connect()
{
    calls << QStringLiteral("Connect");
    // The outcome replaces the old state, so a failed attempt also makes later CheckConnection
    // calls return false.
    connected = connect_succeeds;
    return connected;
}

void CRecordingPlatform::Release(int a, int b) { calls << QStringLiteral("Release %1 %2").arg(a).arg(b); }

int CRecordingPlatform::RunConnectDialog()
{
    calls << QStringLiteral("ConnectDialog 229");
    return connect_dialog_answer;
}
