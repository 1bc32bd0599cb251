"""The neld module: documents opened from files and bytes, images listed with neld list's
fields and decoded to the same pixels as neld extract's PNGs, and its errors."""

import csv
import io
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import neld
from PIL import Image as PilImage

from conftest import SAMPLE, TESTDATA, TOOL, gray_pdf, image_pdf, read_png, run_tool


def test_sample_pixels_equal_the_commands_pngs(tmp_path):
    run_tool("extract", SAMPLE, "-o", tmp_path)
    doc = neld.open(SAMPLE)
    images = doc.images()
    assert len(images) == 7
    for image in images:
        pixels = image.decode()
        assert pixels.dtype == np.uint8
        assert pixels.shape[:2] == (image.height, image.width)
        png = tmp_path / f"p{image.page:03d}-{image.number:03d}.png"
        assert np.array_equal(pixels, read_png(png, pixels.shape[2])), png
        saved = tmp_path / f"saved-{image.number}.png"
        image.save_png(saved)
        assert np.array_equal(read_png(saved, pixels.shape[2]), pixels)


def test_images_have_the_fields_of_neld_list():
    listed = run_tool("list", SAMPLE, "--announced").stdout.splitlines()[2:]
    images = neld.open(SAMPLE.read_bytes()).images()
    assert len(listed) == len(images)
    for line, image in zip(listed, images):
        fields = line.split()
        assert [int(fields[0]), int(fields[1]), fields[2], int(fields[3]), int(fields[4]),
                fields[5], int(fields[6]), int(fields[7]), fields[8], fields[9]] == [
            image.page, image.number, image.type, image.width, image.height, image.colour,
            image.components, image.bits, image.encoding, image.mask]
        assert image.announced in line
    masked = [i for i in images if i.mask != "-"]
    assert masked and all(i.decode().shape[2] in (2, 4) for i in masked)


def test_a_failing_image_raises_decode_error_with_the_reason(tmp_path):
    doc = neld.open(gray_pdf(tmp_path / "f.pdf", [None, "FooDecode"]))
    good, bad = doc.images()
    assert good.decode().tolist() == [[[0x10], [0x20]]]
    assert bad.failure == "the filter FooDecode is not supported"
    with pytest.raises(neld.DecodeError, match="image 1: the filter FooDecode is not supported"):
        bad.decode()
    with pytest.raises(neld.DecodeError, match="cannot read the document"):
        neld.open(b"not a PDF")
    with pytest.raises(neld.DecodeError):
        neld.open(tmp_path / "missing.pdf")


def gray16_jpeg2000(width, height):
    """A lossless 16-bit gray JPEG 2000 file and its samples."""
    samples = (np.arange(width * height, dtype=np.uint32) * 4099 % 65536).astype(np.uint16)
    samples = samples.reshape(height, width)
    out = io.BytesIO()
    PilImage.fromarray(samples).save(out, "JPEG2000", irreversible=False)
    return out.getvalue(), samples


def test_gray_jpeg2000_deeper_than_8_bits_comes_at_16_bits(tmp_path):
    jp2, samples = gray16_jpeg2000(37, 19)
    (tmp_path / "g.jp2").write_bytes(jp2)
    pixels = neld.decode_file(tmp_path / "g.jp2")
    assert pixels.dtype == np.uint16 and np.array_equal(pixels[:, :, 0], samples)
    run_tool("decode", tmp_path / "g.jp2", tmp_path / "g.png")
    assert np.array_equal(read_png(tmp_path / "g.png", 1), pixels)

    # In a PDF, alone and with an 8-bit soft mask (its opacity a comes as a x 257).
    opacity = bytes(i * 3 % 256 for i in range(37 * 19))
    jpx = "/Width 37 /Height 19 /ColorSpace /DeviceGray /BitsPerComponent 16 /Filter /JPXDecode"
    pdf = image_pdf(tmp_path / "g.pdf", [(jpx, jp2), (jpx + " /SMask {0}", jp2)], masks=[
        ("/Width 37 /Height 19 /ColorSpace /DeviceGray /BitsPerComponent 8", opacity)])
    run_tool("extract", pdf, "-o", tmp_path / "out")
    alone, masked = neld.open(pdf).images()
    for image, channels in ((alone, 1), (masked, 2)):
        pixels = image.decode()
        assert pixels.dtype == np.uint16 and pixels.shape == (19, 37, channels)
        assert np.array_equal(pixels[:, :, 0], samples)
        png = tmp_path / "out" / f"p001-{image.number:03d}.png"
        assert np.array_equal(read_png(png, channels), pixels), png
        image.save_png(tmp_path / "saved.png")
        assert np.array_equal(read_png(tmp_path / "saved.png", channels), pixels)
    alpha = np.frombuffer(opacity, dtype=np.uint8).reshape(19, 37).astype(np.uint16) * 257
    assert np.array_equal(masked.decode()[:, :, 1], alpha)


def test_16_bit_samples_of_a_pdf_image_come_at_8_bits(tmp_path):
    # The filter's rows of these are 8-bit: each sample keeps its high byte, as in neld extract.
    values = [0x1234, 0xFEDC, 0x0080, 0x8001, 0xFFFF, 0x0000]
    data = b"".join(v.to_bytes(2, "big") for v in values)
    pdf = image_pdf(tmp_path / "s.pdf", [
        ("/Width 6 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 16", data),
        ("/Width 2 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 16", data)])
    run_tool("extract", pdf, "-o", tmp_path / "out")
    gray, rgb = neld.open(pdf).images()
    high = [v >> 8 for v in values]
    assert gray.decode().dtype == np.uint8 and gray.decode().ravel().tolist() == high
    assert rgb.decode().dtype == np.uint8 and rgb.decode().ravel().tolist() == high
    for image, channels in ((gray, 1), (rgb, 3)):
        png = tmp_path / "out" / f"p001-{image.number:03d}.png"
        assert np.array_equal(read_png(png, channels), image.decode())


def test_threads_decode_side_by_side_to_the_same_pixels():
    images = neld.open(SAMPLE).images() * 8
    alone = [i.decode() for i in images]
    with ThreadPoolExecutor(8) as pool:
        together = list(pool.map(lambda i: i.decode(), images))
    assert all(np.array_equal(a, b) for a, b in zip(alone, together))


def reference_files():
    table = TESTDATA / "corpus" / "VERIFY.tsv"
    if not table.exists():
        return []
    with open(table) as f:
        return sorted({row["relative_path"] for row in csv.DictReader(f, delimiter="\t")})


@pytest.mark.skipif(not reference_files(), reason="the shared corpus is not beside the checkout")
@pytest.mark.parametrize("name", reference_files())
def test_decode_file_equals_neld_decode_on_the_corpus_reference_files(name, tmp_path):
    path = TESTDATA / "corpus" / name
    png = tmp_path / "out.png"
    result = run_tool("decode", path, png, check_status=(0, 1, 2))
    if result.returncode != 0:
        with pytest.raises(neld.DecodeError):
            neld.decode_file(str(path))
        return
    pixels = neld.decode_file(str(path))
    assert np.array_equal(pixels, read_png(png, pixels.shape[2]))
