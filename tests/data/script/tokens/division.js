a / b / c
x /= 2
(a) / 2
[1] / 2
i++ / 2
i-- / 2
this / 2
"s" / 2
3 / 2
true / 2
null / 2
