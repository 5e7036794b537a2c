// Closures over captured activations, and later calls on plain activations.
function make() {
  var shared = 0;
  function inc() { return ++shared; }
  function get() { return shared; }
  return {inc: inc, get: get};
}
var m = make(), m2 = make();
m.inc(); m.inc(); m2.inc();
print(m.get(), m2.get());
function loopClosures() {
  var fs = {}, k = 0;
  for (var i = 0; i < 3; i++) fs["f" + i] = function () { return i; };
  for (var n in fs) k += fs[n]();
  return k;
}
print(loopClosures());
function perCall() {
  var out = "";
  function mk(v) { return function () { return v; }; }
  var a = mk("a"), b = mk("b");
  out += a() + b() + a();
  return out;
}
print(perCall());
function plain(x) { var y = x * 2; return y + 1; }
print(plain(1), plain(2), plain(3));
function capturesLater(x) {
  var r = plain(x);
  var f = function () { return r + x; };
  x = 100;
  return f();
}
print(capturesLater(5), plain(7));
function deep() {
  var a = 1;
  return function () {
    var b = 2;
    return function () { a++; b++; return a * 10 + b; };
  };
}
var d = deep()();
print(d(), d());
function shadow() { var x = "outer"; function g() { var x = "inner"; return x; } return g() + x; }
print(shadow());
function paramCapture(p) { return function (q) { p = p + q; return p; }; }
var pc = paramCapture(1);
print(pc(1), pc(10));
var counter = (function () { var c = 0; return function () { return c++; }; })();
for (var j = 0; j < 4; j++) counter();
print(counter());
function recurseCapture(n) { if (n == 0) return function () { return "base"; }; var f = recurseCapture(n - 1); return function () { return n + f(); }; }
print(recurseCapture(3)());
