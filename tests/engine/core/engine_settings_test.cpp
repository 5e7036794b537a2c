// engine_settings_test.cpp: defaults, marked-only application, skipped
// values, module options and the file: binding.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/request_queue.h"
#include "engine/image/image.h"
#include "engine/net/cookie_jar.h"
#include "engine/net/http_cache.h"
#include "engine/net/http_library.h"
#include "engine/net/http_handler.h"
#include "engine/net/url.h"
#include "engine/tls/ssl_client.h"
#include "support/core_host.h"
#include "support/net_host.h"

namespace {

// The engine's defaults, as documented for the settings record.
const char kDefaultList[] =
    "0: 0, 1: 0, 2: 1, 3: -1, 4: -1, 5: 0, 6: -1, 7: 800, 8: 1500, 9: 0, 10: -1, 11: -1, "
    "12: -1, 13: -1, 14: 0, 15: 128, 16: -1, 17: 1024, 18: 0, 19: 15, 20: 10, 21: 100, 22: 0, "
    "23: 10, 24: 2, 25: 53, 26: none, 27: 5000, 28: none, 29: 0, 30: -1, 32: -1, 33: 0, 34: 0, "
    "35: 1, 36: 0, 37: 10, 38: 300, 39: 150, 40: 150, 41: 1, 42: 1, 43: 1, 44: 1, 45: 1, 46: 0, "
    "47: 1, 48: 1, 49: 0, 50: 0, 51: -2, 52: 0, 53: 1, 54: 1, 55: 1, 56: 1, 57: 0, 58: 20000, "
    "59: -1, 60: 4, 61: -1, 62: 80, 63: 20000, 64: 20000, 65: 443, 66: 1, 67: 1, 68: -1, 69: 150, "
    "70: 0, 71: 256, 72: 0, 73: 0, 74: 0, 75: 1, 76: 0, 77: 0, 78: 1, 85: 0, 86: 10, 87: 0, "
    "88: 256, 89: 3, 90: 20, 91: 10, 92: -1, 93: 0, 94: 0, 95: 4096, 96: -1, 97: -1, 98: -1, "
    "99: -1, 100: 30, 101: -1, 102: -1, 103: 4, 104: -1, 105: 1000, 106: -1, 107: 100, 108: -1, "
    "109: -1, 110: 0, 111: 4, 120: 1, 129: 0, 130: 0, 131: 0, 132: 0, 133: 0, 134: 0, 135: 100, "
    "136: 1, 137: 0, 138: 0, 139: 1, 140: 8080, 141: 8080, 142: none, 143: 0, 144: 0, 145: 1, "
    "146: 0, 147: 0, 148: 0, 149: 200, 150: 1, 151: 1, 152: 1, 153: 1, 154: 2147483647, "
    "155: none, 156: 0, 157: 8, 158: 0, 159: 256, 160: 20, 161: 4, 162: 0, 163: 0, 164: 0, "
    "165: 0, 166: 0, 168: 2, 169: 0, 170: 60, 171: 82, 172: 100, 173: 0, 174: 0, 175: 1, 176: 5000";

// {field, value} pairs of the list; "none" is -9999.
std::vector<std::pair<int, long>> parse_defaults()
{
    std::vector<std::pair<int, long>> pairs;
    std::string text = kDefaultList;
    // Each entry reads "field: value, " and the adjacent literals also end in a comma and a space,
    // so line ends need no special case.
    size_t at = 0;
    while (at < text.size()) {
        // For "7: 800, 8: 1500" starting at 0, the colon is at 1 and the comma at 6; the value
        // starts two past the colon and is 6 - 1 - 2 = 3 characters long, giving {7, 800}.
        size_t colon = text.find(':', at), comma = text.find(',', colon);
        // The last entry has no comma after it. Taking the end of the text instead lets the same
        // length sum work, and the step below then moves past the end and stops the loop.
        if (comma == std::string::npos)
            comma = text.size();
        std::string value = text.substr(colon + 2, comma - colon - 2);
        // -9999 occurs nowhere in the list as a number, so it can mark "none" without clashing
        // with a real default such as -1 or -2.
        pairs.push_back({std::stoi(text.substr(at, colon - at)), value == "none" ? -9999 : std::stol(value)});
        at = comma + 2;
    }
    return pairs;
}

std::string text_of(HandleString s)
{
    if (!s)
        return "<none>";
    // The copy is made while the block is locked; the pointer is not used after the unlock.
    std::string out = (const char *)Heap_Lock(s);
    Heap_Unlock(s);
    return out;
}

// Holds the settings record that a test fills and hands to Settings_Apply along with the context
// from CoreTest. A field takes part only when its entry in set is non-zero; value alone does
// nothing.
class SettingsTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        // Must come before any set_text, which reads the old handle of the field and frees it if
        // it is not null.
        std::memset(&record, 0, sizeof record);
    }
    void TearDown() override
    {
        // Frees the texts the test put in the record while the core host is still up; the base
        // teardown comes last.
        Settings_Free(&record);
        // Takes the static module of the option test off the context, so the base teardown does
        // not meet it.
        ctx.page_modules.module = nullptr;
        CoreTest::TearDown();
    }
    void set_number(int field, int32_t value)
    {
        record.value[field].number = value;
        record.set[field] = 1;
    }
    // Stores a new heap string, freeing the one the field held. A null text leaves a null handle
    // but still sets the mark, which asks Settings_Apply to clear the text, whereas an unmarked
    // field asks for nothing.
    void set_text(int field, const char *text)
    {
        if (record.value[field].text)
            Heap_FreeHandleAndBlock(record.value[field].text);
        record.value[field].text = text ? HStr_Create(text, (int32_t)std::strlen(text)) : nullptr;
        record.set[field] = 1;
    }
    EngineSettings record;
};

