// delete, typeof of undeclared names, in-place ++ and compound assignment.
var o = {a: 1, b: 2};
print(delete o.a, "a" in o, delete o.missing, delete o["b"], "b" in o);
var v = 1;
print(delete v, typeof v);
function f() {}
print(delete f, typeof f);
print(delete undeclaredName, typeof undeclaredName, typeof typeof undeclaredName);
try { print(eval("delete 5")); } catch (e) { print(e.name); }
function P() {}
P.prototype.inh = 1;
var p = new P();
print(delete p.inh, p.inh);
function localDel() { var x = 1; return delete x; }
print(localDel());
function argDel(a) { return delete a; }
print(argDel(1));
var x = 5;
x += 2; x -= 1; x *= 3; x /= 2; x %= 5;
print(x);
var s = "a"; s += 1; s += null; s += undefined;
print(s);
var bits = 6; bits &= 3; bits |= 8; bits ^= 1; bits <<= 2; bits >>= 1; bits >>>= 1;
print(bits);
var obj = {n: 1};
var key = "n";
obj[key] += 5; obj.n *= 2;
print(obj.n, obj.n++, obj.n, ++obj.n, obj[key]--, --obj[key]);
var str = "5";
str++;
print(str, typeof str);
var u;
u++;
print(u);
var z = null;
z++;
print(z);
var order = "";
function side(n) { order += n; return {v: 1}; }
side("a").v += (order += "b", 1);
print(order);
var neg = -0;
neg++;
print(1 / (neg - 1));
