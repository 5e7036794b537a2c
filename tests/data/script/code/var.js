var a, b = 1;
var c = a + 1, d
x;
;
{ y; z }