TEST_F(SettingsTest, DefaultsEqualTheDocumentedList)
{
    std::vector<std::pair<int, long>> expected = parse_defaults();
    // Guards the parser as well as the list: fields 0-30 give 31, 32-78 give 47, 85-111 give 27,
    // 120 gives one, 129-166 give 38 and 168-176 give nine, 153 in all.
    ASSERT_EQ(153u, expected.size());
    Settings_Defaults(&record);
    // Collected in ascending order, the order the list is written in, so one vector comparison
    // below finds a field marked without being listed as well as one listed without being marked.
    std::vector<int> marked;
    for (int field = 0; field < SETTINGS_FIELDS; field++)
        if (record.set[field])
            marked.push_back(field);
    std::vector<int> listed;
    for (auto [field, value] : expected) {
        listed.push_back(field);
        if (Settings_IsText(field)) {   // text defaults are none (129's 0 too)
            EXPECT_TRUE(value == -9999 || value == 0) << field;
            EXPECT_EQ(nullptr, record.value[field].text) << field;
        } else {
            EXPECT_EQ(value, record.value[field].number) << field;
        }
    }
    EXPECT_EQ(listed, marked);
    // The context's block holds them after init.
    for (auto [field, value] : expected) {
        if (!Settings_IsText(field)) {
            EXPECT_EQ(value, ctx.settings[field].number) << field;
        }
    }
}

TEST_F(SettingsTest, OnlyMarkedValuesAreApplied)
{
    SettingValue before[SETTINGS_FIELDS];
    // A plain copy of the block, text handles included. The later comparison is on the handles
    // themselves, so even a text replaced by an equal one would show up.
    std::memcpy(before, ctx.settings, sizeof before);
    // Both values differ from the defaults 10 and 100, so an apply that ignored the marks would be
    // caught by the loop below.
    record.value[20].number = 99;   // not marked
    record.value[21].number = 77;   // not marked
    set_number(107, 5);
    set_text(142, "proxy.example");
    Settings_Apply(&ctx, &record, 0);
    for (int field = 0; field < SETTINGS_FIELDS; field++) {
        if (field == 107 || field == 142)
            continue;
        if (Settings_IsText(field))
            EXPECT_EQ(before[field].text, ctx.settings[field].text) << field;
        else
            EXPECT_EQ(before[field].number, ctx.settings[field].number) << field;
    }
    EXPECT_EQ(5, ctx.settings[107].number);
    EXPECT_EQ("proxy.example", text_of(ctx.settings[142].text));
    EXPECT_NE(record.value[142].text, ctx.settings[142].text);   // the block owns a copy
    // A marked, empty text clears the block's text.
    Settings_Free(&record);
    // The handles were just freed; zeroing the record keeps set_text from seeing an old one in
    // field 142 and freeing it again.
    std::memset(&record, 0, sizeof record);
    set_text(142, nullptr);
    Settings_Apply(&ctx, &record, 0);
    EXPECT_EQ(nullptr, ctx.settings[142].text);
}

