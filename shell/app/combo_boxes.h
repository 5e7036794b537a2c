// combo_boxes.h: the address, search-text, find-text and auto-cruise boxes.
//
// The address, search-text and find-text boxes complete from a history
// store: typing shows a drop-down list of the earlier entries that begin
// with the typed text (newest first), and committing puts the entry at the
// front of the store. The box's state decides when lists are offered:
//
//   0 typing      lists are offered
//   1 deleting    after Backspace or Delete
//   2 committed   after a commit
//   3 cancelled   after Escape
//
// The notifications of the list (dropped down, closed up, selection
// changed, item chosen) and of the edit (text changed by the user) reach
// the handlers below; the busy flag is set while a box changes its own
// text or list, so that what that causes is ignored.
#pragma once

#include <QComboBox>
#include <QString>

#include <functional>

#include "resources/resources.h"   // the clipboard menu's commands

class CMainFrame;
class CMruStringList;


// The address Go opens for typed text: the text as it stands when it
// holds "://", else the text with "http://" in front. A scheme without
// "//" ("about:blank", "mailto:a@b") is taken for a host name too.
QString Url_WithDefaultScheme(const QString &text);

class CMRUComboBox : public QComboBox {
public:
    enum State { TYPING = 0, DELETING = 1, COMMITTED = 2, CANCELLED = 3 };

    CMRUComboBox(QWidget *parent, int id, CMainFrame *frame);

    void SetHistory(CMruStringList *history) { history_ = history; }
    CMruStringList *History() const { return history_; }
    // The box shows the soft input panel while it has the focus.
    void SetInputPanel(bool on) { input_panel_ = on; }
    int State() const { return state_; }
    bool Busy() const { return busy_; }
    int Id() const { return id_; }

    virtual void Commit() { OnSelEndOk(); }
    virtual void AddToHistory(const QString &text);
    virtual void ClearList();
    virtual void OnCloseUp();
    virtual void OnDropDown();
    virtual void OnEditChange();
    virtual void OnBoxSetFocus();
    virtual void OnBoxKillFocus();
    virtual void OnSelChange();
    virtual void OnSelEndOk();
    virtual bool FillList(const QString &text);

    // Opens or closes the drop-down list from the box's own code.
    void ShowDropDown(bool show);
    bool DroppedDown() const;
    // The edit's selection (start, end); -1, -1 when there is no edit.
    void GetEditSel(int *start, int *end) const;
    // Selects from start to end in the edit (-1 for end: the text's end).
    void SetEditSel(int start, int end);
    // The edit's text without notifications.
    void SetText(const QString &text);

    // The clipboard menu: whether an item is enabled now, and its command.
    bool ClipboardItemEnabled(int command) const;
    void RunClipboardCommand(int command);

    void showPopup() override;
    void hidePopup() override;

    // A key (virtual-key code) before the box handles it: true when it is swallowed.
    virtual bool PreTranslateKey(int vk);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    virtual bool PreTranslateInputMethod(QEvent *) { return false; }
    void ShowClipboardMenu(const QPoint &global);
    // Fills the list with texts, each with its match index as data, and
    // keeps the edit's text and selection.
    void SetItems(const QStringList &texts);

    CMainFrame *frame_;
    CMruStringList *history_ = nullptr;
    bool input_panel_ = false;
    int saved_start_ = -1, saved_end_ = -1;
    int state_ = TYPING;
    bool busy_ = false;
    int id_;
    bool closing_by_code_ = false;
};

class CBrowserSearchTextComboBox : public CMRUComboBox {
public:
    using CMRUComboBox::CMRUComboBox;
};

class CBrowserURLComboBox : public CMRUComboBox {
public:
    CBrowserURLComboBox(QWidget *parent, int id, CMainFrame *frame);

    // Go.
    void Commit() override;
    void OnCloseUp() override;
    void OnDropDown() override;
    void OnEditChange() override;
    void OnBoxSetFocus() override;
    void OnBoxKillFocus() override;
    void OnSelEndOk() override;
    bool Composing() const { return composing_; }

protected:
    bool PreTranslateInputMethod(QEvent *event) override;

private:
    bool chosen_ = false;
    int chosen_index_ = -1;
    bool composing_ = false;
    bool in_ime_ = false;
};

class CAutoCruiseComboBox : public QComboBox {
public:
    explicit CAutoCruiseComboBox(QWidget *parent, int id);
    virtual void RestoreSelection();
    virtual void SaveSelection();
    int SavedSelection() const { return saved_; }
    void showPopup() override;
    void hidePopup() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    int saved_ = 0;
};
