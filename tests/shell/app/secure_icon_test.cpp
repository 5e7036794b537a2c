// secure_icon_test.cpp: the lock window's shape from bitmaps drawn by PIL
// (8-bit, bottom-up, corners in the transparent grey), from a 16-bit
// header and from short or lying data; its tap; and the window-class
// registry.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "shell/app/secure_icon.h"
#include "shell/test_app.h"

namespace {

// A 16 x 16 8-bit BMP drawn by PIL: black, with the four corner pixels in
// palette entry 1 = (192, 192, 192); the packed bitmap after the file header.
QByteArray PilLockDib(const QString &dir)
{
    QString path = dir + "/lock.bmp";
    QString script = QStringLiteral(
        "from PIL import Image\n"
        "im = Image.new('P', (16, 16), 2)\n"
        "pal = [0, 0, 0] * 256\n"
        "pal[3:6] = [192, 192, 192]\n"
        "pal[6:9] = [0, 0, 128]\n"
        "im.putpalette(pal)\n"
        "for p in [(0, 0), (15, 0), (0, 15), (15, 15)]: im.putpixel(p, 1)\n"
        "im.save('%1')\n").arg(path);
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script});
    if (!python.waitForFinished(-1) || python.exitCode() != 0)
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().mid(14);
}

QByteArray Header(int width, int height, int bits)
{
    QByteArray h(40, 0);
    auto put = [&h](int at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            h[at + i] = (char)(v >> (8 * i));
    };
    put(0, 40);
    put(4, (uint32_t)width);
    put(8, (uint32_t)height);
    h[12] = 1;
    h[14] = (char)bits;
    return h;
}

TEST(SecureIcon, ShapeFromAnEightBitLockWithGreyCorners)
{
    TestApp();
    QTemporaryDir dir;
    QByteArray dib = PilLockDib(dir.path());
    ASSERT_FALSE(dib.isEmpty());
    IconShape s = SecureIcon_ShapeFromDib(dib);
    ASSERT_TRUE(s.valid);
    ASSERT_TRUE(s.shaped);
    EXPECT_EQ(16, s.width);
    EXPECT_EQ(16, s.height);
    EXPECT_EQ(QRect(0, 0, 20, 20), s.region.boundingRect());
    // The image's corners are cut; the ring and the rest stay.
    for (QPoint p : {QPoint(2, 2), QPoint(17, 2), QPoint(2, 17), QPoint(17, 17)})
        EXPECT_FALSE(s.region.contains(p)) << p.x() << "," << p.y();
    for (QPoint p : {QPoint(0, 0), QPoint(1, 1), QPoint(19, 19), QPoint(3, 2), QPoint(2, 3), QPoint(10, 10),
                     QPoint(16, 17)})
        EXPECT_TRUE(s.region.contains(p)) << p.x() << "," << p.y();

    CSecureIconWindow icon(nullptr, dib, {});
    EXPECT_EQ(QSize(20, 20), icon.size());
}

TEST(SecureIcon, OtherDepthsAndBadHeaders)
{
    // A 16-bit bitmap: rectangular.
    QByteArray sixteen = Header(16, 16, 16) + QByteArray(16 * 32, 0);
    IconShape s = SecureIcon_ShapeFromDib(sixteen);
    EXPECT_TRUE(s.valid);
    EXPECT_FALSE(s.shaped);
    EXPECT_EQ(QRegion(0, 0, 20, 20), s.region);
    // A header of another length, or fewer rows than it claims: no shape read.
    QByteArray other = Header(16, 16, 8);
    other[0] = 12;
    EXPECT_FALSE(SecureIcon_ShapeFromDib(other).valid);
    EXPECT_FALSE(SecureIcon_ShapeFromDib(QByteArray(10, 0)).valid);
    IconShape short_rows = SecureIcon_ShapeFromDib(Header(16, 16, 24) + QByteArray(100, 0));
    EXPECT_FALSE(short_rows.shaped);
    // Top-down rows (negative height) start at the top.
    QByteArray top_down = Header(4, -2, 24);
    QByteArray rows(2 * 12, 0);
    for (int i = 0; i < 3; i++)
        rows[i] = (char)192;   // the first pixel of the first row is transparent
    IconShape t = SecureIcon_ShapeFromDib(top_down + rows);
    ASSERT_TRUE(t.shaped);
    EXPECT_FALSE(t.region.contains(QPoint(2, 2)));
    EXPECT_TRUE(t.region.contains(QPoint(2, 3)));
}

TEST(SecureIcon, TapInsideSendsTheCertificateCommand)
{
    TestApp();
    QTemporaryDir dir;
    QByteArray dib = PilLockDib(dir.path());
    ASSERT_FALSE(dib.isEmpty());
    std::vector<int> sent;
    CSecureIconWindow icon(nullptr, dib, [&](int c) { sent.push_back(c); });
    icon.ShowAt(QRect(0, 0, 240, 200));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&icon));
    EXPECT_EQ(QRect(220, 0, 20, 20), icon.geometry());
    QTest::mousePress(&icon, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseRelease(&icon, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(std::vector<int>{CMD_SHOW_CERTIFICATE}, sent);
    sent.clear();
    QTest::mousePress(&icon, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseRelease(&icon, Qt::LeftButton, {}, QPoint(40, 10));
    EXPECT_TRUE(sent.empty());
    // A release without a press on the icon sends nothing either.
    QTest::mouseRelease(&icon, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(sent.empty());
}

TEST(WindowClassRegistry, OnceEachAndGivenBackTwice)
{
    QStringList given;
    {
        CWndClassRegistry registry([&](const QString &name) { given.push_back(name); });
        registry.Add(QStringLiteral("QV_SSLIconWndCls"));
        registry.Add(QStringLiteral("qv_sslicon_wndcls"));
        registry.Add(QStringLiteral("qv_ssliconwndcls"));
        registry.Add(QString());
        registry.Add(QStringLiteral("Page"));
        EXPECT_EQ(QStringList({"QV_SSLIconWndCls", "qv_sslicon_wndcls", "Page"}), registry.Names());
    }
    ASSERT_GE(given.size(), 6);
    EXPECT_EQ(QStringList({"QV_SSLIconWndCls", "WCE_QV_SSLIconWndCls", "qv_sslicon_wndcls", "WCE_qv_sslicon_wndcls",
                           "Page", "WCE_Page"}),
              given.mid(0, 6));
    EXPECT_TRUE(given.contains("WCE_ReBarWindow32"));
    EXPECT_EQ("AfxOleControl80su", given.back());
}

}  // namespace
