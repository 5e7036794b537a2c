// auto_cruise_run.cpp: the auto-cruise run (auto_cruise_run.h): the run's
// frame, its dialog and step loop, storing a page, and the engine's crawl.
//
// Divisions: storing a page; the dialog; the run; the engine's crawl.
#include "shell/features/auto_cruise_run.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimerEvent>
#include <QVBoxLayout>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "engine/base/handle_heap.h"
#include "engine/core/browser_window.h"
#include "engine/core/crawler.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_interface.h"
#include "engine/core/kept_pages.h"
#include "engine/core/page_store.h"
#include "port/folders.h"
#include "port/notifications.h"
#include "resources/resources.h"

namespace {

// Runs one crawl from queue to stored archives. AutoCruise_Run prepares the index, crawl, window
// and connection, runs the dialog, then undoes the preparation in a fixed order. The dialog's
// timer posts one step event, and OnStep then loops over state_, asking the crawl for the next
// URL, stepping its load and storing the result through AutoCruise_SaveCurrentPage. EngineCrawl
// carries out those requests on the engine's crawler and its window. Outcomes travel back through
// the manager's runStatus and the dialog's result code.
const QEvent::Type kStepEvent = (QEvent::Type)(QEvent::User + 2);
// The option word with which the crawl window's page is collected.
const uint32_t kCollectFlags = 0x400000;
// Message box styles.
const int kIconError = 0x10, kIconExclamation = 0x30, kIdCancel = 2, kIdOk = 1;

// ---------------------------------------------------------------- storing a page

// Opens (making when missing) each folder between `folder` and the file
// of `path` without following links: the descriptor of the last, or -1.
int open_folder_chain(const QByteArray &folder, const QByteArray &path)
{
    Port_MakeFolder(QString::fromUtf8(folder));
    int fd = open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // The path must start with the folder and a slash, which are cut off here. With folder "/s"
    // and path "/s/a.com/x.mht" the parts are "a.com" and "x.mht"; the last is the file and is
    // dropped, leaving "a.com" to open.
    QList<QByteArray> parts = path.mid(folder.size() + 1).split('/');
    parts.removeLast();
    for (const QByteArray &part : parts) {
        // EEXIST is accepted whatever the existing thing is; the openat below then refuses a plain
        // file or a link.
        if (mkdirat(fd, part.constData(), 0700) != 0 && errno != EEXIST) {
            close(fd);
            return -1;
        }
        int next = openat(fd, part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // The parent is closed before the result is checked, so one descriptor at most is open
        // between rounds and none leaks on failure.
        close(fd);
        if (next < 0)
            return -1;
        fd = next;
    }
    return fd;
}

// Writes the bytes as `name` in the folder: a temporary file, flushed,
// renamed over the old one. The file's modification time, or -1.
int64_t write_in_folder(int fd, const QByteArray &name, const QByteArray &bytes)
{
    QByteArray temp = "." + name + ".part";
    // A temporary file left by an interrupted write would make the O_EXCL open below fail.
    unlinkat(fd, temp.constData(), 0);
    int out = openat(fd, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0)
        return -1;
    const char *p = bytes.constData();
    int64_t left = bytes.size();
    bool ok = true;
    while (ok && left > 0) {
        ssize_t n = write(out, p, (size_t)left);
        // An interrupted write is tried again from the same place. A short write moves p on and
        // loops; zero or another error ends the loop with ok false.
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        p += ok ? n : 0;
        left -= ok ? n : 0;
    }
    // The bytes are flushed before the rename, so the final name does not come to stand for
    // unflushed data. In the next line close comes first in the expression, so the descriptor is
    // closed even after a failure.
    ok = ok && fsync(out) == 0;
    ok = close(out) == 0 && ok;
    if (!ok || renameat(fd, temp.constData(), fd, name.constData()) != 0) {
        unlinkat(fd, temp.constData(), 0);
        return -1;
    }
    struct stat st;
    if (fstatat(fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    return (int64_t)st.st_mtime;
}

} // namespace

int64_t AutoCruise_FreeSpace(const QString &folder)
{
    struct statvfs fs;
    if (statvfs(QFile::encodeName(folder).constData(), &fs) != 0)
        return -1;
    // Blocks available to ordinary users times the fragment size, widened before multiplying: 1000
    // blocks of 4096 bytes give 4096000.
    return (int64_t)fs.f_bavail * (int64_t)fs.f_frsize;
}

int AutoCruise_SaveCurrentPage(CAutoCruiseManager *manager, CAutoCruiseCrawl *crawl, const QByteArray &url,
                               const std::function<int64_t(const QString &)> &freeSpace)
{
    QString folder = manager->GetStorageFolder();
    QByteArray base = folder.toUtf8();
    // "/s//" becomes "/s", so that the single separator open_folder_chain skips is the right one.
    // A lone "/" is left as it is.
    while (base.size() > 1 && base.endsWith('/'))
        base.chop(1);
    QByteArray name;
    int64_t size = 0;
    int fd = -1;
    // A page that can have no name below the folder (another scheme, a
    // host or path that would leave it) is passed over: a link must not
    // be able to stop the run.
    if (BuildKeptPageFileName(base, url.constData(), (int32_t)url.size(), &name) <= 0)
        return 1;
    name += ".mht";
    // The page is collected twice. This first pass only measures it, so the free-space test can
    // refuse it before the archive is built in memory or written. With 1000000 bytes free and a
    // size of 300000, it passes for a reserve of up to 700000. An unknown free space of -1 fails
    // for any reserve of zero or more.
    bool ok = crawl->Collect(name, true, &size, nullptr) && size > 0;
    if (ok)
        ok = (fd = open_folder_chain(base, name)) >= 0;
    // The page must leave the reserve free.
    if (ok)
        ok = freeSpace(folder) - size >= AutoCruise_ReserveBytes(manager->reserveKB);
    QByteArray archive;
    if (ok)
        ok = crawl->Collect(name, false, &size, &archive);
    int64_t mtime = -1;
    // The folder chain is already open, so only the part after the last slash is passed on. A
    // negative modification time counts as a failed write.
    if (ok)
        ok = (mtime = write_in_folder(fd, name.mid(name.lastIndexOf('/') + 1), archive)) >= 0;
    if (fd >= 0)
        close(fd);
    if (!ok) {
        manager->runStatus = AC_RUN_STORE_FAILED;
        return -1;
    }
    // Done only after the rename, so a failed write is not marked. Halving the time makes pairs of
    // seconds share a mark: 1700000000 and 1700000001 both give 850000000.
    crawl->Register(name, (uint32_t)mtime >> 1);
    return 0;
}

// ---------------------------------------------------------------- the dialog

CAutoCruiseRunDialog::CAutoCruiseRunDialog(CAutoCruiseManager *manager, CAutoCruiseCrawl *crawl, int timeLimitMs,
                                           std::function<int64_t(const QString &)> freeSpace)
    : manager_(manager), crawl_(crawl), freeSpace_(std::move(freeSpace)), timeLimit_(timeLimitMs)
{
    setObjectName(QStringLiteral("dialog%1").arg(IDD_AUTO_CRUISE_RUN));
    setWindowTitle(Resources_String(IDS_AC_CAPTION));
    auto *layout = new QVBoxLayout(this);
    startPagesLabel_ = new QLabel(this);
    pages_ = new QLabel(this);
    url_ = new QLabel(this);
    url_->setWordWrap(true);
    progress_ = new QProgressBar(this);
    ok_ = new QPushButton(tr("OK"), this);
    cancel_ = new QPushButton(tr("Cancel"), this);
    startPagesLabel_->setObjectName(QString::number(IDC_RUN_START_PAGES));
    pages_->setObjectName(QString::number(IDC_RUN_PAGES));
    url_->setObjectName(QString::number(IDC_RUN_URL));
    progress_->setObjectName(QString::number(IDC_RUN_PROGRESS));
    ok_->setObjectName(QStringLiteral("1"));
    cancel_->setObjectName(QStringLiteral("2"));
    for (QWidget *w : std::initializer_list<QWidget *>{startPagesLabel_, pages_, url_, progress_})
        layout->addWidget(w);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);
    // OK closes the dialog directly, while Cancel goes through reject, which asks first and leaves
    // the closing to the step loop.
    connect(ok_, &QPushButton::clicked, this, [this] { done(kIdOk); });
    connect(cancel_, &QPushButton::clicked, this, &CAutoCruiseRunDialog::reject);
    stateSince_.start();
}

CAutoCruiseRunDialog::~CAutoCruiseRunDialog() { kill_timers(); }

int CAutoCruiseRunDialog::exec()
{
    // A crawl that could not be prepared still gets a dialog: it starts in the stopped state, and
    // the first step ends the run.
    state_ = crawl_->Ready() ? AC_STATE_NEXT_URL : AC_STATE_STOPPED;
    progress_->setRange(0, 100);
    progress_->setValue(0);
    ok_->setEnabled(false);
    cancel_->setEnabled(true);
    to_controls();
    start_timers();
    return QDialog::exec();
}

void CAutoCruiseRunDialog::start_timers()
{
    // A nonzero id means the timer is running, so a repeated call adds no second one. kill_timers
    // relies on the same rule and zeroes both ids.
    if (!stepTimer_)
        stepTimer_ = startTimer(AC_STEP_TIMER_MS);
    if (!awakeTimer_)
        awakeTimer_ = startTimer(AC_AWAKE_TIMER_MS);
}

void CAutoCruiseRunDialog::kill_timers()
{
    if (stepTimer_)
        killTimer(stepTimer_);
    if (awakeTimer_)
        killTimer(awakeTimer_);
    stepTimer_ = awakeTimer_ = 0;
}

void CAutoCruiseRunDialog::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == awakeTimer_) {
        Port_SystemIdleTimerReset();
    } else if (event->timerId() == stepTimer_) {
        // The step timer fires once and then the whole crawl runs from the posted event, outside
        // this timer handler. The awake timer keeps repeating.
        QCoreApplication::postEvent(this, new QEvent(kStepEvent));
        killTimer(stepTimer_);
        stepTimer_ = 0;
    }
    QDialog::timerEvent(event);
}

