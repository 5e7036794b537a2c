// main_frame.cpp: the main window, its bars, tabs and page area.
#include "shell/app/main_frame.h"
#include "shell/host/input_panel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QAbstractItemView>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>

#include "engine/base/atoms.h"
#include "engine/core/browser_window.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_interface.h"
#include "engine/core/saved_page_index.h"
#include "resources/resources.h"
#include "shell/app/document_ops.h"
#include "shell/app/main_frame_documents.h"
#include "shell/app/browser_pref.h"
#include "shell/app/loading_indicator.h"
#include "shell/app/secure_icon.h"
#include "shell/app/dialog_kit.h"
#include "shell/app/small_dialogs.h"
#include "shell/host/browser_host_base.h"
#include "shell/host/engine_fonts.h"
#include "shell/host/page_pane.h"

namespace {

// The tool-bar resources of the rebar's button bars (the Go button; the
// page-security button; find; auto-cruise; search).
enum : int { kBar132 = 132, kBar211 = 211, kBar213 = 213, kBar240 = 240, kBar283 = 283 };

// MenuBarPicture divides the strip's width by this, so it has to change together with the bitmap:
// a strip 160 wide gives pictures 16 wide.
constexpr int kMenuBarImages = 10;   // pictures in bitmap 128
// A button of a bar is its picture and this many pixels across and down
// (the widths of the rebar's bands allow that much).
constexpr int kButtonMargin = 7;
// The six buttons of the menu bar: (image of bitmap 128, command).
const int kMenuButtons[6][2] = {{0, CMD_BACK},    {1, CMD_FORWARD},         {2, CMD_RELOAD_STOP},
                                {3, CMD_CONNECT}, {4, CMD_OPEN_ITEM_LAST}, {5, CMD_OPEN_ITEM_PAGE4}};
// The tool tips of the menu bar, in order.
const int kToolTips[9] = {45016, 45016, 45016, 45010, 45009, 45015, 45011, 45110, 45112};

// The control id becomes the object name, so the box can be looked up by its number.
QComboBox *MakeBox(QWidget *parent, int id)
{
    auto *box = new QComboBox(parent);
    box->setObjectName(QString::number(id));
    return box;
}

// The page-security picture of a page shown under an exception: the lock
// with a red cross over it.
QIcon ExceptionPicture(const QIcon &lock, const QSize &size)
{
    QPixmap picture = lock.pixmap(size);
    // An icon without a picture still gets a transparent one, so the cross is drawn even when the
    // lock is missing.
    if (picture.isNull()) {
        picture = QPixmap(size);
        picture.fill(Qt::transparent);
    }
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(220, 0, 0), qMax(2, size.width() / 8)));
    // The picture may come out smaller than the size asked for, so the cross is measured on the
    // picture itself. In one of 16 by 16 it runs between 2 and 13 both ways.
    int w = picture.width(), h = picture.height();
    painter.drawLine(2, 2, w - 3, h - 3);
    painter.drawLine(w - 3, 2, 2, h - 3);
    // The painter has to let go of the picture before it is copied into the icon.
    painter.end();
    return QIcon(picture);
}

// Ctrl+C copies a box's caption and text, as message boxes do elsewhere:
// a person can pass on what the browser said. The box takes the key
// before the frame's own shortcuts see it.
class BoxCopyKey : public QObject {
public:
    // The filter is a child of the box, so it is deleted with the box and box_ stays valid as long
    // as the filter is there.
    explicit BoxCopyKey(QMessageBox *box) : QObject(box), box_(box) { box->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        if (!key->matches(QKeySequence::Copy))
            return false;
        // Qt asks with ShortcutOverride before it tries shortcuts. Accepting it makes the key
        // arrive as an ordinary KeyPress, and only that second event copies; copying on both would
        // do the work twice.
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        QGuiApplication::clipboard()->setText(box_->windowTitle() + QLatin1Char('\n') + box_->text() +
                                              QLatin1Char('\n'));
        (void)watched;
        return true;
    }

private:
    QMessageBox *box_;
};

void AddCopyKey(QMessageBox *box) { new BoxCopyKey(box); }

int DefaultMessageBox(QWidget *parent, const QString &text, const QString &caption, int style)
{
    QMessageBox box(parent);
    box.setText(text);
    box.setWindowTitle(caption);
    AddCopyKey(&box);
    // The style packs three choices: the picture in 0xF0, the buttons in 0x0F, and a flag for the
    // second button as default. MB_YESNO with MB_ICONQUESTION and MB_DEFBUTTON2 gives a question
    // picture with Yes and No, No being the default.
    switch (style & 0xF0) {
    case MB_ICONSTOP: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
    }
    switch (style & 0x0F) {
    case MB_OKCANCEL: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case MB_YESNO: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    default: box.setStandardButtons(QMessageBox::Ok); break;
    }
    if (style & MB_DEFBUTTON2)
        box.setDefaultButton((style & 0x0F) == MB_YESNO ? QMessageBox::No : QMessageBox::Cancel);
    // Any result but Cancel, Yes or No is reported as IDOK.
    switch (box.exec()) {
    case QMessageBox::Cancel: return IDCANCEL;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    default: return IDOK;
    }
}

// The frame's client area. It is resized with the window and when a bar
// around it shows or hides; each time the page area is laid out again.
class ClientArea : public QWidget {
public:
    ClientArea(QWidget *parent, std::function<void()> resized) : QWidget(parent), resized_(std::move(resized)) {}

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        // The base class handles the event first, then the callback lays out the page. The
        // callback is called without a check, so it must not be empty.
        QWidget::resizeEvent(event);
        resized_();
    }

private:
    std::function<void()> resized_;
};

}  // namespace

FrameHostLink::FrameHostLink(CMainFrame *frame) : frame_(frame)
{
    // Timer i serves id HOST_TIMER_FIRST_ID + i and fires once per start. The id is captured by
    // value because the loop's variables are gone when the timer fires.
    for (int i = 0; i < HOST_TIMER_COUNT; i++) {
        timers_[i].setSingleShot(true);
        int id = HOST_TIMER_FIRST_ID + i;
        QObject::connect(&timers_[i], &QTimer::timeout, this, [this, id] { frame_->OnTimer(id); });
    }
}

// Starting an id that is already running replaces its delay. An id outside the host's range is
// refused with false.
bool FrameHostLink::SetWindowTimer(int id, uint32_t delay_ms)
{
    if (id < HOST_TIMER_FIRST_ID || id >= HOST_TIMER_FIRST_ID + HOST_TIMER_COUNT)
        return false;
    // QTimer takes a signed int, so longer delays are cut to its largest value: 0xffffffff becomes
    // 0x7fffffff and not a negative number.
    timers_[id - HOST_TIMER_FIRST_ID].start((int)std::min<uint32_t>(delay_ms, 0x7fffffffu));
    return true;
}

void FrameHostLink::KillWindowTimer(int id)
{
    if (id >= HOST_TIMER_FIRST_ID && id < HOST_TIMER_FIRST_ID + HOST_TIMER_COUNT)
        timers_[id - HOST_TIMER_FIRST_ID].stop();
}

bool FrameHostLink::WindowTimerActive(int id) const
{
    return id >= HOST_TIMER_FIRST_ID && id < HOST_TIMER_FIRST_ID + HOST_TIMER_COUNT &&
           timers_[id - HOST_TIMER_FIRST_ID].isActive();
}