TEST_F(SettingsTest, OutOfRangeSizesAreSkipped)
{
    // The limits differ by field: 88, 159 and 71 need at least 1, 40 and 39 take 0 but no negative
    // value, and 20 takes even -1. Each refused value is paired with an accepted one for the same
    // field, so the edge itself is tested.
    struct {
        int field;
        int32_t value;
        bool applied;
    } cases[] = {
        {88, 0, false},  {88, 1, true},   {159, 0, false}, {159, -3, false}, {159, 300, true},
        {71, 0, false},  {71, 2, true},   {40, -1, false}, {40, 0, true},    {39, -5, false},
        {39, 0, true},   {20, -1, true},
    };
    for (auto c : cases) {
        std::memset(&record, 0, sizeof record);
        // 12345 is the value of no case, so the block shows plainly whether it was written: {88,
        // 0} must leave 12345 and {88, 1} must put 1 there.
        int32_t old = ctx.settings[c.field].number = 12345;
        set_number(c.field, c.value);
        Settings_Apply(&ctx, &record, 0);
        EXPECT_EQ(c.applied ? c.value : old, ctx.settings[c.field].number) << c.field << "=" << c.value;
        // Settings_Apply also writes to the record: a value it skips loses its mark, so the caller
        // can read from set what was taken. After {40, -1} the mark is 0, after {40, 0} it is
        // still set.
        EXPECT_EQ(c.applied, record.set[c.field] != 0) << c.field;
    }
}

// One call of the module's option callback, with its value already turned into text.
struct OptionCall {
    int option;
    std::string text;
};
// Global because the callback is a plain function with no argument for the test's own state. It
// outlives a test, so it has to be emptied before use.
std::vector<OptionCall> option_calls;
void record_option(PageModule *, int option, HeapHandle value)
{
    std::string text = "<none>";
    if (value) {
        const char *block = (const char *)Heap_Lock(value);
        // Option 0 comes as an atom's block, whose characters start at ATOM_TEXT_OFFSET; the other
        // options come as plain string blocks with the text at the start.
        text = option == 0 ? block + ATOM_TEXT_OFFSET : block;
        Heap_Unlock(value);
    }
    option_calls.push_back({option, text});
}

TEST_F(SettingsTest, ModuleOptionsReachTheirFieldsInOrder)
{
    // Static, so the module still exists when the fixture's teardown takes it off the context
    // after the test body has returned.
    static PageModule module = {};
    module.set_option = record_option;
    ASSERT_EQ(1, PageModules_Register(&ctx.page_modules, &module));
    // Done after the registration, so that only calls made by Settings_Apply are counted.
    option_calls.clear();
    // Indexed by option - 1: option 1 is field 112, option 2 is 114, option 4 is 113 and option 15
    // is 123. The fields are not in ascending order, so sending them by field number would fail
    // the order check.
    const int fields[15] = {112, 114, 115, 113, 119, 117, 121, 118, 116, 124, 126, 127, 128, 122, 123};
    // Of the 17 fields from 112 to 128, two are left out, which leaves the 15 of the table. Each
    // text names its own field, so a value sent under the wrong option is recognised.
    for (int field = 112; field <= 128; field++)
        if (field != 120 && field != 125)
            set_text(field, ("field " + std::to_string(field)).c_str());
    set_text(125, "QV/1.0");
    record.set[114] = 0;   // unmarked: its option is not sent
    set_text(119, nullptr);   // marked and empty: clears option 5
    Settings_Apply(&ctx, &record, 0);
    std::vector<OptionCall> expected;
    // Builds the calls in option order: 15 options less the unmarked field 114 make 14, and option
    // 0 after them brings the total to 15.
    for (int option = 1; option <= 15; option++) {
        int field = fields[option - 1];
        EXPECT_EQ(field, Settings_OptionField(option));
        if (field == 114)
            continue;
        expected.push_back({option, field == 119 ? "<none>" : "field " + std::to_string(field)});
    }
    // The text of field 125 is sent as option 0, after the numbered options, and also ends up as
    // the context's user_agent, checked at the end.
    expected.push_back({0, "QV/1.0"});
    // Stops the test on a different count, because the loop below indexes both vectors with one
    // bound.
    ASSERT_EQ(expected.size(), option_calls.size());
    for (size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(expected[i].option, option_calls[i].option) << i;
        EXPECT_EQ(expected[i].text, option_calls[i].text) << i;
    }
    EXPECT_STREQ("QV/1.0", ctx.user_agent);
}

// The history length reaches the windows' parameter record, the visit
// limits the record both visit tables share.
TEST_F(SettingsTest, WindowAndVisitLimitsReachTheirRecords)
{
    set_number(SET_HISTORY_LENGTH, 25);
    set_number(SET_VISIT_ENTRIES, 40);
    set_number(SET_VISIT_EXPIRY, 7);
    Settings_Apply(&ctx, &record, 0);
    EXPECT_EQ(25, ctx.window_params.max_entries);
    // The count is read through one table and the age through the other, so both checks hold only
    // if the shared record is what gets written.
    EXPECT_EQ(40, ctx.visits.params->max_count);
    EXPECT_EQ(7, ctx.visits2.params->max_age);
}

