// thumbnail_viewer.cpp: the picture ring window.
#include "shell/features/thumbnail_viewer.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QImageReader>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

using Clock = std::chrono::steady_clock;

// Scales a length given at 96 dpi, and the added 48 rounds to nearest: 47 at 120 dpi is (5640 +
// 48) / 96 = 59. The clamp keeps an odd dpi from giving absurd sizes.
int scale_px(int n, int dpi) { return (n * std::clamp(dpi, 24, 2048) + 48) / 96; }

// Pure red becomes transparent (the skins' and folder pictures' key colour).
QImage keyed(const QImage &source)
{
    if (source.isNull())
        return source;
    // The conversion gives the picture an alpha channel and 32-bit pixels, which the cast of the
    // row to QRgb below depends on.
    QImage out = source.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); y++) {
        auto *row = reinterpret_cast<QRgb *>(out.scanLine(y));
        // The mask leaves alpha out of the comparison, so only exact FF0000 matches; a nearly red
        // pixel stays opaque. Writing 0 clears colour and alpha together.
        for (int x = 0; x < out.width(); x++)
            if ((row[x] & 0xFFFFFFu) == 0xFF0000u)
                row[x] = 0;
    }
    return out;
}

// A picture file read with its size checked first: null for a file that is
// missing, not an image (a "vbt" must be a PNG), or larger than the limit.
QImage read_picture(const QString &path)
{
    if (path.isEmpty())
        return QImage();
    QImageReader reader(path);
    // The suffix test is case-sensitive, so only a lower-case ".vbt" gets the format set here.
    if (path.endsWith(QLatin1String(".vbt")))
        reader.setFormat("png");
    // Orientation data in the file is not applied. A quarter turn would swap width and height, and
    // the comparison of the decoded size with the announced one would then reject the picture.
    reader.setAutoTransform(false);
    // The size comes from the reader before the pixels are decoded, so an oversized picture is
    // refused without allocating memory for it. A format that cannot tell its size this way is
    // refused too.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() < 1 || size.height() < 1 || size.width() > TV_PICTURE_LIMIT ||
        size.height() > TV_PICTURE_LIMIT)
        return QImage();
    QImage image;
    // The decoded picture must have the size that was checked, otherwise the limit would not have
    // covered it.
    if (!reader.read(&image) || image.size() != size)
        return QImage();
    // RGB32 carries no alpha, so transparency from the file is gone after this; callers that want
    // transparent parts pass the result through keyed().
    return image.convertToFormat(QImage::Format_RGB32);
}

// The drawn default picture: a red (transparent) field with a glyph of
// our own in the middle.
QImage default_picture(int kind, int dpi)
{
    QImage image(scale_px(47, dpi), scale_px(42, dpi), QImage::Format_RGB32);
    image.fill(QColor(255, 0, 0));
    const int side = scale_px(32, dpi);
    const QRect box((image.width() - side) / 2, (image.height() - side) / 2, side, side);
    QPainter p(&image);
    // Without a pen, drawRect fills exactly the width and height given; an outline would make the
    // shapes one pixel larger.
    p.setPen(Qt::NoPen);
    if (kind == RING_ITEM_FOLDER) {
        p.setBrush(QColor(0xE0, 0xB0, 0x30));
        // The tab overlaps the body so that no gap shows: with a side of 32 the tab covers rows 5
        // to 9 of the box and the body starts at row 8.
        p.drawRect(box.x(), box.y() + side / 6, side / 2, side / 6);
        p.drawRect(box.x(), box.y() + side / 4, side, side * 3 / 4);
    } else {
        p.setBrush(QColor(0xF8, 0xF8, 0xF8));
        p.drawRect(box.adjusted(side / 8, 0, -side / 8, 0));
        p.setBrush(QColor(0x30, 0x60, 0xC0));
        p.drawRect(box.x() + side / 8, box.y(), side - side / 4, side / 5);
        p.setBrush(QColor(0x90, 0x90, 0x90));
        // Three text lines at 2/6, 3/6 and 4/6 of the side: for 32 they start at rows 10, 16 and
        // 21 and are 3 rows high.
        for (int i = 0; i < 3; i++)
            p.drawRect(box.x() + side / 4, box.y() + side * (2 + i) / 6, side / 2, side / 16 + 1);
    }
    // Painting must be finished before the pixels are read and converted by keyed().
    p.end();
    return keyed(image);
}

} // namespace

// Items. ----------------------------------------------------------------------

void CImageListItem::Init(int itemKind, CThumbnailViewer *viewer, const QString &path)
{
    // Only the path is stored; the picture is read later by the viewer's load_tick or Redraw into
    // `cached`. The owner is a plain pointer that drawing uses unchecked, so the viewer must
    // outlive the item.
    kind = itemKind;
    owner = viewer;
    picturePath = path;
}

// Draws the cached picture, or the owner's default for this kind while nothing is cached,
// stretched to the rectangle without keeping its proportions. Placeholders draw nothing, so the
// background stays visible there.
void CImageListItem::DrawScaled(QImage *target, int x, int y, int width, int height) const
{
    if (kind == RING_ITEM_PLACEHOLDER || !target || width < 1 || height < 1)
        return;
    QPainter p(target);
    const QImage &source = !cached.isNull() ? cached : owner->DefaultPicture(kind);
    const QRect rect(x, y, width, height);
    if (source.isNull()) {
        p.fillRect(rect, Qt::white);
        return;
    }
    // Cached pictures are stored at item size, so an item of normal size is copied without
    // scaling; the scaling path serves the enlarged and in-between sizes.
    if (source.size() == rect.size())
        p.drawImage(x, y, source);
    else
        p.drawImage(rect, source);
}

void CImageListItem::Draw(QImage *target, int x, int y) const
{
    DrawScaled(target, x, y, owner->ItemWidth(), owner->ItemHeight());
}

// In a destructor the call reaches this class's own RemoveAllItems, not an override;
// CThumbnailViewer therefore empties the list under its lock in its own destructor first.
CImageListView::~CImageListView() { RemoveAllItems(); }

bool CImageListView::Create(int x, int y, int width, int height, QWidget *parent)
{
    auto *widget = new QWidget(parent);
    widget->setGeometry(x, y, width, height);
    widget->setFocusPolicy(Qt::StrongFocus);
    // OnPaint covers the window with the finished frame, so Qt need not clear the background
    // first, which would flicker.
    widget->setAttribute(Qt::WA_OpaquePaintEvent);
    // When Attach refuses, the widget is deleted here, so a failed Create leaves no stray child in
    // the parent.
    if (!Attach(widget)) {
        delete widget;
        return false;
    }
    return true;
}

