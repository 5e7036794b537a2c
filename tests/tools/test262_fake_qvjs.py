#!/usr/bin/env python3
"""A stand-in for qvjs that test262_selftest.py gives to test262.py.

    test262_fake_qvjs.py [--code] FILE

It does what the last "// fake: ACTION [ARGUMENT]" line of FILE says:
  pass                      exit 0
  throw NAME                when run: "uncaught: NAME: thrown" and exit 1;
                            with --code: exit 0 (it compiles)
  throw-text TEXT           when run: "uncaught: TEXT" and exit 1
  code-syntax               with --code: "uncaught: SyntaxError: ..." and
                            exit 1; when run: exit 0
  runtime-syntax            when run: a SyntaxError; with --code: exit 0
  prelude NAMES             exit 0 when the "// harness-file: NAME" lines
                            before the test name exactly NAMES (comma
                            separated, "none" for no file), else an uncaught
                            Error that lists them
  hang                      sleeps until killed
  fatal                     exit 3
  crash                     dies of SIGSEGV
"""

import os
import signal
import sys
import time

HANG_SECONDS = 3600


def Uncaught(text):
    sys.stderr.write('uncaught: %s\n' % text)
    return 1


def Main(argv):
    code = False
    if len(argv) >= 2 and argv[0] == '--time-limit':   # the run's time limit: a fake has none
        argv = argv[2:]
    if argv and argv[0] == '--code':
        code = True
        argv = argv[1:]
    if len(argv) != 1:
        sys.stderr.write('usage: test262_fake_qvjs.py [--code] FILE\n')
        return 2
    with open(argv[0], encoding='utf-8') as f:
        lines = f.read().splitlines()
    harness = [l.split(':', 1)[1].strip() for l in lines if l.startswith('// harness-file:')]
    actions = [l.split(':', 1)[1].split() for l in lines if l.startswith('// fake:')]
    if not actions:
        return Uncaught('Error: no action')
    action, argument = actions[-1][0], ' '.join(actions[-1][1:])
    if action == 'pass':
        return 0
    if action == 'throw':
        return 0 if code else Uncaught(argument + ': thrown')
    if action == 'throw-text':
        return 0 if code else Uncaught(argument)
    if action == 'code-syntax':
        return Uncaught('SyntaxError: refused') if code else 0
    if action == 'runtime-syntax':
        return 0 if code else Uncaught('SyntaxError: raised while running')
    if action == 'prelude':
        wanted = [] if argument == 'none' else argument.split(',')
        return 0 if harness == wanted else Uncaught('Error: prelude ' + ','.join(harness))
    if action == 'hang':
        time.sleep(HANG_SECONDS)
        return 0
    if action == 'fatal':
        sys.stderr.write('qvjs: out of memory\n')
        return 3
    if action == 'crash':
        os.kill(os.getpid(), signal.SIGSEGV)
    return Uncaught('Error: unknown action ' + action)


if __name__ == '__main__':
    sys.exit(Main(sys.argv[1:]))
