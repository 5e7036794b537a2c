a
b


c