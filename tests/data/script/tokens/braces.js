function f(a) { return { b: a }; }
