// The global functions and values.
print(parseInt("42px"), parseInt("0x1F"), parseInt("  -17"), parseInt("z", 36), parseInt("10", 2), parseInt(""), parseInt("12", 1));
print(parseInt("0.9e3"), parseInt("ff", 16), parseInt("-0x10"), parseInt("9", 8), parseInt("1e21"));
print(parseFloat("3.14abc"), parseFloat(".5"), parseFloat("-.5e2x"), parseFloat("Infinityx"), parseFloat("x"), parseFloat("  1e3"));
print(isNaN("abc"), isNaN("12"), isNaN(NaN), isNaN(undefined), isNaN(null));
print(isFinite("12"), isFinite(Infinity), isFinite(NaN), isFinite(null), isFinite("1e400"));
try { print(escape("a b+c/ü€@*_-."), unescape("%41%u20AC%zz%4"), unescape(escape("\u0100\uffff"))); } catch (e) { print(e.name); }
print(encodeURI("http://x/a b?c=d&e#f"), encodeURIComponent("a b&c/d?é"));
print(decodeURI("%41%20%2F"), decodeURIComponent("%41%20%2F%C3%A9"));
try { decodeURI("%E0%A4%A"); } catch (e) { print(e.name); }
try { encodeURI("\uD800"); } catch (e) { print(e.name); }
try { decodeURIComponent("%C0%AF"); } catch (e) { print(e.name); }
print(typeof NaN, typeof Infinity, typeof undefined, NaN === NaN, 1 / Infinity);
var before = undefined;
undefined = 5;
print(typeof undefined);
print(typeof parseInt, parseInt.length, parseFloat.length, isNaN.length, typeof escape, encodeURI.length);
implicitGlobal = "made";
print(implicitGlobal, typeof implicitGlobal);
function setsImplicit() { madeInside = 3; }
setsImplicit();
print(madeInside);
var declared = 1;
print(delete declared, delete implicitGlobal, typeof implicitGlobal);
