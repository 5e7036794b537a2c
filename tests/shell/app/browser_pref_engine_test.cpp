// browser_pref_engine_test.cpp: the preference record as engine settings,
// against a golden record built from the id table and recording engine calls.
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "engine/base/handle_heap.h"
#include "engine/core/browser_window.h"
#include "engine/core/engine_context.h"
#include "engine/net/http_cache.h"
#include "engine/net/http_handler.h"
#include "engine/style/style_geometry.h"
#include "port/profile.h"
#include "port/registry.h"
#include "resources/resources.h"
#include "shell/app/browser_pref_engine.h"
#include "support/core_host.h"
#include "support/net_host.h"
#include "support/test_host.h"

namespace {

using V = std::variant<int32_t, std::string>;

// What the engine was handed.
struct Recorded {
    // The variant compares the type along with the content, so a number handed over as text fails.
    // A second apply overwrites ids but removes none, which is why tests assign a fresh Recorded
    // before applying again.
    std::map<int, V> values;   // the marked fields
    std::vector<std::string> user_agents;
    std::string cache_folder;
    // The window mode starts at a value no test expects, so a call that was never made can't pass
    // as mode 0.
    int window_mode = -99, checkpoint = 0, heap_usage = 0, applies = 0;
};
// The engine callbacks are plain functions without captures and reach the running test through
// this pointer. Assigning a new Recorded to rec_ keeps the address, so it stays valid for the
// whole test.
Recorded *recorded;

// Stands in for the engine's apply call and copies the marked fields into the map. Unmarked fields
// leave no entry, which lets the tests tell "not handed over" from "handed over as 0".
void record_apply(void *, EngineSettings *r)
{
    recorded->applies++;
    for (int id = 0; id < SETTINGS_FIELDS; id++) {
        if (!r->set[id])
            continue;
        if (Settings_IsText(id)) {
            // The characters are copied during the call because the string belongs to the caller,
            // which frees it afterwards. A null handle becomes "(none)", so it differs from an
            // empty string.
            HandleString text = r->value[id].text;
            recorded->values[id] = text ? std::string((const char *)text->block) : std::string("(none)");
        } else {
            recorded->values[id] = r->value[id].number;
        }
    }
}

// Loads preferences from a store in a temporary home and sends them to recording callbacks. SetUp
// builds the whole environment that the defaults depend on: registry key, screen, locale and
// engine host.
class PrefEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(1, TestHost_Start());
        ASSERT_TRUE(home_.isValid());
        setenv("QV_HOME", QFile::encodeName(home_.path()).constData(), 1);
        // Closing the store here makes the first profile access open the one under the new
        // QV_HOME, so each test starts from an empty store.
        Registry_Close();
        Profile_SetRegistryKey("Brenholt", "QVB35");
        Resources_SetScreen({96, 240, 320});
        // The expected record holds "en" as the user and browser language, so the locale must not
        // come from the machine.
        QLocale::setDefault(QLocale(QLocale::English));
        recorded = &rec_;
        calls_.apply = record_apply;
        calls_.set_user_agent = [](void *, const char *utf8) {
            recorded->user_agents.push_back(utf8);
            return 1;
        };
        calls_.set_cache_directory = [](void *, const char *utf8, int32_t n) {
            // The folder arrives with its length, and exactly n bytes are taken without looking
            // for a terminator.
            recorded->cache_folder.assign(utf8, n);
            return 0;
        };
        calls_.set_window_mode = [](void *, int mode) { recorded->window_mode = mode; };
        calls_.enable_checkpoint_log = [](void *) { recorded->checkpoint++; };
        calls_.enable_heap_usage_log = [](void *) { recorded->heap_usage++; };
        // Taken at the end of SetUp, so that what the setup itself allocated is not counted
        // against the test.
        usage_ = CoreHost_HeapUsage();
    }
    void TearDown() override
    {
        // Must come before TestHost_Stop, while the heap being measured is still there. A single
        // unfreed string makes the figures differ.
        EXPECT_EQ(usage_, CoreHost_HeapUsage());   // every engine string was freed
        Registry_Close();
        Resources_SetScreen({0, 0, 0});
        TestHost_Stop();
    }
    QTemporaryDir home_;
    Recorded rec_;
    PrefEngineCalls calls_ = {};
    HeapUsage usage_;
};