// A visit count lowered below the table's count drops the oldest
// records; a new age drops the expired ones.
TEST_F(SettingsTest, LowerVisitLimitsTrimTheTable)
{
    // Sets the clock to the very start of day 20435, the day the newest visit is given, so the
    // ages below are whole days.
    TestHost_SetUtcMs(20435LL * 86400000);
    for (int i = 0; i < 5; i++) {
        std::string url = "http://v" + std::to_string(i) + ".test/";
        VisitInfo info{};
        info.flags = VISIT_DOCUMENT;
        info.url = Atom_Intern(url.data(), (int32_t)url.size(), 0);
        info.time = DateTime{20435 - (4 - i), 0};   // v0 four days old, v4 today
        ASSERT_EQ(0, VisitTable_AddVisit(&ctx.visits, &info));
        // Gives back the reference from Atom_Intern; the URLs are read from the table later, so
        // its records must keep the atoms alive themselves.
        Atom_AddRef(info.url, -1);
    }
    // Lists the table from index 0 until VisitTable_Get finds no record. The newest visit comes
    // first, so the expected strings start with v4.
    auto urls = [&] {
        std::string out;
        BrowserVisit r;
        for (int32_t i = 0; VisitTable_Get(&ctx.visits, i, &r); i++)
            out += std::string(Atom_Text(r.url)) + " ";
        return out;
    };
    // Five records against a limit of 3: v0 and v1, the oldest, go during the apply itself,
    // without another visit being added.
    set_number(SET_VISIT_ENTRIES, 3);
    Settings_Apply(&ctx, &record, 0);
    EXPECT_EQ("http://v4.test/ http://v3.test/ http://v2.test/ ", urls());
    // Unmarks the count, so that the next removal can come only from the age.
    std::memset(&record, 0, sizeof record);
    // With an age of 1, v2 at two days old goes, and so does v3 at exactly one day: reaching the
    // limit already counts as expired.
    set_number(SET_VISIT_EXPIRY, 1);
    Settings_Apply(&ctx, &record, 0);
    EXPECT_EQ("http://v4.test/ ", urls());
}

TEST_F(SettingsTest, FileUrlSwitchUnbindsAndRebindsTheHandler)
{
    // Gives the handler of the first binding for file:, or null when there is none. Being the
    // first match, it cannot show a duplicate, hence the count at the end.
    auto bound = [&]() -> const void * {
        for (const SchemeBinding &b : ctx.loader.handlers)
            if (b.scheme_id == SCHEME_FILE)
                return b.handler;
        return nullptr;
    };
    // A host with file services (never called here).
    ctx.file_handler.open_file = [](void *, const char *, uint32_t) -> HostFile { return -1; };
    ctx.file_handler.read_file = [](void *, HostFile, void *, int32_t) -> int32_t { return -1; };
    ctx.file_handler.close_file = [](void *, HostFile) {};
    ASSERT_EQ(1, Engine_BindFileScheme(&ctx));
    EXPECT_EQ(&ctx.file_handler, bound());
    // Only its address matters, as some handler for a second scheme. It puts another binding in
    // the list, so file: is not the only entry when it is removed and added back.
    static const int http_handler = 0;
    ASSERT_EQ(1, Engine_SetHostHook(&ctx, SCHEME_HTTP, &http_handler));
    // The setting is an "off" switch: 1 removes the binding and 0 restores the context's own
    // file_handler.
    set_number(SET_FILE_URLS_OFF, 1);
    Settings_Apply(&ctx, &record, 0);
    EXPECT_EQ(nullptr, bound());
    set_number(SET_FILE_URLS_OFF, 0);
    Settings_Apply(&ctx, &record, 0);
    EXPECT_EQ(&ctx.file_handler, bound());
    // Rebinding must leave one file: entry, not add a second beside an old one.
    int entries = 0;
    for (const SchemeBinding &b : ctx.loader.handlers)
        entries += b.scheme_id == SCHEME_FILE;
    EXPECT_EQ(1, entries);
}

