// program_icons_test.cpp: the program icons of the resource library, each
// in the two sizes the desktop asks for, in at most 256 colours.
#include "resources/resources.h"

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QSet>

#include <gtest/gtest.h>

namespace {

TEST(ProgramIconsTest, EachIconHasBothSizesInAPalette)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "icons_test";
    char *argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    for (int id : {223, 224, 225}) {
        SCOPED_TRACE(id);
        QIcon icon = Resources_Icon(id);
        ASSERT_FALSE(icon.isNull());
        QList<QSize> sizes = icon.availableSizes();
        EXPECT_TRUE(sizes.contains(QSize(32, 32)));
        EXPECT_TRUE(sizes.contains(QSize(16, 16)));
        for (int size : {32, 16}) {
            QImage image = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
            EXPECT_EQ(QSize(size, size), image.size());
            QSet<QRgb> colours;
            for (int y = 0; y < size; y++)
                for (int x = 0; x < size; x++)
                    colours.insert(image.pixel(x, y));
            EXPECT_LE(colours.size(), 256);
            EXPECT_GT(colours.size(), 2);   // a picture, not a blank square
        }
    }
    EXPECT_TRUE(Resources_Icon(226).isNull());
}

}  // namespace
