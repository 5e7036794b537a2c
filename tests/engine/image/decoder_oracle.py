"""Decodes image fixtures with qvimage and compares every frame with an
outside decoder: ImageMagick's `convert -coalesce` (counted with `compare
-metric AE`) and the GIF suite's own frames for GIF and MNG, Pillow for
BMP, ICO and PNG (netpbm's pngtopam for 16-bit PNG, compared by high
bytes; ImageMagick or the same picture stored plain where Pillow 9
misreads RLE), libjpeg-turbo's djpeg for JPEG (and Pillow, within the
difference of their DCT methods), netpbm's wbmptopbm for WBMP.
Corrupt PNG files must be refused by pngcheck and by the decoder alike.
Fixtures are made here with Pillow, ImageMagick, cjpeg, gifbuild, netpbm
and by hand.

    /usr/bin/python3 decoder_oracle.py QVIMAGE DATA_DIR WORK_DIR [GROUP...]

Prints one line per checked case, "ok NAME" or "FAIL NAME: why"; groups are
gif, suite, bmp, bmpsuite, ico, wbmp, scale, lzw, jpeg, png, pngsuite,
pngbad, mng, cut (all when none is named).
"""
import concurrent.futures
import glob
import os
import struct
import subprocess
import sys
import tempfile
import threading
import zlib

import numpy as np
from PIL import Image

QVIMAGE, DATA, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
# ImageMagick's own threads only add contention here: the checks already
# run four at a time, and the suite runs beside other tests.
os.environ.setdefault("MAGICK_THREAD_LIMIT", "1")
GROUPS = set(sys.argv[4:]) or {"gif", "suite", "bmp", "bmpsuite", "ico", "wbmp", "scale", "lzw",
                               "jpeg", "png", "pngsuite", "pngbad", "mng", "cut"}
os.makedirs(WORK, exist_ok=True)
rng = np.random.default_rng(7)


def each(check, items):
    """Runs check over the items four at a time (the time goes to the
    outside decoders and the comparisons); each check reports for itself."""
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        for done in [pool.submit(check, *item) for item in items]:
            done.result()


def report(name, problem):
    # One write a line, so that lines of checks run at once do not mix.
    sys.stdout.write((("FAIL %s: %s" % (name, problem)) if problem else "ok " + name) + "\n")
    sys.stdout.flush()


def run(*args):
    return subprocess.run(list(args), capture_output=True, text=True)


