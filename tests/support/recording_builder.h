// recording_builder.h: a document builder that keeps what it is given.
//
// RecordingBuilder is a DocumentBuilder bound (as a display handler) to
// text/html in an engine context's content registry. Each document it is
// asked to open is recorded with its frame, its URL and every byte written
// to it, so that a test can compare the bytes with the served file.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/engine_context.h"
#include "engine/core/page_view.h"

struct RecordedDocument {
    DocumentFrame *frame = nullptr;
    std::string url;          // the load's URL when the document was opened
    std::string bytes;        // every byte written, in order
    int writes = 0;
    bool finished = false;    // finish was called
    bool closed = false;
};

struct RecordingBuilder {
    DocumentBuilder builder;
    std::vector<std::unique_ptr<RecordedDocument>> documents;   // in the order opened
    bool refuse_open = false;                                   // open answers null
    // Called with the frame when a document opens (as the element handling
    // would, e.g. to set the frame's refresh), or empty.
    std::function<void(DocumentFrame *)> on_open;
};

// Binds the builder to text/html and installs the frame hooks in the
// context's content registry. 1, or 0.
int RecordingBuilder_Register(RecordingBuilder *recorder, EngineContext *ctx);
// The last document opened, or null.
RecordedDocument *RecordingBuilder_Last(RecordingBuilder *recorder);
// The SHA-256 (hex) of the bytes, by sha256sum; of a file when path is given.
std::string Sha256Hex(const std::string &bytes);
std::string Sha256OfFile(const std::string &path);
