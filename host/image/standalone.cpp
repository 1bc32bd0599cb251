#include "host/image/standalone.h"

#include <span>
#include <string>

#include "host/image/built_image.h"
#include "host/image/coded_data.h"
#include "host/image/errors.h"
#include "host/image/file_range_source.h"
#include "host/platform/read_only_file.h"
#include "host/t88/bitmap.h"
#include "host/t88/file_reader.h"

namespace neld::host {
namespace {

// A JBIG2 stream without the file header, as a PDF embeds it: it opens with the segment that a
// page or its dictionaries start with.
bool LooksLikeEmbeddedJbig2(std::span<const uint8_t> bytes) {
    try {
        std::size_t offset = 0;
        const t88::Segment first = t88::ReadSegmentHeader(bytes, offset);
        return (first.type == t88::PageInformation || first.type == t88::SymbolDictionary ||
                first.type == t88::Tables) &&
               first.declaredLength <= bytes.size() - offset;
    } catch (const t88::DecodeError&) {
        return false;
    }
}

// JPEG 2000 data whose header `head` holds. The file's own colour and alpha are what it shows;
// nothing was converted for it.
template <typename Data>
void UseJpx(BuiltImage& img, std::span<const uint8_t> head, Data&& data) {
    const JpxHeader header = ReadJpxSize(img, head);
    SetJpxOutput(img, header, header.colourChannels(), std::forward<Data>(data));
    img.conversions.clear();
}

} // namespace

std::unique_ptr<PreparedImage> PrepareStandaloneFile(const std::string& path) {
    auto file = ReadOnlyFile::Open(path);
    if (!file) {
        return nullptr;
    }
    auto report = std::make_shared<InflateReport>();
    auto source = std::make_unique<FileRangeSource>(file, FileRange{0, file->size()}, report);
    std::vector<uint8_t> head;
    try {
        head = ReadJpxHeaderBytes(*source);
    } catch (const ImageError&) {
        return nullptr;
    }
    const auto header = ReadJpxHeader(head);
    if (!header) {
        std::vector<uint8_t> bytes;
        try {
            bytes = ReadWhole(*source);
        } catch (const ImageError&) {
            return nullptr;
        }
        return PrepareStandalone(std::move(bytes));
    }
    auto img = std::make_unique<BuiltImage>();
    img->stream.SetPart(SelectDescriptorB, std::vector<uint8_t>(DescriptorBSize, 0));
    UseJpx(*img, head, std::move(source));
    img->dataReport = std::move(report);
    img->SealDescriptor();
    return img;
}

std::unique_ptr<PreparedImage> PrepareStandalone(std::vector<uint8_t> bytes) {
    auto img = std::make_unique<BuiltImage>();
    img->stream.SetPart(SelectDescriptorB, std::vector<uint8_t>(DescriptorBSize, 0));
    try {
        if (ReadJpxHeader(bytes)) {
            UseJpx(*img, bytes, std::move(bytes));
        } else if (t88::HasFileHeader(bytes) || LooksLikeEmbeddedJbig2(bytes)) {
            if (t88::HasFileHeader(bytes)) {
                const t88::Jbig2File file = t88::ReadJbig2File(bytes);
                bytes = file.EmbeddedStream(t88::FirstPage(file));
            }
            // With no size of its own, the page's information gives its size, or the page
            // itself where its height is unknown.
            PrepareJbig2Stream(*img, bytes, false, false);
        } else {
            throw DocumentError("it is neither a JBIG2 file nor JPEG 2000 data");
        }
    } catch (t88::DecodeError& e) {
        throw ImageError(std::string("it is not a readable JBIG2 file: ") + e.what());
    }
    img->SealDescriptor();
    return img;
}

} // namespace neld::host
