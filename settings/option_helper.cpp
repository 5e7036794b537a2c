// option_helper.cpp: the Helper page and its helper edit and mail dialogs.
#include "settings/option_helper.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>

#include "port/profile.h"
#include "settings/helper_candidates.h"
#include "shell/app/browser_pref.h"
#include "shell/features/external_apps.h"

namespace {

const int kBoxError = 0x10, kBoxWarning = 0x30, kConfirmStyle = 0x121;

// The live record, or null without an application object; edits made through it need no copying
// back.
CBrowserPref *record()
{
    CBrowserSettingApp *app = CBrowserSettingApp::Instance();
    return app ? &app->m_pref : nullptr;
}

// A missing box counts as unchecked, so code that saves a setting has to test for the control
// itself if it wants to keep the old value.
bool checked(QWidget *w, int id)
{
    auto *box = Kit_ItemAs<QCheckBox>(w, id);
    return box && box->isChecked();
}

void menu_bar(QWidget *dialog)
{
    // OK and Cancel are hidden only when the bar was created; otherwise they stay as the way to
    // end the dialog.
    if (CDialogMenuBar::Create(dialog, OPTION_DIALOG_MENU_BAR))
        for (int id : {(int)KIT_IDOK, (int)KIT_IDCANCEL})
            if (QWidget *w = Kit_Item(dialog, id))
                w->hide();
}

void set_text(QWidget *w, int id, const QString &text)
{
    // Serves templates that show the field either as a label or as an edit line; any other control
    // is left alone.
    if (auto *label = Kit_ItemAs<QLabel>(w, id))
        label->setText(text);
    else if (auto *edit = Kit_ItemAs<QLineEdit>(w, id))
        edit->setText(text);
}

// Rows compare by their texts, without regard to case, in the user's locale.
class HelperRow : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem &other) const override
    {
        // The sort column belongs to the tree, so one comparison serves every header click. A row
        // not yet in a tree compares by its first column.
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        return QString::localeAwareCompare(text(column).toCaseFolded(), other.text(column).toCaseFolded()) < 0;
    }
};

}  // namespace

// The inverse of RowsText, which ends each entry with a colon. ".txt::.doc:" gives ".txt" and
// ".doc": the empty tokens from the doubled and the final colon are dropped.
QStringList Helper_SplitExtensions(const QString &registered)
{
    QStringList out;
    for (const QString &token : registered.split(':'))
        if (!token.isEmpty())
            out << token;
    return out;
}

// ---------------------------------------------------------------- edit dialog

bool CBrowserOptionHelperEditDialog::OnInitDialog()
{
    CBrowserFloatingDialog::OnInitDialog();
    auto *list = Kit_ItemAs<QComboBox>(this, IDC_HELPER_EDIT_EXTENSIONS);
    if (!list) {
        // The failure is passed on through failed_ rather than the return value; DoModal reads it
        // after Start and never shows the dialog. The same goes for an empty candidate list below.
        ConfirmByResource(45237, 45094, kBoxError);
        failed_ = true;
        return true;
    }
    list->clear();
    CBrowserSettingApp *app = CBrowserSettingApp::Instance();
    CBrowserPref *pref = record();
    ListHelperApplicationCandidates(app ? app->m_fileTypes : QStringList(), pref ? pref->RegisteredExtAssocs : QString(),
                                    &candidates_);
    for (const HelperCandidate &c : candidates_)
        list->addItem(c.extension);
    if (candidates_.empty()) {
        ConfirmByResource(45338, 45339, kBoxWarning);
        failed_ = true;
        return true;
    }
    list->setCurrentIndex(0);
    // Called by hand for the first entry because the signal is connected only on the next line;
    // later changes come through that connection.
    ShowCandidate(list->currentText());
    connect(list, &QComboBox::currentTextChanged, this, [this](const QString &t) { ShowCandidate(t); });
    menu_bar(this);
    return true;
}

int CBrowserOptionHelperEditDialog::DoModal()
{
    // Use this rather than Settings_RunDialog, which knows nothing of failed_ and would run a
    // dialog with nothing to choose. A failed start gives -1, a failed setup reads as a Cancel,
    // and the page's Add does nothing for either.
    if (!Start())
        return -1;
    if (failed_)
        return KIT_IDCANCEL;
    return Settings_ExecDialog(*this);
}

