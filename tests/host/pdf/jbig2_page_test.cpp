// JBIG2 images and masks of a PDF on either path: a page the filter renders goes to it as
// JBIG2 data, a page it cannot goes to it as the host's rows. The same pixels, coded once so
// that the filter can decode them and once so that only the host can, come out the same in
// every role a JBIG2 image plays.
#include <gtest/gtest.h>

#include "host/t88/encoder.h"
#include "host/t88/file_reader.h"
#include "pdf_fixture.h"
#include "support/loaded_filter.h"

namespace neld::host::pdf {
namespace {

using testing::OpenBuilt;

constexpr uint32_t kSize = 8;

t88::Bitmap Pattern(uint32_t seed) {
    t88::Bitmap b(kSize, kSize);
    for (uint32_t y = 0; y < kSize; ++y) {
        for (uint32_t x = 0; x < kSize; ++x) {
            b.Set(x, y, ((x * 7 + y * 3 + seed) % 5) < 2);
        }
    }
    return b;
}

void Append(std::string& out, const std::vector<uint8_t>& bytes) {
    out.append(bytes.begin(), bytes.end());
}

// The page `pattern` as one generic region, which the filter decodes.
std::string FilterPage(const t88::Bitmap& pattern) {
    std::string s;
    Append(s, t88::SegmentBytes(0, t88::PageInformation, 1, {},
                                t88::PageInformationData(kSize, kSize)));
    Append(s, t88::SegmentBytes(1, t88::ImmediateLosslessGenericRegion, 1, {},
                                t88::GenericRegionSegmentData(pattern, 0, 0)));
    return s;
}

// The same page as two regions, the second XORed onto the first: for the host only.
std::string HostPage(const t88::Bitmap& pattern) {
    const t88::Bitmap first = Pattern(11);
    t88::Bitmap second = pattern;
    second.Compose(first.view(), 0, 0, t88::ComposeOp::Xor);
    std::vector<uint8_t> xored = t88::GenericRegionSegmentData(second, 0, 0);
    xored[16] = static_cast<uint8_t>(t88::ComposeOp::Xor);
    std::string s;
    Append(s, t88::SegmentBytes(0, t88::PageInformation, 1, {},
                                t88::PageInformationData(kSize, kSize)));
    Append(s, t88::SegmentBytes(1, t88::ImmediateLosslessGenericRegion, 1, {},
                                t88::GenericRegionSegmentData(first, 0, 0)));
    Append(s, t88::SegmentBytes(2, t88::ImmediateLosslessGenericRegion, 1, {}, xored));
    return s;
}

struct Role {
    const char* name;
    const char* image; // the image dictionary; JBIG2 data unless a mask carries it
    const char* mask;  // the mask's key, or null
    const char* maskDict;
};

const std::string kJbig2Gray = "<< /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 1 "
                               "/Filter /JBIG2Decode";

struct Outcome {
    std::string paths;
    host::DecodedImage decoded;
};

Outcome Decode(const Role& role, const std::string& jbig2) {
    sample::PdfBuilder b;
    QPDFObjectHandle image;
    if (role.mask == nullptr) {
        image = b.Image(role.image, jbig2);
    } else {
        image = b.Image(role.image, std::string(64, '\x80'));
        image.getDict().replaceKey(role.mask, b.Image(role.maskDict, jbig2));
    }
    b.Page({image});
    auto prepared = OpenBuilt(b)->Prepare(0);
    return {prepared->jbig2Paths, neld::test::LoadedFilter().DecodeImage(prepared->io())};
}

TEST(Jbig2Paths, BothPathsDeliverTheSamePixelsInEveryRole) {
    const std::string gray = kJbig2Gray + " >>";
    const std::string inverted = kJbig2Gray + " /Decode [1 0] >>";
    const std::string stencil = "<< /Width 8 /Height 8 /ImageMask true /Filter /JBIG2Decode >>";
    const std::string stencilInverted =
        "<< /Width 8 /Height 8 /ImageMask true /Decode [1 0] /Filter /JBIG2Decode >>";
    const char* plain = "<< /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8 >>";
    const Role roles[] = {
        {"image", gray.c_str(), nullptr, nullptr},
        {"image with Decode [1 0]", inverted.c_str(), nullptr, nullptr},
        {"stencil", stencil.c_str(), nullptr, nullptr},
        {"stencil with Decode [1 0]", stencilInverted.c_str(), nullptr, nullptr},
        {"/Mask image", plain, "/Mask", stencil.c_str()},
        {"/Mask image with Decode [1 0]", plain, "/Mask", stencilInverted.c_str()},
        {"SMask", plain, "/SMask", gray.c_str()},
        {"SMask with Decode [1 0]", plain, "/SMask", inverted.c_str()},
    };
    const t88::Bitmap pattern = Pattern(0);
    for (const Role& role : roles) {
        SCOPED_TRACE(role.name);
        const Outcome filter = Decode(role, FilterPage(pattern));
        const Outcome host = Decode(role, HostPage(pattern));
        const std::string part = role.mask == nullptr ? "image" : "mask";
        EXPECT_EQ(filter.paths, part + ": filter");
        EXPECT_EQ(host.paths, part + ": host (a region's combination operator is not OR)");
        ASSERT_TRUE(filter.decoded.ok()) << filter.decoded.Failure();
        ASSERT_TRUE(host.decoded.ok()) << host.decoded.Failure();
        ASSERT_EQ(filter.decoded.rowCount, kSize);
        ASSERT_EQ(host.decoded.rowCount, kSize);
        // The same colours for the same pixels: each row's bytes, by palette or by value.
        auto colours = [](const host::DecodedImage& d, uint32_t y) {
            std::vector<std::array<uint8_t, 3>> out;
            const uint32_t bits = d.header->bitsPerPixel;
            for (uint32_t x = 0; x < kSize; ++x) {
                const std::span<const uint8_t> row = d.Row(y);
                if (bits == 1) {
                    const int index = (row[x / 8] >> (7 - x % 8)) & 1;
                    out.push_back(d.palette.empty() ? std::array<uint8_t, 3>{} : d.palette[index]);
                    if (d.palette.empty()) {
                        out.back().fill(index ? 255 : 0);
                    }
                } else {
                    const uint8_t v = row[x * bits / 8];
                    out.push_back(d.palette.empty() ? std::array<uint8_t, 3>{v, v, v}
                                                    : d.palette[v]);
                }
            }
            return out;
        };
        for (uint32_t y = 0; y < kSize; ++y) {
            EXPECT_EQ(colours(filter.decoded, y), colours(host.decoded, y)) << "row " << y;
            if (filter.decoded.hasMask() || host.decoded.hasMask()) {
                ASSERT_EQ(filter.decoded.maskRowCount, host.decoded.maskRowCount);
                const auto a = filter.decoded.MaskRow(y);
                const auto b = host.decoded.MaskRow(y);
                EXPECT_EQ(std::vector<uint8_t>(a.begin(), a.begin() + kSize),
                          std::vector<uint8_t>(b.begin(), b.begin() + kSize))
                    << "mask row " << y;
            }
        }
    }
}

// Data whose first segment header is invalid (a referred-to count field of 5).
TEST(Jbig2Paths, UndecodableDataNamesTheReason) {
    sample::PdfBuilder b;
    b.Page({b.Image(kJbig2Gray + " >>", std::string("\0\0\0\1\x26\xA0\0\0\0\0\0\0\0", 13))});
    try {
        OpenBuilt(b)->Prepare(0);
        ADD_FAILURE() << "prepared";
    } catch (const ImageError& e) {
        EXPECT_NE(std::string(e.what()).find("JBIG2 data that cannot be decoded"),
                  std::string::npos)
            << e.what();
    }
}

} // namespace
} // namespace neld::host::pdf
