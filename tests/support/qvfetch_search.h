// qvfetch_search.h: qvfetch's search mode.
//
// SearchFetch_Run reads a ".src" definition and builds the request of its
// first engine for the text (UTF-8): it prints "url URL" and, for a POST,
// "body " and the encoded body. The heap must be started.
#pragma once

#include <string>

// 0 built; 1 the definition is malformed or has no action; 2 the file
// cannot be read or memory ran out.
int SearchFetch_Run(const std::string &src_path, const std::string &text);
