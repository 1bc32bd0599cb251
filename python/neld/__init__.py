"""The images of PDF documents, decoded by the neld filter.

    import neld
    doc = neld.open("scan.pdf")
    for image in doc.images():
        pixels = image.decode()          # numpy (height, width, channels), uint8 or uint16
        image.save_png(f"p{image.page}-{image.number}.png")
"""

from ._neld import DecodeError, Document, Image, decode_file, open

__all__ = ["DecodeError", "Document", "Image", "decode_file", "open"]
