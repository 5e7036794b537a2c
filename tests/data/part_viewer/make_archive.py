"""Writes a saved-page archive with Python's email package, and lists its
parts as Python reads them back.

  make_archive.py make OUT      the archive: an HTML root part, a plain-text
                                part and a PNG part
  make_archive.py list FILE     one line per leaf part: content type, TAB,
                                Content-Location, TAB, the decoded text
                                (text parts, words joined by spaces; of an
                                HTML part the text inside its body; empty
                                for other parts)
"""
import base64
import email
import email.policy
import sys
from html.parser import HTMLParser
from email.mime.image import MIMEImage
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

PNG = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==")


def make(out):
    root = MIMEMultipart("related", type="text/html")
    html = MIMEText("<html><head><title>Head title</title><meta name=keywords content=none></head>"
                    "<body bgcolor=#ffff00 text=#008000 link=#ff0000><p>First part text</p>"
                    "<a href=\"http://saved.test/next\">next link</a>"
                    "<img src=\"http://saved.test/dot.png\" alt=dot></body></html>", "html")
    html["Content-Location"] = "http://saved.test/"
    root.attach(html)
    text = MIMEText("Second part words http://saved.test/more", "plain")
    text["Content-Location"] = "http://saved.test/notes.txt"
    root.attach(text)
    image = MIMEImage(PNG, "png")
    image["Content-Location"] = "http://saved.test/dot.png"
    root.attach(image)
    with open(out, "wb") as f:
        f.write(root.as_bytes(policy=email.policy.SMTP))


class BodyText(HTMLParser):
    def __init__(self):
        super().__init__()
        self.in_body = False
        self.words = []

    def handle_starttag(self, tag, attrs):
        self.in_body = self.in_body or tag == "body"

    def handle_data(self, data):
        if self.in_body:
            self.words += data.split()


def listing(path):
    with open(path, "rb") as f:
        message = email.message_from_binary_file(f)
    for part in message.walk():
        if part.is_multipart():
            continue
        body = ""
        if part.get_content_maintype() == "text":
            body = part.get_payload(decode=True).decode(part.get_content_charset() or "ascii")
            if part.get_content_subtype() == "html":
                parser = BodyText()
                parser.feed(body)
                body = " ".join(parser.words)
            body = " ".join(body.split())
        print("%s\t%s\t%s" % (part.get_content_type(), part.get("Content-Location", ""), body))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    else:
        listing(sys.argv[2])
