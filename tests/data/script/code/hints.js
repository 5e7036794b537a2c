function f(a) { return a < 3; }
function g(a, b) { if (a < b) a++; while (a != 0) --a; return a + b; }
function h() { var i; for (i = 0; i < 10; i++) { } return arguments; }
