a <!-- comment text
b // line
c /* one
two */ d
e /* closed */ f