// dialogs.cpp: the dialog templates and the dialog menu bars.
#include "resources/dialogs.h"

#include <algorithm>
#include <utility>

using K = DialogControlKind;

namespace {

// Builds a fixed table of dialog templates in code and answers lookups by id from it. Two small
// helpers turn literals into templates and controls, and the add functions append them group by
// group to one vector. That vector is built on the first lookup and only read afterwards; a lookup
// copies the template out, so a caller cannot change the table. Menu bars are not kept in the
// table: their buttons are made anew for each request. A separate check tells whether a template's
// controls lie inside it and whether its positive ids are distinct.
DialogTemplate make(int id, const char *caption, int width, int height, std::vector<DialogControl> controls)
{
    DialogTemplate t;
    t.id = id;
    t.caption = QString::fromUtf8(caption);
    t.width = width;
    t.height = height;
    // The list came in by value, so moving it hands its storage to the template instead of copying
    // the controls a second time.
    t.controls = std::move(controls);
    return t;
}

// Positions count from the dialog's top left corner, which is how Resources_CheckDialog measures
// them. Controls that need no id of their own, such as fixed labels, pass -1, and that value may
// repeat within a dialog.
DialogControl c(K kind, int id, const char *text, int x, int y, int w, int h)
{
    return {kind, id, QString::fromUtf8(text), x, y, w, h};
}

// The browser's own dialogs: about, page properties, log-on, script questions, windows, files, certificates.
void add_browser_dialogs(std::vector<DialogTemplate> &all)
{
    all.push_back(make(100, "About", 220, 150,
                       {c(K::Text, -1, "Quorvel Browser", 10, 10, 200, 20), c(K::Text, 1702, "ProductID :", 10, 40, 200, 20),
                        c(K::Text, 1705, "BuildNo :", 10, 64, 200, 20)}));
    // The labels have id -1 and fixed text, while the texts beside them have ids so that they can
    // be found and filled. Those start empty except 1042, which reads "Not known" until it is
    // replaced.
    all.push_back(make(150, "Page properties", 230, 230,
                       {c(K::Text, -1, "Title:", 6, 6, 60, 18), c(K::Text, 1027, "", 70, 6, 154, 36),
                        c(K::Text, -1, "Kind:", 6, 46, 60, 18), c(K::Text, 1030, "", 70, 46, 154, 18),
                        c(K::Text, -1, "Type:", 6, 68, 60, 18), c(K::Text, 1033, "", 70, 68, 154, 18),
                        c(K::Text, -1, "Size:", 6, 90, 60, 18), c(K::Text, 1042, "Not known", 70, 90, 154, 18),
                        c(K::Text, -1, "Address:", 6, 112, 60, 18), c(K::Text, 1048, "", 70, 112, 154, 80),
                        c(K::Button, 1000, "Close", 150, 198, 74, 24)}));
    // Each label starts 2 below the top of its field so that their middles meet: the label at 94
    // is 18 high and the field at 92 is 22 high, which puts both middles at 103.
    all.push_back(make(159, "Log on", 230, 244,
                       {c(K::Text, 1883, "", 6, 4, 218, 32), c(K::ReadOnlyEdit, 1177, "", 6, 38, 218, 48),
                        c(K::Text, -1, "User name:", 6, 94, 80, 18), c(K::Combo, 1171, "", 90, 92, 134, 22),
                        c(K::Text, -1, "Password:", 6, 120, 80, 18), c(K::Password, 1174, "", 90, 118, 134, 22),
                        c(K::Check, 1879, "Save user name", 6, 146, 218, 20),
                        c(K::Check, 1882, "Save password", 6, 168, 218, 20), c(K::Button, DLG_ID_OK, "OK", 70, 212, 74, 24),
                        c(K::Button, DLG_ID_CANCEL, "Cancel", 150, 212, 74, 24)}));
    // List 1723 occurs again in dialog 256. An id has to be distinct only within its own template,
    // so a control must be looked up together with its dialog.
    all.push_back(make(163, "Certificate", 240, 268,
                       {c(K::List, 1720, "", 6, 6, 228, 60), c(K::List, 1723, "", 6, 72, 228, 156)}));
    // The picture covers the whole dialog. It passes the bounds check because touching the edge is
    // allowed: 0 + 200 is not greater than 200.
    all.push_back(make(178, "", 200, 120, {c(K::Picture, -1, "", 0, 0, 200, 120)}));
    // Text 1231 is also the text of dialogs 232 and 233, but the check box has a different id in
    // each of the three: 1630 here, 1639 in 232 and 1633 in 233.
    all.push_back(make(183, "Script prompt", 230, 180,
                       {c(K::Text, 1231, "", 6, 6, 218, 70), c(K::Edit, 1234, "", 6, 80, 218, 22),
                        c(K::Check, 1630, "Stop this page's scripts", 6, 108, 218, 20),
                        c(K::Button, DLG_ID_OK, "OK", 70, 148, 74, 24), c(K::Button, DLG_ID_CANCEL, "Cancel", 150, 148, 74, 24)}));
    // The caption and both texts are empty in the template, so it shows nothing but the progress
    // bar and the buttons until they are filled.
    all.push_back(make(229, "", 230, 130,
                       {c(K::Text, 1564, "", 6, 6, 218, 36), c(K::Text, 1561, "", 6, 46, 218, 18),
                        c(K::Progress, 1552, "", 6, 68, 218, 16),
                        c(K::Button, DLG_ID_OK, "OK", 70, 96, 74, 24), c(K::Button, DLG_ID_CANCEL, "Cancel", 150, 96, 74, 24)}));
    // The single OK button stands at x 150, the place that Cancel takes in the dialogs with two
    // buttons, so the right margin stays 230 - 224 = 6.
    all.push_back(make(232, "Script message", 230, 150,
                       {c(K::Text, 1231, "", 6, 6, 218, 80), c(K::Check, 1639, "Stop this page's scripts", 6, 90, 218, 20),
                        c(K::Button, DLG_ID_OK, "OK", 150, 118, 74, 24)}));
    // Same layout as dialog 232 with a Cancel button added, which moves OK to x 70. Code that
    // serves both must allow for the different check box ids.
    all.push_back(make(233, "Script question", 230, 150,
                       {c(K::Text, 1231, "", 6, 6, 218, 80), c(K::Check, 1633, "Stop this page's scripts", 6, 90, 218, 20),
                        c(K::Button, DLG_ID_OK, "OK", 70, 118, 74, 24), c(K::Button, DLG_ID_CANCEL, "Cancel", 150, 118, 74, 24)}));
    // A template has no field for a starting state, so neither radio button is marked here. Check
    // box 1633 has the same id and text as the one in dialog 233.
    all.push_back(make(253, "Open a window", 230, 190,
                       {c(K::Text, -1, "The page asks to open a window.", 6, 6, 218, 20),
                        c(K::Radio, 1708, "In a new window", 6, 30, 218, 20), c(K::Radio, 1711, "In this window", 6, 52, 218, 20),
                        c(K::Check, 1633, "Stop this page's scripts", 6, 80, 218, 20),
                        c(K::Check, 1636, "Do not ask again", 6, 102, 218, 20),
                        c(K::Button, DLG_ID_OK, "OK", 70, 158, 74, 24), c(K::Button, DLG_ID_CANCEL, "Cancel", 150, 158, 74, 24)}));
    // The labels "Program:" and "File:" are fixed; the values go into texts 1018 and 1039. The
    // second is 36 high, twice the height of the first, which leaves room for a longer text.
    all.push_back(make(254, "Open a file", 230, 200,
                       {c(K::Text, 1717, "", 6, 6, 218, 40), c(K::Text, -1, "Program:", 6, 50, 60, 18),
                        c(K::Text, 1018, "", 70, 50, 154, 18), c(K::Text, -1, "File:", 6, 72, 60, 18),
                        c(K::Text, 1039, "", 70, 72, 154, 36), c(K::Check, 1714, "Do not ask again", 6, 112, 218, 20),
                        c(K::Button, DLG_ID_OK, "OK", 70, 168, 74, 24), c(K::Button, DLG_ID_CANCEL, "Cancel", 150, 168, 74, 24)}));
    // View is 58 wide instead of 74 so that three buttons fit in one row: it ends at 64, OK runs
    // from 70 to 144 and Cancel from 150 to 224.
    all.push_back(make(255, "Client certificate", 230, 200,
                       {c(K::Text, -1, "The site asks for a certificate. Send this one:", 6, 6, 218, 18),
                        c(K::List, 1729, "", 6, 28, 218, 124), c(K::Button, 1726, "View", 6, 164, 58, 24),
                        c(K::Button, DLG_ID_OK, "OK", 70, 164, 74, 24), c(K::Button, DLG_ID_CANCEL, "Cancel", 150, 164, 74, 24)}));
    // The three trust check boxes have the same ids and texts as those in dialog 294, though they
    // stand at other positions. A change to an id here has to be made there as well if shared code
    // handles both.
    all.push_back(make(256, "Certificates", 240, 268,
                       {c(K::List, 1723, "", 6, 6, 228, 128), c(K::Button, 1732, "View", 6, 140, 74, 24),
                        c(K::Button, 1735, "Delete", 86, 140, 74, 24),
                        c(K::Check, 1738, "Trusted to identify servers", 6, 170, 228, 20),
                        c(K::Check, 1741, "Trusted to identify clients", 6, 190, 228, 20),
                        c(K::Check, 1750, "Trusted for other purposes", 6, 210, 228, 20)}));
}

// The pages of the open-item, add-item, auto-cruise and settings sheets that make their own controls.
void add_sheet_pages(std::vector<DialogTemplate> &all)
{
    // The pages of the open-item and add-item sheets: their controls are made by the pages.
    all.push_back(make(261, "Bookmarks", 240, 268, {}));
    // An empty control list passes the check, since its loop has nothing to look at; only the size
    // of such a template is tested.
    all.push_back(make(265, "Page memos", 240, 268, {}));
    all.push_back(make(269, "File", 240, 268, {}));   // the file page: its controls are made by the page
    // The auto-cruise pages make their own controls.
    for (auto [id, caption] : {std::pair{204, "List"}, {205, "Links"}, {206, "Storage"}, {207, "Contents"},
                               {208, "Page"}, {295, "Schedule"}})
        all.push_back(make(id, caption, 240, 268, {}));
    // Pages are found by id, so their position in this list matters only to the order in which
    // Resources_DialogIds reports them.
    all.push_back(make(270, "Add bookmark", 240, 268, {}));
    all.push_back(make(271, "Add page memo", 240, 268, {}));
    all.push_back(make(272, "History", 240, 268, {}));
    // The sheets: a sheet goes by its current page's title unless it sets its own.
    all.push_back(make(336, "", 240, 268, {}));
    all.push_back(make(343, "Visual bookmarks", 240, 268, {}));   // the visual bookmark page: its controls are made by the page
    // The page picture's preview of the add-bookmark page: the picture lies below the text.
    all.push_back(make(101, "Page picture", 240, 268, {c(K::Text, 1195, "The picture of this page:", 6, 6, 228, 18)}));
}

// The settings program's option pages and their dialogs.
void add_settings_pages(std::vector<DialogTemplate> &all)
{
    // The settings sheet's eight option pages.
    all.push_back(make(186, "General", 240, 268,
                       {c(K::Check, 1150, "Raise the input panel", 6, 6, 228, 20),
                        c(K::Check, 1387, "Fit the window to the screen", 6, 28, 228, 20),
                        c(K::Check, 2025, "Visual bookmarks", 6, 50, 228, 20),
                        c(K::Check, 1435, "Default browser", 6, 72, 228, 20),
                        c(K::Button, 1654, "Font...", 6, 100, 110, 24), c(K::Button, 1861, "Start page...", 124, 100, 110, 24),
                        c(K::Button, 2028, "Cache...", 6, 130, 110, 24), c(K::Button, 2029, "Past input...", 124, 130, 110, 24),
                        c(K::Button, 2030, "Cookies...", 6, 160, 110, 24), c(K::Button, 2031, "History...", 124, 160, 110, 24)}));
    // This and the other dialogs of the group that have OK and Cancel put them at the same place:
    // OK from 80 to 154, Cancel from 160 to 234, both ending at 260 of 268. The option pages
    // themselves have neither button.
    all.push_back(make(432, "Cache", 240, 268,
                       {c(K::Text, -1, "Memory:", 6, 8, 80, 18), c(K::DropList, 1304, "", 90, 6, 144, 22),
                        c(K::Text, -1, "Disk (KB):", 6, 36, 80, 18), c(K::Combo, 2034, "", 90, 34, 144, 22),
                        c(K::Text, -1, "Folder:", 6, 64, 228, 18), c(K::Edit, 2013, "", 6, 84, 150, 22),
                        c(K::Button, 1001, "Browse...", 160, 84, 74, 22),
                        c(K::Button, 1936, "Clear the cache", 6, 114, 140, 24),
                        c(K::Button, DLG_ID_OK, "OK", 80, 236, 74, 24), c(K::Button, DLG_ID_CANCEL, "Cancel", 160, 236, 74, 24)}));
    // Controls above the shared button row must end by 236; the last one here ends at 86 + 24 =
    // 110, so there is room for more rows.
    all.push_back(make(433, "Past input", 240, 268,
                       {c(K::Check, 1852, "Complete what I type", 6, 6, 228, 20),
                        c(K::Check, 1885, "Help with typing", 6, 28, 228, 20),
                        c(K::Button, 1954, "Clear past input", 6, 56, 140, 24), c(K::Button, 1858, "Clear form data", 6, 86, 140, 24),
                        c(K::Button, DLG_ID_OK, "OK", 80, 236, 74, 24), c(K::Button, DLG_ID_CANCEL, "Cancel", 160, 236, 74, 24)}));
    // The drop-down list is empty because a template holds a single text for each control and no
    // list entries; the code that shows the dialog has to add the choices.
    all.push_back(make(434, "Cookies", 240, 268,
                       {c(K::Text, -1, "Cookies:", 6, 8, 80, 18), c(K::DropList, 1303, "", 90, 6, 144, 22),
                        c(K::Button, 1003, "Clear cookies", 6, 36, 140, 24),
                        c(K::Button, DLG_ID_OK, "OK", 80, 236, 74, 24), c(K::Button, DLG_ID_CANCEL, "Cancel", 160, 236, 74, 24)}));
    // These labels are 120 wide, so the fields start at 130 and not at 90 as in the cache dialog.
    // Both are plain edit fields: the template sets no limit to digits, so the reader of the
    // values must check them.
    all.push_back(make(435, "History", 240, 268,
                       {c(K::Text, -1, "Pages kept:", 6, 8, 120, 18), c(K::Edit, 1681, "", 130, 6, 60, 22),
                        c(K::Text, -1, "Days kept:", 6, 36, 120, 18), c(K::Edit, 1191, "", 130, 34, 60, 22),
                        c(K::Button, 1855, "Clear history", 6, 64, 140, 24),
                        c(K::Button, DLG_ID_OK, "OK", 80, 236, 74, 24), c(K::Button, DLG_ID_CANCEL, "Cancel", 160, 236, 74, 24)}));
    // Field 1957 is read-only and starts empty; at 120 high it ends at 200, which keeps it clear
    // of the button row at 236.
    all.push_back(make(276, "Font", 240, 268,
                       {c(K::Text, -1, "Font:", 6, 8, 60, 18), c(K::DropList, 1321, "", 70, 6, 164, 22),
                        c(K::Check, 1129, "Proportional fonts", 6, 34, 228, 20),
                        c(K::Check, 1867, "Smooth edges", 6, 56, 228, 20), c(K::ReadOnlyEdit, 1957, "", 6, 80, 228, 120),
                        c(K::Button, DLG_ID_OK, "OK", 80, 236, 74, 24), c(K::Button, DLG_ID_CANCEL, "Cancel", 160, 236, 74, 24)}));
    // Id 1300 is a drop-down list here and a plain list in dialog 350, so the kind of a control
    // cannot be told from its id alone.
    all.push_back(make(154, "Start page", 240, 268,
                       {c(K::Text, -1, "Address:", 6, 6, 228, 18), c(K::Edit, 1090, "", 6, 26, 228, 22),
                        c(K::DropList, 1300, "", 6, 54, 228, 22), c(K::Button, 1249, "Home page", 6, 82, 110, 24),
                        c(K::Button, 1099, "Current page", 124, 82, 110, 24),
                        c(K::Button, DLG_ID_OK, "OK", 80, 236, 74, 24), c(K::Button, DLG_ID_CANCEL, "Cancel", 160, 236, 74, 24)}));
    // Ids 1325, 1309, 1310 and 1330 come back in the display style dialog 349, where 1310 is
    // labelled "Canvas:" instead of "Screen:". Keep the ids alike in both places if the same code
    // fills the lists.
    all.push_back(make(241, "View", 240, 268,
                       {c(K::Text, -1, "Browsing:", 6, 8, 80, 18), c(K::DropList, 1325, "", 90, 6, 144, 22),
                        c(K::Text, -1, "Tables:", 6, 36, 80, 18), c(K::DropList, 1324, "", 90, 34, 144, 22),
                        c(K::Text, -1, "Zoom:", 6, 64, 80, 18), c(K::DropList, 1309, "", 90, 62, 144, 22),
                        c(K::Text, -1, "Text size:", 6, 92, 80, 18), c(K::DropList, 1330, "", 90, 90, 144, 22),
                        c(K::Text, -1, "Screen:", 6, 120, 80, 18), c(K::DropList, 1310, "", 90, 118, 144, 22),
                        c(K::Text, -1, "Language:", 6, 148, 80, 18), c(K::DropList, 2016, "", 90, 146, 144, 22)}));
    // "Play animations" is set in by 14 to show that it belongs to "Show images" above it; its
    // width is 214 instead of 228, so the right edge stays at 234. The first rows follow each
    // other without a gap: 4 + 20 = 24.
    all.push_back(make(430, "Page contents", 240, 268,
                       {c(K::Check, 1087, "Show images", 6, 4, 228, 20), c(K::Check, 1093, "Play animations", 20, 24, 214, 20),
                        c(K::Check, 1132, "Show tables", 6, 44, 228, 20), c(K::Check, 1105, "Run scripts", 6, 64, 228, 20),
                        c(K::Check, 1126, "Use style sheets", 6, 84, 228, 20), c(K::Check, 1138, "Wrap words", 6, 104, 228, 20),
                        c(K::Check, 1144, "Japanese line breaking", 6, 124, 228, 20),
                        c(K::Check, 1456, "My style sheet", 6, 146, 228, 20), c(K::Edit, 1897, "", 6, 168, 160, 22),
                        c(K::Button, 1894, "Browse...", 170, 168, 64, 22)}));
    // The Edit button stands below the identity list and shares its right edge: 80 + 154 and 160 +
    // 74 both give 234.
    all.push_back(make(187, "Connection", 240, 268,
                       {c(K::Check, 1080, "Dial automatically", 6, 4, 228, 20),
                        c(K::Check, 1078, "Ask before dialling", 6, 24, 228, 20),
                        c(K::Text, -1, "Identity:", 6, 48, 70, 18), c(K::DropList, 1399, "", 80, 46, 154, 22),
                        c(K::Button, 1945, "Edit...", 160, 72, 74, 22),
                        c(K::Check, 1438, "Send the referring page", 6, 98, 228, 20),
                        c(K::Check, 1369, "Send addresses as UTF-8", 6, 118, 228, 20),
                        c(K::Check, 1366, "Show WML pages", 6, 138, 228, 20),
                        c(K::Button, 2032, "Proxy...", 6, 164, 110, 24)}));
    // The port field is 80 wide against 174 for the host, and both start at x 60. It is a plain
    // edit field, so its text has to be turned into a number and checked by the code that reads
    // it.
    all.push_back(make(436, "Proxy", 240, 268,
                       {c(K::Check, 1900, "Find the proxy automatically", 6, 6, 228, 20),
                        c(K::Check, 1135, "Use a proxy", 6, 28, 228, 20),
                        c(K::Text, -1, "Host:", 6, 54, 50, 18), c(K::Edit, 1141, "", 60, 52, 174, 22),
                        c(K::Text, -1, "Port:", 6, 80, 50, 18), c(K::Edit, 1147, "", 60, 78, 80, 22),
                        c(K::Button, 1870, "Exceptions...", 6, 108, 110, 24),
                        c(K::Button, DLG_ID_OK, "OK", 80, 236, 74, 24), c(K::Button, DLG_ID_CANCEL, "Cancel", 160, 236, 74, 24)}));
    // Check box 1672 also serves as the heading of the field below it, so there is no separate
    // label.
    all.push_back(make(242, "Exceptions", 240, 268,
                       {c(K::Check, 1672, "No proxy for these hosts:", 6, 6, 228, 20), c(K::Edit, 1015, "", 6, 30, 228, 22),
                        c(K::Button, DLG_ID_OK, "OK", 80, 236, 74, 24), c(K::Button, DLG_ID_CANCEL, "Cancel", 160, 236, 74, 24)}));
    // Two rows are labelled "Name:", so the fields can be told apart only by id: 1951 is the first
    // and 1243 the one below "Code name:". The rows are 26 apart, and the last field ends at 162 +
    // 22 = 184.
    all.push_back(make(278, "Identity", 240, 268,
                       {c(K::Text, -1, "Name:", 6, 8, 80, 18), c(K::Edit, 1951, "", 90, 6, 144, 22),
                        c(K::Text, -1, "User agent:", 6, 34, 80, 18), c(K::Edit, 1927, "", 90, 32, 144, 22),
                        c(K::Text, -1, "Code name:", 6, 60, 80, 18), c(K::Edit, 1051, "", 90, 58, 144, 22),
                        c(K::Text, -1, "Name:", 6, 86, 80, 18), c(K::Edit, 1243, "", 90, 84, 144, 22),
                        c(K::Text, -1, "Version:", 6, 112, 80, 18), c(K::Edit, 1036, "", 90, 110, 144, 22),
                        c(K::Text, -1, "Language:", 6, 138, 80, 18), c(K::Edit, 1063, "", 90, 136, 144, 22),
                        c(K::Text, -1, "Platform:", 6, 164, 80, 18), c(K::Edit, 1075, "", 90, 162, 144, 22),
                        c(K::Button, DLG_ID_OK, "OK", 80, 236, 74, 24), c(K::Button, DLG_ID_CANCEL, "Cancel", 160, 236, 74, 24)}));
    // The label is 100 wide here, and the list starts at 110 and is 124 wide, which keeps the
    // right edge at 234 as on the other option pages.
    all.push_back(make(332, "Confirmations", 240, 268,
                       {c(K::Text, -1, "Pop-up windows:", 6, 8, 100, 18), c(K::DropList, 2014, "", 110, 6, 124, 22),
                        c(K::Check, 1114, "Ask before opening a window", 6, 34, 228, 20),
                        c(K::Check, 1888, "Ask when a script opens one", 6, 56, 228, 20),
                        c(K::Check, 1891, "Ask when the protocol changes", 6, 78, 228, 20),
                        c(K::Check, 1432, "Ask before opening mail", 6, 100, 228, 20),
                        c(K::Check, 1615, "Ask before starting a program", 6, 122, 228, 20)}));
    all.push_back(make(214, "Memory", 240, 268,
                       {c(K::Text, -1, "Decode in view:", 6, 8, 100, 18), c(K::DropList, 2018, "", 110, 6, 124, 22),
                        c(K::Text, -1, "Decode behind:", 6, 36, 100, 18), c(K::DropList, 2017, "", 110, 34, 124, 22),
                        c(K::Text, -1, "Memory (MB):", 6, 64, 100, 18), c(K::DropList, 2040, "", 110, 62, 124, 22)}));
    // Id 2013 is a check box here but the folder's edit field in dialog 432. This is allowed
    // because the ids are compared only within one template.
    all.push_back(make(155, "Other", 240, 268,
                       {c(K::Check, 1351, "Find matches case", 6, 6, 228, 20), c(K::Check, 2039, "Use tabs", 6, 28, 228, 20),
                        c(K::Check, 2013, "Menus in the new style", 6, 50, 228, 20)}));
    // The three buttons below the list fill its width: 6 to 76, 82 to 152 and 158 to 234. The last
    // is 76 wide to reach the list's right edge.
    all.push_back(make(192, "Helpers", 240, 268,
                       {c(K::Check, 2041, "Dial phone links", 6, 4, 228, 20), c(K::List, 1591, "", 6, 28, 228, 150),
                        c(K::Button, 1597, "Add...", 6, 184, 70, 24), c(K::Button, 1603, "Remove", 82, 184, 70, 24),
                        c(K::Button, 2033, "Mail...", 158, 184, 76, 24), c(K::Button, 1108, "Plug-ins...", 6, 214, 110, 24)}));
    // The number 231 is also known to Resources_MenuBar, which gives a bar with OK alone, while
    // this template has OK and Cancel. The two functions do not consult each other.
    all.push_back(make(231, "Helper application", 240, 268,
                       {c(K::Text, -1, "File type:", 6, 8, 80, 18), c(K::DropList, 1612, "", 90, 6, 144, 22),
                        c(K::Text, 1621, "", 6, 36, 228, 36), c(K::Text, 1627, "", 6, 76, 228, 18),
                        c(K::Button, DLG_ID_OK, "OK", 80, 236, 74, 24), c(K::Button, DLG_ID_CANCEL, "Cancel", 160, 236, 74, 24)}));
    // The list ends at 6 + 220 = 226, which leaves 10 free above the buttons; a list more than 230
    // high would run into them, and the check does not look for overlaps.
    all.push_back(make(437, "Plug-ins", 240, 268,
                       {c(K::List, 1873, "", 6, 6, 228, 220),
                        c(K::Button, DLG_ID_OK, "OK", 80, 236, 74, 24), c(K::Button, DLG_ID_CANCEL, "Cancel", 160, 236, 74, 24)}));
    // Field 1543 belongs to the check box above it, but a template cannot express that link;
    // enabling one by the other is up to the code that runs the dialog.
    all.push_back(make(438, "Mail", 240, 268,
                       {c(K::Check, 1447, "Handle mail links", 6, 6, 228, 20),
                        c(K::Check, 1534, "Use my mail program:", 6, 28, 228, 20), c(K::Edit, 1543, "", 6, 52, 228, 22),
                        c(K::Button, DLG_ID_OK, "OK", 80, 236, 74, 24), c(K::Button, DLG_ID_CANCEL, "Cancel", 160, 236, 74, 24)}));
}

// Certificate import, its password and confirmation, and the security page.
void add_certificate_dialogs(std::vector<DialogTemplate> &all)
{
    // This dialog is 150 high and not 268, so its buttons stand at 118 and end at 142. Copying the
    // usual position of 236 would place them outside.
    all.push_back(make(291, "Certificate import", 240, 150,
                       {c(K::Text, -1, "File:", 6, 8, 50, 18), c(K::Edit, 1259, "", 60, 6, 174, 22),
                        c(K::Button, 1256, "Browse...", 160, 34, 74, 24), c(K::Text, -1, "Type:", 6, 68, 50, 18),
                        c(K::DropList, 1973, "", 60, 66, 174, 22),
                        c(K::Button, DLG_ID_OK, "OK", 80, 118, 74, 24), c(K::Button, DLG_ID_CANCEL, "Cancel", 160, 118, 74, 24)}));
    // The field is of the password kind, as in the log-on dialog, and not a plain edit field.
    all.push_back(make(292, "Password", 230, 110,
                       {c(K::Text, -1, "Enter the file's password:", 6, 6, 218, 18), c(K::Password, 1263, "", 6, 28, 218, 22),
                        c(K::Button, DLG_ID_OK, "OK", 70, 76, 74, 24), c(K::Button, DLG_ID_CANCEL, "Cancel", 150, 76, 74, 24)}));
    // The content fills the page down to 250, so the buttons are only 16 high and end exactly at
    // the bottom: 252 + 16 = 268. One more unit of height, or a lower position, would fail the
    // bounds check.
    all.push_back(make(294, "Add certificate", 240, 268,
                       {c(K::Text, -1, "Add this certificate to the store?", 6, 6, 228, 18),
                        c(K::ReadOnlyEdit, 1990, "", 6, 26, 228, 126), c(K::Text, 1991, "", 6, 156, 228, 32),
                        c(K::Check, 1738, "Trusted to identify servers", 6, 190, 228, 20),
                        c(K::Check, 1741, "Trusted to identify clients", 6, 210, 228, 20),
                        c(K::Check, 1750, "Trusted for other purposes", 6, 230, 228, 20),
                        c(K::Button, DLG_ID_OK, "OK", 86, 252, 70, 16), c(K::Button, DLG_ID_CANCEL, "Cancel", 164, 252, 70, 16)}));
    // The certificate buttons have ids close to each other, such as 1759 for "CA..." and 1760 for
    // "Import...", and they do not follow the order on the page. Match them one by one and not as
    // a range.
    all.push_back(make(345, "Security", 240, 268,
                       {c(K::Text, -1, "Protocols:", 6, 6, 228, 18), c(K::Check, 1774, "SSL 2.0", 6, 26, 228, 20),
                        c(K::Check, 1780, "SSL 3.0", 6, 48, 228, 20), c(K::Check, 1789, "TLS 1.0 and 1.1", 6, 70, 228, 20),
                        c(K::Text, -1, "Certificates:", 6, 98, 228, 18),
                        c(K::Button, 1765, "Root CA...", 6, 118, 110, 24), c(K::Button, 1759, "CA...", 124, 118, 110, 24),
                        c(K::Button, 1753, "Server...", 6, 148, 110, 24), c(K::Button, 1744, "Client...", 124, 148, 110, 24),
                        c(K::Button, 1760, "Import...", 6, 178, 110, 24), c(K::Text, 1791, "", 6, 208, 228, 20),
                        c(K::Button, DLG_ID_OK, "OK", 80, 236, 74, 24), c(K::Button, DLG_ID_CANCEL, "Cancel", 160, 236, 74, 24)}));
}

// The display style dialog and manager.
void add_style_dialogs(std::vector<DialogTemplate> &all)
{
    // Check boxes 1087 and 1093 are the ones of the "Page contents" page, but here both start at x
    // 6. The last ends at 218, above the buttons at 236.
    all.push_back(make(349, "Display style", 240, 268,
                       {c(K::Text, -1, "Name:", 6, 8, 80, 18), c(K::Edit, 2027, "", 90, 6, 144, 22),
                        c(K::Text, -1, "Browsing:", 6, 36, 80, 18), c(K::DropList, 1325, "", 90, 34, 144, 22),
                        c(K::Text, -1, "Display:", 6, 64, 80, 18), c(K::DropList, 2026, "", 90, 62, 144, 22),
                        c(K::Text, -1, "Zoom:", 6, 92, 80, 18), c(K::DropList, 1309, "", 90, 90, 144, 22),
                        c(K::Text, -1, "Canvas:", 6, 120, 80, 18), c(K::DropList, 1310, "", 90, 118, 144, 22),
                        c(K::Text, -1, "Text size:", 6, 148, 80, 18), c(K::DropList, 1330, "", 90, 146, 144, 22),
                        c(K::Check, 1087, "Show images", 6, 176, 228, 20),
                        c(K::Check, 1093, "Play animations", 6, 198, 228, 20),
                        c(K::Button, DLG_ID_OK, "OK", 80, 236, 74, 24), c(K::Button, DLG_ID_CANCEL, "Cancel", 160, 236, 74, 24)}));
    all.push_back(make(350, "Display styles", 240, 268,
                       {c(K::List, 1300, "", 6, 6, 228, 220),
                        c(K::Button, DLG_ID_OK, "OK", 80, 236, 74, 24), c(K::Button, DLG_ID_CANCEL, "Cancel", 160, 236, 74, 24)}));
}

// The order of the calls below sets the order of the ids that Resources_DialogIds returns. A
// lookup stops at the first match, so a template added with an id already in use would never be
// found.
std::vector<DialogTemplate> build()
{
    std::vector<DialogTemplate> all;
    add_browser_dialogs(all);
    add_sheet_pages(all);
    add_settings_pages(all);
    add_certificate_dialogs(all);
    add_style_dialogs(all);
    return all;
}

}  // namespace

