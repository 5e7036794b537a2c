// Tests of the precompiled image loader: images written by
// tests/tools/js_image.py from listings, loaded with Script_LoadImage or run
// through Script_Prepare; malformed and hostile images are refused as
// "bad binary" at the byte offset where reading stopped.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/script/script_code.h"
#include "engine/script/script_compiler.h"
#include "engine/script/script_constants.h"
#include "engine/script/script_functions.h"
#include "engine/script/script_image.h"
#include "engine/script/script_interpreter.h"
#include "engine/script/script_numbers.h"
#include "engine/script/script_objects.h"
#include "engine/script/script_strings.h"
#include "script_support.h"
#include "support/test_paths.h"

namespace {

// The image js_image.py writes for a listing (the test fails when it cannot).
std::string ImageOf(const std::string &listing)
{
    static int serial = 0;
    std::string base = testing::TempDir() + "/js_image_" + std::to_string(getpid()) + "_" +
                       std::to_string(++serial);
    {
        std::ofstream out(base + ".lst");
        out << listing;
    }
    std::string command = "python3 '" + TestPaths_Source() + "/tests/tools/js_image.py' '" + base +
                          ".lst' '" + base + ".img'";
    int status = std::system(command.c_str());
    EXPECT_EQ(0, status) << listing;
    std::ifstream in(base + ".img", std::ios::binary);
    std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove((base + ".lst").c_str());
    std::remove((base + ".img").c_str());
    return image;
}

// A main record of kind 0 around instruction lines.
std::string Main(const std::string &flags, const std::string &body, const std::string &names = "")
{
    return (names.empty() ? "" : "names " + names + "\n") + "function " + flags + " 0 -\n" + body + "end\n";
}

class ScriptImageTest : public ScriptTest {
protected:
    int32_t global = 0;

    void SetUp() override
    {
        ScriptTest::SetUp();
        ASSERT_NE(0, Script_NewRealmHolder(engine, realm));
        global = Script_AllocObject(engine, SCRIPT_GEN_OLD);
        ASSERT_NE(0, global);
        Script_SetClass(engine, global, &ScriptObjectClass);
        ((ScriptRealm *)realm->block)->global = global;
    }
    void TearDown() override
    {
        while (engine->contexts)
            Script_FreeContext(engine->contexts);
        while (int32_t last = ListPool_Last(&engine->objects))
            Script_DestroyObject(engine, last);
        ScriptTest::TearDown();
    }

    // Loads the image: the loader's answer; a refusal's error in *error.
    int32_t Load(const std::string &image, RecordedError *error = nullptr)
    {
        ScriptContextHandle ctx = NewRunningContext();
        HeapHandle block = nullptr;
        int32_t answer = Script_LoadImage(ctx, image.data(), (int32_t)image.size(), &block);
        if (answer == IMAGE_OK) {
            EXPECT_NE(nullptr, block);
            const char *why = nullptr;
            EXPECT_EQ(1, CodeBlock_Check(block, &why)) << (why ? why : "");
            CodeBlock_AddRef(block, -1);
        } else {
            EXPECT_EQ(nullptr, block);
            const RecordedError *e = ErrorOf(Ctx(ctx)->completion);
            EXPECT_NE(nullptr, e);
            if (e && error)
                *error = *e;
        }
        Script_FreeContext(ctx);
        return answer;
    }

    // Prepares and runs the image as a script: the completion value's text,
    // "!refused" when Script_Prepare refuses it, or "!Code: message".
    std::string Run(const std::string &image, uint32_t flags)
    {
        ScriptContextHandle ctx = Script_Prepare(realm, image.data(), (int32_t)image.size(), 1,
                                                 CODE_KIND_SCRIPT, flags | CODE_FROM_IMAGE, nullptr);
        if (!ctx)
            return "!refused";
        int32_t answer;
        while ((answer = Script_Run(ctx, 100000)) == SCRIPT_RUN_SLICE_OVER) {
        }
        ScriptContext *c = Ctx(ctx);
        std::string text;
        if (answer == SCRIPT_RUN_FATAL)
            text = "!fatal";
        else if (c->error_state == SCRIPT_STATE_CAUGHT) {
            const RecordedError *e = ErrorOf(c->completion);
            text = e ? "!" + std::to_string(e->code) + ": " + e->message : "!thrown";
        } else {
            char buffer[256];
            int32_t n = Script_ValueText(nullptr, &c->completion);
            text = n < (int32_t)sizeof buffer ? std::string(buffer, (size_t)Script_ValueText(buffer, &c->completion))
                                               : "<long>";
        }
        Script_FreeContext(ctx);
        return text;
    }
};

}  // namespace

