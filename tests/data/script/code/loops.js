while (a) b;
do b; while (a);
for (i = 0; i < n; i++) s;
for (;;) break;
for (var j = 0, k; ; ) continue;
while (a) { if (b) continue; break; }