// The table is made on the first call, and the language guarantees that this happens once even
// when threads arrive together. It is constant afterwards, so the returned reference can be read
// without a lock.
static const std::vector<DialogTemplate> &all_dialogs()
{
    static const std::vector<DialogTemplate> all = build();
    return all;
}

std::vector<int> Resources_DialogIds()
{
    std::vector<int> ids;
    for (const DialogTemplate &t : all_dialogs())
        ids.push_back(t.id);
    return ids;
}

// Stops at the first fault and describes only that one; *why is left as it was when the template
// passes. It must point to a string, since a fault is written through it without a test.
bool Resources_CheckDialog(const DialogTemplate &t, QString *why)
{
    if (t.width <= 0 || t.height <= 0) {
        *why = QStringLiteral("no size");
        return false;
    }
    // Holds the positive ids met so far in this template. It starts empty on each call, which is
    // why the same id in two dialogs is no fault.
    std::vector<int> seen;
    for (const DialogControl &c : t.controls) {
        // Touching an edge is allowed, crossing it is not: in a dialog 240 wide, x 6 with width
        // 234 passes and width 235 gives 241 and fails. Empty sizes are refused as well, with the
        // same message. Inside this loop c is the control and hides the helper function of that
        // name.
        if (c.width <= 0 || c.height <= 0 || c.x < 0 || c.y < 0 || c.x + c.width > t.width || c.y + c.height > t.height) {
            *why = QStringLiteral("control %1 outside the dialog").arg(c.id);
            return false;
        }
        // Ids of 0 and below are left out, so a dialog may hold several labels with -1.
        if (c.id > 0) {
            if (std::find(seen.begin(), seen.end(), c.id) != seen.end()) {
                *why = QStringLiteral("control %1 twice").arg(c.id);
                return false;
            }
            seen.push_back(c.id);
        }
    }
    return true;
}