// Value 73 switches image quality in the pixel-format table: 1 only turns it
// on; unmarked, it stays; without a table nothing is written.
TEST_F(SettingsTest, ImageQualityReachesThePixelFormatTable)
{
    // The first apply runs with nothing marked, before the test puts its own table in place.
    Settings_Apply(&ctx, &record, 0);
    PixelFormatTable table;
    PixelFormatTable_Init(&table);
    // Reference copy for checking that switching quality leaves the format descriptors byte for
    // byte as they were.
    const PixelFormatTable fresh = table;
    ctx.page_modules.pixel_formats = &table;
    EXPECT_EQ(0, table.quality);
    // The rows run in order on one table and build on each other: the unmarked second row expects
    // 1 because the first row set it, and the row with 2 follows one that left 1, so its 0 is a
    // real change.
    struct Case {
        bool mark;
        int32_t value, quality;
    } cases[] = {{true, 1, 1}, {false, 0, 1}, {true, 0, 0}, {true, 1, 1}, {true, 2, 0}, {true, -1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.mark << " " << c.value);
        std::memset(&record, 0, sizeof record);
        if (c.mark)
            set_number(SET_IMAGE_QUALITY, c.value);
        Settings_Apply(&ctx, &record, 0);
        EXPECT_EQ(c.quality, table.quality);
        EXPECT_EQ(0, std::memcmp(&fresh.descriptors, &table.descriptors, sizeof table.descriptors));
    }
    // The table is a local of this test, so the context must let go of it before the test ends.
    // This also sets up the case without a table, where the value is still stored in the block.
    ctx.page_modules.pixel_formats = nullptr;
    set_number(SET_IMAGE_QUALITY, 0);
    Settings_Apply(&ctx, &record, 0);
    EXPECT_EQ(0, ctx.settings[SET_IMAGE_QUALITY].number);
}

TEST_F(SettingsTest, UrlAndLoaderSettingsReachTheirRecords)
{
    // The defaults: ports 80 and 443, no file: charset, both switches off.
    EXPECT_EQ(80, ctx.schemes.http_port);
    EXPECT_EQ(443, ctx.schemes.https_port);
    EXPECT_EQ(-2, ctx.schemes.file_charset);
    EXPECT_EQ(0u, ctx.schemes.flags);
    EXPECT_EQ(30, ctx.loader.max_redirects);
    EXPECT_EQ(-1, ctx.loader.max_auth_retries[0]);
    EXPECT_EQ(-1, ctx.loader.max_auth_retries[1]);

    set_number(SET_HTTP_PORT, 8080);
    set_number(SET_HTTPS_PORT, 8443);
    // Here just a number that differs from the default -2; it has to arrive unchanged.
    set_number(SET_FILE_URL_CHARSET, 32);
    set_number(SET_UTF8_URLS, 1);
    set_number(SET_IDN, 1);
    set_number(SET_MAX_REDIRECTS, 5);
    // The server's limit goes to index 0 of max_auth_retries and the proxy's to index 1; the
    // values 2 and 3 differ so that a swap would show.
    set_number(SET_MAX_AUTH_SERVER, 2);
    set_number(SET_MAX_AUTH_PROXY, 3);
    Settings_Apply(&ctx, &record, 0);
    EXPECT_EQ(8080, ctx.schemes.http_port);
    EXPECT_EQ(8443, ctx.schemes.https_port);
    EXPECT_EQ(32, ctx.schemes.file_charset);
    EXPECT_EQ(SCHEMES_UTF8_URLS | SCHEMES_IDN_TO_ASCII, ctx.schemes.flags);
    EXPECT_EQ(5, ctx.loader.max_redirects);
    EXPECT_EQ(2, ctx.loader.max_auth_retries[0]);
    EXPECT_EQ(3, ctx.loader.max_auth_retries[1]);

    // Only marked fields change; ports outside 1..65535 are not taken.
    std::memset(&record, 0, sizeof record);
    // Turns off one of two switches that share a flags word. The other is unmarked and must keep
    // its bit, so the word goes from both bits to SCHEMES_IDN_TO_ASCII alone.
    set_number(SET_UTF8_URLS, 0);
    // 0 and 70000 lie on either side of the port range; the earlier 8080 and 8443 stay, rather
    // than the defaults 80 and 443 coming back.
    set_number(SET_HTTP_PORT, 0);
    set_number(SET_HTTPS_PORT, 70000);
    Settings_Apply(&ctx, &record, 0);
    EXPECT_EQ(SCHEMES_IDN_TO_ASCII, ctx.schemes.flags);
    EXPECT_EQ(8080, ctx.schemes.http_port);
    EXPECT_EQ(8443, ctx.schemes.https_port);
    EXPECT_EQ(32, ctx.schemes.file_charset);
    EXPECT_EQ(5, ctx.loader.max_redirects);
}