// The record from an empty store, field by field.
std::map<int, V> Golden(const std::string &data)
{
    // Texts kept in the resources are looked up by id and not spelled out, so a reworded resource
    // doesn't break the record. In the table "(none)" is a field that was marked with a null
    // string, while "" is one that was given empty text.
    auto text = [](int id) { return Resources_String(id).toStdString(); };
    return {
        {SET_STYLE_INHIBIT, 0}, {SET_SCRIPT_SWITCHES, 0}, {SET_HISTORY_LENGTH, 30}, {SET_VISIT_ENTRIES, 100},
        {SET_REMEMBER_FORMS, 1}, {SET_FIT_TO_WIDTH, 0}, {SET_DOCUMENT_ALL, 0},
        {SET_USE_PROXY, 0}, {SET_PROXY_HOST, ""}, {SET_PROXY_PORT_HTTP, 8080}, {SET_PROXY_PORT_HTTPS, 8080},
        {SET_HTTP11_OVER_PROXY, 1}, {SET_NO_PROXY_HOSTS, ""}, {SET_DNS_PRIMARY, "127.0.0.1"},
        {SET_DNS_SECONDARY, ""}, {SET_COOKIE_MODE, 1}, {SET_UTF8_URLS, 0}, {146, 1},
        {SET_START_PAGE, "file://" + data + "/top.html"},
        {SET_PIPELINE, 1}, {SET_PIPELINE_DEPTH, 4}, {SET_MAX_CONNECTIONS, 4}, {SET_CACHE_EXPIRY, -1},
        {SET_TIMEOUT_RECEIVE, 120000}, {SET_TIMEOUT_SEND, 120000}, {SET_SSL_VERSIONS, 0}, {132, 0},
        {SET_IMAGE_DISPLAY, 0}, {SET_ANIMATE_IMAGES, 1}, {SET_DISPLAY_TABLES, 1}, {SET_INCREMENTAL_REFLOW, 1},
        {SET_VISIBLE_MARGIN, -1}, {SET_RESOURCE_MODE, 2}, {SET_IMAGE_RELEASE_MARGIN, -1},
        {SET_IMAGE_MAX_HEIGHT, 0}, {SET_IMAGE_MAX_WIDTH, 0}, {SET_IMAGE_MAX_AREA, -1}, {SET_IMAGE_MAX_PIXELS, -1},
        {57, 0}, {SET_IMAGES_AT_ONCE, 4}, {SET_TEMPLATE_MASK_A, 0}, {SET_TEMPLATE_MASK_B, 0},
        {SET_MEMORY_CACHE_SIZE, 512 * 1024}, {SET_MEMORY_CACHE_DATA, 512 * 1024}, {SET_MEMORY_CACHE_ENTRIES, 200},
        {SET_CACHE_MODE, 512}, {SET_DISK_CACHE_BYTES, 0}, {SET_DISK_CACHE_BODIES, 0}, {SET_DISK_CACHE_ENTRIES, 0},
        {SET_SLICE_VISIBLE, 100}, {SET_SLICE_BELOW, 250}, {SET_PAGE_BUDGET, 250}, {135, 150},
        {SET_IMAGE_BUDGET, 150}, {149, 200}, {SET_NETWORK_DELAY, 30}, {SET_FOCUS_OPTION, 1},
        {SET_FOCUS_DIRECTIONS, 3}, {SET_TAB_INDEX, 1}, {SET_LINK_DISCOVERY, 0}, {SET_FOCUS_NOTICES, 1},
        {SET_USER_AGENT, text(45080)}, {SET_OPTION_APP_CODE_NAME, text(45366)}, {SET_OPTION_APP_NAME, text(45365)},
        {SET_OPTION_APP_VERSION, text(45367)}, {SET_OPTION_LANGUAGE, text(45278)},
        {SET_OPTION_PLATFORM, text(45279)}, {SET_OPTION_4, "(none)"}, {SET_OPTION_6, "(none)"},
        {SET_OPTION_5, "(none)"}, {120, 0}, {SET_OPTION_12, "(none)"}, {SET_OPTION_13, "(none)"},
        {SET_OPTION_SYSTEM_LANGUAGE, text(45278)}, {SET_OPTION_USER_LANGUAGE, "en"},
        {SET_OPTION_BROWSER_LANGUAGE, "en"}, {SET_OPTION_PRODUCT, "Gecko"}, {SET_OPTION_PRODUCT_SUB, "20030107"},
        {SET_CHARSET_FAMILY, 0}, {SET_WORD_WRAP, 1}, {SET_KINSOKU, 0}, {SET_IDN, 1},
        // A new tab's page layout: no bands for wide tables, specified
        // heights of table cells become minimum heights (ColumnRendering).
        {SET_TABLE_MODE, TABLE_MODE_NORMAL}, {SET_HEIGHT_MODE, HEIGHT_MODE_MINIMUM},
    };
}

