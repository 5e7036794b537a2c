// auto_cruise_settings.cpp: the auto-cruise settings and entry sheets, their
// pages and the list control (auto_cruise_settings.h).
//
// Divisions: helpers; the list control; the pages; the sheets.
#include "shell/features/auto_cruise_settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

#include "port/folders.h"
#include "resources/resources.h"
#include "shell/features/auto_cruise_run.h"
#include "shell/features/file_utils.h"
#include "shell/host/input_panel.h"

namespace {

// Edits the auto-cruise settings and the list of pages to fetch. AutoCruise_ShowSettings,
// AddAutoCruiseEntry and the list's Edit copy values into page members, run a sheet through
// AutoCruise_RunSheet, and copy the members back after KIT_IDOK. In between, DoDataExchange moves
// values between members and widgets, and a page that was not created simply keeps the values it
// was given. List rows hold raw pointers to the manager's entries, so ticks are read before
// entries change and the rows are rebuilt afterwards. Adding, editing and deleting act on the
// manager at once, so cancelling the settings sheet does not undo them.
std::function<int(const QString &, const QString &, int)> message_box;

// Pages name their controls as the kit finds them (Kit_Item).
template <class T> T *control(QWidget *page, int id, T *widget)
{
    widget->setObjectName(QStringLiteral("ctl_%1").arg(id));
    (void)page;
    return widget;
}

QCheckBox *check_box(QWidget *page, QLayout *layout, int id, const QString &text)
{
    auto *box = control(page, id, new QCheckBox(text, page));
    layout->addWidget(box);
    return box;
}

// The content bits and the link bits with their boxes, in the pages' order.
struct FlagBox {
    int id;
    uint32_t flag;
    const char *text;
};
const FlagBox kFilterBoxes[] = {
    {IDC_AC_FILTER_2, AC_FLAG_CONTENT_2, "Keep the page's styles"},
    {IDC_AC_FILTER_4, AC_FLAG_CONTENT_4, "Keep the page's scripts"},
    {IDC_AC_FILTER_1, AC_FLAG_IMAGES, "Keep images"},
    {IDC_AC_FILTER_8, AC_FLAG_CONTENT_8, "Keep plug-in content"},
};
const FlagBox kLinkBoxes[] = {
    {IDC_AC_LINK_64, AC_FLAG_NO_UP, "Not in this folder or above"},
    {IDC_AC_LINK_16, AC_FLAG_SAME_SERVER, "Only this server"},
    {IDC_AC_LINK_512, AC_FLAG_NO_ROBOTS, "Ignore robots rules"},
    {IDC_AC_LINK_256, AC_FLAG_OPTION_100, "Follow links of pages that forbid it"},
    {IDC_AC_LINK_32, AC_FLAG_NO_DOWN, "Not into sub-folders or other branches"},
};
// The masks divide one flag word between two pages and must name the same bits as the tables
// above. The pages' results are later ORed into a new word, so a bit in neither mask is not
// carried over.
const uint32_t kFilterMask = AC_FLAG_IMAGES | AC_FLAG_CONTENT_2 | AC_FLAG_CONTENT_4 | AC_FLAG_CONTENT_8;
const uint32_t kLinkMask = AC_FLAG_NO_UP | AC_FLAG_SAME_SERVER | AC_FLAG_NO_ROBOTS | AC_FLAG_OPTION_100 | AC_FLAG_NO_DOWN;

// Saving changes just the bits that have a box in the table and leaves the rest of *flags alone.
// With flags 0x5 and the box for 0x4 unticked, the result is 0x1. A box that is not found leaves
// its bit as it was.
void exchange_boxes(QWidget *page, const FlagBox *boxes, int count, uint32_t *flags, bool save)
{
    for (int i = 0; i < count; i++)
        if (auto *box = Kit_ItemAs<QCheckBox>(page, boxes[i].id)) {
            if (save)
                *flags = box->isChecked() ? (*flags | boxes[i].flag) : (*flags & ~boxes[i].flag);
            else
                box->setChecked(*flags & boxes[i].flag);
        }
}

// The process-wide sort direction of the lists: 1 up, -1 down.
int sort_direction = 1;

// AutoCruise_CleanFolder removes these from each path part. It splits at the slash first, so
// separators survive as structure.
const char kForbidden[] = "\\/:*?<>|\"";

// Shows the input panel while an edit has the focus (and hides it when the
// edit loses it); with hide_only, only hides it on leaving.
class PanelOnFocus : public QObject {
public:
    // The filter is a child of the edit, so Qt deletes it together with the edit and callers need
    // not keep the pointer.
    PanelOnFocus(QWidget *edit, bool hide_only) : QObject(edit), hide_only_(hide_only) { edit->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::FocusIn && !hide_only_)
            ShowInputPanel(1);
        else if (event->type() == QEvent::FocusOut)
            ShowInputPanel(0);
        // Returning false passes the event on, so the edit still does its own focus handling.
        return false;
    }

private:
    bool hide_only_;
};

