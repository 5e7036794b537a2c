// recording_builder.h: a document builder that keeps what it is given.
//
// RecordingBuilder is a DocumentBuilder with every common slot filled: it
// records each slot call (by name, in order), keeps for each build the
// text fed to it with the source position of every feed, and answers as
// the test scripts it. Bound (as a display handler) to text/html in an
// engine context's content registry, it is the builder of the frames'
// page documents; a test can also begin sessions over it directly.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/engine_context.h"
#include "engine/markup/page_document.h"

struct RecordedFeed {
    int32_t position;         // the tree's source-position base when the feed began
    std::string text;         // the bytes taken
    CharsetId charset;
    int ended;
};

struct RecordedDocument {
    DocumentFrame *frame = nullptr;
    ParseSession *session = nullptr;   // while the build is bound
    std::string url;          // the load's URL when the build started
    std::string bytes;        // every byte taken, in order
    std::vector<RecordedFeed> feeds;
    int writes = 0;           // feeds with bytes
    bool continued = false;   // started by a continued begin
    bool finished = false;    // the body ended (step) or finish was called
    bool closed = false;      // end was called
    CharsetId charset = -1;   // the session's charset at the first feed
};

struct RecordingBuilder {
    DocumentBuilder builder;
    int32_t step_budget = -1;
    std::vector<std::unique_ptr<RecordedDocument>> documents;   // in the order started
    std::vector<std::string> calls;                             // slot names in call order (not step)
    int steps = 0;
    // Scripted answers.
    bool refuse_open = false;          // start answers 0
    bool raw = true;                   // read the body's bytes unconverted (false: as text)
    int32_t take_limit = -1;           // feed takes at most this many bytes (-1 all)
    int32_t feed_status = 0;           // non-zero: feed answers it
    int32_t complete_deferred_answer = 0;
    int32_t check_answer = 0;          // checkNode
    int32_t edit_answer = 0;           // non-zero: insertNodes, removeNode, replaceNodes answer it unchanged
    bool edit_slots = true;            // false: the tree-editing request slots stay empty
    std::string fragment_text;         // fed to the pending fragment
    DocumentTypeRecord hook{};         // what hookFactory returns when give_hook
    bool give_hook = false;
    // Called with the frame when a build starts in a frame (as the element
    // handling would, e.g. to set the frame's refresh), or empty.
    std::function<void(DocumentFrame *)> on_open;
    // Called by completeDeferred with the session, or empty.
    std::function<void(ParseSession *)> on_complete_deferred;
};

// Without a frame the builder carries the tree edits: the request slots
// link at once (PageDoc_InsertRun, PageDoc_RemoveRun); createElement makes
// a dynamic element; attributeChanging gives id, name and class their
// index classes 1, 2, 4; a fragment becomes <f> with the fed text in it.
// Fills the builder's common part over the context and its slots.
void RecordingBuilder_Init(RecordingBuilder *recorder, EngineContext *ctx);
// RecordingBuilder_Init, then binds the builder to text/html and installs
// the frame hooks in the context's content registry. 1, or 0.
int RecordingBuilder_Register(RecordingBuilder *recorder, EngineContext *ctx);
// The last document started, or null.
RecordedDocument *RecordingBuilder_Last(RecordingBuilder *recorder);
// The recorded document of a session, or null.
RecordedDocument *RecordingBuilder_Of(ParseSession *session);
// The SHA-256 (hex) of the bytes, by sha256sum; of a file when path is given.
std::string Sha256Hex(const std::string &bytes);
std::string Sha256OfFile(const std::string &path);