bool FrameHostLink::event(QEvent *event)
{
    // The socket message goes to the frame and ends here; all other events take the base class's
    // way.
    if (event->type() == HostMessageType(UM_SOCKET_NOTIFY)) {
        frame_->OnSocketNotify();
        return true;
    }
    return CHostFrame::event(event);
}

QComboBox *FrameHostLink::SearchBox() { return frame_->EngineList(); }

BrowserWindow *FrameHostLink::ActiveEngineWindow()
{
    CBrowserTab *tab = frame_->GetActiveTab();
    return tab ? tab->window : nullptr;
}

CPane *FrameHostLink::ActivePane()
{
    CBrowserTab *tab = frame_->GetActiveTab();
    return tab ? tab->pane : nullptr;
}

void FrameHostLink::ForwardKeyDown(int vk)
{
    CBrowserTab *tab = frame_->GetActiveTab();
    Pane_ForwardKeyDown(tab ? tab->pane : nullptr, vk);
}

void FrameHostLink::ForwardKeyUp(int vk)
{
    CBrowserTab *tab = frame_->GetActiveTab();
    Pane_ForwardKeyUp(tab ? tab->pane : nullptr, vk);
}

void FrameHostLink::ForwardChar(int character)
{
    CBrowserTab *tab = frame_->GetActiveTab();
    CBrowserHostBase *host = frame_->Host();
    // The document gets the first chance at the character. The pane sees it only when there is no
    // tab or host, or when the document did not use it.
    if (tab && host && DocumentOps_KeypadChar(host->Engine(), tab->window, character))
        return;
    Pane_ForwardChar(tab ? tab->pane : nullptr, character);
}

bool FrameHostLink::SetTabLabel(CPane *pane, const QString &text)
{
    CBrowserWindowTab *strip = frame_->TabStrip();
    // A tab and its label share one index, a rule MakeTab and CloseTab keep by changing list and
    // strip together. Before the first tab there is no strip and the answer is false.
    for (int i = 0; strip && i < frame_->TabCount(); i++)
        if (frame_->Tab(i)->pane == pane) {
            strip->SetItem(i, text);
            return true;
        }
    return false;
}

// The tab of the pane takes the labels its pane keeps, in their order.
void FrameHostLink::TaskLabelsChanged(CPane *pane)
{
    for (int i = 0; i < frame_->TabCount(); i++) {
        CBrowserTab *tab = frame_->Tab(i);
        if (tab->pane != pane)
            continue;
        // Both lists are rebuilt from nothing and filled in pairs, so the label at an index
        // belongs to the record at the same index. A slot with owner 0 is free and is skipped.
        tab->task_labels.clear();
        tab->task_records.clear();
        for (int k = 0; k < HOST_LABEL_SLOTS; k++) {
            const HostLabelSlot &slot = pane->Label(k);
            if (slot.owner == 0)
                continue;
            tab->task_labels << slot.text;
            tab->task_records << slot.owner;
        }
        return;
    }
}

namespace {
// The first frame made, until it is destroyed; a further frame made meanwhile does not replace it.
CMainFrame *g_main_frame = nullptr;
}

CMainFrame *CMainFrame::Main() { return g_main_frame; }

namespace {
// All but the first hook use g_main_frame without a check, so they may be set only while a main
// frame exists. The constructor sets them after the pointer, and the destructor withdraws them
// before clearing it.
const KitFrameHooks kKitFrameHooks = {
    [] { return static_cast<QWidget *>(g_main_frame); },
    [] { return g_main_frame->FullScreen(); },
    [] { return g_main_frame->Screen(); },
    [] { g_main_frame->ResetUrlBox(); },
};
}  // namespace

// The features come from the caller, from the caller's factory or from the default maker, in that
// order. Only the last two are owned here, in own_features_; features_ is what the rest of the
// class uses, and its initializer reads own_features_, so that one must be initialized first.
CMainFrame::CMainFrame(CBrowserPref *pref, const FrameScreen &screen, FrameServices services)
    : pref_(pref), screen_(screen), services_(std::move(services)),
      own_features_(services_.features         ? nullptr
                    : services_.make_features ? services_.make_features(this)
                                              : MakeFrameFeatures(this)),
      features_(services_.features ? services_.features : own_features_.get()), link_(this)
{
    if (!g_main_frame) {
        g_main_frame = this;
        Kit_SetFrameHooks(&kKitFrameHooks);
    }
    // Filled in once here so that ShowMessageBox can call it without a check.
    if (!services_.message_box)
        services_.message_box = DefaultMessageBox;
    if (!services_.set_offline)
        services_.set_offline = [this](bool offline) { features_->SetOfflineMode(offline); };
    setObjectName(Resources_String(130));
    setWindowTitle(Frame_Title(QString()));
    setWindowIcon(Resources_Icon(223));
    EdgeRect frame = GetFullScreenRect(screen_, false);
    frame_width_ = frame.Width();
    // The client area can be resized before the page area exists, and LayoutPane uses view_ at
    // once, so early resizes are passed over.
    client_ = new ClientArea(this, [this] {
        if (view_)
            LayoutPane();
    });
    setCentralWidget(client_);
    // The bars are built after client_, since the rebar is its child, and before the bands are
    // hidden below, since ShowBand uses the widgets made here.
    MakeMenuBar();
    MakeRebar();
    MakeFullScreenKeys();
    view_ = new QWidget(client_);
    view_->setObjectName(QStringLiteral("view"));
    // The bars start hidden; the application applies the saved visibility.
    for (int band = 0; band < BAND_COUNT; band++)
        ShowBand(band, false);
    for (int command : {CMD_FIND_BAR, CMD_AUTO_CRUISE_BAR, CMD_SEARCH_BAR})
        SetMenuCheck(command, false);
    setGeometry(frame.left, frame.top, frame.Width(), frame.Height());
    // frame_width_ already holds this width, and resizeEvent places the boxes only when the width
    // changes, so the first placing has to be done by hand.
    PlaceBoxes(frame_width_);
    // The observer holds a plain pointer to this frame; the destructor takes it back.
    InputPanel_SetObserver([](void *frame) { static_cast<CMainFrame *>(frame)->OnInputPanelChange(); }, this);
    // The process's frame shows the splash while the engine's fonts are prepared.
    if (g_main_frame == this)
        EngineFonts_SetPreparationHook([this] { ShowSplash(); });
}

// The splash runs inside the host's start: a close asked for meanwhile
// waits until the start is over, when the event loop takes it.
void CMainFrame::ShowSplash()
{
    CSplashDialog splash(this);
    // closeEvent reads this flag: while it is set, a close is refused and only noted in
    // close_after_splash_.
    splash_running_ = true;
    if (services_.run_dialog)
        services_.run_dialog(&splash);
    else
        splash.DoModal();
    splash_running_ = false;
    if (close_after_splash_) {
        close_after_splash_ = false;
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    }
}

void CMainFrame::SetHost(CBrowserHostBase *host)
{
    // The host being left must not keep a pointer to this frame's document site. It is cleared
    // only when it is still this one, so a site set by someone else stays.
    if (host_ && host_ != host && host_->DownloadSite() == documents_.get())
        host_->SetDownloadSite(nullptr);
    host_ = host;
    if (host_)
        host_->SetDownloadSite(Documents());
}