void enable_menu(QMenu *menu, bool selected)
{
    // Edit and Delete sit inside a popup, so the walk must go down into submenus. Add stays
    // enabled because it needs no selected row.
    for (QAction *a : menu->actions()) {
        if (a->menu())
            enable_menu(a->menu(), selected);
        else if (a->data().toInt() == ID_AC_MENU_EDIT || a->data().toInt() == ID_AC_MENU_DELETE)
            a->setEnabled(selected);
    }
}

} // namespace

// This and the next two function objects can be replaced. The defaults run the sheet modally, show
// a URL unchanged and report no current page, in which case Add opens with empty fields.
std::function<int(CBrowserPropertySheet *)> AutoCruise_RunSheet = [](CBrowserPropertySheet *sheet) {
    return sheet->DoModal();
};
std::function<QString(const QString &)> AutoCruise_DisplayUrl = [](const QString &url) { return url; };
std::function<void(QString *, QString *)> CAutoCruiseListCtrl::currentPage = [](QString *title, QString *url) {
    title->clear();
    url->clear();
};

void AutoCruise_SetMessageBox(std::function<int(const QString &, const QString &, int)> box)
{
    // Storing an empty function brings back the built-in QMessageBox below.
    message_box = std::move(box);
}

int AutoCruise_MessageBox(const QString &text, const QString &caption, int style)
{
    if (message_box)
        return message_box(text, caption, style);
    // A value of 1 in the low four bits asks with OK and Cancel, anything else shows OK alone. The
    // 0x100 bit matters just for the question, where it makes Cancel the default button.
    bool ask = (style & 0xF) == 1;
    QMessageBox box(QMessageBox::NoIcon, caption, text, ask ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok);
    if (ask && (style & 0x100))
        box.setDefaultButton(QMessageBox::Cancel);
    // Any result other than Ok is reported as a cancel, so dismissing a question makes the callers
    // here leave their data alone.
    return box.exec() == QMessageBox::Ok ? AC_IDOK : AC_IDCANCEL;
}

bool AutoCruise_UrlValid(const QString &text, QString *trimmed)
{
    qsizetype start = 0, end = text.size();
    auto blank = [](QChar c) { return c == ' ' || c == '\t'; };
    while (start < end && blank(text[start]))
        start++;
    while (end > start && blank(text[end - 1]))
        end--;
    *trimmed = text.mid(start, end - start);
    return !trimmed->isEmpty() &&
           (trimmed->startsWith(QLatin1String("http://")) || trimmed->startsWith(QLatin1String("https://")));
}

QString AutoCruise_CleanFolder(const QString &folder)
{
    QString out;
    for (QString part : folder.split('/')) {
        for (const char *c = kForbidden; *c; c++)
            part.remove(QChar(*c));
        if (!part.isEmpty())
            out += '/' + part;
    }
    return out.isEmpty() ? GetDrivesFolder() : out;
}

int32_t AutoCruise_ClampReserve(int32_t kb)
{
    // Text that is not a number arrives here as 0 and so gets the default, as negative values do.
    // Small positive values pass unchanged; the one limit applied to them is the maximum.
    if (kb <= 0)
        return AC_RESERVE_DEFAULT_KB;
    return kb >= AC_RESERVE_MAX_KB ? AC_RESERVE_MAX_KB : kb;
}

// ---------------------------------------------------------------- the list control

CAutoCruiseListCtrl::CAutoCruiseListCtrl(QWidget *parent) : CQVListCtrl(parent)
{
    // Qt's own sorting would move rows while Fill inserts them, and Fill addresses each new row by
    // its index.
    setSortingEnabled(false);
    connect(header(), &QHeaderView::sectionClicked, this, &CAutoCruiseListCtrl::OnColumnClick);
}

