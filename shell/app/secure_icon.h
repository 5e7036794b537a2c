// secure_icon.h: the small lock window at the top-right corner of the page
// canvas, shown while a secure page is displayed with the address bar
// hidden; a tap on it asks the frame for the page's certificate.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QRegion>
#include <QWidget>

#include <functional>

enum : int { CMD_SHOW_CERTIFICATE = 32772 };

// The window's shape from a packed device-independent bitmap (40-byte
// header, colour table, rows): a two-pixel ring around the image plus
// every opaque pixel (palette entries and true-colour pixels of
// 192, 192, 192 are transparent). `valid` is false, with no size, when the
// header is not 40 bytes or the data is short; `shaped` is false (a
// rectangular window) for bit counts other than 1, 4, 8, 24 and 32.
struct IconShape {
    bool valid = false;
    bool shaped = false;
    int width = 0, height = 0;
    QRegion region;
};
IconShape SecureIcon_ShapeFromDib(const QByteArray &dib);

// The names of window classes registered by the browser, kept once each
// (without regard to case) so that all can be given back together.
class CWndClassRegistry {
public:
    explicit CWndClassRegistry(std::function<void(const QString &)> unregister = {})
        : unregister_(std::move(unregister))
    {
    }
    ~CWndClassRegistry() { UnregisterAll(); }
    void Add(const QString &name);
    // Gives back every recorded class, under its name and with "WCE_" in
    // front, then the fixed lists; empties the record.
    void UnregisterAll();
    QStringList Names() const { return names_; }

private:
    std::function<void(const QString &)> unregister_;
    QStringList names_;
};

class CSecureIconWindow : public QWidget {
public:
    // `dib` is bitmap 346 as a packed bitmap; `command` reaches the frame.
    CSecureIconWindow(QWidget *frame, const QByteArray &dib, std::function<void(int)> command);
    const IconShape &Shape() const { return shape_; }
    // Places the window at the top-right corner of `canvas` (screen
    // coordinates) and shows it; true when it moved.
    bool ShowAt(const QRect &canvas);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    IconShape shape_;
    QImage image_;
    std::function<void(int)> command_;
    bool pen_down_ = false;
};