CDocumentSite *CMainFrame::Documents()
{
    // Made on first use, then kept for the frame's life, so the host can hold the plain pointer
    // until it is withdrawn.
    if (!documents_)
        documents_ = std::make_unique<CMainFrameDocuments>(this);
    return documents_.get();
}

CMainFrame::~CMainFrame()
{
    // First everything outside that points at this frame is detached: the host's download site,
    // the input panel's observer and the font hook. Otherwise one of them could call into a frame
    // that is half gone.
    if (host_ && documents_ && host_->DownloadSite() == documents_.get())
        host_->SetDownloadSite(nullptr);
    if (InputPanel_Observer() == this)
        InputPanel_SetObserver(nullptr, nullptr);
    if (g_main_frame == this)
        EngineFonts_SetPreparationHook(nullptr);
    download_stop_ = true;
    // The animation and the tabs are ended here in the body, while the bars, the features and the
    // host link they use still exist.
    StopLoadingAnimation();
    CloseAllTabs();
    if (g_main_frame == this) {
        Kit_SetFrameHooks(nullptr);
        g_main_frame = nullptr;
    }
}

void CMainFrame::MakeMenuBar()
{
    menu_bar_ = new QToolBar(this);
    menu_bar_->setObjectName(QStringLiteral("128"));
    menu_bar_->setMovable(false);
    menu_bar_->setIconSize(QSize(Sx(screen_, 14), Sy(screen_, 16)));
    addToolBar(Qt::BottomToolBarArea, menu_bar_);
    // The menu of menu bar 128: the bars, full screen and the application's commands.
    auto *menu = new QMenu(QStringLiteral("Menu"), menu_bar_);
    struct Item {
        int command;
        const char *text;
        bool checkable;
    };
    // The bars first, the bookmark and history sheets, then the edit, view,
    // tab and search menus, and the application's own commands last (Exit
    // at the bottom).
    const Item items[] = {
        {CMD_ADDRESS_BAR, "Address bar", true}, {CMD_SEARCH_BAR, "Search bar", true},
        {CMD_FIND_BAR, "Find bar", true},       {CMD_AUTO_CRUISE_BAR, "Auto-cruise bar", true},
        {CMD_FULL_SCREEN_FRAME, "Full screen", true},
        {CMD_OPEN_ITEM_PAGE0, "Bookmarks...", false}, {CMD_OPEN_ITEM_PAGE2, "History...", false},
        {CMD_CERTIFICATES, "Security...", false},
        {32815, "Settings...", false},          {57664, "About...", false},
        {CMD_APP_EXIT, "Exit", false},
    };
    constexpr int kBarItems = 7;   // the items above the menus
    int index = 0;
    for (const Item &item : items) {
        // The test is true once, at the eighth item, so the submenus land between History and
        // Security. MakeDisplayMenu goes first because MakeUnservedItems adds an item to
        // display_menu_ when there is one.
        if (index++ == kBarItems) {
            MakeDisplayMenu(menu);
            MakeAutoCruiseMenu(menu);
            MakeUnservedItems(menu);
        }
        QAction *action = menu->addAction(QString::fromUtf8(item.text));
        action->setData(item.command);
        action->setCheckable(item.checkable);
        int command = item.command;
        connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
        // SetMenuCheck and MenuChecked search this list by command, so an item left out of it
        // would never have its check updated.
        menu_actions_.push_back(action);
    }
    // States and checks are brought up to date just before the menu shows. OnMenuLoop comes last
    // and leaves full screen when needed; hiding the menu is its counterpart.
    connect(menu, &QMenu::aboutToShow, this, [this] {
        UpdateCommandUI();
        UpdateMainMenu();
        SetMenuCheck(CMD_OFFLINE, EngineOffline());
        OnMenuLoop(true);
    });
    connect(menu, &QMenu::aboutToHide, this, [this] { OnMenuLoop(false); });
    frame_menu_ = menu;
    auto *menu_button = new QToolButton(menu_bar_);
    menu_button_ = menu_button;
    menu_button->setText(menu->title());
    menu_button->setMenu(menu);
    menu_button->setPopupMode(QToolButton::InstantPopup);
    menu_bar_->addWidget(menu_button);
    for (int i = 0; i < 6; i++) {
        int image = kMenuButtons[i][0], command = kMenuButtons[i][1];
        QAction *action = AddButton(menu_bar_, command, MenuBarPicture(image));
        // Recorded at once, so ButtonFace has an answer before any load or connection changes the
        // face.
        action->setProperty("face", image);
        action->setToolTip(Resources_String(kToolTips[i]));
    }
    UpdateCommandUI();
}

// The auto-cruise commands: running the list, its settings and offline
// browsing (whose check follows the engine's mode).
void CMainFrame::MakeAutoCruiseMenu(QMenu *parent)
{
    const std::pair<int, const char *> items[] = {
        {CMD_AUTO_CRUISE_RUN, "Run auto-cruise"},
        {CMD_AUTO_CRUISE_SETTINGS, "Auto-cruise settings..."},
        {CMD_OFFLINE, "Offline browsing"},
    };
    QMenu *menu = parent->addMenu(QStringLiteral("Auto-cruise"));
    for (const auto &item : items) {
        QAction *action = menu->addAction(QString::fromUtf8(item.second));
        int command = item.first;
        action->setData(command);
        // Only offline browsing is a state; the other two commands just run.
        action->setCheckable(command == CMD_OFFLINE);
        connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
        menu_actions_.push_back(action);
    }
}

bool CMainFrame::EngineOffline()
{
    EngineContext *ctx = Engine();
    // Without an engine or a saved-page index the answer is no, so the menu can ask at any time.
    return ctx && ctx->saved_index && (ctx->saved_index->mode & KEPT_MODE_OFFLINE);
}

// The page menu: saving the page, then the page items no handler serves
// (the checkable one is in the view menu). The command states
// (CommandEnabled) keep those disabled from the first update at the menu
// bar's creation on.
void CMainFrame::MakeUnservedItems(QMenu *parent)
{
    const std::pair<int, const char *> items[] = {
        {32842, "Send page..."}, {32843, "Send link..."}, {32872, "Print..."},   {32874, "Page setup..."},
        {32875, "Delete page"},  {32876, "Rename..."},    {32877, "Properties..."},
    };
    QMenu *page = parent->addMenu(QStringLiteral("Page"));
    auto add = [this](QMenu *menu, int command, const QString &text) {
        // The action is returned so that the caller can still change it, as the last item here is
        // made checkable.
        QAction *action = menu->addAction(text);
        action->setData(command);
        connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
        menu_actions_.push_back(action);
        return action;
    };
    add(page, CMD_SAVE_PAGE, QStringLiteral("Save page..."));
    for (const auto &item : items)
        add(page, item.first, QString::fromUtf8(item.second));
    if (display_menu_)
        add(display_menu_, CMD_UNSERVED_CHECK, QStringLiteral("Page map"))->setCheckable(true);
}

QImage CMainFrame::MenuBarPicture(int image)
{
    QImage strip = Resources_Bitmap(128);
    // Pictures need not be square: their width comes from the strip's width and the fixed count.
    return Resources_StripPicture(strip, image, strip.width() / kMenuBarImages);
}