// Every field handed over, and none besides.
void ExpectRecord(const std::map<int, V> &want, const Recorded &got)
{
    // Missing fields and wrong values are found here, surplus fields in the loop below; together
    // they make the two sets of ids equal. The ASSERT ends the function at the first missing id
    // because at() would throw on it.
    for (const auto &[id, value] : want) {
        ASSERT_TRUE(got.values.count(id)) << "value " << id << " not set";
        EXPECT_EQ(value, got.values.at(id)) << "value " << id;
    }
    for (const auto &[id, value] : got.values)
        EXPECT_TRUE(want.count(id)) << "value " << id << " set but not in the table";
}

TEST_F(PrefEngineTest, DefaultsGiveTheGoldenRecord)
{
    CBrowserPref pref;
    // Nothing has been written to the store, so these are the built-in defaults.
    pref.Load();
    ApplyToEngine(pref, calls_);
    const std::string data = home_.path().toStdString() + "/data";
    EXPECT_EQ(1, rec_.applies);
    ExpectRecord(Golden(data), rec_);
    // The user agent reaches the engine by two routes, as a settings field and through its own
    // call, and both must carry the same text.
    EXPECT_EQ((std::vector<std::string>{Resources_String(45080).toStdString()}), rec_.user_agents);
    EXPECT_EQ(data + "/cache", rec_.cache_folder);
    EXPECT_EQ(0, rec_.window_mode);
    // The counters only go up, so a sum of 0 means that neither log was switched on.
    EXPECT_EQ(0, rec_.checkpoint + rec_.heap_usage);
}

