// eval: declarations into the caller's activation, completion values.
function f() { eval("var x = 5; function g() { return x * 2; }"); return x + g(); }
print(f());
print(eval("1 + 2"), eval("var q = 1;"), eval(""), eval("if (true) 3; else 4;"));
print(eval(42), typeof eval({}));
var gv = "global";
function local() { var gv = "local"; return eval("gv"); }
print(local());
eval("var fromEval = 'declared';");
print(fromEval);
function del() { eval("var d = 1;"); return delete d; }
print(del());
try { eval("var ;"); } catch (e) { print(e.name); }
try { eval("throw 'thrown';"); } catch (e) { print(e); }
var indirect = this["eval"];
function viaIndirect() { var lv = 1; return indirect("typeof lv"); }
try { print(viaIndirect()); } catch (e) { print(e.name); }
function thisInEval() { return eval("this"); }
var o = {m: thisInEval};
print(o.m() === o);
print(eval("(function () { return 'fn'; })")());
print(eval("{ 1; 2; }"), eval("do { 7; } while (false)"));
function loopEval() { for (var i = 0; i < 3; i++) eval("var k" + i + " = " + i + ";"); return k0 + k1 + k2; }
print(loopEval());
