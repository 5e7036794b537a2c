L: { break L; }
a: b: while (x) { continue a; }
m: while (x) { with (o) { try { break m; } finally { continue m; } } }
while (x) switch (y) { case 1: break; default: continue; }
