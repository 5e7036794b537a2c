try { a } catch (e) { b } finally { c }
try { a } catch (e) { b }
try { a } finally { c }
throw x;
function f(a) { try { return a } catch (e) { return e } }
