// Pictures made from decoded rows, and PNG files written from them at every kind of
// compression setting: the pixels read back are the picture's.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pdf_helpers.h"
#include "tools/neld/png_writer.h"

namespace {

using neld::host::DecodedImage;
using neld::testing::ReadPng;
using neld::testing::RgbaAt;
using neld::tool::MaskUse;
using neld::tool::Picture;

// Rows of a bitmap as the loader collects them: `rowBytes` apart, every byte set (padding
// included) from a running pattern.
DecodedImage Decoded(uint32_t kind, uint32_t bitsPerPixel, uint32_t width, uint32_t height,
                     std::vector<std::array<uint8_t, 3>> palette = {}) {
    DecodedImage image;
    BitmapHeader h{};
    h.headerSize = 52;
    h.bitmapKind = kind;
    h.bitmapWidth = width;
    h.bitmapHeight = height;
    h.bitsPerPixel = bitsPerPixel;
    image.header = h;
    image.rowBytes = static_cast<uint32_t>(((uint64_t{bitsPerPixel} * width + 7) / 8 + 3) & ~3u);
    image.rowCount = height;
    image.palette = std::move(palette);
    image.pixels.resize(std::size_t{image.rowBytes} * height);
    uint32_t state = width * 7 + bitsPerPixel;
    for (uint8_t& b : image.pixels) {
        state = state * 1103515245u + 12345u;
        b = static_cast<uint8_t>(state >> 23);
    }
    image.complete = true;
    return image;
}

struct PictureCase {
    const char* name;
    DecodedImage image;
};

std::vector<PictureCase> PictureCases() {
    const std::array<uint8_t, 3> black{0, 0, 0}, white{255, 255, 255}, grey{128, 128, 128};
    return {
        {"rgb, rows with padding", Decoded(BitmapKindRgb, 24, 5, 3)},
        {"rgb, rows without padding", Decoded(BitmapKindRgb, 24, 4, 2)},
        {"bilevel", Decoded(BitmapKindBilevel, 1, 11, 3)},
        {"bilevel, palette white then black", Decoded(BitmapKindIndexed, 1, 13, 2, {white, black})},
        {"bilevel, palette black twice", Decoded(BitmapKindIndexed, 1, 9, 2, {black, black})},
        {"bilevel, palette white twice", Decoded(BitmapKindIndexed, 1, 9, 2, {white, white})},
        {"1 bit, grey and white", Decoded(BitmapKindIndexed, 1, 10, 2, {grey, white})},
        {"gray 8", Decoded(BitmapKindGray, 8, 6, 3)},
        {"gray 16", Decoded(BitmapKindGray, 16, 5, 3)},
        {"indexed 4, colours", Decoded(BitmapKindIndexed, 4, 7, 2, {grey, white, {1, 2, 3}})},
    };
}

// libpng reads the file back as the picture.
void ExpectReadsBackAs(const std::filesystem::path& path, const Picture& picture) {
    const auto read = ReadPng(path);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->width, picture.width);
    ASSERT_EQ(read->height, picture.height);
    for (uint32_t y = 0; y < picture.height; ++y) {
        for (uint32_t x = 0; x < picture.width; ++x) {
            ASSERT_EQ(read->at(x, y), RgbaAt(picture, x, y)) << x << ", " << y;
        }
    }
}

TEST(Png, EveryLevelReadsBackAsThePicture) {
    std::vector<std::pair<std::string, Picture>> pictures;
    for (PictureCase& c : PictureCases()) {
        pictures.emplace_back(c.name, neld::tool::ToPicture(c.image, MaskUse{}));
    }
    // Pictures with alpha, and an 8-bit one of black and white alone (written at 1 bit).
    for (int channels : {2, 4, 1}) {
        Picture p;
        p.width = 9;
        p.height = 4;
        p.channels = channels;
        p.pixels.resize(std::size_t{9} * 4 * static_cast<std::size_t>(channels));
        for (std::size_t i = 0; i < p.pixels.size(); ++i) {
            p.pixels[i] = channels == 1 ? (i % 3 == 0 ? 255 : 0) : static_cast<uint8_t>(i * 37);
        }
        pictures.emplace_back("made with " + std::to_string(channels) + " channels", p);
    }
    const auto dir = neld::testing::FreshDir("png-levels");
    for (const auto& [name, picture] : pictures) {
        for (int level : {0, 1, 3, 4, 6, 9}) {
            SCOPED_TRACE(name + ", level " + std::to_string(level));
            const auto path = dir / ("level" + std::to_string(level) + ".png");
            neld::tool::WritePng(path.string(), picture, neld::tool::PngSettings{level});
            ExpectReadsBackAs(path, picture);
        }
    }
}

