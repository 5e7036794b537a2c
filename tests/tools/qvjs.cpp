// qvjs: runs the script engine on the test host from the command line.
//
//   qvjs [--charset NAME] [--budget MS] [--time-limit MS] [--compat] [--no-asi] [--gc-every]
//        [--move-every] [--system-clock] [--ops | --tokens | --code] FILE
//   qvjs [--charset NAME] [--compat] [--no-asi] --check FILE...
//   qvjs [--charset NAME] [--budget MS] [--compat] [--no-asi] --each FILE...
//   qvjs [--budget MS] [--timeout S] [--compat] --page URL [--pending URL]... [--load TARGET FROM ADDRESS]... [FILE]
//
// FILE is read as bytes in the charset NAME (default UTF-8) into a fresh
// engine and realm. --compat and --no-asi set the realm's options 4 and 8;
// --time-limit sets the engine time one script run may take (0: no limit);
// without it a script file runs to its end, as under node, and a page's
// scripts get the browser's limit;
// --heap-limit KB lowers the heap's budget from the machine's (the
// browser's: one string may take an eighth of it);
// --gc-every collects before every object allocation; --move-every moves
// every unlocked heap block at each allocation; --budget is the slice in
// milliseconds (default 200). The local time zone is the TZ environment
// variable's (UTC when it is unset); the clock stands at the test host's
// fixed instant unless --system-clock takes the system's time at start
// (so that faketime can choose "now").
//
// --ops: each line is "A OP B" or "OP A" with literals (numbers as ToNumber
// reads them, "quoted" strings with \" and \\, true, false, null,
// undefined); qvjs prints "type:text" of the result a line (negative zero
// as -0). Binary operators: + - * / % << >> >>> & | ^ == != === !== < > <=
// >=; unary: + - ~ ! void. Blank lines and lines starting with # are skipped.
//
// Exit status: 0 done; 1 an uncaught exception or a bad --ops line
// ("uncaught: " or "qvjs: line N: " and the text on standard error); 3 the
// engine's fatal state; 2 usage, an unreadable file or an unknown charset.
// --tokens: one token a line: the code's name, then its payload (a number's
// text, a string's bytes in quotes with \\, \" and bytes below 0x20 or
// 0x7F as \xHH, an identifier's atom, the line and offset of a line
// terminator, the offset of a brace). A SyntaxError prints "uncaught:
// SyntaxError" on standard error and exits 1.
// --code: compiles FILE as a document's script (kind 0, flags 0x80) and
// prints the code blocks' listing (script_disasm.cpp); a SyntaxError prints
// "uncaught: SyntaxError: MESSAGE" (the name alone when the error has no
// message) on standard error and exits 1.
// --check FILE...: compiles each file in a fresh engine; --each FILE...
// runs each in a fresh engine as the run mode does; both print one line a
// file (see RunEach) and exit 0 whatever the files hold.
// No mode: runs FILE as a document's script in slices of the budget, with
// the realm's global object and a print(a, b, ...) function that writes its
// arguments' text joined by spaces and a line end; between slices and at
// the end it runs the collections the page's tick runs (qvjs_run.h). An
// uncaught exception prints "uncaught: NAME: MESSAGE" on standard error and
// exits 1.
// --page URL [FILE]: loads URL (http:, file:, a path) into a window of the
// layout test host with page scripts on, the window answering requests as
// a user who takes the preset answers. Each view's window object gets
// print, the test-only $id(text) (the wrapper of the element with that
// id, through the document's attribute index; null when none) and the
// test-only $frame(i) (the window of the view's i-th child frame as this
// view sees it: a window proxy; undefined when there is no such frame)
// before its scripts run; --compat sets option 4 on every view's realm. Once the loads have ended the engine runs until every
// frame's jobs are done. Each --load then asks, as a followed link with a
// target does, for ADDRESS (resolved against FROM's page) in the frame
// named TARGET ("top": the top frame), on behalf of the page of the frame
// named FROM ("-": no page asked, as a typed address), and runs until idle
// again; a name no frame has exits 2. Each --pending URL (absolute, as the
// frame asked for it) names a document a frame still loads that the run
// does not wait for (a server holds it): a frame loading it counts as
// idle, and the top page counts as loaded once its own document has ended,
// so --load can ask into a frame that has no page yet. --answers FILE
// answers the script requests (alert, confirm, prompt, script HTTP
// requests, open and close) as FILE says, one answer a line in order:
// "alert", "confirm yes|no", "prompt TEXT" (accepted with the rest of the
// line, which may be empty), "prompt-cancel", "http yes|no", "open yes|no"
// (no window is opened: both answer none), "close yes|no"; '#' starts a
// comment. A request whose kind differs from the next line's, or that
// comes when no line is left, gets its preset answer. Idle also means
// that no window timer and no host task of the engine is left.
// A page script that a fault stops prints "page script stopped: CAUSE"
// on standard error (the status table's text of the cause: out of memory,
// the step limit, an internal fault); the page goes on.
// --fake-plugin TYPE installs an in-process plug-in for the media type
// (support/fake_plugin_members.h) and gives each view's window the
// test-only $pluginGone(), which takes its instance away.
// --ask-http sets the window's setting that asks the user before a
// script's HTTP request (answered by --answers' "http" lines). With
// --dump-dom the top document's markup is written to standard output
// after the run (and after FILE). Then FILE runs in
// the top page's realm as the run mode runs it. Exit status as the run mode's; 3 also when the page did not
// load or settle within --timeout seconds (default 60).
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/charset.h"
#include "engine/bindings/bindings.h"
#include "engine/base/status.h"
#include "engine/bindings/bindings_install.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/page_view.h"
#include "engine/layout/page_view_ops.h"
#include "engine/markup/attr_index.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/page_document.h"
#include "engine/markup/serialize.h"
#include "engine/core/frame_load.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"
#include "engine/script/script.h"
#include "engine/script/script_code.h"
#include "engine/script/script_codes.h"
#include "engine/script/script_compiler.h"
#include "engine/script/script_globals.h"
#include "engine/script/script_numbers.h"
#include "engine/script/script_registry.h"
#include "engine/script/script_scanner.h"
#include "engine/script/script_strings.h"
#include "support/fake_plugin_members.h"
#include "support/http_fetch.h"
#include "support/net_host.h"
#include "support/page_render.h"
#include "support/scripted_dialogs.h"
#include "support/test_host.h"
#include "qvjs_run.h"
#include "support/test_assembly.h"