TEST_F(SettingsTest, CharsetFamilyAndLoadModeReachTheContext)
{
    set_number(SET_CHARSET_FAMILY, 7);
    set_number(SET_CACHE_MODE, 0x500);
    Settings_Apply(&ctx, &record, 0);
    EXPECT_EQ(7, ctx.charset_family);
    EXPECT_EQ(0x500, ctx.loader.default_load_mode);
    // A family that is not accepted does not leave the old one in place, as a bad port does: 40
    // turns the 7 into 1.
    set_number(SET_CHARSET_FAMILY, 40);
    Settings_Apply(&ctx, &record, 0);
    EXPECT_EQ(1, ctx.charset_family);
}

// With a network, the cache limits and the pipeline switch reach the
// network record; unmarked limits keep their values.
class NetworkSettingsTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // The network host has to run before the context is set up, as the test needs a context
        // that comes with a network record.
        NetHost_Start();
        ASSERT_EQ(1, EngineContext_Init(&ctx));
        // A failed ASSERT leaves SetUp early, yet TearDown still runs. The flag makes it end only
        // a context that was really set up.
        started = true;
        ASSERT_NE(nullptr, ctx.net);
        std::memset(&record, 0, sizeof record);
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse, so the context ends while the network host is still running.
        if (started)
            EngineContext_Term(&ctx);
        NetHost_Stop();
        EngineTest::TearDown();
    }
    // Reads the six limits through the call that sets them: -1 asks for no change, and each
    // argument comes back holding the limit in force. Calling it between two applies therefore
    // disturbs nothing.
    std::vector<int32_t> limits()
    {
        std::vector<int32_t> v(6, -1);
        Cache_SetLimits(&ctx.net->cache, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
        return v;
    }
    EngineContext ctx;
    EngineSettings record;
    bool started = false;
};

TEST_F(NetworkSettingsTest, CacheLimitsAndPipelineReachTheNetwork)
{
    EXPECT_EQ(std::vector<int32_t>(6, 0), limits());   // nothing kept before the settings say
    EXPECT_EQ(0u, ctx.net->flags & NET_PIPELINE);
    // The limits in Cache_SetLimits' order and the fields that carry them.
    const int fields[6] = {SET_MEMORY_CACHE_ENTRIES, SET_MEMORY_CACHE_SIZE, SET_MEMORY_CACHE_DATA,
                           SET_DISK_CACHE_ENTRIES,   SET_DISK_CACHE_BYTES,  SET_DISK_CACHE_BODIES};
    // Six different values, so that two limits swapped on the way would show. The sizes are in
    // bytes: 400 << 10 is 409600.
    const int32_t values[6] = {50, 400 << 10, 300 << 10, 200, 2048 << 10, 1024 << 10};
    for (int i = 0; i < 6; i++) {
        record.value[fields[i]].number = values[i];
        record.set[fields[i]] = 1;
    }
    record.value[SET_PIPELINE].number = 1;
    record.set[SET_PIPELINE] = 1;
    Settings_Apply(&ctx, &record, 0);
    EXPECT_EQ(std::vector<int32_t>(values, values + 6), limits());
    EXPECT_NE(0u, ctx.net->flags & NET_PIPELINE);

    std::memset(&record, 0, sizeof record);
    record.value[SET_DISK_CACHE_ENTRIES].number = 10;
    record.set[SET_DISK_CACHE_ENTRIES] = 1;
    // The value is 0 from the memset, so the mark alone turns the pipeline off.
    record.set[SET_PIPELINE] = 1;
    Settings_Apply(&ctx, &record, 0);
    std::vector<int32_t> expected(values, values + 6);
    // Index 3 is the disk entry limit, which drops from 200 to 10; the other five must come
    // through an apply that does not mark them.
    expected[3] = 10;
    EXPECT_EQ(expected, limits());
    EXPECT_EQ(0u, ctx.net->flags & NET_PIPELINE);
}

