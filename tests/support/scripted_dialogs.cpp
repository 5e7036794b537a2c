// scripted_dialogs.cpp: the scripted answers of the script requests.
#include "support/scripted_dialogs.h"

#include <sstream>

#include "engine/base/strings.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/net/load_request.h"

namespace {

// Plays the user's side of script dialogs from a queue of prepared answers. Handle notes what a
// request asks, then compares its kind with the front of the queue and either completes it or
// parks it. AnswerHeld and ReleaseHeld finish parked requests through the same completion step.
// The lists held and held_answers run in parallel, so an entry added to or taken from one must be
// matched in the other.
enum : int32_t { FIRST_KIND = REQUEST_SCRIPT_ALERT, LAST_KIND = REQUEST_CLOSE_WINDOW };

// Copies the bytes while the handle is locked, because the pointer is not used past the unlock. A
// zero handle reads as an empty text.
std::string text_of(intptr_t handle)
{
    if (!handle)
        return "";
    HandleString s = (HandleString)handle;
    const char *bytes = (const char *)Heap_Lock(s);
    std::string out(bytes, (size_t)Str_Length(bytes));
    Heap_Unlock(s);
    return out;
}

// Starts from the request's preset answer and changes it only when a scripted answer is given, so
// a null one means the preset. A prompt's text is passed by pointer, so the answer must live until
// Request_Complete returns.
void complete(EngineContext *ctx, EngineRequest *r, const ScriptedDialogs::Answer *a,
              const std::function<DocumentFrame *(EngineContext *)> &open_window)
{
    RequestAnswer answer = {};
    Request_DefaultAnswer(&answer, r);
    if (a) {
        answer.answer = a->yes ? 1 : 0;
        if (r->kind == REQUEST_SCRIPT_PROMPT)
            RequestAnswer_Prompt(&answer, r)->text = a->yes ? a->text.c_str() : nullptr;
        if (r->kind == REQUEST_OPEN_WINDOW) {
            // The new window's top frame and leave to load into it; without
            // a window maker no frame is given and the load goes nowhere.
            DocumentFrame *frame = a->yes && open_window ? open_window(ctx) : nullptr;
            // Replaces the plain yes or no set above: a yes whose hook makes no frame still
            // answers 0.
            answer.answer = frame ? 1 : 0;
            *RequestAnswer_OpenWindow(&answer, r) = {frame, frame ? 1 : 0};
        }
    }
    (void)Request_Complete(ctx, r, &answer);
}

}  // namespace

bool ScriptedDialogs::Handle(EngineContext *ctx, EngineRequest *r)
{
    if (r->kind < FIRST_KIND || r->kind > LAST_KIND)
        return false;
    Seen s;
    s.kind = r->kind;
    // The range check has already ruled out lower kinds, so this leaves alert, confirm and prompt,
    // which share one argument record.
    if (r->kind <= REQUEST_SCRIPT_PROMPT) {
        s.message = text_of((intptr_t)Request_ScriptDialogArgs(r)->texts[0]);
        s.second = text_of((intptr_t)Request_ScriptDialogArgs(r)->texts[1]);
    } else if (r->kind == REQUEST_OPEN_WINDOW && Request_OpenWindowArgs(r)->has_load) {
        const LoadRequest *load = (const LoadRequest *)(const void *)&Request_OpenWindowArgs(r)->request;
        if (load->url)
            s.message.assign(Atom_Text(load->url), (size_t)Atom_Length(load->url));
    }
    // Only the front answer is compared. With confirm queued, an alert gets its preset answer and
    // confirm stays in front for a later request.
    const Answer *a = !answers.empty() && answers.front().kind == r->kind ? &answers.front() : nullptr;
    if (a && a->hold) {
        s.answered = false;
        seen.push_back(s);
        held.push_back(r);
        // The answer is copied before the pop, which destroys the element it is read from.
        held_answers.push_back(*a);
        answers.pop_front();
        return true;
    }
    s.answered = true;
    seen.push_back(s);
    // The copy outlives the pop below. Popping before completing means that a request arriving
    // during completion meets the next answer.
    Answer copy = a ? *a : Answer{};
    if (a)
        answers.pop_front();
    complete(ctx, r, a ? &copy : nullptr, open_window);
    return true;
}

// Takes the oldest request and its answer off both lists before completing it, so the lists
// already agree if completion leads back here.
bool ScriptedDialogs::AnswerHeld(EngineContext *ctx)
{
    if (held.empty())
        return false;
    EngineRequest *r = held.front();
    Answer a = held_answers.front();
    held.erase(held.begin());
    held_answers.erase(held_answers.begin());
    complete(ctx, r, &a, open_window);
    return true;
}

// Passing no answer selects the presets, so the scripted held answers are dropped and open_window
// is not called.
void ScriptedDialogs::ReleaseHeld(EngineContext *ctx)
{
    for (EngineRequest *r : held)
        complete(ctx, r, nullptr, open_window);
    held.clear();
    held_answers.clear();
}

// Appends to the answers already queued and stops at the first bad line, leaving the answers of
// earlier lines in place.
bool ScriptedDialogs_Parse(const std::string &text, ScriptedDialogs *ui, std::string *error)
{
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        number++;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        ScriptedDialogs::Answer a;
        // The prefix is taken off once, so "hold hold alert" is refused with the second "hold" as
        // an unknown word.
        if (line.rfind("hold ", 0) == 0) {
            a.hold = true;
            line = line.substr(5);
        }
        // Without a space, find gives npos and the whole line becomes the word. "prompt Hello
        // there" splits into "prompt" and "Hello there".
        std::string word = line.substr(0, line.find(' '));
        std::string rest = line.size() > word.size() ? line.substr(word.size() + 1) : "";
        auto yes_no = [&](int32_t kind) {
            a.kind = kind;
            if (rest != "yes" && rest != "no")
                return false;
            a.yes = rest == "yes";
            return true;
        };
        bool ok = true;
        if (word == "alert" && rest.empty())
            a.kind = REQUEST_SCRIPT_ALERT;
        else if (word == "confirm")
            ok = yes_no(REQUEST_SCRIPT_CONFIRM);
        else if (word == "prompt")
            a.kind = REQUEST_SCRIPT_PROMPT, a.text = rest;
        else if (word == "prompt-cancel" && rest.empty())
            a.kind = REQUEST_SCRIPT_PROMPT, a.yes = false;
        else if (word == "http")
            ok = yes_no(REQUEST_SCRIPT_HTTP);
        else if (word == "open")
            ok = yes_no(REQUEST_OPEN_WINDOW);
        else if (word == "close")
            ok = yes_no(REQUEST_CLOSE_WINDOW);
        else
            ok = false;
        if (!ok) {
            *error = "line " + std::to_string(number) + ": " + line;
            return false;
        }
        ui->answers.push_back(a);
    }
    return true;
}
