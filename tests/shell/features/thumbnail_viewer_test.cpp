// thumbnail_viewer_test.cpp: the picture ring window under the offscreen
// platform: moves on the animation thread (Qt warnings are fatal, so a
// widget touched off its thread fails), taps and double taps on a clock the
// test sets, drags, bad picture files, and pictures of the window compared
// with reviewed references by ImageMagick's compare.
#include "shell/features/thumbnail_viewer.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QWidget>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/host/qt_wait.h"
#include "shell/test_app.h"
#include "support/command_output.h"
#include "support/shell_quote.h"
#include "support/test_paths.h"

namespace {

struct Note {
    uint32_t message;
    int index;
};

class ThumbnailViewerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every Qt warning ends the test, the runtime folder's among them.
        static QTemporaryDir runtime;
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        qputenv("QT_FATAL_WARNINGS", "1");
        TestApp();
        static int font = QFontDatabase::addApplicationFont(QString::fromStdString(TestPaths_Data() + "/box-font.ttf"));
        ASSERT_GE(font, 0);
        QFont f(QFontDatabase::applicationFontFamilies(font).value(0));
        parent = std::make_unique<QWidget>();
        parent->resize(480, 536);
        parent->setFont(f);
        viewer = std::make_unique<CThumbnailViewer>();
        viewer->clock = [this] { return now; };
        viewer->onNotify = [this](uint32_t m, int i) { notes.push_back({m, i}); };
        ASSERT_TRUE(home.isValid());
    }
    void TearDown() override
    {
        viewer.reset();
        parent.reset();
    }
    void Make(int bookmarks, int folders, int focus, const QString &picture = QString())
    {
        ASSERT_TRUE(viewer->Create(0, 0, 480, 536, parent.get()));
        viewer->SetDefaultPictures(QString(), QString());
        for (int i = 0; i < bookmarks; i++)
            viewer->AddItem(RING_ITEM_BOOKMARK, picture, QStringLiteral("Page %1").arg(i), QStringLiteral("http://x/%1").arg(i), nullptr);
        for (int i = 0; i < folders; i++)
            viewer->AddItem(RING_ITEM_FOLDER, QString(), QStringLiteral("Folder %1").arg(i), QStringLiteral("3"), nullptr);
        viewer->SetItems(focus);
        viewer->Redraw(true);
    }
    bool Noted(uint32_t message) const
    {
        for (const Note &n : notes)
            if (n.message == message)
                return true;
        return false;
    }
    QPoint SlotCentre(int slot) const { return viewer->Geometry().slots[slot][0].Rect().center(); }
    QString WritePng(const QString &name, QColor colour, QSize size = QSize(188, 168))
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        QPainter p(&image);
        p.fillRect(QRect(0, 0, size.width() / 2, size.height() / 2), Qt::white);
        p.end();
        QString path = home.filePath(name);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }

    QTemporaryDir home;
    std::unique_ptr<QWidget> parent;
    std::unique_ptr<CThumbnailViewer> viewer;
    std::vector<Note> notes;
    int64_t now = 1000;
};

struct MoveCase {
    const char *name;
    int bookmarks, folders, focus, steps;
    int expected;   // -1: any real item
};

