switch (x) { case 1: a(); case 2: b(); break; default: c(); }
switch (x) { default: a(); case 1: b(); }
switch (x) { }
switch (x) { case 1: switch (y) { case 2: z; } case 3: w; }