bool CAutoCruiseRunDialog::event(QEvent *event)
{
    if (event->type() == kStepEvent) {
        OnStep();
        return true;
    }
    return QDialog::event(event);
}

void CAutoCruiseRunDialog::reject()
{
    if (!running_)
        return;   // after the run only OK closes the dialog
    // While running_ is set, this is reached through events let in by OnStep's loop, so the crawl
    // stands still until the question is answered.
    kill_timers();
    QRect before = geometry();
    bool ok = confirmCancel ? confirmCancel()
                            : QMessageBox::question(this, Resources_String(IDS_AC_CAPTION),
                                                    Resources_String(IDS_AC_CANCEL_QUESTION),
                                                    QMessageBox::Ok | QMessageBox::Cancel,
                                                    QMessageBox::Cancel) == QMessageBox::Ok;
    // Only the state changes here; the loop sees it on its next switch and closes the dialog with
    // the cancel code.
    if (ok)
        state_ = AC_STATE_CANCELLED;
    setGeometry(before);
    // This also restarts the step timer, whose event OnStep ignores while busy_ is set.
    start_timers();
}

void CAutoCruiseRunDialog::to_controls()
{
    url_->setText(currentUrlText_);
    pages_->setText(pagesText_);
    startPagesLabel_->setText(startPagesText_);
}

