#include "host/image/standalone.h"

#include <span>
#include <string>

#include "host/image/built_image.h"
#include "host/image/coded_data.h"
#include "host/image/errors.h"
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

} // namespace

std::unique_ptr<PreparedImage> PrepareStandalone(std::vector<uint8_t> bytes) {
    auto img = std::make_unique<BuiltImage>();
    img->stream.SetPart(SelectDescriptorB, std::vector<uint8_t>(DescriptorBSize, 0));
    try {
        if (ReadJpxHeader(bytes)) {
            // The file's own colour and alpha are what it shows; nothing was converted for it.
            const JpxHeader header = ReadJpxSize(*img, bytes);
            SetJpxOutput(*img, header, header.colourChannels(), std::move(bytes));
            img->conversions.clear();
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
