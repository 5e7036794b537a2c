// qvfetch_saved.h: qvfetch's saved-page modes.
//
// SavedFetch_Save loads a URL into a window and saves the page (its
// document; no page view lists resources here) into a file, as the
// saved-page stream or, with mht, as a web archive. SavedFetch_Open reads
// such a file, shows it in a window and then asks the shown document for
// each address the file holds, as its page view would: every load the
// saved page served gives one line "served URL BYTES".
#pragma once

#include <string>
#include <vector>

struct SavedFetchResult {
    int status = 2;                    // 0 done, 1 failed, 2 the engine did not start, 3 timed out
    std::string error;                 // what failed
    std::vector<std::string> lines;    // SavedFetch_Open's "served" lines
};

SavedFetchResult SavedFetch_Save(const std::string &url, const std::string &file, bool mht, int timeout_ms);
SavedFetchResult SavedFetch_Open(const std::string &file, int timeout_ms);
