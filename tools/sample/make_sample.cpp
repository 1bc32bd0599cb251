// Writes examples/sample.pdf: one image of each kind the README's demo shows, made from the
// project's own fixtures. Run by hand (neld_make_sample [--no-jpx] [--no-jbig2] [--bench] OUT.pdf)
// when the sample should change; `--inline N` writes instead a page of N small inline images
// among strokes, for the listing benchmark.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "tools/sample/pdf_builder.h"
#include "tools/sample/sample_images.h"

int main(int argc, char** argv) {
    neld::sample::SampleParts parts;
    std::string out;
    int copies = 1;
    int inlineImages = 0;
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
        } else if (a == "--inline" && i + 1 < argc) {
            inlineImages = std::atoi(argv[++i]);
        } else if (out.empty() && a[0] != '-') {
            out = a;
        } else {
            out.clear();
            break;
        }
    }
    if (out.empty()) {
        std::fprintf(
            stderr,
            "usage: neld_make_sample [--no-jpx] [--no-jbig2] [--bench | --inline N] OUT.pdf\n");
        return 2;
    }
    try {
        neld::sample::PdfBuilder b;
        if (inlineImages > 0) {
            // Each a 4 x 4 gray image drawn after a stroke.
            std::string content;
            for (int i = 0; i < inlineImages; ++i) {
                content += "10 " + std::to_string(i % 700) + " m 500 20 l S\n";
                content += "q 4 0 0 4 10 20 cm BI /W 4 /H 4 /CS /G /BPC 8 ID ";
                for (int p = 0; p < 16; ++p) {
                    content += static_cast<char>('A' + (i + p) % 26);
                }
                content += " EI Q\n";
            }
            b.Page({}, content);
        }
        for (int i = 0; i < copies && inlineImages == 0; ++i) {
            neld::sample::AddSampleImages(b, parts);
        }
        b.Write(out, true);
    } catch (std::exception& e) {
        std::fprintf(stderr, "neld_make_sample: %s\n", e.what());
        return 1;
    }
    return 0;
}