void CAutoCruiseListCtrl::Init(CAutoCruiseManager *manager)
{
    manager_ = manager;
    SetColumns({Resources_String(IDS_AC_COLUMN_TITLE), Resources_String(IDS_AC_COLUMN_URL)});
    setColumnWidth(0, 220);
    setColumnWidth(1, 400);
    setFocus();
    Fill();
    // The direction is shared by the whole process, so it is reset here to open the list sorted
    // upwards by title whatever an earlier list left behind.
    sort_direction = 1;
    Sort(0);
}

int CAutoCruiseListCtrl::Fill()
{
    // The rows come back in the manager's order. Sorting happens in Init and on a header click, so
    // a refill after Add, Edit or Delete drops the sorted order.
    clear();
    if (!manager_)
        return 0;
    // The loop must bind by reference, because the address of e is kept in the row.
    for (CAutoCruiseEntry &e : manager_->Entries()) {
        int row = InsertRow({e.title, e.url}, e.included != 0);
        // selected_entry and ReadChecks turn this number back into a pointer. It holds good just
        // as long as the manager keeps the entry in place.
        topLevelItem(row)->setData(0, Qt::UserRole, QVariant::fromValue((quintptr)&e));
    }
    return RowCount();
}

void CAutoCruiseListCtrl::ReadChecks()
{
    // Ticks live in the rows until this call, and Fill sets them again from the entries' included
    // values. Without this step before a refill, ticks changed by the user would be lost.
    for (int row = 0; row < RowCount(); row++)
        if (auto *e = (CAutoCruiseEntry *)topLevelItem(row)->data(0, Qt::UserRole).value<quintptr>())
            e->included = Checked(row) ? 1 : 0;
}

void CAutoCruiseListCtrl::OnColumnClick(int column)
{
    // The direction flips after sorting and is common to both columns. After Init the first click
    // on the title therefore sorts upwards again and the second one sorts downwards.
    Sort(column);
    sort_direction = -sort_direction;
}

void CAutoCruiseListCtrl::Sort(int column)
{
    std::vector<QTreeWidgetItem *> rows;
    // takeTopLevelItem gives up ownership without deleting the item, so the check state and entry
    // pointer travel with it. Each item must be added back below or it would leak.
    while (topLevelItemCount() > 0)
        rows.push_back(takeTopLevelItem(0));
    int direction = sort_direction;
    std::stable_sort(rows.begin(), rows.end(), [&](QTreeWidgetItem *a, QTreeWidgetItem *b) {
        // For any other column all rows compare equal, and the stable sort then keeps their order.
        if (column != 0 && column != 1)
            return false;
        int c = QString::localeAwareCompare(a->text(column).toCaseFolded(), b->text(column).toCaseFolded());
        // Just the sign of the comparison has meaning, so it is cut to -1, 0 or 1 before the
        // direction is applied. For "a" against "b" c is -1: direction 1 gives -1 and puts "a"
        // first, direction -1 gives 1 and puts "b" first. Equal texts give 0 both ways and keep
        // their order.
        c = (c > 0) - (c < 0);
        return c * direction < 0;
    });
    for (QTreeWidgetItem *row : rows)
        addTopLevelItem(row);
}

CAutoCruiseEntry *CAutoCruiseListCtrl::selected_entry() const
{
    QTreeWidgetItem *item = currentItem();
    // Qt can keep a current item that is not selected, so both conditions are needed before a row
    // counts as chosen.
    if (!item || !item->isSelected())
        return nullptr;
    return (CAutoCruiseEntry *)item->data(0, Qt::UserRole).value<quintptr>();
}

bool CAutoCruiseListCtrl::EntrySelected() const { return selected_entry() != nullptr; }

void CAutoCruiseListCtrl::Add()
{
    // Ticks are stored before the sheet opens, since a successful add rebuilds the rows.
    ReadChecks();
    QString title, url;
    currentPage(&title, &url);
    if (AddAutoCruiseEntry(manager_, title, url, window()) == 1)
        Fill();
}

int CAutoCruiseListCtrl::Edit()
{
    CAutoCruiseEntry *e = selected_entry();
    if (!e)
        return 0;
    ReadChecks();
    CAutoCruiseEntrySheet sheet(window());
    sheet.entry.title = e->title;
    sheet.entry.url = e->url;
    sheet.link.depth = e->depth;
    // Each page receives just its own share of the entry's flags; the two shares are joined again
    // after the sheet closes.
    sheet.link.flags = e->flags & kLinkMask;
    sheet.filter.flags = e->flags & kFilterMask;
    QString url;
    // Title and URL are tested again here because AutoCruise_RunSheet may be replaced by a
    // function that does not pass through the sheet's OnOK. A failure leaves the entry's title,
    // URL, depth and flags untouched.
    if (AutoCruise_RunSheet(&sheet) != KIT_IDOK || sheet.entry.title.isEmpty() || !AutoCruise_UrlValid(sheet.entry.url, &url))
        return 0;
    e->title = sheet.entry.title;
    e->url = url;
    e->depth = sheet.link.depth;
    e->flags = sheet.filter.flags | sheet.link.flags;
    Fill();
    return 1;
}

