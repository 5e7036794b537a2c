// wml_fixture.h: the browser program on Xvfb with WML on (the UseWML
// preference) and nginx serving /wml/ as text/vnd.wap.wml; a deck's card
// title becomes the window's title.
#pragma once

#include <string>

#include "e2e/menu_choice.h"

class WmlOnXvfb : public MenuOnXvfb {
protected:
    WmlOnXvfb() : MenuOnXvfb("location /wml/ { types { text/vnd.wap.wml wml; } }\n") {}

    void SetUp() override
    {
        MenuOnXvfb::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        SetPreference("UseWML", 1u);
    }

    // Waits until the window shows the card titled `want`; *seen is the
    // window's last title.
    bool TitleBecomes(const std::string &want, std::string *seen)
    {
        return Xvfb_Poll(kPageMs, [&] { return (*seen = WindowName(window_)) == want + " - Quorvel Browser"; });
    }
};