// Moves on the animation thread end where they should: forward from the
// last item shows the first, steps beyond the items are limited, and a
// short folder's ring never rests on a placeholder.
TEST_F(ThumbnailViewerTest, MovesEndOnRealItems)
{
    const MoveCase cases[] = {
        {"forward from last", 20, 0, 19, 1, 0},
        {"backward from first", 18, 2, 0, -1, 19},
        {"limited", 5, 0, 0, 13, 4},
        {"limited, wrapping", 14, 0, 13, 30, 12},
        // Short folders: moves that end on the padding come back to a real item.
        {"limited backward", 3, 1, 0, -13, -1},
        {"onto padding", 2, 1, 2, 2, -1},
    };
    for (const MoveCase &c : cases) {
        SetUp();
        Make(c.bookmarks, c.folders, c.focus);
        EXPECT_GE(viewer->ItemCount(), 13) << c.name;
        ASSERT_TRUE(viewer->StartAnimation(c.steps, 8.0, 0, 8.0, true, false)) << c.name;
        ASSERT_TRUE(RunUntil([&] { return !viewer->Animating(); })) << c.name;
        ASSERT_TRUE(RunUntil([&] { return Noted(TV_NOTIFY_FOCUS) && viewer->CounterText().startsWith(QString::number(viewer->FocusIndex() + 1)); }));
        const int real = c.bookmarks + c.folders;
        if (c.expected < 0) {
            EXPECT_LT(viewer->FocusIndex(), real) << c.name;
        } else {
            EXPECT_EQ(c.expected, viewer->FocusIndex()) << c.name;
        }
        EXPECT_EQ(QStringLiteral("%1/%2").arg(viewer->FocusIndex() + 1).arg(real), viewer->CounterText());
        EXPECT_EQ(viewer->FocusIndex(), viewer->PositionBar()->Position()) << c.name;
        TearDown();
        notes.clear();
    }
}

// A second tap after 250 ms is a new single tap; within it a double tap.
TEST_F(ThumbnailViewerTest, TapsOnTheClock)
{
    Make(20, 0, 5);
    const QPoint focus = SlotCentre(RING_FOCUS_SLOT);
    viewer->OnLButtonDown(MK_LBUTTON, focus.x(), focus.y());
    viewer->OnLButtonUp(0, focus.x(), focus.y());
    now += 251;
    viewer->OnLButtonDown(MK_LBUTTON, focus.x(), focus.y());
    viewer->OnLButtonUp(0, focus.x(), focus.y());
    EXPECT_FALSE(Noted(TV_NOTIFY_DOUBLE_TAP));
    ASSERT_TRUE(RunUntil([&] { return Noted(TV_NOTIFY_TAP); }));
    notes.clear();

    const QPoint other = SlotCentre(RING_FOCUS_SLOT + 2);
    now += 1000;
    viewer->OnLButtonDown(MK_LBUTTON, other.x(), other.y());
    viewer->OnLButtonUp(0, other.x(), other.y());
    now += 250;
    viewer->OnLButtonDown(MK_LBUTTON, other.x(), other.y());
    viewer->OnLButtonUp(0, other.x(), other.y());
    ASSERT_EQ(1u, notes.size());
    EXPECT_EQ(TV_NOTIFY_DOUBLE_TAP, notes[0].message);
    EXPECT_EQ(viewer->Ring().IndexAt(RING_POSITIONS - (RING_FOCUS_SLOT + 2)), notes[0].index);

    // A single tap on another item brings it into focus.
    notes.clear();
    const int wanted = viewer->Ring().IndexAt(RING_POSITIONS - (RING_FOCUS_SLOT + 2));
    viewer->OnTap(other.x(), other.y());
    ASSERT_TRUE(RunUntil([&] { return !viewer->Animating(); }));
    EXPECT_EQ(wanted, viewer->FocusIndex());
}

struct ListCase {
    const char *name;
    char op;        // 's' swap, 'm' move, 'r' remove
    int a, b;
    bool done;
    const char *order;   // titles' first letters afterwards
    char focused;
};