namespace {

enum : int {
    EXIT_DONE = 0,
    EXIT_UNCAUGHT = 1,
    EXIT_USAGE = 2,
    EXIT_FATAL = 3,
};

constexpr long MAX_BUDGET_MS = 3600000;
constexpr long MAX_FILE_BYTES = 64L << 20;
constexpr size_t MAX_OPS_TOKENS = 3;
constexpr long MAX_TIMEOUT_S = 3600;
constexpr long DEFAULT_TIMEOUT_S = 60;
constexpr size_t PAGE_MAIN_BLOCK = 256u << 20;   // pages with boxes need room
constexpr int MAX_FRAME_DEPTH = 64;

enum class Mode { Run, Ops, Tokens, Code, Check, Each, Page };

struct Options {
    const char *charset = "UTF-8";
    long budget_ms = SCRIPT_DEFAULT_BUDGET_MS;
    long time_limit_ms = -1;    // --time-limit; -1: none for a file, the engine's default for a page
    long heap_limit_kb = 0;     // --heap-limit; 0: the machine's budget
    uint32_t realm_options = 0;
    bool gc_every = false;
    bool move_every = false;
    bool system_clock = false;  // the UTC time is the system's at start
    Mode mode = Mode::Run;
    const char *file = nullptr;
    const char *page_url = nullptr;  // --page
    long timeout_s = DEFAULT_TIMEOUT_S;
    struct Load {
        std::string target, from, address;
    };
    std::vector<Load> loads;         // --load
    std::vector<std::string> pending;  // --pending: frame documents not waited for
    const char *answers = nullptr;   // --answers FILE: the fake user interface's answers
    bool dump_dom = false;           // --dump-dom
    bool ask_http = false;           // --ask-http
    const char *fake_plugin = nullptr;   // --fake-plugin TYPE
    std::vector<const char *> more;  // --check, --each: the files after the first
};

int Usage()
{
    std::fputs("usage: qvjs [--charset NAME] [--budget MS] [--time-limit MS] [--heap-limit KB] [--compat] [--no-asi] [--gc-every] "
               "[--move-every] [--system-clock] [--ops | --tokens | --code] FILE\n"
               "       qvjs [--charset NAME] [--compat] [--no-asi] --check FILE...\n"
               "       qvjs [--charset NAME] [--budget MS] [--compat] [--no-asi] --each FILE...\n"
               "       qvjs [--budget MS] [--timeout S] --page URL [--pending URL]... "
               "[--load TARGET FROM ADDRESS]... [--answers FILE] [--ask-http] [--dump-dom] [FILE]\n"
               "       qvjs ... --page URL --fake-plugin TYPE ... [FILE]\n",
               stderr);
    return EXIT_USAGE;
}

// Parses argv; false on a usage error.
bool ParseOptions(int argc, char **argv, Options *o)
{
    bool mode_set = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto set_mode = [&](Mode m) {
            if (mode_set)
                return false;
            o->mode = m;
            mode_set = true;
            return true;
        };
        if (a == "--charset" && i + 1 < argc) {
            o->charset = argv[++i];
        } else if (a == "--budget" && i + 1 < argc) {
            char *end = nullptr;
            errno = 0;
            long ms = std::strtol(argv[++i], &end, 10);
            if (errno || !*argv[i] || *end || ms < 1 || ms > MAX_BUDGET_MS)
                return false;
            o->budget_ms = ms;
        } else if (a == "--time-limit" && i + 1 < argc) {
            char *end = nullptr;
            errno = 0;
            long ms = std::strtol(argv[++i], &end, 10);
            if (errno || !*argv[i] || *end || ms < 0 || ms > MAX_BUDGET_MS)
                return false;
            o->time_limit_ms = ms;
        } else if (a == "--heap-limit" && i + 1 < argc) {
            char *end = nullptr;
            errno = 0;
            long kb = std::strtol(argv[++i], &end, 10);
            if (errno || !*argv[i] || *end || kb < 1024)
                return false;
            o->heap_limit_kb = kb;
        } else if (a == "--timeout" && i + 1 < argc) {
            char *end = nullptr;
            errno = 0;
            long s = std::strtol(argv[++i], &end, 10);
            if (errno || !*argv[i] || *end || s < 1 || s > MAX_TIMEOUT_S)
                return false;
            o->timeout_s = s;
        } else if (a == "--page" && i + 1 < argc) {
            if (!set_mode(Mode::Page))
                return false;
            o->page_url = argv[++i];
        } else if (a == "--load" && i + 3 < argc) {
            o->loads.push_back({argv[i + 1], argv[i + 2], argv[i + 3]});
            i += 3;
        } else if (a == "--pending" && i + 1 < argc) {
            o->pending.push_back(argv[++i]);
        } else if (a == "--answers" && i + 1 < argc) {
            o->answers = argv[++i];
        } else if (a == "--fake-plugin" && i + 1 < argc) {
            o->fake_plugin = argv[++i];
        } else if (a == "--ask-http") {
            o->ask_http = true;
        } else if (a == "--dump-dom") {
            o->dump_dom = true;
        } else if (a == "--compat") {
            o->realm_options |= SCRIPT_REALM_COMPAT;
        } else if (a == "--no-asi") {
            o->realm_options |= SCRIPT_REALM_NO_ASI;
        } else if (a == "--gc-every") {
            o->gc_every = true;
        } else if (a == "--move-every") {
            o->move_every = true;
        } else if (a == "--system-clock") {
            o->system_clock = true;
        } else if (a == "--ops" || a == "--tokens" || a == "--code" || a == "--check" || a == "--each") {
            if (!set_mode(a == "--ops"      ? Mode::Ops
                          : a == "--tokens" ? Mode::Tokens
                          : a == "--code"   ? Mode::Code
                          : a == "--check"  ? Mode::Check
                                            : Mode::Each))
                return false;
        } else if (a.size() > 1 && a[0] == '-') {
            return false;
        } else if (!o->file) {
            o->file = argv[i];
        } else {
            o->more.push_back(argv[i]);
        }
    }
    if (o->mode == Mode::Page)
        return o->more.empty();
    if (!o->loads.empty() || !o->pending.empty() || o->fake_plugin)
        return false;
    return o->file != nullptr && (o->mode == Mode::Check || o->mode == Mode::Each || o->more.empty());
}

