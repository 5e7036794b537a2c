// save_as.h: where a download goes: the save-as dialog.
//
// The person picks a location and a folder in the folder tree and types a
// file name. The name is checked (not blank, ".", "..", no \ / : * ? < > |
// " or NUL), the location's free space is compared with a known size, and
// an existing file of that name is set aside, after asking, under a backup
// name in the same folder: "_" + name when nothing has that name, else a
// unique name made by mkstemp. The caller gets the target path and the
// backup path (empty when nothing was set aside); the download deletes the
// backup after a whole transfer and moves it back otherwise. The menu bar's
// input command (33110) goes on to the dialog's control with the focus.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>

#include "shell/features/folder_select_dialog.h"

class QLabel;
class QLineEdit;

enum : int {
    DLG_SAVE_AS = 219,
    IDC_SAVE_AS_TREE = 1843,
    IDC_SAVE_AS_NAME = 1822,
    IDC_SAVE_AS_SIZE = 1489,
    IDC_SAVE_AS_TYPE = 1492,
    SAVE_AS_NAME_LIMIT = 210,
    STR_SIZE_UNKNOWN = 45076,
    STR_SAVE_AS_BAD_CHARS = 45058,
    STR_SAVE_AS_EMPTY_NAME = 45059,
    STR_SAVE_AS_NO_FOLDER = 45046,
    STR_SAVE_AS_NO_FOLDER_CAPTION = 45047,
    STR_SAVE_AS_NO_ROOM = 45209,
    STR_SAVE_AS_CAPTION = 45208,
    STR_SAVE_AS_REPLACE = 45202,
    STR_SAVE_AS_SET_ASIDE_FAILED = 45255,
    STR_SAVE_AS_SET_ASIDE_CAPTION = 45236,
};

// The free bytes of the file system that holds `path`, or -1 when unknown.
// Tests replace it (null: statvfs).
using FreeSpaceFn = std::function<int64_t(const QString &path)>;
void SetSaveAsFreeSpace(FreeSpaceFn fn);
int64_t SaveAs_FreeSpace(const QString &path);

// The expected size as the dialog shows it: the bytes with their unit, and
// KB, MB or GB beside them from a kilobyte on; text 45076 when the size is
// not known (0 or less).
QString SaveAs_SizeText(int64_t bytes);

// 0 when the typed name may be used, else the message string that refuses
// it. Blanks and tabs at both ends are not counted.
int SaveAs_CheckName(const QString &typed);

// Sets `target` aside in its folder: "_" + its name when no entry has that
// name, else a mkstemp name "_" + name + ".XXXXXX". The backup path, or
// empty when it could not be done (then nothing was changed).
QString SaveAs_SetAside(const QString &target);

class CSaveAsDialog : public QDialog, public FolderViewHost {
public:
    // mediaType: the content's type name (may be empty); expectedSize:
    // bytes, 0 or less unknown.
    CSaveAsDialog(const QString &suggestedName, QString *targetPath, QString *backupPath, const QString &mediaType,
                  int64_t expectedSize, QWidget *parent = nullptr);
    ~CSaveAsDialog() override;

    CDirTreeCtrl *Tree() const { return tree_; }
    CLocationComboBox *LocationBox() const { return location_; }
    QLineEdit *NameEdit() const { return name_; }

    void accept() override;
    void reject() override;

    CDirTreeBase *ViewTree() override { return tree_; }
    CLocationComboBox *ViewLocationBox() override { return location_; }
    void ViewRebuild() override;

    // The remembered view of the program run (folder, location root).
    static void ResetView();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool ValidateFileName();
    void RestoreView();
    void SaveView();

    CDirTreeCtrl *tree_;
    CLocationComboBox *location_;
    QLineEdit *name_;
    QString *target_, *backup_;
    int64_t expected_;
};
