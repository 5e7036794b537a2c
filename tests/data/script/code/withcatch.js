function f(a) { var b; with (a) b = a; return b; }
function g(a) { var b; try { b = a; } catch (e) { b = e; } return a + b; }
function h(a) { var b; return a + b; }
