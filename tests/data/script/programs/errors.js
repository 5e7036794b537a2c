// The interpreter's error texts (this engine's own wording).
function report(e) { print(e.name + ": " + e.message); }
try { undeclared; } catch (e) { report(e); }
var u;
try { u.x; } catch (e) { report(e); }
try { u.x = 1; } catch (e) { report(e); }
var n = null;
try { n.x = 1; } catch (e) { report(e); }
try { u["k"]; } catch (e) { report(e); }
try { eval("1 = 2"); } catch (e) { report(e); }
try { "a" in 1; } catch (e) { report(e); }
try { 1 instanceof 2; } catch (e) { report(e); }
try { nofn(); } catch (e) { report(e); }
var v = 1;
try { v(); } catch (e) { report(e); }
try { (1)(); } catch (e) { report(e); }
try { new v(); } catch (e) { report(e); }
try { new "s"(); } catch (e) { report(e); }
var o = {};
try { o.m(); } catch (e) { report(e); }
try { undeclared2 += 1; } catch (e) { report(e); }
try { undeclared3++; } catch (e) { report(e); }
try { throw 5; } catch (e) { print(typeof e, e); }
print(typeof undeclared4);
undefinedThing;
print("not reached");