// The list takes ownership: the item must come from `new` and is deleted by RemoveAllItems unless
// RemoveItem hands it out earlier.
void CImageListView::InsertItem(CImageListItem *item) { items_.push_back(item); }

bool CImageListView::SwapItems(int first, int second)
{
    if (!Item(first) || !Item(second))
        return false;
    std::swap(items_[first], items_[second]);
    return true;
}

// `to` is the index the item has afterwards, not a gap between items: in A B C D, moving 0 to 2
// erases A and inserts it at 2 of B C D, giving B C A D. The last index therefore moves an item to
// the end.
bool CImageListView::MoveItem(int from, int to)
{
    if (!Item(from) || to < 0 || to >= (int)items_.size())
        return false;
    CImageListItem *item = items_[from];
    items_.erase(items_.begin() + from);
    items_.insert(items_.begin() + to, item);
    return true;
}

// Ownership passes to the caller, and the item is deleted if the result is dropped. A bad index
// gives null and leaves the list alone.
std::unique_ptr<CImageListItem> CImageListView::RemoveItem(int index)
{
    if (!Item(index))
        return nullptr;
    std::unique_ptr<CImageListItem> item(items_[index]);
    items_.erase(items_.begin() + index);
    return item;
}

void CImageListView::RemoveAllItems()
{
    for (CImageListItem *item : items_)
        delete item;
    items_.clear();
}

// Answers null for an index outside the list, negative ones included, so callers use it as their
// range check.
CImageListItem *CImageListView::Item(int index) const
{
    return index >= 0 && index < (int)items_.size() ? items_[index] : nullptr;
}

// The viewer. -------------------------------------------------------------------

CThumbnailViewer::CThumbnailViewer()
{
    // Both defaults exist from the start, so items can be drawn before SetDefaultPictures is
    // called.
    bookmark_default_ = default_picture(RING_ITEM_BOOKMARK, dpi_);
    folder_default_ = default_picture(RING_ITEM_FOLDER, dpi_);
}

CThumbnailViewer::~CThumbnailViewer()
{
    // The thread draws from this object's members, so it must have ended before they go. Clearing
    // enabled_ ends its wait and stops further steps; a step already begun is completed, and so is
    // the settling on a real item.
    enabled_ = false;
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    RemoveAllItems();
}

bool CThumbnailViewer::Create(int x, int y, int width, int height, QWidget *parent)
{
    if (!CImageListView::Create(x, y, width, height, parent))
        return false;
    bar_ = new CSkinScrollBar(window_);
    window_->setContextMenuPolicy(Qt::CustomContextMenu);
    // Passing window_ as the context ends the connection with the widget. Both a long press and a
    // right click reach OnHold through this signal.
    QObject::connect(window_, &QWidget::customContextMenuRequested, window_,
                     [this](const QPoint &at) { OnHold(at.x(), at.y()); });
    // Comes last because the layout needs the window's size and places the scroll bar.
    Relayout();
    return true;
}

// Only appends to the list. The ring learns of the new items when SetItems is called, so a caller
// adds its items first and then calls SetItems once.
bool CThumbnailViewer::AddItem(int kind, const QString &picturePath, const QString &title, const QString &secondLine,
                               void *node)
{
    auto *item = new CImageListItem;
    item->Init(std::clamp(kind, 0, 2), this, picturePath);
    item->title = title;
    item->secondLine = secondLine;
    item->node = node;
    QMutexLocker hold(&frame_lock_);
    InsertItem(item);
    return true;
}

// Common frame for edits of the list: stop the thread, strip the padding, apply the change, then
// let SetItems pad and renumber the ring. The focus follows the item rather than its index;
// `fallback` is the index used when that item is gone.
bool CThumbnailViewer::change_list(const std::function<bool()> &change, int fallback)
{
    StopAnimation();
    CImageListItem *keep = Item(FocusIndex());
    {
        QMutexLocker hold(&frame_lock_);
        // The trailing placeholders go first, so that the change works on the real items only and
        // SetItems can work out the padding for the new count. A focused placeholder is forgotten
        // before it is deleted.
        while (!items_.empty() && items_.back()->kind == RING_ITEM_PLACEHOLDER) {
            if (items_.back() == keep)
                keep = nullptr;
            delete items_.back();
            items_.pop_back();
        }
    }
    bool changed;
    {
        QMutexLocker hold(&frame_lock_);
        changed = change();
    }
    // `keep` may have been deleted by the change, so it is only compared and not dereferenced.
    // With the focus on C in A B C D, removing A finds C at index 1.
    int focus = fallback;
    for (int i = 0; i < (int)items_.size(); i++)
        if (items_[i] == keep)
            focus = i;
    // This pointer could name a deleted item; clearing it makes Redraw read the focused picture
    // again.
    focus_full_item_ = nullptr;
    focus_full_ = QImage();
    // For an empty list the upper bound would be -1; the inner max keeps the range at 0 to 0, as
    // std::clamp needs a lower bound that is not above the upper one.
    SetItems(std::clamp(focus, 0, std::max((int)items_.size() - 1, 0)));
    Redraw(true);
    return changed;
}

bool CThumbnailViewer::SwapItems(int first, int second)
{
    // Indexes of padding are refused here, because change_list deletes the padding before the
    // change runs.
    const int real = ring_.RealItemsBeforePadding();
    if (first < 0 || second < 0 || first >= real || second >= real)
        return false;
    return change_list([&] { return CImageListView::SwapItems(first, second); }, FocusIndex());
}

bool CThumbnailViewer::MoveItem(int from, int to)
{
    const int real = ring_.RealItemsBeforePadding();
    if (from < 0 || to < 0 || from >= real || to >= real)
        return false;
    return change_list([&] { return CImageListView::MoveItem(from, to); }, FocusIndex());
}

std::unique_ptr<CImageListItem> CThumbnailViewer::RemoveItem(int index)
{
    if (index < 0 || index >= ring_.RealItemsBeforePadding())
        return nullptr;
    // A removed focused item gives the focus to the item in its place.
    const int focus = FocusIndex();
    // If the focus was on the removed item, its index now names the following item, and
    // change_list clamps it when the last one was removed. The unique_ptr from the base is a
    // temporary, so the item is deleted inside the lambda.
    change_list([&] { return CImageListView::RemoveItem(index) != nullptr; }, focus > index ? focus - 1 : focus);
    return nullptr;
}

