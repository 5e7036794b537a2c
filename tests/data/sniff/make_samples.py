"""Writes the sample files of the magic-number tests into this folder.

Small but complete files of each format, made with the standard library
only (struct, zlib, gzip, zipfile): GIF 87a and 89a, PNG, two JPEG
variants (JFIF and Exif markers), BMP, an icon, gzip, zip, PDF, an XPM
image, QuickTime and MP4 headers, an ASF header, and an HTML page. Run:
    python3 tests/data/sniff/make_samples.py
"""
import gzip
import io
import os
import struct
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def gif(version):
    # 1x1 image, two-colour global table, LZW minimum code size 2.
    head = b'GIF' + version + struct.pack('<HHBBB', 1, 1, 0x80, 0, 0)
    table = b'\xff\xff\xff\x00\x00\x00'
    control = b'\x21\xf9\x04\x00\x00\x00\x00\x00' if version == b'89a' else b''
    image = b'\x2c' + struct.pack('<HHHHB', 0, 0, 1, 1, 0) + b'\x02\x02\x44\x01\x00'
    return head + table + control + image + b'\x3b'


def png():
    def chunk(kind, data):
        return (struct.pack('>I', len(data)) + kind + data
                + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff))
    rows = b''.join(b'\x00' + b'\xff\x00\x00\x00\xff\x00' for _ in range(2))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 2, 2, 8, 2, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))


# Standard luminance Huffman tables (JPEG Annex K.3): code counts by
# length 1..16, then the symbols.
DC_COUNTS = [0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0]
DC_SYMBOLS = list(range(12))
AC_COUNTS = [0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d]
AC_SYMBOLS = bytes.fromhex(
    '01020300041105122131410613516107227114328191a1082342b1c11552d1f02433627282090a161718191a'
    '25262728292a3435363738393a434445464748494a535455565758595a636465666768696a737475767778797a'
    '838485868788898a92939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7c8c9ca'
    'd2d3d4d5d6d7d8d9dae1e2e3e4e5e6e7e8e9eaf1f2f3f4f5f6f7f8f9fa')


def jpeg(app_marker):
    """An 8x8 grey baseline JPEG: one block whose DC difference is 0 and
    whose AC coefficients are all 0 (DC code '00', EOB '1010')."""
    def segment(marker, data):
        return b'\xff' + bytes([marker]) + struct.pack('>H', len(data) + 2) + data
    if app_marker == 0xe0:
        app = segment(0xe0, b'JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00')
    else:
        tiff = b'MM\x00\x2a\x00\x00\x00\x08\x00\x00\x00\x00\x00\x00'
        app = segment(0xe1, b'Exif\x00\x00' + tiff)
    dqt = segment(0xdb, b'\x00' + bytes([1] * 64))
    sof = segment(0xc0, struct.pack('>BHHB', 8, 8, 8, 1) + b'\x01\x11\x00')
    dht = (segment(0xc4, b'\x00' + bytes(DC_COUNTS) + bytes(DC_SYMBOLS))
           + segment(0xc4, b'\x10' + bytes(AC_COUNTS) + AC_SYMBOLS))
    sos = segment(0xda, b'\x01\x01\x00\x00\x3f\x00')
    scan = bytes([0b00101011])          # '00' DC, '1010' EOB, padded with ones
    return b'\xff\xd8' + app + dqt + sof + dht + sos + scan + b'\xff\xd9'


def bmp():
    pixels = b'\x00\x00\xff\xff\xff\xff\x00\x00' * 2     # 2x2, 24 bits, rows padded to 8
    info = struct.pack('<IiiHHIIiiII', 40, 2, 2, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    head = b'BM' + struct.pack('<IHHI', 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    return head + info + pixels


def ico():
    # One 1x1 32-bit image in BMP form: the header gives the double height
    # (colour and mask), then one pixel and a 4-byte mask row.
    info = struct.pack('<IiiHHIIiiII', 40, 1, 2, 1, 32, 0, 8, 0, 0, 0, 0)
    image = info + b'\x00\x00\xff\xff' + b'\x00\x00\x00\x00'
    entry = struct.pack('<BBBBHHII', 1, 1, 0, 0, 1, 32, len(image), 6 + 16)
    return struct.pack('<HHH', 0, 1, 1) + entry + image


def gz():
    out = io.BytesIO()
    with gzip.GzipFile(fileobj=out, mode='wb', mtime=0) as f:
        f.write(b'hello, world\n' * 4)
    return out.getvalue()


def zip_file():
    out = io.BytesIO()
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
        info = zipfile.ZipInfo('hello.txt', (2000, 1, 1, 0, 0, 0))
        z.writestr(info, 'hello, world\n' * 4)
    return out.getvalue()


def pdf():
    objects = [b'<< /Type /Catalog /Pages 2 0 R >>',
               b'<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
               b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] >>']
    out = b'%PDF-1.4\n'
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b'%d 0 obj\n' % number + body + b'\nendobj\n'
    xref = len(out)
    out += b'xref\n0 %d\n0000000000 65535 f \n' % (len(objects) + 1)
    out += b''.join(b'%010d 00000 n \n' % o for o in offsets)
    out += b'trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' % (len(objects) + 1, xref)
    return out


def xpm():
    return (b'/* XPM */\nstatic char *dot[] = {\n"1 1 1 1",\n". c #000000",\n"."\n};\n')


def atom(kind, data):
    return struct.pack('>I', 8 + len(data)) + kind + data


def quicktime():
    return atom(b'ftyp', b'qt  \x00\x00\x02\x00qt  ') + atom(b'moov', b'') + atom(b'mdat', b'')


def mp4():
    return atom(b'ftyp', b'isom\x00\x00\x02\x00isomiso2mp41') + atom(b'free', b'') + atom(b'mdat', b'')


def asf():
    guid = bytes.fromhex('3026b2758e66cf11a6d900aa0062ce6c')
    return guid + struct.pack('<QIBB', 30, 0, 1, 2)


def html():
    return b'<!DOCTYPE html>\n<html><head><title>t</title></head><body><p>hi</p></body></html>\n'


SAMPLES = {
    'gif87a.gif': lambda: gif(b'87a'),
    'gif89a.gif': lambda: gif(b'89a'),
    'image.png': png,
    'jfif.jpg': lambda: jpeg(0xe0),
    'exif.jpg': lambda: jpeg(0xe1),
    'image.bmp': bmp,
    'icon.ico': ico,
    'text.gz': gz,
    'archive.zip': zip_file,
    'document.pdf': pdf,
    'dot.xpm': xpm,
    'movie.mov': quicktime,
    'movie.mp4': mp4,
    'header.asf': asf,
    'page.html': html,
}


def main():
    for name, make in SAMPLES.items():
        with open(os.path.join(HERE, name), 'wb') as f:
            f.write(make())


if __name__ == '__main__':
    main()
