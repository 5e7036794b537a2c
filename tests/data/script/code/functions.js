function f(a, b) { var c; return a + b + c; }
g = function (x) { return x; };
h = function named() { return named; };
function outer() { function inner() {} return inner; }
