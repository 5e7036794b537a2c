// drawing.cpp: memory bitmaps, the 5-6-5 surface, painter holders, fills,
// copies, text measuring, clipping, key-colour regions, thread priority.
#include "shell/host/drawing.h"

#include "resources/resources.h"

#include <QFontMetrics>
#include <QPainter>
#include <QThread>

namespace {

// Carries device-context style drawing calls out with QPainter on QImage. The bitmap copies and
// scalings all end in one helper, which turns the raster operation into a composition mode for a
// single drawImage call. CMemoryBitmap and CDibSurface each keep an image with a painter open on
// it for as long as they hold it, so both delete the painter before its image. A non-null painter
// pointer in the first, and a non-null pixel pointer in the second, marks the object as occupied,
// and it must be released before it can be filled again.
QColor colour_of(COLORREF c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// The painter's image, or null when it paints on something else.
QImage *image_of(QPainter *dc)
{
    // An inactive painter has no device to ask, so activity is tested first; the device type test
    // is what makes the cast below valid.
    if (!dc || !dc->isActive() || dc->device()->devType() != QInternal::Image)
        return nullptr;
    return static_cast<QImage *>(dc->device());
}

bool set_composition(QPainter *dc, uint32_t rop)
{
    // Source mode replaces the destination pixels outright, where the painter's default mode would
    // blend by alpha.
    switch (rop) {
    case SRCCOPY: dc->setCompositionMode(QPainter::CompositionMode_Source); return true;
    case SRCPAINT: dc->setCompositionMode(QPainter::RasterOp_SourceOrDestination); return true;
    case SRCAND: dc->setCompositionMode(QPainter::RasterOp_SourceAndDestination); return true;
    case SRCINVERT: dc->setCompositionMode(QPainter::RasterOp_SourceXorDestination); return true;
    default: return false;
    }
}

// Draws source (whole rectangle s) into dc's rectangle d with the operation.
bool copy(QPainter *dc, const QRect &d, const QImage &source, const QRect &s, uint32_t rop)
{
    if (!dc || !dc->isActive())
        return false;
    // The composition mode is changed only between save and restore, so the caller's painter keeps
    // its own. An unknown operation draws nothing and returns false.
    dc->save();
    bool known = set_composition(dc, rop);
    if (known)
        dc->drawImage(d, source, s);
    dc->restore();
    return known;
}

}  // namespace

// ---- CMemoryBitmap ---------------------------------------------------------------------

CMemoryBitmap::~CMemoryBitmap() { Release(); }

void CMemoryBitmap::Release()
{
    if (dc_) {
        delete dc_;
        // An image attached without ownership outlives this object; only its painter goes.
        if (own_)
            delete bitmap_;
        dc_ = nullptr;
        bitmap_ = nullptr;
    }
    width_ = height_ = -1;
}

bool CMemoryBitmap::BitBltTo(QPainter *dc, int x, int y, int width, int height, int sx, int sy, uint32_t rop)
{
    // The test of the painter comes first because the image pointer is null whenever the painter
    // is.
    return dc_ && copy(dc, QRect(x, y, width, height), *bitmap_, QRect(sx, sy, width, height), rop);
}

bool CMemoryBitmap::StretchBltTo(QPainter *dc, int x, int y, int width, int height, int sx, int sy, int sw, int sh,
                                 uint32_t rop)
{
    return dc_ && copy(dc, QRect(x, y, width, height), *bitmap_, QRect(sx, sy, sw, sh), rop);
}

bool CMemoryBitmap::Create(QPainter *dc, int width, int height)
{
    if (dc_)
        return false;
    width_ = width;
    height_ = height;
    if (width < 1 || height < 1)
        return false;
    QImage *like = image_of(dc);
    // The new image's pixels are uninitialised, so a caller has to paint the whole area before
    // copying from it.
    auto *bitmap = new QImage(width, height, like ? like->format() : QImage::Format_RGB32);
    if (bitmap->isNull()) {
        delete bitmap;
        return false;
    }
    bitmap_ = bitmap;
    dc_ = new QPainter(bitmap_);
    own_ = true;
    return true;
}

bool CMemoryBitmap::Attach(QPainter *, QImage *bitmap, bool own)
{
    // On failure ownership does not pass, even with own set: the caller still has to delete the
    // image, as load_copy does.
    if (dc_ || !bitmap || bitmap->isNull())
        return false;
    bitmap_ = bitmap;
    dc_ = new QPainter(bitmap_);
    own_ = own;
    width_ = bitmap->width();
    height_ = bitmap->height();
    return true;
}

// Makes this bitmap from a loaded source (which it deletes) at the given
// size (the source's own where below 1), the whole source stretched into it.
bool CMemoryBitmap::load_copy(QImage *source, int width, int height)
{
    // The source is deleted on every path: here, after a failed Attach, or by the temporary's
    // destructor. A file that cannot be read arrives as a null image and ends here.
    if (dc_ || source->isNull()) {
        delete source;
        return false;
    }
    // Paint through a temporary that owns the loaded image.
    CMemoryBitmap temporary;
    if (!temporary.Attach(nullptr, source, true)) {
        delete source;
        return false;
    }
    // Passing the temporary's painter gives the copy the source's pixel format. Each side defaults
    // separately: a 16 x 16 source with width 0 and height 32 becomes 16 x 32. The source stays
    // valid for the copy below because the temporary lives until the return.
    bool made = Create(temporary.Dc(), width < 1 ? source->width() : width, height < 1 ? source->height() : height);
    if (made)
        copy(dc_, QRect(0, 0, width_, height_), *source, source->rect(), SRCCOPY);
    return made;
}

bool CMemoryBitmap::LoadImageFile(const QString &path) { return load_copy(new QImage(path), 0, 0); }

bool CMemoryBitmap::LoadResource(void *, int id, int width, int height)
{
    return load_copy(new QImage(Resources_Bitmap(id)), width, height);
}

// ---- CDibSurface -----------------------------------------------------------------------

CDibSurface::~CDibSurface() { Release(); }

bool CDibSurface::Create(QPainter *, int width, int height)
{
    if (bits_ || width < 0 || height < 0)
        return false;
    // A zero side gets a one-pixel image so that there are pixels to point at, while the stored
    // width and height stay 0.
    auto *image = new QImage(width ? width : 1, height ? height : 1, QImage::Format_RGB32);
    if (image->isNull()) {
        delete image;
        return false;
    }
    image_ = image;
    dc_ = new QPainter(image_);
    bits_ = reinterpret_cast<uint32_t *>(image_->bits());
    width_ = width;
    height_ = height;
    // Rows of 32-bit pixels need no padding, so width x 4 is the true row length: 640 x 480 gives
    // 2560 x 480 = 1228800 bytes.
    image_size_ = (uint32_t)RowBytes() * (uint32_t)height;
    return true;
}

void CDibSurface::Release()
{
    if (!bits_)
        return;
    delete dc_;
    delete image_;
    dc_ = nullptr;
    image_ = nullptr;
    // Width, height and image size keep their old values after this, so only the pixel pointer
    // tells whether a surface exists.
    bits_ = nullptr;
}

// ---- CWndDCHolder ----------------------------------------------------------------------

bool CWndDCHolder::Select(CWndDCHolder *holder, QPainter *dc, const QPen *pen, const QBrush *brush,
                          const QFont *font)
{
    // A holder serves one painter at a time; a second Select before Release would overwrite the
    // saved objects.
    if (holder->has_window || holder->dc || !dc)
        return false;
    holder->dc = dc;
    if (pen) {
        holder->pen = dc->pen();
        dc->setPen(*pen);
    }
    if (brush) {
        holder->brush = dc->brush();
        dc->setBrush(*brush);
    }
    if (font) {
        holder->font = dc->font();
        dc->setFont(*font);
    }
    return true;
}

void CWndDCHolder::Release(CWndDCHolder *holder)
{
    // The guarded pointer turns null when the widget is destroyed, and has_window tells that case
    // from a holder that never had a window.
    if (holder->has_window && !holder->window) {
        // The window went away before the painting ended: leave its painter.
        holder->has_window = false;
        return;
    }
    if (QPainter *dc = holder->dc) {
        if (holder->pen)
            dc->setPen(*holder->pen);
        if (holder->brush)
            dc->setBrush(*holder->brush);
        if (holder->font)
            dc->setFont(*holder->font);
        holder->pen.reset();
        holder->brush.reset();
        holder->font.reset();
        // Only a window's painter is ended here; any other stays active for its owner.
        if (holder->has_window)
            dc->end();
        holder->dc = nullptr;
    }
    holder->window = nullptr;
    holder->has_window = false;
}

// ---- Fills, copies, text ---------------------------------------------------------------

void FillSolidRect(QPainter *dc, int x, int y, int width, int height, COLORREF colour)
{
    if (!dc || !dc->isActive() || width <= 0 || height <= 0)
        return;
    dc->fillRect(QRect(x, y, width, height), colour_of(colour));
}

void DrawFrameRect(QPainter *dc, const QRect &b, int w, int h, COLORREF colour)
{
    // {left, top, right, bottom} with right and bottom exclusive.
    int left = b.left(), top = b.top(), right = b.left() + b.width(), bottom = b.top() + b.height();
    // For bounds at 10, 20 of size 100 x 50 with side width 2 and band height 3, the bottom band
    // starts at y 67 and the right one at x 108. The corners are filled twice, which a solid
    // colour does not show.
    FillSolidRect(dc, left, top, right - left, h, colour);
    FillSolidRect(dc, left, bottom - h, right - left, h, colour);
    FillSolidRect(dc, left, top, w, bottom - top, colour);
    FillSolidRect(dc, right - w, top, w, bottom - top, colour);
}

bool StretchBltChecked(QPainter *dc, int x, int y, int width, int height, QPainter *source, int sx, int sy, int sw,
                       int sh)
{
    QImage *image = image_of(source);
    if (!dc || !image || width <= 0 || height <= 0 || sw <= 0 || sh <= 0)
        return false;
    return copy(dc, QRect(x, y, width, height), *image, QRect(sx, sy, sw, sh), SRCCOPY);
}

bool MeasureText(QPainter *dc, const char16_t *text, int count, int *width, int *height)
{
    // A negative count is refused because fromUtf16 would then read on to a terminating zero. The
    // outputs are untouched on failure.
    if (!dc || !dc->isActive() || count < 0 || (count > 0 && !text))
        return false;
    // Giving the device makes the metrics follow its resolution. An empty run measures 0 wide but
    // still one font height high.
    QFontMetrics metrics(dc->font(), dc->device());
    *width = metrics.horizontalAdvance(QString::fromUtf16(text, count));
    *height = metrics.height();
    return true;
}

// ---- Clipping and regions --------------------------------------------------------------

void ClipBlitRects(SurfaceTarget *t)
{
    // A released surface still reports its old size, so one without pixels is counted as 0 x 0.
    int64_t W = t->surface && t->surface->Bits() ? t->surface->Width() : 0;
    int64_t H = t->surface && t->surface->Bits() ? t->surface->Height() : 0;
    // v limited to 0 .. max(m, 0).
    auto L = [](int64_t v, int64_t m) -> int64_t {
        if (m < 0)
            m = 0;
        return v < 0 ? 0 : v > m ? m : v;
    };
    // Bounds and clip are in source coordinates; subtracting the offset brings the surface's limit
    // into them. With W 100, offset 20 and bounds from 10 of width 200, left is 10 and right is
    // 80. The 64-bit sums cannot overflow.
    int64_t left = L(t->bounds_x, W - t->offset_x), top = L(t->bounds_y, H - t->offset_y);
    int64_t right = L((int64_t)t->bounds_x + t->bounds_width, W - t->offset_x);
    int64_t bottom = L((int64_t)t->bounds_y + t->bounds_height, H - t->offset_y);
    // A clip starting past the right edge is pulled back to it only when the area is not empty.
    // Otherwise it stays put, and the width still comes out 0 because right - x is not positive.
    int64_t x = t->clip_x < left ? left : (t->clip_x > right && left < right) ? right : t->clip_x;
    int64_t y = t->clip_y < top ? top : (t->clip_y > bottom && top < bottom) ? bottom : t->clip_y;
    t->effective_x = (int)x;
    t->effective_y = (int)y;
    // What was cut off at the left is taken from the width. With left 10 and right 80, a clip from
    // 5 of width 50 becomes 10 with width 45, and one from 60 of width 50 keeps 20.
    t->effective_width = (int)L(t->clip_x - x + t->clip_width, right - x);
    t->effective_height = (int)L(t->clip_y - y + t->clip_height, bottom - y);
}

QRegion CreateRegionFromBitmap(QPainter *dc, int, int, int width, int height, COLORREF key)
{
    QRegion region;
    QImage *image = image_of(dc);
    if (!image || width < 1)
        return region;
    width = std::min(width, image->width());
    height = std::min(height, image->height());
    // The key has full alpha and each pixel's alpha is forced to full below, so only the colours
    // are compared.
    QRgb key_rgb = colour_of(key).rgb();
    for (int x = 0; x < width; x++) {
        int start = -1;
        // The extra step at y == height reads no pixel; it closes a run that reaches the bottom.
        // In a column of 4 with only the first pixel in the key colour, the run starts at 1 and is
        // added with height 3.
        for (int y = 0; y <= height; y++) {
            bool opaque = y < height && (image->pixel(x, y) | 0xFF000000) != key_rgb;
            if (opaque && start < 0)
                start = y;
            if (!opaque && start >= 0) {
                region += QRect(x, start, 1, y - start);
                start = -1;
            }
        }
    }
    return region;
}

// ---- Thread priority -------------------------------------------------------------------

namespace {
// Each thread has its own value, starting at the normal level.
thread_local int thread_priority = kNormalThreadPriority;
}

int GetThreadPriority() { return thread_priority; }

bool SetThreadQuantumIfAvailable(int, int priority)
{
    // Indexed by priority; Qt has one level fewer than the eight steps, so 6 and 7 are both idle.
    static const QThread::Priority kPriorities[8] = {
        QThread::TimeCriticalPriority, QThread::HighestPriority, QThread::HighPriority, QThread::NormalPriority,
        QThread::LowPriority,          QThread::LowestPriority,  QThread::IdlePriority, QThread::IdlePriority};
    if (priority < 0 || priority > 7)
        return false;
    // The requested value is kept even if the system does not apply it, and GetThreadPriority
    // reports this value.
    thread_priority = priority;
    // Qt applies it where the scheduler allows; Linux's default one ignores it.
    if (QThread *thread = QThread::currentThread(); thread && thread->isRunning())
        thread->setPriority(kPriorities[priority]);
    return true;
}
