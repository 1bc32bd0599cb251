/*
 * Builds a fixed list of images to read (raw, JBIG2, JPEG 2000 and PDF) and drives one of them
 * through open, section set-up, reads and close with at most one kind of fault armed. Each factory
 * returns a Scenario whose prepare callback makes a fresh stream, so a run shares no descriptor or
 * stream with the run before. RunScenario takes baselines of memory, locks and stream calls, arms
 * the fault, reads until the section ends or something stops it, clears the fault, closes, and
 * reports the differences. The order matters: a baseline taken too late would hide a leak, and a
 * fault still armed at the close would upset the leak count. Fault state for memory is global to
 * the process, while read, seek and tell faults belong to one stream.
 */
#include "reliability/scenarios.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>

#include <atomic>
#include <filesystem>
#include <unistd.h>

#include "host/jasper/messages.h"
#include "host/jasper/testing/jpeg2000_fixtures.h"
#include "host/pdf/document.h"
#include "host/pdf/testing/fax_fixtures.h"
#include "host/platform/memory.h"
#include "host/t88/encoder.h"
#include "host/t88/file_reader.h"
#include "support/descriptor_builder.h"
#include "support/recording_host.h"
#include "support/symbol_page.h"
#include "tools/sample/pdf_builder.h"

namespace neld::test {
namespace {

using neld::host::MemoryStream;

// Repeatable bytes, so that two runs of a scenario read the same data. Values wrap at 256: with
// step 37, byte 7 is 7 * 37 + 7 / 7 = 260, stored as 4. The i / 7 term disturbs the even steps; n
// = 0 gives an empty vector.
std::vector<uint8_t> Pattern(std::size_t n, uint8_t step = 37) {
    std::vector<uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<uint8_t>(i * step + i / 7);
    }
    return bytes;
}

// Fills the union member that belongs to the family: `lab` for FamilyLab, `cal` for whatever else
// is passed. Everything not set here stays zero from the initialiser.
ColourParams Calibrated(uint32_t family) {
    ColourParams p{};
    p.whitePoint[0] = 0.9505;
    p.whitePoint[1] = 1.0;
    p.whitePoint[2] = 1.089;
    // Writing both members would let one overwrite the other, since they share storage. The Lab
    // ranges are pairs of minimum and maximum, so the even places get -100 and the odd ones 100.
    if (family == FamilyLab) {
        p.u.lab.range[0] = p.u.lab.range[2] = -100;
        p.u.lab.range[1] = p.u.lab.range[3] = 100;
    } else {
        p.u.cal.gamma[0] = p.u.cal.gamma[1] = p.u.cal.gamma[2] = 2.2;
        const double matrix[9] = {0.4124, 0.2126, 0.0193, 0.3576, 0.7152,
                                  0.1192, 0.1805, 0.0722, 0.9505};
        std::copy(std::begin(matrix), std::end(matrix), p.u.cal.matrix);
    }
    return p;
}

// Bytes in a row whose samples are packed without gaps and padded to a whole byte at its end. A
// row of 13 one-component pixels at 4 bits is 52 bits: (52 + 7) / 8 = 7 bytes, the last half used.
uint32_t PackedBytes(const DescriptorA& d, uint32_t components) {
    return (uint32_t{d.bitsPerComponent} * components * d.width + 7) / 8;
}

// A stream and what it needs, owned together.
PreparedStream Own(std::unique_ptr<MemoryStream> stream, std::shared_ptr<void> keep,
                   std::vector<MemoryStream*> dataStreams = {}) {
    // PreparedStream carries a plain pointer to the stream, so this holder is what keeps it valid,
    // together with whatever the stream refers to. Moving the unique_ptr in does not move the
    // stream itself, so pointers taken earlier still hold.
    struct Holder {
        std::unique_ptr<MemoryStream> stream;
        std::shared_ptr<void> keep;
    };
    auto holder = std::make_shared<Holder>(Holder{std::move(stream), std::move(keep)});
    return PreparedStream{holder->stream.get(), holder, std::move(dataStreams)};
}

// A raw image whose data holds every row (or `imageBytes` when given), with a raw mask that
// holds its whole image. The descriptor is built anew for each run, so that no host block
// outlives the run's accounting.
Scenario Raw(std::string name, std::function<DescriptorBuilder()> describe, ReadPlan plan = {},
             std::optional<std::size_t> imageBytes = {}) {
    Scenario s;
    s.name = std::move(name);
    s.plan = plan;
    s.decoded = true;
    s.prepare = [describe = std::move(describe), imageBytes] {
        auto d = std::make_shared<DescriptorBuilder>(describe());
        const DescriptorA& a = d->block();
        // An indexed or stencil image has one sample a pixel whatever its component count says, so
        // its rows are sized for one component.
        const bool indexed = a.colorSpaceInfo.family == FamilyIndexed || a.isImageMask != 0;
        const std::size_t rowBytes = PackedBytes(a, indexed ? 1 : a.componentCount);
        // An explicit size cuts the data short on purpose. Rgb(12, 5) needs 36 * 5 = 180 bytes;
        // given 118, it has three whole rows and 10 bytes of the fourth.
        const auto image = Pattern(imageBytes.value_or(rowBytes * a.height));
        std::vector<uint8_t> mask;
        // Only these two kinds have mask samples of their own. A colour key mask is a colour in
        // the descriptor, so its mask data stays empty.
        if (a.maskKind == MaskKindSoft || a.maskKind == MaskKindImage) {
            const std::size_t maskRow =
                (std::size_t{a.maskBitsPerComponent} * a.maskComponentCount * a.maskWidth + 7) / 8;
            // The other step makes mask bytes differ from image bytes, so that one taken for the
            // other shows. A 1-bit mask 12 wide takes (12 + 7) / 8 = 2 bytes a row.
            mask = Pattern(maskRow * a.maskHeight, 91);
        }
        PreparedStream prepared = Own(d->Stream(image, mask), d);
        // Host-converted colour: the host answers each pixel.
        prepared.stream->SetInfoHandler(InfoConvertColor, [](void* out) {
            // The answer depends on the sample alone, which keeps runs comparable: sample 0x1234
            // becomes 0x34, 0x12, 7. Returning 0 reports success.
            auto* request = static_cast<ColorRequest*>(out);
            request->rgb[0] = static_cast<uint8_t>(request->sample);
            request->rgb[1] = static_cast<uint8_t>(request->sample >> 8);
            request->rgb[2] = 7;
            return 0;
        });
        return prepared;
    };
    return s;
}

// A 1-bit page with something on every row, as the JBIG2 fixtures draw it.
neld::host::t88::Bitmap Page(uint32_t width, uint32_t height) {
    neld::host::t88::Bitmap page(width, height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // Since 3 and 7 share no factor, any seven neighbouring pixels of a row take all seven
            // remainders, and three of them are set. On row 0 these are x = 0, 3 and 5. A page at
            // least 7 wide therefore has ink on every row.
            page.Set(x, y, (x * 3 + y * 5) % 7 < 3 ? 1 : 0);
        }
    }
    return page;
}

