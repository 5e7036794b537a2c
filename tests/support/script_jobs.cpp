// script_jobs.cpp: the script-job queue stand-in.
#include "support/script_jobs.h"

#include <cstdlib>

// Plays a script-job queue whose jobs write their texts to a page document, one a step. The hooks
// receive a ScriptJobQueue pointer and cast it to TestScriptJobs, so queue must remain that
// struct's first member. A job from queue_element starts without texts; step compiles its script
// and ScriptJobs_Writes supplies them. Nothing here removes a job, so the indexes in the log keep
// their meaning.
static TestScriptJobs *jobs_of(ScriptJobQueue *queue) { return (TestScriptJobs *)queue; }

// Compares addresses, so the job must be one that this queue's Add made: step and release use the
// index without checking for the not-found value.
static size_t index_of(TestScriptJobs *jobs, ScriptJob *job)
{
    for (size_t i = 0; i < jobs->jobs.size(); i++)
        if (&jobs->jobs[i]->job == job)
            return i;
    return (size_t)-1;
}

std::vector<std::string> ScriptJobs_Writes(const std::string &text)
{
    std::vector<std::string> texts;
    if (text.rfind("nest ", 0) == 0) {
        int n = atoi(text.c_str() + 5);
        texts.push_back((n > 1 ? "<script>nest " + std::to_string(n - 1) + "</script>" : std::string()) + "<b>" +
                        std::to_string(n) + "</b>");
    }
    for (size_t at = 0; (at = text.find("write('", at)) != std::string::npos;) {
        // The 7 skips the opening write(' and the text ends at the first ') after it. An unclosed
        // call ends the scan but keeps the texts found before it.
        size_t end = text.find("')", at + 7);
        if (end == std::string::npos)
            break;
        texts.push_back(text.substr(at + 7, end - at - 7));
        at = end;
    }
    return texts;
}

// The script's compiled text (the stand-in script module's compiled
// scripts are std::string objects), or false while it is not ready.
static bool compile(TestScriptJobs *jobs, TestScriptJob *t)
{
    PageDocument *pd = jobs->page_document;
    DocumentBuilder *builder = pd ? pd->session.builder : nullptr;
    void *module = nullptr, *compiled = nullptr;
    // Without a document, a builder or its compile hook the answer is -8, recorded like one from
    // the builder.
    int32_t r = builder && builder->compile_script
                    ? builder->compile_script(&pd->session, t->script, &module, &compiled) : -8;
    jobs->compiles.push_back(r);
    if (r == -3)
        return false;
    // Any answer but -3 is final. A failed compile leaves no texts, so its job finishes in the
    // same step.
    t->compiled = true;
    if (r == 0 && compiled)
        t->texts = ScriptJobs_Writes(*(const std::string *)compiled);
    return true;
}

static void step(ScriptJobQueue *queue, ScriptJob *job)
{
    TestScriptJobs *jobs = jobs_of(queue);
    size_t index = index_of(jobs, job);
    jobs->log.push_back("step " + std::to_string(index));
    TestScriptJob *t = jobs->jobs[index].get();
    if (t->script && !t->compiled && !compile(jobs, t))
        return;   // its load has not finished: the next step tries again
    if (t->next < t->texts.size()) {
        // The position moves on before the write, so a step made during the write would go on with
        // the next text. Jobs are allocated one by one, so t stays valid if the write queues more
        // of them.
        const std::string &text = t->texts[t->next++];
        jobs->answers.push_back(PageDoc_Write(jobs->page_document, text.data(), (int32_t)text.size(),
                                              CHARSET_UTF8, job->script_context, nullptr));
    }
    // The step that writes the last text also ends the job: two texts take two steps, and a job
    // without texts ends at its first.
    if (t->next >= t->texts.size())
        job->state = 0;
}

static void release(ScriptJobQueue *queue, ScriptJob *job)
{
    TestScriptJobs *jobs = jobs_of(queue);
    size_t index = index_of(jobs, job);
    jobs->log.push_back("release " + std::to_string(index));
    // Only marked, so a test can still inspect the job.
    jobs->jobs[index]->released = true;
}

static int32_t check_allowed(ScriptJobQueue *queue) { return jobs_of(queue)->allowed; }

static int32_t queue_element(ScriptJobQueue *queue, ScriptRecord *script, ScriptJob *, ScriptJob **job)
{
    TestScriptJob *t = jobs_of(queue)->Add({});
    t->script = script;
    *job = &t->job;
    return 0;
}

// The hooks are set by position and must follow the member order of ScriptJobQueue.
TestScriptJobs::TestScriptJobs() { queue = ScriptJobQueue{nullptr, step, release, check_allowed, queue_element}; }

TestScriptJob *TestScriptJobs::Add(std::vector<std::string> texts)
{
    jobs.push_back(std::make_unique<TestScriptJob>());
    TestScriptJob *t = jobs.back().get();
    t->job.script_context = t;
    t->texts = std::move(texts);
    return t;
}
