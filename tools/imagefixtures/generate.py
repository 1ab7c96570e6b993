#!/usr/bin/env python3
"""Writes the image decoders' fixtures and their expected pixels.

Run by hand from the repository root after changing it:

    python3 tools/imagefixtures/generate.py

Needs ImageMagick 6 (`convert`), exiftool (libimage-exiftool-perl), cwebp and
img2webp (webp) and giftext (giflib-tools, to check the GIF). Writes:

- velk/internal/imagecodec/testdata/: one file per format feature, each with
  `<file>.rgba`, ImageMagick's straight-alpha 8-bit RGBA dump of it (width and
  height in `<file>.size`), and hostile headers declaring huge sizes;
- velk/ui/testdata/orient/: a 48 x 32 JPEG of four flat colours tagged with
  every EXIF orientation in both byte orders (and with a LONG-typed entry),
  each beside `convert -auto-orient`'s PNG, and a PNG carrying an eXIf chunk.
"""

import os
import shutil
import struct
import subprocess
import tempfile
import zlib

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CODEC = os.path.join(ROOT, "velk/internal/imagecodec/testdata")
ORIENT = os.path.join(ROOT, "velk/ui/testdata/orient")


def run(*args):
    subprocess.run(args, check=True)


def pam(path, w, h, pixels):
    """Writes straight RGBA pixels (a list of 4-tuples, rows top down) as a PAM file."""
    with open(path, "wb") as f:
        f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % (w, h))
        f.write(bytes(c for p in pixels for c in p))


def art(w, h):
    """Gradients with transparent, half-transparent and opaque columns."""
    px = []
    for y in range(h):
        for x in range(w):
            a = 0 if x < 4 else 96 if x < 12 else 200 if x < 18 else 255
            px.append(((x * 7) % 256, (y * 11) % 256, (x * y * 3) % 256, a))
    return px


def few(w, h, colours, transparent=None):
    """Blocks of a few flat colours; the colour index `transparent` is see-through."""
    px = []
    for y in range(h):
        for x in range(w):
            i = (x // 3 + y // 2) % len(colours)
            r, g, b = colours[i]
            px.append((r, g, b, 0 if i == transparent else 255))
    return px


def dump(path):
    """ImageMagick's straight RGBA of the (first frame of the) file beside it."""
    run("convert", path + "[0]", "-depth", "8", "rgba:" + path + ".rgba")
    size = subprocess.run(["identify", "-format", "%w %h", path + "[0]"], check=True,
                          capture_output=True, text=True).stdout.strip()
    with open(path + ".size", "w") as f:
        f.write(size + "\n")


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def hostile(tmp):
    side = 65535
    # PNG: an IHDR of 65535 x 65535 RGBA and a tiny IDAT.
    ihdr = struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0)
    png = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + png_chunk(b"IDAT", zlib.compress(b"\0" * 64)) + \
        png_chunk(b"IEND", b"")
    open(os.path.join(CODEC, "huge.png"), "wb").write(png)
    # GIF: screen and frame of 65535 x 65535 with a two-colour table.
    gif = b"GIF89a" + struct.pack("<HHBBB", side, side, 0x80, 0, 0) + b"\0\0\0\xff\xff\xff"
    gif += b"," + struct.pack("<HHHHB", 0, 0, side, side, 0) + b"\x02\x02\x44\x01\x00;"
    open(os.path.join(CODEC, "huge.gif"), "wb").write(gif)
    # BMP: a 24-bit header of 65535 x 65535 and a few bytes of pixels.
    bmp = b"BM" + struct.pack("<IHHI", 54 + 16, 0, 0, 54)
    bmp += struct.pack("<IiiHHIIiiII", 40, side, side, 1, 24, 0, 0, 2835, 2835, 0, 0) + b"\0" * 16
    open(os.path.join(CODEC, "huge.bmp"), "wb").write(bmp)
    # JPEG: a small baseline file whose SOF0 is patched to 65500 x 65500.
    small = os.path.join(tmp, "small.jpg")
    run("convert", "-size", "8x8", "xc:gray", small)
    data = bytearray(open(small, "rb").read())
    i = data.index(b"\xff\xc0")
    struct.pack_into(">HH", data, i + 5, 65500, 65500)
    open(os.path.join(CODEC, "huge.jpg"), "wb").write(bytes(data))