QAction *CMainFrame::AddButton(QToolBar *bar, int command, const QImage &picture)
{
    // The label shows only where the picture is missing.
    QAction *action = bar->addAction(Resources_String(command));
    if (!picture.isNull())
        action->setIcon(QIcon(QPixmap::fromImage(picture)));
    // The command in the data is the button's identity: SetButtonFace, ButtonFace and the loading
    // animation find buttons by it.
    action->setData(command);
    connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
    return action;
}

QWidget *CMainFrame::MakeBar(int band, int resource, bool hidden)
{
    ResourceToolBar buttons = Resources_ToolBar(resource);
    auto *bar = new QToolBar(rebar_);
    bar->setObjectName(QStringLiteral("band%1").arg(band));
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // The band is as wide as its buttons: no handle, no margins.
    bar->setMovable(false);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->layout()->setContentsMargins(0, 0, 0, 0);
    bar->layout()->setSpacing(0);
    // The pictures are drawn at a size scaled for the screen, while they are cut from the strip
    // below at their unscaled width.
    bar->setIconSize(QSize(Sx(screen_, buttons.picture_size.width()), Sy(screen_, buttons.picture_size.height())));
    for (size_t i = 0; i < buttons.commands.size(); i++) {
        int command = buttons.commands[i];
        // Picture i belongs to command i, so the strip and the command list must keep the same
        // order.
        QAction *action =
            AddButton(bar, command, Resources_StripPicture(buttons.pictures, (int)i, buttons.picture_size.width()));
        action->setToolTip(Resources_String(command));
        if (QWidget *button = bar->widgetForAction(action))
            button->setFixedSize(bar->iconSize() + QSize(kButtonMargin, kButtonMargin));
    }
    if (hidden)
        bar->setVisible(false);
    // ShowBand and PlaceRebar reach the bar through this table without a null check, so every band
    // has to be filled in before they run.
    bands_[band] = bar;
    return bar;
}

void CMainFrame::MakeRebar()
{
    rebar_ = new QWidget(client_);
    rebar_->setObjectName(QString::number(ID_REBAR));
    // These four bands are plain holders for the boxes; the tool bars made further down fill the
    // other entries.
    for (int band : {BAND_ADDRESS, BAND_SEARCH, BAND_FIND, BAND_AUTO_CRUISE}) {
        auto *holder = new QWidget(rebar_);
        holder->setObjectName(QStringLiteral("band%1").arg(band));
        bands_[band] = holder;
    }
    address_box_ = new CBrowserURLComboBox(bands_[BAND_ADDRESS], ID_ADDRESS_BOX, this);
    search_text_ = new CBrowserSearchTextComboBox(bands_[BAND_SEARCH], ID_SEARCH_TEXT, this);
    engine_list_ = MakeBox(bands_[BAND_SEARCH], ID_ENGINE_LIST);
    find_box_ = new CBrowserSearchTextComboBox(bands_[BAND_FIND], ID_FIND_BOX, this);
    auto_cruise_ = new CAutoCruiseComboBox(bands_[BAND_AUTO_CRUISE], ID_AUTO_CRUISE_LIST);
    address_box_->SetHistory(&AddressHistory());
    // The search box and the find box share one history, so a text entered in either is offered by
    // both; addresses have their own.
    search_text_->SetHistory(&FindHistory());
    search_text_->SetInputPanel(true);
    find_box_->SetHistory(&FindHistory());
    QFont font(QStringLiteral("Tahoma"), 9);
    for (QComboBox *box : std::initializer_list<QComboBox *>{address_box_, search_text_, engine_list_, find_box_,
                                                             auto_cruise_})
        box->setFont(font);
    connect(engine_list_, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int index) {
        // An index of -1 means the selection was cleared, as ShowSearchBar may do. It is not
        // stored, so the saved choice survives.
        if (index >= 0 && pref_)
            pref_->InternetSearchIndex = index;
    });
    // activated comes only from a person's choice, so filling or changing the list from code opens
    // nothing.
    connect(auto_cruise_, QOverload<int>::of(&QComboBox::activated), this, [this](int index) {
        OpenAutoCruiseEntry(index);
    });
    MakeBar(BAND_BAR_132, kBar132);
    MakeBar(BAND_BAR_211, kBar211);
    MakeBar(BAND_BAR_283, kBar283);
    MakeBar(BAND_BAR_213, kBar213);
    MakeBar(BAND_BAR_240, kBar240, true);
    // The page-security button starts disabled.
    static_cast<QToolBar *>(bands_[BAND_BAR_211])->actions().front()->setEnabled(false);
}

void CMainFrame::ShowBand(int band, bool show)
{
    band_shown_[band] = show;
    // BAND_BAR_240 is never made visible, yet it is recorded as shown. PlaceRebar and RebarHeight
    // go by the record, so its width is still set aside in the row.
    bands_[band]->setVisible(show && !(band == BAND_BAR_240));
    PlaceRebar();
}

int CMainFrame::RebarHeight() const
{
    auto bands = Frame_Bands(screen_);
    int rows = 0;
    bool row_shown = false;
    for (int band = 0; band < BAND_COUNT; band++) {
        // A row counts only when one of its bands is shown, and it is counted when the next row
        // begins. Three rows shown, hidden and shown give 1 + 0 + 1 = 2, so at a band height of 26
        // the result is 52.
        if (bands[band].new_row) {
            rows += row_shown;
            row_shown = false;
        }
        row_shown |= band_shown_[band];
    }
    rows += row_shown;
    return rows * Frame_BandHeight(screen_);
}

void CMainFrame::PlaceRebar()
{
    auto bands = Frame_Bands(screen_);
    int h = Frame_BandHeight(screen_);
    // Starting one row above the top with row_shown set brings the first row to 0. A row without
    // shown bands leaves y alone, so the next one takes its place: with h 26, y goes -26, 0, still
    // 0 after an empty row, and 26 after a shown one.
    int x = 0, y = -h;
    bool row_shown = true;
    for (int band = 0; band < BAND_COUNT; band++) {
        if (band == 0 || bands[band].new_row) {
            if (row_shown)
                y += h;
            x = 0;
            row_shown = false;
        }
        if (!band_shown_[band])
            continue;
        row_shown = true;
        // The first band of a row takes what the row's later bands leave.
        int width = bands[band].width;
        // In a frame 240 wide with two later bands of 30 shown, the first band gets 240 - 60 =
        // 180. It never gets less than its own width, even when the row then runs past the frame.
        if (band == 0 || bands[band].new_row) {
            int rest = 0;
            for (int next = band + 1; next < BAND_COUNT && !bands[next].new_row; next++)
                rest += band_shown_[next] ? bands[next].width : 0;
            width = std::max(width, frame_width_ - rest);
        }
        bands_[band]->setGeometry(x, y, width, h);
        x += width;
    }
    if (rebar_)
        rebar_->setGeometry(0, 0, frame_width_, RebarHeight());
}