// The list changes keep the focused item in focus (or give it to the item
// in a removed one's place), keep the ring padded, and refuse indexes
// outside the real items.
TEST_F(ThumbnailViewerTest, ListChangesKeepTheFocus)
{
    const ListCase cases[] = {
        {"swap ends", 's', 0, 4, true, "EBCDA", 'C'},
        {"swap the focused", 's', 2, 0, true, "CBADE", 'C'},
        {"move forward", 'm', 0, 3, true, "BCDAE", 'C'},
        {"move to the front", 'm', 4, 0, true, "EABCD", 'C'},
        {"remove before", 'r', 0, 0, true, "BCDE", 'C'},
        {"remove the focused", 'r', 2, 0, true, "ABDE", 'D'},
        {"remove the last", 'r', 4, 0, true, "ABCD", 'C'},
        {"swap with padding", 's', 0, 7, false, "ABCDE", 'C'},
        {"move outside", 'm', -1, 2, false, "ABCDE", 'C'},
        {"remove padding", 'r', 9, 0, false, "ABCDE", 'C'},
    };
    for (const ListCase &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        ASSERT_TRUE(viewer->Create(0, 0, 480, 536, parent.get()));
        for (char t : std::string("ABCDE"))
            viewer->AddItem(RING_ITEM_BOOKMARK, QString(), QString(t), QString(), nullptr);
        viewer->SetItems(2);
        const int minimum = viewer->ItemCount();
        bool done = false;
        if (c.op == 's')
            done = viewer->SwapItems(c.a, c.b);
        else if (c.op == 'm')
            done = viewer->MoveItem(c.a, c.b);
        else
            done = viewer->RemoveItem(c.a) == nullptr && viewer->Ring().RealCount() == 4;
        EXPECT_EQ(c.done, done);
        std::string order;
        for (int i = 0; i < viewer->ItemCount(); i++)
            if (viewer->Item(i)->kind != RING_ITEM_PLACEHOLDER)
                order += viewer->Item(i)->title.toStdString();
        EXPECT_EQ(c.order, order);
        EXPECT_EQ(QString(c.focused), viewer->Item(viewer->FocusIndex())->title);
        EXPECT_EQ(minimum, viewer->ItemCount());   // padded again to the same length
        EXPECT_EQ(QStringLiteral("%1/%2").arg(viewer->FocusIndex() + 1).arg(order.size()), viewer->CounterText());
        EXPECT_EQ(viewer->FocusIndex(), viewer->PositionBar()->Position());
        TearDown();
    }
    // The plain list hands a removed item to its caller.
    CImageListView list;
    for (int i = 0; i < 3; i++) {
        auto *item = new CImageListItem;
        item->title = QString::number(i);
        list.InsertItem(item);
    }
    std::unique_ptr<CImageListItem> taken = list.RemoveItem(1);
    ASSERT_TRUE(taken);
    EXPECT_EQ("1", taken->title);
    EXPECT_EQ(2, list.ItemCount());
    EXPECT_FALSE(list.RemoveItem(2));
    EXPECT_TRUE(list.MoveItem(1, 0));
    EXPECT_EQ("2", list.Item(0)->title);
}

struct KeyCase {
    const char *name;
    int items;
    int queued;     // Down presses waiting in the queue at once
    int more;       // presses after that, each once the ring has taken its steps
    int steps;      // -1: a page and one
};

// Held Down keys: presses that piled up in the window's queue count once;
// a press while the ring moves adds a step (a page on a long list); the
// release asks for one more step.
TEST_F(ThumbnailViewerTest, HeldKeysStepTheRing)
{
    const KeyCase cases[] = {
        {"queued presses count once", 4, 3, 0, 2},
        {"a press while moving adds one", 4, 1, 1, 3},
        {"a page a press on a long list", 20, 1, 0, -1},
    };
    for (const KeyCase &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Make(c.items, 0, 0);
        const int page = viewer->Geometry().pageSize;
        ASSERT_EQ(c.items <= page, c.steps >= 0);   // short lists step one a press
        QWidget *window = viewer->Window();
        for (int i = 0; i < c.queued; i++)
            QCoreApplication::postEvent(window, new QKeyEvent(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier));
        QCoreApplication::sendPostedEvents(window);
        EXPECT_TRUE(viewer->Animating());
        EXPECT_EQ(c.steps >= 0 ? 1 : page, viewer->PendingSteps());
        for (int i = 0; i < c.more; i++) {
            ASSERT_TRUE(RunUntil([&] { return viewer->PendingSteps() == 0; }));
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), true);
            QCoreApplication::sendEvent(window, &press);
        }
        ASSERT_TRUE(RunUntil([&] { return viewer->PendingSteps() == 0; }));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &release);
        ASSERT_TRUE(RunUntil([&] { return !viewer->Animating(); }));
        EXPECT_EQ((c.steps >= 0 ? c.steps : page + 1) % c.items, viewer->FocusIndex());
        TearDown();
    }
}