def codec_fixtures(tmp):
    shutil.rmtree(CODEC, ignore_errors=True)
    os.makedirs(CODEC)
    src = os.path.join(tmp, "art.pam")
    pam(src, 37, 23, art(37, 23))
    opaque = os.path.join(tmp, "opaque.pam")
    pam(opaque, 37, 23, [(r, g, b, 255) for r, g, b, _ in art(37, 23)])
    colours = [(250, 30, 20), (20, 200, 60), (30, 40, 230), (240, 240, 20), (0, 0, 0), (255, 255, 255),
               (128, 0, 128), (0, 128, 128)]
    pal = os.path.join(tmp, "pal.pam")
    pam(pal, 37, 23, few(37, 23, colours, transparent=2))
    two = os.path.join(tmp, "two.pam")
    pam(two, 37, 23, few(37, 23, [(0, 0, 0), (255, 255, 255)]))
    sixteen = os.path.join(tmp, "sixteen.pam")
    pam(sixteen, 37, 23, few(37, 23, [(i * 16, 255 - i * 16, (i * 40) % 256) for i in range(16)]))
    c = lambda name: os.path.join(CODEC, name)

    # PNG.
    run("convert", opaque, "-colorspace", "Gray", "-type", "Grayscale", "PNG8:" + c("gray.png"))
    run("convert", src, "-colorspace", "Gray", "-type", "GrayscaleAlpha", c("gray_alpha.png"))
    run("convert", pal, "-type", "PaletteAlpha", "PNG8:" + c("palette_trns.png"))
    run("convert", src, "-depth", "16", "PNG64:" + c("rgba16.png"))
    run("convert", src, "-interlace", "PNG", "PNG32:" + c("interlaced.png"))
    run("convert", src, "PNG32:" + c("rgba.png"))
    # JPEG.
    run("convert", opaque, "-quality", "92", c("rgb.jpg"))
    run("convert", opaque, "-quality", "92", "-interlace", "JPEG", c("progressive.jpg"))
    run("convert", opaque, "-colorspace", "Gray", "-quality", "92", c("gray.jpg"))
    run("convert", opaque, "-colorspace", "CMYK", "-quality", "92", c("cmyk.jpg"))
    # GIF: the first of two frames is smaller than the screen and has a transparent index.
    f1 = os.path.join(tmp, "f1.gif")
    run("convert", pal, "-transparent", "rgb(30,40,230)", "-page", "50x40+6+9", f1)
    f2 = os.path.join(tmp, "f2.gif")
    run("convert", "-size", "50x40", "xc:orange", f2)
    run("convert", "-dispose", "none", "-delay", "10", f1, f2, c("animated.gif"))
    run("convert", pal, "-interlace", "GIF", "-transparent", "rgb(30,40,230)", c("interlaced.gif"))
    # WebP.
    png_src = os.path.join(tmp, "art.png")
    run("convert", src, "PNG32:" + png_src)
    run("cwebp", "-quiet", "-q", "90", "-alpha_q", "100", png_src, "-o", c("lossy_alpha.webp"))
    run("cwebp", "-quiet", "-lossless", png_src, "-o", c("lossless.webp"))
    opaque_png = os.path.join(tmp, "opaque.png")
    run("convert", opaque, "PNG24:" + opaque_png)
    run("img2webp", "-lossless", png_src, opaque_png, "-o", os.path.join(CODEC, "animated.webp"))
    # BMP.
    run("convert", two, "-type", "Bilevel", "BMP3:" + c("bits1.bmp"))
    run("convert", sixteen, "-type", "Palette", "-colors", "16", "BMP3:" + c("bits4.bmp"))
    run("convert", pal, "-alpha", "off", "-type", "Palette", "-colors", "200", "BMP3:" + c("bits8.bmp"))
    run("convert", opaque, "-type", "TrueColor", "BMP3:" + c("bits24.bmp"))
    run("convert", src, "-type", "TrueColorAlpha", "BMP:" + c("bits32.bmp"))
    top_down(c("bits24.bmp"), c("topdown.bmp"))

    for name in sorted(os.listdir(CODEC)):
        if name.startswith("huge") or name.startswith("animated.webp"):
            continue
        if os.path.splitext(name)[1] in (".png", ".jpg", ".gif", ".webp", ".bmp"):
            dump(c(name))
    hostile(tmp)