void CAutoCruiseListCtrl::Delete()
{
    CAutoCruiseEntry *e = selected_entry();
    if (!e)
        return;
    if (AutoCruise_MessageBox(Resources_String(IDS_AC_DELETE_QUESTION), Resources_String(IDS_AC_QUESTION_CAPTION),
                              AC_MB_OKCANCEL_QUESTION) == AC_IDCANCEL)
        return;
    // This must come before RemoveEntry: it follows the pointer in each row, including the one
    // about to be removed.
    ReadChecks();
    manager_->RemoveEntry(e);
    Fill();
}

// ---------------------------------------------------------------- the pages

bool CBrowserAutoCruiseOptionPage::OnKillActive()
{
    active_ = false;
    // Leaving a page saves its widgets into its members, and the result of that save decides what
    // is returned.
    return UpdateData(true);
}

bool CBrowserAutoCruiseOptionPage::OnSetActive()
{
    active_ = true;
    update();
    return true;
}

CAutoCruiseList::CAutoCruiseList(CAutoCruiseManager *manager)
    : CBrowserAutoCruiseOptionPage(IDD_AC_LIST), manager_(manager)
{
}

bool CAutoCruiseList::OnInitDialog()
{
    auto *layout = new QVBoxLayout(this);
    list_ = control(this, IDC_AC_LIST, new CAutoCruiseListCtrl(this));
    layout->addWidget(list_);
    auto *buttons = new QHBoxLayout;
    const std::pair<int, const char *> kButtons[] = {{IDC_AC_ADD, "Add"}, {IDC_AC_EDIT, "Edit"}, {IDC_AC_DELETE, "Delete"}};
    for (const auto &[id, text] : kButtons) {
        auto *b = control(this, id, new QPushButton(tr(text), this));
        // The init-capture gives each button its own copy of the id, which must outlast the loop.
        // Buttons and menu items then share OnPageCommand.
        connect(b, &QPushButton::clicked, this, [this, id = id] { OnPageCommand(id); });
        buttons->addWidget(b);
    }
    layout->addLayout(buttons);
    list_->Init(manager_);
    return true;
}

bool CAutoCruiseList::OnPageCommand(int command)
{
    // The list does not exist until OnInitDialog has run, so earlier commands are reported as not
    // handled.
    if (!list_)
        return false;
    if (command == ID_AC_MENU_ADD || command == IDC_AC_ADD)
        list_->Add();
    else if (command == ID_AC_MENU_EDIT || command == IDC_AC_EDIT)
        list_->Edit();
    else if (command == ID_AC_MENU_DELETE || command == IDC_AC_DELETE)
        list_->Delete();
    else
        return false;
    // True means the command was recognised, even if the user cancelled the action.
    return true;
}

std::vector<KitMenuRow> CAutoCruiseList::MenuTable()
{
    return {{0, 0, 45511, KIT_MENU_POPUP}, {1, ID_AC_MENU_ADD, 45514, 0}, {1, ID_AC_MENU_EDIT, 45515, 0},
            {1, ID_AC_MENU_DELETE, 45516, 0}};
}

void CAutoCruiseList::OnPageMenuPopup(QMenu *menu)
{
    // Before the list is built this counts as no selection, so Edit and Delete are disabled.
    enable_menu(menu, list_ && list_->EntrySelected());
}

bool CAutoCruiseList::OnApply()
{
    // The ticks are all that is left to collect here, since the other list changes have already
    // reached the manager.
    if (list_)
        list_->ReadChecks();
    return MDialog::OnApply();
}

bool CAutoCruiseOptionEntry::OnInitDialog()
{
    auto *form = new QFormLayout(this);
    form->addRow(tr("Title:"), control(this, IDC_AC_TITLE, new QLineEdit(this)));
    form->addRow(tr("Address:"), control(this, IDC_AC_URL, new QLineEdit(this)));
    for (int id : {(int)IDC_AC_TITLE, (int)IDC_AC_URL})
        new PanelOnFocus(Kit_Item(this, id), false);
    return true;
}