void CAutoCruiseRunDialog::finish_controls(bool ok_enabled)
{
    ok_->setEnabled(ok_enabled);
    cancel_->setEnabled(!ok_enabled);
    if (ok_enabled) {
        ok_->setDefault(true);
        ok_->setFocus();
    }
}

void CAutoCruiseRunDialog::end_run(int code)
{
    running_ = false;
    done(code);
}

void CAutoCruiseRunDialog::step_loading()
{
    int r = crawl_->Step();
    // The number of pages is not known in advance, so the bar only shows activity: it counts up to
    // 100, then starts again at 0.
    position_ = position_ >= 100 ? 0 : position_ + 1;
    progress_->setValue(position_);
    to_controls();
    // Results not named below, such as the -6 from EngineCrawl::Step, keep this value: the page is
    // skipped without being stored.
    int next = AC_STATE_NEXT_URL;
    if (r == AC_STEP_DONE)
        next = AC_STATE_STORE_PAGE;
    else if (r == AC_STEP_NO_CONTENT)
        next = AC_STATE_PAGE_FAILED;
    else if (r == AC_STEP_LOADING || r == AC_STEP_WAITING)
        next = stateSince_.elapsed() > timeLimit_ ? AC_STATE_PAGE_FAILED : AC_STATE_LOADING;
    // The clock restarts only when a page leaves the loading state, so storing it counts against
    // the next page. If storing takes 3 s of a 120 s limit, the next page has about 117 s left.
    if (next != AC_STATE_LOADING) {
        state_ = next;
        stateSince_.restart();
    }
}

