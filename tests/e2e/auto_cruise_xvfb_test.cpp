// auto_cruise_xvfb_test.cpp: auto-cruise run from the menu of the browser
// program on Xvfb. The list file holds one entry at nginx on loopback,
// one link level deep; Menu, Auto-cruise, Run auto-cruise starts the run,
// nginx sees the start page and the page it links to asked for, the run's
// dialog ends with its finished caption, the pages are kept in the storage
// folder, and OK closes the dialog.
#include "e2e/menu_choice.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFile>
#include <QString>

#include <set>
#include <string>

#include "port/folders.h"

namespace {

const int kRunAutoCruise = 0;   // in the Auto-cruise sub-menu
const char kRunCaption[] = "Auto-Cruise";
const char kFinishedCaption[] = "Auto-Cruise finished";
const uint32_t kSameServer = 16, kNoRobots = 512;   // an entry's crawl options

void Put32(QByteArray *out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out->append((char)((v >> (8 * i)) & 0xFF));
}
// A string of the list file: 0xFF, the UTF-16 tag 0xFFFE, a one-byte length
// and the UTF-16LE characters.
void PutString(QByteArray *out, const QString &text)
{
    out->append((char)0xFF);
    out->append((char)0xFE);
    out->append((char)0xFF);
    out->append((char)text.size());
    for (QChar c : text) {
        out->append((char)(c.unicode() & 0xFF));
        out->append((char)(c.unicode() >> 8));
    }
}
// The list file with one included entry; the settings take their
// defaults (storage folder and card empty, reserve 512 KB).
QByteArray ListFile(const QString &title, const QString &url, int depth, uint32_t flags)
{
    QByteArray out;
    Put32(&out, 1);
    PutString(&out, title);
    PutString(&out, url);
    Put32(&out, (uint32_t)depth);
    Put32(&out, flags);
    Put32(&out, 1);
    PutString(&out, QString());
    for (uint32_t v : {0u, 0u, 0u, 0u, 512u})
        Put32(&out, v);
    PutString(&out, QString());
    return out;
}

std::set<std::string> RequestedUris(const NginxServer *nginx)
{
    std::set<std::string> uris;
    for (const NginxRequest &r : Nginx_Log(nginx))
        if (r.status == 200)
            uris.insert(r.uri);
    return uris;
}

TEST_F(MenuOnXvfb, AutoCruiseRunFromTheMenuFetchesTheListAndEnds)
{
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/cruise/start.html",
                                "<html><body><p>Start</p><a href='next.html'>next</a></body></html>"));
    ASSERT_TRUE(Nginx_WriteFile(&nginx_, "/cruise/next.html", "<html><body><p>Next</p></body></html>"));
    const QString folder = Port_DataFolder() + "/autocruise";
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile list(folder + "/re3am.adm");
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    ASSERT_GT(list.write(ListFile("Loopback", QString::fromStdString(Nginx_Url(&nginx_, "/cruise/start.html")), 1,
                                  kSameServer | kNoRobots)),
              0);
    list.close();
    SetPreference("StartPageURL", Nginx_Url(&nginx_, "/page.html"));
    StartBrowser();
    ExpectPageShown(Nginx_Url(&nginx_, "/page.html"));

    ChooseFromMenuEnd(kMenuFromEndAutoCruise, kRunAutoCruise);

    // The run's dialog: running, then finished.
    std::string dialog = WaitDialog();
    ASSERT_FALSE(dialog.empty());
    std::string caption = WindowName(dialog);
    EXPECT_TRUE(caption == kRunCaption || caption == kFinishedCaption) << caption;
    EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] {
        std::set<std::string> uris = RequestedUris(&nginx_);
        return uris.count("/cruise/start.html") && uris.count("/cruise/next.html");
    })) << "nginx did not see the list's pages asked for";
    EXPECT_TRUE(Xvfb_Poll(kPageMs, [&] { return WindowName(dialog) == kFinishedCaption; }))
        << "the run never ended: " << WindowName(dialog) << " (screenshots in " << failed_folder() << ")";
    // Both pages are kept, as web archives, below the storage folder.
    std::set<std::string> kept;
    QDirIterator files(Port_DocumentsFolder() + "/psv", QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext())
        kept.insert(QFileInfo(files.next()).fileName().toStdString());
    EXPECT_EQ(1u, kept.count("start.html.mht"));
    EXPECT_EQ(1u, kept.count("next.html.mht"));
    Answer(dialog, {"key Return"});
}

}  // namespace
