// The text of `neld --help`. A header of constants alone, so that the program answers --help
// without the C++ runtime, and the commands print the same text for `neld COMMAND --help`.
#pragma once

namespace neld::tool {

inline constexpr char kHelp[] = R"(neld: the images of PDF documents, decoded by the neld filter

Usage:
  neld list FILE.pdf [PAGES] [--announced]
                                        one line per image: page, number, type, size,
                                        colour space, components, bits, encoding, mask
                                        and object, as the dictionaries (and the headers
                                        of JPEG 2000 data) give them; nothing is decoded
                                        or checked. With --announced, each image is also
                                        set up for the filter: what it announced, host
                                        conversions, which decoder takes each JBIG2 page,
                                        or why it fails
  neld extract FILE.pdf... FOLDER... -o DIR [PAGES] [--jobs N] [--compression N]
               [--max-memory N] [--force] [--index]
                                        one PNG per image, with alpha from its mask:
                                        DIR/<document>/p<page>-<number>.png, where
                                        <document> is a named file's name or a found
                                        file's path below its folder, without .pdf
                                        (DIR/p<page>-<number>.png for one named file);
                                        folders are searched recursively for PDFs;
                                        DIR/manifest.jsonl has a line per image and
                                        per document, and a second run skips the
                                        documents it has as done
  neld decode FILE OUT.png [--force]    a standalone JBIG2 file (first page) or JPEG 2000
                                        file (JP2 or raw codestream)
  neld --help | --version

PAGES:
  -f N, --first N      first page (from 1)
  -l N, --last N       last page
  --pages A[-B]        pages A to B, or page A alone

Options:
  -o, --output DIR     where extract writes
  -j, --jobs N         decode N images at a time, of one document or several
                       (0: one per processor)
  -z, --compression N  zlib level of the PNGs, 0 to 9 (default 1: fast; 9: smallest)
  --announced          list: set each image up for the filter and show the outcome
  -m, --max-memory N   memory the images decoded at once may hold, shared by the jobs
                       (K, M, G suffixes; default 1G); an image that needs more fails
                       before decoding, saying what it needs
  --force              redo documents that the manifest has as done, and replace PNG
                       files already there
  --index              write DIR/index.html: a card per image of the manifest
  --progress, --no-progress
                       force the progress bar on or off (default: on a terminal)

Each PNG is written under a temporary name in its folder and renamed into place once
complete: a failed image leaves no file, and a symlink at the name is replaced, never
followed. A different file already at the name is kept and its image fails, unless --force is
given.

Exit status: 0 when every image decoded, 1 when some failed (each named on stderr) or,
over many documents, some could not be read, 2 for unusable arguments or an unreadable
file.
The filter library is libneld.so beside the host library, or the file NELD_LIBRARY names.
)";

} // namespace neld::tool
