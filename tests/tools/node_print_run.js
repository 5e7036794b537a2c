// Runs a file as a classic script (top-level var makes globals) with print.
const vm = require('vm'), fs = require('fs');
globalThis.print = function () {
  var s = [];
  for (var i = 0; i < arguments.length; i++) s.push(String(arguments[i]));
  console.log(s.join(" "));
};
try { vm.runInThisContext(fs.readFileSync(process.argv[2], 'utf8')); }
catch (e) { console.log("uncaught: " + (e && e.name ? e.name + ": " + e.message : String(e))); }
