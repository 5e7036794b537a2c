// small_dialogs.cpp: about, page properties, splash, window choice, file action.
#include "shell/app/small_dialogs.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDate>
#include <QLabel>
#include <QPainter>
#include <QRadioButton>
#include <QTimerEvent>

#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/net/load_request.h"
#include "engine/net/media_type.h"
#include "resources/resources.h"
#include "shell/app/app_object.h"
#include "shell/app/browser_pref.h"
#include "shell/app/main_frame.h"
#include "shell/host/input_panel.h"

namespace {

// Does nothing when the dialog has no label with this id.
void set_text(QWidget *dialog, int id, const QString &text)
{
    if (auto *label = Kit_ItemAs<QLabel>(dialog, id)) {
        // Titles, addresses and paths reach these labels. Left to detect the format itself, a
        // QLabel would show a title such as "<b>x</b>" as bold text instead of its characters.
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
    }
}

// Reads radio buttons as well as check boxes, since both are QAbstractButton. A missing button
// counts as not ticked.
bool box_state(QWidget *dialog, int id)
{
    auto *box = Kit_ItemAs<QAbstractButton>(dialog, id);
    return box && box->isChecked();
}

void set_box(QWidget *dialog, int id, bool on)
{
    if (auto *box = Kit_ItemAs<QAbstractButton>(dialog, id))
        box->setChecked(on);
}

void enable(QWidget *dialog, int id, bool on)
{
    if (QWidget *w = Kit_Item(dialog, id))
        w->setEnabled(on);
}

void centre_over(QWidget *dialog, const QRect &area)
{
    // A dialog 200 wide over an area at left 100 and 800 wide lands at 100 + 600 / 2 = 400. One
    // larger than the area gets a negative offset and hangs over both sides.
    dialog->move(area.left() + (area.width() - dialog->width()) / 2, area.top() + (area.height() - dialog->height()) / 2);
}

// The area a dialog is centred on: the top-level window of its parent, else the main window, else
// the whole screen with its origin at 0, 0.
QRect owner_area(QWidget *dialog)
{
    QWidget *owner = dialog->parentWidget() ? dialog->parentWidget()->window() : Kit_MainWindow();
    if (owner)
        return owner->geometry();
    FrameScreen s = Kit_Screen();
    return QRect(0, 0, s.width, s.height);
}

// Gives -1 for an event that is no kit command, so the callers' test for command >= 0 tells the
// two apart.
int kit_command(QEvent *event)
{
    return event->type() == KitCommandEvent::EventType() ? static_cast<KitCommandEvent *>(event)->Command() : -1;
}

}  // namespace

// ---------------------------------------------------------------- build number

int BuildNumberOf(const QString &build_date)
{
    static const char *const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    // __DATE__ pads a one-digit day with a second blank ("Jan  5 2007"). Skipping empty parts
    // keeps the day at index 1 and the year at index 2.
    QStringList parts = build_date.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    int month = 12, day = 1, year = 2006;
    if (parts.size() >= 1) {
        // July is also known by the spelling "jly".
        for (int i = 0; i < 12; i++)
            if (parts[0] == QLatin1String(kMonths[i]) || (i == 6 && parts[0] == QLatin1String("jly")))
                month = i + 1;
    }
    bool ok = false;
    if (parts.size() >= 2) {
        // A day that is no number or lies outside 1 to 31 leaves the default of 1; the year is
        // treated the same way with its own range.
        int d = parts[1].toInt(&ok);
        if (ok && d >= 1 && d <= 31)
            day = d;
    }
    if (parts.size() >= 3) {
        int y = parts[2].toInt(&ok);
        if (ok && y >= 1 && y <= 9999)
            year = y;
    }
    // The day is cut to the month's length because QDate makes an invalid date of, say, 31
    // February, and daysTo() then gives 0. "Feb 31 2007" counts as 28 February.
    QDate first(year, month, 1);
    QDate date(year, month, std::min(day, first.daysInMonth()));
    // "Dec  1 2006" gives 0 + 2 = 2 and "Jan  5 2007" gives 35 + 2 = 37. Dates before 29 November
    // 2006 come out negative.
    return (int)(QDate(2006, 12, 1).daysTo(date) + 2);
}

// The colon belongs to each prefix, so "https:" never matches "http:" and the order of the tests
// is free. An empty string gives STR_KIND_OTHER.
int AddressKindString(const QString &display_url)
{
    if (display_url.startsWith(QStringLiteral("file:")))
        return STR_KIND_FILE;
    if (display_url.startsWith(QStringLiteral("http:")))
        return STR_KIND_HTTP;
    if (display_url.startsWith(QStringLiteral("https:")))
        return STR_KIND_HTTPS;
    return STR_KIND_OTHER;
}

// ---------------------------------------------------------------- about

CAboutDialog::CAboutDialog(QWidget *parent, const QString &build_date)
    : QDialog(parent ? parent : Kit_MainWindow()), build_date_(build_date)
{
}

