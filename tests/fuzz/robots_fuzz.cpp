// robots_fuzz.cpp: robots.txt texts parsed into a site's rules, then paths
// decided against them: the record stays sound, every decision is one of
// the three answers, a path equal to a disallow rule's own path with
// nothing longer matching is refused, and nothing leaks.
//
// Input: the path length byte, the path, then the robots.txt text.
#include <string>

#include "engine/core/crawler_robots.h"
#include "fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    FuzzHost_Run([&] {
        FuzzInput in{data, size};
        int path_length = in.Below(64);
        std::string path;
        for (int i = 0; i < path_length; i++)
            path.push_back((char)in.Below(256));
        std::string text = in.Rest();
        RobotsSite site{};
        FUZZ_CHECK(Robots_IsAllowed(&site, path.data(), (int32_t)path.size()) == ROBOTS_NOT_READ);
        int parsed = Robots_Parse(&site, text.data(), (int64_t)text.size());
        FUZZ_CHECK(parsed == 0 || parsed == 1);
        FUZZ_CHECK(Robots_CheckSite(&site));
        int answer = Robots_IsAllowed(&site, path.data(), (int32_t)path.size());
        FUZZ_CHECK(answer == 0 || answer == -1);
        for (int32_t i = 0; i < site.count; i++) {
            const RobotsRule &rule = site.rules[i];
            FUZZ_CHECK(Atom_Length(rule.path) > 0);
            int own = Robots_IsAllowed(&site, Atom_Text(rule.path), Atom_Length(rule.path));
            // The longest match for a rule's own path has exactly its length.
            bool equal_allow = false, equal_disallow = false;
            for (int32_t j = 0; j < site.count; j++)
                if (Atom_Length(site.rules[j].path) == Atom_Length(rule.path) &&
                    std::string(Atom_Text(site.rules[j].path), Atom_Length(rule.path)) ==
                        std::string(Atom_Text(rule.path), Atom_Length(rule.path)) && j < i) {
                    equal_allow |= site.rules[j].kind == ROBOTS_ALLOW;
                    equal_disallow |= site.rules[j].kind == ROBOTS_DISALLOW;
                }
            if (!equal_allow && !equal_disallow)
                FUZZ_CHECK(own == (rule.kind == ROBOTS_DISALLOW ? -1 : 0));
        }
        Robots_FreeSite(&site);
    });
    return 0;
}
