// Decodes one image of a PDF into rows: the filter, loaded through the host library.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "host/loader/loader.h"
#include "host/pdf/document.h"

int main(int argc, char** argv) try {
    auto document = neld::host::pdf::Document::Open(argc > 1 ? argv[1] : "sample.pdf");
    auto image = document->Prepare(argc > 2 ? std::atoi(argv[2]) : 0); // the first image
    const neld::host::Filter filter; // libneld.so, found beside libneldhost.so
    const neld::host::DecodedImage rows = filter.DecodeImage(image->io());
    if (!rows.ok()) {
        throw std::runtime_error(rows.Failure());
    }
    // rows.Row(y) holds row y: rows.rowBytes bytes in the form rows.header announced.
    std::printf("%u x %u pixels, %u bytes a row\n", rows.header->bitmapWidth, rows.rowCount,
                rows.rowBytes);
} catch (const std::exception& e) {
    std::fprintf(stderr, "first_image: %s\n", e.what());
    return 1;
}
