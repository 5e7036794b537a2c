// browser_pref_test.cpp: the preference record against the registry
// layout: defaults from an empty store, the rules after loading, what Save
// writes (read back by Python's sqlite3), the user-agent sets, the small
// operations, and the engine host's reads of the record.
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <variant>

#include "port/profile.h"
#include "port/registry.h"
#include "resources/resources.h"
#include "shell/app/browser_pref.h"
#include "shell/app/browser_pref_host.h"

namespace {

// Runs the preference record against a real store in a temporary home. Tests put values into the
// store with the profile calls, let Load bring them into a record, and check its fields, its
// lookups by name or the host's reads; the Save tests go the other way and look at the store
// again. The home, the open store, the screen size and the default locale are process-wide state,
// so SetUp sets all of them before any record is loaded.
class BrowserPrefTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home_.isValid());
        setenv("QV_HOME", QFile::encodeName(home_.path()).constData(), 1);
        // Follows the change of QV_HOME, so that a store opened under the home of an earlier test
        // is not used for this one.
        Registry_Close();
        Profile_SetRegistryKey("Brenholt", "QVB35");
        Resources_SetScreen({96, 240, 320});   // a small screen
        // The default locale decides SavedArchLangset and the font, and TearDown does not reset
        // it. Setting it here undoes the Japanese locale that EmptyStoreGivesTheDefaults leaves
        // behind.
        QLocale::setDefault(QLocale(QLocale::English));
    }
    void TearDown() override
    {
        // The store is closed while its directory still exists; home_ removes the directory when
        // the fixture is destroyed, after TearDown.
        Registry_Close();
        Resources_SetScreen({0, 0, 0});
    }
    // The directory under the home in which the default start page and the cache directory are
    // expected.
    QString data() const { return home_.path() + "/data"; }
    QTemporaryDir home_;
};

