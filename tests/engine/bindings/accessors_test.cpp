// accessors_test.cpp: every reflected DOM property row, on an element of
// each of its owner interfaces in two fixture pages: the writability the
// row and its accessor give, the value read back after a write, and the
// element's attribute as the HTML serialiser then writes it. The rows and
// their kinds come from tests/data/bindings/reflected_rows.txt; the pairs
// of rows and interfaces come from the tables' owner sets, so a row the
// accessor serves but the list lacks, or an owner no fixture covers, fails.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "reflect_fixture.h"

#include "support/test_paths.h"

namespace {

// The last HTML element interface.
constexpr int32_t IFACE_HTML_IFRAME = 0x14a;

struct RowLine {
    std::string property, iface, kind, attribute, access;
};

std::vector<RowLine> ReadRows()
{
    std::vector<RowLine> rows;
    std::ifstream in(TestPaths_Source() + "/tests/data/bindings/reflected_rows.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        RowLine r;
        fields >> r.property >> r.iface >> r.kind >> r.attribute >> r.access;
        rows.push_back(r);
    }
    return rows;
}

const char kBodyPage[] =
    "<html id=x-html><head id=x-head><title id=x-title>T</title><meta id=x-meta name=m content=c>"
    "<base id=x-base href=\"b/\"><link id=x-link rel=alternate href=\"l.html\"><style id=x-style></style>"
    "<script id=x-script>var started = 1;</script></head><body id=x-body>"
    "<isindex id=x-isindex>"
    "<form id=x-form><select id=x-select><optgroup id=x-optgroup label=g><option id=x-option>o</option>"
    "</optgroup></select><input id=x-input><textarea id=x-textarea></textarea><button id=x-button>b</button>"
    "<label id=x-label>l</label><fieldset id=x-fieldset><legend id=x-legend>l</legend></fieldset></form>"
    "<ul id=x-ul><li id=x-li>i</li></ul><ol id=x-ol><li>j</li></ol><dl id=x-dl><dt>t</dl>"
    "<dir id=x-dir><li>k</dir><menu id=x-menu><li>m</menu>"
    "<blockquote id=x-blockquote>q</blockquote><div id=x-div>d</div><p id=x-p>p</p><h1 id=x-h1>h</h1>"
    "<q id=x-q>q</q><pre id=x-pre>p</pre><br id=x-br><basefont id=x-basefont><font id=x-font>f</font>"
    "<hr id=x-hr><ins id=x-ins>i</ins><a id=x-a>a</a><img id=x-img>"
    "<object id=x-object><param id=x-param></object><applet id=x-applet></applet>"
    "<map id=x-map name=mm><area id=x-area></map>"
    "<table id=x-table><caption id=x-caption>c</caption><colgroup id=x-colgroup><col id=x-col></colgroup>"
    "<tbody id=x-tbody><tr id=x-tr><td id=x-td>d</td></tr></tbody></table>"
    "<iframe id=x-iframe></iframe><span id=x-span>s</span></body></html>";
const char kFramesetPage[] =
    "<html><head><script>var started = 1;</script></head><frameset id=x-frameset rows=\"*\">"
    "<frame id=x-frame src=\"f.html\"></frameset></html>";

// Writes the tree refuses on purpose: the element's presentation cannot
// take the change now (a frame set's grid, a frame's margins, border, resizing, scrolling, name and
// source, a page-wide font size, a list's numbering, a select's mode, an
// option's label, an area's link, the document's base): the property then
// reads what the tree keeps.
const std::set<std::pair<std::string, std::string>> kRefused = {
    {"marginheight", "frame"}, {"marginheight", "iframe"}, {"marginwidth", "frame"}, {"marginwidth", "iframe"},
    {"name", "frame"}, {"name", "iframe"}, {"name", "object"}, {"size", "basefont"},
    {"src", "frame"}, {"frameborder", "iframe"}, {"scrolling", "iframe"}, {"multiple", "select"},
    {"nohref", "area"}, {"href", "base"},
    {"cols", "frameset"}, {"rows", "frameset"}, {"frameborder", "frame"}, {"noresize", "frame"},
    {"scrolling", "frame"},
};

class AccessorsTest : public ReflectPageTest {
protected:
    std::map<int32_t, std::string> ids;   // InterfaceId -> fixture element id
    std::set<std::pair<std::string, int32_t>> covered;