// The pictures tied to an item are dropped before the items, under one lock, so no frame can use a
// deleted item. The ring keeps its old positions until SetItems; Item() answers null for them and
// compose skips those.
void CThumbnailViewer::RemoveAllItems()
{
    QMutexLocker hold(&frame_lock_);
    focus_full_item_ = nullptr;
    focus_full_ = QImage();
    CImageListView::RemoveAllItems();
}

// Only stores the picture; Relayout scales it into the frame's background. An unreadable file
// leaves a black background.
void CThumbnailViewer::SetBackground(const QString &path)
{
    QMutexLocker hold(&frame_lock_);
    background_ = read_picture(path);
}

// Arrows get their places in Relayout, so new images show after the next one. An image that cannot
// be read gets an empty rectangle and is neither drawn nor tappable.
void CThumbnailViewer::SetArrowImages(const QString &up, const QString &down, const QString &upPressed,
                                      const QString &downPressed)
{
    up_arrow_ = keyed(read_picture(up));
    down_arrow_ = keyed(read_picture(down));
    up_pressed_ = keyed(read_picture(upPressed));
    down_pressed_ = keyed(read_picture(downPressed));
}

void CThumbnailViewer::SetDefaultPictures(const QString &bookmarkImage, const QString &folderImage)
{
    // The files are read before the lock is taken, so the drawing thread does not wait for the
    // disk.
    QImage bookmark = read_picture(bookmarkImage);
    QImage folder = read_picture(folderImage);
    QMutexLocker hold(&frame_lock_);
    bookmark_default_ = bookmark.isNull() ? default_picture(RING_ITEM_BOOKMARK, dpi_) : keyed(bookmark);
    folder_default_ = folder.isNull() ? default_picture(RING_ITEM_FOLDER, dpi_) : keyed(folder);
}

void CThumbnailViewer::Relayout()
{
    // The thread reads the geometry and the background for its frames, so it has to end before
    // they are replaced.
    StopAnimation();
    if (!window_)
        return;
    const int width = std::max(window_->width(), 1), height = std::max(window_->height(), 1);
    QMutexLocker hold(&frame_lock_);
    geometry_ = ComputeRingGeometry(width, height, dpi_);
    const RingGeometry &g = geometry_;
    back_ = QImage(width, height, QImage::Format_RGB32);
    back_.fill(Qt::black);
    QImage scaled(width, height, QImage::Format_RGB32);
    scaled.fill(Qt::black);
    // Factors from skin pixels to window pixels, used for the arrows as well; without a background
    // they stay 1.
    double fx = 1, fy = 1;
    if (!background_.isNull()) {
        // Drawn at half the scale of the 192-dpi skin, its rightmost 16
        // columns repeated to the right edge.
        const int iwidth = background_.width();
        // The scale counts in 256ths: a skin 800 wide at scale 256 gives 400 window pixels, so fx
        // is 0.5. The height is stretched to the full window whatever the width does.
        const int bw = std::max((g.scale * iwidth + 128) / 256 / 2, 1);
        fx = (double)bw / iwidth;
        fy = (double)height / background_.height();
        QPainter p(&scaled);
        p.drawImage(QRect(0, 0, bw, height), background_);
        const int tail = std::min(16, iwidth);
        // The strip's width on screen, e.g. 16 * 400 / 800 = 8 pixels. It is at least 1, as the
        // loop below would otherwise not advance.
        const int copy = std::max(tail * bw / iwidth, 1);
        const QImage strip = background_.copy(iwidth - tail, 0, tail, background_.height());
        for (int x = bw; x < width; x += copy)
            p.drawImage(QRect(x, 0, copy, height), strip);
    }
    // The arrows at their skin places.
    const QPoint up_at = g.wide ? QPoint(66, 23) : QPoint(33, 68);
    const QPoint down_at = g.wide ? QPoint(66, 168) : QPoint(33, 248);
    // A missing image yields a null rectangle, which later means both "do not draw" and "contains
    // no point". With fx 0.5 and fy 1 an arrow at (66, 23) lands at (33, 23).
    auto place = [&](const QImage &image, QPoint at) {
        if (image.isNull())
            return QRect();
        return QRect((int)std::lround(at.x() * fx), (int)std::lround(at.y() * fy),
                     std::max((int)std::lround(image.width() * fx), 1), std::max((int)std::lround(image.height() * fy), 1));
    };
    up_rect_ = place(up_arrow_, up_at);
    down_rect_ = place(down_arrow_, down_at);
    {
        QPainter p(&scaled);
        if (!up_rect_.isNull())
            p.drawImage(up_rect_, up_arrow_);
        if (!down_rect_.isNull())
            p.drawImage(down_rect_, down_arrow_);
    }
    background_scaled_ = scaled;
    // Captions and counter places.
    const int s = g.scale, iw = g.itemWidth;
    const RingSlot &focus = g.slots[RING_FOCUS_SLOT][0];
    const int c = g.centreY, e = (5 * s + 128) / 256;
    // The captions start to the right of the enlarged item, at a distance in thousandths of the
    // item width: for 100 pixels, 43 in the wide layout and 16 in the other.
    const int left = focus.x + focus.width + (g.wide ? (437 * iw) / 1000 : (160 * iw) / 1000);
    const int right = width - (160 * iw) / 1000;
    // The title ends above the centre line and the second line starts below it, each `e` away. The
    // corners given to QRect are inclusive, hence the -1: at scale 256, e is 5, the title covers c
    // - 21 to c - 6 (16 rows) and the second line c + 5 to c + 16 (12 rows).
    title_rect_ = QRect(QPoint(left, c - (16 * (s + 8)) / 256 - e), QPoint(right - 1, c - e - 1));
    second_rect_ = QRect(QPoint(left, c + e), QPoint(right - 1, c + (12 * s + 128) / 256 + e - 1));
    counter_rect_ = QRect(focus.x, g.bar.y(), std::max(width - focus.x, 1), (16 * (s + 8)) / 256);
    // Released here because render_captions and render_counter take the lock themselves.
    hold.unlock();
    if (bar_) {
        bar_->setGeometry(g.bar);
        bar_->show();
    }
    // The back image is still black at this point; an impossible focus index makes the next Redraw
    // compose a whole frame.
    last_drawn_ = -1;
    render_captions();
    render_counter();
}