// The protocol switches become the secure transport's version bits for
// the connections made afterwards: TLS 1.2 stays on whatever the value,
// each switch adds its own protocol (the TLS 1.0 switch TLS 1.0 and 1.1),
// bits beyond the three add nothing; the context's other options are kept.
// A fresh context offers TLS 1.2 alone, as the default value 0 says.
TEST_F(NetworkSettingsTest, ProtocolSwitchesEachAddTheirOwnProtocol)
{
    ASSERT_NE(nullptr, ctx.ssl_context);
    EXPECT_EQ(0, ctx.settings[SET_SSL_VERSIONS].number);
    EXPECT_EQ((uint32_t)SSL_ALLOW_TLS12, ctx.ssl_context->default_options & SSL_VERSION_BITS);
    // The options outside the version bits, taken before any apply, as the reference for every
    // row.
    const uint32_t others = ctx.ssl_context->default_options & ~(uint32_t)SSL_VERSION_BITS;
    const uint32_t tls10 = SSL_ALLOW_TLS11 | SSL_ALLOW_TLS10;
    // Value bit 1 adds SSL 2, bit 2 SSL 3 and bit 4 the TLS 1.0 and 1.1 pair, so 6 = 4 + 2 gives
    // the pair and SSL 3. 0x18 has only higher bits and adds nothing, while -1 has all bits set
    // and equals 7. The row with 0 right after 6 shows that protocols are also taken away again.
    const struct {
        int32_t value;
        uint32_t bits;
    } cases[] = {
        {6, SSL_ALLOW_TLS12 | tls10 | SSL_ALLOW_SSL3},
        {0, SSL_ALLOW_TLS12},
        {1, SSL_ALLOW_TLS12 | SSL_ALLOW_SSL2},
        {2, SSL_ALLOW_TLS12 | SSL_ALLOW_SSL3},
        {3, SSL_ALLOW_TLS12 | SSL_ALLOW_SSL3 | SSL_ALLOW_SSL2},
        {4, SSL_ALLOW_TLS12 | tls10},
        {0x18, SSL_ALLOW_TLS12},
        {-1, SSL_ALLOW_TLS12 | tls10 | SSL_ALLOW_SSL3 | SSL_ALLOW_SSL2},
        {7, SSL_ALLOW_TLS12 | tls10 | SSL_ALLOW_SSL3 | SSL_ALLOW_SSL2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        std::memset(&record, 0, sizeof record);
        record.value[SET_SSL_VERSIONS].number = c.value;
        record.set[SET_SSL_VERSIONS] = 1;
        Settings_Apply(&ctx, &record, 0);
        EXPECT_EQ(c.bits, ctx.ssl_context->default_options & SSL_VERSION_BITS);
        EXPECT_EQ(others, ctx.ssl_context->default_options & ~(uint32_t)SSL_VERSION_BITS);
        // The conversion function must agree by itself with what the apply wrote into the context.
        EXPECT_EQ(c.bits, Settings_SslVersionBits(c.value));
    }
    // An unmarked field changes nothing.
    std::memset(&record, 0, sizeof record);
    Settings_Apply(&ctx, &record, 0);
    // Row 8, the value 7, was applied last, so its bits are still in force; falling back to the
    // default 0 would leave TLS 1.2 alone.
    EXPECT_EQ(cases[8].bits, ctx.ssl_context->default_options & SSL_VERSION_BITS);
}

// Time-outs and the pool's limits reach the HTTP library; limits outside
// what the pool has are held to it; the proxy is used only with a host.
TEST_F(NetworkSettingsTest, TimeoutsLimitsAndProxyReachTheLibrary)
{
    HttpLibrary *library = &ctx.net->library;
    // Each row points at the library field it should reach, read only after its apply.
    // Out-of-range values end in three ways: 9 connections are cut to POOL_CONNECTIONS, a depth of
    // 0 is raised to 1, and port 70000 is ignored.
    struct Case {
        int field;
        int32_t value;
        const int32_t *where;
        int32_t expected;
    } cases[] = {
        {SET_TIMEOUT_CONNECT, 1500, &library->timeout_connect, 1500},
        {SET_TIMEOUT_RECEIVE, 2500, &library->timeout_receive, 2500},
        {SET_TIMEOUT_SEND, -1, &library->timeout_send, -1},
        {SET_MAX_CONNECTIONS, 2, &library->pool.connection_count, 2},
        {SET_MAX_CONNECTIONS, 9, &library->pool.connection_count, POOL_CONNECTIONS},
        {SET_PIPELINE_DEPTH, 0, &library->pool.pipeline_depth, 1},
        {SET_PROXY_PORT_HTTP, 3128, &library->proxy_port_http, 3128},
        {SET_PROXY_PORT_HTTPS, 70000, &library->proxy_port_https, 8080},   // not a port: kept
    };
    for (const Case &c : cases) {
        std::memset(&record, 0, sizeof record);
        record.value[c.field].number = c.value;
        record.set[c.field] = 1;
        Settings_Apply(&ctx, &record, 0);
        EXPECT_EQ(c.expected, *c.where) << c.field << "=" << c.value;
    }

    std::memset(&record, 0, sizeof record);
    record.value[SET_USE_PROXY].number = 1;   // no host yet: not used
    record.set[SET_USE_PROXY] = 1;
    Settings_Apply(&ctx, &record, 0);
    EXPECT_EQ(0u, library->flags & HTTP_USE_PROXY);
    // The record is not zeroed here, so the proxy switch written above is still in it and now
    // meets a host.
    record.value[SET_PROXY_HOST].text = HStr_Create("proxy.test", 10);
    record.set[SET_PROXY_HOST] = 1;
    record.value[SET_NO_PROXY_HOSTS].text = HStr_Create("a.test,b.test", 13);
    record.set[SET_NO_PROXY_HOSTS] = 1;
    record.value[SET_HTTP11_OVER_PROXY].number = 1;
    record.set[SET_HTTP11_OVER_PROXY] = 1;
    // Pretends that an earlier proxy address was already looked up; a new host must clear this
    // flag, or the old address would go on being used.
    library->flags |= HTTP_PROXY_ADDRESS_KNOWN;
    Settings_Apply(&ctx, &record, 0);
    // Freed before the checks on purpose: the host and the exception list read below must be the
    // library's own copies.
    Settings_Free(&record);
    EXPECT_NE(0u, library->flags & HTTP_USE_PROXY);
    EXPECT_NE(0u, library->flags & HTTP_HTTP11_OVER_PROXY);
    EXPECT_EQ(0u, library->flags & HTTP_PROXY_ADDRESS_KNOWN);   // resolved again
    EXPECT_EQ("proxy.test", std::string(Atom_Text(library->proxy_host), Atom_Length(library->proxy_host)));
    ASSERT_NE(nullptr, library->no_proxy_hosts);
    EXPECT_STREQ("a.test,b.test", (const char *)Heap_Lock(library->no_proxy_hosts));
    Heap_Unlock(library->no_proxy_hosts);
}

// Cookie mode 0 (the default) asks about every Set-Cookie: the question
// carries the URL and the header, and only a yes stores the cookie. Any
// other mode goes to the jar, which then asks nobody.
TEST_F(NetworkSettingsTest, CookieModeAsksThroughRequestsOrStoresDirectly)
{
    CookieJar *jar = &ctx.net->library.cookies;
    ASSERT_EQ(COOKIE_MODE_ASK, jar->mode);
    Atom url = Atom_Intern("http://example.com/a", 20, 0);
    // Gives the Cookie header that would go out for the URL, or an empty text for a null handle.
    // The header block belongs to the caller, so it is freed here after copying.
    auto cookies = [&] {
        HandleString h = Http_GetCookieHeader(&ctx.net->library, url, 0);
        std::string text = h ? (const char *)Heap_Lock(h) : "";
        if (h) {
            Heap_Unlock(h);
            Heap_FreeHandleAndBlock(h);
        }
        return text;
    };
    const char *headers[] = {"a=1", "b=2"};
    // The first round answers no to "a=1" and the second yes to "b=2", so one header afterwards
    // shows both outcomes.
    for (int yes = 0; yes < 2; yes++) {
        ASSERT_EQ(0, Cookie_Accept(jar, url, headers[yes], 3));
        // Cookie_Accept has returned with the question only queued; the cookie's fate is open
        // until the request is completed.
        EngineRequest *r = Request_Take(&ctx);
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(REQUEST_COOKIE_CONFIRM, r->kind);
        // Compared as an atom, not as text: the request must carry the same interned URL.
        EXPECT_EQ(url, Request_CookieArgs(r)->url);
        EXPECT_EQ(std::string(headers[yes]), (const char *)Heap_Lock(Request_CookieArgs(r)->text));
        Heap_Unlock(Request_CookieArgs(r)->text);
        RequestAnswer answer = {};
        answer.answer = yes;
        // Comes after all reads of the request, since completing it ends the exchange and acts on
        // the answer.
        Request_Complete(&ctx, r, &answer);
    }
    EXPECT_EQ("b=2", cookies());

    record.value[SET_COOKIE_MODE].number = COOKIE_MODE_ACCEPT;
    record.set[SET_COOKIE_MODE] = 1;
    Settings_Apply(&ctx, &record, 0);
    ASSERT_EQ(0, Cookie_Accept(jar, url, "c=3", 3));
    // No question is waiting, so the cookie was stored within Cookie_Accept; it then follows the
    // earlier one in the header.
    EXPECT_EQ(nullptr, Request_Take(&ctx));
    EXPECT_EQ("b=2; c=3", cookies());
    Atom_AddRef(url, -1);
}

}  // namespace
