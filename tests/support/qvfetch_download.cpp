// qvfetch_download.cpp: qvfetch's download mode.
#include "support/qvfetch_download.h"

#include <cstdio>

#include "engine/net/download_queue.h"
#include "support/http_fetch.h"

namespace {

// Shared between the listener callbacks and the polling loop. OnData pauses an entry and lists it
// in paused; the loop in DownloadFetch_Run later sees that entry stopped, puts it back to waiting
// and lists it in resumed. The callbacks reach this state through the listener's context pointer.
struct Driver {
    // Bytes received before an entry is paused; a negative value turns pausing off, and 0 pauses
    // at the first data notice.
    int64_t pause_after = -1;
    std::vector<int32_t> paused;     // entries paused once, to resume
    std::vector<int32_t> resumed;
};

Driver *DriverOf(DownloadQueue *queue, int32_t listener)
{
    DownloadListener record;
    return DownloadQueue_GetListener(queue, listener, &record) ? (Driver *)record.context : nullptr;
}

// Starts from a zeroed entry because the result of Download_Get is ignored.
DownloadEntry EntryOf(DownloadQueue *queue, int32_t id)
{
    DownloadEntry e{};
    (void)Download_Get(queue, id, &e);
    return e;
}

void OnHeaders(DownloadQueue *q, int32_t, int32_t id)
{
    printf("headers %d total=%lld\n", id, (long long)EntryOf(q, id).total);
}

void OnType(DownloadQueue *q, int32_t, int32_t id) { printf("type %d %d\n", id, EntryOf(q, id).content_type); }

void OnData(DownloadQueue *q, int32_t listener, int32_t id)
{
    // The write comes before the entry is read, so the counts printed below are those after it.
    Download_WriteData(q, id);
    DownloadEntry e = EntryOf(q, id);
    printf("data %d received=%lld written=%lld\n", id, (long long)e.received,
           (long long)(e.written + e.load_written));
    Driver *d = DriverOf(q, listener);
    if (d && d->pause_after >= 0 && e.received >= d->pause_after) {
        // An entry is paused at most once; without this check, a data notice past the threshold
        // after resuming would pause it again.
        for (int32_t p : d->paused)
            if (p == id)
                return;
        // Listed only when the pause was accepted, so a refused pause is tried again at the next
        // data notice.
        if (Download_Pause(q, id) == 0)
            d->paused.push_back(id);
    }
}

void OnFinished(DownloadQueue *q, int32_t, int32_t id)
{
    DownloadEntry e = EntryOf(q, id);
    // Complete is tested first, so an entry with both bits set is reported as complete.
    const char *how = (e.state & DOWNLOAD_COMPLETE) ? "complete" : (e.state & DOWNLOAD_FAILED) ? "failed" : "stopped";
    printf("finished %d %s written=%lld total=%lld\n", id, how, (long long)e.written, (long long)e.total);
}

}  // namespace

int DownloadFetch_Run(FetchEngine *engine, const std::vector<std::pair<std::string, std::string>> &jobs,
                      int64_t pause_after, int32_t limit, int timeout_ms)
{
    DownloadQueue queue;
    if (DownloadQueue_Init(&queue, &engine->ctx.loader) != 0)
        return 2;
    queue.running_limit = limit;
    Driver driver;
    driver.pause_after = pause_after;
    DownloadListener record{};
    record.kind = DOWNLOAD_LISTENER_DEFAULT;
    record.media_type = -1;
    record.on_headers = OnHeaders;
    record.on_type = OnType;
    record.on_data = OnData;
    record.on_finished = OnFinished;
    // The queue holds a pointer to this local, so the queue is terminated on each later return
    // path.
    record.context = &driver;
    int32_t listener = DownloadQueue_AddListener(&queue, &record);
    std::vector<int32_t> ids;
    for (const auto &job : jobs) {
        Atom url = Atom_Intern(job.first.data(), (int32_t)job.first.size(), 0);
        int32_t id = url ? Download_Add(&queue, url, nullptr) : 0;
        if (url)
            Atom_AddRef(url, -1);
        if (!id || Download_SetListener(&queue, id, listener) != 0 ||
            Download_SetFile(&queue, id, job.second.c_str()) != 0) {
            fprintf(stderr, "qvfetch: %s cannot be downloaded\n", job.first.c_str());
            DownloadQueue_Term(&queue);
            return 2;
        }
        // The entry becomes waiting only after its listener and file are set, since the scheduler
        // may start it from then on.
        Download_SetState(&queue, id, DOWNLOAD_WAITING);
        ids.push_back(id);
    }
    // The condition doubles as the driver: each check schedules the queue, restarts paused entries
    // and tells whether all entries are stopped.
    bool done = FetchEngine_Run(engine, [&] {
        DownloadQueue_Schedule(&queue);
        bool all = true;
        for (int32_t id : ids) {
            DownloadEntry e = EntryOf(&queue, id);
            uint32_t state = e.state & DOWNLOAD_STATE_MASK;
            bool paused_once = false;
            for (int32_t p : driver.paused)
                paused_once |= p == id;
            bool resumed = false;
            for (int32_t r : driver.resumed)
                resumed |= r == id;
            if (state == DOWNLOAD_STOPPED && paused_once && !resumed) {
                printf("paused %d written=%lld\n", id, (long long)e.written);
                // The pause came when the data was already complete, so nothing is restarted.
                // Listing the entry as resumed keeps the paused line from being printed at each
                // later check.
                if (e.state & DOWNLOAD_COMPLETE) {
                    driver.resumed.push_back(id);
                    continue;
                }
                printf("resumed %d\n", id);
                driver.resumed.push_back(id);
                Download_SetState(&queue, id, DOWNLOAD_WAITING);
                // The entry is waiting again, so the run must go on even if all the others are
                // stopped.
                all = false;
                continue;
            }
            all &= state == DOWNLOAD_STOPPED;
        }
        fflush(stdout);
        return all;
    }, timeout_ms);
    int status = done ? 0 : 3;
    // A timeout keeps status 3; completion is judged only when the run ended by itself.
    for (int32_t id : ids)
        if (done && !(EntryOf(&queue, id).state & DOWNLOAD_COMPLETE))
            status = 1;
    DownloadQueue_Term(&queue);
    return status;
}
