// secure_icon.cpp: the lock window's shape, painting and tap, and the
// window-class registry.
#include "shell/app/secure_icon.h"

#include <QMouseEvent>
#include <QPainter>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Cuts a small lock window to the outline of a packed bitmap and, separately, keeps a record of
// window-class names to give back. The window's constructor parses the bitmap once for its shape,
// then reads the same bytes again as a BMP for the picture. Region, size and painting share a
// two-pixel margin, so image pixel (x, y) lies at (x + 2, y + 2) in the window. A left press
// followed by a release inside the window sends the command to the frame.
uint32_t U32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
uint16_t U16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

}  // namespace

IconShape SecureIcon_ShapeFromDib(const QByteArray &dib)
{
    IconShape shape;
    const auto *p = reinterpret_cast<const uint8_t *>(dib.constData());
    int64_t size = dib.size();
    // The length test comes first, so that no header field is read past the end of the data.
    if (size < 40 || U32(p) != 40)
        return shape;
    int32_t width = (int32_t)U32(p + 4), height = (int32_t)U32(p + 8);
    int bits = U16(p + 14);
    uint32_t used = U32(p + 32);
    // Bounds a lock image never comes near; they keep the arithmetic small.
    if (width <= 0 || width > 1024 || height < -1024 || height > 1024 || height == 0)
        return shape;
    int rows = std::abs(height);
    // Palette entries: 2 at 1 bit, 16 at 4, 256 at 8 and none above. A smaller non-zero count in
    // the header replaces this, which also moves the start of the rows.
    int64_t colours = (1 << bits) & 0x1FF;
    if (bits > 8)
        colours = 0;
    if (used && used < colours)
        colours = used;
    // Each row is padded to a multiple of 4 bytes: 10 pixels at 1 bit need 2 bytes and take 4; 5
    // pixels at 24 bits need 15 and take 16.
    int64_t stride = (((int64_t)bits * width + 7) / 8 + 3) / 4 * 4;
    int64_t pixels = 40 + colours * 4;
    shape.width = width;
    shape.height = rows;
    shape.valid = true;
    QRegion region = QRegion(0, 0, width + 4, rows + 4) - QRegion(2, 2, width, rows);
    bool indexed = bits == 1 || bits == 4 || bits == 8;
    bool direct = bits == 24 || bits == 32;
    // An unhandled bit count or too few bytes for the rows gives a plain rectangle; the size is
    // already set, so the window keeps its full extent.
    if ((!indexed && !direct) || pixels + stride * rows > size) {
        shape.region = QRegion(0, 0, width + 4, rows + 4);
        return shape;
    }
    bool transparent[256] = {};
    for (int64_t i = 0; i < colours; i++) {
        const uint8_t *c = p + 40 + i * 4;
        transparent[i] = c[0] == 192 && c[1] == 192 && c[2] == 192;
    }
    for (int r = 0; r < rows; r++) {
        const uint8_t *row = p + pixels + stride * r;
        // A positive height means the bottom row is stored first: with 16 rows, r = 0 lands at y =
        // 17 and r = 15 at y = 2.
        int y = height < 0 ? r + 2 : height + 1 - r;
        int run = -1;
        // The extra step at x == width counts as transparent and so closes a run that reaches the
        // right edge.
        for (int x = 0; x <= width; x++) {
            bool opaque = false;
            if (x < width) {
                if (indexed) {
                    int index = bits == 8 ? row[x]
                                : bits == 4 ? (row[x / 2] >> (x % 2 ? 0 : 4)) & 0xF
                                            : (row[x / 8] >> (7 - x % 8)) & 1;
                    opaque = !transparent[index];
                } else {
                    const uint8_t *px = row + x * (bits / 8);
                    opaque = !(px[0] == 192 && px[1] == 192 && px[2] == 192);
                }
            }
            if (opaque && run < 0)
                run = x;
            if (!opaque && run >= 0) {
                region += QRect(run + 2, y, x - run, 1);
                run = -1;
            }
        }
    }
    shape.shaped = true;
    shape.region = region;
    return shape;
}

void CWndClassRegistry::Add(const QString &name)
{
    if (name.isEmpty())
        return;
    for (const QString &known : names_)
        if (known.compare(name, Qt::CaseInsensitive) == 0)
            return;
    names_.push_back(name);
}