class Decoder:
    """One `qvimage --batch` process: decodes file after file, so that the
    sanitizer build starts once per thread rather than once per decode."""

    def __init__(self):
        self.errors = tempfile.TemporaryFile(dir=WORK)
        self.process = subprocess.Popen([QVIMAGE, "--batch"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=self.errors, text=True)

    def decode(self, args):
        """(output lines, exit status) of one decode; a decode that ends the
        process (a crash) gives the process's own status."""
        try:
            self.process.stdin.write("\t".join(args) + "\n")
            self.process.stdin.flush()
        except OSError:
            pass
        lines = []
        for line in self.process.stdout:
            if line.startswith("status "):
                return lines, int(line.split()[1])
            lines.append(line.rstrip("\n"))
        return lines, self.close()

    def close(self):
        """Ends the process (its leak check runs then): its exit status."""
        try:
            self.process.stdin.close()
        except OSError:
            pass
        return self.process.wait()

    def error_text(self):
        self.errors.seek(0)
        return self.errors.read().decode("utf-8", "replace")[-2000:]


decoders = threading.local()
all_decoders = []
decoders_lock = threading.Lock()


def qvimage(path, *options):
    """Decodes path; (frames as RGBA arrays, output lines, exit code)."""
    prefix = os.path.join(WORK, "qv-" + os.path.basename(path))
    for old in glob.glob(prefix + "-*.png"):
        os.remove(old)
    decoder = getattr(decoders, "one", None)
    if decoder is None or decoder.process.poll() is not None:
        decoder = decoders.one = Decoder()
        with decoders_lock:
            all_decoders.append(decoder)
    lines, code = decoder.decode(list(options) + [path, prefix])
    frames = []
    for line in lines:
        if line.startswith("frame "):
            k = int(line.split()[1])
            frames.append(np.array(Image.open("%s-%d.png" % (prefix, k)).convert("RGBA")))
    return frames, [l for l in lines if l], code


def end_decoders():
    """Ends every qvimage process; one that ends badly (a leak, a crash
    after its last decode) fails the run."""
    for decoder in all_decoders:
        code = decoder.close()
        if code != 0:
            report("qvimage --batch", "exit %d: %s" % (code, decoder.error_text()))


def rgba_diff(got, want):
    """Pixels that differ; transparent pixels compare by alpha alone."""
    if got.shape != want.shape:
        return "size %s, expected %s" % (got.shape[:2], want.shape[:2])
    got, want = got.astype(int), want.astype(int)
    clear_g, clear_w = got[..., 3] == 0, want[..., 3] == 0
    bad = (clear_g != clear_w) | (~clear_w & (np.abs(got - want).max(axis=2) > 0))
    return "%d pixels differ" % bad.sum() if bad.any() else None


# ---- GIF ----

def coalesced(path):
    out = os.path.join(WORK, "im-" + os.path.basename(path))
    for old in glob.glob(out + "-*.png"):
        os.remove(old)
    run("convert", path, "-coalesce", "PNG32:" + out + "-%d.png")
    k, refs = 0, []
    while os.path.exists("%s-%d.png" % (out, k)):
        refs.append("%s-%d.png" % (out, k))
        k += 1
    return refs


def ae_count(a_png, b_png):
    """ImageMagick's count of differing pixels, fully transparent pixels
    made alike first (the colour under them is not shown); the failure as
    text when ImageMagick fails."""
    norm = []
    for p in (a_png, b_png):
        q = p + ".n.png"
        r = run("convert", p, "-background", "#123456", "-alpha", "background", "PNG32:" + q)
        if r.returncode != 0:
            return "convert %s failed (%d): %s" % (p, r.returncode, r.stderr.strip())
        norm.append(q)
    r = run("compare", "-metric", "AE", norm[0], norm[1], "null:")
    try:
        return int(float(r.stderr.split()[0]))
    except (ValueError, IndexError):
        return "compare failed (%d): %s" % (r.returncode, r.stderr.strip())


def check_gif(name, path):
    refs = coalesced(path)
    frames, lines, code = qvimage(path)
    if code != 0 or len(frames) != len(refs):
        return report(name, "exit %d, %d frames, ImageMagick %d" % (code, len(frames), len(refs)))
    prefix = os.path.join(WORK, "qv-" + os.path.basename(path))
    for k, ref in enumerate(refs):
        n = ae_count("%s-%d.png" % (prefix, k), ref)
        if n != 0:
            return report(name, "frame %d: compare -metric AE gives %s" % (k, n))
    want0 = np.array(Image.open(refs[0]).convert("RGBA"))
    if ((want0[..., 3] == 0) & (frames[0][..., 3] != 0)).any():
        return report(name, "frame 0 shows pixels that are transparent")
    # Fed a byte at a time the frames are the same.
    slow, _, code = qvimage(path, "--chunk", "1")
    for k, f in enumerate(slow):
        if code != 0 or len(slow) != len(frames) or (f != frames[k]).any():
            return report(name, "fed one byte at a time the frames differ")
    report(name, bounded_differs(path, frames))


def bounded_differs(path, frames):
    """Why frames written as they come, each earlier one discarded through
    the decoder (qvimage --bounded), are not the frames of the whole run;
    None when they are the same."""
    bounded, _, code = qvimage(path, "--bounded")
    if code != 0 or len(bounded) != len(frames):
        return "--bounded: exit %d, %d frames for %d" % (code, len(bounded), len(frames))
    for k, f in enumerate(bounded):
        if f.shape != frames[k].shape or (f != frames[k]).any():
            return "--bounded: frame %d differs" % k
    return None


def check_finish(name, path):
    """--finish: frames in the 16-bit display formats, widened back, are the
    8-bit frames cut to 5, 6 and 5 bits; transparency stays."""
    frames, _, code = qvimage(path)
    finished, _, code2 = qvimage(path, "--finish")
    if code or code2 or len(frames) != len(finished):
        return report(name, "exit %d and %d" % (code, code2))
    for k, (f, g) in enumerate(zip(frames, finished)):
        want = f.astype(int).copy()
        for c, bits in ((0, 5), (1, 6), (2, 5)):
            v = want[..., c] >> (8 - bits)
            want[..., c] = (v << (8 - bits)) | (v >> (2 * bits - 8))
        problem = rgba_diff(g, want.astype(np.uint8))
        if problem:
            return report(name, "frame %d: %s" % (k, problem))
    report(name, None)


def pillow_gifs():
    paths = []
    base = (rng.random((40, 60)) * 6).astype(np.uint8)
    pal = [255, 0, 0, 0, 255, 0, 0, 0, 255, 250, 250, 0, 0, 0, 0, 200, 100, 50] + [0] * (256 * 3 - 18)
    still = Image.fromarray(base, "P")
    still.putpalette(pal)
    p = os.path.join(WORK, "pil-still.gif")
    still.save(p)
    paths.append(p)
    frames = []
    for k in range(4):
        a = base.copy()
        a[k * 5:k * 5 + 12, k * 7:k * 7 + 20] = (k + 1) % 6
        im = Image.fromarray(a, "P")
        im.putpalette(pal)
        frames.append(im)
    for disposal in (1, 2):
        p = os.path.join(WORK, "pil-anim-d%d.gif" % disposal)
        frames[0].save(p, save_all=True, append_images=frames[1:], duration=[50, 0, 120, 70],
                       loop=2, disposal=disposal, transparency=4, optimize=False)
        paths.append(p)
    p = os.path.join(WORK, "pil-interlaced.gif")
    big = Image.fromarray((rng.random((37, 53)) * 6).astype(np.uint8), "P")
    big.putpalette(pal)
    big.save(p, interlace=True)
    paths.append(p)
    return paths


def magick_gifs():
    paths = []
    src = []
    for k, colour in enumerate(("red", "blue", "green")):
        s = os.path.join(WORK, "im-src%d.png" % k)
        run("convert", "-size", "48x32", "xc:none", "-fill", colour, "-draw",
            "rectangle %d,%d %d,%d" % (k * 6, k * 4, k * 6 + 20, k * 4 + 14), "PNG32:" + s)
        src.append(s)
    for dispose in ("None", "Background", "Previous"):
        p = os.path.join(WORK, "im-%s.gif" % dispose)
        run("convert", "-dispose", dispose, "-delay", "5", "-loop", "3", *src, p)
        paths.append(p)
    p = os.path.join(WORK, "im-interlaced.gif")
    run("convert", "-size", "70x45", "plasma:fractal", "-colors", "64", "-interlace", "GIF", p)
    paths.append(p)
    return paths


GIFBUILD = """screen width 30
screen height 20
screen colors 4
screen background 0
pixel aspect byte 0

screen map
	rgb 255 000 000 is 0
	rgb 000 255 000 is 1
	rgb 000 000 255 is 2
	rgb 255 255 255 is 3
end

netscape loop 0

graphics control
	disposal mode {d0}
	user input flag off
	delay 10
	transparent index 3
end

image # 1
image left 2
image top 3
image bits 20 by 10
{rows0}

graphics control
	disposal mode {d1}
	user input flag off
	delay 0
	transparent index 3
end

image # 2
image left 8
image top 6
image map
	rgb 010 020 030 is 0
	rgb 040 050 060 is 1
	rgb 070 080 090 is 2
	rgb 100 110 120 is 3
end
image bits 12 by 12
{rows1}

graphics control
	disposal mode 1
	user input flag off
	delay 5
end

image # 3
image left 0
image top 0
image bits 6 by 5
{rows2}
"""


def gifbuild_gifs():
    def rows(w, h):
        return "\n".join("".join(str(v) for v in rng.integers(0, 4, w)) for _ in range(h))
    paths = []
    for d0, d1 in ((0, 2), (1, 3), (2, 2), (3, 1), (1, 2)):
        text = GIFBUILD.format(d0=d0, d1=d1, rows0=rows(20, 10), rows1=rows(12, 12), rows2=rows(6, 5))
        p = os.path.join(WORK, "gb-%d%d.gif" % (d0, d1))
        with open(p, "wb") as out:
            subprocess.run(["gifbuild"], input=text.encode(), stdout=out, check=True)
        paths.append(p)
    return paths


def check_suite():
    gifs = os.path.join(DATA, "images", "gif-test-suite", "gifs")
    for path in sorted(glob.glob(gifs + "/*.gif")):
        name = os.path.basename(path)[:-4]
        frames, lines, code = qvimage(path)
        k, problem = 0, None
        refs = sorted(glob.glob("%s/frames/%s-*.png" % (gifs, name)),
                      key=lambda r: int(r.rsplit("-", 1)[1][:-4]))
        refs = refs or glob.glob("%s/frames/%s.png" % (gifs, name))
        for ref in refs:
            want = np.array(Image.open(ref).convert("RGBA"))
            if k >= len(frames):
                problem = "frame %d missing" % k
                break
            problem = rgba_diff(frames[k], want)
            if problem:
                problem = "frame %d: %s" % (k, problem)
                break
            k += 1
        if not problem and (code != 0 or k != len(frames)):
            problem = "exit %d with %d frames for %d references" % (code, len(frames), k)
        report("suite/" + name, problem or bounded_differs(path, frames))


# ---- BMP and ICO ----

def check_pillow(name, path, *options, reference=None):
    """The frame equals Pillow's picture of the file (or of a reference file
    that holds the same picture), whole and fed in pieces."""
    frames, lines, code = qvimage(path, *options)
    want = np.array(Image.open(reference or path).convert("RGBA"))
    if code != 0 or len(frames) != 1:
        return report(name, "exit %d, %d frames" % (code, len(frames)))
    problem = rgba_diff(frames[0], want)
    for chunk in ("1", "-97"):
        pieces, more, code = qvimage(path, "--chunk", chunk, *options)
        if not problem and (code != 0 or more[-1] != lines[-1] or len(pieces) != 1
                            or (pieces[0] != frames[0]).any()):
            problem = "fed in pieces of %s bytes the frame or result differs" % chunk
    report(name, problem)


def top_down(path):
    """A copy of a plain bottom-up BMP with its rows stored top-down and its
    height negated, as a top-down file holds the same picture."""
    data = bytearray(open(path, "rb").read())
    offset, = struct.unpack_from("<I", data, 10)
    width, height = struct.unpack_from("<ii", data, 18)
    bits, = struct.unpack_from("<H", data, 28)
    row = (width * bits + 31) // 32 * 4
    rows = [bytes(data[offset + k * row: offset + (k + 1) * row]) for k in range(height)]
    data[offset: offset + row * height] = b"".join(rows[::-1])
    struct.pack_into("<i", data, 22, -height)
    out = path[:-4] + "-topdown.bmp"
    with open(out, "wb") as f:
        f.write(data)
    return out


def rle_rows(a, bits, odd_absolute):
    """RLE8 (bits 8) or RLE4 (bits 4) codes of rows of palette indices, the
    first row the bottom one: repeated runs of three or more equal indices,
    absolute runs of the rest (split so that none is odd when
    odd_absolute is false), single pixels as runs of one; a line end after
    each row and the end of the bitmap."""
    out = bytearray()
    for row in [list(r) for r in a[::-1]]:
        x = 0
        while x < len(row):
            n = 1
            while x + n < len(row) and n < 255 and row[x + n] == row[x]:
                n += 1
            if n >= 3 or x + n == len(row):
                out += bytes((n, row[x] * 17 if bits == 4 else row[x]))
                x += n
                continue
            end = x
            while end < len(row) and end - x < 254 and not (
                    end + 2 < len(row) and row[end] == row[end + 1] == row[end + 2]):
                end += 1
            lit = row[x:end]
            if len(lit) < 3 or (len(lit) % 2 and not odd_absolute):
                out += bytes((1, lit[0] * 17 if bits == 4 else lit[0]))
                x += 1
                continue
            if bits == 4:
                packed = bytes((lit[i] << 4) | (lit[i + 1] if i + 1 < len(lit) else 0)
                               for i in range(0, len(lit), 2))
            else:
                packed = bytes(lit)
            out += bytes((0, len(lit))) + packed + b"\0" * (len(packed) % 2)
            x = end
        out += b"\0\0"
    return bytes(out + b"\0\1")


def rle_bmp(path, a, palette, bits, odd_absolute=True):
    """Writes the picture as an RLE BMP with a 40-byte info header."""
    body = rle_rows(a, bits, odd_absolute)
    pal = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    offset = 14 + 40 + len(pal)
    head = struct.pack("<2sIHHI", b"BM", offset + len(body), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, a.shape[1], a.shape[0], 1, bits, 2 if bits == 4 else 1,
                       len(body), 2835, 2835, len(palette), 0)
    with open(path, "wb") as f:
        f.write(head + info + pal + body)


def bmp_files():
    """(file, reference) pairs: plain files from netpbm, ImageMagick and
    Pillow, their top-down copies, ImageMagick's RLE8 files and RLE8 and
    RLE4 files written here, whose reference is the same picture written
    plain by Pillow (Pillow 9 reads delta codes and odd RLE4 absolute runs
    wrongly); None for the file itself."""
    paths = []
    ppm = os.path.join(WORK, "src.ppm")
    for bpp, colours in ((1, 2), (4, 16), (8, 256), (24, 0)):
        if colours:
            pal = rng.integers(0, 256, (colours, 3)).astype(np.uint8)
            a = pal[rng.integers(0, colours, (23, 37))]
        else:
            a = rng.integers(0, 256, (23, 37, 3)).astype(np.uint8)
        Image.fromarray(a, "RGB").save(ppm)
        p = os.path.join(WORK, "netpbm-%d.bmp" % bpp)
        with open(p, "wb") as out:
            subprocess.run(["ppmtobmp", "-bpp", str(bpp), ppm], stdout=out,
                           stderr=subprocess.DEVNULL, check=True)
        paths.append(p)
    src = os.path.join(WORK, "plasma.png")
    run("convert", "-size", "41x29", "plasma:fractal", "-colors", "200", src)
    p = os.path.join(WORK, "im-bmp3.bmp")
    run("convert", src, "BMP3:" + p)
    paths.append(p)
    p = os.path.join(WORK, "im-palette.bmp")
    run("convert", src, "-type", "Palette", "-compress", "None", "BMP:" + p)
    paths.append(p)
    p = os.path.join(WORK, "pil-8.bmp")
    Image.open(src).quantize(77).save(p)
    paths.append(p)
    paths += [top_down(p) for p in list(paths)]
    # Long runs, rows wider than a run, runs across the row's padding.
    stripes = np.repeat(rng.integers(0, 9, (9, 7)), 43, axis=1)[:, :300].astype(np.uint8)
    stripes[:, 100:117] = rng.integers(0, 9, (9, 17))
    runs = os.path.join(WORK, "stripes.png")
    im = Image.fromarray(stripes, "P")
    im.putpalette(list(rng.integers(0, 256, 27)))
    im.save(runs)
    for tag, source, bmp in (("bmp3", src, "BMP3"), ("v5", src, "BMP"), ("stripes", runs, "BMP3")):
        p = os.path.join(WORK, "im-rle8-%s.bmp" % tag)
        run("convert", source, "-type", "Palette", "-compress", "RLE", bmp + ":" + p)
        paths.append(p)
    paths = [(p, None) for p in paths]
    for bits, colours, (w, h) in ((8, 256, (37, 23)), (8, 5, (300, 9)), (4, 16, (37, 23)),
                                  (4, 3, (301, 8)), (4, 16, (1, 5))):
        pal = [tuple(int(v) for v in rng.integers(0, 256, 3)) for _ in range(colours)]
        a = rng.integers(0, colours, (h, w)).astype(np.uint8)
        a[: h // 2, : w // 2] = a[0, 0]
        plain = os.path.join(WORK, "plain-%d-%dx%d.bmp" % (bits, w, h))
        im = Image.fromarray(a, "P")
        im.putpalette([v for c in pal for v in c])
        im.save(plain)
        for odd in (True, False):
            p = os.path.join(WORK, "rle%d-%dx%d%s.bmp" % (bits, w, h, "-odd" if odd else ""))
            rle_bmp(p, a, pal, bits, odd)
            paths.append((p, plain))
    return paths


def check_bmpsuite():
    root = os.path.join(DATA, "images", "bmpsuite")
    read = {"pal1", "pal1bg", "pal1wb", "pal4", "pal4gs", "pal4rle", "pal8", "pal8-0", "pal8gs",
            "pal8nonsquare", "pal8rle", "pal8topdown", "pal8v4", "pal8v5", "pal8w124", "pal8w125",
            "pal8w126", "rgb24", "rgb24pal"}
    # Pillow 9 misreads RLE4 absolute runs of odd length and delta codes:
    # these compare with the same picture stored plain, or as ImageMagick
    # shows it (pixels no code reaches take palette entry 0).
    reference = {"pal4rle": os.path.join(root, "g", "pal4.bmp")}
    magick = {"pal4rletrns", "pal8rletrns", "pal4rlecut", "pal8rlecut"}
    for path in sorted(glob.glob(root + "/*/*.bmp")):
        group, name = path.split("/")[-2], os.path.basename(path)[:-4]
        if group == "g" and name in read:
            check_pillow("bmpsuite/g/" + name, path, reference=reference.get(name))
            continue
        if group == "q" and name in magick:
            # Without alpha: ImageMagick leaves these files' alpha (and
            # nothing else) as whatever its pixel memory held.
            ref = os.path.join(WORK, "im-" + name + ".png")
            run("convert", path, "PNG24:" + ref)
            check_pillow("bmpsuite/q/" + name, path, reference=ref)
            continue
        frames, lines, code = qvimage(path, "--type", "19", "--chunk", "-300")
        last = lines[-1] if lines else ""
        problem = None
        if code not in (0, 1) or not last.startswith("loops"):
            problem = "ended with exit %d: %s" % (code, last)
        elif group == "g" and not last.endswith("result 3"):
            problem = "a refused kind answered " + last
        report("bmpsuite/%s/%s" % (group, name), problem)


def dib(width, height, bits, palette, pixels, mask):
    """A bottom-up BITMAPINFOHEADER image with its AND mask, as an icon entry holds."""
    def pack(rows_, bpp):
        out = b""
        for row in rows_[::-1]:
            bits_ = "".join(format(int(v), "0%db" % bpp) for v in row) if bpp < 8 else None
            if bpp < 8:
                data = int(bits_, 2).to_bytes(len(bits_) // 8 + (len(bits_) % 8 > 0), "big") \
                    if len(bits_) % 8 == 0 else (int(bits_, 2) << (8 - len(bits_) % 8)).to_bytes(
                        len(bits_) // 8 + 1, "big")
            elif bpp == 8:
                data = bytes(int(v) for v in row)
            else:
                data = b"".join(bytes((int(b), int(g), int(r))) for r, g, b in row)
            out += data + b"\0" * (-len(data) % 4)
        return out
    head = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, bits, 0, 0, 0, 0, 0, 0)
    pal = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    return head + pal + pack(pixels, bits) + pack(mask, 1)


def ico(entries):
    out = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    body = b""
    for w, h, bits, data in entries:
        out += struct.pack("<BBBBHHII", w & 255, h & 255, 0, 0, 1, bits, len(data), offset + len(body))
        body += data
    return out + body


def icon_entry(size, bits):
    colours = 1 << bits if bits <= 8 else 0
    palette = [tuple(int(v) for v in rng.integers(0, 256, 3)) for _ in range(colours)]
    if colours:
        pixels = rng.integers(0, colours, (size, size))
    else:
        pixels = rng.integers(0, 256, (size, size, 3))
    mask = rng.integers(0, 2, (size, size))
    return (size, size, bits, dib(size, size, bits, palette, pixels, mask))


def rgba_picture(size):
    """A size x size RGBA picture whose alpha runs from clear to opaque."""
    a = np.array(Image.open(os.path.join(WORK, "ico-plasma.png")).convert("RGBA").resize((size, size)))
    a[..., 3] = np.linspace(0, 255, size).astype(np.uint8)[None, :]
    a[0, 0, 3] = 0
    return Image.fromarray(a, "RGBA")


def png_entry(size):
    """An icon entry stored as a PNG file (Pillow's), with graded alpha."""
    p = os.path.join(WORK, "entry-%d.png" % size)
    rgba_picture(size).save(p)
    return (size, size, 32, open(p, "rb").read())


def check_ico():
    run("convert", "-size", "41x29", "plasma:fractal", os.path.join(WORK, "ico-plasma.png"))
    for bits in (1, 4, 8, 24):
        p = os.path.join(WORK, "icon-%d.ico" % bits)
        with open(p, "wb") as f:
            f.write(ico([icon_entry(16, bits)]))
        check_pillow("ico/%d-bit" % bits, p)
    # The 16 x 16 entry is chosen, else the first; an entry may be a PNG file.
    for sizes, chosen in ((((32, 8), (16, 8)), 1), (((32, 8), (48, 8)), 0), (((16, 8), (32, 8)), 0),
                          (((32, 8), (16, "png")), 1), (((32, "png"), (16, 24)), 1),
                          (((48, "png"), (32, 8)), 0)):
        entries = [png_entry(s) if bits == "png" else icon_entry(s, bits) for s, bits in sizes]
        tag = "-".join("%d%s" % (s, "png" if bits == "png" else "") for s, bits in sizes)
        p = os.path.join(WORK, "icon-%s.ico" % tag)
        with open(p, "wb") as f:
            f.write(ico(entries))
        single = os.path.join(WORK, "icon-%s-only.ico" % tag)
        with open(single, "wb") as f:
            f.write(ico([entries[chosen]]))
        check_pillow("ico/entries " + tag, p, reference=single)
    # Pillow stores every entry as PNG; ImageMagick its 256 x 256 ones
    # (whose size bytes are 0), alone or before smaller ones.
    src = os.path.join(WORK, "alpha-ramp.png")
    rgba_picture(256).save(src)
    p = os.path.join(WORK, "pil-png.ico")
    Image.open(src).save(p, sizes=[(16, 16), (32, 32), (48, 48)])
    want = os.path.join(WORK, "pil-png-16.png")
    im = Image.open(p)
    im.size = (16, 16)
    im.save(want)
    check_pillow("ico/pillow png entries", p, reference=want)
    for tag, args in (("256", []), ("256-48", ["-define", "icon:auto-resize=256,48"])):
        p = os.path.join(WORK, "im-png-%s.ico" % tag)
        run("convert", src, *args, p)
        check_pillow("ico/imagemagick png entry " + tag, p)


# ---- WBMP ----

def check_wbmp():
    for w, h in ((1, 1), (8, 3), (37, 23), (130, 17)):
        pbm = os.path.join(WORK, "w.pbm")
        Image.fromarray(rng.integers(0, 2, (h, w)).astype(bool)).save(pbm)
        p = os.path.join(WORK, "w-%dx%d.wbmp" % (w, h))
        with open(p, "wb") as out:
            subprocess.run(["pbmtowbmp", pbm], stdout=out, check=True, stderr=subprocess.DEVNULL)
        back = os.path.join(WORK, "back.pbm")
        with open(back, "wb") as out:
            subprocess.run(["wbmptopbm", p], stdout=out, check=True, stderr=subprocess.DEVNULL)
        want = np.array(Image.open(back).convert("RGBA"))
        frames, lines, code = qvimage(p, "--chunk", "-7")
        problem = "exit %d" % code if code or not frames else rgba_diff(frames[0], want)
        report("wbmp/%dx%d" % (w, h), problem)


# ---- Scaling while decoding ----

def check_scale():
    a = (rng.random((100, 100)) * 200).astype(np.uint8)
    im = Image.fromarray(a, "P")
    im.putpalette(list(rng.integers(0, 256, 768)))
    gif = os.path.join(WORK, "hundred.gif")
    im.save(gif)
    full = qvimage(gif)[0][0]
    half = qvimage(gif, "--target", "50x50")[0][0]
    report("scale/gif 100 to 50 keeps the later pixel of each pair",
           rgba_diff(half, full[1::2, 1::2]))
    # Of each pair of rows the one first in the data wins: the lower one of
    # bottom-up rows, the upper one of top-down rows.
    bmp = os.path.join(WORK, "hundred.bmp")
    im.convert("RGB").save(bmp)
    rle = os.path.join(WORK, "hundred-rle.bmp")
    rle_bmp(rle, a, [tuple(c) for c in np.array(im.getpalette()[:768]).reshape(256, 3)], 8)
    for path, rows in ((bmp, 1), (top_down(bmp), 0), (rle, 1)):
        full = qvimage(path)[0][0]
        half = qvimage(path, "--target", "50x50")[0][0]
        report("scale/%s 100 to 50 keeps the first pixel of each pair" % os.path.basename(path),
               rgba_diff(half, full[rows::2, 0::2]))


def check_lzw():
    """The decoded index stream equals Pillow's: a palette whose entry i is
    grey i makes each pixel's red byte its index."""
    grey = [v for i in range(256) for v in (i, i, i)]
    for colours, (w, h) in ((2, (64, 9)), (4, (33, 31)), (16, (120, 80)), (256, (300, 200)),
                            (256, (17, 3))):
        a = rng.integers(0, colours, (h, w)).astype(np.uint8)
        a[: h // 2, : w // 2] = a[0, 0]   # long runs make long strings
        im = Image.fromarray(a, "P")
        im.putpalette(grey[: 3 * colours])
        p = os.path.join(WORK, "lzw-%d-%dx%d.gif" % (colours, w, h))
        im.save(p, optimize=False)
        want = np.array(Image.open(p))
        frames, lines, code = qvimage(p)
        if code or not frames:
            report("lzw/" + os.path.basename(p), "exit %d" % code)
            continue
        got = frames[0][..., 0]
        bad = int((got != want).sum())
        report("lzw/" + os.path.basename(p), "%d indices differ" % bad if bad else None)


def streams_alike(name, path, frames, lines, *options, chunks=("1", "-97")):
    """Fed one byte at a time and in random pieces, the frames and the last
    line (loops, end action, result) are those of the whole data."""
    for chunk in chunks:
        pieces, more, code = qvimage(path, "--chunk", chunk, *options)
        if more[-1:] != lines[-1:] or len(pieces) != len(frames) or any(
                (a != b).any() for a, b in zip(pieces, frames)):
            return "fed in pieces of %s bytes: %s, whole: %s" % (chunk, more[-1:], lines[-1:])
    return None


# ---- JPEG ----

def jpeg_files():
    """Baseline, progressive, greyscale, restart-marker and four-channel
    (Adobe CMYK and YCCK) files from three encoders, over pictures of
    awkward sizes."""
    paths = []
    for w, h in ((97, 61), (203, 141)):
        src = os.path.join(WORK, "jsrc-%dx%d.ppm" % (w, h))
        # A fixed seed: a random picture may put an edge where the fast and the
        # exact DCT differ past the tolerance.
        run("convert", "-seed", "7", "-size", "%dx%d" % (w, h), "plasma:fractal", "-blur", "0x1", src)
        for tag, args in (("base", ["-optimize", "-quality", "95"]), ("prog", ["-progressive"]),
                          ("grey", ["-grayscale"]), ("restart", ["-restart", "1"])):
            p = os.path.join(WORK, "cjpeg-%s-%dx%d.jpg" % (tag, w, h))
            with open(p, "wb") as out:
                subprocess.run(["cjpeg", *args, src], stdout=out, check=True)
            paths.append(p)
        im = Image.open(src)
        for tag, mode, kw in (("444", "RGB", {"subsampling": 0}),
                              ("prog422", "RGB", {"subsampling": 1, "progressive": True}),
                              ("grey", "L", {"quality": 60}), ("cmyk", "CMYK", {}),
                              ("cmyk-prog420", "CMYK", {"subsampling": 2, "progressive": True})):
            p = os.path.join(WORK, "pil-%s-%dx%d.jpg" % (tag, w, h))
            im.convert(mode).save(p, quality=kw.pop("quality", 85), **kw)
            paths.append(p)
        # ImageMagick writes CMYK as YCCK unless told the JPEG colour space
        # (4 is libjpeg's JCS_CMYK).
        for tag, args in (("plane", ["-interlace", "Plane"]), ("gray", ["-colorspace", "Gray"]),
                          ("restart", ["-define", "jpeg:restart-interval=2", "-sampling-factor", "2x1"]),
                          ("ycck", ["-colorspace", "CMYK"]),
                          ("cmyk", ["-colorspace", "CMYK", "-define", "jpeg:colorspace=4"])):
            p = os.path.join(WORK, "im-%s-%dx%d.jpg" % (tag, w, h))
            run("convert", src, *args, p)
            paths.append(p)
    return paths


# Pillow decodes with libjpeg's exact DCT and smooth upsampling, the
# decoder with the fast DCT and plain upsampling its record names (djpeg's
# -dct fast -nosmooth, compared exactly): against Pillow a channel may
# differ by this much at an edge, and by the second number on average.
PILLOW_JPEG_TOLERANCE = (24, 3.0)


def check_jpeg(path):
    name = "jpeg/" + os.path.basename(path)
    with Image.open(path) as im:
        w, h = im.size
        pillow = np.array(im.convert("RGBA")).astype(int)
    whole = None
    for d in (1, 2, 4, 8):
        target = "%dx%d" % (-(-w // d), -(-h // d))
        frames, lines, code = qvimage(path, "--target", target)
        ref = path + ".djpeg.ppm"
        with open(ref, "wb") as out:
            subprocess.run(["djpeg", "-dct", "fast", "-nosmooth", "-scale", "1/%d" % d, "-ppm", path],
                           stdout=out, check=True)
        want = np.array(Image.open(ref).convert("RGBA"))
        if code != 0 or len(frames) != 1:
            return report(name, "scale 1/%d: exit %d, %d frames" % (d, code, len(frames)))
        if frames[0].shape != want.shape or (frames[0] != want).any():
            return report(name, "scale 1/%d differs from djpeg: %s" % (d, rgba_diff(frames[0], want)))
        if d == 1:
            whole = (frames, lines)
            off = np.abs(frames[0].astype(int) - pillow)
            if off.max() > PILLOW_JPEG_TOLERANCE[0] or off.mean() > PILLOW_JPEG_TOLERANCE[1]:
                return report(name, "channels differ from Pillow's by up to %d, %.2f on average"
                              % (off.max(), off.mean()))
    report(name, streams_alike(name, path, *whole, chunks=("1", "-97") if w < 100 else ("-997",)))


# ---- PNG ----

def png_reference(path):
    """RGBA of an outside reader: Pillow, or, where Pillow keeps only 8 bits
    or does not scale a grey tRNS value below 8 bits, ImageMagick's 16-bit
    samples cut to their high bytes."""
    with open(path, "rb") as f:
        data = f.read()
    depth, colour = data[24], data[25]
    im = Image.open(path)
    if depth != 16 and not (colour == 0 and depth < 8 and b"tRNS" in data):
        return np.array(im.convert("RGBA"))
    # Relabelled sRGB: a gAMA of 1 would otherwise be converted.
    raw = subprocess.run(["convert", path, "-set", "colorspace", "sRGB", "-depth", "16",
                          "-endian", "MSB", "RGBA:-"], capture_output=True, check=True).stdout
    w, h = im.size
    return (np.frombuffer(raw, ">u2").reshape(h, w, 4) >> 8).astype(np.uint8)


def check_png(name, path, *options, chunks=("1", "-97")):
    frames, lines, code = qvimage(path, "--type", "18", *options)
    if code != 0 or len(frames) != 1:
        return report(name, "exit %d, %d frames: %s" % (code, len(frames), lines[-1:]))
    problem = rgba_diff(frames[0], png_reference(path))
    report(name, problem or streams_alike(name, path, frames, lines, "--type", "18", *options,
                                          chunks=chunks))


def png_files():
    """Colour types 0, 2, 3, 4 and 6, bit depths 1 to 16, tRNS and Adam7."""
    paths = []
    h, w = 23, 37
    grey = rng.integers(0, 256, (h, w)).astype(np.uint8)
    rgb = rng.integers(0, 256, (h, w, 3)).astype(np.uint8)
    alpha = rng.integers(0, 256, (h, w)).astype(np.uint8)
    alpha[:5] = 0
    alpha[5:9] = 255

    def save(im, tag, **kw):
        p = os.path.join(WORK, "pil-%s.png" % tag)
        im.save(p, **kw)
        paths.append(p)
    save(Image.fromarray(grey > 127), "grey1")
    save(Image.fromarray(grey), "grey8")
    save(Image.fromarray(grey), "grey8-trns", transparency=int(grey[3, 4]))
    save(Image.fromarray(grey.astype(np.uint16) * 257).convert("I;16"), "grey16")
    save(Image.fromarray(rgb), "rgb8")
    save(Image.fromarray(rgb), "rgb8-trns", transparency=tuple(int(v) for v in rgb[2, 2]))
    save(Image.fromarray(np.dstack([grey, alpha]), "LA"), "greyalpha8")
    save(Image.fromarray(np.dstack([rgb, alpha]), "RGBA"), "rgba8")
    for bits in (1, 2, 4, 8):
        idx = rng.integers(0, 1 << bits, (h, w)).astype(np.uint8)
        im = Image.fromarray(idx, "P")
        im.putpalette(list(rng.integers(0, 256, 3 << bits)))
        save(im, "pal%d" % bits, bits=bits)
        save(im, "pal%d-trns" % bits, bits=bits,
             transparency=bytes([0, 128, 255] + [255] * ((1 << bits) - 3))[: 1 << bits])
    src = os.path.join(WORK, "im-src.png")
    Image.fromarray(np.dstack([rgb, alpha]), "RGBA").save(src)
    for tag, args in (("rgb16", ["-alpha", "off", "PNG48:"]), ("rgba16", ["PNG64:"]),
                      ("grey2-adam7", ["-colorspace", "Gray", "-alpha", "off", "-depth", "2",
                                       "-define", "png:color-type=0", "-interlace", "PNG", "PNG:"]),
                      ("rgba8-adam7", ["-interlace", "PNG", "PNG32:"]),
                      ("rgb16-adam7", ["-alpha", "off", "-interlace", "PNG", "PNG48:"]),
                      ("pal-adam7", ["-colors", "50", "-interlace", "PNG", "PNG8:"]),
                      ("greyalpha16", ["-colorspace", "Gray", "-depth", "16",
                                       "-define", "png:color-type=4", "PNG:"])):
        p = os.path.join(WORK, "im-%s.png" % tag)
        run("convert", src, *args[:-1], args[-1] + p)
        paths.append(p)
    return paths


def check_pngsuite():
    paths = sorted(glob.glob(os.path.join(DATA, "images", "pngsuite", "*.png")))
    each(check_png, [("pngsuite/" + os.path.basename(p), p) for p in paths])


def chunks_of(data):
    out, at = [], 8
    while at < len(data):
        n = struct.unpack(">I", data[at:at + 4])[0]
        out.append((data[at + 4:at + 8], data[at + 8:at + 8 + n]))
        at += 12 + n
    return out


def chunk(tag, body):
    return struct.pack(">I", len(body)) + tag + body + struct.pack(">I", zlib.crc32(tag + body))


def png_of(chunks_, signature=b"\x89PNG\r\n\x1a\n"):
    return signature + b"".join(chunk(t, b) for t, b in chunks_)


def check_pngbad():
    """Corrupt files after PngSuite's x* files, and cut files: pngcheck
    refuses each, and the decoder answers 3."""
    suite = os.path.join(DATA, "images", "pngsuite")

    def load(name):
        with open(os.path.join(suite, name), "rb") as f:
            return f.read()

    def ihdr(data, **fields):
        cs = chunks_of(data)
        w, h, depth, colour, comp, filt, lace = struct.unpack(">IIBBBBB", cs[0][1])
        depth, colour = fields.get("depth", depth), fields.get("colour", colour)
        cs[0] = (b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colour, comp, filt, lace))
        return png_of(cs)

    g01, g04, g08, c08 = (load(n) for n in ("basn0g01.png", "basn0g04.png", "basn0g08.png",
                                            "basn2c08.png"))
    cs01 = chunks_of(g01)
    idat = [k for k, (t, _) in enumerate(cs01) if t == b"IDAT"][0]
    bad_crc = bytearray(g01)
    bad_crc[g01.index(b"IDAT") + 4 + len(cs01[idat][1])] ^= 1
    bad_ihdr_crc = bytearray(g08)
    bad_ihdr_crc[29] ^= 0x40
    cases = {
        "xs1n0g01 signature byte 1 lacks its top bit": b"\x09" + g01[1:],
        "xs2n0g01 signature byte 2 a question mark": g01[:1] + b"?" + g01[2:],
        "xs4n0g01 signature byte 4 lower case": g01[:3] + b"g" + g01[4:],
        "xs7n0g01 signature byte 7 a space": g01[:6] + b" " + g01[7:],
        "xcrn0g04 line ends rewritten as CR LF": g04.replace(b"\n", b"\r\n"),
        "xlfn0g04 line ends rewritten as LF": g04.replace(b"\r\n", b"\n"),
        "xhdn0g08 IHDR checksum wrong": bytes(bad_ihdr_crc),
        "xc1n0g08 colour type 1": ihdr(g08, colour=1),
        "xc9n2c08 colour type 9": ihdr(c08, colour=9),
        "xd0n2c08 bit depth 0": ihdr(c08, depth=0),
        "xd3n2c08 bit depth 3": ihdr(c08, depth=3),
        "xd9n2c08 bit depth 99": ihdr(c08, depth=99),
        "xdtn0g01 no IDAT": png_of([c for c in cs01 if c[0] != b"IDAT"]),
        "xcsn0g01 IDAT checksum wrong": bytes(bad_crc),
        "IDAT cut short": png_of(cs01[:idat] + [(b"IDAT", cs01[idat][1][:-6])] + cs01[idat + 1:]),
        "no IEND": png_of(cs01[:-1]),
        "cut inside IDAT": g01[:g01.index(b"IDAT") + 10],
    }
    # pngcheck does not inflate the image data.
    unchecked = {"IDAT cut short"}

    def check(k, name, data):
        p = os.path.join(WORK, "bad-%d.png" % k)
        with open(p, "wb") as f:
            f.write(data)
        check = run("pngcheck", "-q", p)
        frames, lines, code = qvimage(p, "--type", "18")
        problem = None
        if check.returncode == 0 and name not in unchecked:
            problem = "pngcheck accepts it"
        elif not lines or not lines[-1].endswith("result 3"):
            problem = "the decoder answered " + (lines[-1] if lines else "nothing")
        elif streams_alike(name, p, frames, lines, "--type", "18"):
            problem = "fed in pieces it ends otherwise"
        report("pngbad/" + name, problem)
    each(check, [(k, name, data) for k, (name, data) in enumerate(cases.items())])


def check_png_scale():
    """Decoded to half the width, each row keeps pixel 2x (rows stay)."""
    a = rng.integers(0, 256, (30, 200, 3)).astype(np.uint8)
    for tag, args in (("plain", []), ("adam7", ["-interlace", "PNG"])):
        p = os.path.join(WORK, "wide-%s.png" % tag)
        Image.fromarray(a).save(os.path.join(WORK, "wide.ppm"))
        run("convert", os.path.join(WORK, "wide.ppm"), *args, "PNG24:" + p)
        full = qvimage(p, "--type", "18")[0]
        half = qvimage(p, "--type", "18", "--target", "100x30")[0]
        problem = "no frame" if not full or not half else rgba_diff(half[0], full[0][:, 0::2])
        report("scale/png 200 to 100 %s keeps pixel 2x" % tag, problem)


# ---- MNG ----

def mng_files():
    paths = []
    layers = []
    for k, (w, h, draw) in enumerate(((30, 20, "xc:red"), (10, 8, "xc:blue"), (30, 20, "xc:none"),
                                      (12, 12, "plasma:fractal"))):
        p = os.path.join(WORK, "layer%d.png" % k)
        # No antialiasing: layers are drawn without blending.
        args = ["+antialias", "-fill", "green", "-draw", "circle 15,10 15,3"] if draw == "xc:none" else []
        run("convert", "-size", "%dx%d" % (w, h), draw, "-depth", "8", *args,
            "PNG32:" + p if k == 2 else p)
        layers.append(p)
    for tag, seq in (("opaque", ["-delay", "10", layers[0], layers[3]]),
                     ("offsets", ["-delay", "10", layers[0], "-page", "+5+4", layers[1],
                                  "-page", "+0+0", layers[2]]),
                     ("alpha", ["-delay", "25", layers[2], layers[0], "-page", "+17+7", layers[3]]),
                     ("still", [layers[3]])):
        for loop in (0, 3):
            p = os.path.join(WORK, "im-%s-loop%d.mng" % (tag, loop))
            run("convert", *seq, "-loop", str(loop), p)
            paths.append((p, loop if len(seq) > 1 else 1))   # a still picture plays once
    return paths


def check_mng(path, loop):
    name = "mng/" + os.path.basename(path)
    refs = coalesced(path)
    frames, lines, code = qvimage(path)
    if code != 0 or len(frames) != len(refs) or not refs:
        return report(name, "exit %d, %d frames, ImageMagick %d" % (code, len(frames), len(refs)))
    for k, ref in enumerate(refs):
        problem = rgba_diff(frames[k], np.array(Image.open(ref).convert("RGBA")))
        if problem:
            return report(name, "frame %d: %s" % (k, problem))
    if not lines[-1].startswith("loops %d " % loop):
        return report(name, "ended with %s for -loop %d" % (lines[-1], loop))
    report(name, streams_alike(name, path, frames, lines))


# ---- JNG layers with alpha ----

def djpeg_array(data, tag):
    """djpeg's decoding (the method qvimage's JPEG decoder uses) of JPEG data."""
    src = os.path.join(WORK, "jng-%s.jpg" % tag)
    with open(src, "wb") as f:
        f.write(data)
    r = subprocess.run(["djpeg", "-dct", "fast", "-nosmooth", "-pnm", src], capture_output=True, check=True)
    dst = src + ".pnm"
    with open(dst, "wb") as f:
        f.write(r.stdout)
    return np.array(Image.open(dst).convert("RGB"))


def jng_rgba_picture(w, h):
    y, x = np.mgrid[0:h, 0:w]
    return np.dstack([(x * 19) % 256, (y * 36) % 256, (x * y * 7) % 256,
                      (x * 20 + y * 9) % 256]).astype(np.uint8)


def packed_alpha_rows(alpha, depth):
    """PNG rows (filter byte 0) of an 8-bit alpha plane at depth bits."""
    rows = []
    for row in alpha.astype(int):
        if depth == 16:
            body = b"".join(struct.pack(">H", v * 257) for v in row)
        elif depth == 8:
            body = bytes(row.tolist())
        else:
            per, bits = 8 // depth, []
            v = (row >> (8 - depth)).tolist()
            v += [0] * (-len(v) % per)
            body = bytes(sum(v[k + j] << (8 - depth * (j + 1)) for j in range(per)) for k in range(0, len(v), per))
        rows.append(b"\0" + body)
    return b"".join(rows)


def jng_in_mng(w, h, jng_chunks):
    mhdr = struct.pack(">IIIIIII", w, h, 10, 0, 0, 0, 0)
    return png_of([(b"MHDR", mhdr)] + jng_chunks + [(b"MEND", b"")], signature=b"\x8aMNG\r\n\x1a\n")


def jng_files():
    """MNG streams with one JNG layer each: ImageMagick's (its JNG alpha
    stored as JPEG data, or as PNG data in a JNG file moved into an MNG),
    and hand-made ones with PNG alpha of every depth split over IDAT
    chunks, one after the JDAT chunk."""
    files = []
    src = os.path.join(WORK, "jng-source.png")
    Image.fromarray(jng_rgba_picture(13, 7), "RGBA").save(src)
    binary = np.full((5, 9, 4), (10, 200, 30, 255), np.uint8)
    binary[2, :4, 3] = 0
    bsrc = os.path.join(WORK, "jng-binary.png")
    Image.fromarray(binary, "RGBA").save(bsrc)
    for tag, source, opts in (("im-jpeg-alpha", src, ["-compress", "JPEG"]), ("im-png-alpha", src, []),
                              ("im-one-bit-alpha", bsrc, [])):
        out = os.path.join(WORK, tag + (".mng" if opts else ".jng"))
        run("convert", source, *opts, out)
        with open(out, "rb") as f:
            data = f.read()
        if not opts:   # a JNG file: its chunks go into an MNG
            with Image.open(source) as im:
                w, h = im.size
            data = jng_in_mng(w, h, [c for c in chunks_of(data) if c[0] != b"IEND"] + [(b"IEND", b"")])
            out = out[:-4] + ".mng"
            with open(out, "wb") as f:
                f.write(data)
        files.append((out,))
    w, h = 21, 11
    rgba = jng_rgba_picture(w, h)
    jpeg = os.path.join(WORK, "jng-colour.jpg")
    Image.fromarray(rgba[..., :3], "RGB").save(jpeg, quality=90)
    with open(jpeg, "rb") as f:
        jdat = f.read()
    for depth in (1, 2, 4, 8, 16):
        z = zlib.compress(packed_alpha_rows(rgba[..., 3], depth))
        third = len(z) // 3 + 1
        jhdr = struct.pack(">IIBBBBBBBB", w, h, 14, 8, 8, 0, depth, 0, 0, 0)
        body = [(b"JHDR", jhdr), (b"IDAT", z[:third]), (b"IDAT", z[third:2 * third]), (b"JDAT", jdat),
                (b"IDAT", z[2 * third:]), (b"IEND", b"")]
        out = os.path.join(WORK, "jng-alpha-depth%d.mng" % depth)
        with open(out, "wb") as f:
            f.write(jng_in_mng(w, h, body))
        files.append((out,))
    return files


def check_jng(path):
    """The layer's colour is djpeg's decoding of the JDAT data and its
    alpha the alpha channel's: djpeg's of the JDAA data, or the PNG alpha
    data read by Pillow."""
    name = "mng/" + os.path.basename(path)
    with open(path, "rb") as f:
        parts = chunks_of(f.read())
    jhdr = next(b for t, b in parts if t == b"JHDR")
    w, h = struct.unpack(">II", jhdr[:8])
    depth, method, filt, interlace = jhdr[12:16]
    want = np.zeros((h, w, 4), np.uint8)
    want[..., :3] = djpeg_array(b"".join(b for t, b in parts if t == b"JDAT"), os.path.basename(path))
    if method == 8:
        want[..., 3] = djpeg_array(b"".join(b for t, b in parts if t == b"JDAA"),
                                   os.path.basename(path) + "-alpha")[..., 0]
    else:
        ihdr = struct.pack(">IIBBBBB", w, h, depth, 0, 0, filt, interlace)
        alpha_png = os.path.join(WORK, os.path.basename(path) + "-alpha.png")
        with open(alpha_png, "wb") as f:
            f.write(png_of([(b"IHDR", ihdr), (b"IDAT", b"".join(b for t, b in parts if t == b"IDAT")),
                            (b"IEND", b"")]))
        with Image.open(alpha_png) as im:
            a = np.array(im).astype(int)
        # Pillow scales 2- and 4-bit grey to 8 bits itself, and gives 1-bit grey as 0 or 1.
        want[..., 3] = a >> 8 if depth == 16 else a * 255 if depth == 1 else a
    frames, lines, code = qvimage(path)
    if code != 0 or len(frames) != 1:
        return report(name, "exit %d, %d frames" % (code, len(frames)))
    if not (want[..., 3] < 255).any():
        return report(name, "the fixture has no transparency")
    report(name, rgba_diff(frames[0], want) or streams_alike(name, path, frames, lines))


# ---- Files cut short ----

# What qvimage shows of a cleared pixel of an opaque frame.
CLEARED = (0, 0, 0, 255)


def gif_landings(w, h, fw, fh, interlaced):
    """Frame pixels (as flat indices) each GIF pixel of a w x h image at
    (0, 0) is written to, in the order the data gives the pixels: its own
    row, or in the first three passes of an interlaced image the rows
    below it as well, each scaled to the frame's fw x fh."""
    if interlaced:
        rows = [(y, r) for start, step, r in ((0, 8, 8), (4, 8, 4), (2, 4, 2), (1, 2, 1))
                for y in range(start, h, step)]
    else:
        rows = [(y, 1) for y in range(h)]
    for y, r in rows:
        lands = [(y + j) * fh // h for j in range(r) if y + j < h]
        for x in range(w):
            yield y, x, [ly * fw + x * fw // w for ly in lands]


def gif_pixels_reached(got, want, fw, fh, interlaced):
    """The count n of GIF pixels for which got is the frame after the first
    n pixels of the data (colours from want, the whole picture) with the
    rest cleared, or None when no count gives got."""
    h, w = want.shape[:2]
    key = lambda a: (a[..., 0].astype(np.int64) << 24 | a[..., 1].astype(np.int64) << 16
                     | a[..., 2].astype(np.int64) << 8 | a[..., 3])
    got_k, want_k = key(got).ravel().tolist(), key(want)
    cleared = int(key(np.array(CLEARED)))
    shown = [cleared] * (fw * fh)
    wrong = sum(1 for a, b in zip(shown, got_k) if a != b)
    if wrong == 0:
        return 0
    n = 0
    for y, x, lands in gif_landings(w, h, fw, fh, interlaced):
        c = int(want_k[y, x])
        for i in lands:
            wrong += int(c != got_k[i]) - int(shown[i] != got_k[i])
            shown[i] = c
        n += 1
        if wrong == 0:
            return n
    return None


def cut_gif_files():
    """Pillow's GIFs of a picture without black, in rows and interlaced."""
    y, x = np.mgrid[0:100, 0:150]
    a = ((x * 7 + y * 3 + (x * y) % 31) % 200).astype(np.uint8)
    pal = [v for i in range(256) for v in (40 + i % 200, 255 - i % 200, 30 + (i * 5) % 200)]
    im = Image.fromarray(a, "P")
    im.putpalette(pal)
    paths = []
    for tag, interlace in (("rows", False), ("interlaced", True)):
        p = os.path.join(WORK, "cut-%s.gif" % tag)
        im.save(p, interlace=interlace, optimize=False)
        paths.append((p, interlace))
    return paths


def check_cut_gif(path, interlaced):
    """Cut at points in its image data, the file shows the pixels its data
    reached as Pillow decodes the whole file, and the rest cleared, whole
    or fed in pieces, at its size and scaled."""
    with Image.open(path) as im:
        want = np.array(im.convert("RGBA"))
    h, w = want.shape[:2]
    data = open(path, "rb").read()
    for percent in (20, 55, 90):
        cut = os.path.join(WORK, "%s-%d.gif" % (os.path.basename(path), percent))
        with open(cut, "wb") as out:
            out.write(data[:len(data) * percent // 100])
        for fw, fh in ((w, h), (w * 2 // 3, h * 2 // 3)):
            for chunk in ("0", "-97"):
                name = "cut/%s %d%% %dx%d chunk %s" % (os.path.basename(path), percent, fw, fh, chunk)
                frames, lines, code = qvimage(cut, "--chunk", chunk, "--target", "%dx%d" % (fw, fh))
                if code != 1 or len(frames) != 1 or frames[0].shape[:2] != (fh, fw):
                    report(name, "exit %d, %d frames: %s" % (code, len(frames), lines))
                    continue
                n = gif_pixels_reached(frames[0], want, fw, fh, interlaced)
                report(name, "not the data's first pixels and the rest cleared" if n is None
                       else "no pixel decoded" if n == 0 else None)


def check_cut_jpeg(path):
    """Cut inside its scan data, the file shows the rows it reached as
    djpeg decodes the whole file, and the rest cleared, whole or fed in
    pieces."""
    ref = path + ".djpeg.ppm"
    with open(ref, "wb") as out:
        subprocess.run(["djpeg", "-dct", "fast", "-nosmooth", "-ppm", path], stdout=out, check=True)
    want = np.array(Image.open(ref).convert("RGBA"))
    h = want.shape[0]
    data = open(path, "rb").read()
    scan = data.find(b"\xff\xda")
    for percent in (30, 60, 90):
        cut = os.path.join(WORK, "%s-%d.jpg" % (os.path.basename(path), percent))
        with open(cut, "wb") as out:
            out.write(data[:scan + (len(data) - scan) * percent // 100])
        for chunk in ("0", "-97"):
            name = "cut/%s %d%% chunk %s" % (os.path.basename(path), percent, chunk)
            frames, lines, code = qvimage(cut, "--chunk", chunk)
            rows = [int(l.split()[-1]) for l in lines if l.startswith("frame 0 ")]
            if code != 1 or len(frames) != 1 or frames[0].shape != want.shape or not rows:
                report(name, "exit %d, %d frames: %s" % (code, len(frames), lines))
                continue
            r = rows[0]
            problem = None
            if not 0 < r < h:
                problem = "rows complete %d of %d" % (r, h)
            elif (frames[0][:r] != want[:r]).any():
                problem = "rows above %d differ from djpeg: %s" % (r, rgba_diff(frames[0][:r], want[:r]))
            elif (frames[0][r:] != np.array(CLEARED, dtype=np.uint8)).any():
                problem = "rows from %d are not all cleared" % r
            report(name, problem)


def cut_jpeg_files():
    src = os.path.join(WORK, "cut-src.ppm")
    run("convert", "-seed", "5", "-size", "203x141", "plasma:fractal", "-blur", "0x1", src)
    paths = []
    p = os.path.join(WORK, "cut-pil420.jpg")
    Image.open(src).save(p, quality=90)
    paths.append(p)
    p = os.path.join(WORK, "cut-cjpeg444.jpg")
    with open(p, "wb") as out:
        subprocess.run(["cjpeg", "-sample", "1x1", "-quality", "95", src], stdout=out, check=True)
    paths.append(p)
    return paths


if "jpeg" in GROUPS:
    each(check_jpeg, [(p,) for p in jpeg_files()])
if "png" in GROUPS:
    each(check_png, [("png/" + os.path.basename(p), p) for p in png_files()])
    check_png_scale()
if "pngsuite" in GROUPS:
    check_pngsuite()
if "pngbad" in GROUPS:
    check_pngbad()
if "mng" in GROUPS:
    each(check_mng, mng_files())
    each(check_jng, jng_files())
if "lzw" in GROUPS:
    check_lzw()
if "gif" in GROUPS:
    for path in pillow_gifs() + magick_gifs() + gifbuild_gifs():
        check_gif("gif/" + os.path.basename(path), path)
    for path in (os.path.join(WORK, "pil-anim-d2.gif"), os.path.join(WORK, "gb-13.gif")):
        check_finish("finish/" + os.path.basename(path), path)
if "suite" in GROUPS:
    check_suite()
if "bmp" in GROUPS:
    each(lambda path, ref: check_pillow("bmp/" + os.path.basename(path), path, reference=ref),
         bmp_files())
if "bmpsuite" in GROUPS:
    check_bmpsuite()
if "ico" in GROUPS:
    check_ico()
if "wbmp" in GROUPS:
    check_wbmp()
if "scale" in GROUPS:
    check_scale()
if "cut" in GROUPS:
    each(check_cut_gif, cut_gif_files())
    each(check_cut_jpeg, [(p,) for p in cut_jpeg_files()])
end_decoders()