// Each preference stored on its own reaches its fields, and only those:
// the record is the golden one with these fields changed.
TEST_F(PrefEngineTest, EachPreferenceReachesItsFields)
{
    using Fields = std::map<int, V>;
    // Most rows change one field; the others show how preferences combine. SET_FOCUS_DIRECTIONS is
    // 3 by default, 2 without EnableTabIndex and 1 without fKeyMode. CacheMode 0 brings in the
    // three disk limits, HTTPTimeOut fills both timeouts, and the L1 sizes are stored in kilobytes
    // but handed over in bytes, 100 as 102400. The last row has no fields because TableLayout 1
    // must give the same record as the default.
    const struct {
        const char *name;
        // The alternative held here decides between the integer and the text profile call, both
        // for storing the value and for putting the default back.
        std::variant<int, const char *> stored;
        // Just the differences from the golden record; an empty map means that nothing may change.
        Fields fields;
    } cases[] = {
        {"HistoryEntries", 17, {{SET_HISTORY_LENGTH, 17}}},
        {"VisitEntries", 55, {{SET_VISIT_ENTRIES, 55}}},
        {"RememberFormValue", 0, {{SET_REMEMBER_FORMS, 0}}},
        {"DOMDocumentAll", 1, {{SET_DOCUMENT_ALL, 1}}},
        {"ScriptInhibitExecute", 1, {{SET_SCRIPT_SWITCHES, 0x800}}},
        {"StartPageURL", "http://start.test/", {{SET_START_PAGE, "http://start.test/"}}},
        {"SavedArchLangset", 5, {{SET_CHARSET_FAMILY, 5}}},
        {"UseHTTP11OverProxy", 0, {{SET_HTTP11_OVER_PROXY, 0}}},
        {"DNSPrimary", "10.0.0.1", {{SET_DNS_PRIMARY, "10.0.0.1"}}},
        {"DNSSecondary", "10.0.0.2", {{SET_DNS_SECONDARY, "10.0.0.2"}}},
        {"CookieMode", 0, {{SET_COOKIE_MODE, 0}}},
        {"UTF8EncodedURL", 1, {{SET_UTF8_URLS, 1}}},
        {"HTTPPipeline", 0, {{SET_PIPELINE, 0}}},
        {"HTTPMaxPipelineRequests", 2, {{SET_PIPELINE_DEPTH, 2}}},
        {"MaxStreams", 3, {{SET_MAX_CONNECTIONS, 3}}},
        {"CacheExpirePeriod", 3600, {{SET_CACHE_EXPIRY, 3600}}},
        {"HTTPTimeOut", 5000, {{SET_TIMEOUT_RECEIVE, 5000}, {SET_TIMEOUT_SEND, 5000}}},
        {"SSLVersion", 4, {{SET_SSL_VERSIONS, 4}}},
        {"fUseIDN", 0, {{SET_IDN, 0}}},
        {"L1CacheTotalSize", 100, {{SET_MEMORY_CACHE_SIZE, 100 * 1024}}},
        {"L1CacheContentSize", 50, {{SET_MEMORY_CACHE_DATA, 50 * 1024}}},
        {"CacheMode", 0, {{SET_CACHE_MODE, 0}, {SET_DISK_CACHE_BYTES, 1024 * 1024},
                          {SET_DISK_CACHE_BODIES, 1024 * 1024}, {SET_DISK_CACHE_ENTRIES, 400}}},
        {"DisplayImage", 0, {{SET_IMAGE_DISPLAY, 7}}},
        {"AnimateImage", 0, {{SET_ANIMATE_IMAGES, 0}}},
        {"DisplayTable", 0, {{SET_DISPLAY_TABLES, 0}}},
        {"IncrementalReflow", 0, {{SET_INCREMENTAL_REFLOW, 0}}},
        {"OnDemandImageDecoding", 0, {{SET_RESOURCE_MODE, 0}}},
        {"DeleteImageBound", 500, {{SET_IMAGE_RELEASE_MARGIN, 500}}},
        {"MobileLinkDiscovery", 1, {{SET_LINK_DISCOVERY, 1}}},
        {"EnableTabIndex", 0, {{SET_TAB_INDEX, 0}, {SET_FOCUS_DIRECTIONS, 2}}},
        {"fKeyMode", 0, {{SET_FOCUS_OPTION, 0}, {SET_FOCUS_DIRECTIONS, 1}}},
        {"fSmartFrameOperation", 0, {{SET_FOCUS_NOTICES, 0}}},
        {"WordWrap", 0, {{SET_WORD_WRAP, 0}}},
        {"Kinsoku", 1, {{SET_KINSOKU, 1}}},
        {"FitIntoPane", 1, {{SET_FIT_TO_WIDTH, 1}}},
        {"TableLayout", 2, {{SET_TABLE_MODE, TABLE_MODE_BANDS}}},
        {"TableLayout", 1, {}},
    };
    // Built once, since the home folder and with it the start page's address stay the same through
    // the loop.
    const Fields golden = Golden(home_.path().toStdString() + "/data");
    auto store = [](const char *name, const std::variant<int, const char *> &value) {
        if (const int *number = std::get_if<int>(&value))
            return WriteProfileInt("BrowserPref", name, *number);
        return WriteProfileString("BrowserPref", name, QString::fromUtf8(std::get<const char *>(value)));
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(store(c.name, c.stored));
        // A new object for each row, so that no member set by an earlier row can linger.
        CBrowserPref pref;
        pref.Load();
        rec_ = Recorded();
        ApplyToEngine(pref, calls_);
        // Starting from a full copy means that each row also checks the fields its preference must
        // not touch.
        Fields want = golden;
        for (const auto &[id, value] : c.fields)
            want[id] = value;
        ExpectRecord(want, rec_);
        // Asked for in number rows too, but used only for text ones. The variable keeps the UTF-8
        // bytes alive while constData() points into them.
        QByteArray fallback = CBrowserPref::DefaultText(c.name).toUtf8();
        // The default is written back and not deleted, so the next row starts from golden values
        // again. If this were left out, changes would pile up from row to row.
        ASSERT_TRUE(std::holds_alternative<int>(c.stored) ? store(c.name, CBrowserPref::DefaultInt(c.name))
                                                          : store(c.name, fallback.constData()));
    }
    // Without ColumnRendering the cells keep their specified heights.
    CBrowserPref pref;
    pref.Load();
    // Set on the loaded object, not in the store, because ApplyToEngine works from the members.
    pref.ColumnRendering = 0;
    rec_ = Recorded();
    ApplyToEngine(pref, calls_);
    Fields want = golden;
    want[SET_HEIGHT_MODE] = HEIGHT_MODE_NORMAL;
    ExpectRecord(want, rec_);
}

