// certificate_manager_xvfb_test.cpp: the certificate manager of the
// browser program on Xvfb, reached from the menu's Security... entry. A
// CA certificate made with openssl by the test (issued by a root of its
// own, so it belongs with the CA certificates) is imported through the
// security page's Import: its confirmation and report show, and the CA
// list, empty before, then holds one row, which opens its details. The
// page's protocol switches are kept as soon as it closes.
#include "e2e/menu_choice.h"

#include <set>
#include <string>
#include <vector>

namespace {

// The dialogs at 96 DPI, in their own coordinates.
const int kCaListX = 179, kCaListY = 129;       // the security page's CA... button
const int kImportX = 60, kImportY = 189;        // its Import... button
const int kImportOkX = 21, kImportOkY = 135;    // the import dialog's OK
const int kConfirmOkX = 120, kConfirmOkY = 259; // the confirmation's OK
// The certificate list: its rows below the header, the Name column first.
const int kListX = 4, kListY = 24, kListWidth = 220, kListHeight = 92;
const int kFirstRowY = 31;
const int kHeaderY = 9, kHeaderHeight = 12;     // the column names
const int kViewX = 40, kViewY = 151;            // the list's View button
const int kSsl3X = 13, kSsl3Y = 57;             // the security page's SSL 3.0 switch
const int kPageOkX = 21, kPageOkY = 253;        // its OK, in its menu bar

const char kSecurityTitle[] = "Security";
const char kImportTitle[] = "Certificate import";   // also its report's caption
const char kConfirmTitle[] = "Add certificate";
const char kCaListTitle[] = "CA Cert Certificates";
const char kDetailTitle[] = "Certificate";

class CertificatesOnXvfb : public MenuOnXvfb {
protected:
    void Click(const std::string &window, int x, int y)
    {
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool mousemove --window " + window + " " + std::to_string(x) + " " +
                                       std::to_string(y) + " click 1"));
    }
    // Waits for a dialog titled `title` that is none of `known`; adds it.
    std::string WaitNew(const char *title, std::set<std::string> *known)
    {
        std::string found;
        EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] {
            for (const std::string &w : Dialogs())
                if (!known->count(w) && WindowName(w) == title)
                    found = w;
            return !found.empty();
        })) << "no " << title << " dialog (screenshots in " << failed_folder() << ")";
        known->insert(found);
        return found;
    }
    void WaitGone(const std::string &window, std::set<std::string> *known)
    {
        EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] {
            for (const std::string &w : BrowserWindows())
                if (w == window)
                    return false;
            return true;
        })) << WindowName(window) << " stays (screenshots in " << failed_folder() << ")";
        known->erase(window);
    }
    // The bands of rows with dark (text) pixels in a rectangle of a window
    // as the screen shows it: top and left of each, window coordinates.
    std::vector<std::pair<int, int>> TextRows(const std::string &window, int x, int y, int width, int height)
    {
        std::string shell = CommandOutput("DISPLAY=" + x_.display + " xdotool getwindowgeometry --shell " + window);
        int wx = 0, wy = 0;
        size_t px = shell.find("X="), py = shell.find("Y=");
        std::vector<std::pair<int, int>> rows;
        if (px == std::string::npos || py == std::string::npos || std::sscanf(shell.c_str() + px, "X=%d", &wx) != 1 ||
            std::sscanf(shell.c_str() + py, "Y=%d", &wy) != 1)
            return rows;
        const std::string shot = x_.folder + "/list.png";
        if (!Xvfb_Screenshot(&x_, shot))
            return rows;
        std::string out = CommandOutput(
            "/usr/bin/python3 -c " +
            ShellQuote("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('L')\n"
                       "x0, y0, w, h = map(int, sys.argv[2:6])\npx = im.load()\ntop = None\n"
                       "for y in range(h + 1):\n"
                       "    xs = [x for x in range(w) if y < h and px[x0 + x, y0 + y] < 100]\n"
                       "    if xs and top is None:\n        top, left = y, min(xs)\n"
                       "    elif xs:\n        left = min(left, min(xs))\n"
                       "    elif top is not None:\n        print(top, left)\n        top = None\n") +
            " " + ShellQuote(shot) + " " + std::to_string(wx + x) + " " + std::to_string(wy + y) + " " +
            std::to_string(width) + " " + std::to_string(height) + " 2>/dev/null");
        int top = 0, left = 0;
        for (size_t at = 0; at < out.size();) {
            if (std::sscanf(out.c_str() + at, "%d %d", &top, &left) == 2)
                rows.emplace_back(top + y, left + x);
            size_t next = out.find('\n', at);
            at = next == std::string::npos ? out.size() : next + 1;
        }
        return rows;
    }
    // Opens the CA list from the security page, waits until what it shows
    // holds still, and returns its text rows.
    std::vector<std::pair<int, int>> CaListRows(const std::string &security, std::set<std::string> *known,
                                                std::string *list)
    {
        Click(security, kCaListX, kCaListY);
        *list = WaitNew(kCaListTitle, known);
        // Drawn once its header shows; then two looks alike.
        std::vector<std::pair<int, int>> rows, again;
        bool drawn = false;
        EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] {
            if (list->empty())
                return false;
            if (!drawn) {
                drawn = !TextRows(*list, kListX, kHeaderY, kListWidth, kHeaderHeight).empty();
                return false;
            }
            rows = again;
            again = TextRows(*list, kListX, kListY, kListWidth, kListHeight);
            return rows == again;
        })) << "the list never showed (screenshots in " << failed_folder() << ")";
        return rows;
    }
    // Imports `ca` through the security page's Import (the confirmation,
    // then the report) and checks that the CA list, empty before, then
    // holds one row, whose details open.
    void ImportAndList(const std::string &ca)
    {
        SetPreference("StartPageURL", Nginx_Url(&nginx_, "/page.html"));
        StartBrowser();
        ExpectPageShown(Nginx_Url(&nginx_, "/page.html"));
        std::set<std::string> known;
        ChooseFromMenuEnd(kMenuFromEndSecurity);
        const std::string security = WaitNew(kSecurityTitle, &known);
        ASSERT_FALSE(security.empty());

        // The CA list holds nothing yet.
        std::string list;
        EXPECT_EQ(0u, CaListRows(security, &known, &list).size());
        Answer(list, {"key Escape"});
        known.erase(list);

        // Import: the path typed, the type found from its extension, OK; the
        // confirmation, then the report.
        Click(security, kImportX, kImportY);
        const std::string import = WaitNew(kImportTitle, &known);
        ASSERT_FALSE(import.empty());
        ASSERT_EQ(0, Xvfb_Run(&x_, "xdotool type --delay 10 " + ShellQuote(ca)));
        Click(import, kImportOkX, kImportOkY);
        const std::string confirm = WaitNew(kConfirmTitle, &known);
        ASSERT_FALSE(confirm.empty());
        Click(confirm, kConfirmOkX, kConfirmOkY);
        WaitGone(confirm, &known);
        const std::string report = WaitNew(kImportTitle, &known);
        ASSERT_FALSE(report.empty());
        Answer(report, {"key Return"});
        known.erase(report);
        WaitGone(import, &known);

        // Now one row, at the list's top, the name at the column's left.
        std::vector<std::pair<int, int>> rows = CaListRows(security, &known, &list);
        ASSERT_EQ(1u, rows.size()) << "(screenshots in " << failed_folder() << ")";
        EXPECT_NEAR(kFirstRowY, rows[0].first, 6);
        EXPECT_LT(rows[0].second, kListX + 12);
        // The row is a certificate: chosen, View shows its details.
        Click(list, kListX + 40, rows[0].first + 4);
        Click(list, kViewX, kViewY);
        const std::string detail = WaitNew(kDetailTitle, &known);
        ASSERT_FALSE(detail.empty());
        Answer(detail, {"key Escape"});
    }
};

