// css_names_test.cpp: the CSS name tables against the lists they are made
// from, the keyword-code rules, the colour names against python3-webcolors,
// and the media masks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/style/style.h"

namespace {

// Cuts the text at each separator by reading it as a stream of lines. An empty piece between two
// separators is kept, so "a||b" gives three items, but an empty text gives none and a trailing
// separator adds no empty last item. The lists write "-" for an empty column, which keeps the
// column count steady.
std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, separator))
        out.push_back(item);
    return out;
}

// Splits on runs of white space and never yields an empty word. The long lists rely on this: they
// are built from adjacent string literals, so each literal but the last must end in a space, or
// its last word would fuse with the first word of the next.
std::vector<std::string> words(const std::string &text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// Strips spaces only, not tabs or line ends. " rgb()" has its first other character at 1 and its
// last at 5, so 5 characters are taken from 1. A text of nothing but spaces has no such character
// and gives an empty string, which keeps substr from being called with npos.
std::string trim(const std::string &s)
{
    size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Looks a name up in one table and returns the key part of its row, or null when the table does
// not have the name. Callers cast the result to the row type of that table, which is right only
// while the key is the first member of the row and the type matches the kind asked for.
const KeywordRow *find(int32_t kind, const std::string &name)
{
    return Css_FindName(kind, name.data(), (int32_t)name.size());
}

// Reads one bit of the row's acceptance set, which is stored as 32-bit words with the lowest bit
// first: bit 40 is bit 8 of word 1. The index is not checked, so callers must stay within the
// array; the tests here stop below 320.
bool accepts_bit(const CssPropertyRow *row, int bit)
{
    return (row->accepts[bit / 32] >> (bit % 32)) & 1;
}

// The property table: row | property | media groups | internal id | stored
// type | flags | value kinds | keywords.
const char *const kProperties[] = {
    "0|background|visual|none|-|-|length, percentage, colour, rgb(), url()|bottom fixed repeat-x repeat-y scroll top no-repeat transparent none center repeat left right",
    "1|background-attachment|visual|0|keyword|6|-|fixed scroll",
    "2|background-color|visual|1|colour|6|colour, rgb()|transparent",
    "3|background-image|visual|2|URL|6|url()|none",
    "4|background-position|visual|3|pair|6|length, percentage|bottom top center left right",
    "5|background-repeat|visual|4|keyword|6|-|repeat-x repeat-y no-repeat repeat",
    "6|border|visual|none|colour|-|length, colour, rgb()|BS BW",
    "7|border-bottom|visual|none|colour|-|length, colour, rgb()|BS BW",
    "8|border-bottom-width|visual|17|length|5|length|BW",
    "9|border-color|visual|none|colour|-|colour, rgb()|transparent",
    "10|border-left|visual|none|colour|-|length, colour, rgb()|BS BW",
    "11|border-left-width|visual|18|length|5|length|BW",
    "12|border-right|visual|none|colour|-|length, colour, rgb()|BS BW",
    "13|border-right-width|visual|16|length|5|length|BW",
    "14|border-style|visual|none|keyword|-|-|BS",
    "15|border-top|visual|none|colour|-|length, colour, rgb()|BS BW",
    "16|border-top-width|visual|15|length|5|length|BW",
    "17|border-width|visual|none|length|-|length|BW",
    "18|color|visual|24|colour|6|colour, rgb()|-",
    "19|font|visual|none|-|-|integer, length, number, percentage, string|FZ bolder caption icon lighter menu message-box small-caption status-bar bold italic normal oblique small-caps",
    "20|font-family|visual|33|text|6|string|-",
    "21|font-size|visual|34|length|7|length, percentage|FZ",
    "22|font-style|visual|37|keyword|6|-|italic normal oblique",
    "23|font-variant|visual|38|keyword|6|-|normal small-caps",
    "24|font-weight|visual|39|keyword|6|-|bolder lighter bold normal 100 200 300 400 500 600 700 800 900",
    "25|height|visual|41|length|1|length, percentage|auto",
    "26|list-style|visual|none|text|-|url()|LT inside outside",
    "27|list-style-image|visual|45|URL|-|url()|none",
    "28|list-style-position|visual|46|keyword|-|-|inside outside",
    "29|list-style-type|visual|47|keyword|-|-|LT",
    "30|margin|visual|none|length|-|length, percentage|auto",
    "31|margin-bottom|visual|50|length|4|length, percentage|auto",
    "32|margin-left|visual|51|length|4|length, percentage|auto",
    "33|margin-right|visual|49|length|4|length, percentage|auto",
    "34|margin-top|visual|48|length|4|length, percentage|auto",
    "35|padding|visual|none|length|-|length, percentage|-",
    "36|padding-bottom|visual|67|length|5|length, percentage|-",
    "37|padding-left|visual|68|length|5|length, percentage|-",
    "38|padding-right|visual|66|length|5|length, percentage|-",
    "39|padding-top|visual|65|length|5|length, percentage|-",
    "40|text-align|visual|73|keyword|-|-|justify center left right",
    "41|text-decoration|visual|74|bits|6|-|blink line-through overline underline none",
    "42|text-indent|visual|75|length|-|length, percentage|-",
    "43|text-transform|visual|77|keyword|6|-|capitalize lowercase uppercase none",
    "44|vertical-align|visual|80|length|6|length, percentage|bottom middle sub super text-top top baseline text-bottom",
    "45|white-space|visual|82|keyword|-|-|nowrap pre pre-line pre-wrap normal",
    "46|width|visual|83|length|1|length, percentage|auto",
    "47|display|all|30|keyword|-|-|block compact inline marker run-in table inline-block inline-table list-item table-caption table-cell table-column table-row table-column-group table-footer-group table-header-group table-row-group none -wap-marquee",
    "48|clear|visual|22|keyword|6|-|both none left right",
    "49|float|visual|32|keyword|4|-|none left right",
    "50|letter-spacing|visual|43|length|2|length|normal",
    "51|line-height|visual|44|length|7|length, number, percentage|normal",
    "52|word-spacing|visual|84|length|2|length|normal",
    "53|border-bottom-color|visual|9|colour|4|colour, rgb()|-",
    "54|border-bottom-style|visual|13|keyword|4|-|BS",
    "55|border-left-color|visual|10|colour|4|colour, rgb()|-",
    "56|border-left-style|visual|14|keyword|4|-|BS",
    "57|border-right-color|visual|8|colour|4|colour, rgb()|-",
    "58|border-right-style|visual|12|keyword|4|-|BS",
    "59|border-top-color|visual|7|colour|4|colour, rgb()|-",
    "60|border-top-style|visual|11|keyword|4|-|BS",
    "61|font-size-adjust|visual|35|length|6|number|none",
    "62|font-stretch|visual|36|keyword|6|-|wider narrower condensed expanded extra-condensed extra-expanded normal semi-condensed semi-expanded ultra-condensed ultra-expanded",
    "63|-wap-marquee-style|visual|97|keyword|-|-|(no inherit) scroll slide alternate",
    "64|-wap-marquee-loop|visual|98|length|-|integer|(no inherit) infinite",
    "65|-wap-marquee-dir|visual|99|keyword|-|-|(no inherit) ltr rtl",
    "66|-wap-marquee-speed|visual|100|keyword|1|-|(no inherit) fast slow normal",
    "67|-wap-accesskey|interactive|101|text|-|string|(no inherit) none",
    "68|-wap-input-format|interactive|102|text|-|string|(no inherit) -",
    "69|-wap-input-required|interactive|103|keyword|-|-|(no inherit) true false",
    "70|bottom|visual|19|length|-|length, percentage|auto",
    "71|clip|visual|23|rect|-|rect()|auto",
    "72|left|visual|42|length|-|length, percentage|auto",
    "73|overflow|visual|62|keyword|-|-|scroll visible hidden auto",
    "74|position|visual|69|keyword|-|-|fixed static absolute relative",
    "75|right|visual|71|length|-|length, percentage|auto",
    "76|top|visual|78|length|-|length, percentage|auto",
    "77|visibility|visual|81|keyword|-|-|visible collapse hidden",
    "78|z-index|visual|96|length|-|integer|auto",
    "79|border-collapse|visual|5|keyword|-|-|collapse separate",
    "80|border-spacing|visual|6|pair|1|length|-",
    "81|caption-side|visual|21|keyword|-|-|bottom top left right",
    "82|direction|visual|29|keyword|-|-|ltr rtl",
    "83|empty-cells|visual|31|keyword|-|-|hide show",
    "84|marker-offset|visual|52|length|-|length|auto",
    "85|max-height|visual|53|length|-|length, percentage|none",
    "86|max-width|visual|54|length|-|length, percentage|none",
    "87|min-height|visual|55|length|-|length, percentage|-",
    "88|min-width|visual|56|length|-|length, percentage|-",
    "89|quotes|visual|70|text|-|string|none",
    "90|table-layout|visual|72|keyword|-|-|fixed auto",
    "91|text-shadow|visual|76|colour|6|length, colour, rgb()|none",
    "92|unicode-bidi|visual|79|keyword|-|-|embed bidi-override normal",
    "93|cursor|visual, interactive|28|text|-|url()|none auto default e-resize help move n-resize pointer progress s-resize text w-resize wait crosshair ne-resize nw-resize se-resize sw-resize alias all-scroll cell col-resize context-menu copy ew-resize nesw-resize no-drop not-allowed ns-resize nwse-resize row-resize vertical-text hand grab grabbing zoom-in zoom-out",
    "94|outline|visual, interactive|none|colour|-|length, colour, rgb()|BS BW invert",
    "95|outline-color|visual, interactive|58|colour|-|colour, rgb()|invert",
    "96|outline-style|visual, interactive|59|keyword|-|-|none dashed dotted double groove inset outset ridge solid auto",
    "97|outline-width|visual, interactive|60|length|1|length|BW",
    "98|marks|visual, paged|none|keyword|-|-|none crop cross",
    "99|orphans|visual, paged|none|length|-|integer|-",
    "100|page|visual, paged|none|text|-|identifier|(no inherit) auto",
    "101|page-break-after|visual, paged|none|keyword|-|-|auto left right avoid always",
    "102|page-break-before|visual, paged|none|keyword|-|-|auto left right avoid always",
    "103|page-break-inside|visual, paged|none|keyword|-|-|auto avoid",
    "104|size|visual, paged|none|length|-|length|auto landscape portrait",
    "105|widows|visual, paged|none|length|-|integer|-",
    "106|content|all|25|text|-|string, counter(), attr(), url()|close-quote no-close-quote no-open-quote open-quote none normal",
    "107|counter-increment|all|26|text|-|integer, identifier|none",
    "108|counter-reset|all|27|text|-|integer, identifier|none",
    "109|box-sizing|visual|20|keyword|-|-|border-box content-box",
    "110|opacity|visual|57|length|-|number|-",
    "111|overflow-x|visual|63|keyword|-|-|scroll visible hidden auto",
    "112|overflow-y|visual|64|keyword|-|-|scroll visible hidden auto",
    "113|outline-offset|visual, interactive|61|length|-|length|-",
};

// The value keywords in row order: name, code, and ":groups" when not 1.
const char kKeywords[] =
    "inherit 61 block 17 compact 32 inline 62 marker 83 run-in 120 table 137 close-quote 28 "
    "inline-block 63 inline-table 64 list-item 76 no-close-quote 91 no-open-quote 93 "
    "open-quote 103 table-caption 138 table-cell 139 table-column 140 table-row 144 "
    "table-column-group 141 table-footer-group 142 table-header-group 143 table-row-group 145 "
    "blink 207 bolder 19 both 21 bottom 22 caption 207 circle 26 decimal 39 disc 42 embed 46 "
    "fixed 51 hebrew 55 hide 58 icon 207 inside 66 justify 69 large 72 larger 73 lighter 75 "
    "ltr 82 menu 207 middle 85 nowrap 98 outside 105 pre 107 pre-line 108 pre-wrap 109 "
    "repeat-x 113 repeat-y 114 rtl 119 scroll 122 show 127 small 128 smaller 130 square 132 "
    "static 133 sub 134 super 135 text-top 148 top 151 visible 159 wider 162 x-large 163 "
    "x-small 164 xx-large 165 xx-small 166 absolute 9 armenian 13 baseline 15 bidi-override 16 "
    "capitalize 23 cjk-ideographic 27 collapse 30 decimal-leading-zero 40 georgian 52 hiragana 59 "
    "hiragana-iroha 60 katakana 70 katakana-iroha 71 line-through 207 lower-alpha 77 "
    "lower-greek 78 lower-latin 79 lower-roman 80 lowercase 81 message-box 207 narrower 88 "
    "no-repeat 94 overline 207 relative 111 separate 126 small-caption 207 status-bar 207 "
    "text-bottom 147 transparent 207 underline 207 upper-alpha 154 upper-latin 155 "
    "upper-roman 156 uppercase 157 none 95 center 25 repeat 112 dashed 38 dotted 43 double 44 "
    "groove 53 hidden 57 inset 65 outset 104 ridge 115 solid 131 thick 149 thin 150 medium 84 "
    "auto 14 left 74 right 116 default 41 e-resize 45 help 56 invert 67 move 86 n-resize 87 "
    "pointer 106 progress 110 s-resize 121 text 146 w-resize 160 wait 161 crosshair 37 "
    "ne-resize 89 nw-resize 100 se-resize 123 sw-resize 136 landscape 207 portrait 207 avoid 207 "
    "crop 207 cross 207 always 207 above 207 behind 207 below 207 child 207 code 207 digits 207 "
    "far-left 207 fast 175 faster 207 female 207 high 207 higher 207 level 207 loud 207 low 207 "
    "lower 207 male 207 mix 207 once 207 silent 207 slow 176 slower 207 soft 207 x-fast 207 "
    "x-high 207 x-loud 207 x-low 207 x-slow 207 x-soft 207 center-left 207 center-right 207 "
    "continuous 207 far-right 207 left-side 207 leftwards 207 right-side 207 rightwards 207 "
    "spell-out 207 all 207:2 bold 18:3 condensed 33:3 expanded 48:3 extra-condensed 49:3 "
    "extra-expanded 50:3 italic 68:3 normal 96:3 oblique 102:3 semi-condensed 124:3 "
    "semi-expanded 125:3 small-caps 129:3 ultra-condensed 152:3 ultra-expanded 153:3 100 0:3 "
    "200 1:3 300 2:3 400 3:3 500 4:3 600 5:3 700 6:3 800 7:3 900 8:3 alias 10 all-scroll 12 "
    "border-box 20 cell 24 col-resize 29 content-box 34 context-menu 35 copy 36 ew-resize 47 "
    "nesw-resize 90 no-drop 92 not-allowed 97 ns-resize 99 nwse-resize 101 row-resize 117 "
    "vertical-text 158 -wap-marquee 167 slide 168 alternate 169 infinite 170 true 171 false 172 "
    "hand 177 grab 178 grabbing 179 zoom-in 180 zoom-out 181 basic 189 data-button 190 "
    "numeric-tuning 191 other-tuning 192 special-1 193 special-2 194 special-3 195 special-4 196 "
    "misc 197 240x160 198 240x320 199 240x480 200 240x640 201 240x800 202 960x540 203 720x480 204 "
    "160x120 205 160x240 206";

// The colours in row order, as pairs of a name and its RRGGBB value. Nothing in the list gives the
// row id: it is the position of the pair, so moving or inserting a pair changes the id expected of
// every colour after it.
const char kColors[] =
    "aliceblue F0F8FF antiquewhite FAEBD7 aqua 00FFFF aquamarine 7FFFD4 azure F0FFFF beige F5F5DC "
    "bisque FFE4C4 black 000000 blanchedalmond FFEBCD blue 0000FF blueviolet 8A2BE2 brown A52A2A "
    "burlywood DEB887 cadetblue 5F9EA0 chartreuse 7FFF00 chocolate D2691E coral FF7F50 "
    "cornflower C0F0E0 cornflowerblue 6495ED cornsilk FFF8DC crimson DC143C cyan 00FFFF "
    "darkblue 00008B darkcyan 008B8B darkgoldenrod B8860B darkgray A9A9A9 darkgreen 006400 "
    "darkkhaki BDB76B darkmagenta 8B008B darkolivegreen 556B2F darkorange FF8C00 "
    "darkorchid 9932CC darkred 8B0000 darksalmon E9967A darkseagreen 8FBC8F darkslateblue 483D8B "
    "darkslategray 2F4F4F darkturquoise 00CED1 darkviolet 9400D3 deeppink FF1493 "
    "deepskyblue 00BFFF dimgray 696969 dodgerblue 1E90FF firebrick B22222 floralwhite FFFAF0 "
    "forestgreen 228B22 fuchsia FF00FF gainsboro DCDCDC ghostwhite F8F8FF gold FFD700 "
    "goldenrod DAA520 gray 808080 green 008000 greenyellow ADFF2F honeydew F0FFF0 hotpink FF69B4 "
    "indianred CD5C5C indigo 4B0082 ivory FFFFF0 khaki F0E68C lavender E6E6FA "
    "lavenderblush FFF0F5 lawngreen 7CFC00 lemonchiffon FFFACD lightblue ADD8E6 lightcoral F08080 "
    "lightcyan E0FFFF lightgoldenrodyellow FAFAD2 lightgray D3D3D3 lightgreen 90EE90 "
    "lightgrey D3D3D3 lightpink FFB6C1 lightsalmon FFA07A lightseagreen 20B2AA "
    "lightskyblue 87CEFA lightslategray 778899 lightsteelblue B0C4DE lightyellow FFFFE0 "
    "lime 00FF00 limegreen 32CD32 linen FAF0E6 magenta FF00FF maroon 800000 "
    "mediumaquamarine 66CDAA mediumblue 0000CD mediumorchid BA55D3 mediumpurple 9370DB "
    "mediumseagreen 3CB371 mediumslateblue 7B68EE mediumspringgreen 00FA9A mediumturquoise 48D1CC "
    "mediumvioletred C71585 midnightblue 191970 mintcream F5FFFA mistyrose FFE4E1 moccasin FFE4B5 "
    "navajowhite FFDEAD navy 000080 oldlace FDF5E6 olive 808000 olivedrab 6B8E23 orange FFA500 "
    "orangered FF4500 orchid DA70D6 palegoldenrod EEE8AA palegreen 98FB98 paleturquoise AFEEEE "
    "palevioletred DB7093 papayawhip FFEFD5 peachpuff FFDAB9 peru CD853F pink FFC0CB plum DDA0DD "
    "powderblue B0E0E6 purple 800080 red FF0000 rosybrown BC8F8F royalblue 4169E1 "
    "saddlebrown 8B4513 salmon FA8072 sandybrown F4A460 seagreen 2E8B57 seashell FFF5EE "
    "sienna A0522D silver C0C0C0 skyblue 87CEEB slateblue 6A5ACD slategray 708090 snow FFFAFA "
    "springgreen 00FF7F steelblue 4682B4 tan D2B48C teal 008080 thistle D8BFD8 tomato FF6347 "
    "turquoise 40E0D0 violet EE82EE wheat F5DEB3 white FFFFFF whitesmoke F5F5F5 yellow FFFF00 "
    "yellowgreen 9ACD32";

// Short forms for keyword sets that several property rows share; a word of the keyword column that
// is a key here stands for the whole set. The keys are upper case and the keywords are written in
// lower case, so the two cannot be confused. A property with a slightly different set must spell
// it out, as outline-style does, which has auto but not hidden.
const std::map<std::string, std::string> kKeywordSets = {
    {"BS", "none dashed dotted double groove hidden inset outset ridge solid"},
    {"BW", "thick thin medium"},
    {"FZ", "large larger small smaller x-large x-small xx-large xx-small medium"},
    {"LT", "circle decimal disc hebrew square armenian cjk-ideographic decimal-leading-zero georgian "
           "hiragana hiragana-iroha katakana katakana-iroha lower-alpha lower-greek lower-latin "
           "lower-roman upper-alpha upper-latin upper-roman none"},
};
// The bit number of each media group, not its mask. The names are looked up with at(), so a
// misspelt group in the list throws and fails the test instead of quietly adding nothing to the
// mask.
const std::map<std::string, int> kGroupBits = {
    {"paged", 0}, {"continuous", 1}, {"visual", 2}, {"aural", 3}, {"tactile", 4},
    {"grid", 5}, {"bitmap", 6}, {"interactive", 7}, {"static", 8},
};
// The acceptance bits that each value kind of the list stands for. "colour" sets three bits at
// once. The functions from rgb() to format() take bits 13 to 18, which is 13 plus their function
// row id. Bit 10 belongs to no kind here, so the property test expects it to be clear in every
// row.
const std::map<std::string, std::vector<int>> kKindBits = {
    {"angle", {0}}, {"frequency", {1}}, {"integer", {2}}, {"length", {3}}, {"number", {4}},
    {"percentage", {5}}, {"time", {6}}, {"colour", {7, 11, 12}}, {"identifier", {8}},
    {"string", {9}}, {"rgb()", {13}}, {"rect()", {14}}, {"counter()", {15}}, {"attr()", {16}},
    {"url()", {17}}, {"format()", {18}},
};
// The number stored for each value type named in the list. The numbers 3 and 5 are not used by any
// property row, and "-" marks a shorthand with no single type, which must hold 0.
const std::map<std::string, int> kStoredTypes = {
    {"-", 0}, {"keyword", 1}, {"length", 2}, {"bits", 4}, {"colour", 6}, {"text", 7},
    {"URL", 8}, {"pair", 9}, {"rect", 10},
};

// Turns the media column of a property line into a mask. "visual, interactive" is cut at the
// comma, trimmed, and becomes 1 << 2 | 1 << 7 = 132. The single word "all" means the nine groups
// together, 511.
uint32_t groups_of(const std::string &text)
{
    if (text == "all")
        return 511;
    uint32_t mask = 0;
    for (const std::string &g : split(text, ','))
        mask |= 1u << kGroupBits.at(trim(g));
    return mask;
}

// Compares each property row with its line in the list, in both directions: what the line names
// must be set in the row, and whatever it leaves out must be clear. A bit set by mistake is
// therefore found as surely as a missing one.
TEST(CssNamesTest, PropertyRowsEqualTheList)
{
    // The table and the list must have the same length before they are compared, since a row
    // beyond the end of the list would otherwise go unchecked.
    ASSERT_EQ(CSS_PROPERTY_ROWS, (int)(sizeof kProperties / sizeof kProperties[0]));
    for (const char *line : kProperties) {
        std::vector<std::string> f = split(line, '|');
        // A line with a lost or extra bar would shift its columns, so it ends the test before the
        // fields are read by number.
        ASSERT_EQ(8u, f.size()) << line;
        SCOPED_TRACE(f[1]);
        int id = std::stoi(f[0]);
        const CssPropertyRow *row = (const CssPropertyRow *)find(CSS_TABLE_PROPERTY, f[1]);
        ASSERT_NE(nullptr, row);
        // The lookup by name and the lookup by id must lead to the very same row in memory, not
        // just to rows with equal contents.
        EXPECT_EQ(Css_PropertyRow(id), row);
        EXPECT_EQ(id, row->key.id);
        EXPECT_STREQ(f[1].c_str(), Css_RowName(CSS_TABLE_PROPERTY, &row->key));
        EXPECT_EQ(groups_of(f[2]), row->media_groups);
        // A property without an internal id stores 108. That lies above the ids the list gives
        // out, the highest of which is 103, so it cannot be taken for a real one.
        EXPECT_EQ(f[3] == "none" ? 108 : std::stoi(f[3]), row->internal_id);
        EXPECT_EQ(0, row->zero);
        EXPECT_EQ(kStoredTypes.at(f[4]), row->value_type);
        EXPECT_EQ(f[5] == "-" ? 0 : std::stoi(f[5]), row->flags);

        // Gathers the bits the value kinds ask for. A set is used because the question below is
        // only whether a bit belongs, so a bit named twice would do no harm.
        std::set<int> kinds;
        if (f[6] != "-")
            for (const std::string &k : split(f[6], ','))
                for (int bit : kKindBits.at(trim(k)))
                    kinds.insert(bit);
        // Visits every bit below the first keyword bit, including those the line does not mention,
        // so that a kind accepted without being listed fails too.
        for (int bit = 0; bit < CSS_ACCEPT_KEYWORD; bit++)
            EXPECT_EQ(kinds.count(bit) == 1, accepts_bit(row, bit)) << "kind bit " << bit;

        std::set<std::string> keywords;
        // A property accepts inherit unless its line says "(no inherit)", so the list names only
        // the exceptions.
        bool inherit = true;
        for (const std::string &w : words(f[7])) {
            // The mark "(no inherit)" contains a space and arrives here as two words, "(no" and
            // "inherit)". Either one turns the default off, and neither may reach the keyword set.
            if (w == "(no" || w == "inherit)")
                inherit = false;
            else if (w != "-")
                for (const std::string &k : words(kKeywordSets.count(w) ? kKeywordSets.at(w) : w))
                    keywords.insert(k);
        }
        if (inherit)
            keywords.insert("inherit");
        // Keyword row r has its bit at CSS_ACCEPT_KEYWORD + r, so the bit follows the row and not
        // the keyword's code. For example, inherit is row 0 but has code 61. Going through all the
        // rows again catches keywords that the property accepts without the list saying so.
        for (int r = 0; r < CSS_KEYWORD_ROWS; r++) {
            const char *name = Css_RowName(CSS_TABLE_VALUE_KEYWORD, &Css_KeywordRow(r)->key);
            EXPECT_EQ(keywords.count(name) == 1, accepts_bit(row, (int)CSS_ACCEPT_KEYWORD + r)) << name;
        }
        // The set ends at bit 320, which is ten words of 32 bits. The bits after the last keyword
        // row stand for nothing and must be clear.
        for (int bit = (int)CSS_ACCEPT_KEYWORD + (int)CSS_KEYWORD_ROWS; bit < 320; bit++)
            EXPECT_FALSE(accepts_bit(row, bit)) << bit;
    }
    // The ids run from 0 to CSS_PROPERTY_ROWS - 1; the values just outside both ends must give
    // null and not a neighbouring row.
    EXPECT_EQ(nullptr, Css_PropertyRow(CSS_PROPERTY_ROWS));
    EXPECT_EQ(nullptr, Css_PropertyRow(-1));
}

// One keyword as the list states it. Its position in the vector is the row id expected of it.
struct KeywordEntry {
    std::string name;
    // The code of the keyword. Many keywords share CSS_KW_NO_KEYWORD, so a code does not always
    // lead back to one name.
    int code;
    // A mask of the lookups that find the keyword: 1 for property values, 2 for font-face
    // descriptors, 3 for both.
    int groups;
};

// Reads the keyword list as pairs of a name and a code. "bold 18:3" becomes code 18 in groups 3,
// while "block 17" has no colon and gets group 1. Some names are numbers themselves: in "100 0:3"
// the keyword is 100 and its code is 0, so the words must be read strictly in pairs.
std::vector<KeywordEntry> keyword_list()
{
    std::vector<KeywordEntry> out;
    std::vector<std::string> w = words(kKeywords);
    for (size_t i = 0; i + 1 < w.size(); i += 2) {
        std::vector<std::string> code = split(w[i + 1], ':');
        out.push_back({w[i], std::stoi(code[0]), code.size() > 1 ? std::stoi(code[1]) : 1});
    }
    return out;
}

// Checks name, id, code and groups of each keyword row against the list, whose order is the row
// order, and then that the groups decide which of the two lookups finds the row.
TEST(CssNamesTest, KeywordRowsEqualTheList)
{
    std::vector<KeywordEntry> list = keyword_list();
    // With equal lengths every index of the loop below has both a list entry and a row.
    ASSERT_EQ((size_t)CSS_KEYWORD_ROWS, list.size());
    for (size_t r = 0; r < list.size(); r++) {
        SCOPED_TRACE(list[r].name);
        const CssKeywordRow *row = Css_KeywordRow((int32_t)r);
        ASSERT_NE(nullptr, row);
        EXPECT_STREQ(list[r].name.c_str(), Css_RowName(CSS_TABLE_VALUE_KEYWORD, &row->key));
        EXPECT_EQ((int)r, row->key.id);
        EXPECT_EQ(list[r].code, (int)row->code);
        EXPECT_EQ(list[r].groups, (int)row->groups);
        // Each group finds the row only when the keyword belongs to it.
        EXPECT_EQ((list[r].groups & 1) ? &row->key : nullptr, find(CSS_TABLE_VALUE_KEYWORD, list[r].name));
        // The two lookups share one set of rows, so the pointer itself is compared. "bold" (groups
        // 3) must give the same row both times, "all" (groups 2) must be found only here, and
        // "block" (groups 1) must give null here.
        EXPECT_EQ((list[r].groups & 2) ? &row->key : nullptr,
                  find(CSS_TABLE_DESCRIPTOR_KEYWORD, list[r].name));
    }
}

// Checks how the codes are given out, using the list alone; that the table holds the same codes is
// the matter of the row test. The codes fall into three parts: the run up to 166 in name order,
// the engine's own from 167 on, and one shared code for keywords that have none of their own.
TEST(CssNamesTest, KeywordCodes)
{
    std::vector<KeywordEntry> list = keyword_list();
    // Codes 0 to 166 follow the byte order of the names; 11, 31, 54 and 118 are unused.
    std::vector<std::pair<std::string, int>> css;
    std::set<int> used;
    int no_keyword = 0;
    for (const KeywordEntry &k : list) {
        if (k.code == CSS_KW_NO_KEYWORD) {
            // Keywords with the shared code are only counted. They must stay out of the set of
            // used codes, where the second of them would look like a duplicate.
            no_keyword++;
        } else if (k.code <= 166) {
            css.push_back({k.name, k.code});
        }
        if (k.code != CSS_KW_NO_KEYWORD) {
            // insert() reports whether the code was new, so a code given to two keywords fails
            // here by number.
            EXPECT_TRUE(used.insert(k.code).second) << "code " << k.code << " twice";
        }
    }
    EXPECT_EQ(54, no_keyword);
    // Pairs sort by name first, and by byte: digits come before letters, and a name comes before
    // its longer forms. So 100 to 900 take codes 0 to 8, absolute takes 9 and alias 10, and inline
    // (62) stands just before inline-block (63).
    std::sort(css.begin(), css.end());
    int expected = 0;
    for (const auto &[name, code] : css) {
        // Steps over the unused codes before comparing. After alias at 10 the next expected code
        // is 11, which is skipped, so all-scroll must have 12.
        while (expected == 11 || expected == 31 || expected == 54 || expected == 118)
            expected++;
        EXPECT_EQ(expected, code) << name;
        expected++;
    }
    // After xx-small at 166 the counter must stand at 167. If it were lower, keywords at the end
    // of the run would be missing.
    EXPECT_EQ(167, expected);
    // The engine's own keywords: from "-wap-marquee" (167) to "160x240" (206)
    // in row order; "fast" and "slow" (175, 176) stand earlier; 173 and 174
    // (marquee up and down) and 182 to 188 have no row.
    int last = 166;
    // Turns true at "-wap-marquee" and stays true for the rest of the list. Without it the rising
    // check would also meet the earlier rows, such as fast at 175, and then fail on "-wap-marquee"
    // at 167.
    bool own = false;
    for (const KeywordEntry &k : list) {
        own = own || k.name == "-wap-marquee";
        if (own) {
            // The codes need only rise, not follow one another, because of the gaps: false at 172
            // is followed by hand at 177.
            EXPECT_GT(k.code, last) << k.name;
            last = k.code;
        }
    }
    EXPECT_EQ(206, last);
    for (int free_code : {173, 174, 182, 183, 184, 185, 186, 187, 188})
        EXPECT_EQ(0u, used.count(free_code)) << free_code;
    // Apart from the nine free codes, every code from 167 to 206 must be taken by some keyword,
    // which makes 31 of them. This also covers fast and slow, which the rising check did not see.
    for (int code = 167; code <= 206; code++) {
        if (code != 173 && code != 174 && (code < 182 || code > 188)) {
            EXPECT_EQ(1u, used.count(code)) << code;
        }
    }
    // Ties named constants to the list, so that code comparing with the constants and the table
    // rows cannot drift apart.
    EXPECT_EQ(61, CSS_KW_INHERIT);
    EXPECT_EQ(95, CSS_KW_NONE);
    EXPECT_EQ(167, CSS_KW_WAP_MARQUEE);
}

// Checks the acceptance question for keywords: inherit against each property, then a keyword that
// values do not have, then one that is valid for one property and not for another.
TEST(CssNamesTest, InheritAndAll)
{
    const CssKeywordRow *inherit = (const CssKeywordRow *)find(CSS_TABLE_VALUE_KEYWORD, "inherit");
    ASSERT_NE(nullptr, inherit);
    for (int id = 0; id < CSS_PROPERTY_ROWS; id++) {
        // The ids 63 to 69 are the -wap- properties and 100 is page, the same rows that carry "(no
        // inherit)" in the property list. A change to that mark must be made in both places.
        bool refused = (id >= 63 && id <= 69) || id == 100;
        EXPECT_EQ(!refused, Css_PropertyAcceptsKeyword(Css_PropertyRow(id), inherit) == 1) << id;
    }
    // "all" is a keyword of font-face descriptors only: display refuses it.
    EXPECT_EQ(nullptr, find(CSS_TABLE_VALUE_KEYWORD, "all"));
    // The lists have the name in lower case; asking in upper case shows that the lookup ignores
    // case.
    const CssKeywordRow *all = (const CssKeywordRow *)find(CSS_TABLE_DESCRIPTOR_KEYWORD, "ALL");
    ASSERT_NE(nullptr, all);
    EXPECT_EQ(2u, all->groups);
    // A row found through the descriptor lookup may still be handed to the property question,
    // which must answer no rather than fail.
    EXPECT_FALSE(Css_PropertyAcceptsKeyword(Css_PropertyRow(CSS_PROP_DISPLAY), all));
    const CssKeywordRow *block = (const CssKeywordRow *)find(CSS_TABLE_VALUE_KEYWORD, "BLOCK");
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(CSS_KW_BLOCK, block->code);
    EXPECT_TRUE(Css_PropertyAcceptsKeyword(Css_PropertyRow(CSS_PROP_DISPLAY), block));
    // That block is a valid keyword is not enough: each property has its own bit for it, and
    // float's is clear.
    EXPECT_FALSE(Css_PropertyAcceptsKeyword(Css_PropertyRow(CSS_PROP_FLOAT), block));
}

// Checks the smaller tables by sampled names in mixed case, then the function and unit rows in
// full, and last the two questions whether a property accepts a function or a value type.
TEST(CssNamesTest, FunctionsUnitsAndAcceptedTypes)
{
    struct Case {
        int kind;
        const char *name;
        // The row id the name must lead to, or -1 when the lookup must find nothing.
        int id;
    } cases[] = {
        {CSS_TABLE_FUNCTION, "rgb", 0}, {CSS_TABLE_FUNCTION, "RECT", 1}, {CSS_TABLE_FUNCTION, "counter", 2},
        {CSS_TABLE_FUNCTION, "attr", 3}, {CSS_TABLE_FUNCTION, "url", 4}, {CSS_TABLE_FUNCTION, "format", -1},
        {CSS_TABLE_FUNCTION, "local", -1}, {CSS_TABLE_SOURCE_FUNCTION, "url", 4},
        {CSS_TABLE_SOURCE_FUNCTION, "Format", 5}, {CSS_TABLE_SOURCE_FUNCTION, "local", 6},
        {CSS_TABLE_SOURCE_FUNCTION, "rgb", -1},
        {CSS_TABLE_UNIT, "em", 0}, {CSS_TABLE_UNIT, "EX", 1}, {CSS_TABLE_UNIT, "px", 2},
        {CSS_TABLE_UNIT, "in", 3}, {CSS_TABLE_UNIT, "cm", 4}, {CSS_TABLE_UNIT, "mm", 5},
        {CSS_TABLE_UNIT, "pt", 6}, {CSS_TABLE_UNIT, "pc", 7}, {CSS_TABLE_UNIT, "deg", 8},
        {CSS_TABLE_UNIT, "rad", 9}, {CSS_TABLE_UNIT, "grad", 10}, {CSS_TABLE_UNIT, "ms", 11},
        {CSS_TABLE_UNIT, "s", 12}, {CSS_TABLE_UNIT, "hz", 13}, {CSS_TABLE_UNIT, "KHZ", 14},
        {CSS_TABLE_UNIT, "q", -1},
        {CSS_TABLE_AT_RULE, "import", 0}, {CSS_TABLE_AT_RULE, "page", 1},
        {CSS_TABLE_AT_RULE, "MEDIA", 2}, {CSS_TABLE_AT_RULE, "font-face", 3},
        {CSS_TABLE_AT_RULE, "charset", 4}, {CSS_TABLE_AT_RULE, "namespace", -1},
        {CSS_TABLE_SYSTEM_COLOR, "activeborder", 0}, {CSS_TABLE_SYSTEM_COLOR, "WINDOWTEXT", 27},
        {CSS_TABLE_COLOR, "Red", 115}, {CSS_TABLE_PSEUDO, "First-Line", 10},
        {CSS_TABLE_MEDIUM, "Screen", 7}, {CSS_TABLE_FONT_DESCRIPTOR, "UNICODE-RANGE", 20},
        {CSS_TABLE_PROPERTY, "Z-Index", 78},
        // Element names belong to the vocabularies; kinds outside 1 to 13 find nothing.
        {CSS_TABLE_ELEMENT, "div", -1}, {0, "color", -1}, {14, "color", -1}, {-1, "color", -1},
    };
    // Maps a null result to -1, so that found and refused names go through one comparison. The
    // function entries show that the two function lookups overlap in one row: url is 4 in both,
    // rgb is refused as a source function, and format and local are refused as value functions.
    for (const Case &c : cases) {
        const KeywordRow *row = find(c.kind, c.name);
        EXPECT_EQ(c.id, row ? row->id : -1) << c.kind << " " << c.name;
    }
    // A null name must give null even though the length claims three characters.
    EXPECT_EQ(nullptr, Css_FindName(CSS_TABLE_COLOR, nullptr, 3));

    // Expected values by function row. The usage bits agree with the lookups above: rows with 4
    // are found as value functions, rows with 8 as source functions, and url has 12, which is
    // both.
    const uint8_t tags[] = {7, 13, 12, 11, 14, 0, 0}, usage[] = {4, 4, 4, 4, 12, 8, 8};
    for (int f = 0; f < CSS_FUNCTION_ROWS; f++) {
        // Rows are fetched by id here, and this reaches format and local too, although the lookup
        // by name under the same kind refuses them.
        const CssFunctionRow *row = (const CssFunctionRow *)Css_Row(CSS_TABLE_FUNCTION, f);
        EXPECT_EQ(tags[f], row->tag) << f;
        EXPECT_EQ(usage[f], row->usage) << f;
    }
    // Expected token types by unit row: 3 for em to pc, 0 for the angles, 6 for the times and 1
    // for the frequencies. These are the same numbers as the bits for length, angle, time and
    // frequency among the value kinds.
    const uint8_t types[] = {3, 3, 3, 3, 3, 3, 3, 3, 0, 0, 0, 6, 6, 1, 1};
    for (int u = 0; u < CSS_UNIT_ROWS; u++)
        EXPECT_EQ(types[u], ((const CssUnitRow *)Css_Row(CSS_TABLE_UNIT, u))->token_type) << u;

    // url() is accepted by background-image; "local" (row 6) shares bit 19
    // with keyword row 0 but is no value function.
    const CssPropertyRow *image = Css_PropertyRow(CSS_PROP_BACKGROUND_IMAGE);
    EXPECT_TRUE(Css_PropertyAcceptsFunction(image, (const CssFunctionRow *)find(CSS_TABLE_FUNCTION, "url")));
    EXPECT_FALSE(Css_PropertyAcceptsFunction(image, (const CssFunctionRow *)find(CSS_TABLE_FUNCTION, "rgb")));
    // A function's bit is 13 plus its row, which for local gives 19, the bit of inherit.
    // background-image accepts inherit, so a plain bit test would answer yes; the function must be
    // ruled out before its bit is looked at.
    EXPECT_FALSE(Css_PropertyAcceptsFunction(
        image, (const CssFunctionRow *)find(CSS_TABLE_SOURCE_FUNCTION, "local")));
    const CssPropertyRow *height = Css_PropertyRow(CSS_PROP_HEIGHT);
    EXPECT_TRUE(Css_PropertyAcceptsType(height, CSS_ACCEPT_LENGTH));
    EXPECT_TRUE(Css_PropertyAcceptsType(height, CSS_ACCEPT_PERCENTAGE));
    // Accepting a length does not bring the other numeric kinds with it: height has the bits for
    // length and percentage, and an integer is refused.
    EXPECT_FALSE(Css_PropertyAcceptsType(height, CSS_ACCEPT_INTEGER));
    // The color row does have colour bits set, yet asking for CSS_ACCEPT_COLOR as a value type is
    // answered with no. Callers cannot use this question to learn whether a property takes
    // colours.
    EXPECT_FALSE(Css_PropertyAcceptsType(Css_PropertyRow(CSS_PROP_COLOR), CSS_ACCEPT_COLOR));
}

// Compares the colour rows with the list and with a second, independent source, the Python package
// webcolors. The test needs /usr/bin/python3 with that package installed, and fails when it cannot
// be run.
TEST(CssNamesTest, ColourNamesAgreeWithWebcolors)
{
    // The script prints one name and value per line; v[1:] drops the leading "#", so that the
    // value can be read as plain hexadecimal.
    FILE *p = popen("/usr/bin/python3 -c \"import webcolors\n"
                    "for k, v in webcolors.CSS3_NAMES_TO_HEX.items(): print(k, v[1:])\"", "r");
    ASSERT_NE(nullptr, p);
    std::map<std::string, uint32_t> python;
    char line[256];
    // Reads to the end of the output before the pipe is closed, so that the script can finish
    // writing and its exit status means something.
    while (fgets(line, sizeof line, p)) {
        std::istringstream in(line);
        std::string name, hex;
        if (in >> name >> hex)
            python[name] = (uint32_t)std::stoul(hex, nullptr, 16);
    }
    // popen succeeds as soon as the shell starts, so a missing interpreter or package shows up
    // only here, as a nonzero exit status.
    ASSERT_EQ(0, pclose(p));
    ASSERT_FALSE(python.empty());

    std::vector<std::string> w = words(kColors);
    // Two words for each row. This also guarantees that w[i + 1] exists for each i in the loop.
    ASSERT_EQ((size_t)CSS_COLOR_ROWS * 2, w.size());
    std::set<std::string> ours;
    for (size_t i = 0; i < w.size(); i += 2) {
        const std::string &name = w[i];
        SCOPED_TRACE(name);
        const CssColorRow *row = (const CssColorRow *)find(CSS_TABLE_COLOR, name);
        ASSERT_NE(nullptr, row);
        // The pair at words i and i + 1 describes row i / 2: antiquewhite starts at word 2 and is
        // row 1.
        EXPECT_EQ((int)(i / 2), row->key.id);
        EXPECT_EQ(std::stoul(w[i + 1], nullptr, 16), row->rgb);
        ours.insert(name);
        // cornflower is a colour of this table only. Its value is pinned here, and webcolors must
        // not know the name, or it would belong with the others.
        if (name == "cornflower") {
            EXPECT_EQ(0xC0F0E0u, row->rgb);
            EXPECT_EQ(0u, python.count(name));
        } else {
            // Must stop the test when the name is missing, because python[name] below would then
            // add it with the value 0 and report a wrong colour instead of an unknown one.
            ASSERT_EQ(1u, python.count(name));
            EXPECT_EQ(python[name], row->rgb);
        }
    }
    // Of webcolors' names only the spellings with "grey" other than lightgrey are missing.
    std::set<std::string> absent;
    // The opposite direction: names that webcolors has and the list lacks. Each must also be
    // unknown to the lookup, so the table cannot hold a colour that the list forgot.
    for (const auto &[name, value] : python)
        if (!ours.count(name)) {
            absent.insert(name);
            EXPECT_EQ(nullptr, find(CSS_TABLE_COLOR, name));
        }
    // Compares the whole set, so a further missing name fails just as one of these six being added
    // does.
    EXPECT_EQ((std::set<std::string>{"darkgrey", "darkslategrey", "dimgrey", "grey",
                                     "lightslategrey", "slategrey"}),
              absent);
    // Both spellings are rows of their own with the same value, in contrast to the other greys,
    // which have only the "gray" form.
    EXPECT_EQ(0xD3D3D3u, ((const CssColorRow *)find(CSS_TABLE_COLOR, "LightGrey"))->rgb);
    EXPECT_EQ(0xD3D3D3u, ((const CssColorRow *)find(CSS_TABLE_COLOR, "lightgray"))->rgb);
}

// Checks the system colours, where the position in the array is the expected row id. The names are
// written in mixed case because the table keeps them that way.
TEST(CssNamesTest, SystemColours)
{
    struct {
        const char *name;
        uint32_t rgb;
    } rows[] = {
        {"ActiveBorder", 0xC6C3C6}, {"ActiveCaption", 0x000084}, {"AppWorkspace", 0x848284},
        {"Background", 0x008284}, {"ButtonFace", 0xC6C3C6}, {"ButtonHighlight", 0xFFFFFF},
        {"ButtonShadow", 0x848284}, {"ButtonText", 0x000000}, {"CaptionText", 0xFFFFFF},
        {"GrayText", 0x848284}, {"Highlight", 0x000084}, {"HighlightText", 0xFFFFFF},
        {"InactiveBorder", 0xC6C3C6}, {"InactiveCaption", 0x848284},
        {"InactiveCaptionText", 0xC6C3C6}, {"InfoBackground", 0xFFFFE7}, {"InfoText", 0x000000},
        {"Menu", 0xC6C3C6}, {"MenuText", 0x000000}, {"Scrollbar", 0xC6C3C6},
        {"ThreeDDarkShadow", 0x000000}, {"ThreeDFace", 0xC6C3C6}, {"ThreeDHighlight", 0xFFFFFF},
        {"ThreeDLightShadow", 0xC6C3C6}, {"ThreeDShadow", 0x848284}, {"Window", 0xFFFFFF},
        {"WindowFrame", 0x000000}, {"WindowText", 0x000000},
    };
    // Fails the build when a row is added to the table and not here, so the loop cannot run past
    // the array.
    static_assert(sizeof rows / sizeof rows[0] == CSS_SYSTEM_COLOR_ROWS);
    for (int id = 0; id < CSS_SYSTEM_COLOR_ROWS; id++) {
        const CssColorRow *row = (const CssColorRow *)find(CSS_TABLE_SYSTEM_COLOR, rows[id].name);
        ASSERT_NE(nullptr, row) << rows[id].name;
        EXPECT_EQ(id, row->key.id);
        EXPECT_EQ(rows[id].rgb, row->rgb) << rows[id].name;
        // The stored name must match in case as well. The lookup above would not notice a
        // difference, since it ignores case.
        EXPECT_STREQ(rows[id].name, Css_RowName(CSS_TABLE_SYSTEM_COLOR, &row->key));
    }
    // The id one past the last row must give null.
    EXPECT_EQ(nullptr, Css_Row(CSS_TABLE_SYSTEM_COLOR, CSS_SYSTEM_COLOR_ROWS));
}

// Checks the ids of the pseudo names and of the font descriptors by their position in the lists,
// and the kind of each pseudo.
TEST(CssNamesTest, PseudosAndFontDescriptors)
{
    const char *pseudos[] = {"first-child", "link", "visited", "hover", "active", "focus",
                             "lang", "after", "before", "first-letter", "first-line", "first",
                             "right", "left", "root", "last-child", "only-child", "empty"};
    // The kinds, in step with the names above: 1 for the pseudo-elements after, before,
    // first-letter and first-line, 3 for the page selectors first, right and left, and 0 for the
    // rest. A new name needs its number at the same position.
    const int kinds[] = {0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 3, 3, 3, 0, 0, 0, 0};
    for (int id = 0; id < CSS_PSEUDO_ROWS; id++) {
        // The whole name must match: first is row 11, while first-child, first-letter and
        // first-line, which begin with it, are rows 0, 9 and 10.
        const CssPseudoRow *row = (const CssPseudoRow *)find(CSS_TABLE_PSEUDO, pseudos[id]);
        ASSERT_NE(nullptr, row) << pseudos[id];
        EXPECT_EQ(id, row->key.id);
        EXPECT_EQ(kinds[id], row->kind) << pseudos[id];
    }
    std::vector<std::string> descriptors = words(
        "ascent baseline bbox cap-height centerline definition-src descent font-family font-size "
        "font-stretch font-style font-variant font-weight mathline panose-1 slope src stemh stemv "
        "topline unicode-range units-per-em widths x-height");
    // The loop below runs over the list, so only equal lengths ensure that each row of the table
    // is visited.
    ASSERT_EQ((size_t)CSS_FONT_DESCRIPTOR_ROWS, descriptors.size());
    for (size_t id = 0; id < descriptors.size(); id++) {
        const KeywordRow *row = find(CSS_TABLE_FONT_DESCRIPTOR, descriptors[id]);
        ASSERT_NE(nullptr, row) << descriptors[id];
        EXPECT_EQ((int)id, row->id);
    }
    EXPECT_EQ(nullptr, Css_Row(CSS_TABLE_FONT_DESCRIPTOR, CSS_FONT_DESCRIPTOR_ROWS));
}

// Checks the group mask stored for each medium, and then how Css_DisplayModeMask joins the masks
// of several media. The position in the array is the row id and also the number of the bit that
// stands for the medium.
TEST(CssNamesTest, MediumGroupsAndDisplayModeMask)
{
    // Groups: paged 1, continuous 2, visual 4, aural 8, tactile 16, grid 32,
    // bitmap 64, interactive 128, static 256.
    struct {
        const char *name;
        uint32_t groups;
    } media[] = {
        {"all", 511},
        {"aural", 2 | 8 | 128 | 256},
        {"braille", 2 | 16 | 32 | 128 | 256},
        {"embossed", 1 | 16 | 32 | 128 | 256},
        {"handheld", 1 | 2 | 4 | 32 | 64 | 128 | 256},
        {"print", 1 | 4 | 64 | 256},
        {"projection", 1 | 4 | 64 | 256},
        {"screen", 2 | 4 | 64 | 128 | 256},
        {"tty", 2 | 4 | 32 | 128 | 256},
        {"tv", 1 | 2 | 4 | 8 | 64 | 128 | 256},
    };
    for (int id = 0; id < CSS_MEDIUM_ROWS; id++) {
        const CssMediumRow *row = (const CssMediumRow *)find(CSS_TABLE_MEDIUM, media[id].name);
        ASSERT_NE(nullptr, row) << media[id].name;
        EXPECT_EQ(id, row->key.id);
        EXPECT_EQ(media[id].groups, row->groups) << media[id].name;
        // A single bit must give back the groups of its own row unchanged: bit 7 is screen and
        // gives 2 + 4 + 64 + 128 + 256 = 454.
        EXPECT_EQ(media[id].groups, Css_DisplayModeMask(1u << id)) << media[id].name;
    }
    struct {
        // The media that are switched on, one bit for each medium row.
        uint32_t bits;
        // The groups expected, which is the union of those of the media in bits. Screen (454) and
        // print (325) share 4, 64 and 256, so together they give 455 and not the sum.
        uint32_t mask;
    } cases[] = {
        {0, 0},
        {1u << 7, 2 | 4 | 64 | 128 | 256},                             // screen
        {(1u << 7) | (1u << 5), 1 | 2 | 4 | 64 | 128 | 256},           // screen, print
        {(1u << 1) | (1u << 2), 2 | 8 | 16 | 32 | 128 | 256},          // aural, braille
        {(1u << 4) | (1u << 3), 1 | 2 | 4 | 16 | 32 | 64 | 128 | 256}, // handheld, embossed
        {1, 511},
        {0xfffffc00u, 0},                                              // no medium has these rows
        {0xffffffffu, 511},
    };
    // Covers the edges too: no medium gives no groups, bits from 10 up are ignored, and bit 0
    // alone already gives 511 because row 0 is "all".
    for (const auto &c : cases)
        EXPECT_EQ(c.mask, Css_DisplayModeMask(c.bits)) << std::hex << c.bits;
}

}  // namespace