// Every value after Load from an empty store: the table's defaults with
// the rules after loading applied (UseCSS 1, fKeyMode 2, EnableTabIndex 1).
TEST_F(BrowserPrefTest, EmptyStoreGivesTheDefaults)
{
    using Value = std::variant<int, QString>;
    // Built inside the test because several values depend on this run: the paths contain the
    // temporary home, and the texts come from the resources. The type in the variant also selects
    // the lookup, so a number is read with IntValue and a text with TextValue.
    const std::pair<const char *, Value> expected[] = {
        {"StartPageURL", "file://" + data() + "/top.html"},
        {"HistoryEntries", 30}, {"VisitEntries", 100}, {"CSSInhibitDefault", 0}, {"CSSInhibitImport", 0},
        {"CSSInhibitLink", 0}, {"CSSInhibitStyleAttr", 0}, {"CSSInhibitStyleTag", 0}, {"CSSDefaultPath", ""},
        {"RememberFormValue", 1}, {"DOMDocumentAll", 0}, {"UseProxy", 0}, {"ProxyHost", ""}, {"ProxyPort", 8080},
        {"UseHTTP11", 1}, {"UseHTTP11OverProxy", 1}, {"NoProxyHosts", ""}, {"UseNoProxyHosts", 0},
        {"DNSPrimary", "127.0.0.1"}, {"DNSSecondary", ""}, {"SourceViewerCmdLine", ""}, {"ScriptInhibitExecute", 0},
        {"HTTPPipeline", 1}, {"HTTPMaxPipelineRequests", 4}, {"MaxStreams", 4}, {"CacheExpirePeriod", -1},
        {"HTTPTimeOut", 120000}, {"SSLVersion", 0}, {"SSLVersionSafeDefault", 1}, {"CookieMode", 1}, {"WordWrap", 1}, {"Kinsoku", 0},
        {"SetFocus", 1}, {"DisplayTable", 1}, {"DisplayImage", 1}, {"AnimateImage", 1}, {"DeleteImageBound", -1},
        {"OnDemandImageDecoding", 2}, {"IncrementalReflow", 1}, {"WindowInherit", 0}, {"MobileLinkDiscovery", 0},
        {"EnableTabIndex", 1}, {"TabOrder", 3}, {"EditorMaxStayFG", 1000}, {"EditorMaxStayBG", 1000},
        {"ParserMaxStay", -1}, {"PageMakerMaxStay", -1}, {"ImageDecodeMaxStay", 250}, {"CacheMode", 512},
        {"L1CacheTotalSize", 512}, {"L1CacheContentSize", 512}, {"L2CacheTotalSize", 1024},
        {"L2CacheContentSize", 1024}, {"L2CacheDir", data() + "/cache"}, {"RandomAllocFailure", 0},
        {"ExactMemStat", 0}, {"Fileout", 0}, {"MsgboxNum", 100}, {"TankMainTankKB", 3072}, {"Profile", 0},
        {"AutoCrawlSaveFlag", 0x300000}, {"SendReferer", 1}, {"LocationBar", 1}, {"DialogOnDial", 0},
        {"DoAutoDialup", 1}, {"fDisconnect", 1}, {"fSoftkey", 0}, {"WindowResize", 0}, {"fKeyMode", 2},
        {"fFwdBackByRightLeft", 0}, {"fCaseSensitive", 0}, {"UseTab", 1}, {"UseMailto", 0}, {"UsePhoneto", 0},
        {"UseQuorvelDefault", 0}, {"CacheLimit", 1024}, {"UseUserMail", 0},
        {"UserMailCommandLine", "xdg-email --cc \"%cc\" --bcc \"%bcc\" --subject \"%subject\" --body \"%body\" \"%to\""},
        {"EnableExtApp", 1}, {"RegisteredExtAssocs", ""}, {"fUseFont", Resources_String(45041)},
        {"AutoCruiseLocation", Resources_String(45151)}, {"AutoCruiseFolder", Resources_String(45061)},
        {"DaysToExpireVisits", 7}, {"UseCSS", 1}, {"UseSplitBlt", 0}, {"UseProportionalFont", 1},
        {"UseClearTypeFont", 1}, {"UseAutoCompletion", 1}, {"UseEditAssist", 1}, {"UseWML", 0},
        {"ConfirmAtLaunch", 1}, {"ConfirmAtOpen", 1}, {"ConfirmAtOpenByScript", 1}, {"ConfirmAtProtocolChange", 1},
        {"ConfirmAtMailOpen", 1}, {"UTF8EncodedURL", 0}, {"ProxyAutomaticSettingEnable", 1},
        {"ScrollMoveAmountPercentage", 10}, {"ScrollMoveAmountPercentage2", 90}, {"UseCSSUserStyle", 0},
        {"CSSUserStylePath", ""}, {"InternetSearchIndex", -1}, {"BrowsingMode", 0}, {"TableLayout", 0},
        {"FontSize", 100}, {"FontSizeOffset", 0}, {"ScrollMode", 1}, {"fZoomPercentage", 100}, {"FitIntoPane", 0},
        {"fRequestedPopup", 0}, {"fUnwantedPopup", 2}, {"fUseIDN", 1}, {"fSmartFrameOperation", 1},
        {"fVirtualSizeWidth", 800}, {"fVirtualSizeHeight", 1024}, {"SavedArchLangset", 0},
        {"ForeGroundDecodeRegionMode", 1}, {"BackGroundDecodeRegionMode", 2}, {"BackGroundNewTab", 0},
        {"WM5Menu", 1}, {"EnableCheckPoint", 0}, {"EnableHeapUsage", 0}, {"VisualBookmark", 1},
        {"VisualBookmarkSaveThumbnail", 1}, {"ScrollType", 2}, {"BrowserProfile", 1},
        {"EngineMemoryLimitKB", 0}, {"HandheldMemoryLimit", 0},
    };
    CBrowserPref pref;
    pref.Load();
    for (const auto &[name, want] : expected) {
        if (const int *number = std::get_if<int>(&want)) {
            // A starting value that no entry expects, so a lookup that reports success without
            // storing anything fails the comparison.
            int got = 12345;
            ASSERT_TRUE(pref.IntValue(name, &got)) << name;
            EXPECT_EQ(*number, got) << name;
        } else {
            QString got;
            ASSERT_TRUE(pref.TextValue(name, &got)) << name;
            EXPECT_EQ(std::get<QString>(want).toStdString(), got.toStdString()) << name;
        }
    }
    // These four are checked as fields of the record, apart from the lookups by name above.
    EXPECT_EQ(200, pref.ImageDecodeMaxStay2);
    EXPECT_EQ(0, pref.SavedArchCharset);
    EXPECT_EQ(400, pref.L2CacheEntries);
    EXPECT_EQ(0x1400000, pref.EngineMemoryBlock);
    // An unknown name has to be refused before the result pointer is used, since the pointer is
    // null here.
    EXPECT_FALSE(pref.IntValue("NoSuchValue", nullptr));
    // Japanese users and a VGA screen change the computed defaults.
    QLocale::setDefault(QLocale(QLocale::Japanese));
    // The screen must change before the new record loads, because Load picks the start page from
    // it: top.html at 240 by 320, top_VGA.html at 480 by 640.
    Resources_SetScreen({96, 480, 640});
    CBrowserPref ja;
    ja.Load();
    EXPECT_EQ(1, ja.SavedArchLangset);
    EXPECT_EQ(Resources_String(45042), ja.fUseFont);
    EXPECT_EQ("file://" + data() + "/top_VGA.html", ja.StartPageURL);
}

