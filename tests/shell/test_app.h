// test_app.h: the one QApplication of a shell test program, on Qt's
// offscreen platform (tests have no display), deleted after the last test
// so that what it holds (fonts) is freed before the leak check.
#pragma once

#include <QApplication>

#include <gtest/gtest.h>

inline QApplication *TestApp()
{
    class Environment : public ::testing::Environment {
    public:
        void TearDown() override { delete qApp; }
    };
    static int argc = 1;
    static char name[] = "shell_test";
    static char *argv[] = {name, nullptr};
    if (!qApp) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        new QApplication(argc, argv);
        ::testing::AddGlobalTestEnvironment(new Environment);
    }
    return qobject_cast<QApplication *>(qApp);
}