void CBrowserOptionHelperEditDialog::ShowCandidate(const QString &extension)
{
    for (const HelperCandidate &c : candidates_) {
        // The match is exact, including case. extension_ is set only here, so it either names a
        // listed candidate or is empty.
        if (c.extension != extension)
            continue;
        set_text(this, IDC_HELPER_EDIT_DESCRIPTION, c.description);
        set_text(this, IDC_HELPER_EDIT_APPLICATION, c.applicationName);
        extension_ = c.extension;
        return;
    }
    // A text that names no candidate chooses nothing: the one shown before
    // is not added in its place.
    set_text(this, IDC_HELPER_EDIT_DESCRIPTION, QString());
    set_text(this, IDC_HELPER_EDIT_APPLICATION, QString());
    extension_.clear();
}

// ---------------------------------------------------------------- mail dialog

bool CBrowserOptionHelperMailDialog::OnInitDialog()
{
    CBrowserFloatingDialog::OnInitDialog();
    if (CBrowserPref *pref = record()) {
        if (auto *box = Kit_ItemAs<QCheckBox>(this, IDC_MAIL_USE_MAILTO))
            box->setChecked(pref->UseMailto != 0);
        if (auto *box = Kit_ItemAs<QCheckBox>(this, IDC_MAIL_USE_USER))
            box->setChecked(pref->UseUserMail != 0);
        if (auto *edit = Kit_ItemAs<QLineEdit>(this, IDC_MAIL_COMMAND))
            edit->setText(pref->UserMailCommandLine);
    }
    menu_bar(this);
    return true;
}