// The smallest sound image loads and runs; with the completion-value flag it
// answers the value it pushed. The four bytes of the magic alone stop at 4.
TEST_F(ScriptImageTest, SmallImagesLoadAndRun)
{
    std::string push42 = ImageOf(Main("0x80", "int 42\nendcode\n"));
    EXPECT_EQ(IMAGE_OK, Load(push42));
    EXPECT_EQ("undefined", Run(push42, CODE_TOP_LEVEL));
    std::string completion = ImageOf(Main("0xC0", "int 42\nendcode\n"));
    EXPECT_EQ("42", Run(completion, CODE_TOP_LEVEL));

    RecordedError e{};
    EXPECT_EQ(IMAGE_MALFORMED, Load("0010", &e));
    EXPECT_EQ(SCRIPT_SYNTAX_ERROR, e.code);
    EXPECT_EQ("bad binary", e.message);
    EXPECT_EQ(4, e.line);
    EXPECT_EQ("!refused", Run("0010", CODE_TOP_LEVEL));
}

// Names, parameters, variables, strings and nested functions reach the
// block: a function declared in the image is called by the main code.
TEST_F(ScriptImageTest, NamesAndNestedFunctionsRun)
{
    // var s = "ab"; function f(a) { return a + 1; } f(41) + s
    std::string listing =
        "names s f a\n"
        "function 0xC0 0 -\n"
        " vars s\n"
        " leftid s 1\n string ab\n assign 1\n"
        " id f 0\n int 41\n call 1 0\n"
        " id s 0\n add 0\n"
        " endcode\n"
        " nested\n"
        " function 0 2 f\n"
        "  params a\n"
        "  id a 0\n int 1\n add 0\n return\n endcode\n"
        " end\n"
        "end\n";
    EXPECT_EQ("42ab", Run(ImageOf(listing), CODE_TOP_LEVEL));

    // var g = function (a) { return a * 2; }; g(21)
    std::string expression =
        "names g a\n"
        "function 0xC0 0 -\n"
        " vars g\n"
        " leftid g 1\n"
        " function 0 3 -\n"
        "  params a\n"
        "  id a 0\n int 2\n mul 0\n return\n endcode\n"
        " end\n"
        " assign 1\n"
        " id g 0\n int 21\n call 1 0\n"
        " endcode\n"
        "end\n";
    EXPECT_EQ("42", Run(ImageOf(expression), CODE_TOP_LEVEL));
}