void CMainFrame::PlaceBoxes(int width)
{
    boxes_ = Frame_BarBoxes(screen_, width);
    auto place = [this](QComboBox *box, const QRect &r) {
        // The box must not reach below its band. A box at top 2 that asks for 100 in a band of 26
        // gets 24.
        box->setGeometry(r.left(), r.top(), r.width(), std::min(r.height(), Frame_BandHeight(screen_) - r.top()));
        // The list that drops down has its own least width, so a narrow box can still open a wide
        // list.
        box->view()->setMinimumWidth(boxes_.drop_width);
    };
    place(address_box_, boxes_.address);
    place(search_text_, boxes_.search_text);
    place(engine_list_, boxes_.engine_list);
    place(find_box_, boxes_.find);
    place(auto_cruise_, boxes_.auto_cruise);
    PlaceRebar();
}

void CMainFrame::resizeEvent(QResizeEvent *event)
{
    // Set for the whole of the resize so that RefreshFullScreenView stays out: it would set the
    // window's geometry from inside a change of that geometry.
    in_resize_ = true;
    QMainWindow::resizeEvent(event);
    int width = client_->width();
    // The boxes depend on the width alone. A width of 0 comes from a client area that has no size
    // yet and is ignored.
    if (width > 0 && width != frame_width_) {
        frame_width_ = width;
        PlaceBoxes(width);
    }
    LayoutPane();
    in_resize_ = false;
}

EdgeRect CMainFrame::LayoutPane()
{
    // Lays out the page area and every tab from the current state and returns the rectangle, so it
    // can be called again after any change. The panel's height counts as 0 when no service gives
    // it.
    int panel = services_.panel_height ? services_.panel_height() : 0;
    // The page area follows the window: once shown, its client area stands
    // for the screen (with no system band to leave out).
    FrameScreen room = screen_;
    bool whole = full_screen_;
    if (client_->isVisible()) {
        room.width = client_->width();
        room.height = client_->height();
        whole = true;
    }
    EdgeRect area = Frame_PageArea(room, whole, RebarHeight(), pref_ && pref_->WindowResize, panel > 0, panel);
    view_->setGeometry(area.left, area.top, area.Width(), area.Height());
    // Asks isHidden and not isVisible: a strip that was told to show counts even while the window
    // itself is not on screen yet.
    int top = strip_ && !strip_->isHidden() ? strip_->StripHeight() : 0;
    if (strip_)
        strip_->setGeometry(0, 0, area.Width(), top);
    // Hidden tabs are sized too, so switching to one needs no new layout. The height stops at 0
    // when the strip is taller than the area.
    for (CBrowserTab *tab : tabs_)
        tab->pane->setGeometry(0, top, area.Width(), std::max(0, area.Height() - top));
    return area;
}

bool CMainFrame::ApplyFullScreenToFrame()
{
    // The rectangle comes from the screen and the mode, not from the present window, so a size
    // given by hand is replaced here.
    EdgeRect r = GetFullScreenRect(screen_, full_screen_);
    if (full_screen_) {
        setGeometry(r.left, r.top, r.Width(), r.Height());
        menu_bar_->setVisible(false);
    } else {
        menu_bar_->setVisible(true);
        setGeometry(r.left, r.top, r.Width(), r.Height());
    }
    LayoutPane();
    return true;
}

void CMainFrame::ToggleFullScreen()
{
    // The state flips first, since the calls after it read it. Escape is on only in full screen,
    // which otherwise leaves the key to the page.
    full_screen_ = !full_screen_;
    escape_->setEnabled(full_screen_);
    ApplyFullScreenToFrame();
    UpdateFullScreenCheck();
    UpdateSslIcon();
}

void CMainFrame::SetFullScreen(bool full)
{
    if (full != full_screen_)
        ToggleFullScreen();
}

// The item stays checked while full screen is off only for a soft key's
// menu, a menu or the frame's deactivation: it comes back by itself.
void CMainFrame::UpdateFullScreenCheck()
{
    SetMenuCheck(CMD_FULL_SCREEN_FRAME, full_screen_ || softkey_word_ != 0 || left_on_deactivation_);
}

void CMainFrame::PostFrameCommand(int command)
{
    // Queued, so the command runs from the event loop after the present menu or activation event
    // is finished.
    QMetaObject::invokeMethod(this, [this, command] { OnCommand(command); }, Qt::QueuedConnection);
}

void CMainFrame::OnFullScreen()
{
    ToggleFullScreen();
    // Remembers the person's own choice of mode. The input panel switches through ToggleFullScreen
    // directly and so leaves this alone, which lets it restore the mode later.
    before_panel_ = full_screen_;
    // The soft key reaches the menu bar: its menu opens.
    if (softkey_word_ != 0 && softkey_word_ != -1 && frame_menu_ && menu_button_)
        frame_menu_->popup(menu_button_->mapToGlobal(QPoint(0, 0)));
}

void CMainFrame::OnMenuLoop(bool enter)
{
    if (enter) {
        if (full_screen_) {
            // A menu opened in full screen leaves it for as long as the menu is open. The value -1
            // marks this as a menu and not a soft key, so OnFullScreen does not pop up a second
            // menu, and the check stays on.
            softkey_word_ = -1;
            OnFullScreen();
        }
    } else {
        if (softkey_word_ != 0) {
            // The switch back is only posted, and the word is cleared before it runs. OnFullScreen
            // then sees 0 and does not open the menu again.
            PostFrameCommand(CMD_FULL_SCREEN_FRAME);
            softkey_word_ = 0;
        }
        // Started when a menu closes and not at the key press, so the guard time counts from the
        // end of the menu.
        softkey_timer_.start(SOFTKEY_GUARD_MS);
    }
    UpdateFullScreenCheck();
}

void CMainFrame::OnActivation(bool active)
{
    frame_active_ = active;
    if (!active && full_screen_) {
        // The flag notes that deactivation ended full screen, so the next activation restores it.
        // A frame that was not in full screen sets no flag and comes back unchanged.
        left_on_deactivation_ = true;
        PostFrameCommand(CMD_FULL_SCREEN_FRAME);
    } else if (active && left_on_deactivation_) {
        left_on_deactivation_ = false;
        PostFrameCommand(CMD_FULL_SCREEN_FRAME);
    }
    UpdateFullScreenCheck();
    UpdateSslIcon();
}

void CMainFrame::OnInputPanelChange()
{
    int32_t height = 0;
    bool shown = GetInputPanelHeight(&height) != 0;
    // The panel needs the room, so full screen gives way while it shows. When it goes, full screen
    // returns only if it was the mode last chosen by command.
    if (shown && full_screen_)
        ToggleFullScreen();
    else if (!shown && before_panel_ && !full_screen_)
        ToggleFullScreen();
}

// Only another program taking over deactivates the frame: the browser's
// own dialogs and menus leave full screen themselves.
void CMainFrame::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ActivationChange) {
        bool active = isActiveWindow();
        // Only a real change passes, and a loss of activation counts only when no other window of
        // this program has taken it.
        if (active != frame_active_ && (active || !QApplication::activeWindow()))
            OnActivation(active);
    }
    QMainWindow::changeEvent(event);
}

void CMainFrame::RefreshFullScreenView()
{
    if (!in_resize_)
        ApplyFullScreenToFrame();
}