    void CollectIds(const std::string &markup)
    {
        ids.clear();
        for (size_t at = markup.find("id=x-"); at != std::string::npos; at = markup.find("id=x-", at + 1)) {
            size_t end = markup.find_first_of(" >", at);
            std::string id = markup.substr(at + 3, end - at - 3);
            int32_t obj = ById(id);
            if (obj && !ids.count(Iface(obj)))
                ids[Iface(obj)] = id;
        }
    }
    std::string ClassName(int32_t iface)
    {
        const InterfaceGroup &g = View()->binding->groups[Iface_Group(iface)];
        return g.class_names[Iface_Member(iface)];
    }
    std::string TagName(void *element)
    {
        std::string tag = StartTag(element);
        size_t end = tag.find_first_of(" >", 1);
        return Lower(tag.substr(1, end - 1));
    }
    static std::string Lower(std::string s)
    {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return (char)std::tolower(c); });
        return s;
    }
    // The attribute's value in the element's start tag, or "<absent>".
    std::string TagValue(void *element, const std::string &attribute)
    {
        std::string tag = StartTag(element), low = Lower(tag), name = " " + Lower(attribute);
        for (size_t at = low.find(name); at != std::string::npos; at = low.find(name, at + 1)) {
            size_t after = at + name.size();
            if (after < low.size() && (low[after] == '=' )) {
                size_t open = after + 1;
                if (open < tag.size() && tag[open] == '"') {
                    size_t close = tag.find('"', open + 1);
                    return tag.substr(open + 1, close - open - 1);
                }
            }
            if (after < low.size() && (low[after] == ' ' || low[after] == '>' || low[after] == '/'))
                return "";
        }
        return "<absent>";
    }

    // One row on one element (or the document).
    void RunCase(const RowLine &r, int32_t iface, int32_t obj, void *element, const std::string &folder_url)
    {
        SCOPED_TRACE(r.property + " on " + ClassName(iface) + " (" + r.kind + ")");
        covered.insert({r.property, iface});
        void *body = Element("x-body");
        if (r.kind.rfind("body-", 0) == 0 && !body) {
            // A document without body does not serve its colours.
            EXPECT_EQ("declined", Get(obj, r.property));
            EXPECT_EQ(0, Set(obj, r.property, "Teal"));
            return;
        }
        void *target = r.kind.rfind("body-", 0) == 0 ? body : element;
        bool refused = target && kRefused.count({Lower(r.attribute), TagName(target)});
        // The access kind.
        EXPECT_EQ(r.access != "R", Writable(obj, r.property));
        const std::string value = "xY 42px";
        if (r.kind == "undefined") {
            EXPECT_EQ("declined", Get(obj, r.property));
            return;
        }
        if (r.kind == "true") {
            EXPECT_EQ("b:true", Get(obj, r.property));
            return;
        }
        std::string before = target ? StartTag(target) : "";
        if (r.kind == "empty" || r.kind == "named-read") {
            EXPECT_EQ("s:", Get(obj, r.property));
            EXPECT_EQ(1, Set(obj, r.property, value));
            EXPECT_EQ("s:", Get(obj, r.property));
            EXPECT_EQ(before, StartTag(target));
            return;
        }
        if (r.kind == "bool") {
            EXPECT_EQ(1, SetValue(obj, r.property, Script_Bool(1)));
            // A value the page refuses is kept by the element's Attr node.
            EXPECT_EQ("b:true", Get(obj, r.property));
            EXPECT_EQ(refused ? "<absent>" : "", TagValue(target, r.attribute));
            EXPECT_EQ(1, SetValue(obj, r.property, Script_Bool(0)));
            EXPECT_EQ("b:false", Get(obj, r.property));
            EXPECT_EQ("<absent>", TagValue(target, r.attribute));
            return;
        }
        if (r.kind == "title") {
            EXPECT_EQ(1, Set(obj, r.property, value));
            EXPECT_EQ("s:" + value, Get(obj, r.property));
            return;
        }
        bool colour = r.kind == "colour" || r.kind == "body-colour";
        const std::string written = colour ? "Teal" : value;
        EXPECT_EQ(1, Set(obj, r.property, written));
        std::string expected;
        if (r.kind == "string" || r.kind == "named" || r.kind == "border" || r.kind == "body-named")
            expected = "s:" + value;
        else if (r.kind == "named-cap")
            expected = "s:XY 42px";
        else if (r.kind == "int" || r.kind == "named-int" || r.kind == "length")
            expected = "n:0";   // no leading digits
        else if (r.kind == "colour" || r.kind == "body-colour")
            expected = "s:#008080";
        else if (r.kind == "url")
            expected = "s:" + folder_url + "b/xY%2042px";
        else if (r.kind == "url-document")
            expected = "s:" + folder_url + "xY%2042px";
        else
            ADD_FAILURE() << "unknown kind " << r.kind;
        if (refused) {
            EXPECT_EQ(before, StartTag(target));
            return;
        }
        EXPECT_EQ(written, TagValue(target, r.attribute)) << StartTag(target);
        if (r.kind == "int" || r.kind == "named-int" || r.kind == "length") {
            EXPECT_EQ(1, Set(obj, r.property, "42px"));
            expected = "n:42";
            EXPECT_EQ("42px", TagValue(target, r.attribute));
        }
        EXPECT_EQ(expected, Get(obj, r.property));
    }

    void RunPage(const std::string &markup, const std::vector<RowLine> &rows)
    {
        ASSERT_NO_FATAL_FAILURE(Load(markup));
        CollectIds(markup);
        const std::string folder_url = "file://" + folder + "/";
        int32_t document = DocumentObject();
        ids[IFACE_HTML_DOCUMENT] = "#document";
        std::set<std::string> properties;
        for (const RowLine &r : rows)
            properties.insert(r.property);
        for (const std::string &p : properties) {
            DomAccessor accessor = nullptr;
            DomName name = {nullptr, 0};
            const KeywordRow *row = DomBind_FindDomProperty(nullptr, p.data(), (int32_t)p.size(), &accessor, &name);
            ASSERT_NE(nullptr, row) << p;
            const uint32_t *owners = DomBind_RowOwners(IFACE_GROUP_DOM, row, 0);
            for (const auto &[iface, id] : ids) {
                if (!DomBind_TestOwnerBit(owners, Iface_Member(iface)))
                    continue;
                const RowLine *line = nullptr;
                for (const RowLine &r : rows)
                    if (r.property == p && (r.iface == ClassName(iface) || (!line && r.iface == "*"))) {
                        if (r.iface != "*" || !line)
                            line = &r;
                        if (r.iface != "*")
                            break;
                    }
                if (!line)
                    continue;   // served by another part on this interface
                int32_t obj = id == "#document" ? document : ById(id);
                ASSERT_NE(0, obj) << id;
                RunCase(*line, iface, obj, id == "#document" ? nullptr : Element(id), folder_url);
                if (p == "id")
                    Set(obj, "id", id);   // the fixture finds its elements by id
            }
        }
        Close();
    }
};