bool CAboutDialog::OnInitDialog()
{
    if (!Kit_BuildTemplate(this, DLG_ABOUT, Kit_Screen()))
        return false;
    set_text(this, IDC_PRODUCT_ID, QStringLiteral("ProductID : ") + CQuorvel3App::ProductVersion());
    // At least three digits, padded with zeros: 37 is shown as "037".
    set_text(this, IDC_BUILD_NUMBER, QString::asprintf("BuildNo : %03d", BuildNumberOf(build_date_)));
    menu_bar_ = CDialogMenuBar::Create(this, SMALL_MENU_BAR);
    // Centring reads the dialog's current width and height, so it has to follow the building of
    // the template.
    centre_over(this, owner_area(this));
    return true;
}

// -1 means the template could not be built and the dialog was never run; accept() and reject() end
// exec() with 1 and 0.
int CAboutDialog::DoModal() { return OnInitDialog() ? exec() : -1; }

// Only KIT_IDOK closes the dialog, but other kit commands are taken as handled too and do not
// reach QDialog.
bool CAboutDialog::event(QEvent *event)
{
    int command = kit_command(event);
    if (command == KIT_IDOK)
        accept();
    if (command >= 0)
        return true;
    return QDialog::event(event);
}

// ---------------------------------------------------------------- page properties

PageFacts PageFacts_Read(CMainFrame *frame)
{
    // Each step of the chain from frame to load may be null. The result then keeps its defaults:
    // has_load false, content_length -1 and empty strings.
    PageFacts facts;
    CBrowserTab *tab = frame ? frame->GetActiveTab() : nullptr;
    BrowserWindow *window = tab ? tab->window : nullptr;
    DocumentFrame *top = window ? window->top_frame : nullptr;
    LoadHandle *load = top ? top->current_load : nullptr;
    if (!load)
        return facts;
    facts.has_load = true;
    if (Atom url = LoadHandle_GetUrlWithFragment(load, nullptr)) {
        // The QByteArray takes its own copy of the text, so the reference to the atom can be given
        // back on the next line. Swapping the two lines could read a freed atom.
        facts.url = QByteArray(Atom_Text(url), Atom_Length(url));
        Atom_AddRef(url, -1);
    }
    facts.content_length = LoadHandle_GetContentLength(load);
    // The names of the media types are looked up in the window's context. Without a context or a
    // known name type_name stays empty.
    if (window->context)
        if (const char *name = MediaTypes_Name(&window->context->media_types, LoadHandle_GetContentType(load)))
            facts.type_name = QString::fromUtf8(name);
    // At most 260 UTF-16 units of the title are kept.
    facts.title = tab->title.left(260);
    return facts;
}

// The dialog holds its own copy of the facts, so it does not follow the tab when another page
// loads.
CPagePropertiesDialog::CPagePropertiesDialog(const PageFacts &facts, QWidget *parent)
    : QDialog(parent ? parent : Kit_MainWindow()), facts_(facts)
{
}

bool CPagePropertiesDialog::OnInitDialog()
{
    if (!Kit_BuildTemplate(this, DLG_PAGE_PROPERTIES, Kit_Screen()))
        return false;
    // A widget that still holds the mouse grab would go on receiving all mouse events, and the
    // dialog's controls could not be clicked.
    if (QWidget *grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
    centre_over(this, owner_area(this));
    if (facts_.has_load) {
        QString display;
        // Without an address the label is left alone and display stays empty, which makes the kind
        // below STR_KIND_OTHER.
        if (!facts_.url.isEmpty()) {
            CBrowserPref *pref = CMainFrame::Main() ? CMainFrame::Main()->Pref() : nullptr;
            // With no main frame or no preferences the address is decoded without IDN and with
            // charset -1.
            display = DecodeUrlForDisplay(facts_.url, pref && pref->fUseIDN, pref ? pref->SavedArchCharset : -1);
            set_text(this, IDC_PROP_ADDRESS, display);
        }
        set_text(this, IDC_PROP_KIND, Resources_String(AddressKindString(display)));
        // Zero and the default of -1 leave the size label as the template made it.
        if (facts_.content_length > 0)
            set_text(this, IDC_PROP_SIZE, QString::number(facts_.content_length));
        set_text(this, IDC_PROP_TITLE, facts_.title.isEmpty() ? Resources_String(STR_NO_TITLE) : facts_.title);
        set_text(this, IDC_PROP_TYPE, facts_.type_name);
    }
    menu_bar_ = CDialogMenuBar::Create(this, SMALL_MENU_BAR);
    return true;
}

int CPagePropertiesDialog::DoModal() { return OnInitDialog() ? exec() : -1; }

// Closing by either command ends with result 1, while reject(), which Escape calls, ends with 0.
bool CPagePropertiesDialog::event(QEvent *event)
{
    int command = kit_command(event);
    if (command == IDC_PROP_CLOSE || command == KIT_IDOK)
        done(1);
    if (command >= 0)
        return true;
    return QDialog::event(event);
}

// ---------------------------------------------------------------- splash

CSplashDialog::CSplashDialog(QWidget *parent) : CBrowserFloatingDialog(DLG_SPLASH, parent) {}

bool CSplashDialog::OnInitDialog()
{
    bitmap_ = Resources_Bitmap(BITMAP_SPLASH);
    // The size is taken from the bitmap before the window is centred below, as the centring uses
    // width() and height().
    if (!bitmap_.isNull())
        resize(bitmap_.size());
    CBrowserFloatingDialog::OnInitDialog();
    QRect area = Kit_MainWindow() ? Kit_MainWindow()->geometry() : QRect(0, 0, screen_.width, screen_.height);
    move(area.left() + (area.width() - width()) / 2, area.top() + (area.height() - height()) / 2);
    // Set before show(), because changing a window flag hides a window that is already visible.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    show();
    // repaint() paints at once instead of waiting for the event loop, so the picture can appear
    // while the start is still busy. The timer only ticks once events are processed.
    repaint();
    shown_.start();
    timer_ = startTimer(1);
    return true;
}

void CSplashDialog::paintEvent(QPaintEvent *)
{
    // Counted even when there is no bitmap, so a missing picture does not hold the splash until
    // the time limit.
    paints_++;
    QPainter painter(this);
    if (!bitmap_.isNull())
        painter.drawImage(0, 0, bitmap_);
}

// The first tick ends the splash once it was painted; a window that is
// never shown on screen (no display) ends it after two seconds.
void CSplashDialog::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == timer_ && (paints_ > 0 || shown_.elapsed() > SPLASH_PAINT_WAIT_MS)) {
        // The timer is stopped before done(), so no later tick can end the dialog a second time.
        killTimer(timer_);
        timer_ = 0;
        done(0);
    }
}