// The frame has no menu bound to a soft key: the key only leaves full
// screen. The guard keeps a second soft key within half a second from
// being taken over too.
void CMainFrame::OnSoftKey(int vk)
{
    // Outside full screen, or while the guard is set, the key is the page's and is passed on as a
    // key-up.
    if (!full_screen_ || softkey_guard_) {
        link_.ForwardKeyUp(vk);
        return;
    }
    softkey_guard_ = true;
    // The word must be set before OnFullScreen, which opens the frame's menu because of it.
    // Closing that menu then posts the return to full screen.
    softkey_word_ = vk;
    OnFullScreen();
}

// Escape leaves full screen from anywhere in the frame, as desktop
// programs do; outside full screen it is the page's key.
void CMainFrame::MakeFullScreenKeys()
{
    escape_ = new QAction(this);
    escape_->setShortcut(QKeySequence(Qt::Key_Escape));
    escape_->setShortcutContext(Qt::WindowShortcut);
    escape_->setEnabled(false);
    addAction(escape_);
    connect(escape_, &QAction::triggered, this, [this] { LeaveFullScreen(); });
    softkey_timer_.setSingleShot(true);
    // The timer uses the same OnTimer path as the host's timers, told apart by its id.
    connect(&softkey_timer_, &QTimer::timeout, this, [this] { OnTimer(TIMER_SOFTKEY_GUARD); });
}

void CMainFrame::HookPane(CPane *pane)
{
    PaneHooks &hooks = pane->Hooks();
    hooks.full_screen = [this] { return full_screen_; };
    hooks.context_menu = [this, pane](QPoint screen, const HitRecord &hit) {
        // The tab is looked up when the menu opens and not when the hook is set: MakeTab hooks the
        // pane before the tab is in the list. A pane that no tab holds leaves it null.
        CBrowserTab *shown = nullptr;
        for (CBrowserTab *tab : tabs_)
            if (tab->pane == pane)
                shown = tab;
        ShowPageContextMenu(screen, PageContextTarget::FromHit(hit), shown);
    };
    hooks.full_screen_refresh = [this] { RefreshFullScreenView(); };
    hooks.soft_key = [this](int vk) { OnSoftKey(vk); };
}

// setChecked does not emit triggered, so changing a check here never runs the command behind it.
void CMainFrame::SetMenuCheck(int command, bool on)
{
    for (QAction *action : menu_actions_)
        if (action->data().toInt() == command)
            action->setChecked(on);
}

bool CMainFrame::MenuChecked(int command) const
{
    for (QAction *action : menu_actions_)
        if (action->data().toInt() == command)
            return action->isChecked();
    return false;
}

// The frame's copy and the preference (saved at exit) change together.
void CMainFrame::SetBarBit(int bit, bool show)
{
    // Each value changes only the given bit and keeps its others, so the two may differ elsewhere:
    // clearing bit 4 turns 5 into 1.
    location_bar_ = show ? (location_bar_ | bit) : (location_bar_ & ~bit);
    if (pref_)
        pref_->LocationBar = show ? (pref_->LocationBar | bit) : (pref_->LocationBar & ~bit);
    if (full_screen_)
        ApplyFullScreenToFrame();
    else
        LayoutPane();
}

void CMainFrame::ShowAddressBar(bool show)
{
    // The address, the Go button and the security button show and hide as one. The separate lock
    // window stands in when they are hidden, so it is checked last.
    ShowBand(BAND_ADDRESS, show);
    ShowBand(BAND_BAR_132, show);
    ShowBand(BAND_BAR_211, show);
    SetBarBit(LOCATION_ADDRESS, show);
    UpdateSslIcon();
}

void CMainFrame::ShowFindBar(bool show)
{
    ShowBand(BAND_FIND, show);
    ShowBand(BAND_BAR_213, show);
    SetBarBit(LOCATION_FIND, show);
}

void CMainFrame::ShowAutoCruiseBar(bool show)
{
    ShowBand(BAND_AUTO_CRUISE, show);
    ShowBand(BAND_BAR_240, show);
    SetBarBit(LOCATION_AUTO_CRUISE, show);
    // The bar and offline browsing are tied together: showing the bar asks for offline mode and
    // hiding it ends that.
    if (services_.set_offline)
        services_.set_offline(show);
}

void CMainFrame::ShowSearchBar(bool show)
{
    int index = pref_ ? pref_->InternetSearchIndex : -1;
    // A saved index beyond the present list selects nothing instead of a wrong engine, and the
    // saved value itself is kept.
    engine_list_->setCurrentIndex(index >= 0 && index < engine_list_->count() ? index : -1);
    ShowBand(BAND_SEARCH, show);
    ShowBand(BAND_BAR_283, show);
    engine_list_->setVisible(show);
    search_text_->setVisible(show);
    SetBarBit(LOCATION_SEARCH, show);
}

void CMainFrame::ApplyBarVisibility()
{
    // Without preferences only the address bar shows. Every bar is set, on or off, so the menu
    // checks, the bands and location_bar_ agree afterwards.
    int bits = pref_ ? pref_->LocationBar : LOCATION_ADDRESS;
    SetMenuCheck(CMD_ADDRESS_BAR, bits & LOCATION_ADDRESS);
    SetMenuCheck(CMD_FIND_BAR, bits & LOCATION_FIND);
    SetMenuCheck(CMD_AUTO_CRUISE_BAR, bits & LOCATION_AUTO_CRUISE);
    SetMenuCheck(CMD_SEARCH_BAR, bits & LOCATION_SEARCH);
    ShowAddressBar(bits & LOCATION_ADDRESS);
    ShowFindBar(bits & LOCATION_FIND);
    ShowAutoCruiseBar(bits & LOCATION_AUTO_CRUISE);
    ShowSearchBar(bits & LOCATION_SEARCH);
    if (pref_ && pref_->InternetSearchIndex != -1 && pref_->InternetSearchIndex < engine_list_->count())
        engine_list_->setCurrentIndex(pref_->InternetSearchIndex);
}

void CMainFrame::ToggleBar(int command, int bit, void (CMainFrame::*show)(bool))
{
    // The new state comes from location_bar_ and not from the menu item, because Qt has already
    // flipped a checkable item by the time its command arrives.
    bool on = !(location_bar_ & bit);
    SetMenuCheck(command, on);
    (this->*show)(on);
}

void CMainFrame::OnCommand(int command)
{
    // Any command may change what is possible, so the command states are refreshed after each one.
    RunCommand(command);
    UpdateCommandUI();
}

int CMainFrame::ShowMessageBox(const QString &text, const QString &caption, int style)
{
    QString shown = text.size() >= MESSAGE_TEXT_LIMIT ? text.left(MESSAGE_TEXT_LIMIT) : text;
    // The box belongs to whichever window is active, so a message raised from an open dialog lies
    // over that dialog and not behind it.
    QWidget *owner = QApplication::activeWindow();
    return services_.message_box(owner ? owner : this, shown, caption, style);
}

int CMainFrame::AskServerCertificate(const QString &text, const QString &caption, CertList *chain)
{
    QWidget *owner = QApplication::activeWindow();
    QMessageBox box(owner ? owner : this);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(caption);
    // The text is shown as written, so markup in it cannot change how the question looks.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // No is both the default and the answer to Escape, so a hasty Enter or a closed box refuses
    // the certificate.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    AddCopyKey(&box);
    // The button needs both a chain to show and features to show it with; without it the first
    // answer ends the loop.
    QAbstractButton *view =
        chain && features_ ? box.addButton(QStringLiteral("&View Certificate..."), QMessageBox::ActionRole) : nullptr;
    // Any button ends the box's run: after a look at the certificate the
    // question comes back until Yes or No is given.
    for (;;) {
        box.exec();
        if (!view || box.clickedButton() != view)
            break;
        features_->ShowCertificateDialog(chain);
    }
    // Only a click on Yes accepts; everything else is a no.
    return box.clickedButton() == box.button(QMessageBox::Yes) ? IDYES : IDNO;
}