void CAutoCruiseOptionEntry::DoDataExchange(bool save)
{
    auto *t = Kit_ItemAs<QLineEdit>(this, IDC_AC_TITLE);
    auto *u = Kit_ItemAs<QLineEdit>(this, IDC_AC_URL);
    // If either edit is missing, nothing is moved in either direction and the members keep their
    // values.
    if (!t || !u)
        return;
    if (save) {
        title = t->text();
        url = u->text();
    } else {
        t->setText(title);
        u->setText(url);
    }
}

bool CAutoCruiseOptionEntry::Check()
{
    // Without created widgets the members already hold the values to check, so there is nothing to
    // fetch.
    if (PageCreated())
        UpdateData(true);
    QString trimmed;
    // The title is tested first, so when both fields are wrong the user sees one message at a
    // time.
    if (title.isEmpty()) {
        AutoCruise_MessageBox(Resources_String(IDS_AC_NO_TITLE), Resources_String(IDS_AC_CAPTION), AC_MB_ERROR);
        return false;
    }
    if (!AutoCruise_UrlValid(url, &trimmed)) {
        AutoCruise_MessageBox(Resources_String(IDS_AC_BAD_URL), Resources_String(IDS_AC_CAPTION), AC_MB_ERROR);
        return false;
    }
    url = trimmed;
    // The edit receives the trimmed URL as well; otherwise a later save from the widgets would
    // bring the blanks back into url.
    if (PageCreated())
        UpdateData(false);
    return true;
}

bool CAutoCruiseOptionFile::OnInitDialog()
{
    auto *form = new QFormLayout(this);
    auto *folderEdit = control(this, IDC_AC_FOLDER, new QLineEdit(this));
    form->addRow(tr("Folder:"), folderEdit);
    auto *choose = control(this, IDC_AC_CHOOSE_FOLDER, new QPushButton(tr("Choose..."), this));
    form->addRow(QString(), choose);
    auto *reserve = control(this, IDC_AC_RESERVE, new QLineEdit(this));
    reserve->setMaxLength(4);
    auto *spin = control(this, IDC_AC_RESERVE_SPIN, new QSpinBox(this));
    // The spin box counts in steps of 128 KB, so 4..16 stands for 512..2048 KB. The edit is what
    // gets saved, and other values can be typed there.
    spin->setRange(4, 16);
    form->addRow(tr("Keep free (KB):"), reserve);
    form->addRow(QString(), spin);
    auto *remove = control(this, IDC_AC_DELETE_PAGES, new QPushButton(tr("Delete kept pages"), this));
    form->addRow(QString(), remove);
    new PanelOnFocus(folderEdit, false);
    // This field hides the panel when left but does not bring it up when entered.
    new PanelOnFocus(reserve, true);
    // The value is set before the signal is connected, so it does not write to the edit. A reserve
    // of 1000 gives 7 by integer division, which the handler would have written as 896.
    spin->setValue(reserveKB / 128);
    connect(spin, &QSpinBox::valueChanged, this, [reserve](int v) { reserve->setText(QString::number(v * 128)); });
    connect(choose, &QPushButton::clicked, this, &CAutoCruiseOptionFile::ChooseFolder);
    connect(remove, &QPushButton::clicked, this, &CAutoCruiseOptionFile::DeleteKeptPages);
    return true;
}

void CAutoCruiseOptionFile::DoDataExchange(bool save)
{
    auto *f = Kit_ItemAs<QLineEdit>(this, IDC_AC_FOLDER);
    auto *r = Kit_ItemAs<QLineEdit>(this, IDC_AC_RESERVE);
    if (!f || !r)
        return;
    if (save) {
        folder = f->text();
        // toInt gives 0 for text that is not a number, and AutoCruise_ClampReserve later turns
        // that into the default.
        reserveKB = r->text().toInt();
    } else {
        f->setText(folder);
        r->setText(QString::number(reserveKB));
    }
}

bool CAutoCruiseOptionFile::OnApply()
{
    if (PageCreated())
        UpdateData(true);
    reserveKB = AutoCruise_ClampReserve(reserveKB);
    // Cleaning comes before the folder is created, so the folder on disk carries the same name
    // that is stored.
    folder = AutoCruise_CleanFolder(folder);
    if (!QFileInfo(folder).isDir())
        Port_MakeFolder(folder);
    // The disk is asked again instead of relying on the result of Port_MakeFolder. If the folder
    // still does not exist, the path falls back to what GetFolderPart returns for it.
    if (!QFileInfo(folder).isDir())
        folder = GetFolderPart(folder);
    return MDialog::OnApply();
}

