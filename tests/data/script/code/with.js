with (o) { a = 1; }
function f(o) { with (o) b; return b }
