// The DOM name and class tables: every row as Str_Hash places it, the
// owner sets and interface records, the accessor and method entries, the
// style-name mapping beside the CSS tables, and the list of entries that
// still point at a placeholder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/css_names.h"
#include "engine/base/strings.h"
#include "engine/bindings/bindings.h"
#include "engine/script/script_objects.h"
#include "engine/script/script_strings.h"
#include "support/test_paths.h"
#include "../script/script_support.h"


namespace {

// The six tables as the group records reach them.
struct TableCase {
    const char *name;        // as tests/data/bindings/placeholders.txt names it
    int32_t group;
    // 1 selects the group's method lookup and 0 its property lookup. It also decides which of the
    // two out parameters, host row or accessor, a search fills.
    int method;
    int32_t rows;
    // The distance in bytes between two rows. Each table has its own row type, and the tests reach
    // the rows through the common KeywordRow at the start of each.
    int32_t row_bytes;
    // The divisor that turns a name's full hash into its bucket.
    int32_t buckets;
};
// Each of the three groups appears twice, once with its properties and once with its methods, so
// looping over this array visits every table a group record leads to.
const TableCase kTables[] = {
    {"class", IFACE_GROUP_BROWSER, 0, DOM_CLASS_ROWS, 24, 79},
    {"window_methods", IFACE_GROUP_BROWSER, 1, WINDOW_METHOD_ROWS, 20, 47},
    {"dom_properties", IFACE_GROUP_DOM, 0, DOM_PROPERTY_ROWS, 32, 79},
    {"dom_methods", IFACE_GROUP_DOM, 1, DOM_METHOD_ROWS, 28, 67},
    {"css_properties", IFACE_GROUP_STYLE, 0, CSS_SCRIPT_PROPERTY_ROWS, 24, 79},
    {"style_methods", IFACE_GROUP_STYLE, 1, STYLE_METHOD_ROWS, 20, 7},
};

InterfaceGroupSet Groups()
{
    // The set is filled in anew for each caller and returned by value, so no test depends on what
    // another did with it.
    InterfaceGroupSet set;
    DomBind_DescribeGroups(&set);
    return set;
}

// A row by name (or id when name is null) through the group record.
const KeywordRow *Find(const InterfaceGroup &g, int method, const char *name, int32_t length,
                       DomName *name_out = nullptr, DomAccessor *accessor = nullptr,
                       const HostMethodRow **row = nullptr)
{
    // With a null name the length argument is taken as the row id, which is how the tests walk a
    // table. The method branch leaves accessor untouched and the property branch leaves row
    // untouched, so a caller may pass both and use the one that applies.
    if (method)
        return g.method_lookup(&g, name, length, row, name_out);
    return g.property_lookup(&g, name, length, accessor, name_out);
}
const KeywordRow *FindName(const InterfaceGroup &g, int method, const std::string &name)
{
    // The length is passed along, so the lookup has no need of a terminator.
    return Find(g, method, name.data(), (int32_t)name.size());
}

const InterfaceRecord &Record(const InterfaceGroup &g, int32_t member)
{
    // Steps in bytes by the group's own stride instead of indexing an InterfaceRecord array. The
    // member number is not checked, so callers must keep it below member_count.
    return *(const InterfaceRecord *)((const char *)g.records + (size_t)member * g.stride);
}

// Member number of an interface name, searching every group; -1 none.
int32_t InterfaceId(const InterfaceGroupSet &set, const std::string &name)
{
    // An interface number is the group in the bits from 8 up and the member in the low eight:
    // group 1, member 13 is 0x10d, the number of Notation.
    for (int32_t group = 0; group < set.count; group++)
        for (int32_t m = 0; m < set.groups[group].member_count; m++)
            if (name == set.groups[group].class_names[m])
                return group << 8 | m;
    return -1;
}

// A derived from B: same group, and B's descendant set holds A's member bit.
bool IsA(const InterfaceGroupSet &set, int32_t ancestor, int32_t iface)
{
    // Member numbers start again from 0 in each group, so the groups have to agree before a bit is
    // tested; otherwise Window and a DOM interface with the same member number would look related.
    // The bound also keeps a bad number from indexing past the groups.
    if (Iface_Group(ancestor) != Iface_Group(iface) || Iface_Group(iface) >= set.count)
        return false;
    const InterfaceGroup &g = set.groups[Iface_Group(iface)];
    // The set belongs to the ancestor and the bit to the derived interface. An interface is in its
    // own set, so IsA holds for two equal numbers.
    return g.owner_test(Record(g, Iface_Member(ancestor)).descendants, Iface_Member(iface));
}

// Is the name a member of the interface (its row's owner set holds it)?
bool IsMember(const InterfaceGroupSet &set, int method, const std::string &name, int32_t iface)
{
    const InterfaceGroup &g = set.groups[Iface_Group(iface)];
    const KeywordRow *row = FindName(g, method, name);
    // Finding the name is not enough, as a row serves a whole group. "tagName" has a row in the
    // DOM group, but its owner set leaves out Node, so it is no member there. A name without a row
    // is no member of anything.
    return row && g.owner_test(DomBind_RowOwners(Iface_Group(iface), row, method), Iface_Member(iface));
}

uint32_t Kind(int32_t group, const KeywordRow *row)
{
    // The kind is stored in a different row type for each group, so the cast must match the group.
    // It is valid for property rows only, and any group but the first two is read as the style
    // group.
    switch (group) {
    case IFACE_GROUP_BROWSER: return ((const DomClassRow *)row)->kind;
    case IFACE_GROUP_DOM: return ((const DomPropertyRow *)row)->kind;
    default: return ((const CssScriptPropertyRow *)row)->kind;
    }
}

TEST(DomTables, RowsAreInAsciiOrderHashedAndChainedAsStrHashGivesThem)
{
    InterfaceGroupSet set = Groups();
    for (const TableCase &t : kTables) {
        SCOPED_TRACE(t.name);
        const InterfaceGroup &g = set.groups[t.group];
        std::string previous;
        std::map<int32_t, std::vector<int32_t>> chains;   // bucket -> rows in chain order expected
        // Row 0 serves as the base address for checking the spacing of all the later rows.
        const KeywordRow *first = Find(g, t.method, nullptr, 0);
        ASSERT_NE(nullptr, first);
        for (int32_t id = 0; id < t.rows; id++) {
            DomName name{};
            const KeywordRow *row = Find(g, t.method, nullptr, id, &name);
            ASSERT_NE(nullptr, row) << id;
            // The rows must lie one after another without gaps: row 2 of the class table, with 24
            // bytes a row, starts 48 bytes after row 0.
            EXPECT_EQ((const char *)first + (size_t)id * t.row_bytes, (const char *)row);
            EXPECT_EQ(id, row->id);
            std::string text(name.bytes, (size_t)name.length);
            // The stored length must agree with the terminated text, so a name can be used either
            // way and holds no zero byte inside.
            ASSERT_EQ(std::strlen(name.bytes), text.size());
            EXPECT_EQ(row->length, name.length);
            // Row 0 has nothing before it to compare with. The comparison is strict, so it also
            // rules out two rows with the same name.
            if (id)
                EXPECT_LT(previous, text) << "ids follow the ASCII order of the names";
            previous = text;
            uint32_t hash = Str_Hash(text.data(), (int32_t)text.size());
            // The row keeps just the low 16 bits of the hash.
            EXPECT_EQ(hash & 0xffff, row->hash) << text;
            // The bucket comes from the full 32-bit hash, before it is cut down, so it cannot be
            // worked out from the 16 bits in the row. Ids are pushed in rising order, which leaves
            // each list in the order the chain must have.
            chains[(int32_t)(hash % (uint32_t)t.buckets)].push_back(id);
            // The way back, from name to row, goes through the buckets and chains and must end at
            // the row that was found by its id.
            EXPECT_EQ(row, FindName(g, t.method, text)) << text;
        }
        // Each bucket's rows are chained in id order through next, ending in KEYWORD_NONE.
        for (const auto &[bucket, ids] : chains)
            for (size_t i = 0; i < ids.size(); i++) {
                const KeywordRow *row = Find(g, t.method, nullptr, ids[i]);
                // For a bucket with the ids 3, 17 and 40, row 3 must point to 17, row 17 to 40 and
                // row 40 to KEYWORD_NONE.
                EXPECT_EQ(i + 1 < ids.size() ? ids[i + 1] : KEYWORD_NONE, row->next) << bucket;
            }
        // One past the end, the largest 16-bit and 32-bit values and a negative id must all give
        // no row instead of an address outside the table.
        for (int32_t id : {t.rows, t.rows + 1, 32767, -1, 0x7fffffff})
            EXPECT_EQ(nullptr, Find(g, t.method, nullptr, id)) << id;
    }
}

TEST(DomTables, GroupRecords)
{
    InterfaceGroupSet set = Groups();
    // Fatal, because the loops below index the groups and the two arrays up to IFACE_GROUPS.
    ASSERT_EQ(IFACE_GROUPS, set.count);
    // Both arrays stand in the order of the group numbers: browser, DOM, style.
    const int32_t members[] = {IFACE_BROWSER_MEMBERS, IFACE_DOM_MEMBERS, IFACE_STYLE_MEMBERS};
    const ScriptStartHook guards[] = {DomBind_CheckBrowserReceiver, DomBind_CheckDomReceiver,
                                      DomBind_CheckStyleReceiver};
    for (int32_t group = 0; group < IFACE_GROUPS; group++) {
        const InterfaceGroup &g = set.groups[group];
        EXPECT_EQ(members[group], g.member_count);
        EXPECT_EQ((int32_t)sizeof(InterfaceRecord), g.stride);
        EXPECT_EQ(guards[group], g.method_guard);
        EXPECT_EQ(DomBind_TestOwnerBit, g.owner_test);
        // Picks the one method table of this group; the property tables have no host rows.
        for (const TableCase &t : kTables)
            if (t.group == group && t.method)
                for (int32_t id = 0; id < t.rows; id++) {
                    DomName name{};
                    const HostMethodRow *method = nullptr;
                    const KeywordRow *row = Find(g, 1, nullptr, id, &name, nullptr, &method);
                    // Keyword rows and host rows are parallel arrays: one id must lead to the same
                    // method in both. Fatal, because the next lines read through the pointer.
                    ASSERT_EQ(g.method_rows + id, method);
                    EXPECT_STREQ(name.bytes, method->name);
                    EXPECT_EQ(guards[group], method->start);
                    EXPECT_NE(nullptr, method->native);
                    // The arity is stored in the keyword row and again in the host row, and the
                    // two must agree. Where it sits depends on the row type of the group, hence
                    // the three casts.
                    EXPECT_EQ(t.group == IFACE_GROUP_DOM ? (int32_t)((const DomMethodRow *)row)->arity
                              : t.group == IFACE_GROUP_BROWSER ? ((const WindowMethodRow *)row)->arity
                                                               : ((const StyleMethodRow *)row)->arity,
                              method->arity);
                }
    }
    // Class names and node types at known places.
    struct { int32_t iface; const char *name; int32_t node_type; } names[] = {
        {IFACE_WINDOW, "Window", -1}, {IFACE_PRODUCT, "Quorvel", -1}, {IFACE_DOM_PARSER, "DOMParser", -1},
        {IFACE_NODE, "Node", -1}, {IFACE_HTML_DIV_ELEMENT, "HTMLDivElement", 1}, {IFACE_COMMENT, "Comment", 8},
        {IFACE_CDATA_SECTION, "CDATASection", 4}, {IFACE_XML_DOCUMENT, "XMLDocument", 9},
        {IFACE_HTML_EMBED_ELEMENT, "HTMLEmbedElement", 1}, {IFACE_ATTR, "Attr", 2},
        {IFACE_PROCESSING_INSTRUCTION, "ProcessingInstruction", 7}, {0x10d, "Notation", 12},
        {0x14a, "HTMLIFrameElement", 1}, {IFACE_CSS_STYLE_DECLARATION, "CSSStyleDeclaration", -1},
    };
    for (const auto &n : names) {
        const InterfaceGroup &g = set.groups[Iface_Group(n.iface)];
        EXPECT_STREQ(n.name, g.class_names[Iface_Member(n.iface)]);
        // -1 marks an interface that has no node type of its own. Node itself is one of these,
        // since only the kinds of node derived from it have a type.
        EXPECT_EQ(n.node_type, Record(g, Iface_Member(n.iface)).node_type) << n.name;
    }
}

// The descendant sets are the closure of the parent column.
TEST(DomTables, DescendantSetsAreTheClosureOfParents)
{
    InterfaceGroupSet set = Groups();
    for (int32_t group = 0; group < set.count; group++) {
        const InterfaceGroup &g = set.groups[group];
        for (int32_t m = 0; m < g.member_count; m++) {
            std::set<int32_t> expected;
            // Climbs from each member d through its parents until it meets m or the root's -1. The
            // walk from CDATASection passes Text, CharacterData and Node, so it belongs in the
            // sets of all three. The step limit ends the walk if the parents should form a circle.
            for (int32_t d = 0; d < g.member_count; d++)
                for (int32_t at = group << 8 | d, steps = 0; at != -1 && steps <= g.member_count;
                     at = Record(g, Iface_Member(at)).parent, steps++) {
                    // A parent in another group would make the next step read a record of the
                    // wrong table, so it stops the test here.
                    ASSERT_EQ(group, Iface_Group(at));
                    // The first value of at is d itself, so every interface is expected in its own
                    // set.
                    if (Iface_Member(at) == m) {
                        expected.insert(d);
                        break;
                    }
                }
            std::set<int32_t> held;
            // Reads every bit the set has room for and not just the members of the group, so a
            // stray bit above the last member is found as well.
            for (int32_t n = 0; n < OWNER_SET_WORDS_MAX * 32; n++)
                if (DomBind_TestOwnerBit(Record(g, m).descendants, n))
                    held.insert(n);
            EXPECT_EQ(expected, held) << g.class_names[m];
        }
    }
}

TEST(DomTables, DerivedFromThroughTheRecords)
{
    InterfaceGroupSet set = Groups();
    struct { const char *ancestor, *iface; bool is; } cases[] = {
        {"Node", "HTMLDivElement", true},        {"Element", "HTMLDivElement", true},
        {"HTMLElement", "HTMLDivElement", true},  {"HTMLDivElement", "HTMLDivElement", true},
        {"Node", "HTMLCollection", false},        {"Text", "Comment", false},
        {"CharacterData", "Comment", true},       {"Node", "Comment", true},
        {"CharacterData", "Text", true},          {"Text", "CDATASection", true},
        {"Node", "CDATASection", true},           {"Document", "HTMLDocument", true},
        {"Document", "XMLDocument", true},        {"HTMLDocument", "XMLDocument", false},
        {"CSS2Properties", "CurrentStyle", true}, {"CurrentStyle", "CSS2Properties", false},
        {"Element", "HTMLDocument", false},       {"HTMLDivElement", "Node", false},
        {"Window", "Node", false},                {"Node", "Window", false},
        {"Node", "CSS2Properties", false},
    };
    for (const auto &c : cases) {
        int32_t a = InterfaceId(set, c.ancestor), i = InterfaceId(set, c.iface);
        // A misspelt name gives -1, which is no interface number; it must stop here and not count
        // as an expected false.
        ASSERT_NE(-1, a);
        ASSERT_NE(-1, i);
        EXPECT_EQ(c.is, IsA(set, a, i)) << c.iface << " from " << c.ancestor;
    }
}

// The edge cases of the tables, as names looked up on objects of an interface.
TEST(DomTables, EdgeCases)
{
    InterfaceGroupSet set = Groups();
    struct { int method; const char *name; const char *iface; bool member; } cases[] = {
        {1, "getElementById", "HTMLDocument", true},  {1, "getelementbyid", "HTMLDocument", false},
        {1, "GetElementById", "HTMLDocument", false}, {0, "length", "History", true},
        {0, "length", "Location", false},              {0, "length", "Window", true},
        {0, "Length", "Window", false},                {1, "item", "StyleSheetList", true},
        {1, "item", "MediaList", true},                {1, "item", "CSS2Properties", false},
        {0, "crypto", "Window", true},                 {0, "current", "History", true},
        {0, "Node", "Window", true},                   {0, "Node", "Navigator", false},
        {1, "getElementById", "HTMLDivElement", false}, {0, "tagName", "Element", true},
        {0, "tagName", "HTMLIFrameElement", true},     {0, "tagName", "Node", false},
        {0, "nodeType", "CDATASection", true},         {0, "nodeType", "NodeList", false},
        {1, "appendChild", "Comment", true},           {1, "splitText", "Comment", false},
        {1, "splitText", "CDATASection", true},        {0, "zIndex", "CurrentStyle", true},
        {0, "zIndex", "StyleSheet", false},            {0, "", "Window", false},
        {0, "onclick", "HTMLDocument", true},          {0, "onclick", "Document", false},
    };
    // The cases cover exact letter case, names whose row exists but whose owner set leaves out the
    // interface, and members reached through inheritance. "item" is asked of three style
    // interfaces and belongs to two of them.
    for (const auto &c : cases) {
        int32_t iface = InterfaceId(set, c.iface);
        // IsMember indexes the groups without a check, so an unknown interface name must not get
        // that far.
        ASSERT_NE(-1, iface) << c.iface;
        EXPECT_EQ(c.member, IsMember(set, c.method, c.name, iface)) << c.name << " on " << c.iface;
    }
    // toString and valueOf belong to every interface of every group.
    for (int32_t group = 0; group < set.count; group++)
        for (int32_t m = 0; m < set.groups[group].member_count; m++)
            for (const char *name : {"toString", "valueOf"})
                EXPECT_TRUE(IsMember(set, 1, name, group << 8 | m)) << name << " " << set.groups[group].class_names[m];
    // "name" is one row of kind 0x0c: writability is asked of the accessor per interface.
    const KeywordRow *name = FindName(set.groups[0], 0, "name");
    ASSERT_NE(nullptr, name);
    // The whole kind is compared, so another bit set beside these two would fail as well.
    EXPECT_EQ(DOM_KIND_ASK_ACCESSOR | DOM_KIND_STRING, Kind(0, name));
    EXPECT_TRUE(IsMember(set, 0, "name", IFACE_WINDOW));
    EXPECT_TRUE(IsMember(set, 0, "name", IFACE_PLUGIN));
    // A found row tells its accessor and its name.
    DomName found{};
    DomAccessor accessor = nullptr;
    // The length 6 is that of "crypto". This one search gives row, name and accessor together, and
    // the accessor must be the stub and not the placeholder.
    const KeywordRow *row = Find(set.groups[0], 0, "crypto", 6, &found, &accessor);
    ASSERT_NE(nullptr, row);
    EXPECT_EQ(std::string("crypto"), std::string(found.bytes, (size_t)found.length));
    EXPECT_EQ(DomBind_StubAccessor, accessor);
    // Owner sets and kinds of a few rows, word by word.
    const KeywordRow *length = FindName(set.groups[0], 0, "length");
    const uint32_t *owners = DomBind_RowOwners(0, length, 0);
    // Bits 1, 3, 7, 8, 10 and 13 make 0x258a. Comparing the whole word shows that no other browser
    // interface owns the row.
    EXPECT_EQ((1u << 1) | (1u << 3) | (1u << 7) | (1u << 8) | (1u << 10) | (1u << 13), owners[0]);
    EXPECT_EQ(DOM_KIND_READ_ONLY | DOM_KIND_NUMBER, Kind(0, length));
    const KeywordRow *to_string = FindName(set.groups[1], 1, "toString");
    const uint32_t *all = DomBind_RowOwners(1, to_string, 1);
    EXPECT_EQ(0xffffffffu, all[0]);
    EXPECT_EQ(0xffffffffu, all[1]);
    // The DOM members run on into a third word: 32 and 32 bits are full and 12 more are set here,
    // which makes 76 members.
    EXPECT_EQ(0xfffu, all[2]);
    // Seventeen low bits, one for each browser interface; the group fits in a single word.
    EXPECT_EQ(0x1ffffu, DomBind_RowOwners(0, FindName(set.groups[0], 1, "valueOf"), 1)[0]);
    // Group 3 does not exist, so there is no row type to read the owners from, and the answer must
    // be null even though the row is valid.
    EXPECT_EQ(nullptr, DomBind_RowOwners(3, to_string, 1));
    // The owner-bit test reads bit n & 31 of word n >> 5.
    const uint32_t bits[3] = {0x1, 0x80000000u, 0x2};
    // The array has bits 0, 63 and 65 set: 63 is bit 31 of word 1 and 65 is bit 1 of word 2. For
    // 96 and -1 there is no word in the array, and both must answer 0.
    struct { int32_t n; int set; } tests[] = {{0, 1}, {1, 0}, {63, 1}, {62, 0}, {65, 1}, {64, 0}, {96, 0}, {-1, 0}};
    for (const auto &t : tests)
        EXPECT_EQ(t.set, DomBind_TestOwnerBit(bits, t.n)) << t.n;
}

// Every kind is one the tables use, and the interface rows are the first 99 of the class table.
TEST(DomTables, KindsAndInterfaceRows)
{
    InterfaceGroupSet set = Groups();
    const std::set<uint32_t> kinds = {0x01, 0x02, 0x09, 0x0a, 0x0c, 0x11, 0x12, 0x14, 0x21};
    for (const TableCase &t : kTables) {
        // Method rows carry no kind, and Kind would read them as the wrong row type.
        if (t.method)
            continue;
        for (int32_t id = 0; id < t.rows; id++) {
            const KeywordRow *row = Find(set.groups[t.group], 0, nullptr, id);
            EXPECT_TRUE(kinds.count(Kind(t.group, row))) << t.name << " " << id;
            // Compares two truth values, so it checks both directions: every interface row has
            // kind 0x21, and no other row of the property tables has it.
            EXPECT_EQ(t.group == 0 && id < DOM_CLASS_INTERFACE_ROWS, Kind(t.group, row) == 0x21) << id;
        }
    }
    for (int32_t id = 0; id < DOM_CLASS_INTERFACE_ROWS; id++) {
        DomName name{};
        DomAccessor accessor = nullptr;
        const DomClassRow *row = (const DomClassRow *)Find(set.groups[0], 0, nullptr, id, &name, &accessor);
        std::string text(name.bytes, (size_t)name.length);
        // An interface row leads to the interface it is named after: the number found by searching
        // the class names for its text must be the one it stores.
        EXPECT_EQ(InterfaceId(set, text), row->value_interface) << text;
        // The single bit means that these names are properties of the window and of no other
        // browser interface.
        EXPECT_EQ(1u << IFACE_WINDOW, row->owners[0]);
        EXPECT_NE(DomBind_PlaceholderAccessor, accessor) << text;
        EXPECT_NE(DomBind_StubAccessor, accessor) << text;
    }
    // DOMParser and XMLSerializer share one accessor that no other interface row has.
    DomAccessor parser = nullptr, serializer = nullptr, node = nullptr;
    Find(set.groups[0], 0, "DOMParser", 9, nullptr, &parser);
    Find(set.groups[0], 0, "XMLSerializer", 13, nullptr, &serializer);
    Find(set.groups[0], 0, "Node", 4, nullptr, &node);
    EXPECT_EQ(parser, serializer);
    EXPECT_NE(parser, node);
    // Value interfaces of object-valued rows.
    struct { int32_t group; const char *name; int32_t iface; } values[] = {
        {0, "document", IFACE_HTML_DOCUMENT}, {0, "opener", IFACE_WINDOW}, {0, "closed", -1},
        {1, "offsetParent", IFACE_NODE}, {1, "style", IFACE_CSS2_PROPERTIES}, {1, "form", IFACE_HTML_FORM_ELEMENT},
        {2, "media", IFACE_MEDIA_LIST}, {2, "ownerNode", IFACE_NODE}, {2, "zIndex", -1},
    };
    for (const auto &v : values) {
        const KeywordRow *row = FindName(set.groups[v.group], 0, v.name);
        ASSERT_NE(nullptr, row) << v.name;
        // value_interface is a field of each property row type, so the group again selects the
        // cast. It is -1 for rows such as "closed" and "zIndex", whose value is not an object.
        int32_t iface = v.group == 0 ? ((const DomClassRow *)row)->value_interface
                        : v.group == 1 ? ((const DomPropertyRow *)row)->value_interface
                                       : ((const CssScriptPropertyRow *)row)->value_interface;
        EXPECT_EQ(v.iface, iface) << v.name;
    }
}

// camelCase to the CSS property name the way the style tables spell it.
std::string Hyphenate(const std::string &name)
{
    std::string out;
    for (char c : name) {
        // "borderTopColor" becomes "border-top-color". A name with no capitals comes out
        // unchanged. The casts are needed because isupper and tolower are undefined for negative
        // char values.
        if (std::isupper((unsigned char)c)) {
            out += '-';
            out += (char)std::tolower((unsigned char)c);
        } else {
            out += c;
        }
    }
    return out;
}

TEST(DomTables, StyleNamesMapOntoTheCssTables)
{
    // Names that set all four sides at once. They have no stored value of their own, and the
    // mapping reports them with a marker in place of an internal id.
    const std::set<std::string> four_sides = {"borderColor", "borderStyle", "borderWidth", "margin", "padding"};
    // Further names without a single stored value, reported with a second marker so that a caller
    // can tell them from the four-sided ones.
    const std::set<std::string> no_single = {
        "background", "border", "borderBottom", "borderLeft", "borderRight", "borderTop", "font", "listStyle",
        "marks", "orphans", "outline", "page", "pageBreakAfter", "pageBreakBefore", "pageBreakInside", "size",
        "widows"};
    const std::set<std::string> none = {
        "cssText", "azimuth", "cue", "cueAfter", "cueBefore", "elevation", "pause", "pauseAfter", "pauseBefore",
        "pitch", "pitchRange", "playDuring", "richness", "speak", "speakHeader", "speakNumeral",
        "speakPunctuation", "speechRate", "stress", "voiceFamily", "volume",
        // the style-sheet rows
        "disabled", "href", "length", "media", "mediaText", "ownerNode", "parentStyleSheet", "title", "type"};
    // A set silently drops a name written twice, and these counts would show it. They also guard
    // the sum at the end: 30 names without a mapping are 21 properties and 9 style-sheet rows.
    ASSERT_EQ(5u, four_sides.size());
    ASSERT_EQ(17u, no_single.size());
    ASSERT_EQ(30u, none.size());
    InterfaceGroupSet set = Groups();
    int32_t mapped = 0;
    for (int32_t id = 0; id < CSS_SCRIPT_PROPERTY_ROWS; id++) {
        DomName name{};
        Find(set.groups[2], 0, nullptr, id, &name);
        std::string text(name.bytes, (size_t)name.length);
        // A value the mapping has no reason to give, so a call that leaves the output unwritten is
        // noticed.
        int32_t internal = 12345;
        int32_t css = DomBind_CssRowToProperty(id, &internal);
        // These rows have no counterpart in the CSS table, and both results must say so. They are
        // left out of the count of mapped rows.
        if (none.count(text)) {
            EXPECT_EQ(CSS_ROW_NONE, css) << text;
            EXPECT_EQ(CSS_ROW_NONE, internal) << text;
            continue;
        }
        mapped++;
        // The two script names for float share one CSS property, and neither would reach it by
        // hyphenation: "cssFloat" would become "css-float".
        std::string css_name = text == "cssFloat" || text == "styleFloat" ? "float" : Hyphenate(text);
        const KeywordRow *row = Css_FindName(CSS_TABLE_PROPERTY, css_name.data(), (int32_t)css_name.size());
        ASSERT_NE(nullptr, row) << css_name;
        EXPECT_EQ(row->id, css) << text;
        // The number must also lead back to the same spelling, so it is checked in both
        // directions.
        EXPECT_STREQ(css_name.c_str(), Css_RowName(CSS_TABLE_PROPERTY, Css_Row(CSS_TABLE_PROPERTY, css)));
        // What the CSS table itself says about storage. The two kinds of shorthand must be marked
        // as not stored there, and for every other name this id must be exactly what the mapping
        // gave.
        int32_t own = Css_PropertyRow(css)->internal_id;
        if (four_sides.count(text)) {
            EXPECT_EQ(CSS_ROW_FOUR_SIDES, internal) << text;
            EXPECT_EQ(CSS_NOT_STORED, own) << text;
        } else if (no_single.count(text)) {
            EXPECT_EQ(CSS_ROW_NO_SINGLE, internal) << text;
            EXPECT_EQ(CSS_NOT_STORED, own) << text;
        } else {
            EXPECT_NE(CSS_NOT_STORED, own) << text;
            EXPECT_EQ(own, internal) << text;
        }
    }
    // 124 property names less the 21 without a mapping leave 103. The two float names are counted
    // separately although they share a property.
    EXPECT_EQ(124 - 21, mapped);
    int32_t internal = 0;
    // Ids just outside the table on either side and one far beyond it must give the same answer as
    // a row without a mapping, in both results.
    for (int32_t id : {-1, (int32_t)CSS_SCRIPT_PROPERTY_ROWS, 100000}) {
        EXPECT_EQ(CSS_ROW_NONE, DomBind_CssRowToProperty(id, &internal));
        EXPECT_EQ(CSS_ROW_NONE, internal);
    }
}

// Placeholder entries as the tables hold them, "table name" a line, sorted.
std::vector<std::string> PlaceholderEntries()
{
    InterfaceGroupSet set = Groups();
    std::vector<std::string> out;
    for (const TableCase &t : kTables)
        for (int32_t id = 0; id < t.rows; id++) {
            DomName name{};
            DomAccessor accessor = nullptr;
            const HostMethodRow *method = nullptr;
            // Both outputs are passed for every table, and the lookup fills the one that applies.
            // The other stays null, so the test below has to choose by the table's method flag.
            Find(set.groups[t.group], t.method, nullptr, id, &name, &accessor, &method);
            bool placeholder = t.method ? method->native == DomBind_PlaceholderMethod
                                        : accessor == DomBind_PlaceholderAccessor;
            if (placeholder)
                out.push_back(std::string(t.name) + " " + std::string(name.bytes, (size_t)name.length));
        }
    // The comparison with the listed names works on sorted ranges.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(DomTables, PlaceholderListMatchesTheTables)
{
    std::ifstream in(TestPaths_Data() + "/bindings/placeholders.txt");
    // Without this, a file that cannot be opened would look like an empty list and report every
    // placeholder as missing from it.
    ASSERT_TRUE(in.good());
    std::vector<std::string> listed;
    for (std::string line; std::getline(in, line);) {
        // Cuts off a comment from '#' on. When there is none, find gives npos and substr keeps the
        // whole line.
        line = line.substr(0, line.find('#'));
        std::istringstream fields(line);
        std::string table, name;
        // A line needs both fields to count, so blank lines and lines with nothing but a comment
        // are passed over.
        if (fields >> table >> name)
            listed.push_back(table + " " + name);
    }
    // set_difference needs both sides in the same order; sorting here leaves the file free to
    // group its lines as it likes.
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> held = PlaceholderEntries();
    std::vector<std::string> only_listed, only_held;
    // Copies are counted too: an entry listed twice but held once is reported here once.
    std::set_difference(listed.begin(), listed.end(), held.begin(), held.end(), std::back_inserter(only_listed));
    std::set_difference(held.begin(), held.end(), listed.begin(), listed.end(), std::back_inserter(only_held));
    // ADD_FAILURE lets the test go on, so one run names every difference in both directions.
    for (const std::string &s : only_listed)
        ADD_FAILURE() << "listed but no longer a placeholder: " << s;
    for (const std::string &s : only_held)
        ADD_FAILURE() << "a placeholder missing from the list: " << s;
    // The stubs are not placeholders: the class table's four, the style sheets' eight.
    EXPECT_EQ(0, std::count(held.begin(), held.end(), "class crypto"));
    EXPECT_EQ(0, std::count(held.begin(), held.end(), "css_properties mediaText"));
}

class DomTableAccessors : public ScriptTest {};

// Assigning window.X defines a plain own property that later reads find.
TEST_F(DomTableAccessors, AssigningAnInterfaceRowDefinesAPlainProperty)
{
    InterfaceGroupSet set = Groups();
    ScriptContextHandle ctx = NewRunningContext();
    // A bare object takes the place of the window; the accessors are called directly, with the
    // interface number passed beside it.
    int32_t window = Script_NewObjectFrom(ctx, 0, SCRIPT_GEN_YOUNG);
    ASSERT_NE(0, window);
    // Everything but the engine is zero, so the assignments below must work without the rest of a
    // document binding.
    DocumentBinding db{};
    db.engine = engine;
    for (const char *name : {"Node", "HTMLElement", "Window"}) {
        DomAccessor accessor = nullptr;
        const KeywordRow *row = Find(set.groups[0], 0, name, (int32_t)std::strlen(name), nullptr, &accessor);
        ASSERT_NE(nullptr, row);
        // With a null value the accessor is only asked whether the property can be written, and it
        // changes nothing.
        EXPECT_EQ(1, accessor(ctx, &db, window, IFACE_WINDOW, row, nullptr, 0)) << "writable";
        ScriptValue five = Script_Int(5);
        // A value together with a last argument of 0 is an assignment.
        ASSERT_EQ(1, accessor(ctx, &db, window, IFACE_WINDOW, row, &five, 0));
        ScriptValue read = Script_Undefined();
        // Reads through the ordinary property lookup of the object and not through the accessor.
        // The 5 can therefore only come from a property that the assignment has defined on it.
        ASSERT_EQ(1, Script_GetPropertyByName(ctx, window, name, (int32_t)std::strlen(name), &read));
        EXPECT_EQ(SCRIPT_INT, read.type);
        EXPECT_EQ(5, read.integer);
    }
    // DOMParser and XMLSerializer are not assignable, and without a binding nothing is read.
    DomAccessor accessor = nullptr;
    const KeywordRow *row = Find(set.groups[0], 0, "DOMParser", 9, nullptr, &accessor);
    ScriptValue value = Script_Int(1);
    // The three calls ask for writability, assign and read, in this order, and each is answered
    // with 0. The last argument of 1 is what makes the third one a read.
    EXPECT_EQ(0, accessor(ctx, &db, window, IFACE_WINDOW, row, nullptr, 0));
    EXPECT_EQ(0, accessor(ctx, &db, window, IFACE_WINDOW, row, &value, 0));
    EXPECT_EQ(0, accessor(ctx, &db, window, IFACE_WINDOW, row, &value, 1));
    // Gives back the reference the new object was made with, before its context goes.
    Script_RefObject(engine, window, -1);
    Script_FreeContext(ctx);
}


}  // namespace
