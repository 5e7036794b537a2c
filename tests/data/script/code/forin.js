for (var x in o) s;
for (o.p in q) s;
for (r in q) { if (x) continue; break; }
outer: for (a in o) { for (b in p) { continue outer; } }