bool ReadFile(const char *path, std::string *out)
{
    FILE *f = std::fopen(path, "rb");
    if (!f)
        return false;
    char buffer[65536];
    size_t n;
    bool ok = true;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        out->append(buffer, n);
        if ((long)out->size() > MAX_FILE_BYTES) {
            ok = false;
            break;
        }
    }
    if (std::ferror(f))
        ok = false;
    std::fclose(f);
    return ok;
}

struct OpName {
    const char *text;
    int32_t code;
};
const OpName BinaryOps[] = {
    {"+", SC_ADD},       {"-", SC_SUB},          {"*", SC_MUL},         {"/", SC_DIV},
    {"%", SC_MOD},       {"<<", SC_SHL},         {">>", SC_SHR},        {">>>", SC_USHR},
    {"&", SC_BITAND},    {"|", SC_BITOR},        {"^", SC_BITXOR},      {"==", SC_EQ},
    {"!=", SC_NE},       {"===", SC_STRICT_EQ},  {"!==", SC_STRICT_NE}, {"<", SC_LESS},
    {">", SC_GREATER},   {"<=", SC_LESS_EQ},     {">=", SC_GREATER_EQ},
};
const OpName UnaryOps[] = {
    {"+", SC_PLUS}, {"-", SC_NEG}, {"~", SC_BITNOT}, {"!", SC_NOT}, {"void", SC_VOID},
};

int32_t FindOp(const OpName *table, size_t n, const std::string &text)
{
    for (size_t i = 0; i < n; i++)
        if (text == table[i].text)
            return table[i].code;
    return -1;
}

// Splits an --ops line into tokens; a quoted token keeps its quotes off
// and is marked. False on an unterminated quote or too many tokens.
struct Token {
    std::string text;
    bool quoted;
};
bool Tokenize(const std::string &line, std::vector<Token> *tokens)
{
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            i++;
            continue;
        }
        if (tokens->size() == MAX_OPS_TOKENS)
            return false;
        Token t{"", line[i] == '"'};
        if (t.quoted) {
            for (i++;; i++) {
                if (i >= line.size())
                    return false;
                if (line[i] == '"')
                    break;
                if (line[i] == '\\' && i + 1 < line.size())
                    i++;
                t.text += line[i];
            }
            i++;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
                t.text += line[i++];
        }
        tokens->push_back(t);
    }
    return true;
}

class Engine {
public:
    std::unique_ptr<ScriptEngine> engine = std::make_unique<ScriptEngine>();
    ScriptRealmHandle realm = nullptr;
    ScriptContextHandle ctx = nullptr;

    bool Start(const Options &o, CharsetId charset)
    {
        Script_RegisterClasses(engine.get());
        if (!Script_InternAtoms(engine.get()) || !Script_InitEngine(engine.get()))
            return false;
        engine->collect_every = o.gc_every;
        engine->slice_budget_ms = (int32_t)o.budget_ms;
        engine->run_time_limit_ms = o.time_limit_ms >= 0 ? (int32_t)o.time_limit_ms : 0;
        realm = Script_NewRealm(engine.get(), charset, o.realm_options);
        ctx = realm ? Script_NewContext(realm) : nullptr;
        if (!ctx || !Script_InitGlobals(realm, ctx))
            return false;
        // The run mode makes its own value stack.
        return o.mode == Mode::Run || o.mode == Mode::Each || Script_AllocStack(ctx);
    }
    ~Engine()
    {
        if (engine->initialised)
            Script_FreeEngine(engine.get());
        Script_ReleaseAtoms(engine.get());
    }
    // A literal as a value (with its own string reference); false when out of memory.
    bool Literal(const Token &t, ScriptValue *out)
    {
        if (!t.quoted) {
            if (t.text == "true" || t.text == "false") {
                *out = Script_Bool(t.text == "true");
                return true;
            }
            if (t.text == "null" || t.text == "undefined") {
                *out = t.text == "null" ? Script_Null() : Script_Undefined();
                return true;
            }
        }
        ScriptString s = Script_NewString(t.text.data(), (int32_t)t.text.size());
        if (!s)
            return false;
        ScriptValue text = Script_StringValue(s);
        if (t.quoted) {
            *out = text;
            return true;
        }
        Script_ToNumberValue(&text, realm, out);
        Script_ReleaseValue(&text);
        return true;
    }
};

