// scripted_dialogs.h: a fake user interface that answers the script
// requests (alert 11, confirm 12, prompt 13, script HTTP permission 14,
// open 15, close 16) as a script of answers says, and records what each
// request asked.
//
// Answers are taken in order; each names the kind it answers. A request
// whose kind differs from the next answer's, or that comes when no answer
// is left, gets the request's preset answer. An answer marked `hold` is
// not given at once: the request is kept until AnswerHeld.
//
// The text form (qvjs --answers FILE), one answer a line, '#' comments:
//   alert                 dismiss an alert
//   confirm yes|no
//   prompt TEXT           accept with TEXT (the rest of the line, may be empty)
//   prompt-cancel
//   http yes|no           a script's HTTP request
//   open yes|no           a window a script opens (yes: the window open_window makes;
//                         without that hook no window is made and both answer none)
//   close yes|no
//   hold KIND-LINE        the same answer, held until the test gives it
//
//   ScriptedDialogs ui;
//   ScriptedDialogs_Parse("confirm yes\nprompt-cancel\n", &ui, &error);
//   ... handle = [&](EngineRequest *r) { if (!ui.Handle(ctx, r)) EngineContext_AnswerDefault(ctx, r); }
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

struct DocumentFrame;
struct EngineContext;
struct EngineRequest;

struct ScriptedDialogs {
    struct Answer {
        int32_t kind = 0;          // 11 to 16
        bool yes = true;           // confirm, http, open, close; prompt: accepted
        std::string text;          // prompt: the text typed
        bool hold = false;
    };
    struct Seen {
        int32_t kind = 0;
        std::string message;       // kinds 11 to 13: the message; kind 15: the URL to load ("" none)
        std::string second;        // kind 12: the second text; kind 13: the default text
        bool answered = false;
    };
    std::deque<Answer> answers;
    std::vector<Seen> seen;
    std::vector<EngineRequest *> held;
    std::vector<Answer> held_answers;
    // Makes the window an accepted open gets: its top frame, which the
    // request's load goes into (null: no window).
    std::function<DocumentFrame *(EngineContext *ctx)> open_window;

    // Answers a request of kinds 11 to 16 (or keeps it): true; false for
    // any other kind (the caller answers it).
    bool Handle(EngineContext *ctx, EngineRequest *request);
    // Gives the oldest held request its answer: false when none is held.
    bool AnswerHeld(EngineContext *ctx);
    // Completes every held request with its preset answer (at the end of a test).
    void ReleaseHeld(EngineContext *ctx);
};

// Reads the text form into ui->answers: true, or false with the line's fault.
bool ScriptedDialogs_Parse(const std::string &text, ScriptedDialogs *ui, std::string *error);