void CThumbnailViewer::SetItems(int focusIndex)
{
    last_drawn_ = -1;
    restart_loading();
    // The ring has to fill its visible positions, so a shorter list is padded: with positions 3 to
    // 9 visible, 7 items are needed, and a list of 4 gets 3 placeholders. The geometry comes from
    // Relayout.
    const int minimum = geometry_.visibleLast - geometry_.visibleFirst + 1;
    {
        QMutexLocker hold(&frame_lock_);
        while ((int)items_.size() < minimum) {
            auto *item = new CImageListItem;
            item->Init(RING_ITEM_PLACEHOLDER, this, QString());
            items_.push_back(item);
        }
        // The kinds are passed in list order, so an index from the ring is also an index into
        // items_.
        std::vector<int> kinds;
        for (CImageListItem *item : items_)
            kinds.push_back(item->kind);
        ring_.SetItems(kinds, focusIndex, minimum);
    }
    // The callback runs without the lock, so it may call methods that take it.
    notify(TV_NOTIFY_FOCUS, FocusIndex());
    render_captions();
    render_counter();
}

void CThumbnailViewer::update_bar()
{
    if (!bar_)
        return;
    // Padding is left out of the range, so the bar runs over the real items only.
    bar_->SetRange(0, ring_.RealItemsBeforePadding());
    bar_->SetThumbLength(1);
    const int focus = FocusIndex();
    if (focus >= 0 && focus < ring_.RealItemsBeforePadding())
        bar_->WrapIntoRange(focus, true);
}

// Locked because the animation thread steps the ring. Code that already holds frame_lock_ asks
// ring_ directly instead.
int CThumbnailViewer::FocusIndex() const
{
    QMutexLocker hold(&frame_lock_);
    return ring_.FocusIndex();
}

QString CThumbnailViewer::CounterText() const
{
    const int count = ring_.RealCount();
    // Counts from 1 for the user: focus index 4 of 12 items reads "5/12", and an empty list "0/0".
    return QString::asprintf("%d/%d", count ? ring_.FocusIndex() + 1 : 0, count);
}

QImage CThumbnailViewer::Frame() const
{
    QMutexLocker hold(&frame_lock_);
    // A deep copy, so later frames do not change the image the caller holds.
    return back_.copy();
}

void CThumbnailViewer::render_counter()
{
    const QString text = CounterText();
    QFont font = window_ ? window_->font() : QFont();
    font.setPixelSize(std::max(counter_rect_.height(), 1));
    QFontMetrics metrics(font);
    QImage image(std::max(metrics.horizontalAdvance(text), 1), std::max(counter_rect_.height(), 1),
                 QImage::Format_RGB32);
    {
        QMutexLocker hold(&frame_lock_);
        const QPoint at = counter_rect_.topLeft();
        // The image has no transparency, so it is filled with the background's colour at its
        // corner to blend in. The text is drawn without the lock; only this lookup and the
        // hand-over below hold up the drawing thread.
        image.fill(background_scaled_.valid(at) ? background_scaled_.pixel(at) : qRgb(0, 0, 0));
    }
    QPainter p(&image);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, image.width(), image.height()), Qt::AlignLeft | Qt::AlignTop, text);
    p.end();
    {
        QMutexLocker hold(&frame_lock_);
        counter_image_ = image;
    }
    update_bar();
}

void CThumbnailViewer::render_captions() { render_captions(FocusIndex()); }

// Draws both captions ahead of time into strips that draw_captions only has to copy. An index
// without an item gives empty captions.
void CThumbnailViewer::render_captions(int index)
{
    CImageListItem *item = Item(index);
    const QString texts[2] = {item ? item->title : QString(), item ? item->secondLine : QString()};
    const QRect rects[2] = {title_rect_, second_rect_};
    const int s = geometry_.scale;
    const int heights[2] = {(16 * (s + 8)) / 256, (12 * s + 128) / 256};
    QImage strips[2];
    int widths[2] = {0, 0};
    for (int i = 0; i < 2; i++) {
        QFont font = window_ ? window_->font() : QFont();
        font.setPixelSize(std::max(heights[i], 1));
        QFontMetrics metrics(font);
        widths[i] = metrics.horizontalAdvance(texts[i]);
        // Room for two copies of the text with a gap of 30 pixels: a text 200 wide gets a strip of
        // 430, its copies at 0 and 230. A scrolling view can so run past the first copy's end into
        // the second without a seam.
        QImage strip(std::max(2 * (widths[i] + 15), 1), std::max(rects[i].height(), 1), QImage::Format_RGB32);
        QRgb colour = qRgb(0, 0, 0);
        {
            QMutexLocker hold(&frame_lock_);
            if (background_scaled_.valid(rects[i].topLeft()))
                colour = background_scaled_.pixel(rects[i].topLeft());
        }
        strip.fill(colour);
        QPainter p(&strip);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRect(0, 0, widths[i] + 30, strip.height()), Qt::AlignLeft | Qt::AlignTop, texts[i]);
        p.drawText(QRect(widths[i] + 30, 0, widths[i] + 30, strip.height()), Qt::AlignLeft | Qt::AlignTop, texts[i]);
        p.end();
        strips[i] = strip;
    }
    QMutexLocker hold(&frame_lock_);
    title_strip_ = strips[0];
    second_strip_ = strips[1];
    title_width_ = widths[0];
    second_width_ = widths[1];
    // New captions start unscrolled.
    marquee_ = 0;
}

