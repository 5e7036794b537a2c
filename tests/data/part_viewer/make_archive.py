"""Writes a saved-page archive with Python's email package, and lists its
parts as Python reads them back.

  make_archive.py make OUT      the archive: an HTML root part, a plain-text
                                part and a PNG part
  make_archive.py images OUT    the archive: an HTML root part whose
                                images name parts by Content-Location and
                                one URL outside the archive, a second HTML
                                part naming two of them again and a src
                                that is no URL, and five
                                PNG parts of different sizes
  make_archive.py page KIND OUT a saved page: an HTML root part with two
                                images, one named by Content-Location and
                                one by "cid:", each a PNG part. KIND:
                                base64 (parts as Python encodes them), qp
                                (the root part quoted-printable), deep (a
                                multipart nested 40 deep after the parts),
                                many (2,000 empty parts after them),
                                headers (a 1 MB header field in the root
                                part, a part with a 100 KB
                                Content-Location);
                                start (the images first, the HTML
                                part last, named by the start
                                parameter), start-bare (the same with
                                start's angle brackets left out),
                                start-unknown (start names no part),
                                type (the images first, no start: the
                                type parameter's text/html names it);
                                page KIND OUT HTML takes the root part's
                                text from the file HTML instead
  make_archive.py forms OUT     three HTML parts with colours, tables (the
                                root part's inside a red block) and
                                forms: the root part's form posts, the
                                second part's form gets, the third part
                                holds one text field
  make_archive.py list FILE     one line per leaf part: content type, TAB,
                                Content-Location, TAB, the decoded text
                                (text parts, words joined by spaces; of an
                                HTML part the text inside its body; of an
                                image part its size as WxH, read by PIL),
                                TAB, Content-ID
  make_archive.py root FILE     the root part as listed above: the part
                                whose Content-ID the start parameter
                                names (angle brackets optional on
                                either side), else without start the
                                first part of the type parameter's
                                type, else the first part
"""
import base64
import email
import io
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


def sized_png(width, height, colour):
    from PIL import Image
    out = io.BytesIO()
    Image.new("RGB", (width, height), colour).save(out, "PNG")
    return out.getvalue()


# The image parts of the images archive: name, size, colour.
IMAGES = [("a", 30, 20, (200, 0, 0)), ("b", 31, 21, (0, 160, 0)), ("c", 32, 22, (0, 0, 200)),
          ("e", 34, 24, (200, 200, 0)), ("f", 35, 25, (0, 200, 200))]


def make_images(out):
    root = MIMEMultipart("related", type="text/html")
    page = "".join("<img src=\"http://saved.test/%s.png\">" % name for name in "abce")
    html = MIMEText("<html><body><p>Root words</p>" + page +
                    "<img src=\" http://elsewhere.test/d.png \"></body></html>", "html")
    html["Content-Location"] = "http://saved.test/"
    root.attach(html)
    system = MIMEText("<html><body><p>System words</p><img src=\"http://saved.test/b.png\">"
                      "<img src=\"http://saved.test/c.png\"><img src=\"f.png\"><img src=\"http://saved.test:99999/x.png\"></body></html>", "html")
    system["Content-Location"] = "http://saved.test/system.html"
    root.attach(system)
    for name, width, height, colour in IMAGES:
        image = MIMEImage(sized_png(width, height, colour), "png")
        image["Content-Location"] = "http://saved.test/%s.png" % name
        root.attach(image)
    with open(out, "wb") as f:
        f.write(root.as_bytes(policy=email.policy.SMTP))


