// html_vocabulary_test.cpp: the HTML tables against the lists they are made
// from and against Python's html.entities, the descriptor callbacks, events,
// script types and the user interface's filters.
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/command_output.h"
#include "support/markup_trees.h"
#include "support/test_paths.h"

namespace {

// Splits a list on runs of white space, so line breaks and double spaces in the literals make no
// difference. An empty list gives an empty vector. Adjacent string literals are joined with
// nothing between them, so a line of a list needs its closing space: without it "br" and "button"
// would become the single word "brbutton" and move each later id down by one.
std::vector<std::string> words(const char *text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    // The extraction is both the step and the loop condition: it fails at the end of the text,
    // before an empty word could be added.
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// The element and attribute lists of the vocabulary, in id order.
const char kElements[] =
    "a abbr acronym address applet area b base basefont bdo bgsound big blink blockquote body br "
    "button caption _x_caption center cite code col colgroup dd del dfn dir div dl dt em embed "
    "fieldset font form _end-form frame frameset h1 h2 h3 h4 h5 h6 head hr html i iframe image img "
    "input ins isindex kbd label legend li link map marquee menu meta nobr noembed noframes noscript "
    "object ol optgroup option p param plaintext pre q s samp script select small span strike strong "
    "style sub sup table tbody td _x_td textarea tfoot th thead title tr _x_tr tt u ul var wbr xml xmp";
// Position is the id here too: abbr is 0, accept-charset is 1 and datapagesize, the last, is 146.
// Adding a name in the middle renumbers those after it, so the rows of the engine's table must
// move with it. The names after wrap are not alphabetical, which is why the list can't simply be
// sorted.
const char kAttributes[] =
    "abbr accept-charset accept accesskey action align alink alt archive axis background balance "
    "bgcolor bgproperties border bordercolor bottommargin cellpadding cellspacing char charoff charset "
    "checked cite class classid clear code codebase codetype color cols colspan compact content coords "
    "data datetime declare defer dir disabled enctype face for frame frameborder headers height hidden "
    "href hreflang hspace http-equiv id ismap label lang language leftmargin link longdesc lowsrc "
    "marginheight marginwidth maxlength media method multiple name nohref noresize noshade nowrap object "
    "onabort onblur onchange onclick oncontextmenu ondblclick onerror onfocus onkeydown onkeypress "
    "onkeyup onload onmousedown onmousemove onmouseout onmouseover onmouseup onmousewheel onreset "
    "onselect onsubmit onunload profile prompt readonly rel rev rightmargin rows rowspan rules scheme "
    "scope scroll scrolling selected shape size span src standby start style summary tabbable tabindex "
    "target text title topmargin type usemap valign value valuetype version vlink volume vspace width "
    "wrap behavior direction loop scrollamount scrolldelay xmlns jad datasrc datafld dataformatas "
    "datapagesize";

// One expected value shared by several names. Writing the expectations by value keeps them short;
// by_name turns them round for lookup by element or attribute.
struct Group {
    // A plain number in kClasses, where one element has one class, but a mask of bits in
    // kBuilderFlags. Both are compared whole, so an additional bit in a row fails the test just as
    // a lacking one does.
    uint32_t value;
    const char *names;
};

// The names in these groups must cover kElements completely, because the test reads them with
// at(), which throws for a name that is not there. The order of the groups has no effect. Internal
// names such as _x_td are listed beside the elements whose class they share.
const Group kClasses[] = {
    {HTML_CLASS_VOID, "basefont bgsound br embed hr image img isindex param wbr"},
    {HTML_CLASS_INLINE, "abbr acronym b bdo big blink cite code del dfn em font i ins "
        "kbd label nobr q s samp small span strike strong sub sup tt u var"},
    {HTML_CLASS_BLOCK, "address blockquote center div dl fieldset h1 h2 h3 h4 h5 h6 marquee object p"},
    {HTML_CLASS_TITLE, "title"}, {HTML_CLASS_SCRIPT, "script"}, {HTML_CLASS_STYLE, "style"},
    {HTML_CLASS_HTML, "html"}, {HTML_CLASS_HEAD, "head"}, {HTML_CLASS_BASE, "base"}, {HTML_CLASS_BODY, "body"},
    {HTML_CLASS_ANCHOR, "a"}, {HTML_CLASS_TABLE, "table"}, {HTML_CLASS_CAPTION, "caption _x_caption"},
    {HTML_CLASS_COLGROUP, "colgroup"}, {HTML_CLASS_COL, "col"}, {HTML_CLASS_ROW_GROUP, "tbody tfoot thead"},
    {HTML_CLASS_ROW, "tr _x_tr"}, {HTML_CLASS_CELL, "td _x_td th"}, {HTML_CLASS_FRAMESET, "frameset"},
    {HTML_CLASS_FRAME, "frame"}, {HTML_CLASS_IFRAME, "iframe"}, {HTML_CLASS_LIST_ITEM, "li"},
    {HTML_CLASS_LIST, "dir menu ol ul"}, {HTML_CLASS_DEFINITION, "dd dt"}, {HTML_CLASS_FORM, "form _end-form"},
    {HTML_CLASS_INPUT, "input"}, {HTML_CLASS_BUTTON, "button"}, {HTML_CLASS_LEGEND, "legend"},
    {HTML_CLASS_OPTGROUP, "optgroup"}, {HTML_CLASS_OPTION, "option"}, {HTML_CLASS_SELECT, "select"},
    {HTML_CLASS_TEXTAREA, "textarea"}, {HTML_CLASS_PLAINTEXT, "plaintext"}, {HTML_CLASS_XMP, "xmp"},
    {HTML_CLASS_PRE, "pre"}, {HTML_CLASS_APPLET, "applet"}, {HTML_CLASS_MAP, "map"}, {HTML_CLASS_AREA, "area"},
    {HTML_CLASS_META, "meta"}, {HTML_CLASS_LINK, "link"}, {HTML_CLASS_NOEMBED, "noembed"},
    {HTML_CLASS_NOFRAMES, "noframes"}, {HTML_CLASS_NOSCRIPT, "noscript"}, {HTML_CLASS_XML, "xml"},
};
// Grouped by the exact combination of flags, so an element stands in one group that holds its full
// mask: hr is under CLOSES_P with VISIBLE, not once under each. Elements without flags are listed
// under 0 instead of being left out, so that a forgotten element throws in at() and is not taken
// for one without flags.
const Group kBuilderFlags[] = {
    {0, "a abbr acronym b bdo big blink cite code del dfn em font _end-form i iframe ins isindex kbd label "
        "map nobr q s samp small span strike strong sub sup tt u var wbr"},
    {HTML_FLAG_BEFORE_BODY, "area noembed noframes noscript style xml"},
    {HTML_FLAG_CLOSES_P, "form p"},
    {HTML_FLAG_VISIBLE, "br embed image img input object"},
    {HTML_FLAG_CLOSES_P | HTML_FLAG_VISIBLE, "hr"},
    {HTML_FLAG_CLOSES_P | HTML_FLAG_LIST, "li"},
    {HTML_FLAG_LEGEND, "legend"},
    {HTML_FLAG_BEFORE_BODY | HTML_FLAG_TABLE_PART | HTML_FLAG_SELECT, "script"},
    {HTML_FLAG_TABLE_PART | HTML_FLAG_WS_AFTER_START, "col"},
    {HTML_FLAG_BEFORE_BODY | HTML_FLAG_FRAMESET | HTML_FLAG_WS_AFTER_START, "frame"},
    {HTML_FLAG_SELECT | HTML_FLAG_WS_AFTER_START, "option"},
    {HTML_FLAG_VISIBLE | HTML_FLAG_SELECT | HTML_FLAG_WS_AFTER_START, "select"},
    {HTML_FLAG_BEFORE_BODY | HTML_FLAG_WS_AFTER_END, "title"},
    {HTML_FLAG_TABLE_PART | HTML_FLAG_ROW | HTML_FLAG_WS_AFTER_END, "_x_tr"},
    {HTML_FLAG_TABLE_PART | HTML_FLAG_GROUP | HTML_FLAG_WS_AFTER_START | HTML_FLAG_WS_AFTER_END, "colgroup"},
    {HTML_FLAG_TABLE_PART | HTML_FLAG_ROW | HTML_FLAG_WS_AFTER_START | HTML_FLAG_WS_AFTER_END, "tr"},
    {HTML_FLAG_SELECT | HTML_FLAG_WS_AFTER_START | HTML_FLAG_WS_AFTER_END, "optgroup"},
    {HTML_FLAG_PARAM, "param"},
    {HTML_FLAG_VISIBLE | HTML_FLAG_NEWLINE, "textarea"},
    {HTML_FLAG_BLOCK, "button"},
    {HTML_FLAG_CLOSES_P | HTML_FLAG_DEFINITION | HTML_FLAG_BLOCK, "dl"},
    {HTML_FLAG_CLOSES_P | HTML_FLAG_LEGEND | HTML_FLAG_BLOCK, "fieldset"},
    {HTML_FLAG_TABLE_PART | HTML_FLAG_WS_AFTER_START | HTML_FLAG_BLOCK, "table"},
    {HTML_FLAG_VISIBLE | HTML_FLAG_PARAM | HTML_FLAG_BLOCK, "applet"},
    {HTML_FLAG_CLOSES_P | HTML_FLAG_NEWLINE | HTML_FLAG_BLOCK, "pre"},
    {HTML_FLAG_BEFORE_BODY | HTML_FLAG_WS_AFTER_START | HTML_FLAG_WS_AFTER_END | HTML_FLAG_BEFORE_HEAD, "head"},
    {HTML_FLAG_BEFORE_BODY | HTML_FLAG_WS_AFTER_START | HTML_FLAG_HTML | HTML_FLAG_BEFORE_HEAD, "html"},
    {HTML_FLAG_BEFORE_BODY | HTML_FLAG_VISIBLE | HTML_FLAG_WS_AFTER_END | HTML_FLAG_BODY_KIND, "body"},
    {HTML_FLAG_BEFORE_BODY | HTML_FLAG_FRAMESET | HTML_FLAG_WS_AFTER_START | HTML_FLAG_WS_AFTER_END |
     HTML_FLAG_BODY_KIND, "frameset"},
    {HTML_FLAG_CLOSES_P | HTML_FLAG_DEFINITION, "dd dt"},
    {HTML_FLAG_BEFORE_BODY | HTML_FLAG_WS_AFTER_START, "base basefont bgsound link meta"},
    {HTML_FLAG_TABLE_PART | HTML_FLAG_GROUP | HTML_FLAG_WS_AFTER_END, "caption _x_caption"},
    {HTML_FLAG_TABLE_PART | HTML_FLAG_CELL | HTML_FLAG_WS_AFTER_END, "td _x_td th"},
    {HTML_FLAG_TABLE_PART | HTML_FLAG_GROUP | HTML_FLAG_ROW_GROUP | HTML_FLAG_WS_AFTER_START |
     HTML_FLAG_WS_AFTER_END, "tbody tfoot thead"},
    {HTML_FLAG_NEWLINE, "plaintext xmp"},
    {HTML_FLAG_CLOSES_P | HTML_FLAG_BLOCK, "address center div h1 h2 h3 h4 h5 h6 marquee"},
    {HTML_FLAG_CLOSES_P | HTML_FLAG_LIST | HTML_FLAG_BLOCK, "blockquote dir menu ol ul"},
};
// Here leaving a name out does mean 0, unlike in the two element tables: the test asks count()
// first. The values hold for an ordinary element and value; DescriptorCallbacksAndEvents covers
// the case where the element and the length of the value change the result.
const Group kValueFlags[] = {
    {1, "accept-charset accept align alink axis bgcolor bgproperties bordercolor charset checked clear "
        "codetype color compact declare defer dir disabled enctype face frame hidden hreflang http-equiv "
        "ismap lang language link media method multiple nohref noresize noshade nowrap readonly rel rev "
        "rules scope scroll scrolling selected shape tabbable text type valign valuetype vlink wrap "
        "behavior direction loop dataformatas"},
    {2, "class for headers id usemap"},
};

// Turns groups into a map from name to value. A name in two groups silently keeps the value of the
// later one, so the lists must not repeat a name with different values. For example, the group for
// "dd dt" yields two entries with the same mask.
std::map<std::string, uint32_t> by_name(const Group *groups, size_t n)
{
    std::map<std::string, uint32_t> out;
    for (size_t i = 0; i < n; i++)
        for (const std::string &w : words(groups[i].names))
            out[w] = groups[i].value;
    return out;
}

// Makes the upper case spelling that the lookups are tried with, while the expected texts stay in
// lower case. It takes its argument by value, so the caller's list word is left unchanged.
std::string upper(std::string s)
{
    for (char &c : s)
        c = (char)toupper((unsigned char)c);
    return s;
}

TEST(HtmlVocabularyTest, RowsIdsClassesAndFlagsFollowTheLists)
{
    std::vector<std::string> elements = words(kElements);
    // Checked before the loop because the loop takes the position as the id. The list has 106
    // names, with ids 0 to 105; with a different count the comparisons below would report many
    // shifted ids instead of the one cause.
    ASSERT_EQ((size_t)HTML_ELEMENT_COUNT, elements.size());
    auto classes = by_name(kClasses, sizeof kClasses / sizeof kClasses[0]);
    auto flags = by_name(kBuilderFlags, sizeof kBuilderFlags / sizeof kBuilderFlags[0]);
    for (size_t id = 0; id < elements.size(); id++) {
        const std::string &n = elements[id];
        // Looked up in upper case, so a hit shows that case is ignored, for internal names such as
        // _X_TD as well. Html_ElementNameText must then give back the lower case form.
        const HtmlElementRow *row = Html_FindElement(upper(n).c_str(), (int32_t)n.size());
        ASSERT_NE(nullptr, row) << n;
        EXPECT_EQ((int32_t)id, Html_RowId(&row->key)) << n;
        // Compares addresses, not contents: lookup by name and lookup by id have to lead to the
        // same row.
        EXPECT_EQ(row, Html_ElementRow((int32_t)id));
        EXPECT_EQ(classes.at(n), row->element_class) << n;
        EXPECT_EQ(flags.at(n), row->builder_flags) << n;
        NameText t;
        Html_ElementNameText(&row->key, &t);
        EXPECT_EQ(n, std::string(t.text, (size_t)t.length));
    }
    // th and _x_td have the same class and builder flags in the lists above, yet differ in DOM
    // interface. The interface therefore can't be derived from the class and is checked
    // separately.
    EXPECT_EQ(DOM_HTMLTABLECELLELEMENT, Html_FindElement("th", 2)->dom_interface);
    EXPECT_EQ(DOM_HTMLELEMENT, Html_FindElement("_x_td", 5)->dom_interface);
    EXPECT_EQ(DOM_HTMLHEADINGELEMENT, Html_FindElement("h6", 2)->dom_interface);
    // The name begins with the known element blink, so a lookup that matched only a prefix would
    // fail here. Lookup by name reports a miss with a null pointer, whereas Html_ElementRow(-1)
    // below returns a usable row of class UNKNOWN.
    EXPECT_EQ(nullptr, Html_FindElement("blinky", 6));
    const HtmlElementRow *unknown = Html_ElementRow(-1);
    EXPECT_EQ(-1, Html_RowId(&unknown->key));
    EXPECT_EQ((uint32_t)HTML_CLASS_UNKNOWN, unknown->element_class);
    // Rows beyond the list: id 106, directly after the last listed element, and -1 both read as
    // unknown, and 107 to 111 are internal rows with texts of their own.
    struct Internal {
        int32_t id;
        const char *text;
    } internal[] = {{107, ">REMOVED<"}, {108, ">IGNORED<"}, {109, "ViewerRoot"}, {110, "ViewerSystem"},
                    {111, "ViewerUser"}, {106, ">UNKNOWN<"}, {-1, ">UNKNOWN<"}};
    for (const Internal &i : internal) {
        NameText t;
        Html_ElementNameText(&Html_ElementRow(i.id)->key, &t);
        EXPECT_EQ(i.text, std::string(t.text, (size_t)t.length));
    }

    std::vector<std::string> attributes = words(kAttributes);
    ASSERT_EQ((size_t)HTML_ATTRIBUTE_COUNT, attributes.size());
    auto value_flags = by_name(kValueFlags, 2);
    TestVocabularies v;
    for (size_t id = 0; id < attributes.size(); id++) {
        const std::string &n = attributes[id];
        // Same scheme as for the elements: the upper case spelling must find the row whose id is
        // the position in the list.
        const KeywordRow *row = Html_FindAttribute(upper(n).c_str(), (int32_t)n.size());
        ASSERT_NE(nullptr, row) << n;
        EXPECT_EQ((int32_t)id, Html_RowId(row));
        // The element is p and the value "xy" has two bytes, which keeps clear of the special case
        // for a one-byte type value on a list. So type is expected to give its ordinary flag 1
        // here.
        QName e = TestTree_ElementName(v, v.html(), "p"), a = QName_MakeStatic(v.html(), row);
        // Asking count() first keeps operator[] from inserting an entry for a name that has no
        // flags.
        uint32_t expected = value_flags.count(n) ? value_flags[n] : 0;
        EXPECT_EQ(expected, Html_AttributeFlags(e.vocabulary, &e.name, a.vocabulary, &a.name, "xy", 2)) << n;
    }
    // The attribute ids go on in the same way: the list ends at 146, 147 is the unknown row and
    // 148 an internal one.
    NameText t;
    Html_AttributeNameText(Html_AttributeRow(148), &t);
    EXPECT_EQ("VwrContentIdx", std::string(t.text, (size_t)t.length));
    Html_AttributeNameText(Html_AttributeRow(147), &t);
    EXPECT_EQ(">UNKNOWN<", std::string(t.text, (size_t)t.length));
}

// The generator over a copy of its lists with one line changed: it refuses
// a class or flag it does not know, a flag that is not one bit and a
// number given twice, naming what is wrong; unchanged, it writes the names.
TEST(HtmlNamesGeneratorTest, ClassesAndFlagsAreReadByName)
{
    // A writable array, not a pointer to a literal, because mkdtemp replaces the six X characters
    // in place.
    char made[] = "/tmp/qv-html-names-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(made));
    const std::string dir = made, src = TestPaths_Source(), lists = dir + "/tools/gen/html_names/";
    // Runs one edit against a fresh copy. The old tools directory is removed first, so edits don't
    // add up from case to case, and the source tree is only read. The steps are joined with &&, so
    // the first failure ends the chain and out.inc is printed only after a successful run, never a
    // leftover from before. The generator's error output is merged into its standard output, where
    // the cases look for the message.
    auto generate = [&](const std::string &edit, int *status) {
        std::string command = "rm -rf " + dir + "/tools && mkdir -p " + dir + "/tools/gen && cp " + src +
                              "/tools/keywords.py " + dir + "/tools/ && cp -r " + src + "/tools/gen/html_names.py " +
                              src + "/tools/gen/html_names " + dir + "/tools/gen/ && " + edit + " && python3 " + dir +
                              "/tools/gen/html_names.py " + dir + "/out.inc 2>&1 && cat " + dir + "/out.inc";
        return CommandOutput(command, status);
    };
    // Each edit changes one line, and the error is a part of the message expected for it. 0x18000
    // is 0x10000 plus 0x8000, thus two bits. INLINE changed from 2 to 1 collides with VOID, which
    // has 1.
    struct Case {
        std::string edit, error;
    } cases[] = {
        {"sed -i '/^br /s/VOID/EMPTY/' " + lists + "elements.txt", "br has unknown class EMPTY"},
        {"sed -i '/^hr /s/CLOSES_P|VISIBLE/CLOSES_P|SHOWN/' " + lists + "elements.txt",
         "hr has unknown builder flag SHOWN"},
        {"sed -i 's/^PARAM *0x8000/PARAM 0x18000/' " + lists + "builder_flags.txt", "PARAM is not one bit"},
        {"sed -i 's/^INLINE *2 /INLINE 1 /' " + lists + "element_classes.txt", "listed twice"},
    };
    for (const Case &c : cases) {
        int status = 0;
        std::string out = generate(c.edit, &status);
        // Also catches an edit whose pattern no longer matches the list: sed would then succeed
        // without a change and the generator would accept its input.
        EXPECT_NE(0, status) << c.edit;
        EXPECT_NE(std::string::npos, out.find(c.error)) << c.edit << "\n" << out;
    }
    // Starts at -1 so that a status that was not filled in can't pass for success. The shell
    // command true is an edit that changes nothing.
    int status = -1;
    std::string out = generate("true", &status);
    EXPECT_EQ(0, status) << out;
    // Samples of the generated text, searched for as substrings. The comma at the end makes the
    // number match in full: "= 1," is not found in "= 12,".
    for (const char *line : {"HTML_CLASS_VOID = 1,", "HTML_CLASS_UNKNOWN = 46,", "HTML_FLAG_BEFORE_BODY = 0x1,",
                             "HTML_FLAG_BODY_KIND = 0x100000,"})
        EXPECT_NE(std::string::npos, out.find(line)) << line;
    CommandOutput("rm -rf " + dir);
}

// Reads Python's entity names: "name code point" lines of name2codepoint,
// then "-" and the html5 names listed without ";".
void python_entities(std::map<std::string, uint32_t> *names, std::set<std::string> *bare)
{
    FILE *p = popen("/usr/bin/python3 -c \"import html.entities as h\n"
                    "for k, v in h.name2codepoint.items(): print(k, v)\n"
                    "print('-')\n"
                    "for k in h.html5:\n"
                    "    print(k) if not k.endswith(';') else None\"", "r");
    ASSERT_NE(nullptr, p);
    char line[256];
    // Set once the "-" line is seen. It decides how later lines are read: before it "amp 38" is a
    // name and a decimal code point, after it "amp" alone is a name valid without a semicolon.
    bool second = false;
    while (fgets(line, sizeof line, p)) {
        std::istringstream in(line);
        std::string name;
        uint32_t cp;
        in >> name;
        if (name == "-") {
            second = true;
        } else if (second) {
            bare->insert(name);
        } else if (in >> cp) {
            (*names)[name] = cp;
        }
    }
    // pclose gives the exit status of the interpreter, so a script that failed halfway is noticed
    // even if it had printed some lines.
    ASSERT_EQ(0, pclose(p));
}

TEST(HtmlVocabularyTest, EntitiesAgreeWithPython)
{
    std::map<std::string, uint32_t> names;
    std::set<std::string> bare;
    python_entities(&names, &bare);
    // The number of entities in HTML 4, which name2codepoint holds. The names added below are not
    // among them: apos and seven upper case spellings, 260 in all.
    ASSERT_EQ(252u, names.size());
    names["apos"] = 39;
    for (const char *n : {"QUOT", "AMP", "LT", "GT", "COPY", "REG", "TRADE"}) {
        std::string lower = n;
        for (char &c : lower)
            c = (char)tolower((unsigned char)c);
        names[n] = lower == "trade" ? 8482 : names.at(lower);
    }
    size_t rows = sizeof html_entity_rows / sizeof html_entity_rows[0];
    // Together with the lookups below this works in both directions: each expected name must be
    // found, and equal counts leave no room for further rows.
    EXPECT_EQ(names.size(), rows);
    for (const auto &[name, cp] : names) {
        const HtmlEntityRow *row = Html_FindEntity(name.c_str(), (int32_t)name.size());
        ASSERT_NE(nullptr, row) << name;
        EXPECT_EQ(cp, row->key.id) << name;
        // The html5 list has some names both with and without ";", and only those without it were
        // collected. So amp expects 1, while apos, which exists only as "apos;", expects 0.
        EXPECT_EQ(bare.count(name) ? 1 : 0, row->no_semicolon) << name;
    }
    // Unlike elements and attributes, entity names depend on case: "amp" and "AMP" are separate
    // rows, and a mixture of the two is no entity.
    EXPECT_EQ(nullptr, Html_FindEntity("Amp", 3));
}

// Adds nothing to EngineTest; it gives these tests a suite name of their own.
class VocabularyHeapTest : public EngineTest {};

TEST_F(VocabularyHeapTest, DescriptorCallbacksAndEvents)
{
    TestVocabularies v;
    // A name made at run time in the unknown vocabulary, not one that points to a row of the HTML
    // table. The callback must still find the table element from its text, again without regard to
    // case.
    QName dyn;
    ASSERT_EQ(1, QName_MakeDynamic(&dyn, v.unknown(), "TABLE", 5));
    const VocabularyRecord *html = v.html();
    EXPECT_EQ(HTML_EL_TABLE, Html_RowId(html->element_entry(dyn.vocabulary, &dyn.name, nullptr)));
    // For a name that HTML doesn't have, the callback returns the unknown row and not null, as
    // Html_FindElement does. Its class can therefore be read without a check.
    QName odd;
    ASSERT_EQ(1, QName_MakeDynamic(&odd, v.unknown(), "blinky", 6));
    const HtmlElementRow *row = (const HtmlElementRow *)html->element_entry(odd.vocabulary, &odd.name, nullptr);
    EXPECT_EQ(-1, Html_RowId(&row->key));
    EXPECT_EQ((uint32_t)HTML_CLASS_UNKNOWN, row->element_class);

    // Builds both names, asks for flags and class, and releases the names before returning, so the
    // cases are independent of each other. The result is the pair of flags and class; the third
    // number goes out through the pointer.
    auto attribute = [&](const char *element, const char *name, const char *value, uint32_t *secondary) {
        QName e = TestTree_ElementName(v, html, element), a = TestTree_AttributeName(v, html, name);
        uint32_t flags = Html_AttributeFlags(e.vocabulary, &e.name, a.vocabulary, &a.name, value,
                                             (int32_t)strlen(value));
        *secondary = 0;
        uint32_t cls = Html_AttributeClass(e.vocabulary, &e.name, a.vocabulary, &a.name, secondary);
        QName_Release(&e);
        QName_Release(&a);
        return std::make_pair(flags, cls);
    };
    // The expected class is a single bit, from 1 for id to 32 for title, and 0 for attributes such
    // as type. The third number depends on the element: id gives 3 on input but 1 on p, and name
    // gives 1 on a but 0 on img. On ol, type "A" gives flags 0 and "Aa" gives 1, since in HTML "A"
    // and "a" select different numbering.
    struct FlagCase {
        const char *element, *attribute, *value;
        uint32_t flags, cls, secondary;
    } cases[] = {
        {"ol", "type", "A", 0, 0, 0},          // one byte on a list: case kept
        {"ul", "type", "a", 0, 0, 0},
        {"ol", "type", "Aa", 1, 0, 0},
        {"input", "type", "checkbox", 1, 0, 0},
        {"input", "id", "x", 2, 1, 3},
        {"p", "id", "x", 2, 1, 1},
        {"a", "name", "n", 0, 2, 1},
        {"img", "name", "n", 0, 2, 0},
        {"p", "class", "c", 2, 4, 0},
        {"p", "style", "s", 0, 8, 0},
        {"p", "lang", "de", 1, 16, 0},
        {"p", "title", "t", 0, 32, 0},
        {"p", "data-x", "t", 0, 0, 0},
    };
    for (const FlagCase &c : cases) {
        uint32_t secondary;
        auto [flags, cls] = attribute(c.element, c.attribute, c.value, &secondary);
        EXPECT_EQ(c.flags, flags) << c.element << " " << c.attribute;
        EXPECT_EQ(c.cls, cls) << c.element << " " << c.attribute;
        EXPECT_EQ(c.secondary, secondary) << c.element << " " << c.attribute;
    }

    // An event of -1 means that the attribute raises none on that element. The pairs show that the
    // element matters: onsubmit counts on form but not on input, and onunload on body but not on
    // frameset.
    struct EventCase {
        const char *element, *attribute;
        int32_t event;
    } events[] = {
        {"form", "onsubmit", 18}, {"input", "onsubmit", -1}, {"form", "onreset", 19},
        {"p", "onreset", -1}, {"body", "onunload", 13}, {"frameset", "onunload", -1},
        {"p", "onabort", -1}, {"p", "onblur", 21}, {"p", "onclick", 3}, {"p", "onkeyup", 28},
        {"img", "onload", 12}, {"p", "onmousewheel", 10}, {"p", "onselect", 16}, {"p", "href", -1},
    };
    for (const EventCase &c : events)
        EXPECT_EQ(c.event, Html_EventOfAttribute(&Html_FindElement(c.element, (int32_t)strlen(c.element))->key,
                                                 Html_FindAttribute(c.attribute, (int32_t)strlen(c.attribute))))
            << c.element << " " << c.attribute;
    QName_Release(&dyn);
    QName_Release(&odd);
}



// Checks the test of the type text first and then the choice between the two attributes of a
// script element, which builds on the same kind of text.
TEST_F(VocabularyHeapTest, TypeThenLanguageThenSupported)
{
    // With prefix 1 the text is a full type such as text/javascript; with 0 it is a bare language
    // name, and the same full type is refused. Case is ignored and a version may follow, as in
    // JavaScript1.2, but other endings are not accepted: text/jscripts fails where text/jscript
    // passes.
    struct Case {
        const char *text;
        int prefix;
        int supported;
    } types[] = {
        {"text/javascript", 1, 1}, {"text/x-javascript", 1, 1}, {"application/x-javascript", 1, 1},
        {"text/ecmascript", 1, 1}, {"application/javascript", 1, 0}, {"text/vbscript", 1, 0},
        {"TEXT/JavaScript1.2", 1, 1}, {"text/jscript", 1, 1}, {"text/jscripts", 1, 0},
        {"JavaScript1.5", 0, 1}, {"LiveScript", 0, 1}, {"VBScript", 0, 0}, {"text/javascript", 0, 0},
    };
    for (const Case &c : types)
        EXPECT_EQ(c.supported, Script_IsSupportedType(c.text, (int32_t)strlen(c.text), c.prefix)) << c.text;

    TestVocabularies v;
    DocumentTree tree;
    ASSERT_EQ(1, Document_Create(&tree, nullptr));
    // The attributes of one script element. Without attributes, or with only an empty language,
    // the script is supported. A type that is not empty wins over the language: text/tcl is
    // refused although the language is javascript.
    struct ElementCase {
        AttrPairs attributes;
        int supported;
    } elements[] = {
        {{}, 1},
        {{{"type", ""}, {"language", "VBScript"}}, 0},   // an empty type: the language decides
        {{{"type", ""}, {"language", "javascript"}}, 1},
        {{{"type", "text/tcl"}, {"language", "javascript"}}, 0},
        {{{"language", ""}}, 1},
    };
    for (const ElementCase &c : elements) {
        // The scripts are all created in the one tree and given its root, so the tree is freed
        // only after the last case.
        void *script = TestTree_Element(&tree, v, tree.heap.root, "script", c.attributes);
        EXPECT_EQ(c.supported, Html_ScriptTypeSupported(&tree, script));
    }
    Document_Free(&tree);
}

// Tests the filters both ways: names in the two lists below must pass, and the other names of the
// vocabulary must be refused. A new element or attribute is thus expected to be refused until it
// is added here.
TEST(HtmlVocabularyTest, FiltersPassExactlyTheirLists)
{
    std::set<std::string> elements;
    for (const std::string &w : words(
             "a b base body br button caption center dd dir div dl dt fieldset font form _end-form frame "
             "frameset h1 h2 h3 h4 h5 h6 head hr html i iframe image img input label li link menu meta "
             "nobr noembed noframes noscript ol optgroup option p q s script select style td _x_td "
             "textarea th title tr ul"))
        elements.insert(w);
    std::set<std::string> attributes;
    for (const std::string &w : words(
             "accept-charset accept accesskey action alt border bordercolor charset checked cols content "
             "dir disabled enctype for frameborder height hidden href http-equiv id label lang language "
             "marginheight marginwidth maxlength media method multiple name noresize readonly rel rows "
             "scrolling selected size src start tabbable tabindex target title type value width wrap xmlns"))
        attributes.insert(w);
    for (const std::string &n : words(kElements)) {
        // Called with a name and id -1, then below with a null name, length 0 and the id. Both
        // ways of asking have to give the same answer.
        EXPECT_EQ(elements.count(n) != 0, Engine_FilterElementEntry(n.c_str(), (int32_t)n.size(), -1) != nullptr) << n;
        int32_t id = Html_RowId(&Html_FindElement(n.c_str(), (int32_t)n.size())->key);
        EXPECT_EQ(elements.count(n) != 0, Engine_FilterElementEntry(nullptr, 0, id) != nullptr) << n;
    }
    // blink is a known element that the filter leaves out, while custom is no element of the
    // vocabulary; both give null.
    EXPECT_EQ(nullptr, Engine_FilterElementEntry("blink", 5, -1));
    EXPECT_EQ(nullptr, Engine_FilterElementEntry("custom", 6, -1));
    for (const std::string &n : words(kAttributes)) {
        EXPECT_EQ(attributes.count(n) != 0, Engine_FilterAttributeEntry(n.c_str(), (int32_t)n.size(), -1) != nullptr) << n;
        // The id comes from the table instead of a loop counter, so this check doesn't depend on
        // the order of the list.
        int32_t id = Html_RowId(Html_FindAttribute(n.c_str(), (int32_t)n.size()));
        EXPECT_EQ(attributes.count(n) != 0, Engine_FilterAttributeEntry(nullptr, 0, id) != nullptr) << n;
    }
    // The internal and the unknown attribute rows have names, as shown in the first test, but the
    // filter must not let them through by id.
    EXPECT_EQ(nullptr, Engine_FilterAttributeEntry(nullptr, 0, 148));
    EXPECT_EQ(nullptr, Engine_FilterAttributeEntry(nullptr, 0, 147));
}

}  // namespace