// Malformed and hostile images: each refused as "bad binary" with the
// offset where reading stopped, nothing left behind (the heap check).
TEST_F(ScriptImageTest, MalformedImagesAreRefusedAtTheirOffset)
{
    const std::string header = "0010" + std::string(8, '\0') + "\xFF\xFF\xFF\xFF";  // no names
    struct Case {
        const char *name;
        std::string image;
        int32_t offset;  // -1: the image's length
    } cases[] = {
        {"empty", "", 0},
        {"three bytes", "001", 0},
        {"wrong magic", "0011" + header.substr(4), 4},
        {"reserved word not 0", "0010\x01" + std::string(7, '\0'), 8},
        {"missing end marker", "0010" + std::string(8, '\0') + "\xFE\xFF\xFF\xFF", 16},
        {"name longer than the rest", "0010" + std::string(4, '\0') + std::string("\x01\0\0\0\x09\0\0\0ab", 10), 12},
        {"record shorter than 12 bytes", header + "00\x80\0\xFF\xFF\xFF\xFF", 16},
        {"wrong signature", ImageOf(Main("0x80", "endcode\n")).replace(16, 2, "01"), 20},
        {"name index equal to the count", ImageOf(Main("0x80", "id 1 0\nendcode\n", "x")), 46},
        {"parameter index outside", ImageOf("names x\nfunction 0 2 -\nparams 5\nendcode\nend\n"), 37},
        {"double constant", ImageOf(Main("0x80", "double\nendcode\n")), 37},
        {"object constant", ImageOf(Main("0x80", "object\nendcode\n")), 37},
        {"string past the end", ImageOf(Main("0x80", "count 1\nraw 09 ff 00 00 00 41\n")), 41},
        {"instruction count past the end", ImageOf(Main("0x80", "count 1000\nendcode\n")), 36},
        {"cut inside an operand", ImageOf(Main("0x80", "int 7\nendcode\n")).substr(0, 40), 37},
        {"nested count cut off", ImageOf(Main("0x80", "endcode\n")).substr(0, 38), 37},
        // Refused by the check of the loaded block.
        {"jump past the end", ImageOf(Main("0x80", "jmp 9 0\nendcode\n")), -1},
        {"jump before the start", ImageOf(Main("0x80", "jmp -2 0\nendcode\n")), -1},
        {"leave count of 9 in a flat block", ImageOf(Main("0x80", "jmp 1 9\nendcode\n")), -1},
        {"try finally target of -1", ImageOf(Main("0x80", "try -1 -1\npopfinally\nendcode\n")), -1},
        {"try catch target past the end", ImageOf(Main("0x80", "try 7 1\npopfinally\nendcode\n")), -1},
        {"case target past the end", ImageOf(Main("0x80", "int 1\ncase 5\nendcode\n")), -1},
        {"paths meeting at different nesting", ImageOf(Main("0x80", "this\nwith\njmp 0 0\nendcode\n")), -1},
        {"jump leaving a with it is not in", ImageOf(Main("0x80", "this\nwith\npopwith\njmp 5 1\nendcode\nendcode\n")), -1},
        {"unreached jump past the end", ImageOf(Main("0x80", "int 1\nthrow\njmp 68 0\nendcode\n")), -1},
        {"stack underflow of a binary operator", ImageOf(Main("0x80", "int 1\nadd 0\nendcode\n")), -1},
        {"stack underflow of a property read", ImageOf(Main("0x80", "dotid x 0\ndot\nendcode\n", "x")), -1},
        {"stack underflow of a property reference", ImageOf(Main("0x80", "propref\nendcode\n")), -1},
        {"stack underflow after a jump empties it", ImageOf(Main("0x80", "int 1\nint 2\njmp 3 0\nadd 0\nendcode\n")), -1},
        {"argument count beyond the depth", ImageOf(Main("0x80", "this\nint 1\ncall 2 0\nendcode\n")), -1},
        {"pop of a with never opened", ImageOf(Main("0x80", "popwith\nendcode\n")), -1},
        {"opcode above 130", ImageOf(Main("0x80", "131\nendcode\n")), 37},
        {"opcode 10 without its string", ImageOf(Main("0x80", "10\nendcode\n")), 37},
        {"opcode of no instruction", ImageOf(Main("0x80", "20\nendcode\n")), 37},
        {"no end of code", ImageOf(Main("0x80", "int 1\n")), -1},
        {"negative argument count", ImageOf(Main("0x80", "this\ncall -1 0\nendcode\n")), -1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        RecordedError e{};
        EXPECT_EQ(IMAGE_MALFORMED, Load(k.image, &e));
        EXPECT_EQ(SCRIPT_SYNTAX_ERROR, e.code);
        EXPECT_EQ("bad binary", e.message);
        EXPECT_EQ(k.offset < 0 ? (int32_t)k.image.size() : k.offset, e.line);
        EXPECT_EQ("!refused", Run(k.image, CODE_TOP_LEVEL));
    }
}

// The flags byte keeps only with, catch, no source, completion value and
// top level: an image that sets the compact bit (2) and finished bit (1) on
// a block too large for the compact form still loads as an ordinary block
// and runs.
TEST_F(ScriptImageTest, FlagsByteIsMasked)
{
    std::string body;
    for (int i = 0; i < CODE_COMPACT_MAX + 40; i++)
        body += "int " + std::to_string(i) + "\n";
    body += "endcode\n";
    std::string image = ImageOf(Main("0xC3", body));
    ScriptContextHandle ctx = NewRunningContext();
    HeapHandle block = nullptr;
    ASSERT_EQ(IMAGE_OK, Script_LoadImage(ctx, image.data(), (int32_t)image.size(), &block));
    uint32_t flags = ((CodeBlock *)block->block)->flags;
    EXPECT_EQ(CODE_FINISHED | CODE_COMPLETION_VALUE | CODE_TOP_LEVEL | CODE_FROM_IMAGE, flags);
    CodeBlock_AddRef(block, -1);
    Script_FreeContext(ctx);
    EXPECT_EQ(std::to_string(CODE_COMPACT_MAX + 39), Run(image, CODE_TOP_LEVEL));
}

// The block check refuses nothing the compiler makes: every block compiled
// from the language tests of the conformance suite (with, try, labels,
// switch, for-in, nested functions, every operator) passes it.
TEST_F(ScriptImageTest, CompiledBlocksPassTheCheck)
{
    std::string root = TestPaths_Data() + "/test262-es5/test/language";
    std::string list = "find '" + root + "' -name '*.js' | sort";
    FILE *pipe = popen(list.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    std::vector<std::string> files;
    char line[4096];
    while (fgets(line, sizeof line, pipe)) {
        std::string path(line);
        while (!path.empty() && (path.back() == '\n' || path.back() == '\r'))
            path.pop_back();
        files.push_back(path);
    }
    pclose(pipe);
    ASSERT_GT(files.size(), 100u);
    int32_t compiled = 0, blocks = 0;
    for (const std::string &path : files) {
        std::ifstream in(path, std::ios::binary);
        std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ScriptContextHandle ctx = NewRunningContext();
        HeapHandle code = Script_Compile(ctx, nullptr, 0, source.data(), (int32_t)source.size(), 1,
                                         CODE_KIND_SCRIPT, CODE_TOP_LEVEL);
        if (code) {
            compiled++;
            std::vector<HeapHandle> pending{code};
            while (!pending.empty()) {
                HeapHandle block = pending.back();
                pending.pop_back();
                blocks++;
                int32_t where = -1;
                EXPECT_EQ(1, Image_VerifyBlock(block, &where)) << path << " instruction " << where;
                CodeBlock *b = (CodeBlock *)block->block;
                for (int32_t id = b->nested.first; id; id = Script_WordListNext(&b->nested, id))
                    pending.push_back((HeapHandle)Script_WordListGet(&b->nested, id));
            }
            CodeBlock_AddRef(code, -1);
        }
        Script_FreeContext(ctx);
    }
    EXPECT_GT(compiled, 100);
    RecordProperty("blocks", blocks);
}
