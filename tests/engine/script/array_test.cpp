// array_test.cpp: Array objects and Array.prototype's methods: the edge
// cases as a table through qvjs, holes, inherited elements and stability
// beside node, and join and sort run in short slices in process: they
// yield, resume and end with what an uninterrupted run gives; an exception
// of the comparator stays pending; a join whose frame is popped halfway
// leaves nothing behind.
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/script/script_array.h"
#include "engine/script/script_code.h"
#include "engine/script/script_compiler.h"
#include "engine/script/script_elements.h"
#include "engine/script/script_functions.h"
#include "engine/script/script_globals.h"
#include "engine/script/script_interpreter.h"
#include "engine/script/script_numbers.h"
#include "engine/script/script_objects.h"
#include "engine/script/script_registry.h"
#include "engine/script/script_string_objects.h"
#include "engine/script/script_strings.h"
#include "script_support.h"
#include "support/command_output.h"
#include "support/test_paths.h"

namespace {

std::string WriteFile(const std::string &name, const std::string &text)
{
    std::string path = TestHost_TempDir() + "/array_" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string Qvjs(const std::string &arguments, int *status)
{
    return CommandOutput(TestPaths_Tools() + "/qvjs " + arguments + " 2>&1", status);
}

// show(v): an array as [a,b,<hole>] with its length, anything else as
// typeof:text; the same in both engines.
const char ShowPrelude[] =
    "function show(v) {\n"
    "  if (v instanceof Array) {\n"
    "    var s = [];\n"
    "    for (var i = 0; i < v.length && i < 50; i++) s.push(i in v ? show(v[i]) : '<hole>');\n"
    "    return '[' + s.join(' ') + '] length ' + v.length;\n"
    "  }\n"
    "  return (v === null ? 'null' : typeof v) + ':' + v;\n"
    "}\n";

struct Row {
    const char *expression;
    const char *expected;
};

TEST(ArrayObjects, EdgeCases)
{
    const Row rows[] = {
        {"Object.prototype.toString.call([]) + ' ' + Array.prototype.length + ' ' + typeof Array.prototype",
         "[object Array] 0 object"},
        {"(function () { var a = [1, 2, 3, 4, 5]; a.length = 3; return show(a) + ' ' + (3 in a) + (4 in a); })()",
         "[number:1 number:2 number:3] length 3 falsefalse"},
        {"(function () { var a = [1]; a.length = 1.5; })()", "throws RangeError: Array length is invalid."},
        {"(function () { var a = [1]; a.length = -1; })()", "throws RangeError: Array length is invalid."},
        {"(function () { var a = [1, 2, 3]; a.length = '2'; return show(a) + ' ' + typeof a.length; })()",
         "[number:1 number:2] length 2 number"},
        {"(function () { var a = []; a[9] = 'x'; var n = a.length; a['09'] = 1; a[4294967295] = 2; return n + ' ' + a.length; })()",
         "10 10"},
        {"(function () { var a = []; a[4294967294] = 1; return a.length; })()", "4294967295"},
        // Element names near the bound of the engine's index-name table and
        // past it, written by number and read by text and back.
        {"(function () { var a = [], s = ''; var at = [0, 255, 256, 32767, 32768, 65536];"
         " for (var i = 0; i < at.length; i++) a[at[i]] = i;"
         " for (var i = 0; i < at.length; i++) s += a[String(at[i])];"
         " a['32768'] = 'x'; delete a[32767]; return s + ' ' + a.length + ' ' + a[32768] + (32767 in a) + (65536 in a); })()",
         "012345 65537 xfalsetrue"},
        {"(function () { var a = [1, 2]; a.length = 4294967295; a.length = 1; return show(a); })()",
         "[number:1] length 1"},
        {"show(new Array(3)) + ' ' + (0 in new Array(3))", "[<hole> <hole> <hole>] length 3 false"},
        {"new Array(3.5)", "throws RangeError: Array length is invalid."},
        {"show(new Array('3')) + ' ' + show(Array(1, 2)) + ' ' + show(new Array())",
         "[string:3] length 1 [number:1 number:2] length 2 [] length 0"},
        {"(function () { var a = []; return show(a.pop()) + show(a.shift()) + a.length + a.push(7, 8) + show(a); })()",
         "undefined:undefinedundefined:undefined02[number:7 number:8] length 2"},
        {"[1, undefined, null, 2].join() + '|' + [1, 2].join(undefined) + '|' + [1, 2].join('--') + '|' + [].join()",
         "1,,,2|1,2|1--2|"},
        {"(function () { var a = [1, 2]; a.push(a); return a.join() + '|' + a.toString() + '|' + String([a, a]); })()",
         "1,2,|1,2,|1,2,,1,2,"},
        {"[3, 1, 2].sort() + '|' + [10, 9, 1].sort() + '|' + show([undefined, 3, undefined, 1].sort())",
         "1,2,3|1,10,9|[number:1 number:3 undefined:undefined undefined:undefined] length 4"},
        {"[1, 2, 3].sort(function () { return NaN; })", "1,2,3"},
        {"[1, 2].sort(5)", "throws TypeError: number is not a function."},
        {"[1, 2].sort({})", "throws TypeError: object is not a function."},
        {"show([1, 2, 3].splice())", "undefined:undefined"},
        {"(function () { var a = [1, 2, 3]; var r = a.splice(1, 1); return show(r) + ' ' + show(a); })()",
         "[number:2] length 1 [number:1 number:3] length 2"},
        {"(function () { var a = [1, 2]; var r = a.splice(1, 0, 7, 8); return show(r) + ' ' + show(a); })()",
         "[] length 0 [number:1 number:7 number:8 number:2] length 4"},
        {"(function () { var a = [1, 2, 3]; var r = a.splice(1, Infinity); return show(r) + ' ' + show(a); })()",
         "[number:2 number:3] length 2 [number:1] length 1"},
        {"show([1, 2, 3].slice(-2)) + ' ' + show([1, 2, 3].slice(2, 1)) + ' ' + show([1, 2, 3].slice(0, Infinity))",
         "[number:2 number:3] length 2 [] length 0 [number:1 number:2 number:3] length 3"},
        {"show([1].concat([2, 3], 4)) + ' ' + show(Array.prototype.concat.call({x: 1}, 2)[0].x)",
         "[number:1 number:2 number:3 number:4] length 4 number:1"},
        // The inherited element becomes own and moves; the hole it leaves is
        // shadowed by an own undefined, so nothing shows through.
        {"(function () { Array.prototype[0] = 'p'; var a = []; a.length = 2; a.reverse(); delete Array.prototype[0];"
         " return show(a) + ' ' + a.hasOwnProperty(0) + a.hasOwnProperty(1); })()",
         "[undefined:undefined string:p] length 2 truetrue"},
        {"(function () { var a = [1, , 3]; a.reverse(); return show(a); })()",
         "[number:3 <hole> number:1] length 3"},
        {"(function () { var a = [1, 2, 3]; return a.shift() + ' ' + a.unshift(8, 9) + ' ' + show(a); })()",
         "1 4 [number:8 number:9 number:2 number:3] length 4"},
        {"(function () { var o = {length: 2, 0: 'a', 1: 'b'}; Array.prototype.reverse.call(o); return o[0] + o[1] + Array.prototype.join.call(o, '+'); })()",
         "bab+a"},
        {"(function () { var o = {length: '2', 0: 'x'}; Array.prototype.push.call(o, 'y'); return o.length + o[2]; })()",
         "3y"},
        // An end argument whose conversion leaves undefined is a given end of 0.
        {"show([1, 2, 3].slice(0, {valueOf: function () {}}))", "[] length 0"},
        {"Array.length + ' ' + [].slice.length + ' ' + [].splice.length + ' ' + [].push.length + ' ' + [].join.length",
         "1 2 2 1 1"},
    };
    std::string js = ShowPrelude;
    for (const Row &row : rows)
        js += std::string("try { print(") + row.expression + "); } catch (e) { print('throws ' + e); }\n";
    int status = -1;
    std::vector<std::string> out = Lines(Qvjs(WriteFile("edges.js", js), &status));
    EXPECT_EQ(0, status);
    ASSERT_EQ(std::size(rows), out.size());
    for (size_t i = 0; i < out.size(); i++)
        EXPECT_EQ(rows[i].expected, out[i]) << rows[i].expression;
}

// Holes, inherited elements and stability beside node. Left out where the
// Parts and current engines differ: the comparator's this is the array here.
TEST(ArrayObjects, MethodsAgreeWithNode)
{
    int node_status = -1;
    CommandOutput("node --version", &node_status);
    ASSERT_EQ(0, node_status) << "node (Debian package nodejs) is the oracle of this test";
    const char *const expressions[] = {
        "[1, , 3].length + ' ' + (1 in [1, , 3]) + ' ' + [1, , 3].join('-')",
        "show([1, , 3].slice(1))",
        "show([1, , 3].concat([, 5], 6))",
        "(function () { var a = [1, , 3, , 5]; a.reverse(); return show(a); })()",
        "(function () { var a = [, 2, 3]; var x = a.shift(); return show(x) + show(a); })()",
        "(function () { var a = [1, , 3]; a.unshift(0); return show(a); })()",
        "(function () { var a = [1, 2, , 4, 5]; var r = a.splice(1, 2, 'x'); return show(r) + show(a); })()",
        "(function () { var a = [1, 2, 3, 4, 5, 6]; var r = a.splice(-4, 3, 'x', 'y', 'z', 'w'); return show(r) + show(a); })()",
        "(function () { var a = [1, 2, 3]; var r = a.splice(1); return show(r) + show(a); })()",
        "(function () { var a = ['a', 'b', 'c', 'd']; var r = a.splice(1, 2); return show(r) + show(a); })()",
        "(function () { Array.prototype[1] = 'P'; var a = [0, , 2]; var s = a.join() + ' ' + show(a.slice(0, 3)) + ' ' + a.concat().join(); delete Array.prototype[1]; return s; })()",
        "(function () { Array.prototype[3] = 'Q'; var a = [0, 1]; a.length = 5; var s = a.join() + ' ' + show(a.slice(2)); delete Array.prototype[3]; return s; })()",
        "(function () { Array.prototype[0] = 'R'; var a = []; a.length = 3; a[2] = 'z'; a.reverse(); delete Array.prototype[0]; return show(a); })()",
        "(function () { var a = []; for (var i = 0; i < 40; i++) a.push({k: i % 4, i: i}); a.sort(function (x, y) { return x.k - y.k; }); var s = []; for (i = 0; i < a.length; i++) s.push(a[i].i); return s.join(' '); })()",
        "(function () { var a = []; for (var i = 0; i < 30; i++) a.push(String.fromCharCode(97 + (i * 7) % 5) + i % 3); return a.sort().join(' '); })()",
        "show([5, 1, 10, 2].sort(function (a, b) { return a - b; })) + show([5, 1, 10, 2].sort(function (a, b) { return b - a; }))",
        "show(['b', undefined, 'a', , 'c'].sort()) + ' ' + [true, false, 'false'].sort().join()",
        "show([3, 2, 1].sort(function (a, b) { return a > b ? 1 : a < b ? -1 : 0; }).reverse())",
        // Sort takes inherited elements as its own, puts holes last and lets
        // inherited elements show through the holes it leaves.
        "(function () { Array.prototype[1] = 'P'; var a = [3, , 2]; a.sort(); var b = [3, , , 1]; b.sort(); delete Array.prototype[1];"
        " return show(a) + a.hasOwnProperty(1) + ' ' + show(b) + b.hasOwnProperty(2); })()",
        "(function () { Array.prototype[3] = 'Q'; var c = [5, , 4]; c.length = 5; c.sort(); delete Array.prototype[3];"
        " return c.join() + c.hasOwnProperty(3) + c.hasOwnProperty(4); })()",
        "(function () { var a = []; for (var i = 0; i < 5000; i++) a[i * 2] = 5000 - i; a.sort(function (x, y) { return x - y; });"
        " return a.length + ' ' + a[0] + ' ' + a[4999] + ' ' + (4999 in a) + (5000 in a); })()",
        "(function () { var o = {length: 4, 0: 'z', 2: 'a', 5: 'q'}; Array.prototype.sort.call(o); return o[0] + o[1] + (2 in o) + o[5]; })()",
        "(function () { var a = [4, 3, 2, 1], n = 0; a.sort(function (x, y) { if (n++ == 0) a.length = 0; return x - y; }); return show(a); })()",
        // 3,000 elements in a random order, with ties: a scan from the end
        // would call the comparator past the step limit of the sort's frame.
        "(function () { var a = [], x = 7; for (var i = 0; i < 3000; i++) { x = (x * 69069 + 1) % 4294967296; a.push({k: x % 500, i: i}); }"
        " a.sort(function (p, q) { return p.k - q.k; }); var h = 0; for (i = 0; i < a.length; i++) h = (h * 31 + a[i].i) % 1000003;"
        " return h + ' ' + a[0].k + ' ' + a[2999].k; })()",
        "[1, [2, [3, [4]]], 'x'].toString() + ' ' + [null, undefined, 0].toString() + ' ' + [{}].join()",
        "show(Array.prototype.slice.call({length: 3, 0: 'a', 2: 'c'}))",
        "(function () { var a = [1, 2, 3]; a.length = 0; return show(a) + a.push(); })()",
        "(function () { var a = [1, 2, 3]; return a.pop() + a.pop() + ' ' + show(a); })()",
        "show([1, 2, 3, 4].slice(1, -1)) + show([1, 2, 3].slice(-5, 2)) + show([1, 2, 3].slice('1', '2'))",
    };
    std::string js = ShowPrelude;
    for (const char *e : expressions)
        js += std::string("try { print(") + e + "); } catch (e) { print('throws ' + e.name); }\n";
    std::string file = WriteFile("node.js", js);
    int ours_status = -1;
    std::vector<std::string> ours = Lines(Qvjs(file, &ours_status));
    std::vector<std::string> node = Lines(CommandOutput(
        "node " + TestPaths_Source() + "/tests/tools/node_print_run.js " + file + " 2>&1", &node_status));
    EXPECT_EQ(0, ours_status);
    ASSERT_EQ(std::size(expressions), ours.size());
    ASSERT_EQ(ours.size(), node.size());
    for (size_t i = 0; i < ours.size(); i++)
        EXPECT_EQ(node[i], ours[i]) << expressions[i];
}

// Dense elements and the edges where an array leaves them for property
// entries (holes past the slack, a cut or raised length, delete, sort and
// reverse of sparse arrays, for-in order, in-place updates, apply), each
// line beside node, in a plain run and again with a collection before every
// object allocation and every unlocked block moved at each allocation.
TEST(ArrayObjects, DenseElementsAndTheirConversionsAgreeWithNode)
{
    int node_status = -1;
    CommandOutput("node --version", &node_status);
    ASSERT_EQ(0, node_status) << "node (Debian package nodejs) is the oracle of this test";
    const char *const expressions[] = {
        // Holes inside the block, and writes past its end near and far.
        "(function () { var a = [1, , 3]; a[5] = 6; return show(a) + (1 in a) + (4 in a) + (5 in a); })()",
        "(function () { var a = [0]; a[70] = 'x'; a[200] = 'y'; return show(a.slice(68)) + ' ' + a.length + (100 in a); })()",
        "(function () { var a = []; a.length = 100; a[99] = 1; a[0] = 0; return a.join('').length + ' ' + (50 in a) + a[99]; })()",
        "(function () { var a = []; for (var i = 99; i >= 0; i--) a[i] = i; return a.length + ' ' + a[0] + a[99] + ' ' + a.join('').length; })()",
        "(function () { var a = new Array(5); for (var i = 0; i < 5; i++) a[i] = i * i; return show(a); })()",
        // Length cut and raised, delete in the middle and at the end.
        "(function () { var a = ['a', 'b', 'c', 'd', 'e']; a.length = 2; a.length = 4; return show(a) + (2 in a); })()",
        "(function () { var a = [1, 2, 3]; a.length = 0; a[1] = 'z'; return show(a); })()",
        "(function () { var a = [1, 2, 3, 4]; delete a[1]; delete a[3]; var s = show(a); a.push(5); return s + ' ' + show(a); })()",
        "(function () { var a = [1, 2]; return (delete a[5]) + ' ' + (delete a[0]) + ' ' + show(a) + a.hasOwnProperty(0) + a.hasOwnProperty(1); })()",
        "(function () { var a = []; for (var i = 0; i < 30; i++) a.push('s' + i); a.length = 3; return a.join() + ' ' + a[29]; })()",
        // Sort and reverse of arrays with holes and of sparse ones.
        "(function () { var a = [3, , 1, , 2]; a.sort(); return show(a); })()",
        "(function () { var a = []; a[0] = 3; a[100] = 1; a[50] = 2; a.sort(); return show(a.slice(0, 4)) + ' ' + a.length + (99 in a) + (100 in a); })()",
        "(function () { var a = []; a[0] = 'a'; a[300] = 'b'; a.reverse(); return a[0] + a[300] + (1 in a) + a.length; })()",
        "(function () { var a = [1, , 3, , ]; a.reverse(); return show(a); })()",
        "(function () { var a = [1, 2, 3]; a.unshift(4, 5, 6, 7, 8, 9); a.splice(2, 0, 'x', 'y'); return show(a); })()",
        // for-in: indexes ascending, then named properties in their order.
        "(function () { var a = []; a.x = 1; a[1] = 'b'; a[0] = 'a'; a.y = 2; var s = ''; for (var k in a) s += k + ','; return s; })()",
        "(function () { var a = [1, , 3]; a.p = 1; delete a[0]; var s = ''; for (var k in a) s += k + ','; return s; })()",
        "(function () { var a = [1, 2, 3], s = ''; for (var k in a) { s += k; if (k == '0') delete a[1]; } return s; })()",
        // Updates in place, on elements and on holes.
        "(function () { var a = [5, 'x', , 1.5]; a[0]++; --a[0]; a[1] += 'y'; a[2]++; a[3] *= 2; a[9] |= 4; return show(a); })()",
        "(function () { var a = [{n: 1}, [2, [3]]]; a[0].n += a[1][1][0]; a[1][1].push(a); return a[0].n + ' ' + a[1][1].length + ' ' + (a[1][1][1] === a); })()",
        // Own-property queries and inherited elements seen through holes.
        "(function () { var a = [1, , 3]; return a.propertyIsEnumerable(0) + ' ' + a.propertyIsEnumerable(1) + ' ' + a.propertyIsEnumerable('length') + ' ' + a.hasOwnProperty('2'); })()",
        "(function () { Array.prototype[1] = 'P'; var a = [0, , 2]; var s = a[1] + (1 in a) + a.hasOwnProperty(1) + a.join(); delete Array.prototype[1]; return s; })()",
        "(function () { var a = [1, 2]; a['01'] = 'n'; a['1.0'] = 'm'; return a.length + a[1] + a['01'] + a['1.0']; })()",
        // length: cut by writes and updates, never deleted, listed or
        // enumerable, kept when the array becomes sparse (a far write, a
        // named write before it), on arrays made by literals, constructors,
        // methods and RegExp matches.
        "(function () { var a = [1, 2, 3], b = [1, 2, 3, 4]; b[500] = 5; a.length--; b.length -= 497; b.length--; var s = show(a) + ' ' + show(b);"
        " a.length++; b.length *= 2; return s + ' ' + show(a) + ' ' + (2 in b) + (3 in b) + b.length; })()",
        "(function () { var a = [1, 2], b = []; b[300] = 1; var s = '';"
        " for (var x = [a, b, new Array(2), [].concat(a), /(a)(b)?/.exec('a')], i = 0; i < x.length; i++)"
        " s += (delete x[i].length) + ' ' + x[i].hasOwnProperty('length') + ('length' in x[i]) + x[i].propertyIsEnumerable('length') + x[i].length + ';';"
        " return s; })()",
        "(function () { var a = [1, 2, 3]; a.x = 'x'; var s = ''; for (var k in a) s += k; a[400] = 'far'; a.length = 2; for (var k in a) s += k;"
        " a.length = 5; a[9] = 9; return s + ' ' + a.length + show(a); })()",
        "(function () { var m = /(a)(b)?(c)?/.exec('ab'); var s = m.length + ' '; m.length = 1; m[7] = 'z'; return s + show(m); })()",
        "(function () { var a = []; a.length = {valueOf: function () { return 3; }}; var b = [1, 2, 3, 4]; b.length = '1';"
        " var c = [1]; try { c.length = 2.5; } catch (e) { return show(a) + show(b) + e.name + c.length; } })()",
        "Array.prototype.length + ' ' + Array.prototype.hasOwnProperty('length') + (delete Array.prototype.length) + ' ' + [].length",
        // apply spreads dense, holed and converted arrays alike.
        "(function () { function f() { return arguments.length + ':' + Array.prototype.join.call(arguments); } var a = [1, , 3]; var b = [1]; b[90] = 2;"
        " return f.apply(null, a) + ' ' + f.apply(null, b).length + ' ' + Math.max.apply(null, [4, 9, 2]); })()",
        // Every kind of value through growth, a delete, splice and sort.
        "(function () { var o = {}, k = [7, 1.5, NaN, Infinity, -Infinity, -0, undefined, null, true, false, 'text', o, -5e-324];"
        " var a = []; for (var i = 0; i < 40; i++) a.push(k[i % 13]); delete a[3]; a.splice(5, 7, 'x', o); a.sort(); var s = [];"
        " for (i = 0; i < a.length; i++) s.push(!(i in a) ? 'hole' : a[i] === o ? 'o' : a[i] !== a[i] ? 'NaN' :"
        " a[i] === 0 && 1 / a[i] < 0 ? '-0' : typeof a[i] + ':' + a[i]); return s.join(); })()",
        // Strings, objects and numbers kept, overwritten and dropped.
        "(function () { var a = []; for (var i = 0; i < 200; i++) a.push(i % 3 ? 'v' + i : {i: i}); for (i = 0; i < 200; i += 7) a[i] = i / 2;"
        " a.length = 150; var n = 0; for (i = 0; i < a.length; i++) n += typeof a[i] == 'object' ? a[i].i : typeof a[i] == 'string' ? 1 : a[i]; return n; })()",
    };
    // Long arrays, walked through their index lists rather than index by
    // index: in the plain run only, as collecting at every allocation makes
    // them quadratic.
    const char *const long_expressions[] = {
        "(function () { var a = []; for (var i = 0; i < 6000; i++) a[i] = i; a.reverse(); var b = a.slice(1); b.sort(function (x, y) { return x - y; });"
        " return a[0] + ' ' + a[5999] + ' ' + b.length + ' ' + b[0] + ' ' + b[5998]; })()",
        "(function () { var a = []; a[0] = 1; a[10000] = 2; var b = a.slice(0); var c = a.concat([3]); return b.length + ' ' + b[10000] + ' ' + c[10001] + (5 in c); })()",
    };
    struct Run {
        const char *options;
        std::vector<const char *> lines;
    } runs[] = {{"", {}}, {"--gc-every --move-every ", {}}};
    runs[0].lines.assign(std::begin(expressions), std::end(expressions));
    runs[0].lines.insert(runs[0].lines.end(), std::begin(long_expressions), std::end(long_expressions));
    runs[1].lines.assign(std::begin(expressions), std::end(expressions));
    for (const Run &run : runs) {
        SCOPED_TRACE(run.options);
        std::string js = ShowPrelude;
        for (const char *e : run.lines)
            js += std::string("try { print(") + e + "); } catch (e) { print('throws ' + e.name); }\n";
        std::string file = WriteFile(run.options[0] ? "dense_collect.js" : "dense.js", js);
        std::vector<std::string> node = Lines(CommandOutput(
            "node " + TestPaths_Source() + "/tests/tools/node_print_run.js " + file + " 2>&1", &node_status));
        ASSERT_EQ(run.lines.size(), node.size());
        int ours_status = -1;
        std::vector<std::string> ours = Lines(Qvjs(run.options + file, &ours_status));
        EXPECT_EQ(0, ours_status);
        ASSERT_EQ(run.lines.size(), ours.size());
        for (size_t i = 0; i < ours.size(); i++)
            EXPECT_EQ(node[i], ours[i]) << run.lines[i];
    }
}

// Where for-in lists hidden names (qvjs --compat), an array lists its length
// after its indexes and before its named properties, dense or sparse, and
// once only when it becomes sparse in the middle of the walk.
TEST(ArrayObjects, CompatibleWalkListsLengthAfterTheIndexes)
{
    std::string file = WriteFile("compat_length.js",
        "function own(a, at) { var s = []; for (var k in a) { if (a.hasOwnProperty(k)) s.push(k); if (k == at) a[900] = 'far'; } return s.join(); }\n"
        "var d = [1, 2, 3]; d.x = 1; var s = [1, 2, 3]; s.x = 1; s[5000] = 1; var w = [1, 2]; w.x = 1; var v = [1, 2]; v.x = 1;\n"
        "print(own(d) + ' ' + own(s) + ' ' + own([]) + ' ' + own(w, 'length') + ' ' + own(v, '0'));\n");
    for (const char *options : {"--compat ", "--compat --gc-every --move-every "}) {
        SCOPED_TRACE(options);
        int status = -1;
        EXPECT_EQ("0,1,2,length,x 0,1,2,length,x,5000 length 0,1,length,x,900 0,1,length,x,900\n",
                  Qvjs(options + file, &status));
        EXPECT_EQ(0, status);
    }
}

// qvjs with a 1 ms slice prints what a run in one slice prints.
TEST(ArrayObjects, ShortSlicesGiveTheSameOutput)
{
    std::string js =
        "var a = []; for (var i = 0; i < 10000; i++) a.push(i % 7 == 0 ? {toString: function () { return 'o'; }} : (i * 7919) % 10007);\n"
        "print(a.join(':').length, a.join().slice(0, 60));\n"
        "var b = []; for (i = 0; i < 10000; i++) b.push(('0000' + (i + (i % 10 == 0 ? 5 : 0))).slice(-5));\n"
        "print(b.sort().slice(4000, 4010).join());\n"
        "var c = []; for (i = 0; i < 10000; i++) c.push(i - (i % 3) * 2);\n"
        "print(c.sort(function (x, y) { return x - y; }).slice(0, 12).join());\n";
    std::string file = WriteFile("slices.js", js);
    int whole_status = -1, sliced_status = -1;
    std::string whole = Qvjs(file, &whole_status);
    std::string sliced = Qvjs("--budget 1 " + file, &sliced_status);
    EXPECT_EQ(0, whole_status);
    EXPECT_EQ(0, sliced_status);
    EXPECT_EQ(3u, Lines(whole).size());
    EXPECT_EQ(whole, sliced);
}

// In process: the engine with the built-in globals, scripts run in slices
// of a clock that moves one millisecond at each read.
class ArraySliceTest : public ScriptTest {
protected:
    int32_t global = 0;

    void SetUp() override
    {
        ScriptTest::SetUp();
        Script_RegisterClasses(engine);
        realm = Script_NewRealm(engine, CHARSET_UTF8, 0);
        ASSERT_NE(nullptr, realm);
        ScriptContextHandle ctx = Script_NewContext(realm);
        ASSERT_NE(nullptr, ctx);
        global = Script_InitGlobals(realm, ctx);
        Script_FreeContext(ctx);
        ASSERT_NE(0, global);
    }
    void TearDown() override
    {
        TestHost_SetTickStep(0);
        ScriptTest::TearDown();
    }

    // A context running source from its first instruction.
    ScriptContextHandle Start(const std::string &source)
    {
        ScriptContextHandle ctx = NewRunningContext();
        HeapHandle code = Script_Compile(ctx, nullptr, 0, source.data(), (int32_t)source.size(), 1,
                                         CODE_KIND_SCRIPT, CODE_TOP_LEVEL);
        EXPECT_NE(nullptr, code);
        if (!code)
            return ctx;
        int32_t function = Script_NewFunction(ctx, ((ScriptRealm *)realm->block)->holder, SCRIPT_GEN_YOUNG, code,
                                              nullptr);
        CodeBlock_AddRef(code, -1);
        ScriptValueStack *stack = &Ctx(ctx)->frame.stack;
        stack->argument_count = 0;
        stack->result_slot = -1;
        Script_Call(ctx, global, function, stack);
        Script_RefObject(engine, function, -1);
        return ctx;
    }

    // Runs to the end in slices of budget ms -> the number of slices.
    int32_t RunToEnd(ScriptContextHandle ctx, int32_t budget)
    {
        int32_t slices = 1;
        int32_t answer;
        while ((answer = Script_Run(ctx, budget)) == SCRIPT_RUN_SLICE_OVER)
            slices++;
        EXPECT_EQ(SCRIPT_RUN_FINISHED, answer);
        return slices;
    }

    std::string GlobalText(ScriptContextHandle ctx, const char *name)
    {
        ScriptValue v = Script_Undefined();
        Script_GetPropertyByName(ctx, global, name, (int32_t)std::strlen(name), &v);
        std::string text = "<" + std::to_string(v.type) + ">";
        if (Script_IsString(v))
            text.assign(Script_StringBytes(v.string), (size_t)Script_StringLength(v.string));
        Script_ReleaseValue(&v);
        return text;
    }

    // The script's global r after a run in one slice and after a run in
    // slices of budget ms; the slice count of the second run in *slices.
    void RunBoth(const std::string &source, std::string *whole, std::string *sliced, int32_t *slices)
    {
        ScriptContextHandle ctx = Start(source);
        EXPECT_EQ(1, RunToEnd(ctx, 1000000));
        *whole = GlobalText(ctx, "r");
        Script_FreeContext(ctx);
        TestHost_SetTickStep(1);
        ctx = Start(source);
        *slices = RunToEnd(ctx, 20);
        *sliced = GlobalText(ctx, "r");
        Script_FreeContext(ctx);
        TestHost_SetTickStep(0);
    }
};

TEST_F(ArraySliceTest, JoinAndSortSpanSlicesAndEqualTheWholeRun)
{
    struct Case {
        const char *name;
        const char *source;
    } cases[] = {
        {"join of numbers and strings",
         "var a = []; for (var i = 0; i < 10000; i++) a.push(i % 2 ? i : 's' + i); var r = a.join('|');"},
        {"join converting objects through script",
         "var a = []; for (var i = 0; i < 10000; i++) a.push(i % 5 ? i : {toString: function () { return '<o>'; }});"
         " var r = a.join();"},
        {"default sort",
         "var a = []; for (var i = 0; i < 10000; i++) a.push(('0000' + (i + (i % 4 == 0 ? 3 : 0))).slice(-5));"
         " var r = a.sort().join();"},
        {"default sort converting objects through script",
         "var a = []; for (var i = 0; i < 500; i++) a.push(i % 3 ? 'k' + (10000 + i) : {toString: function () { return 'k1'; }});"
         " var r = a.sort().join();"},
        {"sort with a comparator",
         "var a = []; for (var i = 0; i < 10000; i++) a.push({k: i - (i % 3) * 2, i: i});"
         " a.sort(function (x, y) { return x.k - y.k; }); var s = []; for (i = 0; i < a.length; i++) s.push(a[i].i);"
         " var r = s.join();"},
        {"sort of random numbers with a comparator",
         "var a = [], x = 3; for (var i = 0; i < 3000; i++) { x = (x * 69069 + 1) % 4294967296; a.push(x % 100000); }"
         " var r = a.sort(function (p, q) { return p - q; }).join();"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string whole, sliced;
        int32_t slices = 0;
        RunBoth(c.source, &whole, &sliced, &slices);
        EXPECT_GT(whole.size(), 1000u);
        EXPECT_EQ(whole, sliced);
        EXPECT_GT(slices, 20);
    }
}

TEST_F(ArraySliceTest, ComparatorExceptionStaysPending)
{
    const char *const sources[] = {
        ("var r; try { [3, 2, 1, 5].sort(function (a, b) { if (a == 5 || b == 5) throw 'boom'; return a - b; }); }"
         " catch (e) { r = e; }"),
        "var r; try { [3, {toString: function () { throw 'boom'; }}, 1].sort(); } catch (e) { r = e; }",
        "var r; try { [3, {toString: function () { throw 'boom'; }}, 1].join(); } catch (e) { r = e; }",
    };
    for (const char *source : sources) {
        SCOPED_TRACE(source);
        ScriptContextHandle ctx = Start(source);
        RunToEnd(ctx, 1000000);
        EXPECT_EQ("boom", GlobalText(ctx, "r"));
        Script_FreeContext(ctx);
    }
}

// A join paused halfway holds its half-built string; freeing the context
// pops its frame, whose exit callback releases the string (the test host's
// leak check at the end of the test fails otherwise).
TEST_F(ArraySliceTest, FramePoppedMidJoinLeavesNothingBehind)
{
    TestHost_SetTickStep(1);
    ScriptContextHandle ctx =
        Start("var a = []; for (var i = 0; i < 5000; i++) a.push('element' + i); var r = a.join();");
    int32_t answer = SCRIPT_RUN_SLICE_OVER;
    bool paused_in_join = false;
    for (int32_t slice = 0; slice < 100000 && answer == SCRIPT_RUN_SLICE_OVER && !paused_in_join; slice++) {
        answer = Script_Run(ctx, 5);
        ScriptFrame &frame = Ctx(ctx)->frame;
        paused_in_join = answer == SCRIPT_RUN_SLICE_OVER && frame.native && frame.exit == Array_JoinCleanup &&
                         frame.state[2] != 0;
    }
    ASSERT_TRUE(paused_in_join);
    Script_FreeContext(ctx);
    TestHost_SetTickStep(0);
}

// Where the elements live: a pushed or literal array keeps them in its
// element block and has no index entry; a write the block cannot hold moves
// them all into entries once, in index order before the named ones.
TEST_F(ArraySliceTest, DenseArraysKeepElementsOutOfThePropertyTable)
{
    ScriptContextHandle ctx = Start(
        "var d = [1, 'two', {}]; for (var i = 3; i < 1000; i++) d.push(i); d.tag = 't'; delete d[500];"
        " var s = [0, 1, 2]; s.tag = 't'; s[5000] = 'far';"
        " var h = []; h.length = 10; h[9] = 9;");
    RunToEnd(ctx, 1000000);
    struct Case {
        const char *name;
        bool dense;
        int32_t entries;      // tag, and length and the elements once kept as entries
        const char *order;    // the first names for-in lists
    } cases[] = {
        {"d", true, 1, "0,1,2,3"},
        {"s", false, 6, "0,1,2,tag,5000"},
        {"h", true, 0, "9"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptValue v = Script_Undefined();
        Script_GetPropertyByName(ctx, global, c.name, (int32_t)std::strlen(c.name), &v);
        ASSERT_EQ(SCRIPT_OBJECT, v.type);
        EXPECT_EQ(c.dense, Elements_IsDense(engine, v.index));
        const ScriptObject *record = Script_PeekObject(engine, v.index);
        ASSERT_NE(nullptr, record);
        EXPECT_EQ(c.entries, record->property_count);
        EXPECT_EQ(c.dense, record->elements != nullptr);
        EXPECT_EQ(1, Array_CheckObject(ctx, v.index));
        std::string names;
        ScriptIterator it = {v.index, 0, 0};
        Atom atom = nullptr;
        for (int n = 0; n < 5 && Script_EnumerateChain(ctx, v.index, &it, &atom) == SCRIPT_OK; n++) {
            names += (names.empty() ? "" : ",") + std::string(Atom_Text(atom), (size_t)Atom_Length(atom));
            Atom_AddRef(atom, -1);
            if (names.size() >= std::strlen(c.order))
                break;
        }
        EXPECT_EQ(c.order, names);
    }
    Script_FreeContext(ctx);
}

// The records the built-ins make pass their checks; other objects do not.
TEST_F(ArraySliceTest, MadeObjectsPassTheirChecks)
{
    EXPECT_EQ(1, Script_CheckRegistry(&ScriptBuiltins));
    ScriptContextHandle ctx = Start(
        "var a = [1, 2, 3]; a.length = 10; a[20] = 1; a.length = 5; a.reverse(); a.sort();"
        " var s = new String('h\u00e9llo, a text longer than thirty-two bytes'); var p = {length: 3};"
        " var w = []; w[4294967294] = 0; w.length = 7;");
    RunToEnd(ctx, 1000000);
    struct Case {
        const char *name;
        int array;
        int string;
    } cases[] = {{"a", 1, 0}, {"s", 0, 1}, {"p", 0, 0}, {"w", 1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptValue v = Script_Undefined();
        Script_GetPropertyByName(ctx, global, c.name, (int32_t)std::strlen(c.name), &v);
        ASSERT_EQ(SCRIPT_OBJECT, v.type);
        EXPECT_EQ(c.array, Array_CheckObject(ctx, v.index));
        EXPECT_EQ(c.string, String_CheckObject(ctx, v.index));
    }
    Script_FreeContext(ctx);
}

// Every kind of value a dense array keeps, through growth, holes, deletes,
// splice and sort, read back element by element after a full collection
// with every unlocked block moved at each allocation. The oracle is a
// plain object holding the same values as property entries, whose packed
// records keep a value whole: each element must equal its entry in type,
// integer, double bits, string bytes and object.
TEST_F(ArraySliceTest, ArraysHoldEveryValueKindThroughGrowthHolesSortAndSplice)
{
    HeapDebugMoveAll = 1;
    ScriptContextHandle ctx = Start(
        "var o = {k: 1}, f = function () {};"
        " var kinds = {0: 7, 1: 1.5, 2: NaN, 3: Infinity, 4: -Infinity, 5: -0, 6: undefined, 7: null, 8: true,"
        "  9: false, 10: 'text', 11: 'a string of more than thirty-two bytes', 12: o, 13: f, 14: -2147483647,"
        "  15: 0.1, 16: 1e300, 17: -5e-324, length: 18};"
        // a: three copies pushed one by one (the block grows several times),
        // the middle copy spliced out, the even elements of the first deleted.
        " var a = []; for (var r = 0; r < 3; r++) for (var k = 0; k < kinds.length; k++) a.push(kinds[k]);"
        " a.splice(kinds.length, kinds.length); for (k = 0; k < kinds.length; k += 2) delete a[k];"
        // b: written backwards at even indexes (holes between), sorted by
        // kind: the kinds in order but undefined, then undefined, then holes.
        " function key(x) { for (var i = 0; i < kinds.length; i++) { var y = kinds[i];"
        "   if (x === y && (x !== 0 || 1 / x === 1 / y) || x !== x && y !== y) return i; } return -1; }"
        " var b = []; for (k = kinds.length - 1; k >= 0; k--) b[2 * k] = kinds[k];"
        " b.sort(function (x, y) { return key(x) - key(y); });"
        // c: every kind spliced into the middle of a two-element array.
        " var c = [kinds[3], kinds[4]]; c.splice.apply(c, [1, 0].concat(a.slice(kinds.length)));");
    RunToEnd(ctx, 1000000);
    Script_Collect(engine, SCRIPT_COLLECT_FULL);
    EXPECT_EQ(nullptr, ScriptHeap_Check(engine, SCRIPT_HEAP_BEFORE_PASS, nullptr));
    HeapDebugMoveAll = 0;

    auto global_object = [&](const char *name) {
        ScriptValue v = Script_Undefined();
        Script_GetPropertyByName(ctx, global, name, (int32_t)std::strlen(name), &v);
        EXPECT_EQ(SCRIPT_OBJECT, v.type) << name;
        return v.index;
    };
    int32_t kinds = global_object("kinds");
    const int32_t n = 18;
    // The entry of kind k, as the plain object keeps it.
    auto kind = [&](int32_t k) {
        ScriptValue v = Script_Undefined();
        std::string name = std::to_string(k);
        EXPECT_EQ(1, Script_GetPropertyByName(ctx, kinds, name.data(), (int32_t)name.size(), &v));
        return v;
    };
    auto same = [](const ScriptValue &x, const ScriptValue &y) {
        if (x.type != y.type)
            return false;
        switch (x.type) {
        case SCRIPT_INT:
        case SCRIPT_BOOLEAN: return x.integer == y.integer;
        case SCRIPT_DOUBLE: return std::memcmp(&x.number, &y.number, sizeof x.number) == 0;
        case SCRIPT_STRING:
            return Script_StringLength(x.string) == Script_StringLength(y.string) &&
                   std::memcmp(Script_StringBytes(x.string), Script_StringBytes(y.string),
                               (size_t)Script_StringLength(x.string)) == 0;
        case SCRIPT_OBJECT: return x.index == y.index;
        default: return true;
        }
    };
    // Each array's expected elements: a kind, or -1 for a hole.
    std::vector<int32_t> a_kinds, b_kinds, c_kinds = {3};
    for (int32_t r = 0; r < 2; r++)
        for (int32_t k = 0; k < n; k++)
            a_kinds.push_back(r == 0 && k % 2 == 0 ? -1 : k);
    for (int32_t k = 0; k < n; k++)
        if (k != 6)
            b_kinds.push_back(k);
    b_kinds.push_back(6);
    b_kinds.resize(2 * n - 1, -1);
    for (int32_t k = 0; k < n; k++)
        c_kinds.push_back(k);
    c_kinds.push_back(4);
    struct Case {
        const char *name;
        const std::vector<int32_t> &expected;
    } cases[] = {{"a", a_kinds}, {"b", b_kinds}, {"c", c_kinds}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int32_t array = global_object(c.name);
        EXPECT_TRUE(Elements_IsDense(engine, array));
        ScriptValue length = Script_Undefined();
        Script_GetPropertyByName(ctx, array, "length", 6, &length);
        EXPECT_EQ((double)c.expected.size(), Script_NumberToDouble(&length));
        for (size_t i = 0; i < c.expected.size(); i++) {
            SCOPED_TRACE(i);
            ScriptValue element = Script_Undefined();
            int held = Elements_Get(engine, array, (uint32_t)i, &element);
            EXPECT_EQ(c.expected[i] >= 0, held == 1);
            if (c.expected[i] >= 0 && held) {
                ScriptValue entry = kind(c.expected[i]);
                EXPECT_TRUE(same(entry, element)) << "kind " << c.expected[i] << ": types " << entry.type << ", "
                                                  << element.type;
                Script_ReleaseValue(&entry);
            }
            Script_ReleaseValue(&element);
        }
    }
    Script_FreeContext(ctx);
}

}  // namespace