def top_down(path, out):
    """The same 24-bit BMP stored top row first (a negative height)."""
    data = bytearray(open(path, "rb").read())
    offset, = struct.unpack_from("<I", data, 10)
    w, h = struct.unpack_from("<ii", data, 18)
    row = (w * 3 + 3) // 4 * 4
    rows = [data[offset + y * row: offset + (y + 1) * row] for y in range(h)]
    data[offset:offset + h * row] = b"".join(reversed(rows))
    struct.pack_into("<i", data, 22, -h)
    open(out, "wb").write(bytes(data))


def orient_fixtures(tmp):
    shutil.rmtree(ORIENT, ignore_errors=True)
    os.makedirs(ORIENT)
    # Four flat colours on 16-pixel boundaries, so that JPEG blocks stay flat.
    px = []
    for y in range(32):
        for x in range(48):
            px.append((230, 30, 30, 255) if x < 16 and y < 16 else (30, 200, 40, 255) if y < 16 else
                      (30, 40, 220, 255) if x < 16 else (240, 220, 30, 255))
    src = os.path.join(tmp, "quad.pam")
    pam(src, 48, 32, px)
    plain = os.path.join(ORIENT, "plain.jpg")
    run("convert", src, "-quality", "95", "-sampling-factor", "1x1", plain)
    run("convert", plain, "PNG24:" + os.path.join(ORIENT, "plain.png"))
    for order in ("II", "MM"):
        for o in range(1, 9):
            name = os.path.join(ORIENT, "%s_%d" % (order.lower(), o))
            shutil.copy(plain, name + ".jpg")
            run("exiftool", "-q", "-overwrite_original", "-ExifByteOrder=" + order, "-Orientation#=%d" % o,
                name + ".jpg")
            run("convert", name + ".jpg", "-auto-orient", "PNG24:" + name + ".png")
    # Orientation 6 as a LONG entry: not a valid tag, so the picture stays as stored.
    data = open(plain, "rb").read()
    tiff = b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", 1) + struct.pack("<HHII", 0x112, 4, 1, 6) + \
        struct.pack("<I", 0)
    app1 = b"Exif\0\0" + tiff
    seg = b"\xff\xe1" + struct.pack(">H", len(app1) + 2) + app1
    open(os.path.join(ORIENT, "long_6.jpg"), "wb").write(data[:2] + seg + data[2:])
    # A PNG carrying orientation 6 in an eXIf chunk is never turned.
    png = os.path.join(ORIENT, "exif_6.png")
    run("convert", src, "PNG24:" + png)
    run("exiftool", "-q", "-overwrite_original", "-Orientation#=6", png)


def seed(folder, sources):
    """Fills a fuzz target's saved inputs with copies of the fixtures."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for path in sources:
        shutil.copy(path, os.path.join(folder, os.path.basename(path)))


def images(folder, exts=(".png", ".jpg", ".gif", ".webp", ".bmp")):
    return [os.path.join(folder, n) for n in sorted(os.listdir(folder)) if os.path.splitext(n)[1] in exts]


def main():
    with tempfile.TemporaryDirectory() as tmp:
        codec_fixtures(tmp)
        orient_fixtures(tmp)
    seed(os.path.join(CODEC, "fuzz/image_decode"), images(CODEC))
    ui = os.path.join(ROOT, "velk/ui/testdata/fuzz")
    seed(os.path.join(ui, "decode_bitmap"), [os.path.join(ORIENT, n) for n in ("ii_6.jpg", "mm_8.jpg", "long_6.jpg",
                                                                                "exif_6.png")] +
         [os.path.join(CODEC, n) for n in ("animated.gif", "lossless.webp", "bits4.bmp", "huge.png")])
    seed(os.path.join(ui, "exif_orientation"), images(ORIENT, (".jpg",)))


if __name__ == "__main__":
    main()
