// Writes examples/sample.pdf: one image of each kind the README's demo shows, made from the
// project's own fixtures. Run by hand (neld_make_sample [--no-jpx] [--no-jbig2] [--bench] OUT.pdf)
// when the sample should change.
#include <cstdio>
#include <exception>
#include <string>

#include "tools/sample/pdf_builder.h"
#include "tools/sample/sample_images.h"

int main(int argc, char** argv) {
    neld::sample::SampleParts parts;
    std::string out;
    int copies = 1;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--no-jpx") {
            parts.jpx = false;
        } else if (a == "--no-jbig2") {
            parts.jbig2 = false;
        } else if (a == "--bench") {
            // A heavier document for the comparison benchmark: the sample's images eight times
            // as large, five times over.
            parts.scale = 8;
            copies = 5;
        } else if (out.empty() && a[0] != '-') {
            out = a;
        } else {
            out.clear();
            break;
        }
    }
    if (out.empty()) {
        std::fprintf(stderr, "usage: neld_make_sample [--no-jpx] [--no-jbig2] [--bench] OUT.pdf\n");
        return 2;
    }
    try {
        neld::sample::PdfBuilder b;
        for (int i = 0; i < copies; ++i) {
            neld::sample::AddSampleImages(b, parts);
        }
        b.Write(out, true);
    } catch (std::exception& e) {
        std::fprintf(stderr, "neld_make_sample: %s\n", e.what());
        return 1;
    }
    return 0;
}
