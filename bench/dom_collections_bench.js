// The collection cases of dom_collections_bench.py. The runner puts
// `var CASE = "name", ROWS = n;` before this text and calls Bench_Round() once a
// round, then prints Bench_Check(): what the last round read, which must be
// the same in every engine and every run. The page is reached through
// $id(...).ownerDocument, which every engine that runs this has. Each round
// leaves the page as it found it, so that rounds cost alike.
var Bench_Document = $id("rows").ownerDocument;
var Bench_Body = Bench_Document.body;
var Bench_Box = $id("box");
var Bench_Last = "";
// getElementById's names, made once: the loop reads them, it does not build
// them. The runner's rows each hold five elements with the ids below.
var Bench_Ids = [];
(function () {
    var kinds = ["d", "p", "b", "a", "s"], i, k;
    for (i = 0; i < ROWS; i++)
        for (k = 0; k < kinds.length; k++)
            Bench_Ids[Bench_Ids.length] = kinds[k] + i;
})();
// Appends and markup writes a round.
var BENCH_APPENDS = 1000, BENCH_WRITES = 1000;

function Bench_Round() {
    var d = Bench_Document, i, x = null, n = 0;
    if (CASE == "all-items") {
        // Item by item through the live list, its length read each time.
        var all = d.all;
        for (i = 0; i < all.length; i++) x = all[i];
        Bench_Last = i + " " + x.tagName;
    } else if (CASE == "tagname-items") {
        var every = d.getElementsByTagName("*");
        for (i = 0; i < every.length; i++) x = every[i];
        Bench_Last = i + " " + x.tagName;
    } else if (CASE == "byid") {
        var ids = Bench_Ids;
        for (i = 0; i < ids.length; i++) x = d.getElementById(ids[i]);
        Bench_Last = i + " " + x.id;
    } else if (CASE == "append-length" || CASE == "append-length-detached") {
        // A list grows an item at a time, its length read after each: in the
        // page (each append is shown), or not yet placed (the list alone).
        var list = d.createElement("div"), kids = list.childNodes, shown = CASE == "append-length";
        if (shown)
            Bench_Body.appendChild(list);
        for (i = 0; i < BENCH_APPENDS; i++) {
            list.appendChild(d.createElement("span"));
            n = kids.length;
        }
        if (shown)
            Bench_Body.removeChild(list);
        Bench_Last = i + " " + n;
    } else if (CASE == "innerhtml") {
        var box = Bench_Box;
        for (i = 0; i < BENCH_WRITES; i++)
            box.innerHTML = "<p>row " + i + " <b>bold</b> <a href=\"#r\">link</a></p>";
        Bench_Last = i + " " + box.childNodes.length + " " + box.firstChild.firstChild.nodeValue;
        box.innerHTML = "";
    }
}

function Bench_Check() { return Bench_Last; }