void CAutoCruiseRunDialog::step_next_url()
{
    int e = crawl_->Next(&currentUrl_);
    startPages_ = manager_->enqueuedCount;
    startPagesText_ = Resources_String(IDS_AC_START_PAGES).arg(startPages_);
    pagesText_ = Resources_String(IDS_AC_PAGES).arg(pagesStored_);
    if (e == 0) {
        to_controls();
        state_ = AC_STATE_FINISHED;
        return;
    }
    // state_ is still AC_STATE_NEXT_URL, so the loop asks for another URL at once.
    if (e < 0)
        return;   // the load did not start: the next URL
    state_ = AC_STATE_LOADING;
    QString url = QString::fromUtf8(currentUrl_);
    // A URL is processed once per run. For A, B, A the third call raises A's count to 2 and stays
    // in the next-URL state, so the load just begun is not stepped or stored.
    int &uses = visited_[url];
    if (++uses == 1)
        currentUrlText_ = url;
    else
        state_ = AC_STATE_NEXT_URL;
    to_controls();
}

void CAutoCruiseRunDialog::step_store_page()
{
    int r = AutoCruise_SaveCurrentPage(manager_, crawl_, currentUrl_, freeSpace_);
    if (r < 0 && manager_->runStatus == AC_RUN_STORE_FAILED) {
        state_ = AC_STATE_STOPPED;
        return;
    }
    // Only 0 gets here as a stored page, since -1 comes with AC_RUN_STORE_FAILED and has returned
    // above. A page passed over (1) is not counted, but the run goes on.
    if (r <= 0)
        pagesStored_++;
    state_ = AC_STATE_NEXT_URL;
}

void CAutoCruiseRunDialog::OnStep()
{
    // Events let in by the loop below can deliver another step event; without this guard a second
    // loop would drive the same crawl.
    if (busy_)
        return;
    busy_ = true;
    running_ = true;
    stateSince_.restart();
    visited_.clear();
    bool waiting = false;
    while (running_) {
        QCoreApplication::processEvents();
        // The pump waits, up to 10 ms, only after a step that left the page loading; other steps
        // go on without delay.
        crawl_->Pump(waiting ? AC_STEP_TIMER_MS : 0);
        waiting = false;
        switch (state_) {
        case AC_STATE_LOADING:
            step_loading();
            waiting = state_ == AC_STATE_LOADING;
            break;
        case AC_STATE_NEXT_URL:
            step_next_url();
            break;
        case AC_STATE_PAGE_FAILED:
            state_ = AC_STATE_NEXT_URL;
            break;
        case AC_STATE_STORE_PAGE:
            step_store_page();
            break;
        case AC_STATE_FINISHED:
            // The dialog may stay open for the user from here on, and the machine need no longer
            // be kept awake.
            kill_timers();
            progress_->setValue(100);
            pagesText_ = Resources_String(IDS_AC_PAGES).arg(pagesStored_);
            to_controls();
            if (manager_->unattended) {
                end_run(kIdOk);
            } else if (pagesStored_ > 0) {
                // The loop ends but the dialog stays open until OK is pressed; with running_
                // false, reject does nothing.
                running_ = false;
                setWindowTitle(Resources_String(IDS_AC_DONE));
                finish_controls(true);
            } else {
                // The dialog is closed before the message is shown, so the notice does not appear
                // over a running crawl.
                end_run(kIdOk);
                if (messageBox)
                    messageBox(Resources_String(IDS_AC_NOTHING_STORED), Resources_String(IDS_AC_CAPTION),
                               kIconExclamation);
            }
            break;
        case AC_STATE_CANCELLED:
            manager_->runStatus = AC_RUN_CANCELLED;
            progress_->setValue(0);
            ok_->setEnabled(false);
            cancel_->setEnabled(true);
            end_run(kIdCancel);
            break;
        case AC_STATE_STOPPED:
        default:
            kill_timers();
            // An unattended run closes with the cancel code, which makes AutoCruise_Run set
            // keep-running to 1. Otherwise the user closes the dialog with OK, and it stays 0.
            if (manager_->unattended) {
                end_run(kIdCancel);
            } else {
                running_ = false;
                progress_->setValue(0);
                finish_controls(true);
            }
            break;
        }
        if (running_)
            QCoreApplication::processEvents();
    }
    busy_ = false;
    visited_.clear();
}

// ---------------------------------------------------------------- the run