// A turn against steps still pending cuts them to one and never turns the
// ring back in that drag.
TEST_F(ThumbnailViewerTest, DragAgainstPendingSteps)
{
    Make(20, 0, 5);
    const RingGeometry &g = viewer->Geometry();
    auto at = [&](double a) {
        return QPoint((int)std::lround(g.centreX + 150 * std::cos(a)), (int)std::lround(g.centreY - 150 * std::sin(a)));
    };
    // Turns of a little over one slot each (every one under half a circle).
    const double s = g.slotAngle;
    QPoint p = at(-1.45 * s);
    viewer->OnLButtonDown(MK_LBUTTON, p.x(), p.y());
    for (double a : {-0.35 * s, 0.75 * s, 1.6 * s}) {
        p = at(a);
        viewer->OnMouseMove(MK_LBUTTON, p.x(), p.y());
    }
    const int direction = viewer->PendingSteps() > 0 ? 1 : -1;
    ASSERT_NE(0, viewer->PendingSteps());
    p = at(0.4 * s);
    viewer->OnMouseMove(MK_LBUTTON, p.x(), p.y());
    EXPECT_GE(direction * viewer->PendingSteps(), 0);
    EXPECT_LE(direction * viewer->PendingSteps(), 1);
    viewer->OnLButtonUp(0, p.x(), p.y());
    ASSERT_TRUE(RunUntil([&] { return !viewer->Animating(); }));
    const int moved = ((viewer->FocusIndex() - 5) * direction + 20) % 20;
    EXPECT_GE(moved, 1);
    EXPECT_LE(moved, 3);
}

// The focused item shows its picture at full resolution, not its cached
// small copy stretched; a redraw with the same focus draws the captions
// only, and the marquee keeps the full picture.
TEST_F(ThumbnailViewerTest, FocusedPictureAtFullResolution)
{
    QImage checks(94, 84, QImage::Format_RGB32);
    for (int y = 0; y < checks.height(); y++)
        for (int x = 0; x < checks.width(); x++)
            checks.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 160));
    const QString path = home.filePath("checks.vbt");
    ASSERT_TRUE(checks.save(path, "PNG"));
    ASSERT_TRUE(viewer->Create(0, 0, 480, 536, parent.get()));
    viewer->SetDefaultPictures(QString(), QString());
    viewer->AddItem(RING_ITEM_BOOKMARK, path, QStringLiteral("A title much longer than the caption's room for it"),
                    QStringLiteral("http://example.org/"), nullptr);
    viewer->SetItems(0);
    viewer->Redraw(true);
    ASSERT_TRUE(RunUntil([&] { return viewer->PicturesLoaded(); }));
    const QRect focus = viewer->Geometry().slots[RING_FOCUS_SLOT][0].Rect();
    ASSERT_EQ(checks.size(), focus.size());
    EXPECT_EQ(checks, viewer->Frame().copy(focus));
    const int frames = viewer->FullFrames();
    viewer->Redraw(false);
    for (int i = 0; i < 5; i++)
        viewer->MarqueeTick();
    EXPECT_EQ(frames, viewer->FullFrames());
    EXPECT_GT(viewer->MarqueeOffset(), 0);
    EXPECT_EQ(checks, viewer->Frame().copy(focus));
}

