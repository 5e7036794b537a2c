#!/usr/bin/env python3
"""Tests test262.py against a small made-up suite run by a fake qvjs
(test262_fake_qvjs.py): which files come before each test, how negative
tests are judged, and when the expected-failures file fails the run."""

import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
RUNNER = os.path.join(HERE, 'test262.py')
FAKE = os.path.join(HERE, 'test262_fake_qvjs.py')
# Generous: the fake starts a Python process per test on a busy machine.
RUN_TIMEOUT = '300'
# The hang case alone runs with a short per-test limit.
HANG_TIMEOUT = '1'

HEADER = '// Copyright line of the fixture.\n'


def Test(front, action):
    return HEADER + '/*---\n' + textwrap.dedent(front) + '---*/\n// fake: ' + action + '\n'


# The made-up suite: path under test/ -> text.
TESTS = {
    'a/plain.js': Test('description: plain\n', 'prelude assert.js,sta.js'),
    'a/includes.js': Test('includes: [extra.js, other.js]\n',
                          'prelude assert.js,sta.js,extra.js,other.js'),
    'a/includes-block.js': Test('includes:\n  - other.js\n  - extra.js\nflags: [noStrict]\n',
                                'prelude assert.js,sta.js,other.js,extra.js'),
    'a/raw.js': Test('flags: [raw]\n', 'prelude none'),
    'a/throws.js': Test('description: throws\n', 'throw TypeError'),
    'neg/parse.js': Test('negative:\n  phase: parse\n  type: SyntaxError\n', 'code-syntax'),
    'neg/parse-late.js': Test('negative:\n  phase: parse\n  type: SyntaxError\n',
                              'runtime-syntax'),
    'neg/parse-other-type.js': Test('negative:\n  phase: parse\n  type: ReferenceError\n',
                                    'code-syntax'),
    'neg/runtime.js': Test('negative:\n  phase: runtime\n  type: TypeError\n',
                           'throw TypeError'),
    'neg/runtime-longer-name.js': Test('negative:\n  type: Test262Error\n  phase: runtime\n',
                                       'throw-text Test262ErrorX: no'),
    'neg/runtime-finishes.js': Test('negative:\n  phase: runtime\n  type: TypeError\n', 'pass'),
    'bad/fatal.js': Test('description: fatal\n', 'fatal'),
    'bad/crash.js': Test('description: crash\n', 'crash'),
    'b/one.js': Test('description: one\n', 'throw RangeError'),
    'b/deep/two.js': Test('description: two\n', 'throw-text oops'),
}
PASSING = ['a/includes-block.js', 'a/includes.js', 'a/plain.js', 'a/raw.js', 'neg/parse.js',
           'neg/runtime.js']

# A list that covers exactly the failing tests.
EXPECTED = """\
# The fixture's expected failures.
[throws on purpose]
a/throws.js
neg/parse-late.js       # raised when run, not when compiled
neg/parse-other-type.js
neg/runtime-longer-name.js
neg/runtime-finishes.js

[the engine dies]
bad/
[folder]
b/
"""


def Write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


class RunnerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix='test262-selftest-')
        cls.suite = os.path.join(cls.root, 'suite')
        for name in ('assert.js', 'sta.js', 'extra.js', 'other.js'):
            # No final line end: the runner must add one between files.
            Write(os.path.join(cls.suite, 'harness', name), '// harness-file: ' + name)
        for path, text in TESTS.items():
            Write(os.path.join(cls.suite, 'test', path), text)
        Write(os.path.join(cls.suite, 'test', 'a', 'notes.txt'), 'not a test\n')
        cls.hang_suite = os.path.join(cls.root, 'hang')
        for name in ('assert.js', 'sta.js'):
            Write(os.path.join(cls.hang_suite, 'harness', name), '// harness-file: ' + name)
        Write(os.path.join(cls.hang_suite, 'test', 'slow', 'hang.js'),
              Test('description: hangs\n', 'hang'))
        cls.qvjs = os.path.join(cls.root, 'qvjs')
        Write(cls.qvjs, '#!/bin/sh\nexec "%s" "%s" "$@"\n' % (sys.executable, FAKE))
        os.chmod(cls.qvjs, os.stat(cls.qvjs).st_mode | stat.S_IXUSR)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root)

    def Run(self, expected, *extra, suite=None, timeout=RUN_TIMEOUT):
        listing = os.path.join(self.root, 'expected.txt')
        Write(listing, expected)
        command = [sys.executable, RUNNER, '--qvjs', self.qvjs, '--suite', suite or self.suite,
                   '--expected', listing, '--jobs', '4', '--timeout', timeout] + list(extra)
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                encoding='utf-8')
        return result.returncode, result.stdout + result.stderr

    def Failures(self, output):
        return dict(re.findall(r'^FAIL (\S+): (.*)$', output, re.M))

    def testListedFailuresPass(self):
        status, output = self.Run(EXPECTED, '--list')
        self.assertEqual(status, 0, output)
        self.assertIn('test262: passed %d of %d (' % (len(PASSING), len(TESTS)), output)
        failures = self.Failures(output)
        self.assertEqual(sorted(failures), sorted(set(TESTS) - set(PASSING)))
        self.assertEqual(failures['a/throws.js'], 'uncaught: TypeError: thrown')
        self.assertEqual(failures['neg/parse-late.js'],
                         'compiled; expected a parse-time SyntaxError')
        self.assertEqual(failures['neg/parse-other-type.js'],
                         'refused with uncaught: SyntaxError: refused')
        self.assertEqual(failures['neg/runtime-longer-name.js'],
                         'raised uncaught: Test262ErrorX: no')
        self.assertEqual(failures['neg/runtime-finishes.js'], 'finished; expected TypeError')
        self.assertEqual(failures['bad/fatal.js'], 'fatal: qvjs: out of memory')
        self.assertEqual(failures['bad/crash.js'], 'killed by signal %d' % 11)

    def testFailuresByFolder(self):
        status, output = self.Run(EXPECTED)
        self.assertEqual(status, 0, output)
        folders = dict((name, int(count)) for count, name in
                       re.findall(r'^\s+(\d+)\s+(\S+)$', output, re.M))
        self.assertEqual(folders, {'a': 1, 'b': 1, 'b/deep': 1, 'bad': 2, 'neg': 4})
        status, output = self.Run(EXPECTED, '--depth', '1')
        folders = dict((name, int(count)) for count, name in
                       re.findall(r'^\s+(\d+)\s+(\S+)$', output, re.M))
        self.assertEqual(folders, {'a': 1, 'b': 2, 'bad': 2, 'neg': 4})

    def testUnlistedFailureFails(self):
        status, output = self.Run(EXPECTED.replace('a/throws.js\n', ''))
        self.assertEqual(status, 1, output)
        self.assertIn('NEW FAILURE a/throws.js: uncaught: TypeError: thrown', output)
        self.assertIn('1 new failures, 0 expected failures that pass, 0 entries', output)

    def testListedFileThatPassesFails(self):
        status, output = self.Run(EXPECTED + '[wrong]\nneg/runtime.js\n')
        self.assertEqual(status, 1, output)
        self.assertIn('EXPECTED FAILURE PASSES neg/runtime.js', output)
        self.assertIn('[wrong]', output)

    def testListedFolderWithAPassingTestFails(self):
        listing = EXPECTED.replace('a/throws.js\n', '') + '[whole folder]\na/\n'
        status, output = self.Run(listing)
        self.assertEqual(status, 1, output)
        passes = re.findall(r'^EXPECTED FAILURE PASSES (\S+)', output, re.M)
        self.assertEqual(sorted(passes), [p for p in PASSING if p.startswith('a/')])

    def testFileEntryOutranksItsFolder(self):
        # The deeper folder and the file name their own reasons.
        listing = EXPECTED + '[deeper]\nb/deep/\n'
        status, output = self.Run(listing)
        self.assertEqual(status, 0, output)
        status, output = self.Run(listing + '[the file]\nb/deep/two.js\n')
        self.assertEqual(status, 1, output)
        self.assertIn('ENTRY COVERS NO TEST line', output)
        self.assertIn(': b/deep/\n', output)

    def testEntryThatCoversNothingFails(self):
        status, output = self.Run(EXPECTED + '[gone]\nzzz/\nneg/renamed.js\n')
        self.assertEqual(status, 1, output)
        self.assertIn('ENTRY COVERS NO TEST line 14: zzz/', output)
        self.assertIn('ENTRY COVERS NO TEST line 15: neg/renamed.js', output)

    def testPrefixRunsASubset(self):
        status, output = self.Run(EXPECTED, 'neg/')
        self.assertEqual(status, 0, output)
        self.assertIn('test262: passed 2 of 6 (', output)
        status, output = self.Run(EXPECTED + '[gone]\nneg/renamed.js\nzzz/\n', 'neg/')
        self.assertEqual(status, 1, output)
        self.assertIn('neg/renamed.js', output)
        self.assertNotIn('zzz/', output)

    def testBadListingsAreRefused(self):
        for listing, message in (
                ('a/throws.js\n', 'an entry before any [reason]'),
                ('[r]\na/throws.js\n[s]\na/throws.js\n', 'a/throws.js is listed twice'),
                ('[unclosed\na/throws.js\n', 'a reason is written'),
                ('[]\na/throws.js\n', 'a reason is written')):
            status, output = self.Run(listing)
            self.assertEqual(status, 2, listing)
            self.assertIn(message, output)

    def testHangCountsAsAFailure(self):
        status, output = self.Run('[hangs]\nslow/hang.js\n', '--list',
                                  suite=self.hang_suite, timeout=HANG_TIMEOUT)
        self.assertEqual(status, 0, output)
        self.assertEqual(self.Failures(output), {'slow/hang.js': 'timed out'})
        status, output = self.Run('[other]\nslow/x.js\n', suite=self.hang_suite,
                                  timeout=HANG_TIMEOUT)
        self.assertEqual(status, 1, output)
        self.assertIn('NEW FAILURE slow/hang.js: timed out', output)


if __name__ == '__main__':
    unittest.main()