TEST_F(AccessorsTest, EveryReflectedRowOnEveryOwnerInterface)
{
    std::vector<RowLine> rows = ReadRows();
    ASSERT_GT(rows.size(), 100u);
    std::ofstream(folder + "/f.html") << "<p>frame";
    ASSERT_NO_FATAL_FAILURE(RunPage(kBodyPage, rows));
    ASSERT_NO_FATAL_FAILURE(RunPage(kFramesetPage, rows));
    // Every owner of every listed row that is an HTML element or the HTML
    // document was covered, but for the interfaces no fixture holds.
    const std::set<std::string> not_held = {"HTMLEmbedElement"};
    InterfaceGroupSet groups;
    DomBind_DescribeGroups(&groups);
    std::set<std::string> listed;
    for (const RowLine &r : rows)
        listed.insert(r.property);
    for (const std::string &p : listed) {
        DomAccessor accessor = nullptr;
        const KeywordRow *row = DomBind_FindDomProperty(nullptr, p.data(), (int32_t)p.size(), &accessor, nullptr);
        // data and name serve character data and Attr first, rows tables and
        // their sections; each hands the other interfaces on to reflection.
        DomAccessor expected = p == "data"   ? DomChar_DataAccessor
                               : p == "name" ? DomChar_NameAccessor
                               : p == "rows" ? DomBind_NodePropertyAccessor
                                             : DomBind_ReflectAccessor;
        EXPECT_EQ(expected, accessor) << p;
        const uint32_t *owners = DomBind_RowOwners(IFACE_GROUP_DOM, row, 0);
        for (int32_t m = 0; m < IFACE_DOM_MEMBERS; m++) {
            int32_t iface = (IFACE_GROUP_DOM << 8) | m;
            if (!DomBind_TestOwnerBit(owners, m) || iface < IFACE_HTML_DOCUMENT || iface > IFACE_HTML_IFRAME)
                continue;
            std::string name = groups.groups[IFACE_GROUP_DOM].class_names[m];
            bool applies = false;
            for (const RowLine &r : rows)
                applies = applies || (r.property == p && (r.iface == name || r.iface == "*"));
            if (applies && !not_held.count(name))
                EXPECT_TRUE(covered.count({p, iface})) << p << " on " << name << " was not tried";
        }
    }
    // Every row the reflection accessor serves is listed, but for the rows
    // it serves only to answer their writability.
    const std::set<std::string> only_writability = {"length", "type"};
    for (int32_t id = 0; id < DOM_PROPERTY_ROWS; id++) {
        DomAccessor accessor = nullptr;
        DomName name = {nullptr, 0};
        ASSERT_NE(nullptr, DomBind_FindDomProperty(nullptr, nullptr, id, &accessor, &name));
        std::string p(name.bytes, (size_t)name.length);
        if (accessor == DomBind_ReflectAccessor)
            EXPECT_TRUE(listed.count(p) || only_writability.count(p)) << p << " is served but not listed";
    }
    EXPECT_GT(covered.size(), 300u);
}

// The rows that ask their accessor whether they are writable, on the
// interfaces where the answer differs.
TEST_F(AccessorsTest, WritabilityOfTheRowsThatAsk)
{
    ASSERT_NO_FATAL_FAILURE(Load(kBodyPage));
    struct Case {
        const char *property, *id;
        bool writable;
    } cases[] = {
        {"rows", "x-table", false}, {"rows", "x-tbody", false}, {"rows", "x-textarea", true},
        {"type", "x-select", false}, {"type", "x-textarea", false}, {"type", "x-input", true},
        {"length", "x-select", true}, {"length", "x-form", false},
        {"name", "x-input", true}, {"target", "x-a", true}, {"href", "x-a", true}, {"href", "x-base", true},
        {"text", "x-option", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.property) + " on " + c.id);
        int32_t obj = ById(c.id);
        ASSERT_NE(0, obj);
        DomAccessor accessor = nullptr;
        const KeywordRow *row = Row(obj, c.property, &accessor);
        ASSERT_NE(nullptr, row);
        EXPECT_NE(0u, ((const DomPropertyRow *)row)->kind & DOM_KIND_ASK_ACCESSOR);
        EXPECT_EQ(c.writable, Writable(obj, c.property));
    }
}

}  // namespace