// Builds a whole frame in back_; the caller holds frame_lock_. `direction` and `sub` say how far a
// step has got, sub 0 being the ring at rest. Captions are left out of moving frames and added
// when the ring rests.
void CThumbnailViewer::compose(int direction, int sub, bool captions)
{
    if (back_.isNull())
        return;
    if (!background_scaled_.isNull())
        back_ = background_scaled_.copy();
    else
        back_.fill(Qt::black);
    QPainter p(&back_);
    if (!counter_image_.isNull())
        p.drawImage(counter_rect_.topLeft(), counter_image_);
    p.end();
    const RingGeometry &g = geometry_;
    const int width = back_.width();
    // The positions on screen, and one more each side coming in; the two
    // around the focus last, so the enlarged item lies on top.
    const int first = std::max(g.visibleFirst - 1, 0), last = std::min(g.visibleLast + 1, RING_POSITIONS - 1);
    std::vector<int> order;
    for (int pos = first; pos <= last; pos++)
        if (pos != RING_FOCUS_POSITION && pos != RING_FOCUS_POSITION + 1)
            order.push_back(pos);
    order.push_back(direction < 0 ? RING_FOCUS_POSITION : RING_FOCUS_POSITION + 1);
    order.push_back(direction < 0 ? RING_FOCUS_POSITION + 1 : RING_FOCUS_POSITION);
    for (int pos : order) {
        CImageListItem *item = Item(ring_.IndexAt(pos));
        if (!item || item->kind == RING_ITEM_PLACEHOLDER)
            continue;
        const int slot = RING_POSITIONS - pos;
        // A forward step follows the item's own slot path from its start; a backward one follows
        // the path of the slot before it from its far end, so one table serves both directions. At
        // sub 0 both use the item's resting place.
        const RingSlot &r = (direction >= 0 || sub == 0) ? g.slots[slot][sub] : g.slots[slot - 1][RING_SUBSTEPS - sub];
        if (r.x >= width)
            continue;
        // The item is compared as well as the position, because the full-size picture belongs to
        // the item that had the focus when Redraw read it, and the ring may have turned since.
        if (sub == 0 && pos == RING_FOCUS_POSITION && item == focus_full_item_ && !focus_full_.isNull()) {
            // The enlarged item at rest shows its picture at full resolution.
            QPainter p(&back_);
            p.drawImage(r.Rect(), focus_full_);
            continue;
        }
        item->DrawScaled(&back_, r.x, r.y, r.width, r.height);
    }
    if (sub == 0)
        full_frames_++;
    if (captions)
        draw_captions();
}

// The strips are opaque, so drawing them again replaces the old text without composing a new
// frame; Redraw and MarqueeTick rely on that. The caller holds frame_lock_.
void CThumbnailViewer::draw_captions()
{
    if (back_.isNull())
        return;
    QPainter c(&back_);
    const QRect rects[2] = {title_rect_, second_rect_};
    const QImage *strips[2] = {&title_strip_, &second_strip_};
    const int widths[2] = {title_width_, second_width_};
    for (int i = 0; i < 2; i++) {
        if (strips[i]->isNull() || rects[i].width() < 1)
            continue;
        // A caption that fits shows once; a wider one scrolls over the
        // strip's two copies.
        const bool scrolls = widths[i] > rects[i].width();
        // One turn is the text plus the gap: for a text 200 wide, a marquee_ of 235 gives offset
        // 5. A fitting caption is cut 15 pixels after its text, before the second copy begins.
        const int offset = scrolls ? marquee_ % (widths[i] + 30) : 0;
        const int shown = scrolls ? rects[i].width() : std::min(rects[i].width(), widths[i] + 15);
        c.drawImage(rects[i].topLeft(), *strips[i], QRect(offset, 0, shown, rects[i].height()));
    }
}

void CThumbnailViewer::Redraw(bool force)
{
    // While the thread runs, the frames are its business; `force` overrides that.
    if (!window_ || (running_ && !force))
        return;
    {
        QMutexLocker hold(&frame_lock_);
        const int focus = ring_.FocusIndex();
        if (focus != last_drawn_) {
            // The focused item's picture is read at its own size: the
            // enlarged item shows it at full resolution, and it fills the
            // item's cached picture when there is none yet.
            CImageListItem *item = Item(focus);
            focus_full_item_ = nullptr;
            focus_full_ = QImage();
            if (item && item->kind == RING_ITEM_BOOKMARK) {
                QImage full = read_picture(item->picturePath);
                if (!full.isNull()) {
                    // Other positions need this picture at item size once the ring turns, so it is
                    // kept now rather than read from disk a second time.
                    if (item->cached.isNull())
                        item->cached = full.scaled(geometry_.itemWidth, geometry_.itemHeight, Qt::IgnoreAspectRatio,
                                                   Qt::FastTransformation);
                    focus_full_ = full;
                    focus_full_item_ = item;
                }
            }
            compose(0, 0, true);
            last_drawn_ = focus;
        } else {
            // Only the captions change (the second line filled, the marquee).
            draw_captions();
        }
    }
    window_->update();
    if (timer_marquee_)
        window_->killTimer(timer_marquee_);
    // A pause of 1.5 seconds before the captions move. MarqueeTick finds out whether they need to,
    // and stops the timer if they fit.
    timer_marquee_ = window_->startTimer(1500);
}

void CThumbnailViewer::MarqueeTick()
{
    if (running_)
        return;
    {
        QMutexLocker hold(&frame_lock_);
        // A caption is done when it fits or has made a full turn. Both share one counter, so a
        // shorter one keeps going round until the longer one is done as well.
        const bool title_done = title_width_ <= title_rect_.width() || marquee_ >= title_width_ + 30;
        const bool second_done = second_width_ <= second_rect_.width() || marquee_ >= second_width_ + 30;
        if (title_done && second_done) {
            if (timer_marquee_ && window_)
                window_->killTimer(timer_marquee_);
            timer_marquee_ = 0;
            return;
        }
        // The step grows with the scale: 2 pixels at 256, 4 at 512.
        marquee_ += (2 * (geometry_.scale + 64)) / 256;
        draw_captions();
    }
    if (!window_)
        return;
    window_->update();
    if (timer_marquee_)
        window_->killTimer(timer_marquee_);
    timer_marquee_ = window_->startTimer(150);
}

void CThumbnailViewer::restart_loading()
{
    // -1 asks the next load_tick to discard far pictures before it loads near ones. The timer
    // spreads the loading over many short ticks, so the window can handle input in between.
    loading_ = -1;
    if (!window_)
        return;
    if (timer_load_)
        window_->killTimer(timer_load_);
    timer_load_ = window_->startTimer(20);
}