// A root and a CA it issued, made with openssl in the test's folder; the
// CA's certificate is written to `file` as DER, or as PEM text when `pem`.
void MakeIssuingCa(const std::string &dir, const std::string &file, bool pem)
{
    int status = -1;
    CommandOutput("cd " + ShellQuote(dir) +
                      " && openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 30"
                      " -subj '/CN=Loopback Test Root' 2>&1"
                      " && openssl req -newkey rsa:2048 -nodes -keyout ca.key -out ca.csr"
                      " -subj '/CN=Loopback Test Issuing CA/O=QV Tests' 2>&1"
                      " && printf 'basicConstraints=critical,CA:TRUE\\nkeyUsage=critical,keyCertSign,cRLSign\\n'"
                      " > ca.ext && openssl x509 -req -in ca.csr -CA root.pem -CAkey root.key -CAcreateserial"
                      " -out ca.pem -days 30 -extfile ca.ext 2>&1"
                      " && openssl x509 -in ca.pem -outform " + std::string(pem ? "PEM" : "DER") + " -out " +
                      ShellQuote(file) + " 2>&1",
                  &status);
    ASSERT_EQ(0, status);
}

TEST_F(CertificatesOnXvfb, ImportedCaCertificateIsListedByTheManager)
{
    const std::string ca = x_.folder + "/issuing-ca.der";
    ASSERT_NO_FATAL_FAILURE(MakeIssuingCa(x_.folder, ca, false));
    ImportAndList(ca);
}

// PEM text imported as a certificate bundle (its extension chooses that
// type) is read as the certificate it holds: confirmed, added, listed.
TEST_F(CertificatesOnXvfb, PemCertificateImportedAsABundleIsListed)
{
    const std::string ca = x_.folder + "/issuing-ca.p7c";
    ASSERT_NO_FATAL_FAILURE(MakeIssuingCa(x_.folder, ca, true));
    ImportAndList(ca);
}

// The page's protocol switches are the browser's as soon as the page is
// closed with OK: the store holds them then, not only after the browser
// ends.
TEST_F(CertificatesOnXvfb, ProtocolSwitchesAreKeptWhenThePageCloses)
{
    SetPreference("StartPageURL", Nginx_Url(&nginx_, "/page.html"));
    StartBrowser();
    ExpectPageShown(Nginx_Url(&nginx_, "/page.html"));
    const std::string before = StoredPreference("SSLVersion");
    EXPECT_TRUE(before.empty() || before == "0") << before;   // no older protocol
    std::set<std::string> known;
    ChooseFromMenuEnd(kMenuFromEndSecurity);
    const std::string security = WaitNew(kSecurityTitle, &known);
    ASSERT_FALSE(security.empty());
    // SSL 3.0 on, as the screen shows it, then OK.
    WaitSettled();
    const std::string shown = x_.folder + "/switch-before.png", changed = x_.folder + "/switch-after.png";
    ASSERT_TRUE(Xvfb_Screenshot(&x_, shown));
    Click(security, kSsl3X, kSsl3Y);
    ASSERT_TRUE(
        Xvfb_Poll(kPageMs, [&] { return Xvfb_Screenshot(&x_, changed) && Xvfb_CompareAE(shown, changed, 0) > 0; }))
        << "the switch did not change";
    Click(security, kPageOkX, kPageOkY);
    WaitGone(security, &known);
    EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] { return StoredPreference("SSLVersion") == "2"; }))
        << StoredPreference("SSLVersion");   // SSL 3.0 alone
}

}  // namespace
