import os
from typing import Optional, Union

import numpy as np
import numpy.typing as npt

class DecodeError(RuntimeError):
    """An image or document that cannot be decoded; the message names it and says why."""

class Image:
    """One image of a document, with the fields of `neld list`."""

    @property
    def page(self) -> int: ...
    @property
    def number(self) -> int: ...
    @property
    def type(self) -> str: ...  # "image" or "stencil"
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def colour(self) -> str: ...
    @property
    def components(self) -> int: ...
    @property
    def bits(self) -> int: ...
    @property
    def encoding(self) -> str: ...  # image, jpeg, jpx, jbig2, ccitt
    @property
    def mask(self) -> str: ...  # "-", "smask", "mask", "colorkey"
    @property
    def object(self) -> str: ...  # "12 0" or "inline"
    @property
    def filters(self) -> str: ...
    @property
    def announced(self) -> Optional[str]:
        """What the filter announced; None when it failed (see failure)."""
    @property
    def failure(self) -> Optional[str]: ...
    @property
    def conversions(self) -> str: ...
    @property
    def jbig2_paths(self) -> str: ...
    @property
    def warning(self) -> str:
        """What is wrong with the last picture decoded that still came (empty when nothing)."""
    def decode(self) -> npt.NDArray[Union[np.uint8, np.uint16]]:
        """Pixels as (height, width, channels): gray, gray and alpha, RGB, RGB and alpha.

        uint8, black and white as 0 and 255; uint16 for gray JPEG 2000 of more than 8 bits,
        which the filter delivers at 16 bits (scaled to the full range, alpha as a x 257).
        Other images come as the filter's 8-bit rows: 16-bit samples of a PDF image or of colour
        JPEG 2000 keep their high byte. The pixels equal those of `neld extract`'s PNG, 16-bit
        where the array is. Raises DecodeError with the reason."""
    def save_png(self, path: Union[str, os.PathLike[str]], compression: int = 1) -> None:
        """The picture as neld extract writes it (16-bit where decode gives uint16), written
        under a temporary name and renamed into place. Raises DecodeError."""

class Document:
    @property
    def name(self) -> str: ...
    @property
    def page_count(self) -> int: ...
    @property
    def warnings(self) -> list[str]: ...
    def images(self) -> list[Image]: ...

def open(source: Union[str, os.PathLike[str], bytes, bytearray, memoryview]) -> Document:
    """A PDF document from a file or from its bytes. Raises DecodeError."""

def decode_file(path: Union[str, os.PathLike[str]]) -> npt.NDArray[Union[np.uint8, np.uint16]]:
    """A standalone JBIG2 file (first page) or JPEG 2000 file, decoded as Image.decode decodes:
    uint16 for gray JPEG 2000 of more than 8 bits. Raises DecodeError."""

MANIFEST_NAME: str