void AutoCruise_Run(CAutoCruiseManager *manager, int timedStart, const AutoCruiseRunHost &host)
{
    int included = manager->IncludedCount();
    host.set_keep_running(0);
    // Reported before the count is tested, so the notice also appears when no entry is included
    // and the run ends early.
    if (manager->TakeDamagedNotice())
        host.message_box(Resources_String(IDS_AC_LIST_DAMAGED).arg(manager->DamagedPath()),
                         Resources_String(IDS_AC_CAPTION), kIconExclamation);
    if (included == 0) {
        host.message_box(Resources_String(IDS_AC_NONE_INCLUDED), Resources_String(IDS_AC_CAPTION), kIconError);
        return;
    }
    manager->unattended = timedStart;
    manager->runStatus = AC_RUN_NONE;
    // Remembered before the run changes the engine's modes, and handed back by set_offline_mode at
    // the end.
    bool offline = host.engine_offline();
    // The kept pages stay loaded through the run, so the crawler sees the
    // earlier copies and the index saved afterwards holds them all.
    host.load_index();
    manager->running = 1;
    // The dialog keeps a plain pointer to the crawl, so the crawl is made first and outlives it.
    std::unique_ptr<CAutoCruiseCrawl> crawl = host.make_crawl();
    auto dialog = std::make_unique<CAutoCruiseRunDialog>(manager, crawl.get(), host.time_limit_ms, host.free_space);
    dialog->messageBox = host.message_box;
    host.run_online(true);
    host.set_crawl_window_mode(crawl.get(), true);
    manager->enqueuedCount = crawl->Ready() ? crawl->Enqueue(manager->Entries()) : 0;
    // connect is tried only when the check finds no connection, and a timed start suppresses its
    // dialog. On failure the run dialog is not shown, but the clean-up below still takes place.
    bool connected = host.check_connection() || host.connect(timedStart != 0);
    if (!connected) {
        host.release_connection();
        manager->runStatus = AC_RUN_NO_CONNECTION;
    } else {
        host.hold_requests(true);
        int code = host.run_dialog(dialog.get());
        host.hold_requests(false);
        if (code == kIdCancel)
            host.set_keep_running(1);
        // Saved after a cancelled or stopped run too, so pages stored so far stay recorded. It
        // must come before set_offline_mode, which drops the index when offline browsing is off.
        if (crawl->Ready())
            host.save_index();
    }
    // Must precede Stop: Stop clears ready_, after which EngineCrawl::SetWindowMode finds no
    // window and would leave it in crawl mode.
    host.set_crawl_window_mode(crawl.get(), false);
    crawl->Stop();
    manager->running = 0;
    host.set_offline_mode(offline);
    dialog.reset();
}

// ---------------------------------------------------------------- the engine's crawl

namespace {

// Drives the engine's crawler one page at a time. Next starts a load, Step is repeated until it
// gives a final result, and Collect and Register then work on the page still in the crawl window.
// ready_ guards the window and the stop, walking_ remembers which half of Step is under way.
class EngineCrawl : public CAutoCruiseCrawl {
public:
    EngineCrawl(EngineContext *ctx, std::function<void(int)> pump) : ctx_(ctx), pump_(std::move(pump))
    {
        ready_ = ctx_ && Crawler_Init(&crawler_, ctx_);
    }
    ~EngineCrawl() override { Stop(); }

    bool Ready() override { return ready_; }

    int Enqueue(const std::list<CAutoCruiseEntry> &entries) override
    {
        int count = 0;
        for (const CAutoCruiseEntry &e : entries) {
            if (!e.included)
                continue;
            QByteArray url = e.url.toUtf8();
            Atom atom = Atom_Intern(url.constData(), (int32_t)url.size(), 0);
            // The first failure ends the loop, so the count covers the included entries before it:
            // if the third of five fails, the result is 2.
            if (!atom)
                break;
            CrawlJob *job = Crawler_AddJob(&crawler_, atom, e.depth < 0 ? 0 : e.depth, e.flags);
            CrawlItem *item = job ? Crawler_Enqueue(&crawler_, job, atom, nullptr, 0) : nullptr;
            // Gives back the reference taken by Atom_Intern, whether or not the entry was queued.
            Atom_AddRef(atom, -1);
            if (!item)
                break;
            count++;
        }
        return count;
    }

    int Next(QByteArray *url) override
    {
        // The previous page may have been given up at the time limit in the middle of its link
        // walk; the new page must begin with its load.
        walking_ = false;
        Atom atom = Crawler_NextItem(&crawler_);
        if (!atom)
            return 0;
        *url = QByteArray(Atom_Text(atom), Atom_Length(atom));
        return Crawler_LoadCurrent(&crawler_) == 0 ? 1 : -1;
    }