// On a real engine the cache sizes land where the cache reads them: the
// entry counts as counts, the kilobytes as bytes.
TEST_F(PrefEngineTest, CacheLimitsReachTheEngine)
{
    // The network host starts before the engine context is made and stops after the context has
    // ended, so the cache inside ctx.net has its host for its whole life.
    NetHost_Start();
    EngineContext ctx;
    ASSERT_EQ(1, EngineContext_Init(&ctx));
    ASSERT_NE(nullptr, ctx.net);
    auto limits = [&] {
        // The set call serves as a reader here: with -1 in each slot, the limits in force are
        // expected back through the pointers.
        std::vector<int32_t> v(6, -1);   // memory entries, size, data; disk entries, bytes, bodies
        Cache_SetLimits(&ctx.net->cache, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
        return v;
    };
    CBrowserPref pref;
    pref.Load();
    pref.L1CacheTotalSize = 600;
    pref.L1CacheContentSize = 300;
    // Pref_EngineCalls takes the place of the recording callbacks, so the values go through the
    // real apply into this context.
    ApplyToEngine(pref, Pref_EngineCalls(&ctx));
    // 600 and 300 kilobytes arrive as 614400 and 307200 bytes, and the entry count of 200 is not
    // scaled. The disk limits are 0 because the default CacheMode hands over no disk cache.
    EXPECT_EQ((std::vector<int32_t>{200, 600 << 10, 300 << 10, 0, 0, 0}), limits());
    pref.CacheMode = 0;
    ApplyToEngine(pref, Pref_EngineCalls(&ctx));
    // CacheMode 0 adds 400 entries and twice 1048576 bytes for the disk; the memory limits stay as
    // they were.
    EXPECT_EQ((std::vector<int32_t>{200, 600 << 10, 300 << 10, 400, 1024 << 10, 1024 << 10}), limits());
    EngineContext_Term(&ctx);
    NetHost_Stop();
}

TEST_F(PrefEngineTest, ValuesFollowThePreferences)
{
    QFile css(home_.path() + "/default.css");
    ASSERT_TRUE(css.open(QIODevice::WriteOnly));
    // 22 bytes repeated 200 times make 4400, that is four full chunks and a last one of 304, so
    // both joining the chunks and a short end are covered.
    const QByteArray style = QByteArray("body { color: black }\n").repeated(200);   // several 1024-byte chunks
    css.write(style);
    // Closed before the preferences are applied, so that the style reader finds the complete text
    // on disk.
    css.close();
    ASSERT_TRUE(WriteProfileInt("BrowserPref", "UseCSS", 0));
    ASSERT_TRUE(WriteProfileInt("BrowserPref", "CacheMode", 0));
    // Stored without a proxy host on purpose; the switch alone must not turn the proxy on.
    ASSERT_TRUE(WriteProfileInt("BrowserPref", "UseProxy", 1));
    ASSERT_TRUE(WriteProfileString("BrowserPref", "CSSDefaultPath", css.fileName()));
    ASSERT_TRUE(WriteProfileInt("BrowserPref", "BrowsingMode", 2));
    ASSERT_TRUE(WriteProfileInt("BrowserPref", "EnableCheckPoint", 1));
    ASSERT_TRUE(WriteProfileInt("BrowserPref", "DisplayImage", 0));
    // The name has a letter that takes two bytes in UTF-8, so it shows whether the text survives
    // the way through the store and back. UAIndex 2 below makes this entry the one in use.
    ASSERT_TRUE(WriteProfileString("UAData2", "UA", QString::fromUtf8("Br\xc3\xb6wser/1.0")));
    ASSERT_TRUE(WriteProfileInt("UA", "UAIndex", 2));
    CBrowserPref pref;
    pref.Load();
    ApplyToEngine(pref, calls_);
    // UseCSS 0 shows up as a set of inhibit bits, where the default record has 0.
    EXPECT_EQ(V(0x780), rec_.values.at(SET_STYLE_INHIBIT));
    EXPECT_EQ(V(1024 * 1024), rec_.values.at(SET_DISK_CACHE_BYTES));
    EXPECT_EQ(V(1024 * 1024), rec_.values.at(SET_DISK_CACHE_BODIES));
    EXPECT_EQ(V(400), rec_.values.at(SET_DISK_CACHE_ENTRIES));
    EXPECT_EQ(V(0), rec_.values.at(SET_USE_PROXY));   // no proxy host: no proxy
    EXPECT_EQ(V(style.toStdString()), rec_.values.at(SET_DEFAULT_STYLE));
    EXPECT_EQ(V(7), rec_.values.at(SET_IMAGE_DISPLAY));
    EXPECT_EQ(V(std::string("Br\xc3\xb6wser/1.0")), rec_.values.at(SET_USER_AGENT));
    EXPECT_EQ((std::vector<std::string>{"Br\xc3\xb6wser/1.0"}), rec_.user_agents);
    // BrowsingMode 2 reaches the engine as window mode 3, so the stored number is not passed on as
    // it is.
    EXPECT_EQ(3, rec_.window_mode);
    EXPECT_EQ(1, rec_.checkpoint);
    EXPECT_EQ(0, rec_.heap_usage);

    // A style file that cannot be read leaves value 31 unset; a proxy
    // host with UseProxy gives 1; only the proxy values with ApplyProxySettings.
    rec_ = Recorded();
    // Both members are changed on the loaded object, and the other preferences keep what was read
    // from the store.
    pref.CSSDefaultPath = home_.path() + "/missing.css";
    pref.ProxyHost = "proxy.test";
    ApplyToEngine(pref, calls_);
    // The field must be absent, not empty; empty text would count as a style handed to the engine.
    EXPECT_EQ(0u, rec_.values.count(SET_DEFAULT_STYLE));
    EXPECT_EQ(V(1), rec_.values.at(SET_USE_PROXY));
    rec_ = Recorded();
    // The list comes with its own switch, so the test sets both before it expects the hosts to be
    // handed over.
    pref.UseNoProxyHosts = 1;
    pref.NoProxyHosts = "localhost";
    // Comparing the whole map shows that just these five fields are marked. The name servers and
    // the HTTP/1.1 switch for proxies, which the full record has, are not among them.
    ApplyProxySettings(pref, calls_);
    EXPECT_EQ((std::map<int, V>{{SET_USE_PROXY, 1},
                                {SET_PROXY_HOST, "proxy.test"},
                                {SET_PROXY_PORT_HTTP, 8080},
                                {SET_PROXY_PORT_HTTPS, 8080},
                                {SET_NO_PROXY_HOSTS, "localhost"}}),
              rec_.values);
}

}  // namespace
