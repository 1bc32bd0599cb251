// neld's side of the decode-only comparison, as a process of its own like the peer's: decodes a
// standalone JBIG2 file through the filter as `neld decode` does (no PDF host loaded) and writes
// the page as a binary PBM (1 for black), which is what `jbig2dec -t pbm` writes. Usage:
// neld_decode_to_pbm FILE.jb2 OUT.pbm
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "host/image/standalone.h"
#include "host/loader/loader.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FILE.jb2 OUT.pbm\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    try {
        const auto prepared = neld::host::PrepareStandalone(std::move(bytes));
        const neld::host::Filter filter;
        const neld::host::DecodedImage image = filter.DecodeImage(prepared->io());
        if (!image.ok() || image.header->bitsPerPixel != 1) {
            std::fprintf(stderr, "%s: not decoded as a 1-bit page\n", argv[1]);
            return 1;
        }
        // A set bit is white unless the palette's entry 1 is the darker one.
        const bool setIsBlack =
            image.palette.size() >= 2 && image.palette[1][0] < image.palette[0][0];
        const uint32_t width = image.header->bitmapWidth;
        const std::size_t rowBytes = (std::size_t{width} + 7) / 8;
        std::vector<uint8_t> row(rowBytes);
        FILE* out = std::fopen(argv[2], "wb");
        if (out == nullptr) {
            return 1;
        }
        std::fprintf(out, "P4\n%u %u\n", width, image.rowCount);
        for (uint32_t y = 0; y < image.rowCount; ++y) {
            const uint8_t* src = image.Row(y).data();
            if (setIsBlack) {
                std::fwrite(src, 1, rowBytes, out);
                continue;
            }
            for (std::size_t i = 0; i < rowBytes; ++i) {
                row[i] = static_cast<uint8_t>(~src[i]);
            }
            std::fwrite(row.data(), 1, rowBytes, out);
        }
        return std::fclose(out) == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
        return 1;
    }
}