// Both boxes on with a blank command: the message, and the box goes off.
bool CBrowserOptionHelperMailDialog::BlankCommandRefused()
{
    // Only spaces and tabs at the two ends are stripped, and only in this local copy, so a command
    // of " \t " counts as blank. A missing edit line does too.
    auto *edit = Kit_ItemAs<QLineEdit>(this, IDC_MAIL_COMMAND);
    QString text = edit ? edit->text() : QString();
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove(0, 1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    if (!(checked(this, IDC_MAIL_USE_MAILTO) && checked(this, IDC_MAIL_USE_USER) && text.isEmpty()))
        return false;
    // Only the message happens here. Each caller does its own switching off: OnCommand clears the
    // box, accept clears the value in the record.
    ConfirmByResource(45179, 45173, kBoxWarning);
    return true;
}

void CBrowserOptionHelperMailDialog::OnCommand(int command)
{
    // The command arrives after the box has changed, so the test sees the new state; switching it
    // off never brings up the message.
    if (command == IDC_MAIL_USE_USER && BlankCommandRefused())
        if (auto *box = Kit_ItemAs<QCheckBox>(this, IDC_MAIL_USE_USER))
            box->setChecked(false);
}

void CBrowserOptionHelperMailDialog::accept()
{
    if (CBrowserPref *pref = record()) {
        pref->UseMailto = checked(this, IDC_MAIL_USE_MAILTO);
        pref->UseUserMail = checked(this, IDC_MAIL_USE_USER);
        // Runs after UseUserMail was stored, so that the 0 below has the last word. The dialog
        // still ends with OK, and invalid tells its owner that the choice was turned down.
        if (BlankCommandRefused()) {
            invalid = 1;
            pref->UseUserMail = 0;
        }
        // The command is stored untrimmed, and also when it was refused.
        if (auto *edit = Kit_ItemAs<QLineEdit>(this, IDC_MAIL_COMMAND))
            pref->UserMailCommandLine = edit->text();
    }
    QDialog::done(KIT_IDOK);
}

// ---------------------------------------------------------------- plug-in dialog

QTreeWidget *CBrowserOptionHelperPluginDialog::List() const { return Kit_ItemAs<QTreeWidget>(this, IDC_PLUGIN_LIST); }

bool CBrowserOptionHelperPluginDialog::OnInitDialog()
{
    CBrowserFloatingDialog::OnInitDialog();
    QWidget *placeholder = Kit_Item(this, IDC_PLUGIN_LIST);
    if (!placeholder)
        return true;
    // The tree takes over the placeholder's place and its control name, so List() finds it under
    // the same id. The geometry has to be read before the placeholder is deleted.
    auto *list = new QTreeWidget(this);
    list->setGeometry(placeholder->geometry());
    delete placeholder;
    list->setObjectName(QStringLiteral("ctl_%1").arg(IDC_PLUGIN_LIST));
    list->setRootIsDecorated(false);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setHeaderLabels({Resources_String(45292), Resources_String(45293), Resources_String(45241), Resources_String(45410)});
    const int widths[4] = {170, 200, 180, 180};
    for (int i = 0; i < 4; i++)
        list->setColumnWidth(i, widths[i]);
    list->header()->setSectionsClickable(true);
    connect(list->header(), &QHeaderView::sectionClicked, this, [this, list](int column) {
        // One direction is shared by all columns and flips after each click, so clicking a second
        // column continues the alternation instead of starting at ascending.
        list->sortItems(column, sortDirection_ > 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
        sortDirection_ = -sortDirection_;
    });
    list->installEventFilter(this);
    CBrowserSettingApp *app = CBrowserSettingApp::Instance();
    // Stands in for the plug-in list when there is no application object, and the loop then adds
    // no rows.
    const std::vector<SettingsPluginEntry> none;
    const std::vector<SettingsPluginEntry> &plugins = app ? app->m_plugins : none;
    states_.clear();
    for (size_t i = 0; i < plugins.size(); i++) {
        const SettingsPluginEntry &e = plugins[i];
        const int state = GetPluginEnabled(e);
        states_.push_back(state);
        auto *row = new HelperRow(QStringList{e.name, e.description, e.fileOpenName, e.mimeType});
        // Sorting moves the rows, so each carries its index in m_plugins. states_ is kept in that
        // order too, which lets accept pair the two by position.
        row->setData(0, Qt::UserRole, (int)i);
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(0, state ? Qt::Checked : Qt::Unchecked);
        list->addTopLevelItem(row);
    }
    // The row's check box is its switch.
    connect(list, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *row, int column) {
        // The index comes from the row's data, not its position: the plug-in loaded third keeps
        // index 2 wherever sorting puts it. Changes in other columns are ignored.
        const int i = row->data(0, Qt::UserRole).toInt();
        if (column == 0 && i >= 0 && i < (int)states_.size())
            states_[i] = row->checkState(0) == Qt::Checked ? 1 : 0;
    });
    list->sortItems(0, Qt::AscendingOrder);
    list->setFocus();
    menu_bar(this);
    return true;
}

bool CBrowserOptionHelperPluginDialog::eventFilter(QObject *watched, QEvent *event)
{
    QTreeWidget *list = List();
    if (watched == list && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Only the press toggles, while the release is swallowed as well, so one keystroke
            // turns the switch once. setCheckState emits itemChanged, and that handler updates
            // states_.
            if (event->type() == QEvent::KeyPress)
                if (QTreeWidgetItem *row = list->currentItem())
                    row->setCheckState(0, row->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
            return true;   // Enter turns the switch; it never ends the dialog
        }
    }
    return CBrowserFloatingDialog::eventFilter(watched, event);
}

void CBrowserOptionHelperPluginDialog::accept()
{
    CBrowserSettingApp *app = CBrowserSettingApp::Instance();
    if (app) {
        // Bounded by both sizes, because states_ is a snapshot from OnInitDialog. It stays empty
        // if the list control was missing, and nothing is written then.
        for (size_t i = 0; i < states_.size() && i < app->m_plugins.size(); i++) {
            const SettingsPluginEntry &e = app->m_plugins[i];
            // The comparison has to come before the write below, which would make the stored value
            // equal to the new one. Only a plug-in going from off to on sets changed.
            if (states_[i] != 0 && GetPluginEnabled(e) == 0)
                changed = 1;
            // Stored at once, whatever the sheet ends with.
            WriteProfileInt(QStringLiteral("Plugins"), e.name, states_[i]);
        }
    }
    QDialog::done(KIT_IDOK);
}

// ---------------------------------------------------------------- page

QTreeWidget *CBrowserOptionHelper::List() const { return Kit_ItemAs<QTreeWidget>(this, IDC_HELPER_LIST); }

void CBrowserOptionHelper::LoadControls(CBrowserPref &pref)
{
    // The template's list becomes a three-column list in the same place.
    QWidget *placeholder = Kit_Item(this, IDC_HELPER_LIST);
    // A later load finds the tree already in place and keeps it, so the header signal is connected
    // just once.
    if (placeholder && !qobject_cast<QTreeWidget *>(placeholder)) {
        auto *list = new QTreeWidget(this);
        list->setGeometry(placeholder->geometry());
        delete placeholder;
        list->setObjectName(QStringLiteral("ctl_%1").arg(IDC_HELPER_LIST));
        list->setRootIsDecorated(false);
        list->setHeaderLabels({Resources_String(45241), Resources_String(45242), Resources_String(45243)});
        list->setColumnWidth(0, 100);
        list->setColumnWidth(1, 200);
        list->setColumnWidth(2, 220);
        list->header()->setSectionsClickable(true);
        connect(list->header(), &QHeaderView::sectionClicked, this, [this, list](int column) {
            list->sortItems(column, sortDirection_ > 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
            sortDirection_ = -sortDirection_;
        });
        // A child created after its parent is on screen stays hidden until it is shown explicitly.
        list->show();
    }
    if (auto *box = Kit_ItemAs<QCheckBox>(this, IDC_HELPER_PHONE))
        box->setChecked(pref.UsePhoneto != 0);
    if (QWidget *plugins = Kit_Item(this, IDC_HELPER_PLUGINS))
        plugins->hide();
    FillList(pref.RegisteredExtAssocs);
}

// Rebuilds the rows from a colon-separated list. Extensions in the browser's own table and those
// with no file association get no row, and since RowsText reads only the rows, they also drop out
// of the record at the next save or removal.
void CBrowserOptionHelper::FillList(const QString &registered)
{
    QTreeWidget *list = List();
    if (!list)
        return;
    list->clear();
    CBrowserSettingApp *app = CBrowserSettingApp::Instance();
    const QStringList table = app ? app->m_fileTypes : QStringList();
    int index = 0;
    for (const QString &extension : Helper_SplitExtensions(registered)) {
        if (TableContains(table, extension))
            continue;   // the browser shows these itself
        ExternalAppRecord found;
        if (!LookupFileAssociation(extension, &found))
            continue;
        auto *row = new HelperRow(QStringList{extension, found.applicationName, found.description});
        row->setData(0, Qt::UserRole, index++);
        list->addTopLevelItem(row);
    }
    // Resets the alternation, so the first header click after a refill sorts ascending and the
    // second descending.
    sortDirection_ = 1;
    list->sortItems(0, Qt::AscendingOrder);
}

// Writes the extensions in the order shown, each followed by a colon: rows ".doc" and ".txt" give
// ".doc:.txt:", or ".txt:" when row 0 is skipped. A skipRow that matches no row keeps them all.
QString CBrowserOptionHelper::RowsText(int skipRow) const
{
    QString text;
    if (QTreeWidget *list = List())
        for (int i = 0; i < list->topLevelItemCount(); i++)
            if (i != skipRow)
                text += list->topLevelItem(i)->text(0) + ':';
    return text;
}

void CBrowserOptionHelper::SaveControls(CBrowserPref &pref)
{
    // Both tests protect the record: without the controls, checked would report false and RowsText
    // an empty string, and saving those would wipe the settings.
    if (Kit_Item(this, IDC_HELPER_PHONE))
        pref.UsePhoneto = checked(this, IDC_HELPER_PHONE);
    if (List())
        pref.RegisteredExtAssocs = RowsText();
}

bool CBrowserOptionHelper::event(QEvent *e)
{
    if (e->type() == KitCommandEvent::EventType()) {
        // Consumed whether or not OnPageCommand knew the command, so the base class never sees
        // command events.
        OnPageCommand(static_cast<KitCommandEvent *>(e)->Command());
        return true;
    }
    return COptionPageAt<4>::event(e);
}

bool CBrowserOptionHelper::OnPageCommand(int command)
{
    CBrowserPref *pref = record();
    switch (command) {
    case IDC_HELPER_ADD: {
        CBrowserOptionHelperEditDialog dialog;
        if (dialog.DoModal() != KIT_IDOK || !pref)
            return true;
        const QString extension = dialog.Extension();
        // An empty extension means the dialog's text named no candidate; one without a leading dot
        // is ignored as well.
        if (!extension.isEmpty() && extension.startsWith('.')) {
            // The closing colon keeps the list ready for the next addition: ".txt:" plus ".doc"
            // becomes ".txt:.doc:".
            pref->RegisteredExtAssocs += extension + ':';
            FillList(pref->RegisteredExtAssocs);
        }
        return true;
    }
    case IDC_HELPER_REMOVE: {
        QTreeWidget *list = List();
        QTreeWidgetItem *row = list ? list->currentItem() : nullptr;
        // A tree can have a current row that is not selected, so both are tested before anything
        // is removed.
        if (!row || !row->isSelected()) {
            ConfirmByResource(45244, 45245, kBoxWarning);
            return true;
        }
        if (ConfirmByResource(45246, 45245, kConfirmStyle) != KIT_IDOK)
            return true;
        // The row's present position is looked up because sorting changes it. The text must be
        // built before FillList, which clears the tree and deletes the row.
        const QString rest = RowsText(list->indexOfTopLevelItem(row));
        if (pref)
            pref->RegisteredExtAssocs = rest;
        FillList(rest);
        return true;
    }
    case IDC_HELPER_PLUGINS: {
        CBrowserOptionHelperPluginDialog dialog;
        // A restart is asked for only after an OK that switched a plug-in on; m_restart is never
        // cleared here.
        if (Settings_RunDialog(dialog) == KIT_IDOK && dialog.changed)
            m_restart = 1;
        return true;
    }
    case IDC_HELPER_MAIL: {
        // The result is not needed, since the dialog writes to the record in its own accept.
        CBrowserOptionHelperMailDialog dialog;
        Settings_RunDialog(dialog);
        return true;
    }
    default:
        return false;
    }
}
