// script_jobs.h: a script-job queue stand-in for page documents.
//
// Each job has a script context and a list of texts; every step of a job
// writes its next text into the page document through PageDoc_Write, and
// the job is done (state 0) once all are written. The queue records the
// steps and releases and keeps the answers PageDoc_Write gave.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/markup/page_document.h"

struct TestScriptJob {
    ScriptJob job{1, nullptr};
    std::vector<std::string> texts;   // written one per step
    size_t next = 0;
    bool released = false;
};

struct TestScriptJobs {
    ScriptJobQueue queue;
    PageDocument *page_document = nullptr;
    std::vector<std::unique_ptr<TestScriptJob>> jobs;
    std::vector<int32_t> answers;       // of each PageDoc_Write
    std::vector<std::string> log;       // "step N", "release N" by job index
    TestScriptJobs();
    // A new job writing the texts (its script context is the job itself).
    TestScriptJob *Add(std::vector<std::string> texts);
};