// An image whose data is a JBIG2 embedded stream (and a raw mask when the descriptor has one).
Scenario Jbig2(std::string name, std::function<DescriptorBuilder()> describe,
               neld::host::t88::GenericEncoding encoding, ReadPlan plan = {}) {
    Scenario s;
    s.name = std::move(name);
    s.plan = plan;
    s.decoded = true;
    s.prepare = [describe = std::move(describe), encoding] {
        auto d = std::make_shared<DescriptorBuilder>(describe());
        const DescriptorA& a = d->block();
        // The page is drawn at the descriptor's own size, so the size in the JBIG2 data and the
        // size announced to the reader agree.
        const auto embedded = neld::host::t88::EmbeddedPage(Page(a.width, a.height), encoding);
        return Own(d->Stream(embedded), d);
    };
    return s;
}

// An embedded stream with symbol dictionaries and text regions, whose top left 64 x 48 pixels
// the descriptor delivers.
Scenario Jbig2Symbols(std::string name, std::vector<uint8_t> embedded) {
    Scenario s;
    s.name = std::move(name);
    s.decoded = true;
    // Tells the caller that Outcome::bailedOut may come back true here. RunScenario records a
    // bail-out for any scenario and does not consult this flag.
    s.mayBailOut = true;
    // The encoded bytes are captured by value and reused, while the descriptor and the stream are
    // made again for each run.
    s.prepare = [embedded = std::move(embedded)] {
        auto d = std::make_shared<DescriptorBuilder>(
            DescriptorBuilder::Gray(64, 48, 1).ImageEncoding(EncodingJbig2));
        auto stream = d->Stream(embedded);
        stream->setKeepLog(true);
        return Own(std::move(stream), d);
    };
    return s;
}