void CAutoCruiseOptionFile::ChooseFolder()
{
    // The final UpdateData(false) rewrites both edits from the members. Without this save first, a
    // reserve typed but not yet stored would be lost when a folder is picked.
    UpdateData(true);
    QString initial = folder.endsWith('/') ? folder : folder + '/';
    QString chosen;
    // A set chooseFolder function takes the place of the dialog. With either one, an empty result
    // means no choice and keeps the current folder.
    if (chooseFolder) {
        chosen = chooseFolder(initial, GetDrivesFolder());
    } else {
        CFolderSelectDialog dialog(initial, GetDrivesFolder(), true, this);
        if (dialog.exec() == QDialog::Accepted)
            chosen = dialog.ResultPath();
    }
    if (chosen.isEmpty())
        return;
    folder = chosen;
    UpdateData(false);
}

void CAutoCruiseOptionFile::DeleteKeptPages()
{
    if (AutoCruise_MessageBox(Resources_String(IDS_AC_DELETE_PAGES_QUESTION), Resources_String(IDS_AC_QUESTION_CAPTION),
                              AC_MB_OKCANCEL_QUESTION) == AC_IDCANCEL)
        return;
    // The deletion works on the folder now shown in the edit, even if it has not been applied yet.
    // It happens at once, so cancelling the sheet later brings nothing back.
    if (PageCreated())
        UpdateData(true);
    QString base = folder.endsWith('/') ? folder : folder + '/';
    // Just the index file and the "http" and "https" trees are removed; other files in the folder
    // stay.
    QFile::remove(base + QLatin1String(kKeptPageIndexName));
    for (const char *tree : {"http", "https"}) {
        QFileInfo info(base + QLatin1String(tree));
        // isDir() is also true for a link to a folder, so the link test has to come first.
        if (info.isSymLink())
            QFile::remove(info.filePath());   // the link, never what it points to
        else if (info.isDir())
            QDir(info.filePath()).removeRecursively();
    }
}

bool CAutoCruiseOptionFilter::OnInitDialog()
{
    auto *layout = new QVBoxLayout(this);
    for (const FlagBox &b : kFilterBoxes)
        check_box(this, layout, b.id, tr(b.text));
    return true;
}

void CAutoCruiseOptionFilter::DoDataExchange(bool save)
{
    exchange_boxes(this, kFilterBoxes, (int)std::size(kFilterBoxes), &flags, save);
}

bool CAutoCruiseOptionFilter::OnApply()
{
    // If the page was not created it has no boxes to read, and flags stays as the sheet's opener
    // set it.
    if (PageCreated())
        UpdateData(true);
    return MDialog::OnApply();
}

bool CAutoCruiseOptionLink::OnApply()
{
    if (PageCreated())
        UpdateData(true);
    return MDialog::OnApply();
}

bool CAutoCruiseOptionLink::OnInitDialog()
{
    auto *layout = new QVBoxLayout(this);
    auto *row = new QHBoxLayout;
    auto *edit = control(this, IDC_AC_DEPTH, new QLineEdit(this));
    edit->setMaxLength(3);
    auto *spin = control(this, IDC_AC_DEPTH_SPIN, new QSpinBox(this));
    // The spin box offers 0..5, but the edit is what gets saved, so a larger depth of up to three
    // digits can be typed.
    spin->setRange(0, 5);
    row->addWidget(new QLabel(tr("Link levels:"), this));
    row->addWidget(edit);
    row->addWidget(spin);
    layout->addLayout(row);
    connect(spin, &QSpinBox::valueChanged, this, [edit](int v) { edit->setText(QString::number(v)); });
    for (const FlagBox &b : kLinkBoxes)
        check_box(this, layout, b.id, tr(b.text));
    return true;
}

void CAutoCruiseOptionLink::DoDataExchange(bool save)
{
    if (auto *edit = Kit_ItemAs<QLineEdit>(this, IDC_AC_DEPTH)) {
        // Text that is not a number is stored as 0. A typed "-1" is stored as it stands;
        // AutoCruise_ShowSettings and AddAutoCruiseEntry raise negative depths to 0.
        if (save)
            depth = edit->text().toInt();
        else
            edit->setText(QString::number(depth));
    }
    exchange_boxes(this, kLinkBoxes, (int)std::size(kLinkBoxes), &flags, save);
}

