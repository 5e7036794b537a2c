function f(a) { return a; }
function g() { return; }
function h() { return
x }
function k() { if (a) return }
