// The reflected-property cases of dom_reflect_bench.py. The runner puts
// `var ROUNDS = N, CASE = "name";` before this text; the page's $id finds
// an element by id, print writes a line. Only plain loops over local
// variables: every engine that runs this must read and write the same way,
// and the loop's own cost stays small beside the property's.
(function () {
    var box = $id("box"), cell = $id("cell"), page = $id("page");
    var i, v, n = ROUNDS;
    if (CASE == "empty") {
        for (i = 0; i < n; i++) v = i;
    } else if (CASE == "id-read") {
        for (i = 0; i < n; i++) v = box.id;
    } else if (CASE == "id-write") {
        for (i = 0; i < n; i++) box.id = i & 1 ? "box" : "box2";
        v = box.id;
    } else if (CASE == "className-read") {
        for (i = 0; i < n; i++) v = box.className;
    } else if (CASE == "className-write") {
        for (i = 0; i < n; i++) box.className = i & 1 ? "one" : "one two";
        v = box.className;
    } else if (CASE == "bgColor-read") {
        for (i = 0; i < n; i++) v = page.bgColor;
    } else if (CASE == "bgColor-write") {
        for (i = 0; i < n; i++) page.bgColor = i & 1 ? "#00ff00" : "#ff0000";
        v = page.bgColor;
    } else if (CASE == "colSpan-read") {
        for (i = 0; i < n; i++) v = cell.colSpan;
    } else if (CASE == "colSpan-write") {
        for (i = 0; i < n; i++) cell.colSpan = (i & 1) + 1;
        v = cell.colSpan;
    }
    print(CASE, typeof v, "" + v);
})();
