// plugin_args_test.cpp: the argument lists plug-in elements give their
// instances, built by the engine's HTML builder and viewer from real
// markup: attribute order, the "PARAM" separator, PARAM children (named
// ones only, not those of nested objects), "data" named "src", decoded
// values, hidden, and the bound on what a page can put in.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/handle_heap.h"
#include "engine/markup/html_vocabulary.h"
#include "support/core_host.h"
#include "support/viewer_run.h"

namespace {

// An argument as name=value, "PARAM" for the separator's null value.
using Args = std::vector<std::string>;

class PluginArgsTest : public CoreTest {
protected:
    void TearDown() override
    {
        PluginArgs_Free(&args_);
        if (loaded_)
            ViewerRun_Free(&run_);
        CoreTest::TearDown();
    }
    // Loads the body and fills the arguments of the first element of the id.
    bool Fill(const std::string &body, int32_t id)
    {
        if (loaded_)
            ViewerRun_Free(&run_);
        run_.~ViewerRun();
        new (&run_) ViewerRun();
        loaded_ = true;
        if (!ViewerRun_Load(&run_, &ctx, "<!doctype html><body>" + body, {}))
            return false;
        void *element = ViewerRun_Find(&run_, id);
        return element && Viewer_FillPluginArgs(&run_.viewer, element, &args_) == 1;
    }
    Args Got() const
    {
        Args got;
        for (uint32_t i = 0; i < args_.count; i++)
            got.push_back(args_.values[i] ? std::string(args_.names[i]) + "=" + args_.values[i]
                                          : std::string(args_.names[i]));
        return got;
    }
    static std::string Text(PluginArgText t) { return t.text ? std::string(t.text, t.length) : "(none)"; }
    ViewerRun run_;
    bool loaded_ = false;
    PluginArgs args_{};
};

TEST_F(PluginArgsTest, ObjectAndAppletArgumentsInOrder)
{
    struct Case {
        const char *body;
        int32_t id;
        Args args;
        uint32_t params;
    } cases[] = {
        {"<object data=a><param name=p value=v></object>", HTML_EL_OBJECT, {"src=a", "PARAM", "p=v"}, 1},
        // A PARAM without a name adds nothing; "DATA" is renamed as well.
        {"<object DATA=a><param value=x><param name=p value=v></object>", HTML_EL_OBJECT,
         {"src=a", "PARAM", "p=v"}, 1},
        // No named PARAM: no separator.
        {"<object data=a type=application/x-foo><param value=x></object>", HTML_EL_OBJECT,
         {"src=a", "type=application/x-foo"}, 0},
        // PARAMs anywhere below, in document order, but not a nested object's;
        // a PARAM without a value gives an empty one; values are decoded.
        {"<object classid=\"clsid:1\" data=a><param name=p value=\"x&amp;y\">"
         "<object data=b><param name=q value=w></object><div><param name=r></div></object>",
         HTML_EL_OBJECT, {"classid=clsid:1", "src=a", "PARAM", "p=x&y", "r="}, 1},
        {"<applet code=A.class width=10><param name=p value=v></applet>", HTML_EL_APPLET,
         {"code=A.class", "width=10", "PARAM", "p=v"}, 1},
        {"<embed src=x.swf flashvars=\"a&lt;b\"><param name=p value=v>", HTML_EL_EMBED,
         {"src=x.swf", "flashvars=a<b"}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        ASSERT_TRUE(Fill(c.body, c.id));
        EXPECT_EQ(c.args, Got());
        EXPECT_EQ(c.params, args_.params);
    }
    // The fields of the last OBJECT with a class id, and of an APPLET.
    ASSERT_TRUE(Fill("<object classid=\"clsid:1\" type=t/x data=a></object>", HTML_EL_OBJECT));
    EXPECT_EQ("a", Text(args_.src));
    EXPECT_EQ("t/x", Text(args_.type));
    EXPECT_EQ("clsid:1", Text(args_.class_id));
    ASSERT_TRUE(Fill("<applet code=A.class></applet>", HTML_EL_APPLET));
    EXPECT_EQ("application/x-java", Text(args_.type));
    EXPECT_EQ("(none)", Text(args_.src));
}

TEST_F(PluginArgsTest, HiddenIsTrueInAnyCaseOrWithoutAValue)
{
    const std::pair<const char *, uint32_t> cases[] = {
        {"<embed src=x hidden=TRUE>", 1}, {"<embed src=x hidden=tRuE>", 1}, {"<embed src=x hidden>", 1},
        {"<embed src=x hidden=false>", 0}, {"<embed src=x hidden=yes>", 0}, {"<embed src=x>", 0},
    };
    for (const auto &[body, hidden] : cases) {
        SCOPED_TRACE(body);
        ASSERT_TRUE(Fill(body, HTML_EL_EMBED));
        EXPECT_EQ(hidden, args_.hidden);
    }
}

// A page cannot make a list without end: past the bound the rest is left
// out, and every argument kept is whole.
TEST_F(PluginArgsTest, ArgumentsAreBounded)
{
    std::string body = "<object data=a>";
    for (int i = 0; i < 1100; i++)
        body += "<param name=n" + std::to_string(i) + " value=v>";
    ASSERT_TRUE(Fill(body + "</object>", HTML_EL_OBJECT));
    ASSERT_EQ(PLUGIN_ARGS_MAX_COUNT, args_.count);
    EXPECT_EQ("n1021=v", Got().back());   // src, the separator, then 1022 PARAMs

    std::string big(100 * 1024, 'x');
    ASSERT_TRUE(Fill("<embed a=" + big + " b=" + big + " c=" + big + " d=1>", HTML_EL_EMBED));
    Args got = Got();
    ASSERT_EQ(3u, got.size());   // the third long value passes the text bound; the short d still fits
    EXPECT_EQ("d=1", got.back());
    EXPECT_LE(args_.size, PLUGIN_ARGS_MAX_TEXT);
}

// A value that decodes shorter when counted than when filled (its decoding
// found no memory the second time) is kept inside what was allocated.
TEST_F(PluginArgsTest, FillingStaysInsideWhatWasCounted)
{
    ASSERT_TRUE(Fill("<embed flashvars=\"a&amp;b&amp;c\" src=x>", HTML_EL_EMBED));
    ASSERT_EQ((Args{"flashvars=a&b&c", "src=x"}), Got());
    void *embed = ViewerRun_Find(&run_, HTML_EL_EMBED);
    PluginArgs_Free(&args_);
    ASSERT_EQ(1, PluginArgs_AddAttributes(&args_, &run_.viewer, embed));
    uint32_t counted = args_.size, arguments = args_.count;
    ASSERT_EQ(1, PluginArgs_Alloc(&args_));
    HeapFailCountdown = 1;   // the first value's decoding fails: it stays as written
    ASSERT_EQ(1, PluginArgs_AddAttributes(&args_, &run_.viewer, embed));
    HeapFailCountdown = 0;
    EXPECT_LE(args_.size, counted);
    EXPECT_LE(args_.count, arguments);
    EXPECT_EQ((Args{"src=x"}), Got());   // the longer value no longer fits; the next one does
}

}  // namespace
