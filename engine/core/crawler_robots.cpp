// crawler_robots.cpp: the robots.txt rules of one site, for the crawler.
#include "engine/core/crawler_robots.h"

#include "engine/base/handle_heap.h"
#include "engine/base/strings.h"

namespace {

const char kAgent[] = "Quorvel";

// A view into the robots.txt text, not terminated. A comment-only line has length 0 but empty
// false; the parser needs that difference because only a truly empty line ends a record.
struct Line {
    const char *text;   // trimmed, comment removed
    int32_t length;
    bool empty;         // empty before its comment was removed
};

// The next line from *at; false at the end. A last line without its line
// break is dropped when the text was cut at the bound.
bool next_line(const char *text, int32_t length, int32_t *at, bool cut, Line *line)
{
    int32_t start = *at;
    if (start >= length)
        return false;
    int32_t end = start;
    while (end < length && text[end] != '\r' && text[end] != '\n')
        end++;
    // A rule cut short would match more paths than the site wrote: "/private" cut to "/p" also
    // covers "/public".
    if (end == length && cut)
        return false;
    int32_t next = end + 1;
    // CR LF has to count as one break. Taken as two, it would yield an empty line after each line
    // and end every record early.
    if (end + 1 < length && text[end] == '\r' && text[end + 1] == '\n')
        next = end + 2;
    *at = next;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    int32_t a = start, b = end;
    while (a < b && blank(text[a]))
        a++;
    while (b > a && blank(text[b - 1]))
        b--;
    // Must be taken before the "#" scan shortens the line.
    line->empty = a == b;
    for (int32_t i = a; i < b; i++)
        if (text[i] == '#') {
            b = i;
            break;
        }
    // Trims again, since removing a comment can expose blanks: "Allow: /a # note" leaves "Allow:
    // /a".
    while (b > a && blank(text[b - 1]))
        b--;
    line->text = text + a;
    line->length = b - a;
    return true;
}

bool name_is(const char *name, int32_t length, const char *word)
{
    int32_t n = 0;
    while (word[n])
        n++;
    // Equal lengths are required, so no longer or shorter field name passes. The word must be in
    // lower case, as only the name is folded.
    if (n != length)
        return false;
    for (int32_t i = 0; i < n; i++) {
        int c = (unsigned char)name[i];
        if (c >= 'A' && c <= 'Z')
            c += 32;
        if (c != word[i])
            return false;
    }
    return true;
}

// Splits at the first ":" into a trimmed name and value; false without one.
bool split(const Line &line, const char **name, int32_t *name_length, const char **value,
           int32_t *value_length)
{
    int32_t colon = 0;
    while (colon < line.length && line.text[colon] != ':')
        colon++;
    if (colon == line.length)
        return false;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    int32_t a = 0, b = colon;
    while (b > a && blank(line.text[b - 1]))
        b--;
    *name = line.text + a;
    *name_length = b - a;
    // The value runs to the end of the line, so later colons stay in it. It may be empty, which
    // still counts as a successful split.
    a = colon + 1;
    b = line.length;
    while (a < b && blank(line.text[a]))
        a++;
    *value = line.text + a;
    *value_length = b - a;
    return true;
}

enum Kind { OTHER_LINE, AGENT_LINE, RULE_LINE };

// The rule is written only for RULE_LINE, and without a colon the value is not set either, so
// callers look at the kind before using them.
Kind kind_of(const Line &line, const char **value, int32_t *value_length, int32_t *rule)
{
    const char *name;
    int32_t name_length;
    if (!split(line, &name, &name_length, value, value_length))
        return OTHER_LINE;
    if (name_is(name, name_length, "user-agent"))
        return AGENT_LINE;
    if (name_is(name, name_length, "disallow")) {
        *rule = ROBOTS_DISALLOW;
        return RULE_LINE;
    }
    if (name_is(name, name_length, "allow")) {
        *rule = ROBOTS_ALLOW;
        return RULE_LINE;
    }
    return OTHER_LINE;
}

bool is_own_agent(const char *value, int32_t length)
{
    // The whole value has to match, ignoring case; sizeof counts the terminating zero, hence the
    // minus 1.
    if (length != (int32_t)sizeof kAgent - 1)
        return false;
    for (int32_t i = 0; i < length; i++) {
        int a = (unsigned char)value[i], b = (unsigned char)kAgent[i];
        if (a >= 'A' && a <= 'Z') a += 32;
        if (b >= 'A' && b <= 'Z') b += 32;
        if (a != b)
            return false;
    }
    return true;
}

}  // namespace

