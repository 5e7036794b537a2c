// drawing.h: the drawing helpers the page canvas, the pointer window, the
// tool bar and the browser features share.
//
// A "device context" here is a QPainter on an image, and a bitmap is a
// QImage. CMemoryBitmap is an image with its own painter; CDibSurface is
// the 32-bit top-down surface the page is drawn into (pixels 0xFFRRGGBB,
// as the screen takes them), its rows addressed directly through Bits().
// Colours are COLORREF words (0x00BBGGRR).
#pragma once

#include <QBrush>
#include <QFont>
#include <QImage>
#include <QPen>
#include <QPointer>
#include <QRegion>
#include <QWidget>

#include <cstdint>
#include <optional>

class QPainter;

typedef uint32_t COLORREF;

// Raster operations of the copies.
enum : uint32_t {
    SRCCOPY = 0x00CC0020,
    SRCPAINT = 0x00EE0086,     // source OR destination
    SRCAND = 0x008800C6,       // source AND destination
    SRCINVERT = 0x00660046,    // source XOR destination
};

class CMemoryBitmap {
public:
    CMemoryBitmap() = default;
    virtual ~CMemoryBitmap();
    CMemoryBitmap(const CMemoryBitmap &) = delete;
    CMemoryBitmap &operator=(const CMemoryBitmap &) = delete;

    virtual void Release();
    // Copies (BitBlt) or scales (StretchBlt) from this bitmap into dc's
    // image; false when either has no painter or the operation is unknown.
    virtual bool BitBltTo(QPainter *dc, int x, int y, int width, int height, int sx, int sy, uint32_t rop);
    virtual bool StretchBltTo(QPainter *dc, int x, int y, int width, int height, int sx, int sy, int sw, int sh,
                              uint32_t rop);

    // A new image of the size (in dc's image format, or the screen's 32-bit
    // one without dc) with a painter on it. False when this already has one;
    // width and height are stored also on failure.
    bool Create(QPainter *dc, int width, int height);
    // Paints on a given image, which is deleted on release when `own`.
    bool Attach(QPainter *dc, QImage *bitmap, bool own);
    // A copy of an image file at its own size.
    bool LoadImageFile(const QString &path);
    // A copy of a bitmap of the resource library, stretched to the size (a
    // width or height below 1 takes the bitmap's own). The module is unused.
    bool LoadResource(void *module, int id, int width, int height);

    QPainter *Dc() const { return dc_; }
    QImage *Bitmap() const { return bitmap_; }
    int Width() const { return width_; }
    int Height() const { return height_; }

private:
    bool load_copy(QImage *source, int width, int height);

    QPainter *dc_ = nullptr;
    QImage *bitmap_ = nullptr;
    bool own_ = false;
    int width_ = 0, height_ = 0;
};

class CDibSurface {
public:
    CDibSurface() = default;
    virtual ~CDibSurface();
    CDibSurface(const CDibSurface &) = delete;
    CDibSurface &operator=(const CDibSurface &) = delete;

    // A 32-bit surface (at least 1 x 1) with a painter; false when one exists.
    bool Create(QPainter *dc, int width, int height);
    void Release();

    uint32_t *Bits() const { return bits_; }
    QImage *Image() const { return image_; }
    QPainter *Dc() const { return dc_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    int RowBytes() const { return width_ * 4; }
    uint32_t ImageSize() const { return image_size_; }   // row bytes x height

private:
    QImage *image_ = nullptr;
    QPainter *dc_ = nullptr;
    uint32_t *bits_ = nullptr;
    int width_ = 0, height_ = 0;
    uint32_t image_size_ = 0;
};

// Selects up to three drawing objects into a painter for one drawing
// operation and puts the previous ones back on release.
struct CWndDCHolder {
    QPointer<QWidget> window;   // the window the painter draws, or null
    bool has_window = false;
    QPainter *dc = nullptr;
    std::optional<QPen> pen;     // what the selected objects replaced
    std::optional<QBrush> brush;
    std::optional<QFont> font;

    static bool Select(CWndDCHolder *holder, QPainter *dc, const QPen *pen, const QBrush *brush, const QFont *font);
    static void Release(CWndDCHolder *holder);
};

void FillSolidRect(QPainter *dc, int x, int y, int width, int height, COLORREF colour);
// Four bands inside {left, top, right, bottom}: top, bottom, left, right.
void DrawFrameRect(QPainter *dc, const QRect &bounds, int side_width, int band_height, COLORREF colour);
// Scales a source painter's image into the destination (SRCCOPY): false
// when either painter is null or a size is not positive.
bool StretchBltChecked(QPainter *dc, int x, int y, int width, int height, QPainter *source, int sx, int sy, int sw,
                       int sh);
// The size of a run of text in the painter's font.
bool MeasureText(QPainter *dc, const char16_t *text, int count, int *width, int *height);

// The part of the page canvas's target that a copy needs: the surface, the
// target's offset in it, its source bounds and clip, and the effective clip
// that ClipBlitRects computes.
struct SurfaceTarget {
    CDibSurface *surface;
    int offset_x, offset_y;
    int bounds_x, bounds_y, bounds_width, bounds_height;
    int clip_x, clip_y, clip_width, clip_height;
    int effective_x, effective_y, effective_width, effective_height;
};
void ClipBlitRects(SurfaceTarget *target);

// The region of the pixels that differ from the key colour, as one-pixel
// wide column runs; the image is the painter's.
QRegion CreateRegionFromBitmap(QPainter *dc, int ignored1, int ignored2, int width, int height, COLORREF key);

// Sets the calling thread's priority (0 time-critical .. 7 idle); the
// scheduling quantum is left alone here. False for a priority outside 0..7.
bool SetThreadQuantumIfAvailable(int ignored, int priority);
int GetThreadPriority();
enum : int { kNormalThreadPriority = 3 };