bool CAutoCruiseSchedulePage::OnInitDialog()
{
    auto *layout = new QVBoxLayout(this);
    auto *on = check_box(this, layout, IDC_AC_SCHEDULE_ON, tr("Cruise at a set time"));
    auto *row = new QHBoxLayout;
    auto *hour = control(this, IDC_AC_HOUR, new QComboBox(this));
    for (int h = 0; h < 24; h++)
        hour->addItem(QString::asprintf("%2d", h));
    auto *minute = control(this, IDC_AC_MINUTE, new QComboBox(this));
    // The list holds twelve entries in steps of five, so an index times 5 is the minute.
    // DoDataExchange depends on this spacing, just as it takes the hour directly from the index.
    for (int m = 0; m < 60; m += 5)
        minute->addItem(QString::asprintf("%02d", m));
    row->addWidget(hour);
    row->addWidget(minute);
    layout->addLayout(row);
    const char *kDays[7] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
    // The seven day ids must be consecutive, and the names must keep the order of schedule.dow,
    // Monday first.
    for (int d = 0; d < 7; d++)
        check_box(this, layout, IDC_AC_DAY_FIRST + d, tr(kDays[d]));
    // clicked is sent for user actions and not for setChecked, which is why DoDataExchange calls
    // enable_controls itself after loading.
    connect(on, &QCheckBox::clicked, this, &CAutoCruiseSchedulePage::enable_controls);
    return true;
}

void CAutoCruiseSchedulePage::enable_controls()
{
    auto *on = Kit_ItemAs<QCheckBox>(this, IDC_AC_SCHEDULE_ON);
    // A missing check box counts as off, which disables the time and day controls.
    bool enabled = on && on->isChecked();
    for (int id : {(int)IDC_AC_HOUR, (int)IDC_AC_MINUTE})
        if (QWidget *w = Kit_Item(this, id))
            w->setEnabled(enabled);
    for (int d = 0; d < 7; d++)
        if (QWidget *w = Kit_Item(this, IDC_AC_DAY_FIRST + d))
            w->setEnabled(enabled);
}

void CAutoCruiseSchedulePage::DoDataExchange(bool save)
{
    auto *on = Kit_ItemAs<QCheckBox>(this, IDC_AC_SCHEDULE_ON);
    auto *hour = Kit_ItemAs<QComboBox>(this, IDC_AC_HOUR);
    auto *minute = Kit_ItemAs<QComboBox>(this, IDC_AC_MINUTE);
    if (!on || !hour || !minute)
        return;
    if (save) {
        schedule.isset = on->isChecked();
        // A combo without selection keeps the hour or minute in range.
        schedule.hour = hour->currentIndex() >= 0 ? (uint16_t)hour->currentIndex() : 0;
        schedule.minute = minute->currentIndex() >= 0 ? (uint16_t)(minute->currentIndex() * 5) : 0;
    } else {
        on->setChecked(schedule.isset);
        hour->setCurrentIndex(schedule.hour < 24 ? schedule.hour : -1);
        // Minute 35 selects index 7, and saving turns 7 back into 35. A stored 37 has no entry, so
        // nothing is selected and the next save writes 0.
        minute->setCurrentIndex(schedule.minute < 60 && schedule.minute % 5 == 0 ? schedule.minute / 5 : -1);
        enable_controls();
    }
    for (int d = 0; d < 7; d++)
        if (auto *box = Kit_ItemAs<QCheckBox>(this, IDC_AC_DAY_FIRST + d)) {
            if (save)
                schedule.dow[d] = box->isChecked();
            else
                box->setChecked(schedule.dow[d]);
        }
}

bool CAutoCruiseSchedulePage::OnApply()
{
    if (PageCreated())
        UpdateData(true);
    bool any = false;
    for (uint16_t d : schedule.dow)
        any = any || d;
    // This is a notice and does not stop the apply. A schedule that is on without a day is stored
    // as it is, and NextAutoCruiseTime returns 0 for it, so no run gets registered.
    if (schedule.isset && !any)
        AutoCruise_MessageBox(Resources_String(IDS_AC_NO_DAY), Resources_String(IDS_AC_QUESTION_CAPTION), AC_MB_ERROR);
    return MDialog::OnApply();
}

// ---------------------------------------------------------------- the sheets

CAutoCruiseSettingsSheet::CAutoCruiseSettingsSheet(CAutoCruiseManager *manager, QWidget *parent)
    : AutoCruiseSettingsPages(manager), CBrowserPropertySheet(parent)
{
    // The pages are members of the sheet object, so their values can still be read after the sheet
    // has closed.
    for (MDialog *page : std::initializer_list<MDialog *>{&list, &file, &filter, &link, &schedulePage})
        AddPage(page);
}