CBrowserTab *CMainFrame::GetActiveTab() { return Tab(active_); }

void CMainFrame::SetActiveTab(int index)
{
    int old = active_;
    // active_ changes before the strip does: the strip's signal runs UpdateUrlBox, which finds
    // both indexes equal and returns instead of coming back here.
    active_ = index;
    if (old != index) {
        if (CBrowserTab *previous = Tab(old))
            ShowTab(previous, false);
        if (CBrowserTab *tab = Tab(index)) {
            tab->pane->raise();
            ShowTab(tab, true);
            if (strip_ && strip_->currentIndex() != index)
                strip_->SetCurSel(index);
        }
        UpdateSecurityButton();
    }
}

CBrowserTab *CMainFrame::OpenNewTab() { return MakeTab(true); }

CBrowserTab *CMainFrame::CreateTab() { return MakeTab(false); }

// A tab with its window in the engine's primary class (the host's own
// tabs) or its second; either takes the host's tab preferences.
CBrowserTab *CMainFrame::MakeTab(bool primary)
{
    EngineContext *ctx = host_ ? host_->Engine() : nullptr;
    // No tab until the engine has a window display to draw through.
    if (!ctx || !ctx->window_class.displays[0] || TabCount() >= MAX_TABS || closing_)
        return nullptr;
    // The strip is made with the first tab and then kept, so code that can run earlier has to test
    // it for null.
    if (!strip_) {
        strip_ = new CBrowserWindowTab(view_, screen_.dpi_x, screen_.dpi_y);
        strip_->hide();
        connect(strip_, &QTabBar::currentChanged, this, [this](int) {
            UpdateUrlBox(false);
            UpdateTitle();
        });
        // The engine would ask the user interface to confirm; it closes here.
        strip_->close_requested = [this](int index) { CloseTab(index); };
    }
    auto *tab = new CBrowserTab;
    tab->frame = this;
    // A stored value past the range wraps round: 6 gives type 2.
    if (pref_)
        tab->scroll_type = pref_->ScrollType % 4;
    // The pane comes before the window, because the engine's window is given the pane as the
    // display it draws to.
    tab->pane = new CPane(&link_, view_);
    HookPane(tab->pane);
    tab->pane->SetEngine(ctx);
    tab->pane->Scroller().SetDpi(screen_.dpi_x, screen_.dpi_y);
    tab->window = BrowserWindow_Create(primary ? &ctx->window_class : &ctx->window_class2, ctx,
                                       static_cast<CHostDisplayBase *>(tab->pane), nullptr, nullptr, nullptr, 0);
    // On failure the window is closed before its pane is deleted, since it draws to it. The tab is
    // in no list yet, so nothing else has to be undone.
    if (!tab->window || !tab->pane->AttachEngine(PaneEngine_ForWindow(ctx, tab->window))) {
        if (tab->window)
            BrowserWindow_Close(tab->window);
        delete tab->pane;
        delete tab;
        return nullptr;
    }
    tabs_.push_back(tab);
    {
        // The caption stays empty until the page names itself.
        QSignalBlocker block(strip_);
        // Adding the first label changes the strip's selection. Its signal is held back because
        // the tab is not laid out or active yet; SetActiveTab does that below.
        strip_->addTab(QString());
    }
    UpdateTabStrip();
    LayoutPane();
    SetActiveTab(TabCount() - 1);
    if (host_)
        host_->ApplyTabPreferences(tab->window, tab->pane);
    return tab;
}

void CMainFrame::CloseTab(int index)
{
    CBrowserTab *tab = Tab(index);
    if (!tab)
        return;
    // List and strip drop the same index one after the other, with the strip's signal held back,
    // so no handler sees them out of step.
    tabs_.erase(tabs_.begin() + index);
    {
        QSignalBlocker block(strip_);
        strip_->removeTab(index);
    }
    // Order matters: the pane lets go of the engine, the window is closed, and only then is the
    // pane it drew to deleted.
    tab->pane->DetachEngine();
    BrowserWindow_Close(tab->window);
    delete tab->pane;
    delete tab;
    // A closed tab to the right of the active one changes nothing. Of three tabs, closing the
    // active tab 2 makes min(2, 1) = 1 active, closing tab 0 while 2 is active moves it to 1, and
    // closing the last one left gives -1.
    if (active_ >= index) {
        int next = TabCount() == 0 ? -1 : std::max(0, active_ == index ? std::min(index, TabCount() - 1) : active_ - 1);
        active_ = -2;   // the closed tab is gone: nothing to hide
        SetActiveTab(next);
    }
    // The strip's selection moved without a signal: the address box
    // follows the tab now active.
    UpdateUrlBox(true);
    UpdateTabStrip();
    UpdateTitle();
}

void CMainFrame::ShowTab(CBrowserTab *tab, bool show)
{
    // Only the shown tab's scroller draws into the one page surface.
    CPaneScroller &scroller = tab->pane->Scroller();
    // The drawing area is set before the scroller becomes active, so its first drawing already
    // uses the right place.
    if (show)
        scroller.SetViewRect(tab->pane->ClientRect());
    scroller.SetActive(show);
    tab->pane->setVisible(show);
    EngineContext *ctx = host_ ? host_->Engine() : nullptr;
    // A tab's view mode depends on whether it is shown, so both the tab left and the tab entered
    // are told on every switch.
    if (ctx && tab->window && pref_)
        Engine_SetViewMode(ctx, tab->window,
                           Tab_ViewMode(show, pref_->ForeGroundDecodeRegionMode, pref_->BackGroundDecodeRegionMode,
                                        pref_->DeleteImageBound, screen_.width));
    if (show)
        tab->pane->setFocus();
}

void CMainFrame::UpdateTitle()
{
    if (strip_)
        strip_->UpdateFrameTitle();
    else
        setWindowTitle(Frame_Title(QString()));
}

QString CBrowserTab::GetDocumentUrl(DocumentFrame *of) const
{
    // Without a given frame the tab's top frame is meant; without a window the address is empty.
    DocumentFrame *frame_of = of ? of : window ? window->top_frame : nullptr;
    Atom url = frame_of && window ? Engine_GetWindowUrl(window->context, frame_of) : nullptr;
    if (!url)
        return QString();
    QString text = QString::fromUtf8(Atom_Text(url), Atom_Length(url));
    // The address came with a reference of its own, given back only after the text is copied out
    // of it.
    Atom_AddRef(url, -1);
    return text;
}

// The status goes once the tab shows another document.
static void drop_stale_status(CBrowserTab *tab)
{
    if (tab->status && tab->status_url != tab->GetDocumentUrl())
        delete tab->status;
}

