// The Error family: constructors, names, messages, prototypes, toString.
var kinds = {Error: Error, EvalError: EvalError, RangeError: RangeError, ReferenceError: ReferenceError,
             SyntaxError: SyntaxError, TypeError: TypeError, URIError: URIError};
for (var name in kinds) {
  var C = kinds[name];
  var e = new C("msg " + name);
  var plain = C("called");
  print(name, e.name, e.message, e instanceof C, e instanceof Error, plain instanceof C, plain.message,
        C.prototype.name, typeof C.prototype.message, C.length, "" + e);
}
var empty = new Error();
print(typeof empty.message, empty.message === "", "" + empty);
var undefMsg = new Error(undefined);
print(undefMsg.hasOwnProperty("message"), "" + undefMsg);
var numMsg = new TypeError(42);
print(typeof numMsg.message, numMsg.message);
print(TypeError.prototype instanceof Error, Error.prototype.constructor === Error, TypeError.prototype.constructor === TypeError);
print(Object.prototype.toString.call(new RangeError("r")));
var custom = new Error("c");
custom.name = "Custom";
print("" + custom);
function MyError(m) { this.message = m; }
MyError.prototype = new Error();
MyError.prototype.name = "MyError";
try { throw new MyError("mine"); } catch (x) { print(x instanceof MyError, x instanceof Error, "" + x); }
try { undeclared; } catch (x) { print(x instanceof ReferenceError, x.constructor === ReferenceError); }
try { null.p; } catch (x) { print(x instanceof TypeError, x.name); }
try { eval("a b"); } catch (x) { print(x instanceof SyntaxError, x.name); }
try { decodeURI("%"); } catch (x) { print(x instanceof URIError, x.name); }
var shared = new Error("s");
print(Error.prototype.toString.call(shared), Error.prototype.hasOwnProperty("toString"));
print(Error.prototype.message === "", Error.prototype.name);
