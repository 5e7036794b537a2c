// edit_commands.cpp: cut, copy, paste and select all on what has the
// focus (one of the frame's three boxes, any edit control, else the page
// of the active tab), and the copy of the context menu's link address.
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "engine/core/browser_window.h"
#include "engine/core/engine_interface.h"
#include "shell/app/main_frame.h"
#include "shell/host/browser_host_base.h"

namespace {

// The longest class name read when looking for an edit control.
constexpr int kClassNameLimit = 260;

// The three typed casts come first because each class reports its selection differently. Any other
// widget is asked for a property by name.
bool HasSelection(QWidget *w)
{
    if (auto *line = qobject_cast<QLineEdit *>(w))
        return line->hasSelectedText();
    if (auto *plain = qobject_cast<QPlainTextEdit *>(w))
        return plain->textCursor().hasSelection();
    if (auto *rich = qobject_cast<QTextEdit *>(w))
        return rich->textCursor().hasSelection();
    // A widget without this property gives an invalid variant, which reads as false, so cut and
    // copy stay disabled for it.
    return w->property("hasSelectedText").toBool();
}

QString TextOf(QWidget *w)
{
    if (auto *line = qobject_cast<QLineEdit *>(w))
        return line->text();
    if (auto *plain = qobject_cast<QPlainTextEdit *>(w))
        return plain->toPlainText();
    if (auto *rich = qobject_cast<QTextEdit *>(w))
        return rich->toPlainText();
    return w->property("text").toString();
}

bool ClipboardHasText()
{
    QClipboard *clipboard = QApplication::clipboard();
    return clipboard && !clipboard->text().isEmpty();
}

}  // namespace

// Finds what the edit commands act on. Both outputs are reset first, so on false the target is
// null and callers must test the result before using it. is_box is set only for the frame's three
// boxes.
bool CMainFrame::FocusedEditTarget(QWidget **target, bool *is_box) const
{
    *target = nullptr;
    *is_box = false;
    QWidget *focus = QApplication::focusWidget();
    if (!focus)
        return false;
    for (QComboBox *box : std::initializer_list<QComboBox *>{address_box_, find_box_, search_text_}) {
        // The focus may sit on the combo box or on a direct child such as its line edit, so both
        // are compared. The line edit is preferred as target because it has the selection and the
        // cut, copy and paste slots.
        if (box && (focus == box || focus->parentWidget() == box)) {
            *target = box->lineEdit() ? static_cast<QWidget *>(box->lineEdit()) : box;
            *is_box = true;
            return true;
        }
    }
    // Matches the run-time class name, not the inheritance: "QLineEdit" becomes "QLINEEDIT", which
    // contains "EDIT". A class whose own name lacks it is treated as no edit control.
    QString name = QString::fromLatin1(focus->metaObject()->className()).left(kClassNameLimit).toUpper();
    if (name.contains(QLatin1String("EDIT"))) {
        *target = focus;
        return true;
    }
    return false;
}

bool CMainFrame::EditCommandEnabled(int command)
{
    QWidget *target = nullptr;
    bool is_box = false;
    bool control = FocusedEditTarget(&target, &is_box);
    CBrowserTab *tab = GetActiveTab();
    BrowserWindow *window = tab ? tab->window : nullptr;
    switch (command) {
    // The test of control must stay on the left, since target is null without it.
    case CMD_CUT: return control && HasSelection(target);
    case CMD_COPY:
        if (control)
            return HasSelection(target);
        return window && Engine_HasSelection(window);
    case CMD_PASTE: return control && ClipboardHasText();
    // Without an edit control the command is enabled even when there is no tab; OnEditCommand then
    // does nothing.
    case CMD_SELECT_ALL: return control ? !TextOf(target).isEmpty() : true;
    default: return false;
    }
}

// Looks up the focus again and does not ask EditCommandEnabled, so each case repeats the checks it
// depends on.
void CMainFrame::OnEditCommand(int command)
{
    QWidget *target = nullptr;
    bool is_box = false;
    bool control = FocusedEditTarget(&target, &is_box);
    CBrowserTab *tab = GetActiveTab();
    BrowserWindow *window = tab ? tab->window : nullptr;
    switch (command) {
    case CMD_CUT:
        if (control)
            QMetaObject::invokeMethod(target, "cut");
        return;
    case CMD_COPY:
        if (control) {
            QMetaObject::invokeMethod(target, "copy");
        } else if (window && host_ && Engine_HasSelection(window)) {
            // Text only: no markup of the page goes with it.
            QString text = host_->GetSelectionText(window);
            // An empty result leaves the clipboard's present content alone.
            if (!text.isEmpty())
                QApplication::clipboard()->setText(text);
        }
        return;
    case CMD_PASTE: {
        if (!control)
            return;
        auto *line = qobject_cast<QLineEdit *>(target);
        // setText replaces the field's content where paste would insert at the cursor: a field
        // holding "abc" with "xyz" on the clipboard ends as "xyz". The three boxes are excluded
        // and always paste normally.
        if (!is_box && line && line->echoMode() != QLineEdit::Normal) {
            // A password field takes the clipboard's text whole.
            QString text = QApplication::clipboard()->text();
            if (!text.isEmpty())
                line->setText(text);
            return;
        }
        QMetaObject::invokeMethod(target, "paste");
        return;
    }
    case CMD_SELECT_ALL:
        if (control)
            QMetaObject::invokeMethod(target, "selectAll");
        else if (window && host_)
            host_->SelectAll(window);
        return;
    default: return;
    }
}
