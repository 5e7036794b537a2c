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
#include "port/profile.h"
#include "port/registry.h"
#include "resources/resources.h"
#include "shell/app/browser_pref_engine.h"
#include "support/core_host.h"
#include "support/test_host.h"

namespace {

using V = std::variant<int32_t, std::string>;

// What the engine was handed.
struct Recorded {
    std::map<int, V> values;   // the marked fields
    std::vector<std::string> user_agents;
    std::string cache_folder;
    int window_mode = -99, checkpoint = 0, heap_usage = 0, applies = 0;
};
Recorded *recorded;

void record_apply(void *, EngineSettings *r)
{
    recorded->applies++;
    for (int id = 0; id < SETTINGS_FIELDS; id++) {
        if (!r->set[id])
            continue;
        if (Settings_IsText(id)) {
            HandleString text = r->value[id].text;
            recorded->values[id] = text ? std::string((const char *)text->block) : std::string("(none)");
        } else {
            recorded->values[id] = r->value[id].number;
        }
    }
}

class PrefEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(1, TestHost_Start());
        ASSERT_TRUE(home_.isValid());
        setenv("QV_HOME", QFile::encodeName(home_.path()).constData(), 1);
        Registry_Close();
        Profile_SetRegistryKey("Brenholt", "QVB35");
        Resources_SetScreen({96, 240, 320});
        QLocale::setDefault(QLocale(QLocale::English));
        recorded = &rec_;
        calls_.apply = record_apply;
        calls_.set_user_agent = [](void *, const char *utf8) {
            recorded->user_agents.push_back(utf8);
            return 1;
        };
        calls_.set_cache_directory = [](void *, const char *utf8, int32_t n) {
            recorded->cache_folder.assign(utf8, n);
            return 0;
        };
        calls_.set_window_mode = [](void *, int mode) { recorded->window_mode = mode; };
        calls_.enable_checkpoint_log = [](void *) { recorded->checkpoint++; };
        calls_.enable_heap_usage_log = [](void *) { recorded->heap_usage++; };
        usage_ = CoreHost_HeapUsage();
    }
    void TearDown() override
    {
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

TEST_F(PrefEngineTest, DefaultsGiveTheGoldenRecord)
{
    CBrowserPref pref;
    pref.Load();
    ApplyToEngine(pref, calls_);
    const std::string data = home_.path().toStdString() + "/data";
    const std::map<int, V> golden = {
        {14, 0}, {148, 0}, {91, 30}, {107, 100}, {145, 1}, {52, 0}, {46, 0},
        {166, 0}, {142, ""}, {140, 8080}, {141, 8080}, {163, 1}, {129, ""},
        {26, "127.0.0.1"}, {28, ""}, {22, 1}, {162, 0}, {146, 1},
        {155, "file://" + data + "/top.html"},
        {164, 1}, {60, 4}, {103, 4}, {16, -1}, {63, 120000}, {64, 120000}, {147, 6}, {132, 0},
        {70, 0}, {2, 1}, {35, 1}, {74, 1}, {4, -1}, {168, 2}, {32, -1}, {93, 0}, {94, 0}, {97, -1},
        {98, -1}, {57, 0}, {89, 4}, {173, 0}, {174, 0}, {81, 512 * 1024}, {79, 512 * 1024}, {80, 200},
        {17, 512}, {84, 0}, {82, 0}, {83, 0}, {40, 100}, {39, 250}, {21, 250}, {135, 150}, {69, 150},
        {149, 200}, {109, 30}, {5, 1}, {156, 3}, {49, 1}, {110, 0}, {130, 1},
        {125, Resources_String(45080).toStdString()}, {112, Resources_String(45366).toStdString()},
        {114, Resources_String(45365).toStdString()}, {115, Resources_String(45367).toStdString()},
        {118, Resources_String(45278).toStdString()}, {121, Resources_String(45279).toStdString()},
        {113, "(none)"}, {117, "(none)"}, {119, "(none)"}, {120, 0}, {127, "(none)"}, {128, "(none)"},
        {116, Resources_String(45278).toStdString()}, {124, "en"}, {126, "en"}, {122, "Gecko"},
        {123, "20030107"}, {66, 0}, {175, 1}, {78, 0}, {165, 1},
    };
    EXPECT_EQ(1, rec_.applies);
    for (const auto &[id, want] : golden) {
        ASSERT_TRUE(rec_.values.count(id)) << "value " << id << " not set";
        EXPECT_EQ(want, rec_.values.at(id)) << "value " << id;
    }
    for (const auto &[id, value] : rec_.values)
        EXPECT_TRUE(golden.count(id)) << "value " << id << " set but not in the table";
    EXPECT_EQ((std::vector<std::string>{Resources_String(45080).toStdString()}), rec_.user_agents);
    EXPECT_EQ(data + "/cache", rec_.cache_folder);
    EXPECT_EQ(0, rec_.window_mode);
    EXPECT_EQ(0, rec_.checkpoint + rec_.heap_usage);
}

TEST_F(PrefEngineTest, ValuesFollowThePreferences)
{
    QFile css(home_.path() + "/default.css");
    ASSERT_TRUE(css.open(QIODevice::WriteOnly));
    const QByteArray style = QByteArray("body { color: black }\n").repeated(200);   // several 1024-byte chunks
    css.write(style);
    css.close();
    ASSERT_TRUE(WriteProfileInt("BrowserPref", "UseCSS", 0));
    ASSERT_TRUE(WriteProfileInt("BrowserPref", "CacheMode", 0));
    ASSERT_TRUE(WriteProfileInt("BrowserPref", "UseProxy", 1));
    ASSERT_TRUE(WriteProfileString("BrowserPref", "CSSDefaultPath", css.fileName()));
    ASSERT_TRUE(WriteProfileInt("BrowserPref", "BrowsingMode", 2));
    ASSERT_TRUE(WriteProfileInt("BrowserPref", "EnableCheckPoint", 1));
    ASSERT_TRUE(WriteProfileInt("BrowserPref", "DisplayImage", 0));
    ASSERT_TRUE(WriteProfileString("UAData2", "UA", QString::fromUtf8("Br\xc3\xb6wser/1.0")));
    ASSERT_TRUE(WriteProfileInt("UA", "UAIndex", 2));
    CBrowserPref pref;
    pref.Load();
    ApplyToEngine(pref, calls_);
    EXPECT_EQ(V(0x780), rec_.values.at(14));
    EXPECT_EQ(V(1024 * 1024), rec_.values.at(84));
    EXPECT_EQ(V(1024 * 1024), rec_.values.at(82));
    EXPECT_EQ(V(400), rec_.values.at(83));
    EXPECT_EQ(V(0), rec_.values.at(166));   // no proxy host: no proxy
    EXPECT_EQ(V(style.toStdString()), rec_.values.at(31));
    EXPECT_EQ(V(7), rec_.values.at(70));
    EXPECT_EQ(V(std::string("Br\xc3\xb6wser/1.0")), rec_.values.at(125));
    EXPECT_EQ((std::vector<std::string>{"Br\xc3\xb6wser/1.0"}), rec_.user_agents);
    EXPECT_EQ(3, rec_.window_mode);
    EXPECT_EQ(1, rec_.checkpoint);
    EXPECT_EQ(0, rec_.heap_usage);

    // A style file that cannot be read leaves value 31 unset; a proxy
    // host with UseProxy gives 1; only the proxy values with ApplyProxySettings.
    rec_ = Recorded();
    pref.CSSDefaultPath = home_.path() + "/missing.css";
    pref.ProxyHost = "proxy.test";
    ApplyToEngine(pref, calls_);
    EXPECT_EQ(0u, rec_.values.count(31));
    EXPECT_EQ(V(1), rec_.values.at(166));
    rec_ = Recorded();
    pref.UseNoProxyHosts = 1;
    pref.NoProxyHosts = "localhost";
    ApplyProxySettings(pref, calls_);
    EXPECT_EQ((std::map<int, V>{{166, 1}, {142, "proxy.test"}, {140, 8080}, {141, 8080}, {129, "localhost"}}),
              rec_.values);
}

}  // namespace
