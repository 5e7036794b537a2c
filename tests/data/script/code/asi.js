a = 1
b = 2
i
++
j
do x++; while (x < 3)
function f() { return
x }
