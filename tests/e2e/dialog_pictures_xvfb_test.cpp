// dialog_pictures_xvfb_test.cpp: the dialog pictures of
// dialog_pictures_test taken on an X screen of 240 x 320 (Xvfb) instead of
// Qt's offscreen platform: the test program runs there with QV_TEST_ON_X=1
// and compares the X server's pixels with the same stored pictures.
#include <gtest/gtest.h>

#include <string>

#include "support/command_output.h"
#include "support/shell_quote.h"
#include "support/test_paths.h"
#include "support/xvfb_session.h"

namespace {

const int kRunMs = 300000;

TEST(DialogPicturesOnXvfb, CredentialsAndSheetLookAsStored)
{
    if (!Xvfb_Available())
        GTEST_SKIP() << "Xvfb, xdotool or ImageMagick missing";
    XvfbSession x;
    ASSERT_TRUE(Xvfb_Start(&x, 240, 320, 96));
    const std::string program = TestPaths_Programs() + "/tests/dialog_pictures_test";
    pid_t run = Xvfb_Spawn(&x, {program}, {"QV_TEST_ON_X=1", "QV_HOME=" + x.folder + "/home",
                                          // Qt's X platform leaks a D-Bus message buffer at exit; nothing of ours.
                                          "LSAN_OPTIONS=suppressions=" + TestPaths_Source() + "/tests/e2e/lsan.supp"});
    ASSERT_GT(run, 0);
    int status = Xvfb_WaitExit(&x, run, kRunMs);
    std::string log;
    if (status != 0)
        log = CommandOutput("cat " + ShellQuote(x.folder + "/dialog_pictures_test.log"));
    EXPECT_EQ(0, status) << log;
    Xvfb_Stop(&x);
}

}  // namespace