// A hit overwrites the whole of *out with a copy, control list included; on a miss *out keeps its
// old content, so the result has to be tested before it is used.
bool Resources_Dialog(int id, DialogTemplate *out)
{
    for (const DialogTemplate &t : all_dialogs())
        if (t.id == id) {
            *out = t;
            return true;
        }
    return false;
}

// Each button holds an id, a text and a menu, and an empty menu makes it a plain button. Buttons
// come in the order in which they are to stand on the bar.
std::vector<MenuBarButton> Resources_MenuBar(int id)
{
    if (id == 334)
        return {{DLG_ID_OK, QStringLiteral("OK"), {}}, {DLG_ID_CANCEL, QStringLiteral("Cancel"), {}}};
    if (id == 351) {
        // This button has the same id as the "Pages" button of bar 338, so the two are told apart
        // by the bar they belong to.
        MenuBarButton menu{MENU_BAR_PAGES_BUTTON, QStringLiteral("Menu"), {}};
        // The entry with id 0 and no text is no command: it parts the editing entries from the two
        // that move an item. Code that walks the menu has to skip it when it looks for commands.
        menu.menu = {{33210, QStringLiteral("Add...")},   {33211, QStringLiteral("Edit...")},
                     {33212, QStringLiteral("Delete")},   {0, QString()},
                     {33215, QStringLiteral("Move up")},  {33216, QStringLiteral("Move down")}};
        return {{DLG_ID_OK, QStringLiteral("OK"), {}}, menu, {DLG_ID_CANCEL, QStringLiteral("Cancel"), {}}};
    }
    if (id == 231)
        return {{DLG_ID_OK, QStringLiteral("OK"), {}}};
    if (id == 339) {
        // The visual bookmark page: "Up", the page's menu 342 and the
        // sheet's Done, which the page's bar takes over from the sheet's.
        MenuBarButton menu{342, QStringLiteral("Menu"), {}};
        // Two entries with id 0 part the menu into three groups: opening and adding, work on
        // bookmarks, and the other lists. The ids follow no sequence, so each command has to be
        // matched singly.
        menu.menu = {{31000, QStringLiteral("Open in new tab")}, {31001, QStringLiteral("Add this page")},
                     {0, QString()},
                     {33119, QStringLiteral("Edit")},         {32875, QStringLiteral("Delete")},
                     {45298, QStringLiteral("Move")},         {33120, QStringLiteral("New folder")},
                     {45337, QStringLiteral("Add to auto-cruise")},
                     {0, QString()},
                     {32883, QStringLiteral("Page memos")},   {32885, QStringLiteral("History")},
                     {32879, QStringLiteral("Files")}};
        // Done carries DLG_ID_OK, so it arrives as the same command as an OK button; only its text
        // differs.
        return {{45527, QStringLiteral("Up"), {}}, menu, {DLG_ID_OK, QStringLiteral("Done"), {}}};
    }
    if (id == 338) {
        MenuBarButton pages{MENU_BAR_PAGES_BUTTON, QStringLiteral("Pages"), {}};
        // Ids count from 0 and texts from 1: "Page 1" has MENU_PAGE_FIRST and "Page 3" has
        // MENU_PAGE_FIRST + 2. A chosen id less MENU_PAGE_FIRST is therefore the index of the
        // page.
        for (int i = 0; i < MENU_PAGE_COUNT; i++)
            pages.menu.push_back({MENU_PAGE_FIRST + i, QStringLiteral("Page %1").arg(i + 1)});
        // Sets the input panel entry apart from the pages, as it is not one of them and its id
        // does not come from the loop.
        pages.menu.push_back({0, QString()});
        pages.menu.push_back({MENU_PAGE_INPUT, QStringLiteral("Input panel")});
        return {{DLG_ID_OK, QStringLiteral("Done"), {}}, pages};
    }
    // An unknown id gives an empty list and no error, so the caller sees a bar without buttons.
    return {};
}