void CBrowserTab::ShowStatus(const QString &text)
{
    if (!pane)
        return;
    // One label is made on first use and shown again for later texts. As the pane's child it does
    // not outlive the pane.
    if (!status) {
        status = new QLabel(pane);
        status->setTextFormat(Qt::PlainText);
        status->setAutoFillBackground(true);
        status->setBackgroundRole(QPalette::ToolTipBase);
        status->setForegroundRole(QPalette::ToolTipText);
        status->setFrameShape(QFrame::Box);
        status->setMargin(2);
    }
    // Remembers which document the text is about, so drop_stale_status can tell when the tab has
    // moved on.
    status_url = GetDocumentUrl();
    status->setText(text);
    const QRect client = pane->ClientRect();
    status->setMaximumWidth(client.width());
    status->adjustSize();
    // bottom() is the last row inside the area, hence the + 1. In an area of rows 0 to 267 a label
    // 20 high starts at 248 and ends on the last row.
    status->move(client.left(), client.bottom() + 1 - status->height());
    status->show();
    status->raise();
}

void CBrowserTab::OnLoadStart()
{
    drop_stale_status(this);
    pane->Scroller().LoadingStarted();
    // document_url is the address at the last load's end. A load within the same document leaves
    // it equal, and then the command states need no refresh.
    if (frame && (document_url.isEmpty() || document_url != GetDocumentUrl()))
        frame->UpdateCommandUI();
}

void CBrowserTab::OnLoadEnd()
{
    drop_stale_status(this);
    if (frame)
        frame->UpdateCommandUI();
    pane->Scroller().LoadingEnded();
    // Stored last, as the value the next load start compares with.
    document_url = GetDocumentUrl();
}

void CMainFrame::CloseAllTabs()
{
    // Stays set, so MakeTab refuses new tabs from now on, even when closing one sets off a request
    // for another.
    closing_ = true;
    // From the last to the first, so the indexes still to come stay valid. A second call, from the
    // destructor after a close, finds no tabs.
    for (int i = TabCount() - 1; i >= 0; i--)
        CloseTab(i);
    active_ = -1;
    if (host_)
        host_->SuspendEngine();
}

void CMainFrame::UpdateTabStrip()
{
    if (!strip_)
        return;
    // A single tab needs no strip. The layout follows at once, because the panes start below the
    // strip when it shows.
    strip_->setVisible(TabCount() > 1 && (!pref_ || pref_->UseTab));
    LayoutPane();
}

void CMainFrame::UpdateUrlBox(bool force)
{
    if (active_ < 0 || !strip_ || strip_->currentIndex() < 0)
        return;
    // Without force only a difference matters, meaning that a person picked another label.
    // CloseTab forces it, since there the indexes agree but the address is still the closed tab's.
    if (!force && strip_->currentIndex() == active_)
        return;
    // The strip leads: the active tab is brought to its selection, not the other way round.
    if (strip_->currentIndex() != active_)
        SetActiveTab(strip_->currentIndex());
    CBrowserTab *tab = GetActiveTab();
    if (!ShowActiveUrl())
        SetUrlBoxText(nullptr);
    last_strip_index_ = strip_->currentIndex();
    if (tab)
        tab->pane->update();
    UpdateCommandUI();
}

HostLoadStatus CMainFrame::NavigateActiveTab(BrowserWindow *window, const QByteArray &url)
{
    if (!host_)
        return HostLoadStatus::EngineStopped;
    return host_->StartLoad(window, url, nullptr);
}

QString StartAddressUrl(const QString &address)
{
    QString url = address;
    url.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (url.startsWith(QLatin1Char('/')))
        url.prepend(QStringLiteral("file://"));
    return url;
}

void CMainFrame::StartBrowsing(const QString &address)
{
    // A tab is opened even without an address, so the window starts with an empty page instead of
    // none. The engine is resumed after the first load has been asked for.
    OpenNewTab();
    if (!address.isEmpty())
        OpenUrlInActiveTab(StartAddressUrl(address));
    if (host_) {
        host_->ResumeEngine();
        host_->WakeEngine();
    }
    browsing_started_ = true;
}

bool CMainFrame::ShownPageSecure()
{
    CBrowserTab *tab = GetActiveTab();
    if (!tab || !tab->window || !host_)
        return false;
    return host_->GetSecurityInfo(tab->window->top_frame) != nullptr;
}

void CMainFrame::UpdateSecurityButton()
{
    CBrowserTab *tab = GetActiveTab();
    if (!tab)
        return;
    auto *bar = static_cast<QToolBar *>(bands_[BAND_BAR_211]);
    if (bar->actions().isEmpty())
        return;
    QAction *button = bar->actions().front();
    // The button follows the shown tab's own state, so this runs again on every switch of tabs.
    button->setEnabled(tab->secure);
    // A page over a certificate the person accepted shows a lock crossed
    // in red, and its tip says why: it is not a verified page.
    if (!lock_kept_) {
        // The plain lock and its tip are kept before the first change. Reading them later could
        // pick up the crossed picture and make it permanent.
        lock_kept_ = true;
        lock_picture_ = button->icon();
        lock_tip_ = button->toolTip();
    }
    bool exception = tab->secure && tab->exception;
    button->setIcon(exception ? ExceptionPicture(lock_picture_, bar->iconSize()) : lock_picture_);
    button->setToolTip(exception ? QStringLiteral("Not verified: you accepted this site's certificate although "
                                                  "it failed its check")
                                 : lock_tip_);
}

bool CMainFrame::UpdateSslIcon()
{
    CBrowserTab *tab = GetActiveTab();
    // The lock window is only for a hidden address bar, whose own button otherwise shows the
    // state, and only while the frame is the active window.
    bool want = isActiveWindow() && !(location_bar_ & LOCATION_ADDRESS) && tab && ShownPageSecure();
    if (want) {
        if (!ssl_icon_) {
            QFile file(QStringLiteral(":/qvres/bitmaps/346.bmp"));
            // Skips the 14-byte file header of a bitmap file, leaving the header and pixels of the
            // picture itself. If the file cannot be opened the data is empty.
            QByteArray dib = file.open(QIODevice::ReadOnly) ? file.readAll().mid(14) : QByteArray();
            ssl_icon_ = new CSecureIconWindow(this, dib, [this](int command) { OnCommand(command); });
        }
        // In screen coordinates, because the lock is placed over the page and not laid out inside
        // it.
        QRect canvas(tab->pane->mapToGlobal(QPoint(0, 0)), tab->pane->size());
        ssl_icon_->ShowAt(canvas);
        return true;
    }
    // True here means that the lock has just been hidden; with nothing to hide the result is
    // false.
    if (ssl_icon_ && ssl_icon_->isVisible()) {
        ssl_icon_->hide();
        return true;
    }
    return false;
}

void CMainFrame::closeEvent(QCloseEvent *event)
{
    // The splash runs inside the host's start, and closing the tabs now would pull the engine away
    // beneath it. The close is noted, and ShowSplash repeats it.
    if (splash_running_) {
        close_after_splash_ = true;
        event->ignore();
        return;
    }
    download_stop_ = true;
    StopLoadingAnimation();
    if (ssl_icon_)
        ssl_icon_->hide();
    // The tabs go here and not only in the destructor, so the engine is suspended as soon as the
    // window closes, even if the frame object lives on.
    CloseAllTabs();
    QMainWindow::closeEvent(event);
}