// ---------------------------------------------------------------- window choice

CWindowChoiceDialog::CWindowChoiceDialog(QWidget *parent, int tab_count)
    : CBrowserFloatingDialog(DLG_WINDOW_CHOICE, parent), tab_count_(tab_count)
{
}

// The public fields stop, remember and script must be set by the caller before this runs. Without
// script the stop box is greyed.
bool CWindowChoiceDialog::OnInitDialog()
{
    CBrowserFloatingDialog::OnInitDialog();
    if (!script)
        enable(this, IDC_CHOICE_STOP, false);
    set_box(this, IDC_CHOICE_STOP, stop);
    set_box(this, IDC_CHOICE_REMEMBER, remember);
    return true;
}

// With the tabs full the page can only take the current window.
void CWindowChoiceDialog::DoDataExchange(bool)
{
    // A negative tab_count_, the constructor's default, asks the main frame for the count; without
    // a main frame it is 0.
    int tabs = tab_count_ >= 0 ? tab_count_ : CMainFrame::Main() ? CMainFrame::Main()->TabCount() : 0;
    if (tabs >= MAX_TABS) {
        enable(this, IDC_CHOICE_NEW, false);
        // Overrides a choice the caller made beforehand.
        choice = 1;
    }
    set_box(this, IDC_CHOICE_NEW, choice == 0);
    set_box(this, IDC_CHOICE_CURRENT, choice == 1);
}

void CWindowChoiceDialog::OnCommand(int command)
{
    switch (command) {
    case IDC_CHOICE_NEW:
    case IDC_CHOICE_CURRENT:
        // Both buttons are set from choice, so the pair always agrees with the field the caller
        // reads.
        choice = command == IDC_CHOICE_NEW ? 0 : 1;
        set_box(this, IDC_CHOICE_NEW, choice == 0);
        set_box(this, IDC_CHOICE_CURRENT, choice == 1);
        break;
    case IDC_CHOICE_STOP:
        stop = box_state(this, IDC_CHOICE_STOP);
        enable(this, IDC_CHOICE_NEW, !stop);
        enable(this, IDC_CHOICE_CURRENT, !stop);
        break;
    case IDC_CHOICE_REMEMBER:
        remember = box_state(this, IDC_CHOICE_REMEMBER);
        break;
    }
}

// A cancelled dialog reports no ticked box.
void CWindowChoiceDialog::reject()
{
    // choice is not reset, so the caller has to look at the KIT_IDCANCEL result before using it.
    UpdateData(true);
    done(KIT_IDCANCEL);
    stop = remember = false;
}

// ---------------------------------------------------------------- file action

CFileActionDialog::CFileActionDialog(const QString &message, const QString &application, const QString &path,
                                     QWidget *parent)
    : CBrowserFloatingDialog(DLG_FILE_ACTION, parent), message_(message), application_(application), path_(path)
{
}

bool CFileActionDialog::OnInitDialog()
{
    CBrowserFloatingDialog::OnInitDialog();
    set_box(this, IDC_FILE_CHECK, check);
    set_text(this, IDC_FILE_MESSAGE, message_);
    set_text(this, IDC_FILE_APPLICATION, application_);
    set_text(this, IDC_FILE_PATH, path_);
    return true;
}

// The field follows the box at each click, so the caller can read check after the dialog has
// closed.
void CFileActionDialog::OnCommand(int command)
{
    if (command == IDC_FILE_CHECK)
        check = box_state(this, IDC_FILE_CHECK);
}

// A ticked box does not count when the dialog is cancelled: check is false afterwards.
void CFileActionDialog::reject()
{
    UpdateData(true);
    done(KIT_IDCANCEL);
    check = false;
}