// A move that stops at rest (the Right key's page move here) has the
// target's captions ready when it starts: the frame the animation thread
// draws at rest already shows them, the same as the window shows once it
// has handled the move's end. The page fills an item's second line when
// the item first gets the focus, so the second line shows too.
TEST_F(ThumbnailViewerTest, AStopAtRestMoveDrawsTheTargetsCaptionsAtRest)
{
    ASSERT_TRUE(viewer->Create(0, 0, 480, 536, parent.get()));
    viewer->SetDefaultPictures(QString(), QString());
    // Titles of different lengths: in the font of boxes their strips differ.
    for (int i = 0; i < 20; i++)
        viewer->AddItem(RING_ITEM_BOOKMARK, QString(), QString(i + 1, u'x'), QString(), nullptr);
    viewer->onNotify = [this](uint32_t m, int i) {
        notes.push_back({m, i});
        CImageListItem *item = viewer->Item(i);
        if (m == TV_NOTIFY_FOCUS && item && item->secondLine.isEmpty())
            item->secondLine = QString(2 * i + 3, u'y');
    };
    viewer->SetItems(0);
    viewer->Redraw(true);
    const RingGeometry &g = viewer->Geometry();
    const int page = g.pageSize;
    ASSERT_GT(page, 1);
    // The band of the two caption lines around the track's centre, right
    // of the focused item; at rest nothing else is drawn there.
    const int s = g.scale, e = (5 * s + 128) / 256;
    const RingSlot &focus = g.slots[RING_FOCUS_SLOT][0];
    const QRect captions(QPoint(focus.x + focus.width, g.centreY - (16 * (s + 8)) / 256 - e),
                         QPoint(479, g.centreY + (12 * s + 128) / 256 + e - 1));
    const QImage before = viewer->Frame().copy(captions);
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QCoreApplication::sendEvent(viewer->Window(), &right);
    ASSERT_TRUE(viewer->Animating());
    // The thread's last frame, before the window handles anything of the move.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (viewer->ThreadRunning() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_FALSE(viewer->ThreadRunning());
    EXPECT_EQ(page, viewer->FocusIndex());
    const QImage atRest = viewer->Frame().copy(captions);
    ASSERT_TRUE(RunUntil([&] { return !viewer->Animating(); }));
    EXPECT_EQ(page, viewer->FocusIndex());
    const QImage shown = viewer->Frame().copy(captions);
    EXPECT_NE(before, shown) << "the captions did not change";
    EXPECT_EQ(shown, atRest) << "the thread drew other captions at rest";
}

// Dragging half a slot and back moves nothing.
TEST_F(ThumbnailViewerTest, HalfSlotDragAndBack)
{
    Make(20, 0, 5);
    const RingGeometry &g = viewer->Geometry();
    auto at = [&](double a) {
        return QPoint((int)std::lround(g.centreX + 150 * std::cos(a)), (int)std::lround(g.centreY - 150 * std::sin(a)));
    };
    QPoint p = at(0);
    viewer->OnLButtonDown(MK_LBUTTON, p.x(), p.y());
    for (double a : {g.slotAngle / 4, g.slotAngle / 2, g.slotAngle / 4, 0.0}) {
        p = at(a);
        viewer->OnMouseMove(MK_LBUTTON, p.x(), p.y());
    }
    EXPECT_FALSE(viewer->Animating());
    viewer->OnLButtonUp(0, p.x(), p.y());
    EXPECT_EQ(5, viewer->FocusIndex());
}