// A page of a shared JBIG2 file, embedded as a PDF carries it; nothing when the shared test
// data is not there.
std::optional<Scenario> SharedJbig2(std::string name, const std::string& file) {
    const std::filesystem::path path = std::filesystem::path(NELD_TESTDATA_DIR) / "jbig2" / file;
    // Absent data leaves the scenario out instead of failing, so the length of the list depends on
    // the machine it runs on.
    if (!std::filesystem::exists(path)) {
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(std::filesystem::file_size(path));
    std::ifstream(path, std::ios::binary)
        .read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The file is parsed while the list is built, not in prepare, so a fault armed for a run
    // cannot strike the parser.
    return Jbig2Symbols(std::move(name), neld::host::t88::ReadJbig2File(bytes).EmbeddedStream());
}

// A raw image whose separate mask is a JBIG2 embedded stream, served as the mask part.
Scenario Jbig2Mask(std::string name, std::function<DescriptorBuilder()> describe) {
    Scenario s;
    s.name = std::move(name);
    s.decoded = true;
    s.prepare = [describe = std::move(describe)] {
        auto d = std::make_shared<DescriptorBuilder>(describe());
        const DescriptorA& a = d->block();
        const auto embedded = neld::host::t88::EmbeddedPage(Page(a.maskWidth, a.maskHeight));
        // Three bytes a pixel, so the descriptor must be an 8-bit image of three components: 24 x
        // 8 takes 576 bytes. The mask does not go into this stream call but is served as a part,
        // below.
        PreparedStream prepared = Own(d->Stream(Pattern(std::size_t{a.width} * a.height * 3)), d);
        prepared.stream->SetPart(SelectJbig2Mask, embedded);
        // The type is spelt out because a bare 0 would make the answer an int rather than a
        // uint32_t.
        prepared.stream->SetInfoValue<uint32_t>(InfoJbig2MaskBegin, 0);
        prepared.stream->SetInfoValue<uint32_t>(InfoJbig2MaskEnd, 0);
        return prepared;
    };
    return s;
}

// An image (or only its mask) whose data is JPEG 2000, each on a data stream of its own that
// answers item 4102 (the image) or 4101 (the mask).
Scenario Jpx(std::string name, std::function<DescriptorBuilder()> describe,
             std::optional<neld::testing::Jpeg2000Recipe> image,
             std::optional<neld::testing::Jpeg2000Recipe> mask = {}, ReadPlan plan = {}) {
    // The main stream answers with the HostIO pointers of these streams, so they have to live as
    // long as it does. Own receives this struct as the thing to keep.
    struct Data {
        std::shared_ptr<DescriptorBuilder> descriptor;
        std::unique_ptr<MemoryStream> image, mask;
    };
    // Encoded once, when the scenario is built. Runs share the bytes, and the encoder's work stays
    // outside the allocations a run counts.
    const auto imageBytes =
        image ? neld::testing::MakeJpeg2000(*image).bytes : std::vector<uint8_t>{};
    const auto maskBytes = mask ? neld::testing::MakeJpeg2000(*mask).bytes : std::vector<uint8_t>{};
    Scenario s;
    s.name = std::move(name);
    s.plan = plan;
    s.decoded = true;
    s.prepare = [describe = std::move(describe), imageBytes, maskBytes,
                 hasImage = image.has_value(), hasMask = mask.has_value()] {
        auto data = std::make_shared<Data>();
        data->descriptor = std::make_shared<DescriptorBuilder>(describe());
        const DescriptorA& a = data->descriptor->block();
        // With JPEG 2000 image data the main stream carries no image bytes at all. Otherwise it
        // holds a raw pattern of three bytes a pixel, 234 bytes for 13 x 6.
        auto stream = data->descriptor->Stream(
            hasImage ? std::vector<uint8_t>{} : Pattern(std::size_t{a.width} * a.height * 3));
        // A temporary without an owner, used to collect the data streams. The real owner is made
        // by Own at the end, once the stream can be moved.
        PreparedStream prepared{stream.get(), nullptr, {}};
        if (hasImage) {
            data->image = MemoryStream::Single(imageBytes);
            prepared.stream->SetInfoValue(InfoJpxImageStream, data->image->io());
            // The order here fixes the stream index RunScenario takes: 0 is the main stream, then
            // the image's data, then the mask's. When only the mask is JPEG 2000, its stream has
            // index 1.
            prepared.dataStreams.push_back(data->image.get());
        }
        if (hasMask) {
            data->mask = MemoryStream::Single(maskBytes);
            prepared.stream->SetInfoValue(InfoJpxMaskStream, data->mask->io());
            prepared.dataStreams.push_back(data->mask.get());
        }
        return Own(std::move(stream), data, prepared.dataStreams);
    };
    return s;
}

// The first image of a one-page PDF, prepared by the PDF host from a document written once; each
// run opens the document anew.
Scenario Pdf(std::string name, const std::function<void(sample::PdfBuilder&)>& draw) {
    // The process id with a counter keeps file names apart both between test processes running
    // side by side and between scenarios of one process.
    static std::atomic<int> counter{0};
    sample::PdfBuilder builder;
    draw(builder);
    const auto path =
        std::filesystem::temp_directory_path() /
        ("neld-reliability-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".pdf");
    builder.Write(path.string());
    // The document is kept in memory and its file removed, so nothing stays on disk between runs
    // and each run starts from identical bytes.
    std::string bytes(std::filesystem::file_size(path), '\0');
    std::ifstream(path, std::ios::binary)
        .read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::filesystem::remove(path);

    Scenario s;
    s.name = std::move(name);
    s.decoded = true; // JBIG2 and JPEG 2000 data, and whatever qpdf itself decodes
    // The host's own preparation is under test here, so RunScenario arms memory faults and takes
    // its first counts before calling prepare.
    s.preparedByHost = true;
    s.prepare = [bytes] {
        // Members are destroyed in reverse order, so the image goes before the document it was
        // prepared from. Keep `image` declared after `document`.
        struct Held {
            std::filesystem::path path;
            std::unique_ptr<neld::host::pdf::Document> document;
            std::unique_ptr<neld::host::PreparedImage> image;
        };
        static std::atomic<int> runs{0};
        auto held = std::make_shared<Held>();
        held->path = std::filesystem::temp_directory_path() /
                     ("neld-reliability-run-" + std::to_string(getpid()) + "-" +
                      std::to_string(runs++) + ".pdf");
        // The temporary ofstream closes at the end of this statement, which flushes the file
        // before it is opened below.
        std::ofstream(held->path, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        held->document = neld::host::pdf::Document::Open(held->path.string());
        // From here on the document must not need the file's name. On POSIX systems an unlinked
        // file can still be read through a descriptor that is already open.
        std::filesystem::remove(held->path);
        held->image = held->document->Prepare(0);
        // Read faults and call counts are features of MemoryStream, so the PDF host has to prepare
        // its images on one; the cast gives null for any other kind.
        auto* stream = dynamic_cast<MemoryStream*>(neld::host::Stream::FromIO(held->image->io()));
        // No data streams are listed, so 0 is the one stream index RunScenario accepts for a PDF
        // scenario.
        return PreparedStream{stream, held, {}};
    };
    return s;
}

std::vector<Scenario> MakeScenarios() {
    using D = DescriptorBuilder;
    constexpr ReadPlan rowByRow{.stopEveryRow = true};
    // Positions are saved between calls of Read, so stopping after every row gives a save and a
    // restore at each row instead of few or none.
    constexpr ReadPlan restored{.stopEveryRow = true, .savePosition = true};
    // Sixteen entries of three bytes, 48 in all, cover every 4-bit index; the CMYK palette below
    // has 256 entries of four bytes for 8-bit indices. No index in the pattern can fall outside
    // its palette.
    const auto palette = Pattern(3 * 16, 53);
    const auto cmykPalette = Pattern(4 * 256, 29);
    std::vector<Scenario> s;
    // Every family at the depths it takes.
    s.push_back(Raw("Gray8", [=] { return D::Gray(12, 5); }));
    s.push_back(Raw("Gray8GrayOption", [=] { return D::Gray(12, 5).GrayOption(1); }));
    // A width of 13 leaves a partly used last byte at each depth below 8: 13 bits fill 2 bytes, 26
    // bits fill 4 and 52 bits fill 7.
    s.push_back(Raw("Gray1", [=] { return D::Gray(13, 5, 1); }));
    s.push_back(Raw("Gray2", [=] { return D::Gray(13, 5, 2); }));
    s.push_back(Raw("Gray4", [=] { return D::Gray(13, 5, 4); }));
    s.push_back(Raw("Gray16", [=] { return D::Gray(6, 5, 16); }));
    s.push_back(Raw("Gray8Decode", [=] { return D::Gray(12, 5).Decode({1, 0}); }));
    s.push_back(Raw("StencilGray", [=] { return D::Gray(13, 5, 1).StencilGray(0x40); }));
    s.push_back(Raw("ImageMask", [=] { return D::Gray(13, 5, 1).ImageMask(); }));
    s.push_back(Raw("ImageMaskDecode", [=] {
        return D::Gray(13, 5, 1).ImageMask().Decode({1, 0});
    }));
    s.push_back(Raw("Rgb8", [=] { return D::Rgb(12, 5); }));
    s.push_back(Raw("Rgb4", [=] { return D::Rgb(11, 5, 4); }));
    // Red and blue run backwards while green runs forwards, so a range applied to the wrong
    // component changes the result.
    s.push_back(Raw("Rgb8Decode", [=] { return D::Rgb(12, 5).Decode({1, 0, 0, 1, 1, 0}); }));
    s.push_back(
        Raw("Cmyk8", [=] { return D().Family(FamilyCmyk).Bits(8).Components(4).Size(9, 5); }));
    s.push_back(Raw("Lab8", [=] {
        return D().Colour(FamilyLab, Calibrated(FamilyLab)).Bits(8).Components(3).Size(9, 4);
    }));
    s.push_back(Raw("CalRgb8", [=] {
        return D().Colour(FamilyCalRgb, Calibrated(FamilyCalRgb)).Bits(8).Components(3).Size(9, 4);
    }));
    s.push_back(Raw("CalGray4", [=] {
        return D()
            .Colour(FamilyCalGray, Calibrated(FamilyCalGray))
            .Bits(4)
            .Components(1)
            .Size(9, 4);
    }));
    s.push_back(Raw("Icc1", [=] { return D().IccBased(1).Bits(8).Components(1).Size(9, 4); }));
    s.push_back(Raw("Icc3", [=] { return D().IccBased(3).Bits(8).Components(3).Size(9, 4); }));
    s.push_back(Raw("Icc4", [=] { return D().IccBased(4).Bits(8).Components(4).Size(9, 4); }));
    s.push_back(Raw("Icc2", [=] { return D().IccBased(2).Bits(8).Components(2).Size(9, 4); }));
    // This family depends on the colour handler that Raw installs on the stream.
    s.push_back(Raw("HostConverted8", [=] {
        return D().Family(FamilyHostConverted).Bits(8).Components(1).Size(9, 4);
    }));
    // The lambda copies the palette, which it must: it is called long after this function's locals
    // are gone.
    s.push_back(Raw("IndexedInline", [=] {
        return D().Indexed(FamilyRgb, 16, palette).Bits(4).Components(1).Size(11, 5);
    }));
    s.push_back(Raw("IndexedByHandle", [=] {
        return D()
            .Indexed(FamilyCmyk, 256, cmykPalette, D::Lookup::Handle)
            .Bits(8)
            .Components(1)
            .Size(11, 5);
    }));
    // The data is complete, 3 * 4 * 16 bits = 24 bytes a row, so a refusal cannot come from
    // running out of input.
    s.push_back(Raw("Cmyk16Refused",
                    [=] { return D().Family(FamilyCmyk).Bits(16).Components(4).Size(3, 2); }));
    // Separate masks, of the image's size and of others.
    s.push_back(Raw("SoftMaskSameSize",
                    [=] { return D::Rgb(12, 5).MaskKind(MaskKindSoft).Mask(8, 1, 12, 5); }));
    s.push_back(Raw("ImageMaskSameSize",
                    [=] { return D::Rgb(12, 5).MaskKind(MaskKindImage).Mask(1, 1, 12, 5); }));
    s.push_back(Raw("ImageMaskInverted", [=] {
        return D::Gray(12, 5).MaskKind(MaskKindImage).Mask(1, 1, 12, 5).MaskOption(1);
    }));
    s.push_back(Raw("SoftMaskSmaller",
                    [=] { return D::Rgb(12, 6).MaskKind(MaskKindSoft).Mask(8, 1, 6, 3); }));
    s.push_back(Raw("SoftMaskLarger",
                    [=] { return D::Rgb(6, 3).MaskKind(MaskKindSoft).Mask(8, 1, 12, 6); }));
    // Only the width differs, and 12 is no multiple of 5, so the columns do not map evenly while
    // the rows match one to one.
    s.push_back(Raw("Gray8MaskNarrower",
                    [=] { return D::Gray(12, 6).MaskKind(MaskKindSoft).Mask(8, 1, 5, 6); }));
    s.push_back(Raw("Gray1MaskLarger",
                    [=] { return D::Gray(10, 5, 1).MaskKind(MaskKindImage).Mask(1, 1, 20, 10); }));
    s.push_back(Raw("CmykSmallerThanMaskDeliversNothing", [=] {
        return D()
            .Family(FamilyCmyk)
            .Bits(8)
            .Components(4)
            .Size(4, 3)
            .MaskKind(MaskKindSoft)
            .Mask(8, 1, 8, 6);
    }));
    s.push_back(Raw("ColorKey",
                    [=] { return D::Rgb(12, 5).MaskKind(MaskKindColorKey).MaskColor(0x102030); }));
    // Hosts that stop after every row, and that save and restore the position between reads.
    s.push_back(Raw(
        "Rgb8RowByRow", [=] { return D::Rgb(12, 5); }, rowByRow));
    s.push_back(Raw(
        "Gray4Restored",
        [=] {
            return D::Gray(13, 5, 4).Decode({1, 0});
        },
        restored));
    s.push_back(Raw(
        "SoftMaskRestored", [=] { return D::Rgb(12, 5).MaskKind(MaskKindSoft).Mask(8, 1, 12, 5); },
        restored));
    s.push_back(Raw(
        "SoftMaskSmallerRowByRow",
        [=] { return D::Rgb(12, 6).MaskKind(MaskKindSoft).Mask(8, 1, 6, 3); }, rowByRow));
    // Data that ends early: at a row boundary, and inside a row.
    s.push_back(Raw(
        "DataEndsAtRow", [=] { return D::Rgb(12, 5); }, {}, 36 * 3));
    // The ten bytes beyond the third row are three whole pixels and one component of the next.
    s.push_back(Raw(
        "DataEndsInRow", [=] { return D::Rgb(12, 5); }, {}, 36 * 3 + 10));
    // JBIG2 images and masks, decoded by the host's region decoder.
    using neld::host::t88::GenericEncoding;
    s.push_back(Jbig2(
        "Jbig2Arith", [] { return D::Gray(40, 12, 1).ImageEncoding(EncodingJbig2); },
        GenericEncoding{}));
    s.push_back(Jbig2(
        "Jbig2Mmr", [] { return D::Gray(40, 12, 1).ImageEncoding(EncodingJbig2); },
        GenericEncoding{.mmr = true}));
    s.push_back(Jbig2(
        "Jbig2TpgdonRowByRow", [] { return D::Gray(40, 12, 1).ImageEncoding(EncodingJbig2); },
        GenericEncoding{.tpgdon = true}, rowByRow));
    s.push_back(Jbig2Mask("RgbWithJbig2Mask", [] {
        return D::Rgb(24, 8).MaskKind(MaskKindImage).MaskEncoding(EncodingJbig2).Mask(1, 1, 24, 8);
    }));
    // The project's own page of symbols (64 x 48, every corner inked), with a refined instance
    // and without; the shared files' pages are blank where the descriptor cuts them.
    s.push_back(Jbig2Symbols("Jbig2Symbols", SymbolPage().Embedded()));
    s.push_back(Jbig2Symbols("Jbig2SymbolsRefined", SymbolPage(true).Embedded()));
    for (auto [name, file] :
         {std::pair{"Jbig2SharedSymbols", "bitmap-symbol.jbig2"},
          std::pair{"Jbig2SharedSymbolsHuffman", "bitmap-symbol-symhuff-texthuff.jbig2"},
          std::pair{"Jbig2SharedRefinement", "bitmap-symbol-textrefine.jbig2"}}) {
        // Whatever follows moves up when a file is absent, so scenarios should be picked by name
        // and not by position.
        if (auto shared = SharedJbig2(name, file)) {
            s.push_back(std::move(*shared));
        }
    }
    // JPEG 2000 images and masks, decoded through the JasPer interface.
    using neld::testing::Container;
    using neld::testing::MakeRecipe;
    // The recipe repeats the descriptor's size and component count by hand; the two have to be
    // changed together.
    s.push_back(Jpx(
        "JpxRgb", [] { return D::Rgb(13, 6).ImageEncoding(EncodingJpx); },
        MakeRecipe(13, 6, 3, 8, Container::Jp2, neld::testing::EnumSrgb)));
    s.push_back(Jpx(
        "JpxGrayCodestreamRestored", [] { return D::Gray(13, 6).ImageEncoding(EncodingJpx); },
        MakeRecipe(13, 6, 1, 8, Container::Codestream, neld::testing::EnumGreyscale), {},
        restored));
    // Four channels are encoded although the descriptor is RGB; the recipe goes through
    // WithOpacity to account for the extra one.
    s.push_back(Jpx(
        "JpxRgbAlpha", [] { return D::Rgb(13, 6).ImageEncoding(EncodingJpx); },
        neld::testing::WithOpacity(
            MakeRecipe(13, 6, 4, 8, Container::Jp2, neld::testing::EnumSrgb))));
    s.push_back(Jpx(
        "RgbWithJpxMask",
        [] {
            return D::Rgb(13, 6).MaskKind(MaskKindSoft).MaskEncoding(EncodingJpx).Mask(8, 1, 13, 6);
        },
        {}, MakeRecipe(13, 6, 1, 8, Container::Jp2, neld::testing::EnumGreyscale)));
    // Images of PDF documents, as the PDF host prepares them.
    using sample::Hex;
    // The 36 bytes are 4 * 3 pixels of three components. The soft mask has 2 * 3 samples, half the
    // image's width, so the two sizes differ.
    s.push_back(Pdf("PdfRgbWithSMask", [](sample::PdfBuilder& b) {
        auto image = b.Image("<< /Width 4 /Height 3 /ColorSpace /DeviceRGB /BitsPerComponent 8 >>",
                             std::string(36, '\x5a'));
        image.getDict().replaceKey(
            "/SMask",
            b.Image("<< /Width 2 /Height 3 /ColorSpace /DeviceGray /BitsPerComponent 8 >>",
                    Hex("00 ff 80 40 20 10")));
        b.Page({image});
    }));
    // The highest index is 1, so the palette has two entries, red (ff0000) and green (00ff00).
    // Eight 4-bit pixels make 4 bytes a row, and the two rows alternate in opposite phase.
    s.push_back(Pdf("PdfIndexedWithMask", [](sample::PdfBuilder& b) {
        auto image = b.Image("<< /Width 8 /Height 2 /BitsPerComponent 4 "
                             "/ColorSpace [/Indexed /DeviceRGB 1 <ff000000ff00>] >>",
                             Hex("01010101 10101010"));
        image.getDict().replaceKey(
            "/Mask", b.Image("<< /Width 8 /Height 2 /ImageMask true >>", Hex("a5 5a")));
        b.Page({image});
    }));
    // Twelve 1-bit pixels take two bytes a row, the low four bits of the second being padding.
    s.push_back(Pdf("PdfStencil", [](sample::PdfBuilder& b) {
        b.Page({b.Image("<< /Width 12 /Height 3 /ImageMask true /Decode [1 0] >>",
                        Hex("f0f0 0f0f ffff"))});
    }));
    s.push_back(Pdf("PdfJbig2", [](sample::PdfBuilder& b) {
        const auto embedded = neld::host::t88::EmbeddedPage(Page(24, 9));
        b.Page({b.Image("<< /Width 24 /Height 9 /ColorSpace /DeviceGray /BitsPerComponent 1 "
                        "/Filter /JBIG2Decode >>",
                        std::string(embedded.begin(), embedded.end()))});
    }));
    // The dictionary gives neither colour space nor depth: PDF lets a JPXDecode image leave both
    // to the JPEG 2000 data.
    s.push_back(Pdf("PdfJpx", [](sample::PdfBuilder& b) {
        const auto jpx = neld::testing::MakeJpeg2000(
                             MakeRecipe(7, 5, 3, 8, Container::Jp2, neld::testing::EnumSrgb))
                             .bytes;
        b.Page({b.Image("<< /Width 7 /Height 5 /Filter /JPXDecode >>",
                        std::string(jpx.begin(), jpx.end()))});
    }));
    // The byte ff is eight one-bit codes, one a row, each saying the row matches the white one
    // above. The 24 bits 001001 are two end-of-line codes of eleven zeros and a one.
    s.push_back(Pdf("PdfCcittGroup4", [](sample::PdfBuilder& b) {
        // Eight white rows, each one vertical-mode code, then the end of the block.
        b.Page({b.Image("<< /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 1 "
                        "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 8 >> >>",
                        Hex("ff 00 10 01"))});
    }));
    // The dictionary and the encoder's options have to agree: K 4 with rowsPerOneD 4, the
    // end-of-line and byte alignment entries with `fill`, and 24 x 9 with the picture.
    s.push_back(Pdf("PdfCcittGroup3TwoD", [](sample::PdfBuilder& b) {
        // Mixed 1-D and 2-D rows with fill before each EOL, as a Group 3 writer makes them.
        const auto coded = neld::testing::EncodeFax(
            neld::testing::StrokePicture(24, 9),
            {.coding = neld::testing::FaxCoding::Group3TwoD, .fill = true, .rowsPerOneD = 4});
        b.Page({b.Image("<< /Width 24 /Height 9 /ColorSpace /DeviceGray /BitsPerComponent 1 "
                        "/Filter /CCITTFaxDecode /DecodeParms << /K 4 /Columns 24 "
                        "/EncodedByteAlign true /EndOfLine true >> >>",
                        std::string(coded.begin(), coded.end()))});
    }));
    // Found by fuzz_jpx_image: the mask of a CMYK image was set up at its own depth but its
    // rows were unpacked at the image's 24 bits, past the end of the mask buffer.
    s.push_back(Jpx(
        "CmykWithJpxMask",
        [] {
            return D()
                .Family(FamilyCmyk)
                .Bits(8)
                .Components(4)
                .Size(12, 6)
                .MaskKind(MaskKindSoft)
                .MaskEncoding(EncodingJpx)
                .Mask(8, 1, 12, 6);
        },
        {}, MakeRecipe(12, 6, 1, 8, Container::Jp2, neld::testing::EnumGreyscale)));
    // A raw image offered under the second accepted file kind.
    Scenario other = Raw("Gray8Kind2301", [=] { return D::Gray(12, 5); });
    // RunScenario passes the kind to host.Open, so it affects the opening and not the stream's
    // contents.
    other.fileKind = 2301;
    s.push_back(std::move(other));
    return s;
}

} // namespace

// The list is built on the first call, once even when threads race, and lives until the program
// ends, so references into it stay valid. If building throws, the next call tries again.
const std::vector<Scenario>& Scenarios() {
    static const std::vector<Scenario> scenarios = MakeScenarios();
    return scenarios;
}

// The texts for short reads end in "at most" because a size is meant to follow; for those faults
// nth is a number of bytes. The switch has no default, which lets a compiler warn about a new
// fault without a name.
const char* FaultName(Fault fault) {
    switch (fault) {
    case Fault::None:
        return "none";
    case Fault::Allocation:
        return "allocation";
    case Fault::AllocationOnward:
        return "allocations onward";
    case Fault::Lock:
        return "lock";
    case Fault::Read:
        return "read";
    case Fault::Seek:
        return "seek";
    case Fault::Tell:
        return "tell";
    case Fault::ShortReads:
        return "short reads of at most";
    case Fault::ShortRowReads:
        return "short row reads of at most";
    }
    return "?";
}

// Runs one scenario with one fault. For most faults nth says which call fails, but for the two
// short-read faults it is the most bytes a read delivers. streamIndex is 0 for the main stream and
// then follows dataStreams; an index beyond them throws std::out_of_range, even for a fault that
// touches no stream. With Fault::None the counts in the outcome show how far nth can usefully go.
Outcome RunScenario(const Scenario& scenario, Fault fault, uint64_t nth, std::size_t streamIndex,
                    int maxReadCalls) {
    Outcome out;
    // Made before any fault is armed: the instance of the filter is the harness's, not the run's.
    RecordingHost host;
    host.StopAfterEveryRow(scenario.plan.stopEveryRow);
    // Only memory faults can be armed before prepare, because the stream that read, seek and tell
    // faults act on does not exist yet.
    const bool armEarly =
        scenario.preparedByHost &&
        (fault == Fault::Allocation || fault == Fault::AllocationOnward || fault == Fault::Lock);
    std::optional<neld::host::MemoryStats> early;
    if (scenario.preparedByHost) {
        // Taken before arming and preparing, so that blocks left by a failed preparation show up
        // as leaks.
        early = neld::host::CurrentMemoryStats();
    }
    if (armEarly) {
        if (fault == Fault::Lock) {
            neld::host::FailLock(nth);
        } else {
            neld::host::FailAllocation(nth, fault == Fault::AllocationOnward);
        }
    }
    PreparedStream prepared;
    try {
        prepared = scenario.prepare();
    } catch (const std::exception& e) {
        // Disarmed first, since a fault that goes on failing would otherwise reach into later
        // work. Unwinding has already destroyed what prepare had built, so the blocks counted next
        // are those nobody released.
        neld::host::ClearMemoryFaults();
        out.prepareFailure = e.what();
        const auto after = neld::host::CurrentMemoryStats();
        // `early` is set only for scenarios prepared by the host, so prepare must not throw in the
        // others. The counts are made signed before subtracting, which keeps a drop from wrapping
        // to a huge number.
        out.leakedBlocks = static_cast<std::ptrdiff_t>(after.liveBlocks) -
                           static_cast<std::ptrdiff_t>(early->liveBlocks);
        out.leakedLocks = static_cast<std::ptrdiff_t>(after.lockedBlocks) -
                          static_cast<std::ptrdiff_t>(early->lockedBlocks);
        return out;
    }
    MemoryStream* stream = prepared.stream;
    std::vector<MemoryStream*> streams{stream};
    streams.insert(streams.end(), prepared.dataStreams.begin(), prepared.dataStreams.end());
    HostIO* io = stream->io();
    std::vector<std::size_t> readsBefore, seeksBefore;
    std::vector<uint64_t> tellsBefore;
    // A PDF host may have used the stream during preparation, so the counts start from here and
    // not from zero.
    for (MemoryStream* s : streams) {
        readsBefore.push_back(s->reads().size());
        seeksBefore.push_back(s->seeks().size());
        tellsBefore.push_back(s->tells());
    }
    const long jasperBefore = neld::host::JasperLiveObjects();
    // The prepared stream and descriptor are already alive and stay so until this function
    // returns. They are in both this count and the one after the close, and cancel out.
    const auto before = neld::host::CurrentMemoryStats();
    MemoryStream* target = streams.at(streamIndex);
    // A fault armed before the preparation must not be armed again here, or its count of calls
    // would start over.
    switch (armEarly ? Fault::None : fault) {
    case Fault::None:
        break;
    case Fault::Allocation:
    case Fault::AllocationOnward:
        neld::host::FailAllocation(nth, fault == Fault::AllocationOnward);
        break;
    case Fault::Lock:
        neld::host::FailLock(nth);
        break;
    case Fault::Read:
        target->FailRead(nth);
        break;
    case Fault::Seek:
        target->FailSeek(nth);
        break;
    case Fault::Tell:
        target->FailTell(nth);
        break;
    case Fault::ShortReads:
        target->ShortReads(static_cast<uint32_t>(nth));
        break;
    case Fault::ShortRowReads:
        break; // armed once the section is set up
    }
    // Remembers a bail-out once seen, and is asked after each step so that no further call is made
    // into a run that has given up.
    auto bailed = [&] { return out.bailedOut = out.bailedOut || host.bailOut().has_value(); };
    out.openStatus = host.Open(io, scenario.fileKind);
    if (out.openStatus == NeldOk && !bailed()) {
        out.sectionStatus = host.Section(io);
        // The limit then applies to row data and leaves the reads of the set-up whole.
        if (fault == Fault::ShortRowReads) {
            target->ShortReads(static_cast<uint32_t>(nth));
        }
        // maxReadCalls bounds a run that never reaches its end; such a run comes back with `ended`
        // false and readStatus still good.
        while (out.sectionStatus == NeldOk && !bailed() && out.readCalls < maxReadCalls) {
            ++out.readCalls;
            out.readStatus = host.Read(io);
            // Looked at before the status, so a call that both ends the section and returns an
            // error counts as ended, with the error kept in readStatus.
            if (host.sectionEnds() != 0) {
                out.ended = true;
                break;
            }
            if (out.readStatus != NeldOk || bailed()) {
                break;
            }
            if (scenario.plan.savePosition) {
                // Copies the saved position out of the host's data and back in, as an application
                // that stores it between reads would, then seeks to it. This brings Tell and Seek
                // into the run, where their faults can strike.
                std::array<uint8_t, 8> save{};
                host.Tell(io);
                VwGetData(save.data(), host.proc());
                VwSetData(save.data(), host.proc());
                // A position that was not restored ends the reading, as a host would stop.
                if (const NeldStatus restored = host.Seek(io); restored != NeldOk) {
                    out.readStatus = restored;
                    break;
                }
            }
        }
    }
    // Taken before the close because faults are cleared by then: allocations and locks made while
    // closing are not ones that nth could hit.
    const auto during = neld::host::CurrentMemoryStats();
    neld::host::ClearMemoryFaults();
    for (MemoryStream* s : streams) {
        s->ClearFaults();
    }
    // Called even when opening or set-up failed, so that the leak figures tell what remains after
    // the host has had its chance to clean up.
    host.Close(io);
    const auto after = neld::host::CurrentMemoryStats();

    out.errors = host.calls().Errors();
    out.rows = host.calls().Rows();
    out.maskRows = host.calls().MaskRows();
    // Measured from `before` even when `early` exists, because the prepared image is still held
    // and would look like a leak from the earlier count.
    out.leakedBlocks = static_cast<std::ptrdiff_t>(after.liveBlocks) -
                       static_cast<std::ptrdiff_t>(before.liveBlocks);
    out.leakedLocks = static_cast<std::ptrdiff_t>(after.lockedBlocks) -
                      static_cast<std::ptrdiff_t>(before.lockedBlocks);
    out.leakedJasperObjects = neld::host::JasperLiveObjects() - jasperBefore;
    // Counted from the preparation when faults are armed before it.
    const auto& counted = early ? *early : before;
    out.allocations = during.allocations - counted.allocations;
    out.locks = during.locks - counted.locks;
    // Entry i belongs to stream index i, so a caller can sweep the faults of each stream by its
    // own count.
    for (std::size_t i = 0; i < streams.size(); ++i) {
        out.reads.push_back(streams[i]->reads().size() - readsBefore[i]);
        out.seeks.push_back(streams[i]->seeks().size() - seeksBefore[i]);
        out.tells.push_back(streams[i]->tells() - tellsBefore[i]);
    }
    return out;
}

} // namespace neld::test
