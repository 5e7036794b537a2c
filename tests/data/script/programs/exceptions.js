// try, catch and finally completion chains.
function f1() { try { return "try"; } finally { print("finally runs"); } }
print(f1());
function f2() { try { throw "x"; } catch (e) { return "caught " + e; } finally { print("f2 finally"); } }
print(f2());
function f3() { try { return 1; } finally { return 2; } }
print(f3());
function f4() { try { throw 1; } finally { return "swallowed"; } }
print(f4());
function f5() { for (var i = 0; i < 3; i++) { try { if (i == 1) break; } finally { print("leaving", i); } } return i; }
print(f5());
function f6() { var r = ""; for (var i = 0; i < 3; i++) { try { if (i == 1) continue; r += i; } finally { r += "f"; } } return r; }
print(f6());
try { try { throw "inner"; } finally { print("inner finally"); } } catch (e) { print("outer caught", e); }
try { try { throw "a"; } catch (e) { throw e + "b"; } } catch (e) { print(e); }
var e = "outer e";
try { throw "thrown"; } catch (e) { print(e); }
print(e);
function thrower() { throw {code: 42}; }
try { thrower(); } catch (x) { print(x.code); }
function nested(n) { if (n == 0) throw "deep"; return nested(n - 1); }
try { nested(20); } catch (x) { print(x); }
var order = "";
try { order += "t"; } catch (x) { order += "c"; } finally { order += "f"; }
print(order);