const char *TypeName(const ScriptValue &v)
{
    if (Script_IsNumber(v))
        return "number";
    switch (v.type) {
    case SCRIPT_UNDEFINED:
        return "undefined";
    case SCRIPT_BOOLEAN:
        return "boolean";
    case SCRIPT_STRING:
    case SCRIPT_STRING2:
        return "string";
    default:
        return "object";
    }
}

std::string ValueText(const ScriptValue &v)
{
    if (v.type == SCRIPT_NEG_ZERO)
        return "-0";
    int32_t n = Script_ValueText(nullptr, &v);
    std::string text((size_t)n, '\0');
    n = Script_ValueText(text.data(), &v);
    text.resize((size_t)n);
    return text;
}

// One --ops line: the result line, or an error text.
bool RunOpsLine(Engine &e, const std::string &line, std::string *result)
{
    std::vector<Token> tokens;
    if (!Tokenize(line, &tokens) || tokens.size() < 2) {
        *result = "expected \"A OP B\" or \"OP A\"";
        return false;
    }
    bool binary = tokens.size() == 3;
    const Token &op = binary ? tokens[1] : tokens[0];
    int32_t code = op.quoted ? -1
                   : binary  ? FindOp(BinaryOps, std::size(BinaryOps), op.text)
                             : FindOp(UnaryOps, std::size(UnaryOps), op.text);
    if (code < 0) {
        *result = "unknown operator " + op.text;
        return false;
    }
    ScriptValue a = Script_Undefined(), b = Script_Undefined(), out = Script_Undefined();
    bool made = e.Literal(binary ? tokens[0] : tokens[1], &a) && (!binary || e.Literal(tokens[2], &b));
    bool done = made && (binary ? Script_BinaryOperation(e.ctx, code, &a, &b, &out)
                                : Script_UnaryOperation(code, &a, e.realm, &out));
    if (done)
        *result = std::string(TypeName(out)) + ":" + ValueText(out);
    else
        *result = made ? "the operation failed" : "out of memory";
    Script_ReleaseValue(&a);
    Script_ReleaseValue(&b);
    Script_ReleaseValue(&out);
    return done;
}

int RunOps(Engine &e, const std::string &text)
{
    size_t start = 0;
    for (int line_number = 1; start < text.size(); line_number++) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#')
            continue;
        std::string result;
        if (!RunOpsLine(e, line, &result)) {
            std::fprintf(stderr, "qvjs: line %d: %s\n", line_number, result.c_str());
            ScriptContext *context = (ScriptContext *)e.ctx->block;
            return Script_IsFault(context->error_state) ? EXIT_FATAL : EXIT_UNCAUGHT;
        }
        std::printf("%s\n", result.c_str());
    }
    return EXIT_DONE;
}