void CThumbnailViewer::load_tick()
{
    QMutexLocker hold(&frame_lock_);
    const int count = (int)items_.size();
    // Walks outwards from the focus, alternating sides: c = 0, 1, 2, 3 gives the positions +1, -1,
    // +2, -2 from it. The focused item is not among them; Redraw reads its picture.
    auto neighbour = [&](int c) {
        const int pos = RING_FOCUS_POSITION + (c % 2 == 0 ? c / 2 + 1 : -(c / 2 + 1));
        return std::make_pair(pos, ring_.IndexAt(pos));
    };
    if (loading_ < 0) {
        // Frees the pictures beyond the nearest TV_CACHED_NEIGHBOURS, which bounds the memory a
        // long list takes.
        for (int c = TV_CACHED_NEIGHBOURS; c < count; c++)
            if (CImageListItem *item = Item(neighbour(c).second))
                item->cached = QImage();
        loading_ = 0;
        hold.unlock();
        Redraw(false);
        return;
    }
    // At most one picture is loaded per tick. Items that need nothing, and files that cannot be
    // read, are passed over within the same tick.
    while (loading_ < TV_CACHED_NEIGHBOURS && loading_ < count) {
        auto [pos, index] = neighbour(loading_++);
        CImageListItem *item = Item(index);
        if (!item || item->kind == RING_ITEM_PLACEHOLDER || !item->cached.isNull())
            continue;
        QImage picture = read_picture(item->picturePath);
        if (picture.isNull())
            continue;
        picture = picture.scaled(geometry_.itemWidth, geometry_.itemHeight, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        // Keyed after scaling; this works because the fast transformation picks source pixels
        // without blending, so pure red stays pure red.
        item->cached = item->kind == RING_ITEM_FOLDER ? keyed(picture) : picture;
        // A new frame is due only at rest and when the item is on screen; a running animation
        // picks the picture up in its next frame.
        if (!running_ && pos >= geometry_.visibleFirst && pos <= geometry_.visibleLast) {
            compose(0, 0, true);
            hold.unlock();
            if (window_)
                window_->update();
        }
        return;
    }
    // The neighbours are done, so the timer stops until restart_loading.
    if (timer_load_ && window_)
        window_->killTimer(timer_load_);
    timer_load_ = 0;
}

int64_t CThumbnailViewer::now() const
{
    // A caller can supply its own millisecond clock; otherwise a steady one is used, which changes
    // of the system time do not disturb.
    if (clock)
        return clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

void CThumbnailViewer::notify(uint32_t message, int index)
{
    if (onNotify)
        onNotify(message, index);
}

int CThumbnailViewer::HitTest(int x, int y) const
{
    // Tests the resting places and answers a position, not an item index. Where places overlap the
    // lowest position wins. The edges do not count: an item at x = 10 with width 20 is hit from 11
    // to 29.
    for (int slot = RING_POSITIONS; slot >= 1; slot--) {
        const RingSlot &r = geometry_.slots[slot][0];
        if (x > r.x && x < r.x + r.width && y > r.y && y < r.y + r.height)
            return RING_POSITIONS - slot;
    }
    return -1;
}

// Animation. --------------------------------------------------------------------

int CThumbnailViewer::ComposeStep(int direction, double initial, double acceleration, double maximum)
{
    // Composes the frames of one step without thread, waiting or window messages and returns how
    // many there were. The ring itself is not stepped.
    CRingMotion motion;
    motion.Start(initial, acceleration, maximum);
    int frames = 0;
    bool done = false;
    while (!done) {
        done = motion.Frame();
        QMutexLocker hold(&frame_lock_);
        compose(direction, motion.SubStep(), false);
        frames++;
    }
    return frames;
}

bool CThumbnailViewer::StartAnimation(int steps, double initial, double acceleration, double maximum,
                                      bool stopAtRest, bool allowPlaceholders)
{
    // If the loader is still due to discard, that pass is skipped and the nearest missing picture
    // is read at once, before the ring starts to turn.
    if (loading_ < 0) {
        loading_ = 0;
        load_tick();
    }
    if (running_ || !enabled_ || real_count() == 0 || !window_)
        return false;
    // A thread that has finished stays joinable until TV_MSG_ENDED is handled. It must be joined
    // first, since assigning over a joinable std::thread terminates the program.
    if (thread_.joinable())
        thread_.join();
    // With neither speed nor acceleration a step would not progress, so the page size serves as
    // acceleration.
    if (!(initial > 0) && !(acceleration > 0))
        acceleration = geometry_.pageSize;
    if (timer_marquee_)
        window_->killTimer(timer_marquee_);
    timer_marquee_ = 0;
    dragged_ = false;
    steps = ring_.LimitSteps(steps);
    pending_ = steps;
    motion_initial_ = initial;
    motion_acceleration_ = acceleration;
    motion_maximum_ = maximum;
    if (stopAtRest) {
        // The move's end is known: the page hears of the target item (and
        // fills its second line), and its captions are ready for the frame
        // the thread draws at rest.
        const int target = ring_.IndexAt(RING_FOCUS_POSITION + steps);
        notify(TV_NOTIFY_FOCUS, target);
        render_captions(target);
    }
    // Set before the thread exists; set afterwards, it could overwrite the false that a quickly
    // finished thread has stored.
    running_ = true;
    try {
        thread_ = std::thread(&CThumbnailViewer::animation_body, this, stopAtRest, allowPlaceholders);
    } catch (const std::system_error &) {
        running_ = false;
        return false;
    }
    restart_loading();
    return true;
}

void CThumbnailViewer::animation_body(bool stopAtRest, bool allowPlaceholders)
{
    (void)allowPlaceholders;   // the ring may pass placeholders on any move
    CRingMotion motion;
    motion.Start(motion_initial_, motion_acceleration_, motion_maximum_);
    HWND window = window_;
    int idle = 0;
    bool settling = false;
    for (;;) {
        // Read once per step: another thread may change the count or its sign at any time, and
        // that takes effect when the current step is complete.
        const int pending = pending_.load();
        if ((enabled_ || settling) && pending != 0) {
            const int direction = pending > 0 ? 1 : -1;
            auto next = Clock::now();
            bool done = false;
            while (!done) {
                done = motion.Frame();
                // Frame times are reckoned from the step's start, not from the last drawing, so a
                // slow frame is skipped and the turn keeps its pace.
                next += std::chrono::milliseconds(RING_FRAME_MS);
                if (Clock::now() > next)
                    continue;   // late: computed, not drawn
                {
                    QMutexLocker hold(&frame_lock_);
                    compose(direction, motion.SubStep(), false);
                }
                // Widgets may be painted only from the window's own thread, so the frame is
                // announced by a message.
                PostMessage(window, TV_MSG_FRAME, 0, 0);
                std::this_thread::sleep_until(next);
            }
            {
                QMutexLocker hold(&frame_lock_);
                ring_.Step(direction);
            }
            // Subtracts instead of storing, so steps that were added while this one ran are kept:
            // 5 forward leaves 4, and -3 backward leaves -2.
            const int left = pending_.fetch_sub(direction) - direction;
            {
                // Notifying under wake_lock_ means OnMouseMove cannot check the count, miss this
                // signal and then sleep its whole time.
                std::lock_guard<std::mutex> hold(wake_lock_);
                stepped_.notify_all();
            }
            motion.FinishStep(left == 0);
            PostMessage(window, TV_MSG_STEP, 0, 0);
            idle = 0;
            continue;
        }
        if (enabled_ && !stopAtRest && !settling) {
            // Out of steps but told to stay ready: the first pass draws the ring at rest and
            // resets the speed, later passes wait for new steps. After about ten seconds without
            // any, the thread goes on to stop.
            if (idle++ == 0) {
                {
                    QMutexLocker hold(&frame_lock_);
                    compose(0, 0, false);
                }
                PostMessage(window, TV_MSG_FRAME, 0, 0);
                motion.Start(motion_initial_, motion_acceleration_, motion_maximum_);
            } else if (idle > 100) {
                stopAtRest = true;
            } else {
                std::unique_lock<std::mutex> hold(wake_lock_);
                // The wait is bounded, so a wake-up that falls between the check and the wait
                // costs 100 ms at most.
                wake_.wait_for(hold, std::chrono::milliseconds(100),
                               [this] { return pending_.load() != 0 || !enabled_.load(); });
            }
            continue;
        }
        // At rest: on a real item, or steered to the nearest one.
        int steps = 0;
        // The ring may have stopped on a placeholder. The steps to the nearest real item are then
        // run as a normal turn, and `settling` lets them run even after enabled_ was cleared by
        // StopAnimation.
        bool found;
        {
            QMutexLocker hold(&frame_lock_);
            found = ring_.StepsToNearestReal(geometry_.visibleFirst, geometry_.visibleLast, &steps);
        }
        if (found && steps != 0) {
            pending_ = steps;
            settling = true;
            // The speeds get lower bounds here, as the caller's values may be 0 and the ring still
            // has to move.
            motion.Start(motion_initial_ > 0 ? motion_initial_ : 4.0, motion_acceleration_, std::max(motion_maximum_, 1.0));
            continue;
        }
        {
            QMutexLocker hold(&frame_lock_);
            compose(0, 0, true);
        }
        break;
    }
    {
        std::lock_guard<std::mutex> hold(wake_lock_);
        running_ = false;
        stepped_.notify_all();
    }
    // The thread cannot join itself; the window's thread does it on this message.
    PostMessage(window, TV_MSG_ENDED, 0, 0);
}

// Waits for the thread, then reports and draws the final state. The caller must not hold
// frame_lock_, because the thread needs it to finish. Without a thread nothing happens, not even
// the notification.
void CThumbnailViewer::StopAnimation()
{
    if (!thread_.joinable())
        return;
    enabled_ = false;
    wake_.notify_all();
    thread_.join();
    enabled_ = true;
    notify(TV_NOTIFY_FOCUS, FocusIndex());
    render_captions();
    render_counter();
    Redraw(false);
}

// Messages. ---------------------------------------------------------------------

LRESULT CThumbnailViewer::WndProc(uint32_t message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case TV_MSG_FRAME:
        if (window_)
            window_->update();
        return 0;
    case TV_MSG_STEP:
        render_counter();
        return 0;
    case TV_MSG_ENDED:
        // The message may be late: StopAnimation may have joined that thread already, or a new
        // animation may be running. In both cases there is nothing to do.
        if (!running_ && thread_.joinable()) {
            thread_.join();
            notify(TV_NOTIFY_FOCUS, FocusIndex());
            render_captions();
            render_counter();
            last_drawn_ = -1;
            Redraw(false);
        }
        return 0;
    default:
        return CImageListView::WndProc(message, wparam, lparam);
    }
}

void CThumbnailViewer::OnKeyDown(uint32_t key, uint16_t, uint16_t)
{
    if (!enabled_ || real_count() == 0)
        return;
    const int page = std::max(geometry_.pageSize, 1);
    switch (key) {
    case TV_VK_RETURN:
        // Stopped first, so the index reported is the one the ring has settled on.
        StopAnimation();
        notify(TV_NOTIFY_ENTER, FocusIndex());
        return;
    case TV_VK_UP:
    case TV_VK_DOWN: {
        // Presses that piled up while the window was busy are dropped: the
        // ring follows the key, not the queue.
        if (window_)
            QCoreApplication::removePostedEvents(window_, QEvent::KeyPress);
        const int sign = key == TV_VK_DOWN ? 1 : -1;
        // In a list longer than a page a held key keeps a page of steps ahead, refilled by each
        // repeat; in a shorter one each press adds a single step. With a page of 5, 12 items start
        // with 5 steps and 4 items with 1.
        const bool long_list = real_count() > page;
        if (!running_) {
            StartAnimation(sign * (long_list ? page : 1), 4.0, 1.0, page, false, false);
        } else if (!long_list) {
            pending_ = ring_.LimitSteps(pending_.load() + sign);
            wake_.notify_all();
        } else {
            pending_ = ring_.LimitSteps(sign * page);
            wake_.notify_all();
        }
        return;
    }
    case TV_VK_LEFT:
    case TV_VK_RIGHT:
        if (window_)
            QCoreApplication::removePostedEvents(window_, QEvent::KeyPress);
        // A page turn runs at constant speed and ends by itself; presses during a turn are
        // ignored.
        if (!running_)
            StartAnimation((key == TV_VK_RIGHT ? 1 : -1) * page, page, 0, page, true, false);
        return;
    default:
        return;
    }
}

void CThumbnailViewer::OnKeyUp(uint32_t key, uint16_t, uint16_t)
{
    if ((key != TV_VK_UP && key != TV_VK_DOWN) || !running_)
        return;
    // Replaces whatever is still pending by one last step, so the ring halts soon after the key is
    // released.
    pending_ = key == TV_VK_DOWN ? 1 : -1;
    wake_.notify_all();
    // Blocks the window's thread until that step is taken. The animation thread only posts
    // messages and does not wait for them, so the two cannot lock each other; the test of running_
    // ends the loop if it has stopped.
    while (pending_.load() != 0 && running_)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    StopAnimation();
}

void CThumbnailViewer::OnLButtonDown(uint32_t, int x, int y)
{
    if (window_)
        window_->setFocus();
    if (running_ || real_count() == 0)
        return;
    if (taps_.PenDown(now()) == CTapTracker::DoubleTap) {
        OnDoubleTap(x, y);
        return;
    }
    pressed_ = QPoint(x, y);
    if (timer_tap_)
        window_->killTimer(timer_tap_);
    // Whether this press is a tap is decided when the timer fires, which leaves time for a drag, a
    // hold or a second press.
    timer_tap_ = window_->startTimer(RING_TAP_TIMER_MS);
    captured_ = true;
    // Movement is measured as an angle about the ring's centre, in units of one slot.
    drag_.Begin(geometry_.centreX, geometry_.centreY, geometry_.slotAngle, x, y);
}

void CThumbnailViewer::OnMouseMove(uint32_t, int x, int y)
{
    if (!captured_ || !enabled_ || real_count() == 0)
        return;
    const int steps = drag_.Move(x, y);
    if (steps == 0)
        return;
    if (!running_)
        StartAnimation(0, 2.5, 1.5, 7.0, false, false);
    // Set after StartAnimation, which clears it.
    dragged_ = true;
    const int pending = pending_.load();
    // The signs differ exactly when the product is negative. With 3 pending and -2 new, pending
    // becomes 1 and the -2 is dropped. The wider type keeps the product from overflowing.
    if ((long long)pending * steps < 0) {
        // Against the steps still pending: they are cut to one in their own
        // direction, and the new steps are dropped. That step is given a
        // short while to be taken, so that the next turn starts afresh.
        pending_ = pending > 0 ? 1 : -1;
        wake_.notify_all();
        std::unique_lock<std::mutex> hold(wake_lock_);
        stepped_.wait_for(hold, std::chrono::milliseconds(5 * 50),
                          [this] { return pending_.load() == 0 || !running_.load(); });
        return;
    }
    pending_ = ring_.LimitSteps(pending + steps);
    wake_.notify_all();
}

void CThumbnailViewer::OnLButtonUp(uint32_t, int, int)
{
    // Read before the stop, which runs callbacks and redraws.
    const bool dragged = dragged_;
    captured_ = false;
    StopAnimation();
    taps_.PenUp(dragged);
}

void CThumbnailViewer::OnTap(int x, int y)
{
    if (running_)
        return;
    const int pos = HitTest(x, y);
    const int page = std::max(geometry_.pageSize, 1);
    // A tap on the focused item reports it; a tap on another real item turns the ring until that
    // one has the focus. The arrows are tested after the items, so an item lying over an arrow
    // wins.
    if (pos == RING_FOCUS_POSITION) {
        notify(TV_NOTIFY_TAP, FocusIndex());
    } else if (pos >= 0 && ring_.KindAt(pos) != RING_ITEM_PLACEHOLDER) {
        StartAnimation(CThumbnailRing::StepsToPosition(pos), 8.0, 0, 8.0, true, true);
    } else if (up_rect_.contains(x, y) || down_rect_.contains(x, y)) {
        const bool up = up_rect_.contains(x, y);
        {
            QMutexLocker hold(&frame_lock_);
            // The pressed look is drawn straight into the current frame and vanishes with the next
            // composed one, which starts again from the background.
            QPainter p(&back_);
            const QImage &pressed = up ? up_pressed_ : down_pressed_;
            if (!pressed.isNull())
                p.drawImage(up ? up_rect_ : down_rect_, pressed);
        }
        if (window_)
            window_->update();
        StartAnimation((up ? -1 : 1) * page, page, 0, page, true, false);
    }
}

void CThumbnailViewer::OnHold(int x, int y)
{
    if (running_ || real_count() == 0)
        return;
    const int pos = HitTest(x, y);
    if (pos < 0 || ring_.KindAt(pos) == RING_ITEM_PLACEHOLDER)
        return;
    // The pending tap is not one.
    if (timer_tap_ && window_)
        window_->killTimer(timer_tap_);
    timer_tap_ = 0;
    // Ended like a drag, so the release that follows is not counted as a tap; clearing captured_
    // keeps later movement from turning the ring.
    taps_.PenUp(true);
    captured_ = false;
    // Stored before the notification, so the receiver can place a menu there.
    hold_point_ = QPoint(x, y);
    notify(TV_NOTIFY_HOLD, ring_.IndexAt(pos));
}

void CThumbnailViewer::OnDoubleTap(int x, int y)
{
    if (running_)
        return;
    const int pos = HitTest(x, y);
    if (pos >= 0 && ring_.KindAt(pos) != RING_ITEM_PLACEHOLDER)
        notify(TV_NOTIFY_DOUBLE_TAP, ring_.IndexAt(pos));
}

void CThumbnailViewer::OnSize(uint32_t, int, int)
{
    // Relayout leaves an empty frame, so the forced Redraw must follow it.
    Relayout();
    Redraw(true);
}

void CThumbnailViewer::OnPaint()
{
    if (!window_)
        return;
    QPainter p(window_);
    // The lock keeps a half-composed frame off the screen.
    QMutexLocker hold(&frame_lock_);
    p.drawImage(0, 0, back_);
}

void CThumbnailViewer::OnTimer(uintptr_t id)
{
    if ((int)id == timer_tap_ && timer_tap_) {
        // Qt timers repeat, so this one is stopped at its first firing, and before OnTap, which
        // may start an animation or call out to the page.
        window_->killTimer(timer_tap_);
        timer_tap_ = 0;
        if (taps_.TimerFired() == CTapTracker::Tap)
            OnTap(pressed_.x(), pressed_.y());
    } else if ((int)id == timer_marquee_ && timer_marquee_) {
        MarqueeTick();
    } else if ((int)id == timer_load_ && timer_load_) {
        load_tick();
    }
}

void CThumbnailViewer::OnDestroy()
{
    // Joins directly instead of through StopAnimation, which would notify, redraw and start a
    // timer on a window that is going away. The thread posts to this window, so it must end before
    // the base class lets go of it.
    enabled_ = false;
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    enabled_ = true;
    timer_tap_ = timer_marquee_ = timer_load_ = 0;
    RemoveAllItems();
    CImageListView::OnDestroy();
}
