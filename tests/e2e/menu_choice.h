// menu_choice.h: choosing an entry of the browser window's menu with the
// keyboard, counted from the menu's end (the application's entries stand
// there, below entries that come and go or are disabled), optionally an
// entry of the sub-menu found there; and the browser's preferences as the
// registry store holds them, read by another program.
#ifndef QV_TESTS_E2E_MENU_CHOICE_H
#define QV_TESTS_E2E_MENU_CHOICE_H

#include "e2e/browser_fixture.h"

#include <string>

#include "port/registry.h"

// The menu's last entries, counted from the bottom (Exit is 1).
const int kMenuFromEndExit = 1;
const int kMenuFromEndSettings = 3;
const int kMenuFromEndSecurity = 4;
const int kMenuFromEndAutoCruise = 6;   // a sub-menu: Run auto-cruise first

// A number under HKEY_CURRENT_USER\Software\Brenholt\QVB35\BrowserPref as
// the store holds it, read by another program; "" when it is not there.
inline std::string StoredPreference(const std::string &name)
{
    return CommandLine("/usr/bin/python3 -c " +
                       ShellQuote("import sqlite3, sys\n"
                                  "db = sqlite3.connect('file:' + sys.argv[1] + '?mode=ro', uri=True)\n"
                                  "key = 2\n"
                                  "for part in ['Software', 'Brenholt', 'QVB35', 'BrowserPref']:\n"
                                  "    row = db.execute('SELECT id FROM keys WHERE parent = ? AND name = ?', "
                                  "(key, part)).fetchone()\n"
                                  "    if row is None: sys.exit(1)\n"
                                  "    key = row[0]\n"
                                  "row = db.execute('SELECT data FROM key_values WHERE key = ? AND name = ?', "
                                  "(key, sys.argv[2])).fetchone()\n"
                                  "print('' if row is None else row[0])\n") +
                       " " + ShellQuote(Registry_Path().toStdString()) + " " + ShellQuote(name) + " 2>/dev/null");
}

class MenuOnXvfb : public BrowserOnXvfb {
protected:
    explicit MenuOnXvfb(std::string server_text = std::string()) : BrowserOnXvfb(std::move(server_text)) {}

    // Opens the menu by its button at the left of the menu bar, goes up
    // `from_end` entries from the bottom, and either chooses that entry
    // (sub_index < 0) or opens its sub-menu and chooses the entry at
    // sub_index there.
    void ChooseFromMenuEnd(int from_end, int sub_index = -1)
    {
        int width = 0, height = 0;
        ASSERT_TRUE(WindowSize(window_, &width, &height));
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove --window " + window_ + " 25 " + std::to_string(height - 16) +
                                       " click 1"));
        ASSERT_TRUE(Xvfb_Poll(kStartMs, [&] { return BrowserWindows().size() > 1; })) << "no menu";
        for (int i = 0; i < from_end; i++)
            ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key Up"));
        if (sub_index >= 0) {
            ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key Right"));
            ASSERT_TRUE(Xvfb_Poll(kStartMs, [&] { return BrowserWindows().size() > 2; })) << "no sub-menu";
            for (int i = 0; i < sub_index; i++)
                ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key Down"));
        }
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool key Return"));
    }
};

#endif