TEST_F(BrowserPrefTest, RulesAfterLoading)
{
    // Values chosen so that Load must change most of them. Some are overruled whatever the user
    // stored (UseHTTP11 0 becomes 1, WindowInherit 1 becomes 0, EnableExtApp 0 becomes 1), and
    // switches are reduced to 0 or 1, so WordWrap 5 and DisplayImage -3 both load as 1.
    struct Stored {
        const char *name;
        int value;
    } stored[] = {{"UseCSS", 0}, {"fKeyMode", 0}, {"EnableTabIndex", 1}, {"SavedArchLangset", 16},
                  {"SSLVersion", 0x1D}, {"SSLVersionSafeDefault", 1}, {"UseHTTP11", 0}, {"WindowInherit", 1}, {"EnableExtApp", 0},
                  {"CSSInhibitDefault", 1}, {"WordWrap", 5}, {"DisplayImage", -3}};
    for (const Stored &s : stored)
        ASSERT_TRUE(WriteProfileInt("BrowserPref", s.name, s.value));
    ASSERT_TRUE(WriteProfileString("BrowserPref", "L2CacheDir", ""));
    CBrowserPref pref;
    pref.Load();
    // With this store the four single inhibit switches come out as 1 although none of them was
    // stored, while CSSInhibitDefault, stored as 1, comes out as 0.
    EXPECT_EQ(1, pref.CSSInhibitImport);
    EXPECT_EQ(1, pref.CSSInhibitLink);
    EXPECT_EQ(1, pref.CSSInhibitStyleAttr);
    EXPECT_EQ(1, pref.CSSInhibitStyleTag);
    EXPECT_EQ(0, pref.CSSInhibitDefault);
    EXPECT_EQ(1, pref.TabOrder);   // fKeyMode 0: 0, plus 1 for EnableTabIndex
    // SetFocus is not stored by this test; it follows the key mode, 0 here and 1 after the second
    // load with fKeyMode 2.
    EXPECT_EQ(0, pref.SetFocus);
    // SavedArchCharset is derived from SavedArchLangset: 16 gives 1 here, and 0 gives 0 further
    // down.
    EXPECT_EQ(1, pref.SavedArchCharset);
    EXPECT_EQ(16, pref.SavedArchLangset);
    // 0x1D is binary 11101; keeping the low three bits leaves 101, which is 5.
    // SSLVersionSafeDefault is stored as 1, so the conversion of older stores does not touch the
    // value.
    EXPECT_EQ(5, pref.SSLVersion);   // the user's switches, limited to the three protocols
    EXPECT_EQ(1, pref.UseHTTP11);
    EXPECT_EQ(0, pref.WindowInherit);
    EXPECT_EQ(1, pref.EnableExtApp);
    EXPECT_EQ(1, pref.WordWrap);
    EXPECT_EQ(1, pref.DisplayImage);
    EXPECT_EQ(data() + "/cache", pref.L2CacheDir);
    // fKeyMode 2 with EnableTabIndex: TabOrder 3; SavedArchLangset 0 stays 0.
    ASSERT_TRUE(WriteProfileInt("BrowserPref", "fKeyMode", 2));
    ASSERT_TRUE(WriteProfileInt("BrowserPref", "SavedArchLangset", 0));
    // Loads into the same record on purpose: TabOrder, SetFocus and SavedArchCharset still hold
    // the results of the first load and must be worked out again, not kept.
    pref.Load();
    EXPECT_EQ(3, pref.TabOrder);
    EXPECT_EQ(1, pref.SetFocus);
    EXPECT_EQ(0, pref.SavedArchCharset);
}

