/*
 * Runs pdftoppm or mutool through the shell on a PDF's first page, reads back the PPM file it
 * writes and compares points of it with the pixels neld decodes from the same document.
 * DecodeOverWhite and PeerPixels both list pixels row by row from the top, so ExpectPeersAgree can
 * pair them by index. Alpha is blended onto white on neld's side, because the renderers deliver an
 * opaque page. The sampling relies on the page size that PageFilledBy sets.
 */
#include "peer_render.h"

#include <gtest/gtest.h>

#include "host/pdf/document.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace neld::testing {
namespace {

// The page is 100 units square; rendered at 288 dpi it is 400 pixels, enough that every
// cell's centre lies well inside the image pixel it shows, away from any smoothing.
constexpr int kDpi = 288;
constexpr uint32_t kPagePixels = 400;

struct Ppm {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;
};

std::optional<Ppm> ReadPpm(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    Ppm ppm;
    int max = 0;
    // Only binary PPM with one byte per sample passes; a maximum above 255 would mean two bytes
    // each and break the indexing by 3.
    if (!(in >> magic >> ppm.width >> ppm.height >> max) || magic != "P6" || max != 255) {
        return std::nullopt;
    }
    // The extraction of max stops before the single whitespace byte that ends the header. Left
    // unread, it would shift every sample by one byte.
    in.get();
    ppm.rgb.resize(size_t{ppm.width} * ppm.height * 3);
    if (!in.read(reinterpret_cast<char*>(ppm.rgb.data()), static_cast<long>(ppm.rgb.size()))) {
        return std::nullopt;
    }
    return ppm;
}

} // namespace

const char* PeerName(Peer peer) {
    return peer == Peer::Pdftoppm ? "pdftoppm" : "mutool";
}

bool HavePeer(Peer peer) {
    std::string probe = std::string("command -v ") + PeerName(peer) + " >/dev/null 2>&1";
    return std::system(probe.c_str()) == 0;
}

std::optional<std::vector<Rgb>> PeerPixels(Peer peer, const std::filesystem::path& pdf,
                                           uint32_t width, uint32_t height) {
    // The renderer's name is part of the output name, so case.pdf gives case-pdftoppm and
    // case-mutool and neither overwrites the other.
    auto out = pdf.parent_path() / (pdf.stem().string() + "-" + PeerName(peer));
    std::string dpi = std::to_string(kDpi);
    // With -singlefile pdftoppm appends .ppm to the name itself, while mutool takes the full name
    // and picks the format from its extension.
    std::string command = peer == Peer::Pdftoppm
                              ? "pdftoppm -r " + dpi + " -f 1 -l 1 -singlefile '" + pdf.string() +
                                    "' '" + out.string() + "'"
                              : "mutool draw -q -r " + dpi + " -c rgb -o '" + out.string() +
                                    ".ppm' '" + pdf.string() + "' 1";
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        return std::nullopt;
    }
    auto ppm = ReadPpm(out.string() + ".ppm");
    // One pixel less than 400 is accepted, since the sampling below scales by the real size: 399
    // passes, 398 counts as a failure.
    if (!ppm || ppm->width < kPagePixels - 1 || ppm->height < kPagePixels - 1) {
        return std::nullopt;
    }
    std::vector<Rgb> pixels;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // The centre of cell x is (x + 1/2) / width of the way across, doubled to stay in
            // integers. With 100 cells on 400 pixels, x = 0 reads pixel 2 and x = 99 reads pixel
            // 398; as 2x + 1 is below 2 * width, the index stays inside the row.
            size_t px = (2 * size_t{x} + 1) * ppm->width / (2 * size_t{width});
            size_t py = (2 * size_t{y} + 1) * ppm->height / (2 * size_t{height});
            const uint8_t* p = &ppm->rgb[(py * ppm->width + px) * 3];
            pixels.push_back({p[0], p[1], p[2]});
        }
    }
    return pixels;
}

void PageFilledBy(sample::PdfBuilder& builder, QPDFObjectHandle image) {
    builder.Page({image});
    auto page = builder.pdf().getAllPages().back();
    page.replaceKey("/MediaBox", builder.Object("[0 0 100 100]"));
}

Rgb OverWhite(const tool::Picture& picture, uint32_t x, uint32_t y) {
    Rgba c = RgbaAt(picture, x, y);
    Rgb out{};
    for (size_t k = 0; k < 3; ++k) {
        // Adding 127 rounds to the nearest value: alpha 0 gives 255, alpha 255 gives the colour
        // itself, and black at alpha 128 gives 32512 / 255 = 127.
        out[k] = static_cast<uint8_t>((c[k] * c[3] + 255 * (255 - c[3]) + 127) / 255);
    }
    return out;
}

Decoded DecodeOverWhite(sample::PdfBuilder& b) {
    auto document = host::pdf::Document::Read(b.Bytes(), "case.pdf");
    Decoded d{tool::RunImage(*document, SharedFilter(), 0, tool::Depth::Picture), {}};
    const auto& p = d.outcome.picture;
    // A failed decode leaves the pixel list empty, and ExpectPeersAgree then has nothing to
    // compare, so callers check outcome.ok themselves.
    for (uint32_t y = 0; d.outcome.ok && y < p.height; ++y) {
        for (uint32_t x = 0; x < p.width; ++x) {
            d.pixels.push_back(OverWhite(p, x, y));
        }
    }
    return d;
}

void ExpectPeersAgree(sample::PdfBuilder& b, const Decoded& d, const std::string& name,
                      int tolerance) {
    auto dir = FreshDir("peers-" + name);
    auto pdf = WritePdf(b, dir, "case.pdf");
    int compared = 0;
    for (Peer peer : {Peer::Pdftoppm, Peer::Mutool}) {
        if (!HavePeer(peer)) {
            continue;
        }
        SCOPED_TRACE(PeerName(peer));
        const auto& p = d.outcome.picture;
        auto rendered = PeerPixels(peer, pdf, p.width, p.height);
        ASSERT_TRUE(rendered.has_value()) << "the renderer failed on " << pdf;
        ++compared;
        int mismatches = 0;
        for (size_t i = 0; i < d.pixels.size(); ++i) {
            for (size_t k = 0; k < 3; ++k) {
                // The count rises only for channels beyond the tolerance; the first four are
                // described and the rest just counted, which keeps a wholly wrong picture from
                // flooding the log.
                if (std::abs(d.pixels[i][k] - (*rendered)[i][k]) > tolerance && mismatches++ < 4) {
                    ADD_FAILURE() << "pixel (" << i % p.width << ", " << i / p.width << ") channel "
                                  << k << ": neld " << int{d.pixels[i][k]} << ", renderer "
                                  << int{(*rendered)[i][k]};
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
    if (compared == 0) {
        GTEST_SKIP() << "neither pdftoppm nor mutool is installed";
    }
}

} // namespace neld::testing
