"""Shared by the tests of the neld module and neld.batch: the command of this build, PDFs made
by the project's sample maker or written here, and PNGs read back as numpy arrays."""

import json
import os
import shutil
import struct
import subprocess
import zlib
from pathlib import Path

import numpy as np
import pytest
from PIL import Image as PilImage

TOOL = os.environ.get("NELD_TOOL", "neld")
SAMPLE_MAKER = os.environ.get("NELD_SAMPLE_MAKER", "neld_make_sample")
SOURCE_DIR = Path(os.environ.get("NELD_SOURCE_DIR", Path(__file__).resolve().parents[2]))
TESTDATA = Path(os.environ.get("NELD_TESTDATA_DIR", SOURCE_DIR.parent / "shared" / "testdata"))
SAMPLE = SOURCE_DIR / "examples" / "sample.pdf"


def run_tool(*args, check_status=(0, 1)):
    result = subprocess.run([TOOL, *map(str, args)], capture_output=True, text=True)
    assert result.returncode in check_status, result.stderr
    return result


def read_png(path, channels):
    """A PNG as (height, width, channels), in the layout the module gives: uint8, or uint16 for
    a 16-bit file (read here, because Pillow keeps only 8 bits of a 16-bit file with alpha)."""
    data = Path(path).read_bytes()
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    if depth == 16:
        return read_png16(data, width, height, colour)
    mode = {1: "L", 2: "LA", 3: "RGB", 4: "RGBA"}[channels]
    with PilImage.open(path) as image:
        return np.asarray(image.convert(mode)).reshape(image.height, image.width, channels)


def read_png16(data, width, height, colour):
    channels = {0: 1, 4: 2, 2: 3, 6: 4}[colour]
    chunks, at = [], 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"IDAT":
            chunks.append(data[at + 8:at + 8 + length])
        at += 12 + length
    raw = zlib.decompress(b"".join(chunks))
    step, stride = 2 * channels, 2 * channels * width
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = row[i - step] if i >= step else 0
            up, corner = previous[i], previous[i - step] if i >= step else 0
            if kind == 1:
                row[i] = (row[i] + left) & 0xFF
            elif kind == 2:
                row[i] = (row[i] + up) & 0xFF
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                best = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                row[i] = (row[i] + best) & 0xFF
        rows.append(bytes(row))
        previous = row
    return np.frombuffer(b"".join(rows), dtype=">u2").astype(np.uint16).reshape(
        height, width, channels)


def manifest_lines(out):
    """The manifest's records, sorted, so that runs in different orders compare."""
    text = (Path(out) / "manifest.jsonl").read_text()
    return sorted(json.dumps(json.loads(line), sort_keys=True) for line in text.splitlines())


def output_files(out):
    return sorted(str(p.relative_to(out)) for p in Path(out).rglob("*.png"))


def make_sample(path, *options):
    subprocess.run([SAMPLE_MAKER, *options, str(path)], check=True)
    return path


def gray_pdf(path, filters):
    """A page of 2x1 gray images, one per filter named (None for plain samples); a made-up
    filter makes its image fail."""
    return image_pdf(path, [
        (f"/Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8"
         f"{f' /Filter /{f}' if f else ''}", bytes([0x10, 0x20])) for f in filters])


def image_pdf(path, images, masks=()):
    """A page that draws each image of (dictionary entries, data). Masks, (entries, data) as
    well, are written after the images and not drawn; an image's entries name mask k as {k}."""
    first = 4  # the first image's object number
    refs = [f"{first + len(images) + k} 0 R" for k in range(len(masks))]
    objects = ["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               None]
    names, content = [], ""
    for i, (entries, data) in enumerate([*images, *masks]):
        entries = entries.format(*refs) if i < len(images) else entries
        objects.append((f"<< /Type /XObject /Subtype /Image {entries} /Length {len(data)} >>",
                        data))
        if i < len(images):
            names.append(f"/X{i} {first + i} 0 R")
            content += f"q 2 0 0 1 0 {i} cm /X{i} Do Q\n"
    objects.append((f"<< /Length {len(content)} >>", content.encode()))
    objects[2] = (f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] "
                  f"/Resources << /XObject << {' '.join(names)} >> >> "
                  f"/Contents {len(objects)} 0 R >>")
    out = bytearray(b"%PDF-1.7\n")
    offsets = []
    for number, obj in enumerate(objects, 1):
        offsets.append(len(out))
        if isinstance(obj, tuple):
            out += f"{number} 0 obj\n{obj[0]}\nstream\n".encode() + obj[1] + b"\nendstream\nendobj\n"
        else:
            out += f"{number} 0 obj\n{obj}\nendobj\n".encode()
    xref = len(out)
    out += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n".encode()
    out += b"".join(f"{o:010d} 00000 n \n".encode() for o in offsets)
    out += f"trailer\n<< /Size {len(objects) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
    Path(path).write_bytes(bytes(out))
    return path


@pytest.fixture(scope="session")
def collection(tmp_path_factory):
    """A folder of 20 small PDFs in nested folders: the sample with and without its JPEG 2000
    and JBIG2 images."""
    root = tmp_path_factory.mktemp("collection")
    variants = [(), ("--no-jpx",), ("--no-jbig2",), ("--no-jpx", "--no-jbig2")]
    made = [make_sample(tmp_path_factory.mktemp("v") / "v.pdf", *v) for v in variants]
    for i in range(20):
        target = root / f"shelf{i % 3}" / f"doc{i:02d}.pdf"
        target.parent.mkdir(exist_ok=True)
        shutil.copy(made[i % len(made)], target)
    return root