// What Save writes, read back from the store by Python against the table.
TEST_F(BrowserPrefTest, SaveWritesTheSavedSet)
{
    // The record is loaded before it is changed, so Save has a full set of values to write, and
    // only the three fields below differ from the defaults.
    CBrowserPref pref;
    pref.Load();
    pref.ProxyHost = "proxy.test";
    pref.UseTab = 0;
    pref.HistoryEntries = 5;   // not saved
    pref.Save();
    // Closes the store in this process before another process opens the file.
    Registry_Close();
    // The script walks the keys table from id 2 down the path, one name at a time, and reads the
    // values of the last key. It compares names in both directions: a value Save forgets is
    // printed as missing, and one it should not write, such as HistoryEntries, as extra. It then
    // prints a few values and the names of the sibling keys. A key that is not found raises an
    // exception, which gives a nonzero exit code.
    const char *script = R"(
import sqlite3, sys
saved = '''StartPageURL VisitEntries CSSInhibitDefault CSSInhibitImport CSSInhibitLink CSSInhibitStyleAttr
CSSInhibitStyleTag CSSDefaultPath UseProxy ProxyHost ProxyPort UseHTTP11 UseHTTP11OverProxy NoProxyHosts
UseNoProxyHosts DNSPrimary DNSSecondary ScriptInhibitExecute SSLVersion SSLVersionSafeDefault CookieMode WordWrap Kinsoku DisplayTable
DisplayImage AnimateImage MobileLinkDiscovery CacheMode L2CacheTotalSize L2CacheContentSize L2CacheDir
TankMainTankKB SendReferer LocationBar DialogOnDial DoAutoDialup fDisconnect fSoftkey WindowResize fKeyMode
fFwdBackByRightLeft fCaseSensitive UseTab UseMailto UsePhoneto UseQuorvelDefault CacheLimit UseUserMail
UserMailCommandLine EnableExtApp RegisteredExtAssocs fUseFont AutoCruiseLocation AutoCruiseFolder
DaysToExpireVisits UseCSS UseSplitBlt UseProportionalFont UseClearTypeFont UseAutoCompletion UseEditAssist UseWML
ConfirmAtLaunch ConfirmAtOpen ConfirmAtOpenByScript ConfirmAtProtocolChange ConfirmAtMailOpen UTF8EncodedURL
ProxyAutomaticSettingEnable ScrollMoveAmountPercentage ScrollMoveAmountPercentage2 UseCSSUserStyle
CSSUserStylePath InternetSearchIndex BrowsingMode TableLayout FontSize FontSizeOffset ScrollMode fZoomPercentage
FitIntoPane fRequestedPopup fUnwantedPopup fUseIDN fSmartFrameOperation fVirtualSizeWidth fVirtualSizeHeight
SavedArchLangset ForeGroundDecodeRegionMode BackGroundDecodeRegionMode BackGroundNewTab WM5Menu VisualBookmark
VisualBookmarkSaveThumbnail ScrollType BrowserProfile EngineMemoryLimitKB HandheldMemoryLimit
L2CacheEntries UsePlugin PreliminaryStyle ColumnRendering FlexFrame'''.split()
db = sqlite3.connect(sys.argv[1])
def key(path):
    at = 2
    for name in path.split('\\'):
        at = db.execute('SELECT id FROM keys WHERE parent = ? AND name = ?', (at, name)).fetchone()[0]
    return at
values = dict(db.execute('SELECT name, data FROM key_values WHERE key = ?',
                         (key('Software\\Brenholt\\QVB35\\BrowserPref'),)))
missing = sorted(set(saved) - set(values))
extra = sorted(set(values) - set(saved))
print('missing', missing, 'extra', extra)
print(values['ProxyHost'], values['UseTab'], values['L2CacheEntries'], values['FlexFrame'], values['SSLVersion'],
      values['SSLVersionSafeDefault'])
sets = [n for (n,) in db.execute('SELECT name FROM keys WHERE parent = ? ORDER BY name',
                                 (key('Software\\Brenholt\\QVB35'),))]
print(sets)
)";
    QProcess python;
    python.start("python3", {"-c", script, Registry_Path()});
    // Waits without a time limit, so a slow machine does not fail the test; false means that the
    // process did not run to its end.
    ASSERT_TRUE(python.waitForFinished(-1));
    ASSERT_EQ(0, python.exitCode()) << python.readAllStandardError().toStdString();
    // The second line shows the changed fields (proxy.test, UseTab 0) beside untouched ones: 400
    // cache entries, FlexFrame 1, SSLVersion 0 and its mark 1. The key list shows that one Save
    // also writes the user-agent index and all eight sets.
    EXPECT_EQ("missing [] extra []\n"
              "proxy.test 0 400 1 0 1\n"
              "['BrowserPref', 'UA', 'UAData0', 'UAData1', 'UAData2', 'UAData3', 'UAData4', 'UAData5', "
              "'UAData6', 'UAData7']\n",
              QString::fromUtf8(python.readAllStandardOutput()).toStdString());
}