def make_page(kind, out, html_file=None):
    import email.charset
    root = MIMEMultipart("related", type="text/html")
    body = ("<html><head><title>Saved</title></head><body><p>Saved page words</p>"
            "<img src=\"http://saved.test/red.png\"><img src=\"cid:blue@saved.test\">"
            "<p>after = images</p></body></html>")
    if html_file:
        with open(html_file, encoding="utf-8") as f:
            body = f.read()
    if kind == "qp":
        charset = email.charset.Charset("utf-8")
        charset.body_encoding = email.charset.QP
        html = MIMEText(body, "html", charset)
    else:
        html = MIMEText(body, "html")
    html["Content-Location"] = "http://saved.test/page.html"
    if kind == "headers":
        html["X-Filler"] = "a" * 1000000
    html_last = kind in ("start", "start-bare", "type")
    if kind.startswith("start"):
        html["Content-ID"] = "<page@saved.test>"
        root.set_param("start", {"start": "<page@saved.test>", "start-bare": "page@saved.test",
                                 "start-unknown": "<gone@saved.test>"}[kind])
    if not html_last:
        root.attach(html)
    if kind == "headers":
        junk = MIMEText("x", "plain")
        junk["Content-Location"] = "http://saved.test/" + "c" * 100000
        root.attach(junk)
    red = MIMEImage(sized_png(60, 40, (220, 30, 30)), "png")
    red["Content-Location"] = "http://saved.test/red.png"
    root.attach(red)
    blue = MIMEImage(sized_png(50, 30, (30, 30, 220)), "png")
    blue["Content-ID"] = "<blue@saved.test>"
    root.attach(blue)
    if html_last:
        root.attach(html)
    if kind == "deep":
        inner = MIMEText("deepest", "plain")
        for _ in range(40):
            outer = MIMEMultipart("mixed")
            outer.attach(inner)
            inner = outer
        root.attach(inner)
    elif kind == "many":
        for i in range(2000):
            root.attach(MIMEText("", "plain"))
    with open(out, "wb") as f:
        f.write(root.as_bytes(policy=email.policy.SMTP.clone(max_line_length=None)))


def make_forms(out):
    root = MIMEMultipart("related", type="text/html")
    parts = [
        ("http://saved.test/", "<body bgcolor=#ffff00 text=#008000><div style=\"color: #ff0000\"><table><tr><td>root cell</td></tr>"
         "</table></div>"
         "<form action=\"search\" method=post><input name=q value=hello>"
         "<input type=submit name=go value=Send><input type=submit name=off value=Off disabled></form></body>"),
        ("http://saved.test/system.html", "<body bgcolor=#0000ff text=#ff00ff><table><tr><td>system cell</td>"
         "</tr></table><form action=\"http://saved.test/sys\"><input name=s value=v>"
         "<input type=submit name=run value=Go></form></body>"),
        ("http://saved.test/last.html", "<body bgcolor=#00ffff text=#000080><p>last words</p>"
         "<input name=locked value=x></body>"),
    ]
    for location, body in parts:
        html = MIMEText("<html>" + body + "</html>", "html")
        html["Content-Location"] = location
        root.attach(html)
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


def describe(part):
    body = ""
    if part.get_content_maintype() == "text":
        body = part.get_payload(decode=True).decode(part.get_content_charset() or "ascii")
        if part.get_content_subtype() == "html":
            parser = BodyText()
            parser.feed(body)
            body = " ".join(parser.words)
        body = " ".join(body.split())
    elif part.get_content_maintype() == "image":
        from PIL import Image
        body = "%dx%d" % Image.open(io.BytesIO(part.get_payload(decode=True))).size
    print("%s\t%s\t%s\t%s" % (part.get_content_type(), part.get("Content-Location", ""), body,
                              part.get("Content-ID", "")))


def listing(path):
    with open(path, "rb") as f:
        message = email.message_from_binary_file(f)
    for part in message.walk():
        if not part.is_multipart():
            describe(part)


def unbracket(text):
    text = (text or "").strip()
    return text[1:-1] if len(text) >= 2 and text[0] == "<" and text[-1] == ">" else text


def root_part(path):
    with open(path, "rb") as f:
        message = email.message_from_binary_file(f)
    parts = message.get_payload()
    start, wanted = message.get_param("start"), message.get_param("type")
    chosen = None
    if start:
        chosen = next((p for p in parts if unbracket(p.get("Content-ID")) == unbracket(start)), None)
    elif wanted:
        chosen = next((p for p in parts if p.get_content_type() == wanted.lower()), None)
    describe(chosen or parts[0])


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    elif sys.argv[1] == "page":
        make_page(sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else None)
    elif sys.argv[1] == "forms":
        make_forms(sys.argv[2])
    elif sys.argv[1] == "images":
        make_images(sys.argv[2])
    elif sys.argv[1] == "root":
        root_part(sys.argv[2])
    else:
        listing(sys.argv[2])