// The image data of a PNG file, inflated: each row's filter byte, then its bytes. Empty when a
// chunk's checksum is wrong or the zlib stream does not end where the data does.
std::vector<uint8_t> InflatedImageData(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    auto be32 = [&](size_t at) {
        return uint32_t{file[at]} << 24 | uint32_t{file[at + 1]} << 16 |
               uint32_t{file[at + 2]} << 8 | file[at + 3];
    };
    std::vector<uint8_t> stream;
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = be32(at);
        if (at + 12 + length > file.size() ||
            crc32(0, file.data() + at + 4, length + 4) != be32(at + 8 + length)) {
            return {};
        }
        if (std::memcmp(file.data() + at + 4, "IDAT", 4) == 0) {
            stream.insert(stream.end(), file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                          file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        }
        at += 12 + length;
    }
    std::vector<uint8_t> out(std::size_t{64} << 20);
    uLongf size = out.size();
    if (uncompress(out.data(), &size, stream.data(), stream.size()) != Z_OK) {
        return {};
    }
    out.resize(size);
    return out;
}

// Pictures of many rows, so that their data is deflated in several bands (one of them a single
// row too wide for a band of its own): every thread count gives the same file, threads that grow
// as it is written too, libpng reads the picture back, the zlib stream checks out, and 1-bit
// rows go unfiltered.
TEST(Png, BandsDeflatedOnAnyNumberOfThreadsMakeOneFile) {
    struct Case {
        const char* name;
        uint32_t width, height;
        int channels, bits;
    };
    const Case cases[] = {
        {"rgb", 1000, 900, 3, 8},
        {"gray and alpha", 700, 1600, 2, 8},
        {"rgba, rows wider than a band", 300000, 3, 4, 8},
        {"1 bit", 20001, 700, 1, 1},
        {"gray and alpha, 16 bits", 500, 1300, 2, 16},
    };
    const auto dir = neld::testing::FreshDir("png-bands");
    for (const Case& c : cases) {
        Picture p;
        p.width = c.width;
        p.height = c.height;
        p.channels = c.channels;
        p.bits = c.bits;
        p.pixels.resize(p.rowBytes() * p.height);
        // Smooth areas and noise, so that every filter wins somewhere.
        uint32_t noise = 12345;
        for (size_t i = 0; i < p.pixels.size(); ++i) {
            noise = noise * 1103515245u + 12345u;
            const size_t y = i / p.rowBytes();
            p.pixels[i] =
                y % 3 == 0 ? static_cast<uint8_t>(noise >> 24) : static_cast<uint8_t>(i / 7 + y);
        }
        for (int level : {0, 1, 6}) {
            SCOPED_TRACE(std::string(c.name) + ", level " + std::to_string(level));
            std::vector<uint8_t> first;
            // 0: one thread at first, one more with each band.
            for (unsigned threads : {1u, 3u, 8u, 0u}) {
                const auto path = dir / ("t" + std::to_string(threads) + ".png");
                neld::tool::PngSettings settings{level, threads};
                if (threads == 0) {
                    settings.threads = 1;
                    settings.moreThreads = [](unsigned now) { return now + 1; };
                }
                neld::tool::WritePng(path.string(), p, settings);
                std::ifstream in(path, std::ios::binary);
                std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
                if (first.empty()) {
                    first = bytes;
                } else {
                    ASSERT_EQ(bytes, first) << threads << " threads";
                }
            }
            const auto path = dir / "t1.png";
            const std::vector<uint8_t> data = InflatedImageData(path);
            ASSERT_EQ(data.size(), (p.rowBytes() + 1) * p.height);
            for (uint32_t y = 0; y < p.height && c.bits == 1; ++y) {
                ASSERT_EQ(data[y * (p.rowBytes() + 1)], 0) << "row " << y;
            }
            ExpectReadsBackAs(path, p);
        }
    }
}

} // namespace