// A store written before the protocol switches worked (no
// SSLVersionSafeDefault) holds the old default 6 whether or not anyone
// chose it, and SSL switches that did nothing: it loads as TLS 1.2 alone,
// a TLS 1.0 switch set apart from the old default is kept, and the next
// Save marks the store so that later loads keep the value as it is.
TEST_F(BrowserPrefTest, StoreFromBeforeTheSwitchesWorkedGetsTheSafeDefault)
{
    // Only a stored value of exactly 6 counts as the old default and gives 0. Otherwise just the
    // bit of value 4 survives: 7 and 5 give 4, 3 gives 0. 0x1E has the same low bits as 6 but is a
    // different number, so it gives 4.
    const struct {
        int stored, loaded;
    } cases[] = {{6, 0}, {7, 4}, {4, 4}, {5, 4}, {3, 0}, {2, 0}, {1, 0}, {0, 0}, {0x1E, 4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        ASSERT_TRUE(WriteProfileInt("BrowserPref", "SSLVersion", c.stored));
        // Needed in every round, because the Save of the round before left the mark at 1, and a
        // marked store is not converted.
        ASSERT_TRUE(WriteProfileInt("BrowserPref", "SSLVersionSafeDefault", 0));
        CBrowserPref pref;
        pref.Load();
        EXPECT_EQ(c.loaded, pref.SSLVersion);
        EXPECT_EQ(1, pref.SSLVersionSafeDefault);
        pref.Save();
        // The fallback of -1 is no expected result, so a value that Save did not write cannot pass
        // as a stored one.
        EXPECT_EQ(c.loaded, GetProfileInt("BrowserPref", "SSLVersion", -1));
        EXPECT_EQ(1, GetProfileInt("BrowserPref", "SSLVersionSafeDefault", -1));
        // A value chosen since is kept as it is, SSL switches included.
        pref.SSLVersion = 6;
        pref.Save();
        // A fresh record shows that 6 comes from the store and not from memory. The same number
        // gave 0 in the first case; now that the store is marked, it stays.
        CBrowserPref again;
        again.Load();
        EXPECT_EQ(6, again.SSLVersion);
    }
}

TEST_F(BrowserPrefTest, UserAgentSets)
{
    // Two sets are changed in the store to show the difference: the text of set 0 is ignored on
    // load, that of set 3 is used.
    ASSERT_TRUE(WriteProfileString("UAData0", "UA", "changed by hand"));
    ASSERT_TRUE(WriteProfileString("UAData3", "UA", "Custom/1.0"));
    ASSERT_TRUE(WriteProfileInt("UA", "UAIndex", 3));
    CBrowserPref pref;
    pref.Load();
    // Set 0 starts from the built-in texts on every load; the load writes
    // nothing, Save stores them.
    EXPECT_EQ(Resources_String(45080), pref.userAgents[0].UA);
    // The record already holds the built-in text, yet the store still has the changed one until
    // Save runs.
    EXPECT_EQ("changed by hand", GetProfileString("UAData0", "UA"));
    EXPECT_EQ(Resources_String(45363), pref.userAgents[0].name);
    EXPECT_EQ(1, pref.userAgents[0].builtIn);
    // Set 5 has nothing in the store, so its name and platform come from the built-in texts.
    EXPECT_EQ(Resources_String(45364), pref.userAgents[5].name);
    EXPECT_EQ(Resources_String(45279), pref.userAgents[5].Platform);
    // The stored UAIndex of 3 selects the set that ActiveUserAgent returns.
    EXPECT_EQ("Custom/1.0", pref.ActiveUserAgent().UA);
    pref.Save();
    EXPECT_EQ(Resources_String(45080), GetProfileString("UAData0", "UA"));
    // A stored index outside the eight sets loads, and saves, as set 0.
    for (int index : {8, 12, -1, 1000}) {
        // 8 is the first index past the sets 0 to 7, and -1 is the one just below them, so both
        // edges are tried.
        ASSERT_TRUE(WriteProfileInt("UA", "UAIndex", index));
        pref.Load();
        EXPECT_EQ(0, pref.UAIndex) << index;
        EXPECT_EQ(Resources_String(45080), pref.ActiveUserAgent().UA) << index;
        pref.UAIndex = index;   // as a page with nothing selected leaves it
        pref.Save();
        // Save has to correct the index as well, since it was put out of range again after the
        // load. The fallback of 99 keeps a missing value from looking like 0.
        EXPECT_EQ(0, GetProfileInt("UA", "UAIndex", 99)) << index;
    }
}

TEST_F(BrowserPrefTest, SmallOperations)
{
    CBrowserPref pref;
    pref.Load();
    // The rows stand in pairs on both sides of each limit. At offset 0 the smallest sizes for
    // indexes 0 to 3 are 149, 115, 88 and 68, and anything below gives 4. The offset moves every
    // limit up by the same amount: at offset 10, size 159 is needed for index 0, as 149 is at
    // offset 0.
    struct Size {
        int offset, size, index;
    } sizes[] = {{0, 150, 0}, {0, 149, 0}, {0, 148, 1}, {0, 115, 1}, {0, 114, 2}, {0, 88, 2}, {0, 87, 3},
                 {0, 68, 3},  {0, 67, 4},  {10, 159, 0}, {10, 158, 1}, {10, 125, 1}, {10, 124, 2},
                 {10, 98, 2}, {10, 97, 3}, {10, 78, 3}, {10, 77, 4}, {0, -1, 2}};   // -1: FontSize (100)
    for (const Size &s : sizes) {
        pref.FontSizeOffset = s.offset;
        EXPECT_EQ(s.index, pref.FontSizeIndex(s.size)) << s.offset << " " << s.size;
    }
    // The offset is still 0 from the last row. A size of -1 takes FontSize, and a negative
    // FontSize must still give the middle index 2, the same as 100 does.
    pref.FontSize = -5;
    EXPECT_EQ(2, pref.FontSizeIndex(-1));

    // Only certain pairs of width and height count as a virtual canvas. 800 by 1024 and 640 by 640
    // are handed back as they are; 800 by 900 and 1024 by 800 give -1 for both, so a caller never
    // gets one valid side alone from these.
    struct Canvas {
        int w, h, want_w, want_h;
    } canvases[] = {{800, 900, -1, -1}, {800, 1024, 800, 1024}, {640, 640, 640, 640}, {1024, 800, -1, -1}};
    for (const Canvas &c : canvases) {
        pref.fVirtualSizeWidth = c.w;
        pref.fVirtualSizeHeight = c.h;
        // Starts at 0, which no case expects, so a result that is not written is noticed.
        int w = 0, h = 0;
        pref.GetVirtualCanvasSize(&w, &h);
        EXPECT_EQ(c.want_w, w);
        EXPECT_EQ(c.want_h, h);
    }

    // The text is split at the first colon. No port, or nothing after the colon, gives 8080. For
    // a:b:1 the host is a, and the rest, b:1, is not a number, so the port is 0.
    struct Proxy {
        const char *text, *host;
        int port;
    } proxies[] = {{"h", "h", 8080}, {"h:", "h", 8080}, {"h:3128", "h", 3128}, {"a:b:1", "a", 0}};
    for (const Proxy &p : proxies) {
        pref.ParseProxyHostPort(p.text);
        EXPECT_EQ(p.host, pref.ProxyHost.toStdString());
        EXPECT_EQ(p.port, pref.ProxyPort) << p.text;
    }
}

// The look of form controls has its own loader and its own section, PlatePref, so the test calls
// LoadPlatePref without Load. Each of the 14 entries has a value and a flag saying whether it is
// set.
TEST_F(BrowserPrefTest, FormControlLook)
{
    CBrowserPref pref;
    pref.LoadPlatePref();
    const int want_values[14] = {0, 0, 131, 0, 0xFF0000, -1, -1, 1, 1, -1, 0, 0, 10, -1};
    // The flag is needed beside the value: entry 3 is 0 and not set, while entry 0 is also 0 but
    // set. Likewise -1 is a proper value for entries 5, 6, 9 and 13.
    const int want_set[14] = {1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    for (int i = 0; i < 14; i++) {
        EXPECT_EQ(want_values[i], pref.look.value[i]) << i;
        EXPECT_EQ(want_set[i], pref.look.set[i]) << i;
    }
    // These stored values and the larger screen must be in place before the second load, which
    // then has to clear the flags of entries 0 to 5 that the first load had set.
    ASSERT_TRUE(WriteProfileInt("PlatePref", "FrameSelectBorderWidth", -1));
    ASSERT_TRUE(WriteProfileInt("PlatePref", "TextControlBytesLimit", 0));
    Resources_SetScreen({96, 480, 640});
    pref.LoadPlatePref();
    for (int i : {0, 1, 2, 3, 4, 5})
        EXPECT_EQ(0, pref.look.set[i]) << i;
    // Entry 12 follows the screen: 10 at 240 by 320, 20 at 480 by 640.
    EXPECT_EQ(20, pref.look.value[12]);
}

// The engine host's reads (Pref_HostPrefs) name the values they say. Each
// value is stored on its own and loaded: the read of that name changes to
// what the record's own read by name gives, and no other read changes.
const struct {
    HostPref which;
    // Serves as the name in the store, the name for IntValue and the key in host_reads. It must be
    // unique across both tables, as a repeated name would hide one read behind another.
    const char *name;
} kNumbers[] = {
    {HostPref::TankMainTankKB, "TankMainTankKB"},
    {HostPref::EngineMemoryLimitKB, "EngineMemoryLimitKB"},
    {HostPref::HandheldMemoryLimit, "HandheldMemoryLimit"},
    {HostPref::EnableHeapUsage, "EnableHeapUsage"},
    {HostPref::fSoftkey, "fSoftkey"},
    {HostPref::VisitEntries, "VisitEntries"},
    {HostPref::UseWML, "UseWML"},
    {HostPref::fSmartFrameOperation, "fSmartFrameOperation"},
    {HostPref::ScrollMoveAmountPercentage, "ScrollMoveAmountPercentage"},
    {HostPref::UseClearTypeFont, "UseClearTypeFont"},
    {HostPref::BackGroundNewTab, "BackGroundNewTab"},
    {HostPref::ConfirmAtOpen, "ConfirmAtOpen"},
    {HostPref::ConfirmAtOpenByScript, "ConfirmAtOpenByScript"},
    {HostPref::ConfirmAtProtocolChange, "ConfirmAtProtocolChange"},
    {HostPref::ConfirmAtMailOpen, "ConfirmAtMailOpen"},
    {HostPref::UseMailto, "UseMailto"},
    {HostPref::UseUserMail, "UseUserMail"},
    {HostPref::UsePhoneto, "UsePhoneto"},
    {HostPref::fUnwantedPopup, "fUnwantedPopup"},
    {HostPref::DoAutoDialup, "DoAutoDialup"},
    {HostPref::DialogOnDial, "DialogOnDial"},
    {HostPref::fFwdBackByRightLeft, "fFwdBackByRightLeft"},
    {HostPref::fKeyMode, "fKeyMode"},
};

// Text reads are kept apart because they go through HostPrefs_Text and TextValue and are changed
// by adding to the text.
const struct {
    HostPrefText which;
    const char *name;
} kTexts[] = {
    {HostPrefText::fUseFont, "fUseFont"},
    {HostPrefText::UserMailCommandLine, "UserMailCommandLine"},
};

// Every read the engine host has, by name.
std::map<QString, QString> host_reads(const HostPrefs &prefs)
{
    // Holding all reads in one map lets a single comparison show both that the wanted read changed
    // and that the others did not.
    std::map<QString, QString> reads;
    for (const auto &n : kNumbers)
        reads[n.name] = QString::number(HostPrefs_Number(prefs, n.which));
    for (const auto &t : kTexts)
        reads[t.name] = HostPrefs_Text(prefs, t.which);
    return reads;
}

TEST_F(BrowserPrefTest, HostReadsNameTheirValues)
{
    CBrowserPref pref;
    pref.Load();
    // Made before the loop and not renewed after each Load, so the reads have to go to the record
    // itself and not to a copy of its values.
    HostPrefs prefs = Pref_HostPrefs(&pref);
    const std::map<QString, QString> before = host_reads(prefs);
    for (const auto &n : kNumbers) {
        SCOPED_TRACE(n.name);
        int old = HostPrefs_Number(prefs, n.which);
        // A boolean value loads as 0 or 1: its other state; else a new number.
        ASSERT_TRUE(WriteProfileInt("BrowserPref", n.name, old == 0 || old == 1 ? !old : old + 1000));
        pref.Load();
        // The expected map is the first state with one entry replaced. For VisitEntries, 100 is
        // stored as 1100 and only that entry may move.
        std::map<QString, QString> expected = before;
        int by_name = 0;
        // The expected number is taken from the record and not from what was stored, since the
        // rules after loading may change a stored value.
        ASSERT_TRUE(pref.IntValue(n.name, &by_name));
        EXPECT_NE(old, by_name);
        expected[n.name] = QString::number(by_name);
        EXPECT_EQ(expected, host_reads(prefs));
        // Only the store is restored here; the record keeps the changed value until the next Load,
        // in the next round or after the loops.
        ASSERT_TRUE(WriteProfileInt("BrowserPref", n.name, old));
    }
    for (const auto &t : kTexts) {
        SCOPED_TRACE(t.name);
        QString old = HostPrefs_Text(prefs, t.which);
        ASSERT_TRUE(WriteProfileString("BrowserPref", t.name, old + QStringLiteral(" changed")));
        pref.Load();
        std::map<QString, QString> expected = before;
        // The text is written straight into the expected map, replacing the old entry for this
        // name.
        ASSERT_TRUE(pref.TextValue(t.name, &expected[t.name]));
        EXPECT_EQ(old + QStringLiteral(" changed"), expected[t.name]);
        EXPECT_EQ(expected, host_reads(prefs));
        ASSERT_TRUE(WriteProfileString("BrowserPref", t.name, old));
    }
    // Brings the last restored text into the record; equal maps then prove that every round put
    // its value back.
    pref.Load();
    EXPECT_EQ(before, host_reads(prefs));
    // The handheld's memory figures are fixed fields of the record.
    const struct {
        // These reads have no entry in kNumbers, because that test stores a value by name and
        // expects the read to change, while these must give the same figures whatever is loaded.
        HostPref which;
        int value;
    } fixed[] = {{HostPref::MemoryFlag, 1}, {HostPref::MemoryMinGrowthKB, 64}, {HostPref::MemoryBudgetKB, 25600}};
    for (auto f : fixed)
        EXPECT_EQ(f.value, HostPrefs_Number(prefs, f.which));
}

TEST_F(BrowserPrefTest, HostScrollStepGoesIntoBothValues)
{
    CBrowserPref pref;
    pref.Load();
    HostPrefs prefs = Pref_HostPrefs(&pref);
    // Changes the record directly, with no Save or Load between, and the read through the same
    // HostPrefs must show the new step at once. The defaults of the two fields are 10 and 90, so
    // 37 in both means that both were written.
    prefs.set_scroll_step(prefs.prefs, 37);
    EXPECT_EQ(37, pref.ScrollMoveAmountPercentage);
    EXPECT_EQ(37, pref.ScrollMoveAmountPercentage2);
    EXPECT_EQ(37, HostPrefs_Number(prefs, HostPref::ScrollMoveAmountPercentage));
}

}  // namespace
