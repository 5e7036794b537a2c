#!/usr/bin/python3
"""Prints what python3-feedparser reads of a feed: the feed's title and
link, then one line per entry, fields separated by a tab (an absent field
is "-"). argv[1]: the feed file; argv[2]: the URL it was served from
(relative links resolve against it)."""
import sys

import feedparser


def field(value):
    return '-' if value is None else value.replace('\t', ' ').replace('\n', ' ')


def main():
    with open(sys.argv[1], 'rb') as f:
        data = f.read()
    d = feedparser.parse(data, response_headers={'content-location': sys.argv[2]})
    print('feed\t%s\t%s' % (field(d.feed.get('title')), field(d.feed.get('link'))))
    for e in d.entries:
        print('entry\t%s\t%s' % (field(e.get('title')), field(e.get('link'))))


main()
