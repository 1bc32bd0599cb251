#include "host/t88/t88_test_support.h"

#include "host/t88/encoder.h"
#include "host/t88/file_reader.h"
#include "support/shared_data.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>

namespace neld::host::t88::testing {

std::string TestDataPath(const std::string& name) {
    return neld::test::SharedTestData("jbig2").string() + "/" + name;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Bitmap ReadPbm(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadFile(path);
    std::size_t pos = 0;
    auto token = [&] {
        std::string t;
        while (pos < bytes.size()) {
            const char c = static_cast<char>(bytes[pos]);
            if (c == '#') {
                while (pos < bytes.size() && bytes[pos] != '\n') {
                    ++pos;
                }
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                ++pos;
                if (!t.empty()) {
                    return t;
                }
            } else {
                t += c;
                ++pos;
            }
        }
        return t;
    };
    if (token() != "P4") {
        throw std::runtime_error(path + " is not a binary PBM");
    }
    const auto width = static_cast<uint32_t>(std::stoul(token()));
    const auto height = static_cast<uint32_t>(std::stoul(token()));
    Bitmap bitmap(width, height);
    const uint32_t stride = RowBytes(width);
    if (bytes.size() < pos + std::size_t{stride} * height) {
        throw std::runtime_error(path + " is truncated");
    }
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            if ((bytes[pos + std::size_t{y} * stride + x / 8] >> (7 - x % 8)) & 1) {
                bitmap.Set(x, y, 1);
            }
        }
    }
    return bitmap;
}

std::vector<std::string> SharedJbig2Files() {
    return neld::test::SharedFilesIn("jbig2", {".jbig2"});
}

std::string TestNameOf(const std::string& file) {
    std::string name = file.substr(0, file.find('.'));
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

std::string AwaitingFilter(const std::string& file) {
    // Combination operators other than OR stay out of the filter by design: such pages are
    // for the host's whole-page decoding.
    static const std::map<std::string, std::string> awaiting = {
        {"bitmap-tpgdon.jbig2", "the filter ORs regions whose combination operator is XOR"},
    };
    const auto it = awaiting.find(file);
    return it == awaiting.end() ? std::string() : it->second;
}

uint64_t DifferingPixels(const Bitmap& a, const Bitmap& b) {
    if (a.width() != b.width() || a.height() != b.height()) {
        throw std::runtime_error("bitmap sizes differ");
    }
    uint64_t n = 0;
    for (uint32_t y = 0; y < a.height(); ++y) {
        for (uint32_t x = 0; x < a.width(); ++x) {
            n += a.Get(x, y) != b.Get(x, y) ? 1 : 0;
        }
    }
    return n;
}

std::vector<uint8_t> RegionsWithoutData(uint32_t count) {
    // 2048 x 2000 pixels, a decision each: just within the 16 spare bytes at 2^18 a byte.
    const Bitmap white(2048, 2000);
    std::vector<uint8_t> region = GenericRegionSegmentData(white, 0, 0);
    region.resize(17 + 1 + 8); // region information, flags, adaptive pixels
    std::vector<uint8_t> page =
        SegmentBytes(0, PageInformation, 1, {}, PageInformationData(white.width(), white.height()));
    for (uint32_t i = 0; i < count; ++i) {
        const std::vector<uint8_t> s =
            SegmentBytes(1 + i, ImmediateLosslessGenericRegion, 1, {}, region);
        page.insert(page.end(), s.begin(), s.end());
    }
    return page;
}

} // namespace neld::host::t88::testing