// Pictures that are not what they claim, or too large, show the default
// picture; the window stays usable.
TEST_F(ThumbnailViewerTest, BadPictureFilesShowDefaults)
{
    const QString good = WritePng("good.vbt", Qt::blue);
    QFile::copy(good, home.filePath("truncated.vbt"));
    QFile::resize(home.filePath("truncated.vbt"), 60);
    QFile text(home.filePath("text.vbt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a picture at all\n");
    text.close();
    // A PNG header claiming 60000 x 60000.
    QByteArray huge = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452") + QByteArray::fromHex("0000ea600000ea60") +
                      QByteArray::fromHex("0802000000") + QByteArray(4, '\0');
    QFile big(home.filePath("huge.vbt"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.write(huge);
    big.close();

    Make(1, 0, 0);
    const QImage reference = viewer->Frame();
    for (const char *name : {"truncated.vbt", "text.vbt", "huge.vbt", "missing.vbt"}) {
        SetUp();
        Make(1, 0, 0, home.filePath(name));
        EXPECT_EQ(reference, viewer->Frame()) << name;
        TearDown();
    }
    SetUp();
    Make(1, 0, 0, good);
    EXPECT_NE(reference, viewer->Frame());
    // Skins that cannot be read: the drawn defaults.
    QFile gif(home.filePath("vb_bg.gif"));
    ASSERT_TRUE(gif.open(QIODevice::WriteOnly));
    gif.write("GIF89a\x10\x00\x10\x00", 10);
    gif.close();
    QFile bmp(home.filePath("vb_default.bmp"));
    ASSERT_TRUE(bmp.open(QIODevice::WriteOnly));
    bmp.write("BM\x40\x00\x00\x00", 6);
    bmp.close();
    viewer->SetBackground(home.filePath("vb_bg.gif"));
    viewer->SetDefaultPictures(home.filePath("vb_default.bmp"), home.filePath("missing.bmp"));
    const QImage drawn = viewer->DefaultPicture(RING_ITEM_BOOKMARK);
    EXPECT_EQ(QSize(47, 42), drawn.size());
    EXPECT_EQ(0u, drawn.pixel(0, 0) >> 24);   // the key colour is transparent
}

// Pictures of the window equal the reviewed references: at rest, with the
// marquee part-way, and without any skin (the drawn default pictures).
TEST_F(ThumbnailViewerTest, RenderingMatchesReferences)
{
    const std::string refs = TestPaths_Data() + "/thumbnail_viewer/";
    const bool update = qEnvironmentVariableIntValue("QV_UPDATE_REFERENCES") != 0;
    struct Shot {
        const char *name;
        bool skin, marquee;
    } shots[] = {{"rest", true, false}, {"marquee", true, true}, {"no_skin", false, false}};
    for (const Shot &s : shots) {
        SetUp();
        ASSERT_TRUE(viewer->Create(0, 0, 480, 536, parent.get()));
        const QString skin = QString::fromStdString(TestPaths_Source() + "/setup/package/Skin/");
        if (s.skin) {
            viewer->SetBackground(skin + "vb_bg.gif");
            viewer->SetArrowImages(skin + "vb_up.bmp", skin + "vb_down.bmp", skin + "vb_up_focus.bmp", skin + "vb_down_focus.bmp");
            viewer->SetDefaultPictures(skin + "vb_default.bmp", skin + "vb_folder.bmp");
        } else {
            viewer->SetDefaultPictures(home.filePath("none.bmp"), home.filePath("none.bmp"));
        }
        viewer->Relayout();
        const QString picture = WritePng("p.vbt", QColor(20, 120, 60));
        for (int i = 0; i < 6; i++)
            viewer->AddItem(RING_ITEM_BOOKMARK, i % 2 ? picture : QString(),
                            s.marquee ? QStringLiteral("A title much longer than the caption's room %1").arg(i)
                                      : QStringLiteral("Page %1").arg(i),
                            QStringLiteral("http://example.org/%1").arg(i), nullptr);
        viewer->AddItem(RING_ITEM_FOLDER, QString(), QStringLiteral("Folder"), QStringLiteral("4"), nullptr);
        viewer->SetItems(2);
        viewer->Redraw(true);
        ASSERT_TRUE(RunUntil([&] { return viewer->PicturesLoaded(); }));
        if (s.marquee)
            for (int i = 0; i < 10; i++)
                viewer->MarqueeTick();
        const std::string out = QFile::encodeName(home.filePath(QString("%1.png").arg(s.name))).toStdString();
        ASSERT_TRUE(viewer->Frame().save(QString::fromStdString(out), "PNG"));
        const std::string ref = refs + s.name + ".png";
        if (update)
            QFile::copy(QString::fromStdString(out), QString::fromStdString(ref));
        int status = -1;
        std::string metric = CommandOutput("compare -metric AE " + ShellQuote(out) + " " + ShellQuote(ref) +
                                           " null: 2>&1", &status);
        EXPECT_EQ("0", metric) << s.name << " (" << out << ")";
        TearDown();
    }
}

} // namespace