std::string QuotedBytes(const char *bytes, int32_t n)
{
    std::string out = "\"";
    for (int32_t i = 0; i < n; i++) {
        uint8_t c = (uint8_t)bytes[i];
        if (c == '\\' || c == '"') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
}

std::string TokenLine(const ScriptToken &t)
{
    int32_t n = 0;
    const char *name = Script_CodeName(t.type, &n);
    std::string line(name ? name : "?", (size_t)n);
    switch (t.type) {
    case SC_LINE: return line + " " + std::to_string(t.integer) + " " + std::to_string(t.index);
    case SC_LBRACE:
    case SC_RBRACE: return line + " " + std::to_string(t.index);
    case SCRIPT_STRING:
        return line + " " + QuotedBytes(Script_StringBytes(t.string), Script_StringLength(t.string));
    case SCRIPT_DOUBLE:
    case SCRIPT_INT:
    case SCRIPT_BOOLEAN:
    case SC_ID: {
        std::string text((size_t)Script_CodeText(nullptr, &t), '\0');
        text.resize((size_t)Script_CodeText(text.data(), &t));
        return line + " " + text;
    }
    default: return line;
    }
}

// The state after a failed tokenize or compile: its exit status, with the
// uncaught error (and its message when one was given) on standard error.
int ReportFailure(Engine &e, bool with_message)
{
    ScriptContext *context = (ScriptContext *)e.ctx->block;
    if (Script_IsFault(context->error_state)) {
        std::fprintf(stderr, "qvjs: %s\n", Status_Text(Script_FaultStatus(e.ctx)));
        return EXIT_FATAL;
    }
    std::string text = Qvjs_UncaughtText(e.ctx, context->completion);
    if (!with_message)
        text = text.substr(0, text.find(':'));
    std::fprintf(stderr, "uncaught: %s\n", text.c_str());
    return EXIT_UNCAUGHT;
}

int WriteOut(void *, const char *bytes, int32_t length)
{
    return std::fwrite(bytes, 1, (size_t)length, stdout) == (size_t)length;
}

int RunCode(Engine &e, const std::string &text)
{
    if (text.size() > (size_t)INT32_MAX)
        return EXIT_USAGE;
    HeapHandle code = Script_Compile(e.ctx, nullptr, 0, text.data(), (int32_t)text.size(), 1,
                                     CODE_KIND_SCRIPT, CODE_TOP_LEVEL);
    if (!code)
        return ReportFailure(e, true);
    int ok = CodeBlock_Disassemble(code, WriteOut, nullptr);
    CodeBlock_AddRef(code, -1);
    return ok ? EXIT_DONE : EXIT_FATAL;
}

int RunTokens(Engine &e, const std::string &text, CharsetId charset)
{
    if (text.size() > (size_t)INT32_MAX)
        return EXIT_USAGE;
    ScriptTokenArray array;
    if (!Script_Tokenize(e.ctx, &array, text.data(), (int32_t)text.size(), 1, charset))
        return ReportFailure(e, false);
    ArrayCursor cursor;
    int32_t count = Pow2Array_CursorBegin(&array.tokens, 0, &cursor);
    for (int32_t i = 0; i < count; i++) {
        const ScriptToken *t = (const ScriptToken *)Pow2Array_CursorSeek(&array.tokens, i, &cursor);
        std::printf("%s\n", TokenLine(*t).c_str());
    }
    if (cursor.page)
        Heap_Unlock(cursor.page);
    Script_FreeTokens(&array);
    return EXIT_DONE;
}

// Runs one file of --each in a fresh engine as the run mode does, print's
// output dropped: "STATUS<TAB>the first line of standard error".
std::string RunOneScript(const Options &o, CharsetId charset, const std::string &text)
{
    Engine e;
    if (!e.Start(o, charset))
        return std::to_string(EXIT_FATAL) + "\tfatal: out of memory";
    FILE *errors = std::tmpfile();
    FILE *sink = std::fopen("/dev/null", "w");
    if (!errors || !sink) {
        if (errors)
            std::fclose(errors);
        if (sink)
            std::fclose(sink);
        return std::to_string(EXIT_FATAL) + "\tfatal: no scratch file";
    }
    QvjsRunOptions run;
    run.budget_ms = (int32_t)o.budget_ms;
    run.out = sink;
    run.err = errors;
    int status = Qvjs_RunScript(e.ctx, text.data(), (int32_t)text.size(), run);
    char line[512] = "";
    std::rewind(errors);
    if (!std::fgets(line, sizeof line, errors))
        line[0] = 0;
    line[std::strcspn(line, "\r\n")] = 0;
    std::fclose(errors);
    std::fclose(sink);
    return std::to_string(status) + "\t" + line;
}

// --check and --each: each file in a fresh engine, one line a file on
// standard output, flushed at once so that a crash shows which file it was.
// --check: "FILE<TAB>compiled", "FILE<TAB>SyntaxError: MESSAGE", "FILE<TAB>out
// of memory"; --each: "FILE<TAB>STATUS<TAB>ERROR LINE" (STATUS the run
// mode's exit status). An unreadable file gives "FILE<TAB>unreadable".
int RunEach(const Options &o, CharsetId charset)
{
    std::vector<const char *> files{o.file};
    files.insert(files.end(), o.more.begin(), o.more.end());
    for (const char *file : files) {
        std::string text, verdict;
        if (!ReadFile(file, &text) || text.size() > (size_t)INT32_MAX) {
            verdict = "unreadable";
        } else if (o.mode == Mode::Each) {
            verdict = RunOneScript(o, charset, text);
        } else {
            Engine e;
            if (!e.Start(o, charset)) {
                verdict = "out of memory";
            } else if (HeapHandle code = Script_Compile(e.ctx, nullptr, 0, text.data(), (int32_t)text.size(), 1,
                                                        CODE_KIND_SCRIPT, CODE_TOP_LEVEL)) {
                CodeBlock_AddRef(code, -1);
                verdict = "compiled";
            } else {
                ScriptContext *context = (ScriptContext *)e.ctx->block;
                verdict = Script_IsFault(context->error_state) ? "out of memory"
                                                                     : Qvjs_UncaughtText(e.ctx, context->completion);
            }
        }
        std::printf("%s\t%s\n", file, verdict.c_str());
        std::fflush(stdout);
    }
    return EXIT_DONE;
}


// ---------------------------------------------------------------- --page

// $id(text): the wrapper of the first element whose id is text, found
// through the document's attribute index; null when there is none.
void IdNative(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *stack)
{
    ScriptString text = Script_ArgString(ctx, stack, 0);
    if (!text)
        return;  // a conversion call was started, or an error raised
    ScriptRealm *realm = (ScriptRealm *)((ScriptContext *)ctx->block)->realm->block;
    DocumentBinding *db = (DocumentBinding *)realm->host_data;
    PageDocument *document = db && db->frame ? db->frame->documents.current : nullptr;
    ScriptValue v = Script_Null();
    if (document) {
        DocumentTree *tree = &document->tree;
        Heap_Lock(text);
        IndexValue *value = AttrIndex_LookupExact(tree, 0, Script_StringBytes(text), Script_StringLength(text));
        Heap_Unlock(text);
        void *element = nullptr;
        if (value)
            (void)AttrIndex_FindNext(tree, value, 1, nullptr, nullptr, SCOPE_ANY, ATTR_CLASS_ID, 0, &element);
        if (element && !DomBind_WrapDocumentNode(db->binding, ctx, db->window_record, element, 0, IFACE_NONE, &v))
            return;  // out of memory, set on the context
    }
    Script_SetResult(ctx, &v);
}

const ScriptNativeDescriptor kId = {"$id", IdNative, 1, nullptr};

// Child frames $frame walks at most (a bound on a hostile page's frames).
constexpr int32_t FRAME_INDEX_MAX = 1 << 16;

// $frame(i): the window of the view's i-th child frame (from 0) as this
// view sees it; undefined when there is none.
void FrameNative(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *stack)
{
    ScriptValue number;
    if (!Script_ArgNumber(ctx, stack, 0, &number))
        return;  // a conversion call was started, or an error raised
    ScriptRealm *realm = (ScriptRealm *)((ScriptContext *)ctx->block)->realm->block;
    int32_t index = Script_ToInt32(&number, ((ScriptContext *)ctx->block)->realm);
    DocumentBinding *db = (DocumentBinding *)realm->host_data;
    DocumentFrame *child = db && db->frame && index >= 0 && index < FRAME_INDEX_MAX ? db->frame->first_child : nullptr;
    for (int32_t i = 0; child && i < index; i++)
        child = child->next_sibling;
    ScriptValue v = Script_Undefined();
    if (child && !DomBind_WindowObject(db, ctx, 0, &v, child, 0))
        return;  // out of memory, set on the context
    Script_SetResult(ctx, &v);
}

const ScriptNativeDescriptor kFrame = {"$frame", FrameNative, 1, nullptr};

// The realm options --compat gives page views.
uint32_t g_page_realm_options = 0;

// The plug-in --fake-plugin installs, or null.
FakePluginMembers *g_fake_plugin = nullptr;

// $pluginGone(): the fake plug-in's instance goes away.
void PluginGoneNative(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *)
{
    if (g_fake_plugin)
        g_fake_plugin->Gone(((ScriptContext *)ctx->block)->engine);
    ScriptValue v = Script_Undefined();
    Script_SetResult(ctx, &v);
}

const ScriptNativeDescriptor kPluginGone = {"$pluginGone", PluginGoneNative, 0, nullptr};

void PrintScriptStopped(DocumentFrame *, int32_t status)
{
    std::fprintf(stderr, "page %s\n", Status_Text(status));
}

// A view's realm is made: print and $id go on its window object before
// any of its scripts runs.
void DefinePageFunctions(ScriptAdapterInstance *in)
{
    ScriptContextHandle ctx = Script_NewContext(in->realm);
    if (!ctx)
        return;
    if (Script_AllocStack(ctx) && Qvjs_DefinePrint(ctx)) {
        ScriptEngine *engine = ((ScriptContext *)ctx->block)->engine;
        // The realm's record moves as allocations go: read it afresh each time.
        auto realm = [in] { return (ScriptRealm *)in->realm->block; };
        int32_t id = Script_NewNativeFunction(ctx, realm()->holder, SCRIPT_GEN_OLD, 0, 0, &kId, 0);
        realm()->options |= g_page_realm_options;
        if (id) {
            ScriptValue v = Script_ObjectValue(engine, id);
            (void)Script_PutPropertyByName(ctx, realm()->global, "$id", 3, &v, SCRIPT_ATTR_HIDDEN);
            Script_RefObject(engine, id, -1);
        }
        int32_t frame = Script_NewNativeFunction(ctx, realm()->holder, SCRIPT_GEN_OLD, 0, 0, &kFrame, 0);
        if (frame) {
            ScriptValue v = Script_ObjectValue(engine, frame);
            (void)Script_PutPropertyByName(ctx, realm()->global, "$frame", 6, &v, SCRIPT_ATTR_HIDDEN);
            Script_RefObject(engine, frame, -1);
        }
        int32_t gone = g_fake_plugin ? Script_NewNativeFunction(ctx, realm()->holder, SCRIPT_GEN_OLD, 0, 0,
                                                                &kPluginGone, 0)
                                     : 0;
        if (gone) {
            ScriptValue v = Script_ObjectValue(engine, gone);
            (void)Script_PutPropertyByName(ctx, realm()->global, "$pluginGone", 11, &v, SCRIPT_ATTR_HIDDEN);
            Script_RefObject(engine, gone, -1);
        }
    }
    Script_FreeStack(ctx);
    Script_FreeContext(ctx);
}

// Whether the frame's load in progress is of a document named by --pending.
bool LoadIsPending(const DocumentFrame *frame, const std::vector<std::string> &pending)
{
    const LoadHandle *load = frame->current_load;
    Atom url = load && load->job ? load->job->url : nullptr;
    if (!url)
        return false;
    for (const std::string &p : pending)
        if ((size_t)Atom_Length(url) == p.size() && std::memcmp(Atom_Text(url), p.data(), p.size()) == 0)
            return true;
    return false;
}

// Whether any frame of the window still has script jobs, page events,
// document work or loads (other than pending ones, counted into
// *pending_loads); frames deeper than the bound count as busy.
bool FramesBusy(DocumentFrame *frame, int depth, const std::vector<std::string> &pending, int64_t *pending_loads)
{
    if (depth > MAX_FRAME_DEPTH)
        return true;
    for (; frame; frame = frame->next_sibling) {
        PageView *view = &frame->page_view;
        if (view->page_events && PageList_First(view, view->page_events))
            return true;
        // Markup a handler inserted, a deferred completion or collected
        // writes: the document's or the page maker's next steps still
        // change the tree.
        const PageDocument *document = frame->documents.current;
        if (document && (document->flags & (PD_FRAGMENT | PD_DEFERRED | PD_COLLECTED)))
            return true;
        if (view->run_active)
            return true;
        // A document whose "load" waits for its images or frames (a run
        // that holds a document back never sees its parents' loads).
        if (pending.empty() && (view->flags & VIEW_ACTIVE) &&
            (view->flags & (VIEW_LOAD_END | VIEW_LOAD_POSTED)) == VIEW_LOAD_END)
            return true;
        if (frame->current_load) {
            if (!LoadIsPending(frame, pending))
                return true;
            (*pending_loads)++;
        }
        if (FramesBusy(frame->first_child, depth + 1, pending, pending_loads))
            return true;
    }
    return false;
}

// Whether a frame's script view (or one below it) still has host tasks.
bool TasksLeft(DocumentFrame *frame, int depth)
{
    if (depth > MAX_FRAME_DEPTH)
        return true;
    for (; frame; frame = frame->next_sibling) {
        PageModuleSlot *slot = PageView_GetModule(&frame->page_view, PAGE_MODULE_SCRIPT, 0);
        ScriptAdapterInstance *in = slot ? (ScriptAdapterInstance *)slot->instance : nullptr;
        if (in && in->realm && DomBind_TaskCount(&in->db) > 0)
            return true;
        if (TasksLeft(frame->first_child, depth + 1))
            return true;
    }
    return false;
}

// The window is idle: no jobs, no loads but the pending frames', no window
// timer of the engine and no host task.
bool WindowIdle(BrowserWindow *window, const std::vector<std::string> &pending)
{
    int64_t pending_loads = 0;
    if (FramesBusy(window->top_frame, 0, pending, &pending_loads) || window->all_loads > pending_loads)
        return false;
    DocumentFrame *top = window->top_frame;
    PageModuleSlot *slot = top ? PageView_GetModule(&top->page_view, PAGE_MODULE_SCRIPT, 0) : nullptr;
    ScriptAdapterInstance *in = slot ? (ScriptAdapterInstance *)slot->instance : nullptr;
    if (in && in->adapter && in->adapter->binding.timer_count > 0)
        return false;
    return !TasksLeft(top, 0);
}

// Writes the top document's markup to standard output: 1, 0 when it could not be made.
int DumpDom(DocumentFrame *top)
{
    PageDocument *document = top ? top->documents.current : nullptr;
    if (!document)
        return 0;
    HandleString text = nullptr;
    if (Markup_SerializeHtml(&document->tree, document->tree.heap.root, 0, &text) != 0 || !text)
        return 0;
    const char *bytes = (const char *)Heap_Lock(text);
    std::fwrite(bytes, 1, std::strlen(bytes), stdout);
    std::fputc('\n', stdout);
    Heap_Unlock(text);
    Heap_FreeHandleAndBlock(text);
    return 1;
}

// The frame named name under frame (itself included), depth first; "top"
// names the top frame.
DocumentFrame *FindFrame(DocumentFrame *frame, const std::string &name, int depth)
{
    if (depth > MAX_FRAME_DEPTH)
        return nullptr;
    if (depth == 0 && name == "top")
        return frame;
    for (; frame; frame = frame->next_sibling) {
        if (frame->name && (size_t)Atom_Length(frame->name) == name.size() &&
            std::memcmp(Atom_Text(frame->name), name.data(), name.size()) == 0)
            return frame;
        if (DocumentFrame *found = FindFrame(frame->first_child, name, depth + 1))
            return found;
    }
    return nullptr;
}

// One --load: the request a followed link with a target makes -> 1, 0
// when the request could not be made.
int RequestLoad(EngineContext *ctx, DocumentFrame *into, DocumentFrame *from, const std::string &address)
{
    ResourceLoader *loader = into->frame_class && into->frame_class->loader ? into->frame_class->loader : &ctx->loader;
    const LoadHandle *load = from ? from->document_load : nullptr;
    Atom page = load && load->job ? load->job->url : nullptr;
    LoadRequest request;
    std::memset(&request, 0, sizeof request);
    if (Loader_CreateRequestFromText(&request, loader, 0, METHOD_GET, page, page, address.data(),
                                     (int32_t)address.size(), CHARSET_UTF8, from ? from->document_load : nullptr) != 0) {
        Loader_ReleaseRequest(&request);
        return 0;
    }
    OriginRecord origin;
    OriginRecord_Copy(&origin, nullptr);
    return Frame_RequestLoad(into, from, &request, 0, from ? &origin : nullptr);
}

int RunPage(const Options &o, const std::string &text)
{
    if (text.size() > (size_t)INT32_MAX)
        return EXIT_USAGE;
    ScriptedDialogs ui;
    if (o.answers) {
        std::string answers, error;
        if (!ReadFile(o.answers, &answers)) {
            std::fprintf(stderr, "qvjs: cannot read %s\n", o.answers);
            return EXIT_USAGE;
        }
        if (!ScriptedDialogs_Parse(answers, &ui, &error)) {
            std::fprintf(stderr, "qvjs: %s: %s\n", o.answers, error.c_str());
            return EXIT_USAGE;
        }
    }
    std::unique_ptr<FakePluginMembers> fake;   // outlives the page (declared before it)
    if (o.fake_plugin) {
        fake = std::make_unique<FakePluginMembers>(o.fake_plugin);
        g_fake_plugin = fake.get();
    }
    struct FakeOff {
        ~FakeOff() { g_fake_plugin = nullptr; }
    } fake_off;
    PageRender r;
    PageRenderOptions options;
    options.timeout_ms = (int)(o.timeout_s * 1000);
    if (o.time_limit_ms >= 0)
        options.settings.push_back({SET_SCRIPT_TIME_LIMIT, (int32_t)o.time_limit_ms});
    options.on_request = [&](EngineRequest *q) { return ui.Handle(PageRender_Context(&r), q); };
    if (o.ask_http)
        options.prepare_window = [](BrowserWindow *window) { window->settings[WS_OPTIONS_A] |= XHR_FRAME_ASK_HTTP; };
    if (!o.pending.empty())   // the window's loads do not end while a frame's document is held
        options.loaded = [](DocumentFrame *top) {
            return top->documents.current && (top->documents.current->flags & PD_FINISHED);
        };
    std::string url = PageRender_Url(o.page_url);
    if (!PageRender_Load(&r, url, options)) {
        std::fprintf(stderr, "qvjs: %s: %s\n", o.page_url, r.error.c_str());
        return EXIT_FATAL;
    }
    EngineContext *context = PageRender_Context(&r);
    BrowserWindow *window = PageRender_Window(&r);
    auto answer = [&](EngineRequest *q) {
        if (!ui.Handle(context, q))
            EngineContext_AnswerDefault(context, q);
    };
    bool idle = EngineContext_RunUntil(context, answer,
                                       [&] { return WindowIdle(window, o.pending); },
                                       options.timeout_ms);
    if (!idle) {
        std::fprintf(stderr, "qvjs: %s: the page's jobs did not end\n", o.page_url);
        return EXIT_FATAL;
    }
    auto run_until_idle = [&] {
        return EngineContext_RunUntil(context, answer,
                                      [&] { return WindowIdle(window, o.pending); },
                                      options.timeout_ms);
    };
    for (const Options::Load &l : o.loads) {
        DocumentFrame *into = FindFrame(window->top_frame, l.target, 0);
        DocumentFrame *from = l.from == "-" ? nullptr : FindFrame(window->top_frame, l.from, 0);
        if (!into || (!from && l.from != "-")) {
            std::fprintf(stderr, "qvjs: --load: no frame named %s\n", into ? l.from.c_str() : l.target.c_str());
            return EXIT_USAGE;
        }
        if (!RequestLoad(context, into, from, l.address))
            std::fprintf(stderr, "qvjs: --load %s: the request was not made\n", l.address.c_str());
        if (!run_until_idle()) {
            std::fprintf(stderr, "qvjs: %s: the page's jobs did not end\n", l.address.c_str());
            return EXIT_FATAL;
        }
    }
    DocumentFrame *top = PageRender_Frame(&r);
    PageModuleSlot *slot = top ? PageView_GetModule(&top->page_view, PAGE_MODULE_SCRIPT, 0) : nullptr;
    ScriptAdapterInstance *in = slot ? (ScriptAdapterInstance *)slot->instance : nullptr;
    if (!in || !in->realm) {
        std::fprintf(stderr, "qvjs: %s: the page has no script realm\n", o.page_url);
        return EXIT_FATAL;
    }
    int status = EXIT_DONE;
    if (o.file) {
        QvjsRunOptions run;
        run.budget_ms = (int32_t)o.budget_ms;
        run.gc_every = o.gc_every;
        run.between_slices = [&] {
            int passes = 0;
            (void)EngineContext_RunUntil(context, answer, [&] { return passes++ > 0; }, options.timeout_ms);
        };
        ScriptContextHandle ctx = Script_NewContext(in->realm);
        status = Qvjs_RunScript(ctx, text.data(), (int32_t)text.size(), run);
        if (ctx)
            Script_FreeContext(ctx);
    }
    if (o.dump_dom && !DumpDom(PageRender_Frame(&r)) && status == EXIT_DONE)
        status = EXIT_FATAL;
    ui.ReleaseHeld(context);
    if (fake) {
        // The method functions the page read go before the page closes.
        ScriptContextHandle ctx = Script_NewContext(in->realm);
        if (ctx) {
            fake->Release(((ScriptContext *)ctx->block)->engine);
            Script_FreeContext(ctx);
        }
    }
    return status;
}

}  // namespace

