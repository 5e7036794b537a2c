// settings_choosers.h: the settings program's ways with the shared folder
// tree and choosers, and the edit part of a combo box that hands Enter and
// list moves to its combo box.
//
// The style-sheet browse always lists folders and "*.css" files. The
// tree's moves are plain: no bookmark companions go along; an existing
// target is replaced only after the question, in one step that leaves
// both entries when it fails.
#pragma once

#include <QLineEdit>
#include <QString>

class QComboBox;
class QWidget;

// Starts the choosers in the settings program's ways (once, at start).
void Settings_InstallChooserVariants();
// The tree's Move in the settings program: TREE_IDOK, TREE_IDCANCEL or 0.
int Settings_PlainMove(QWidget *parent, const QString &from, const QString &to);

// The style-sheet browse: opens the file chooser on "*.css" whatever
// `filterList` says, with `initialPath` in its path box. The chosen path,
// or an empty text when cancelled.
class CFileSelectDialog;
CFileSelectDialog *Settings_MakeStyleSheetChooser(const QString &initialPath, const QString &filterList,
                                                  QWidget *parent);
QString Settings_BrowseStyleSheet(const QString &initialPath, const QString &filterList, QWidget *parent);

// The folder browse: the folder chooser over the whole device, opened at
// `startFolder`. The chosen folder, or an empty text when cancelled.
QString Settings_BrowseFolder(const QString &startFolder, QWidget *parent);

// The edit part of a combo box: Enter goes to the combo box; Up and Down
// go to it while its list is open and stay in the edit while it is closed.
// What is typed stays as typed (the list does not complete it).
class CEditOnCombo : public QLineEdit {
public:
    explicit CEditOnCombo(QWidget *parent = nullptr) : QLineEdit(parent) {}
    // Puts a CEditOnCombo in as the edit part of an editable combo box.
    static CEditOnCombo *Subclass(QComboBox *combo);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QComboBox *Combo() const;
    bool forwarding_ = false;
};
