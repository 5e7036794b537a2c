// crawler_robots.h: the robots.txt rules of one site, for the crawler.
//
// Robots_Parse reads a robots.txt text (at most ROBOTS_TEXT_MAX bytes; a
// line cut by the bound is dropped) and keeps the rules of the record that
// applies to this browser: the record naming "Quorvel" when there is one,
// else the "*" record. Consecutive "User-agent" lines share one record; a
// record's rules end at an empty line or at the next "User-agent" line.
// Robots_IsAllowed then decides a path (with its query) by the longest
// rule that is a prefix of it; an allow rule or no match allows.
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"

enum : int32_t {
    ROBOTS_TEXT_MAX = 512 * 1024,   // bytes of a robots.txt read
    ROBOTS_RULES_MAX = 1000,        // rules kept per site; later ones are skipped
    ROBOTS_DISALLOW = 1,            // RobotsRule kinds
    ROBOTS_ALLOW = 2,
    ROBOTS_NOT_READ = -5,           // Robots_IsAllowed: no rules read for the site yet
};

struct RobotsRule {
    Atom path;                      // one reference
    int32_t kind;                   // ROBOTS_DISALLOW or ROBOTS_ALLOW
};

struct RobotsSite {
    Atom key;                       // scheme, "//" and authority; one reference, or 0
    RobotsRule *rules;              // heap block, or 0
    int32_t count;
    int32_t read;                   // 1 once a robots.txt was parsed (or could not be loaded)
};

// Adds the rules of the record that applies; marks the site read. 1, or 0
// when out of memory (the rules added so far stay).
int Robots_Parse(RobotsSite *site, const char *text, int64_t length);
// 0 allowed, -1 disallowed, ROBOTS_NOT_READ.
int Robots_IsAllowed(const RobotsSite *site, const char *path, int32_t length);
// Releases the rules and the key.
void Robots_FreeSite(RobotsSite *site);
// 1 when the site's record is sound (rules in range, kinds known).
int Robots_CheckSite(const RobotsSite *site);
