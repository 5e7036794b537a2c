// test_app.h: the one QApplication of a shell test program, on Qt's
// offscreen platform (tests have no display; QV_TEST_ON_X=1 puts it on the
// X screen of DISPLAY), deleted after the last test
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
        // QV_TEST_ON_X=1: on the X screen of DISPLAY (the pictures taken under Xvfb).
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIntValue("QV_TEST_ON_X") ? "xcb" : "offscreen");
        new QApplication(argc, argv);
        ::testing::AddGlobalTestEnvironment(new Environment);
    }
    return qobject_cast<QApplication *>(qApp);
}
