// Runs a script file over an HTML file in jsdom, the page giving the
// script the two functions qvjs --page gives it: $id and print.
//     node [--jitless] dom_reflect_bench_jsdom.js NODE_MODULES PAGE SCRIPT
'use strict';
const fs = require('fs');
const path = require('path');
const [modules, pageFile, scriptFile] = process.argv.slice(2);
const { JSDOM } = require(path.resolve(modules, 'jsdom'));
const dom = new JSDOM(fs.readFileSync(pageFile, 'utf8'), { runScripts: 'outside-only' });
const w = dom.window;
w.$id = (id) => w.document.getElementById(id);
w.print = (...args) => process.stdout.write(args.map(String).join(' ') + '\n');
w.eval(fs.readFileSync(scriptFile, 'utf8'));
