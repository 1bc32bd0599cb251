// JBIG2 images and masks: any embedded stream through the filter's segment dispatcher and the
// host's region decoder. Input: a flags byte (bit 0: the stream is the mask of a raw image),
// the descriptor's width and height (16 bits each, little-endian, kept to 1024), then the
// embedded stream. The seeds are the shared JBIG2 files, embedded as a PDF carries them.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz_host.h"
#include "host/stream/memory_stream.h"
#include "host/t88/file_reader.h"

namespace {

constexpr std::size_t kHeaderBytes = 5;
constexpr uint32_t kMaxSide = 1024;

uint32_t Side(const uint8_t* bytes) {
    return std::clamp<uint32_t>(static_cast<uint32_t>(bytes[0] | bytes[1] << 8), 1, kMaxSide);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeaderBytes) {
        return 0;
    }
    const bool asMask = (data[0] & 1) != 0;
    const uint32_t width = Side(data + 1);
    const uint32_t height = Side(data + 3);
    const std::span<const uint8_t> embedded(data + kHeaderBytes, size - kHeaderBytes);

    DescriptorA d{};
    d.colorSpaceInfo.family = FamilyGray;
    d.componentCount = 1;
    d.width = width;
    d.height = height;
    std::vector<uint8_t> image;
    if (asMask) {
        d.bitsPerComponent = 8;
        d.maskKind = MaskKindImage;
        d.maskEncoding = EncodingJbig2;
        d.maskBitsPerComponent = 1;
        d.maskComponentCount = 1;
        d.maskWidth = width;
        d.maskHeight = height;
        image.assign(std::size_t{width} * height, 0x80);
    } else {
        d.bitsPerComponent = 1;
        d.imageEncoding = EncodingJbig2;
    }

    neld::host::MemoryStream stream;
    stream.SetPart(SelectDescriptorA, {reinterpret_cast<const uint8_t*>(&d), sizeof d});
    stream.SetPart(SelectDescriptorB, std::vector<uint8_t>(DescriptorBSize));
    if (asMask) {
        stream.SetPart(SelectImage, image);
        stream.SetPart(SelectJbig2Mask, embedded);
        stream.SetInfoValue<uint32_t>(InfoJbig2MaskBegin, 0);
        stream.SetInfoValue<uint32_t>(InfoJbig2MaskEnd, 0);
    } else {
        stream.SetPart(SelectImage, embedded);
        stream.SetInfoValue<uint16_t>(InfoJbig2Invert, 0);
    }
    neld::fuzz::RunImage(stream.io());
    return 0;
}

std::vector<neld::fuzz::Seed> NeldFuzzSeeds() {
    std::vector<neld::fuzz::Seed> seeds;
    const std::filesystem::path dir = std::filesystem::path(NELD_TESTDATA_DIR) / "jbig2";
    if (!std::filesystem::is_directory(dir)) {
        return seeds;
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".jbig2") {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
        std::vector<uint8_t> embedded;
        try {
            embedded = neld::host::t88::ReadJbig2File(file).EmbeddedStream();
        } catch (...) {
            continue;
        }
        for (const uint8_t flags : {uint8_t{0}, uint8_t{1}}) {
            std::vector<uint8_t> bytes = {flags, 399 & 0xFF, 399 >> 8, 400 & 0xFF, 400 >> 8};
            bytes.insert(bytes.end(), embedded.begin(), embedded.end());
            seeds.push_back(
                {entry.path().stem().string() + (flags ? "-mask" : "-image"), std::move(bytes)});
        }
    }
    return seeds;
}