int main(int argc, char **argv)
{
    Options o;
    if (!ParseOptions(argc, argv, &o))
        return Usage();
    const CharsetDescriptor *charset = Charset_FindByName(o.charset, (int32_t)std::strlen(o.charset));
    if (!charset) {
        std::fprintf(stderr, "qvjs: unknown charset \"%s\"\n", o.charset);
        return EXIT_USAGE;
    }
    std::string text;
    if (o.mode != Mode::Check && o.mode != Mode::Each && o.file && !ReadFile(o.file, &text)) {
        std::fprintf(stderr, "qvjs: cannot read %s\n", o.file);
        return EXIT_USAGE;
    }
    // The host's start sets TZ to its own zone: the caller's is read first.
    const char *caller_zone = std::getenv("TZ");
    std::string zone = caller_zone ? caller_zone : "";
    // The heap has the browser's budget on this machine, as a page has.
    TestHostOptions host;
    if (o.mode == Mode::Page) {
        host.main_block = PAGE_MAIN_BLOCK;
        host.scripts = true;
    }
    TestHost_UseMachineMemory(&host, o.heap_limit_kb);
    if (!TestHost_Start(host)) {
        std::fputs("qvjs: the test host did not start\n", stderr);
        return EXIT_FATAL;
    }
    if (!zone.empty())
        TestHost_SetTimeZone(zone.c_str());
    if (o.system_clock)
        TestHost_SetUtcMs(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count());
    HeapDebugMoveAll = o.move_every ? 1 : 0;
    int status;
    if (o.mode == Mode::Page) {
        NetHost_Start();
        if (!TestHost_Assemble(ASSEMBLY_NO_WINDOW))
            return EXIT_FATAL;
        Bindings_ViewStarted = DefinePageFunctions;
        Bindings_ScriptStopped = PrintScriptStopped;
        g_page_realm_options = o.realm_options & SCRIPT_REALM_COMPAT;
        status = RunPage(o, text);
        Bindings_ViewStarted = nullptr;
        Bindings_ScriptStopped = nullptr;
        NetHost_Stop();
    } else if (o.mode == Mode::Check || o.mode == Mode::Each) {
        status = RunEach(o, CharsetDescriptor_Id(charset));
    } else {
        Engine e;
        if (!e.Start(o, CharsetDescriptor_Id(charset))) {
            std::fputs("qvjs: out of memory\n", stderr);
            status = EXIT_FATAL;
        } else {
            QvjsRunOptions run;
            run.budget_ms = (int32_t)o.budget_ms;
            run.gc_every = o.gc_every;
            status = o.mode == Mode::Run      ? Qvjs_RunScript(e.ctx, text.data(), (int32_t)text.size(), run)
                     : o.mode == Mode::Ops    ? RunOps(e, text)
                     : o.mode == Mode::Tokens ? RunTokens(e, text, CharsetDescriptor_Id(charset))
                                              : RunCode(e, text);
        }
    }
    HeapDebugMoveAll = 0;
    std::fflush(stdout);
    if (!TestHost_Stop() && status == EXIT_DONE)
        status = EXIT_FATAL;
    return status;
}