// With a callback set, the fixed lists go out on every call, even when no name was recorded;
// without one, the record is just emptied.
void CWndClassRegistry::UnregisterAll()
{
    if (!unregister_) {
        names_.clear();
        return;
    }
    for (const QString &name : names_) {
        unregister_(name);
        unregister_(QStringLiteral("WCE_") + name);
    }
    names_.clear();
    static const char *const kCommon[] = {
        "BUTTON", "COMBOBOX", "EDIT", "LISTBOX", "MDICLIENT", "RichEdit", "SCROLLBAR",
        "STATIC", "SysDateTimePick32", "SysMonthCal32", "msctls_progress32", "ReBarWindow32",
        "msctls_statusbar32", "ToolbarWindow32", "msctls_trackbar32", "msctls_updown32",
        "SysHeader32", "SysListView32", "SysTabControl32", "SysTreeView32",
    };
    for (const char *name : kCommon)
        unregister_(QStringLiteral("WCE_") + QString::fromLatin1(name));
    for (const char *name : {"AfxWnd80su", "AfxControlBar80su", "AfxMDIFrame80su", "AfxFrameOrView80su",
                             "AfxOleControl80su"})
        unregister_(QString::fromLatin1(name));
}

CSecureIconWindow::CSecureIconWindow(QWidget *frame, const QByteArray &dib, std::function<void(int)> command)
    : QWidget(frame, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus),
      shape_(SecureIcon_ShapeFromDib(dib)), command_(std::move(command))
{
    setObjectName(QStringLiteral("QV_SSLIconWndCls"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    if (dib.size() >= 14) {
        // The packed bitmap with a file header in front reads as a BMP file.
        QByteArray file("BM");
        uint32_t total = (uint32_t)dib.size() + 14;
        const auto *p = reinterpret_cast<const uint8_t *>(dib.constData());
        uint32_t bits = shape_.valid ? 40 : 0;
        // The pixel offset is 14 + 40 plus 4 bytes per palette entry: 54 at 24 bits, 1078 at 8
        // bits with a zero colour count.
        if (shape_.valid) {
            int count = U16(p + 14);
            uint32_t used = U32(p + 32);
            uint32_t colours = count <= 8 ? (used ? used : 1u << count) : 0;
            bits += colours * 4;
        }
        bits += 14;
        char header[12];
        std::memcpy(header, &total, 4);
        std::memset(header + 4, 0, 4);
        std::memcpy(header + 8, &bits, 4);
        file.append(header, 12);
        file.append(dib);
        image_.loadFromData(file, "BMP");
    }
    resize(shape_.width + 4, shape_.height + 4);
    // The mask uses window coordinates, margin included; without it the window stays rectangular.
    if (shape_.shaped)
        setMask(shape_.region);
}

bool CSecureIconWindow::ShowAt(const QRect &canvas)
{
    // QRect::right() is the last column inside, hence the + 1: a canvas of columns 0 to 239 and a
    // 16-pixel image give x = 220.
    QRect place(canvas.right() + 1 - shape_.width - 4, canvas.top(), shape_.width + 4, shape_.height + 4);
    bool moved = place != geometry();
    if (moved)
        setGeometry(place);
    show();
    return moved;
}

void CSecureIconWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    painter.fillRect(rect().adjusted(1, 1, -1, -1), Qt::white);
    if (!image_.isNull()) {
        // Works on a converted copy, so image_ keeps its grey pixels; in the copy they become
        // fully transparent and the white ground shows through.
        QImage shown = image_.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < shown.height(); y++)
            for (int x = 0; x < shown.width(); x++)
                if ((shown.pixel(x, y) & 0xFFFFFF) == 0xC0C0C0)
                    shown.setPixel(x, y, 0);
        painter.drawImage(2, 2, shown);
    }
}

void CSecureIconWindow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        pen_down_ = true;
}

void CSecureIconWindow::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !pen_down_)
        return;
    // Cleared before the position test, so a release outside the window cancels the tap.
    pen_down_ = false;
    if (rect().contains(event->position().toPoint()) && command_)
        command_(CMD_SHOW_CERTIFICATE);
}
