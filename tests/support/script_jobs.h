// script_jobs.h: a script-job queue stand-in for page documents.
//
// The queue answers whether scripts may run (allowed: 0, -8 not
// available, -2 being started, -6). A job either writes given texts, one
// per step, or runs a script record: its first step compiles the script
// through the page document's builder (compileScript) and the compiled
// text decides what it writes; a script that is not ready (-3) is
// compiled again at the next step. Every write goes through PageDoc_Write;
// the job is done (state 0) once all its texts are written. The queue
// records the steps, releases and compile answers and keeps the answers
// PageDoc_Write gave.
//
// A compiled script's text writes each text between "write('" and "')";
// a text "nest N" writes "<script>nest N-1</script><b>N</b>" (just
// "<b>1</b>" for N 1).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/markup/page_document.h"

struct TestScriptJob {
    ScriptJob job{1, nullptr};
    ScriptRecord *script = nullptr;   // or null: the texts are given
    bool compiled = false;
    std::vector<std::string> texts;   // written one per step
    size_t next = 0;
    bool released = false;
};

struct TestScriptJobs {
    ScriptJobQueue queue;
    int32_t allowed = -8;               // what check_allowed answers
    PageDocument *page_document = nullptr;
    std::vector<std::unique_ptr<TestScriptJob>> jobs;
    std::vector<int32_t> answers;       // of each PageDoc_Write
    std::vector<int32_t> compiles;      // of each compileScript call
    std::vector<std::string> log;       // "step N", "release N" by job index
    TestScriptJobs();
    // A new job writing the texts (its script context is the job itself).
    TestScriptJob *Add(std::vector<std::string> texts);
};

// What a compiled script's text writes.
std::vector<std::string> ScriptJobs_Writes(const std::string &text);