CAutoCruiseEntrySheet::CAutoCruiseEntrySheet(QWidget *parent) : CBrowserPropertySheet(parent)
{
    for (MDialog *page : std::initializer_list<MDialog *>{&entry, &filter, &link})
        AddPage(page);
}

void CAutoCruiseEntrySheet::OnOK()
{
    // A page whose check fails keeps the sheet open.
    if (!entry.Check())
        return;
    CBrowserPropertySheet::OnOK();
}

void AutoCruise_ShowSettings(CAutoCruiseManager *manager, QWidget *parent)
{
    if (manager->TakeDamagedNotice())
        AutoCruise_MessageBox(Resources_String(IDS_AC_LIST_DAMAGED).arg(manager->DamagedPath()),
                              Resources_String(IDS_AC_CAPTION), AC_MB_EXCLAMATION);
    CAutoCruiseSettingsSheet sheet(manager, parent);
    sheet.file.folder = manager->GetStorageFolder();
    sheet.file.reserveKB = manager->reserveKB;
    sheet.filter.flags = manager->defaultFlags & kFilterMask;
    sheet.link.depth = manager->defaultDepth;
    sheet.link.flags = manager->defaultFlags & kLinkMask;
    ReadAutoCruiseSchedule(&sheet.schedulePage.schedule);
    // Returning here leaves the manager's defaults and the stored schedule as they were.
    if (AutoCruise_RunSheet(&sheet) != KIT_IDOK)
        return;
    // The file page clamps the reserve when it is applied; this covers a value below 1 that did
    // not pass through there.
    manager->reserveKB = sheet.file.reserveKB < 1 ? AC_RESERVE_DEFAULT_KB : sheet.file.reserveKB;
    manager->defaultDepth = sheet.link.depth < 0 ? 0 : sheet.link.depth;
    manager->storageFolder = sheet.file.folder;
    // The card is derived from the folder, so the two must be changed together.
    manager->storageCard = GetStorageCardOfPath(sheet.file.folder);
    manager->defaultFlags = sheet.filter.flags | sheet.link.flags;
    (void)manager->SaveList();
    // The schedule goes to the profile and not to the manager. ScheduleAutoCruise reads it from
    // there when the host calls the hook.
    WriteAutoCruiseSchedule(sheet.schedulePage.schedule);
}

int AddAutoCruiseEntry(CAutoCruiseManager *manager, const QString &title, const QString &url, QWidget *parent)
{
    CAutoCruiseEntrySheet sheet(parent);
    const QString shown = AutoCruise_DisplayUrl(url);
    sheet.entry.title = title;
    sheet.entry.url = shown;
    sheet.link.depth = manager->defaultDepth;
    sheet.link.flags = manager->defaultFlags & kLinkMask;
    sheet.filter.flags = manager->defaultFlags & kFilterMask;
    QString pageUrl;
    // Nothing is added unless the sheet was accepted with a title and a valid URL. pageUrl
    // receives the trimmed form, and that is what gets stored.
    if (AutoCruise_RunSheet(&sheet) != KIT_IDOK || sheet.entry.title.isEmpty() ||
        !AutoCruise_UrlValid(sheet.entry.url, &pageUrl))
        return 0;
    int32_t depth = sheet.link.depth < 0 ? 0 : sheet.link.depth;
    uint32_t flags = sheet.filter.flags | sheet.link.flags;
    CAutoCruiseEntry probe;
    probe.url = shown;
    // The search uses the URL the sheet opened with, not the text typed since. With an empty url
    // argument no question is asked.
    if (!url.isEmpty() && manager->ContainsUrl(probe)) {
        if (AutoCruise_MessageBox(Resources_String(IDS_AC_REPLACE_QUESTION), Resources_String(IDS_AC_QUESTION_CAPTION),
                                  AC_MB_OKCANCEL_QUESTION) == AC_IDCANCEL)
            return 0;
        // The entry with the sheet's URL is replaced; a URL changed to one
        // not in the list changes nothing.
        (void)manager->AddOrUpdateEntry(sheet.entry.title, pageUrl, depth, flags, 0, 1);
    } else {
        manager->AddOrUpdateEntry(sheet.entry.title, pageUrl, depth, flags, 0, 0);
    }
    (void)manager->SaveList();
    // 1 tells CAutoCruiseListCtrl::Add to rebuild its rows; the early returns give 0 and leave
    // them standing.
    return 1;
}
