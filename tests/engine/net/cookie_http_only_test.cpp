// cookie_http_only_test.cpp: HttpOnly cookies: the Set-Cookie attribute
// is kept as a flag that the cookie file carries both ways; requests send
// such cookies, the header built for scripts leaves them out, and a
// script's text neither makes nor replaces one (in the ask mode the
// question is not even asked).
#include <string>
#include <vector>

#include "engine/base/status.h"
#include "engine/net/cookie_file.h"
#include "engine/net/cookie_jar.h"
#include "support/psl_host.h"
#include "support/test_host.h"

namespace {

// Drives one cookie jar through its two entry paths, server header and script text, and compares
// what the two header builders return for the same URL. A bool in Offer and Header picks the path,
// so a test can store as one party and look as the other. The fixture owns the jar and pins the
// clock, which keeps the 1970 and 2100 expiries past and future whatever the real date.
constexpr int64_t NOW_MS = 1772323200000;   // 2026-03-01 00:00:00 UTC
// The page sits below /dir/, so cookies with path / and with path /dir/ both match it; the script
// cases rely on that.
const std::string kUrl = "http://www.example.com/dir/page.html";

class CookieHttpOnlyTest : public EngineTest {
protected:
    CookieJar jar;
    int asked = 0;

    void SetUp() override
    {
        EngineTest::SetUp();
        TestHost_SetUtcMs(NOW_MS);
        Cookie_InitJar(&jar);
    }
    // The jar is emptied before the heap check, and both run while the base fixture's engine is
    // still up.
    void TearDown() override
    {
        Cookie_ClearJar(&jar);
        PslHost_Remove();
        EXPECT_EQ(1, Heap_Check());
        EngineTest::TearDown();
    }
    // The interned URL is held only for the call: the reference is dropped before returning, on
    // success and failure alike.
    int Offer(const std::string &text, bool script)
    {
        Atom a = Atom_Intern(kUrl.data(), (int32_t)kUrl.size(), 0);
        int status = script ? Cookie_AcceptFromScript(&jar, a, text.data(), (int32_t)text.size())
                            : Cookie_Accept(&jar, a, text.data(), (int32_t)text.size());
        Atom_AddRef(a, -1);
        return status;
    }
    std::string Header(bool script)
    {
        int32_t n = -1;
        HandleString s = script ? Cookie_BuildScriptHeader(&jar, kUrl.data(), (int32_t)kUrl.size(), 0, &n)
                                : Cookie_BuildHeader(&jar, kUrl.data(), (int32_t)kUrl.size(), 0, &n);
        if (!s)
            return "<none>";
        std::string out((const char *)s->block, (size_t)n);
        Heap_FreeHandleAndBlock(s);
        return out;
    }
    // Lists name:flags in jar order, so expectations also fix the order of the cookies.
    std::vector<std::string> Flags()
    {
        std::vector<std::string> out;
        for (Cookie *c = jar.first; c; c = c->next)
            out.push_back(std::string((const char *)c->name->block, c->name_length) + ":" +
                          std::to_string(c->flags));
        return out;
    }
};

TEST_F(CookieHttpOnlyTest, RequestsSendItScriptsDoNotSeeIt)
{
    ASSERT_EQ(0, Offer("plain=1; path=/", false));
    ASSERT_EQ(0, Offer("hid=2; path=/; HttpOnly", false));
    EXPECT_EQ((std::vector<std::string>{"plain:8", "hid:40"}), Flags());   // 0x20 | path attribute
    EXPECT_EQ("plain=1; hid=2", Header(false));
    EXPECT_EQ("plain=1", Header(true));
}

struct ScriptCase {
    const char *text;
    const char *header;    // what requests send afterwards
};

TEST_F(CookieHttpOnlyTest, ScriptsNeitherMakeNorReplaceIt)
{
    // The rows share one jar and must stay in this order: other=3 from the fourth is still
    // expected in the fifth. Refused text also returns 0, so only the request header shows the
    // refusal.
    const ScriptCase cases[] = {
        {"hid=evil; path=/", "hid=2"},                    // replacing the server's cookie
        {"made=1; path=/; httponly", "hid=2"},            // making one
        {"hid=gone; path=/; expires=Thu, 01 Jan 1970 00:00:00 GMT", "hid=2"},   // deleting it
        {"other=3; path=/", "hid=2; other=3"},            // an ordinary cookie is stored
        {"hid=4; path=/dir/", "hid=4; hid=2; other=3"},   // another path is another cookie
    };
    ASSERT_EQ(0, Offer("hid=2; path=/; HttpOnly", false));
    for (const ScriptCase &c : cases) {
        EXPECT_EQ(0, Offer(c.text, true)) << c.text;
        EXPECT_EQ(c.header, Header(false)) << c.text;
    }
}

int CountAsk(CookieJar *, Atom, const char *, int32_t, void *context)
{
    ++*(int *)context;
    return 1;
}

TEST_F(CookieHttpOnlyTest, AskModeDoesNotAskForARefusedScriptText)
{
    ASSERT_EQ(0, Offer("hid=2; path=/; HttpOnly", false));
    // Ask mode starts after the server's cookie is in, so the counter sees script offers only.
    jar.mode = COOKIE_MODE_ASK;
    jar.ask = CookieAskHook{&asked, CountAsk};
    EXPECT_EQ(0, Offer("hid=evil; path=/", true));
    EXPECT_EQ(0, asked);
    EXPECT_EQ(0, Offer("fine=1; path=/", true));
    EXPECT_EQ(1, asked);
}

TEST_F(CookieHttpOnlyTest, CookieFileCarriesTheFlagBothWays)
{
    ASSERT_EQ(0, Offer("hid=2; path=/; HttpOnly; expires=Fri, 01 Jan 2100 00:00:00 GMT", false));
    DateTime now;
    ASSERT_TRUE(Date_Now(&now));
    Cookie *cursor = jar.first;
    HandleString line = nullptr;
    ASSERT_EQ(0, Cookie_FormatLine(&now, &cursor, &line));
    ASSERT_NE(nullptr, line);
    std::string text((const char *)Heap_Lock(line), (size_t)HStr_Length(line));
    Heap_Unlock(line);
    Heap_FreeHandleAndBlock(line);
    // Fields: domain, path, flags (0x20 | path attribute | expiry = 41), ...
    EXPECT_EQ(0u, text.find("www.example.com\t/\t41\t")) << text;
    // Emptying the jar first ensures that the flags checked below come from the text alone.
    Cookie_ClearJar(&jar);
    ASSERT_EQ(1, Cookie_ReadFileLines(&jar, text.data(), (int32_t)text.size()));
    EXPECT_EQ((std::vector<std::string>{"hid:41"}), Flags());
    EXPECT_EQ("<none>", Header(true));
    EXPECT_EQ("hid=2", Header(false));
}

}  // namespace
