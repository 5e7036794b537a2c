#!/usr/bin/env python3
"""A small breadth-first crawler: the pages the engine's crawler should load.

crawl_oracle.py URL DEPTH FLAGS_HEX prints the lines `qvfetch --crawl`
prints for the same start: "page DEPTH URL REFERRER" for each page loaded
and "refused REASON LINK PAGE" for each link not followed. Pages are read
over HTTP; robots.txt is decided by urllib.robotparser for the agent
"Quorvel". Each URL is queued once; a page's child frames are queued at its
own depth, then the links of the page and of each of its frames are
considered at the next depth.
"""
import sys
import urllib.parse
import urllib.request
import urllib.robotparser
from html.parser import HTMLParser

SAME_SITE, NO_DEEPER, NO_UPPER = 0x10, 0x20, 0x40
FOLLOW_NOFOLLOW, IGNORE_ROBOTS = 0x100, 0x200
AGENT = "Quorvel"


class Page(HTMLParser):
    def __init__(self):
        super().__init__()
        self.links, self.frames, self.nofollow = [], [], False

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag in ("a", "area") and a.get("href") is not None:
            self.links.append(a["href"])
        elif tag == "frame" and a.get("src"):
            self.frames.append(a["src"])
        elif tag == "meta" and (a.get("name") or "").lower() == "robots":
            words = [w.strip().lower() for w in (a.get("content") or "").split(",")]
            self.nofollow = "nofollow" in words or "none" in words


def fetch(url):
    try:
        with urllib.request.urlopen(url, timeout=30) as r:
            return r.read().decode("utf-8", "replace")
    except Exception:
        return None


def parse(url):
    text = fetch(url)
    if text is None:
        return None
    p = Page()
    p.feed(text)
    p.links = [urllib.parse.urldefrag(urllib.parse.urljoin(url, h))[0] for h in p.links]
    p.frames = [urllib.parse.urldefrag(urllib.parse.urljoin(url, s))[0] for s in p.frames]
    return p


def directory(path):
    return path[: path.rfind("/") + 1] if "/" in path else ""


def link_filter(flags, start, page, link):
    s, p, l = (urllib.parse.urlsplit(u) for u in (start, page, link))
    if l.scheme not in ("http", "https"):
        return False
    if l.scheme != s.scheme or l.hostname != s.hostname:
        return not flags & SAME_SITE
    if directory(p.path).startswith(directory(l.path)):
        return not flags & NO_UPPER
    return not flags & NO_DEEPER


def main():
    start, max_depth, flags = sys.argv[1], int(sys.argv[2]), int(sys.argv[3], 16)
    robots = {}

    def allowed(link):
        parts = urllib.parse.urlsplit(link)
        site = parts.scheme + "://" + parts.netloc
        if site not in robots:
            rp = urllib.robotparser.RobotFileParser(site + "/robots.txt")
            rp.read()
            robots[site] = rp
        return robots[site].can_fetch(AGENT, link)

    seen = {start}
    queue = [(start, None, 0)]
    out = []
    while queue:
        url, referrer, depth = queue.pop(0)
        page = parse(url)
        if page is None:
            out.append("failed %d %s" % (depth, url))
            continue
        out.append("page %d %s %s" % (depth, url, referrer or "-"))
        for f in page.frames:
            if f.startswith(("http:", "https:")) and f != url and f not in seen:
                seen.add(f)
                queue.append((f, url, depth))
        walk = [(url, page)] + [(f, parse(f)) for f in page.frames]
        for page_url, p in walk:
            if p is None:
                continue
            for link in p.links:
                if not link.startswith(("http:", "https:")) or link == page_url or depth >= max_depth:
                    continue
                if link in seen:
                    continue
                if not link_filter(flags, start, page_url, link):
                    out.append("refused filter %s %s" % (link, page_url))
                elif p.nofollow and not flags & FOLLOW_NOFOLLOW:
                    out.append("refused nofollow %s %s" % (link, page_url))
                elif not flags & IGNORE_ROBOTS and not allowed(link):
                    out.append("refused robots %s %s" % (link, page_url))
                else:
                    seen.add(link)
                    queue.append((link, page_url, depth + 1))
    print("\n".join(out))


main()
