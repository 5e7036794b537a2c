#!/usr/bin/env python3
"""Answers robots.txt questions with urllib.robotparser.

Input file: one question per line, "HEXTEXT AGENT PATH" (the robots.txt
text hex-encoded). Prints 1 (may fetch) or 0 per line.
"""
import sys
import urllib.robotparser

with open(sys.argv[1]) as questions:
    for line in questions:
        hex_text, agent, path = line.rstrip("\n").split(" ", 2)
        text = bytes.fromhex(hex_text).decode("latin-1")
        parser = urllib.robotparser.RobotFileParser()
        parser.parse(text.splitlines())
        print(1 if parser.can_fetch(agent, "http://example.test" + path) else 0)