int Robots_Parse(RobotsSite *site, const char *text, int64_t length)
{
    // Set before anything can return, so a missing or empty text counts as read with no rules, and
    // Robots_IsAllowed then permits every path.
    site->read = 1;
    if (!text || length <= 0)
        return 1;
    bool cut = length > ROBOTS_TEXT_MAX;
    int32_t n = cut ? ROBOTS_TEXT_MAX : (int32_t)length;

    // Pass 1: where the rules of the own record and of the star record begin.
    int32_t own_start = -1, star_start = -1;
    bool in_agents = false, agents_star = false, agents_own = false, in_rules = false;
    int32_t at = 0;
    Line line;
    while (next_line(text, n, &at, cut, &line)) {
        if (line.empty) {
            in_agents = in_rules = false;
            continue;
        }
        if (!line.length)
            continue;   // a comment line
        const char *value;
        int32_t value_length, rule = 0;
        Kind kind = kind_of(line, &value, &value_length, &rule);
        if (kind == AGENT_LINE) {
            // Consecutive agent lines share one record, so their matches add up; only the first
            // agent line after rules or an empty line clears them.
            if (!in_agents) {
                agents_star = agents_own = false;
                in_rules = false;
            }
            in_agents = true;
            agents_star |= value_length > 0 && value[0] == '*';
            agents_own |= is_own_agent(value, value_length);
        } else if (kind == RULE_LINE && (in_agents || in_rules)) {
            // Only the first rule of a record can set a start, and the first matching record wins.
            // A rule with an empty value counts here too, so an own record holding just
            // "Disallow:" is still chosen over the star record.
            if (!in_rules) {
                int32_t start = (int32_t)(line.text - text);
                if (agents_own && own_start < 0)
                    own_start = start;
                if (agents_star && star_start < 0)
                    star_start = start;
            }
            in_agents = false;
            in_rules = true;
        } else if (kind == OTHER_LINE && in_agents) {
            // Other fields between the agents and the rules keep the record.
        }
    }
    // The own record replaces the star record entirely; their rules are not merged.
    int32_t start = own_start >= 0 ? own_start : star_start;
    if (start < 0)
        return 1;

    // Pass 2: the chosen record's rules, up to an empty line or the next agent.
    // The start points into the trimmed line; back up to its line start.
    while (start > 0 && text[start - 1] != '\r' && text[start - 1] != '\n')
        start--;
    at = start;
    while (next_line(text, n, &at, cut, &line)) {
        if (line.empty)
            break;
        const char *value;
        int32_t value_length, rule = 0;
        Kind kind = kind_of(line, &value, &value_length, &rule);
        // The start lies past the record's own agent lines, so an agent line met here opens
        // another record.
        if (kind == AGENT_LINE)
            break;
        // An empty value restricts nothing and is not stored. Comment lines are passed over here
        // as well, having no colon left.
        if (kind != RULE_LINE || value_length == 0)
            continue;
        // Rules past the limit are dropped and the parse still succeeds.
        if (site->count >= ROBOTS_RULES_MAX)
            break;
        Atom path = Atom_Intern(value, value_length, 0);
        if (!path)
            return 0;
        RobotsRule *grown = (RobotsRule *)Heap_Realloc(site->rules, (int64_t)(site->count + 1) * (int64_t)sizeof(RobotsRule));
        if (!grown) {
            // The path's reference is not yet held by the site, so it is dropped here. The old
            // array stays valid after the failed growth, and the rules stored so far remain for
            // Robots_FreeSite to release.
            Atom_AddRef(path, -1);
            return 0;
        }
        site->rules = grown;
        // The site takes over the reference from Atom_Intern.
        site->rules[site->count++] = RobotsRule{path, rule};
    }
    return 1;
}

// The longest rule that is a prefix of the path decides, whatever its position. With Disallow "/a"
// and Allow "/a/b", the path "/a/b/c" matches lengths 2 and 4, so it is allowed, while "/a/x" is
// refused with -1. No match means allowed, and the compare is case-sensitive.
int Robots_IsAllowed(const RobotsSite *site, const char *path, int32_t length)
{
    if (!site->read)
        return ROBOTS_NOT_READ;
    int32_t best = -1, best_kind = ROBOTS_ALLOW;
    for (int32_t i = 0; i < site->count; i++) {
        int32_t n = Atom_Length(site->rules[i].path);
        // Skips rules longer than the path, which keeps the compare in bounds, and those no longer
        // than the best match, so the earlier of two equally long rules stands.
        if (n > length || n <= best)
            continue;
        if (Mem_Compare(Atom_Text(site->rules[i].path), path, n) == 0) {
            best = n;
            best_kind = site->rules[i].kind;
        }
    }
    return best_kind == ROBOTS_DISALLOW ? -1 : 0;
}

void Robots_FreeSite(RobotsSite *site)
{
    // Gives back the one reference each stored rule holds, before the array itself goes.
    for (int32_t i = 0; i < site->count; i++)
        Atom_AddRef(site->rules[i].path, -1);
    if (site->rules)
        Heap_Free(site->rules);
    if (site->key)
        Atom_AddRef(site->key, -1);
    *site = RobotsSite{};
}

int Robots_CheckSite(const RobotsSite *site)
{
    // The count is checked before the loop relies on it to index the rules; a null array is sound
    // only with a count of 0.
    if (site->count < 0 || site->count > ROBOTS_RULES_MAX || (site->count && !site->rules))
        return 0;
    for (int32_t i = 0; i < site->count; i++)
        if (!site->rules[i].path || (site->rules[i].kind != ROBOTS_ALLOW && site->rules[i].kind != ROBOTS_DISALLOW))
            return 0;
    return 1;
}
