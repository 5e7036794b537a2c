// The geometry cases of dom_geometry_bench.py. The runner puts
// `var CASE = "name", ROWS = n;` before this text and calls Bench_Round() once a
// round, then prints Bench_Check(): what the last round read, which must be
// the same in every engine and every run. The runner's rows are ROWS blocks
// of a fixed size (12px high, 300px wide) with ids g0, g1, ...
var Bench_Rows = [];
(function () {
    for (var i = 0; i < ROWS; i++)
        Bench_Rows[i] = $id("g" + i);
})();
var Bench_Last = "";
// The width case changes every block's width each round (the widths of a
// round start at 100px or 200px by turns), so each round's read has a new
// layout to wait for.
var Bench_Widths = 0;

function Bench_Round() {
    var rows = Bench_Rows, i, sum = 0, top = 0;
    if (CASE == "offsettop") {
        // The laid-out page is read as it stands: nothing in it changes.
        for (i = 0; i < rows.length; i++) {
            top = rows[i].offsetTop;
            sum += top;
        }
        Bench_Last = i + " " + sum + " " + top;
    } else if (CASE == "style-width") {
        var base = Bench_Widths % 2 ? 200 : 100;
        Bench_Widths++;
        for (i = 0; i < rows.length; i++)
            rows[i].style.width = (base + i % 50) + "px";
        // One read: the layout of all the writes happens here.
        var last = rows[rows.length - 1];
        Bench_Last = i + " " + (last.offsetWidth - base);
    } else if (CASE == "style-width-first") {
        // As above on blocks with no style attribute yet: each write makes
        // the attribute. The round takes them away again, outside the read.
        for (i = 0; i < rows.length; i++)
            rows[i].style.width = (100 + i % 50) + "px";
        Bench_Last = i + " " + (rows[rows.length - 1].offsetWidth - 100);
        for (i = 0; i < rows.length; i++)
            rows[i].removeAttribute("style");
    }
}

function Bench_Check() {
    return Bench_Last;
}
