// script_jobs.cpp: the script-job queue stand-in.
#include "support/script_jobs.h"

static TestScriptJobs *jobs_of(ScriptJobQueue *queue) { return (TestScriptJobs *)queue; }

static size_t index_of(TestScriptJobs *jobs, ScriptJob *job)
{
    for (size_t i = 0; i < jobs->jobs.size(); i++)
        if (&jobs->jobs[i]->job == job)
            return i;
    return (size_t)-1;
}

static void step(ScriptJobQueue *queue, ScriptJob *job)
{
    TestScriptJobs *jobs = jobs_of(queue);
    size_t index = index_of(jobs, job);
    jobs->log.push_back("step " + std::to_string(index));
    TestScriptJob *t = jobs->jobs[index].get();
    if (t->next < t->texts.size()) {
        const std::string &text = t->texts[t->next++];
        jobs->answers.push_back(PageDoc_Write(jobs->page_document, text.data(), (int32_t)text.size(),
                                              CHARSET_UTF8, job->script_context, nullptr));
    }
    if (t->next >= t->texts.size())
        job->state = 0;
}

static void release(ScriptJobQueue *queue, ScriptJob *job)
{
    TestScriptJobs *jobs = jobs_of(queue);
    size_t index = index_of(jobs, job);
    jobs->log.push_back("release " + std::to_string(index));
    jobs->jobs[index]->released = true;
}

TestScriptJobs::TestScriptJobs() { queue = ScriptJobQueue{nullptr, step, release}; }

TestScriptJob *TestScriptJobs::Add(std::vector<std::string> texts)
{
    jobs.push_back(std::make_unique<TestScriptJob>());
    TestScriptJob *t = jobs.back().get();
    t->job.script_context = t;
    t->texts = std::move(texts);
    return t;
}
