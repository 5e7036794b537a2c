// settings_choosers.cpp: the choosers' settings-program variants and CEditOnCombo.
#include "settings/settings_choosers.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QKeyEvent>

#include <memory>

#include "settings/settings_app.h"
#include "shell/features/dir_tree.h"
#include "shell/features/file_select_dialog.h"
#include "shell/features/file_utils.h"
#include "shell/features/folder_select_dialog.h"

namespace {
const char kStyleSheetFilter[] = "*.css";
}

int Settings_PlainMove(QWidget *parent, const QString &from, const QString &to)
{
    const QFileInfo target(to);
    const bool exists = target.exists() || target.isSymLink();
    if (exists && TreeMessageBox(parent, STR_NAME_EXISTS, STR_NAME_CAPTION,
                                 TREE_MB_OKCANCEL | TREE_MB_ICONQUESTION | TREE_MB_DEFBUTTON2) != TREE_IDOK)
        return TREE_IDCANCEL;
    // The existing target is replaced in the same step as the move, so a
    // failure leaves both entries.
    return RenameEntry(from, to, exists) ? TREE_IDOK : 0;
}

void Settings_InstallChooserVariants()
{
    SetTreeEntryMover(Settings_PlainMove);
    // The tree's message boxes have no owner but the active window.
    SetTreeMessageBox([](QWidget *, const QString &text, const QString &caption, int style) {
        return Settings_ShowMessageBox(text, caption, style);
    });
}

CFileSelectDialog *Settings_MakeStyleSheetChooser(const QString &initialPath, const QString &filterList,
                                                  QWidget *parent)
{
    (void)filterList;   // the settings program only ever browses for style sheets
    auto *dialog = new CFileSelectDialog(initialPath, QString::fromLatin1(kStyleSheetFilter), parent);
    dialog->SetResultPath(initialPath);
    return dialog;
}

QString Settings_BrowseStyleSheet(const QString &initialPath, const QString &filterList, QWidget *parent)
{
    std::unique_ptr<CFileSelectDialog> dialog(Settings_MakeStyleSheetChooser(initialPath, filterList, parent));
    if (dialog->exec() != QDialog::Accepted)
        return QString();
    return dialog->GetPath();
}

QString Settings_BrowseFolder(const QString &startFolder, QWidget *parent)
{
    // A start ending in a separator makes the chooser's result the chosen
    // folder itself.
    const QString start = startFolder.endsWith('/') ? startFolder : startFolder + '/';
    CFolderSelectDialog chooser(start, GetDrivesFolder(), false, parent);
    if (chooser.exec() != QDialog::Accepted)
        return QString();
    return chooser.ResultPath();
}

CEditOnCombo *CEditOnCombo::Subclass(QComboBox *combo)
{
    if (!combo)
        return nullptr;
    combo->setEditable(true);
    auto *edit = new CEditOnCombo(combo);
    combo->setLineEdit(edit);
    // The edit holds what is typed: the list completes nothing.
    combo->setCompleter(nullptr);
    return edit;
}

QComboBox *CEditOnCombo::Combo() const { return qobject_cast<QComboBox *>(parentWidget()); }

void CEditOnCombo::keyPressEvent(QKeyEvent *event)
{
    QComboBox *combo = Combo();
    // A key the combo box hands back to its edit part is the edit's own.
    if (forwarding_) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    const int key = event->key();
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    const bool updown = key == Qt::Key_Up || key == Qt::Key_Down;
    if (combo && enter) {
        QKeyEvent copy(event->type(), key, event->modifiers(), event->text());
        forwarding_ = true;
        QApplication::sendEvent(combo, &copy);
        forwarding_ = false;
        event->accept();
        return;
    }
    if (combo && updown && combo->view() && combo->view()->isVisible()) {
        // The open list moves its current item.
        QKeyEvent copy(event->type(), key, event->modifiers(), event->text());
        forwarding_ = true;
        QApplication::sendEvent(combo, &copy);
        forwarding_ = false;
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
    // With the list closed the keys stay in the edit: they do not reach
    // the combo box, which would change its item.
    if (updown)
        event->accept();
}
