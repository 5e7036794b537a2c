// script_scanner_fuzz.cpp: the scanner over any bytes in any charset.
//
// Input: a charset byte, then the source. Every input ends in a token array
// (every token a code the scanner makes, line numbers rising) or a failure
// in the exception or out-of-memory state with the array freed; the host
// checks the heap after each input.
#include <memory>

#include "engine/base/list_pool.h"
#include "engine/script/script.h"
#include "engine/script/script_codes.h"
#include "engine/script/script_scanner.h"
#include "fuzz_host.h"

namespace {

const char *ErrorName(ScriptEngine *, int32_t) { return "Error"; }

// Thrown errors as inert objects of the error class (the error
// constructors come later).
int32_t MakeError(ScriptContextHandle ctx, int32_t, const char *, int32_t, int32_t)
{
    static const ScriptClass cls = [] {
        ScriptClass c = ScriptInertClass;
        c.id = SCRIPT_CLASS_ERROR;
        c.name = ErrorName;
        return c;
    }();
    ScriptEngine *engine = ((ScriptContext *)ctx->block)->engine;
    int32_t obj = Script_AllocObject(engine, SCRIPT_GEN_YOUNG);
    if (obj)
        Script_SetClass(engine, obj, &cls);
    return obj;
}

bool MadeByScanner(int32_t code)
{
    return (code >= SCRIPT_NAN && code <= SCRIPT_NEG_ZERO) || code == SCRIPT_NULL ||
           code == SCRIPT_BOOLEAN || code == SCRIPT_STRING || code == SCRIPT_OBJECT /* a regular expression */ ||
           code == SC_ID || code == SC_LINE ||
           (code >= SCRIPT_KEYWORD_FIRST && code <= SCRIPT_PUNCTUATOR_LAST && code != SC_KW_FALSE &&
            code != SC_KW_TRUE && code != SC_KW_NULL && code != SC_KW_UNDEFINED &&
            code != SC_BLOCK_COMMENT && code != SC_LINE_COMMENT && code != SC_HTML_COMMENT);
}

void Scan(ScriptContextHandle ctx, const std::string &text, CharsetId charset)
{
    ScriptTokenArray array;
    if (!Script_Tokenize(ctx, &array, text.data(), (int32_t)text.size(), 1, charset)) {
        int32_t state = ((ScriptContext *)ctx->block)->error_state;
        FUZZ_CHECK(state != SCRIPT_STATE_NORMAL);
        FUZZ_CHECK(array.tokens.mark == -1);
        return;
    }
    ArrayCursor cursor;
    int32_t count = Pow2Array_CursorBegin(&array.tokens, 0, &cursor);
    FUZZ_CHECK(count >= 1);
    int32_t line = 0, offset = -1;
    for (int32_t i = 0; i < count; i++) {
        const ScriptToken *t = (const ScriptToken *)Pow2Array_CursorSeek(&array.tokens, i, &cursor);
        FUZZ_CHECK(MadeByScanner(t->type));
        if (t->type == SC_LINE) {
            FUZZ_CHECK(t->integer > line && t->index > offset && t->index <= (int32_t)text.size());
            line = t->integer;
            offset = t->index;
        }
    }
    Heap_Unlock(cursor.page);
    Script_FreeTokens(&array);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    FuzzHost_Run([&] {
        FuzzInput in{data, size};
        CharsetId charset = (CharsetId)in.Below(CHARSET_COUNT + 1);
        std::string text = in.Rest();
        auto engine = std::make_unique<ScriptEngine>();
        if (!Script_InternAtoms(engine.get()))
            return;
        if (Script_InitEngine(engine.get())) {
            engine->make_error = MakeError;
            ScriptRealmHandle realm = Script_NewRealm(engine.get(), charset, 0);
            ScriptContextHandle ctx = realm ? Script_NewContext(realm) : nullptr;
            if (ctx) {
                Scan(ctx, text, charset);
                Script_FreeContext(ctx);
            }
            Script_FreeEngine(engine.get());   // every object through its finalizer, then the realms
        }
        Script_ReleaseAtoms(engine.get());
    });
    return 0;
}