    int Step() override
    {
        if (!walking_) {
            int r = Crawler_StepPage(&crawler_);
            if (r == -2)
                return AC_STEP_LOADING;
            if (r != 0)
                return AC_STEP_NO_CONTENT;
            if (crawler_.error || !Crawler_CollectFrames(&crawler_))
                return -6;
            // Later calls go straight to the links, so waiting for robots.txt does not repeat the
            // page step or the frame collection.
            walking_ = true;
        }
        int r = Crawler_CollectLinks(&crawler_);
        if (r == CRAWL_ROBOTS_LOADING || r == CRAWL_ROBOTS_WAITING)
            return r == CRAWL_ROBOTS_LOADING ? AC_STEP_LOADING : AC_STEP_WAITING;
        // The walk is over, whatever its result. 0 is AC_STEP_DONE and leads to storing the page.
        walking_ = false;
        return r;
    }

    bool Collect(const QByteArray &name, bool size_only, int64_t *size, QByteArray *archive) override
    {
        SavedPageSet set;
        PageStore_Init(&set, &ctx_->saved_page_callbacks);
        bool ok = Engine_SavePage(ctx_, crawler_.fetch.window, &set, kCollectFlags) == 0;
        // Only the full pass attaches the index, so merely measuring a page records nothing there.
        if (ok && !size_only) {
            if (ctx_->saved_index)
                KeptPage_AttachSet(&set, ctx_->saved_index);
            ok = PageStore_SetBaseUrl(&set, name.constData(), (int32_t)name.size()) == 1;
        }
        // A null buffer asks for the size. The full pass asks again after setting the base, and
        // the buffer is sized from that answer.
        if (ok)
            *size = PageStore_WriteChunk(&set, PAGE_STORE_ARCHIVE, nullptr, 0);
        ok = ok && *size > 0;
        if (ok && !size_only) {
            archive->resize((qsizetype)*size);
            int64_t at = 0, n = 1;
            while (at < *size && (n = PageStore_WriteChunk(&set, PAGE_STORE_ARCHIVE, archive->data() + at,
                                                           *size - at)) > 0)
                at += n;
            // The call after the last bytes ends the archive (and its file
            // in the index).
            char end[64];
            ok = at == *size && PageStore_WriteChunk(&set, PAGE_STORE_ARCHIVE, end, sizeof end) == 0;
        }
        // Freeing the set lets its base go; the index must keep the file.
        set.attached = nullptr;
        PageStore_Free(&set);
        return ok;
    }

    void Register(const QByteArray &name, uint32_t mark) override
    {
        if (!ctx_->saved_index)
            return;
        Atom file = Atom_Intern(name.constData(), (int32_t)name.size(), 0);
        if (!file)
            return;
        SavedPageIndex_SetMark(ctx_->saved_index, file, mark);
        Atom_AddRef(file, -1);
    }

    // Waits no longer than the engine's own next step asks.
    void Pump(int ms) override
    {
        int32_t delay = crawler_.fetch.last_delay;
        // With ms 10 and an engine delay of 3 the wait is 3; a negative delay is ignored, and ms 0
        // stays 0.
        if (ms > 0 && delay >= 0 && delay < ms)
            ms = delay;
        if (pump_)
            pump_(ms);
    }

    void SetWindowMode(bool running, int browsingMode) override
    {
        BrowserWindow *window = ready_ ? crawler_.fetch.window : nullptr;
        if (!window)
            return;
        const int32_t mode = running ? 0 : browsingMode;
        if (window->mode == mode)
            return;
        // Blanked while still in crawl mode, so the last crawled page is not what gets redisplayed
        // in the user's mode.
        if (!running)
            (void)Engine_BlankWindow(ctx_, window);
        Engine_SetWindowMode(ctx_, window, mode);
        (void)Engine_Redisplay(ctx_, window, 1);
    }

    void Stop() override
    {
        if (ready_)
            Crawler_Stop(&crawler_);
        // Makes a second call harmless: the run stops the crawl and the destructor calls Stop
        // again.
        ready_ = false;
    }

private:
    EngineContext *ctx_;
    std::function<void(int)> pump_;
    Crawler crawler_{};
    bool ready_ = false;
    bool walking_ = false;
};

} // namespace

std::unique_ptr<CAutoCruiseCrawl> AutoCruise_EngineCrawl(EngineContext *ctx, std::function<void(int ms)> pump)
{
    return std::make_unique<EngineCrawl>(ctx, std::move(pump));
}
