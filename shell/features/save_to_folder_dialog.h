// save_to_folder_dialog.h: saves a document as a file in a folder the user
// picks (documents folder or a storage card), under a proposed name.
//
// The name is proposed from the last segment of the document's address:
// its title, and its extension only when that is 1 to 10 letters or digits
// (anything else, a "/" or ".." smuggled in by percent-encoding included,
// proposes no extension). For an image the extension becomes the canonical
// one of the image's type unless it already is one of that type's.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QString>

#include "shell/app/frame_features.h"
#include "shell/features/folder_select_dialog.h"

class CDocumentSite;
class QLabel;
class QLineEdit;

enum : int {
    DLG_SAVE_TO_FOLDER = 273,
    IDC_SAVE_TREE = 1840,
    IDC_SAVE_EXTENSION = 1417,
    SAVE_EXTENSION_LIMIT = 10,
    STR_SAVE_EXISTS = 45190,
    STR_SAVE_CAPTION = 45191,
};

// What the dialog saves.
class SaveToFolderSource {
public:
    virtual ~SaveToFolderSource() = default;
    // The document's address.
    virtual QString Url() = 0;
    // The document's bytes when it is an image (empty otherwise): its type
    // is read from them.
    virtual QByteArray ImageBytes() = 0;
    // Writes the document to `path` whole or not at all.
    virtual bool Write(const QString &path) = 0;
};

// "gif", "jpeg", "png", "bmp" or "mng" for the leading bytes of an image;
// empty for anything else.
QString ImageTypeOfBytes(const QByteArray &bytes);
// The proposed name (title) and extension (with its ".", or empty).
void ProposeSaveName(const QString &url, const QString &imageType, QString *name, QString *extension);

class CSaveToFolderDialog : public QDialog, public FolderViewHost {
public:
    explicit CSaveToFolderDialog(SaveToFolderSource *source, QWidget *parent = nullptr);
    ~CSaveToFolderDialog() override;

    CDirTreeCtrl *Tree() const { return tree_; }
    CLocationComboBox *LocationBox() const { return location_; }
    QLineEdit *NameEdit() const { return edit_; }
    QString Extension() const { return extension_; }
    // The path last written (empty before).
    QString SavedPath() const { return saved_; }

    void accept() override;
    void reject() override;

    CDirTreeBase *ViewTree() override { return tree_; }
    CLocationComboBox *ViewLocationBox() override { return location_; }
    void ViewRebuild() override;

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    SaveToFolderSource *source_;
    CDirTreeCtrl *tree_;
    CLocationComboBox *location_;
    QLineEdit *edit_;
    QLabel *extension_label_;
    QString extension_, saved_;
};

// The active tab's document as it was loaded (the page source, or the
// image the tab shows) as a source.
class ActiveDocumentSource : public SaveToFolderSource {
public:
    explicit ActiveDocumentSource(CDocumentSite *site) : site_(site) {}
    QString Url() override;
    QByteArray ImageBytes() override;
    bool Write(const QString &path) override;

private:
    CDocumentSite *site_;
};

// The document site's held resource (an image chosen on the page) as a
// source.
class HeldResourceSource : public SaveToFolderSource {
public:
    explicit HeldResourceSource(CDocumentSite *site) : site_(site) {}
    QString Url() override;
    QByteArray ImageBytes() override;
    bool Write(const QString &path) override;

private:
    CDocumentSite *site_;
};

// The browser features' save-to-folder command on the document site: the
// resource the site holds (the context menu's image) when there is one,
// else the active tab's document.
class CSaveToFolderFeatures : public FrameFeatures {
public:
    explicit CSaveToFolderFeatures(CDocumentSite *site = nullptr) : site_(site) {}
    // The frame's document site, once the frame exists.
    void SetSite(CDocumentSite *site) { site_ = site; }
    void SaveToFolderDialog(const QString &image_url) override;

private:
    CDocumentSite *site_;
};
