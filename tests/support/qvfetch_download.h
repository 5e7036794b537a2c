// qvfetch_download.h: qvfetch's download mode.
//
// DownloadFetch_Run downloads each URL into its file through the engine's
// download queue, as the user interface would: it sets the file, writes
// the data when told, and prints one line per listener notice:
//   headers ENTRY total=T
//   type ENTRY TYPE
//   data ENTRY received=R written=W
//   finished ENTRY complete|failed|stopped written=W total=T
// With pause_after >= 0 each download is paused once that many bytes were
// received ("paused ENTRY written=W") and then resumed ("resumed ENTRY").
// limit is the queue's running limit (0 none). The engine must be running
// (FetchEngine_Start).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct FetchEngine;

// 0 when every download completed, 1 when one did not, 3 timed out.
int DownloadFetch_Run(FetchEngine *engine, const std::vector<std::pair<std::string, std::string>> &jobs,
                      int64_t pause_after, int32_t limit, int timeout_ms);
