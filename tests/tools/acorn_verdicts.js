// acorn_verdicts.js: acorn's verdict on script files, for acorn_compare.py.
//
//   node acorn_verdicts.js < LIST
//
// LIST holds one file path a line. For each, one line on standard output:
// "es3 any PATH", where es3 is 1 when acorn parses the file as an
// ecmaVersion 3 script with reserved words allowed as names, and any is 1
// when some ecmaVersion (3, 5, 2015 ... latest) parses it as a script.
// acorn is found through NODE_PATH.
'use strict';

const fs = require('fs');
const acorn = require('acorn');

// Every edition from ES3 on. acorn treats a year past its newest edition as
// its newest, so the list may run ahead of the installed acorn.
const versions = [3, 5];
for (let year = 2015; year <= 2026; year++)
    versions.push(year);
versions.push('latest');

function parses(text, options) {
    try {
        acorn.parse(text, Object.assign({sourceType: 'script'}, options));
        return true;
    } catch (e) {
        if (!(e instanceof SyntaxError))
            throw e;
        return false;
    }
}

const lines = fs.readFileSync(0, 'utf8').split('\n').filter((l) => l.length > 0);
const out = [];
for (const path of lines) {
    const text = fs.readFileSync(path, 'utf8');
    const es3 = parses(text, {ecmaVersion: 3, allowReserved: true});
    const any = es3 || versions.some((v) => parses(text, {ecmaVersion: v}));
    out.push((es3 ? '1' : '0') + ' ' + (any ? '1' : '0') + ' ' + path);
}
process.stdout.write(out.join('\n') + (out.length ? '\n' : ''));
