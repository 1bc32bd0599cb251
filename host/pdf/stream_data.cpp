#include "host/pdf/stream_data.h"

#include "host/pdf/chain_source.h"
#include "host/pdf/dct_source.h"
#include "host/pdf/predictor_source.h"
#include "host/pdf/replayed_source.h"

#include <algorithm>
#include <optional>

#include <zlib.h>

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDF.hh>

namespace neld::host::pdf {
namespace {

// Reserved memory is only touched as it is written, but a damaged dictionary may claim any size:
// beyond 256 MiB the data's vector grows as the data comes.
constexpr uint64_t kMostReserved = uint64_t{1} << 28;

struct FilterName {
    const char* full;
    const char* abbreviation;
    const char* shown;
};

constexpr FilterName kFilters[] = {
    {"/FlateDecode", "/Fl", "flate"},
    {"/LZWDecode", "/LZW", "lzw"},
    {"/ASCIIHexDecode", "/AHx", "ahx"},
    {"/ASCII85Decode", "/A85", "a85"},
    {"/RunLengthDecode", "/RL", "rl"},
    {"/DCTDecode", "/DCT", "jpeg"},
    {"/CCITTFaxDecode", "/CCF", "ccitt"},
    {"/JBIG2Decode", "", "jbig2"},
    {"/JPXDecode", "", "jpx"},
};

const FilterName* Find(const std::string& name) {
    for (const auto& f : kFilters) {
        if (name == f.full || name == f.abbreviation) {
            return &f;
        }
    }
    return nullptr;
}

struct Chain {
    std::vector<std::string> names; // full names; unknown ones as given
    std::vector<QPDFObjectHandle> parms;
};

Chain ReadChain(QPDFObjectHandle dict) {
    Chain chain;
    auto filter = dict.getKey("/Filter");
    auto parms = dict.getKey("/DecodeParms");
    if (parms.isNull()) {
        parms = dict.getKey("/DP");
    }
    if (filter.isNull()) {
        filter = dict.getKey("/F");
    }
    std::vector<QPDFObjectHandle> filters;
    if (filter.isName()) {
        filters.push_back(filter);
    } else if (filter.isArray()) {
        filters = filter.getArrayAsVector();
    } else if (!filter.isNull()) {
        throw ImageError("its /Filter is neither a name nor an array");
    }
    for (size_t i = 0; i < filters.size(); ++i) {
        if (!filters[i].isName()) {
            throw ImageError("its /Filter array holds something other than names");
        }
        const FilterName* known = Find(filters[i].getName());
        chain.names.push_back(known != nullptr ? known->full : filters[i].getName());
        QPDFObjectHandle p = QPDFObjectHandle::newNull();
        if (parms.isArray() && i < static_cast<size_t>(parms.getArrayNItems())) {
            p = parms.getArrayItem(static_cast<int>(i));
        } else if (parms.isDictionary() && filters.size() == 1) {
            p = parms;
        }
        chain.parms.push_back(p);
    }
    return chain;
}

Codec CodecOfName(const std::string& name) {
    if (name == "/JBIG2Decode") {
        return Codec::Jbig2;
    }
    if (name == "/JPXDecode") {
        return Codec::Jpx;
    }
    if (name == "/CCITTFaxDecode") {
        return Codec::Ccitt;
    }
    return Codec::Samples;
}

// Thrown by a VectorPipeline given more than it keeps. It is no std::exception on purpose: qpdf
// takes those thrown inside its filters for damaged data (a warning, and the stream reported as
// not filtered), whereas this one ends a decode whose image has all it reads, and passes through
// qpdf untouched.
struct DataComplete {};

// Decoded data straight into a vector that the caller sized for what it expects, so that a
// large image is neither gathered in pieces nor copied out of a buffer afterwards. It keeps at
// most `limit` bytes, and ends the decoding when more come: data that expands far beyond its
// image then costs what the image costs.
class VectorPipeline final : public Pipeline {
public:
    VectorPipeline(std::vector<uint8_t>& out, size_t limit)
        : Pipeline("neld-data", nullptr), out_(out), limit_(limit) {}
    void write(unsigned char const* data, size_t length) override {
        const size_t room = limit_ - out_.size();
        if (length > room) {
            out_.insert(out_.end(), data, data + room);
            throw DataComplete{};
        }
        out_.insert(out_.end(), data, data + length);
    }
    void finish() override {}

private:
    std::vector<uint8_t>& out_;
    size_t limit_;
};

// The stream's data through its filters up to `level`, appended to `out` (empty), at most `limit`
// bytes of it. Returns what pipeStreamData does: whether all went well, with `filtered` telling
// whether the filters were applied. A decode ended at the limit went well: qpdf sets `filtered`
// before any data comes.
bool PipeAtMost(QPDFObjectHandle stream, std::vector<uint8_t>& out, size_t limit,
                qpdf_stream_decode_level_e level, bool& filtered) {
    VectorPipeline pipe(out, limit);
    try {
        return stream.pipeStreamData(&pipe, &filtered, 0, level);
    } catch (DataComplete&) {
        return true;
    }
}

uint64_t PositiveKey(QPDFObjectHandle dict, const char* key) {
    auto o = dict.getKey(key);
    return o.isInteger() && o.getIntValue() > 0 ? static_cast<uint64_t>(o.getIntValue()) : 0;
}

// The bytes an image of the dictionary's size takes at four samples of its depth per pixel,
// the most a filter-decoded image holds; 0 when the dictionary gives no sensible size.
size_t ExpectedImageBytes(QPDFObjectHandle dict) {
    const uint64_t width = PositiveKey(dict, "/Width");
    const uint64_t height = PositiveKey(dict, "/Height");
    const uint64_t bits = std::max<uint64_t>(PositiveKey(dict, "/BitsPerComponent"), 1);
    if (width == 0 || height == 0 || width > (1U << 24) || height > (1U << 24) || bits > 16) {
        return 0;
    }
    const uint64_t bytes = (width * 4 * bits + 7) / 8 * height;
    return static_cast<size_t>(std::min<uint64_t>(bytes, kMostReserved));
}

std::vector<uint8_t> Bytes(const std::shared_ptr<Buffer>& buffer) {
    return {buffer->getBuffer(), buffer->getBuffer() + buffer->getSize()};
}

// The stream's data with the first `count` filters of its chain applied, at most `limit` bytes
// of it.
std::vector<uint8_t> DecodePrefix(QPDFObjectHandle stream, const Chain& chain, size_t count,
                                  size_t limit) {
    auto raw = stream.getRawStreamData();
    if (count == 0) {
        return Bytes(raw);
    }
    QPDF* owner = stream.getOwningQPDF();
    if (owner == nullptr) {
        throw ImageError("its stream belongs to no document");
    }
    auto names = QPDFObjectHandle::newArray();
    auto parms = QPDFObjectHandle::newArray();
    for (size_t i = 0; i < count; ++i) {
        names.appendItem(QPDFObjectHandle::newName(chain.names[i]));
        parms.appendItem(chain.parms[i]);
    }
    auto copy = QPDFObjectHandle::newStream(owner, raw);
    copy.replaceStreamData(raw, names, parms);
    try {
        return ReadGeneralData(copy, limit);
    } catch (std::exception& e) {
        throw ImageError(std::string("its data cannot be decoded: ") + e.what());
    }
}

// A PNG predictor whose DecodeParms lack /Columns is refused by qpdf; writers that leave it
// out have predicted whole rows of the image, so the image's Width stands in for it. Returns
// whether any parameters were completed.
bool WithColumnsOfWidth(QPDFObjectHandle stream, Chain& chain) {
    auto width = stream.getDict().getKey("/Width");
    if (!width.isInteger() || width.getIntValue() < 1) {
        return false;
    }
    bool changed = false;
    for (auto& parms : chain.parms) {
        if (parms.isDictionary() && !parms.hasKey("/Columns") &&
            parms.getKey("/Predictor").isInteger() &&
            parms.getKey("/Predictor").getIntValue() >= 10) {
            parms = parms.shallowCopy();
            parms.replaceKey("/Columns", width);
            changed = true;
        }
    }
    return changed;
}

// What zlib inflates of the stream's raw data before it meets damage.
std::vector<uint8_t> InflateUntilDamage(QPDFObjectHandle stream) {
    auto raw = stream.getRawStreamData();
    std::vector<uint8_t> out;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        return out;
    }
    z.next_in = raw->getBuffer();
    z.avail_in = static_cast<uInt>(raw->getSize());
    const size_t limit = ExpectedImageBytes(stream.getDict());
    uint8_t chunk[16384];
    int status = Z_OK;
    while (status == Z_OK && out.size() < limit) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        status = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
        if (status == Z_BUF_ERROR && z.avail_in == 0) {
            break;
        }
    }
    inflateEnd(&z);
    return out;
}

// Below this, samples are decoded whole at once: inflating them as they are read saves little.
constexpr size_t kDeferredFrom = size_t{1} << 18;

// The predictor of Flate parameters that qpdf takes as they are, or nothing for those it
// would complete or refuse (which then decode whole, as before).
std::optional<Predictor> PlainPredictor(QPDFObjectHandle parms) {
    Predictor p;
    if (parms.isNull()) {
        return p;
    }
    if (!parms.isDictionary()) {
        return std::nullopt;
    }
    auto integer = [&](const char* key, uint32_t& value, int64_t least, int64_t most) {
        auto o = parms.getKey(key);
        if (o.isNull()) {
            return true;
        }
        if (!o.isInteger() || o.getIntValue() < least || o.getIntValue() > most) {
            return false;
        }
        value = static_cast<uint32_t>(o.getIntValue());
        return true;
    };
    uint32_t kind = 1;
    p.columns = 0;
    if (!integer("/Predictor", kind, 1, 15) || !integer("/Columns", p.columns, 1, 1 << 24) ||
        !integer("/Colors", p.colors, 1, 32) || !integer("/BitsPerComponent", p.bits, 1, 16)) {
        return std::nullopt;
    }
    p.kind = static_cast<int>(kind);
    if (p.kind == 1) {
        return p;
    }
    const bool depthTaken =
        p.bits == 1 || p.bits == 2 || p.bits == 4 || p.bits == 8 || p.bits == 16;
    if ((p.kind != 2 && p.kind < 10) || p.columns == 0 || !depthTaken) {
        return std::nullopt;
    }
    return p;
}

// Whether the chain decodes as it is read, as qpdf decodes it whole: general filters only,
// parameters (a predictor, LZW's EarlyChange) on the last filter alone, and only those qpdf
// takes as they are.
bool DecodableAsRead(const Chain& chain, std::vector<ChainStep>& steps,
                     std::optional<Predictor>& predictor) {
    static const std::pair<const char*, ChainStep::Kind> kKinds[] = {
        {"/FlateDecode", ChainStep::Flate},         {"/LZWDecode", ChainStep::Lzw},
        {"/ASCIIHexDecode", ChainStep::AsciiHex},   {"/ASCII85Decode", ChainStep::Ascii85},
        {"/RunLengthDecode", ChainStep::RunLength},
    };
    if (chain.names.empty()) {
        return false;
    }
    predictor = Predictor{};
    for (size_t i = 0; i < chain.names.size(); ++i) {
        auto kind = std::find_if(std::begin(kKinds), std::end(kKinds),
                                 [&](const auto& k) { return chain.names[i] == k.first; });
        if (kind == std::end(kKinds)) {
            return false;
        }
        ChainStep step{kind->second};
        QPDFObjectHandle parms = chain.parms[i];
        if (!parms.isNull()) {
            const bool last = i + 1 == chain.names.size();
            if (!last || (step.kind != ChainStep::Flate && step.kind != ChainStep::Lzw)) {
                return false;
            }
            predictor = PlainPredictor(parms);
            if (!predictor) {
                return false;
            }
            auto early = parms.getKey("/EarlyChange");
            if (!early.isNull()) {
                if (step.kind != ChainStep::Lzw || !early.isInteger() ||
                    (early.getIntValue() != 0 && early.getIntValue() != 1)) {
                    return false;
                }
                step.earlyChange = early.getIntValue() == 1;
            }
        }
        steps.push_back(step);
    }
    return true;
}

// The stream's raw bytes: read from the file as they are needed where its range checks out,
// otherwise qpdf's buffer of them (decrypted), held.
std::unique_ptr<host::PartSource> RawData(QPDFObjectHandle stream,
                                          const std::shared_ptr<const DocumentFile>& file,
                                          const std::shared_ptr<InflateReport>& report) {
    if (file) {
        if (auto range = file->DataOf(stream)) {
            return std::make_unique<FileRangeSource>(file->file(), *range, report);
        }
    }
    std::shared_ptr<Buffer> raw = stream.getRawStreamData();
    const std::span<const uint8_t> bytes(raw->getBuffer(), raw->getSize());
    return std::make_unique<host::HeldSource>(bytes, std::move(raw));
}

// The data that the general filters before the codec at `at` give, decoded as it is read from
// the raw bytes; none where the chain cannot be decoded so.
std::unique_ptr<host::PartSource> DecodedAsRead(QPDFObjectHandle stream, const Chain& chain,
                                                size_t at,
                                                const std::shared_ptr<const DocumentFile>& file,
                                                const std::shared_ptr<InflateReport>& report) {
    const auto end = static_cast<ptrdiff_t>(at);
    const Chain before{{chain.names.begin(), chain.names.begin() + end},
                       {chain.parms.begin(), chain.parms.begin() + end}};
    std::vector<ChainStep> steps;
    std::optional<Predictor> predictor;
    if (!DecodableAsRead(before, steps, predictor) || predictor->kind != 1) {
        return nullptr;
    }
    return std::make_unique<ChainSource>(RawData(stream, file, report), std::move(steps),
                                         CodedDataLimit(stream.getDict()), report);
}

// The JPEG data of a stream whose chain has the DCT filter at `at`: the raw bytes, or those of
// the general filters before it, decoded as they are read where the chain allows it and
// otherwise decoded here and held.
std::unique_ptr<host::PartSource> JpegData(QPDFObjectHandle stream, const Chain& chain, size_t at,
                                           const std::shared_ptr<const DocumentFile>& file,
                                           const std::shared_ptr<InflateReport>& report) {
    if (at == 0) {
        return RawData(stream, file, report);
    }
    if (auto decoded = DecodedAsRead(stream, chain, at, file, report)) {
        return decoded;
    }
    auto bytes = std::make_shared<std::vector<uint8_t>>(
        DecodePrefix(stream, chain, at, CodedDataLimit(stream.getDict())));
    return std::make_unique<host::HeldSource>(*bytes, bytes);
}

// JPEG 2000 data for its decoder to read where it needs it: in the file, qpdf's (decrypted)
// buffer of it, or decoded through the general filters in front of it as it is read (its
// decoder seeks, so the chain is read again from its start when it steps back). None where the
// chain cannot be decoded so, or fails while its length is counted: the data is then decoded
// whole by qpdf, which names what is wrong with it.
std::unique_ptr<host::PartSource> JpxData(QPDFObjectHandle stream, const Chain& chain, size_t at,
                                          const std::shared_ptr<const DocumentFile>& file,
                                          const std::shared_ptr<InflateReport>& report) {
    if (at == 0) {
        return RawData(stream, file, report);
    }
    try {
        if (auto decoded = DecodedAsRead(stream, chain, at, file, report)) {
            return std::make_unique<ReplayedSource>(std::move(decoded));
        }
    } catch (std::exception&) {
    }
    return nullptr;
}

// Progressive or multi-scan JPEG data is held whole, as coefficients, at the size its header
// states. A header that states far more pixels than the dictionary would have that held for
// pixels the image never shows, so it fails before libjpeg allocates any of it.
void CheckBufferedSize(const DctSource::Header& header, QPDFObjectHandle dict) {
    // Below this the coefficients take a few MiB at most, whatever the dictionary says.
    constexpr uint64_t kAlwaysTaken = uint64_t{1} << 22;
    const uint64_t stated = uint64_t{header.width} * header.height;
    const uint64_t width = PositiveKey(dict, "/Width");
    const uint64_t height = PositiveKey(dict, "/Height");
    if (header.buffered && stated > std::max(kAlwaysTaken, 4 * width * height)) {
        throw ImageError("its progressive JPEG data states " + std::to_string(header.width) + "x" +
                         std::to_string(header.height) + " pixels, far more than the " +
                         std::to_string(width) + "x" + std::to_string(height) +
                         " of its dictionary");
    }
}

} // namespace

std::string DescribeFilters(QPDFObjectHandle dict) {
    Chain chain = ReadChain(dict);
    std::string shown;
    for (const auto& name : chain.names) {
        const FilterName* known = Find(name);
        if (!shown.empty()) {
            shown += '+';
        }
        shown += known != nullptr ? known->shown : name.substr(1);
    }
    return shown.empty() ? "none" : shown;
}

Codec CodecOf(QPDFObjectHandle dict) {
    Chain chain = ReadChain(dict);
    return chain.names.empty() ? Codec::Samples : CodecOfName(chain.names.back());
}

std::vector<uint8_t> ReadGeneralData(QPDFObjectHandle stream, size_t limit) {
    std::vector<uint8_t> out;
    bool filtered = false;
    PipeAtMost(stream, out, limit, qpdf_dl_generalized, filtered);
    if (!filtered) {
        // Refused: qpdf names the reason.
        return Bytes(stream.getStreamData(qpdf_dl_generalized));
    }
    return out;
}

// Coded data behind general filters (JBIG2 data under Flate, say) ends where its decoder stops,
// which the filters cannot know. It is cut off at 16 bytes a pixel of the dictionary's size, and
// never below 16 MiB: twice what four 16-bit samples take raw, and far more than a fax or MMR row
// takes (under 5 bits a pixel at worst), yet in proportion to the image. The floor is for
// dictionaries whose size is wrong: the decoders read the size the data states.
size_t CodedDataLimit(QPDFObjectHandle imageDict) {
    constexpr uint64_t kFloor = uint64_t{16} << 20;
    const uint64_t width = std::min<uint64_t>(PositiveKey(imageDict, "/Width"), 1U << 24);
    const uint64_t height = std::min<uint64_t>(PositiveKey(imageDict, "/Height"), 1U << 24);
    return static_cast<size_t>(std::max(kFloor, width * height * 16));
}

StreamData ReadStreamData(QPDFObjectHandle stream, size_t samplesBytes, bool mayDefer,
                          const std::shared_ptr<const DocumentFile>& file) {
    if (!stream.isStream()) {
        throw ImageError("it is not a stream");
    }
    Chain chain = ReadChain(stream.getDict());
    size_t codecAt = chain.names.size();
    bool dct = false;
    for (size_t i = 0; i < chain.names.size(); ++i) {
        const std::string& name = chain.names[i];
        if (Find(name) == nullptr) {
            throw ImageError("the filter " + name.substr(1) + " is not supported");
        }
        if (CodecOfName(name) != Codec::Samples && codecAt == chain.names.size()) {
            codecAt = i;
        }
        dct = dct || name == "/DCTDecode";
    }
    if (codecAt + 1 < chain.names.size()) {
        throw ImageError("filters follow " + chain.names[codecAt].substr(1) + " in its chain");
    }
    StreamData data;
    if (codecAt < chain.names.size()) {
        data.codec = CodecOfName(chain.names[codecAt]);
        data.codecParms = chain.parms[codecAt];
        if (data.codec == Codec::Jpx && mayDefer) {
            auto report = std::make_shared<InflateReport>();
            if (auto source = JpxData(stream, chain, codecAt, file, report)) {
                data.report = std::move(report);
                data.codedSource = std::move(source);
                return data;
            }
        }
        data.bytes = DecodePrefix(stream, chain, codecAt, CodedDataLimit(stream.getDict()));
        return data;
    }
    if (dct) {
        size_t at = 0;
        while (chain.names[at] != "/DCTDecode") {
            ++at;
        }
        if (at + 1 != chain.names.size()) {
            throw ImageError("filters follow DCTDecode in its chain");
        }
        // The header is read here, and the rows wherever they are read: libjpeg then holds no
        // more than the header says it needs, and decodes no more rows than the image reads.
        data.report = std::make_shared<InflateReport>();
        auto jpeg = std::make_unique<DctSource>(JpegData(stream, chain, at, file, data.report),
                                                samplesBytes, data.report);
        CheckBufferedSize(jpeg->header(), stream.getDict());
        if (mayDefer) {
            data.source = std::move(jpeg);
        } else {
            data.bytes = host::ReadWhole(*jpeg);
        }
        return data;
    }
    if (mayDefer && samplesBytes >= kDeferredFrom) {
        // qpdf objects stay on this thread; reading the file and inflating go wherever the rows
        // are read.
        if (chain.names.empty() && file) {
            if (auto range = file->DataOf(stream)) {
                range->length = std::min<uint64_t>(range->length, samplesBytes);
                data.report = std::make_shared<InflateReport>();
                data.source = std::make_unique<FileRangeSource>(file->file(), *range, data.report);
                return data;
            }
        }
        std::vector<ChainStep> steps;
        std::optional<Predictor> predictor;
        if (DecodableAsRead(chain, steps, predictor)) {
            data.report = std::make_shared<InflateReport>();
            auto raw = RawData(stream, file, data.report);
            const bool flateAlone = steps.size() == 1 && steps[0].kind == ChainStep::Flate;
            const size_t decodedLimit = predictor->kind == 1 ? samplesBytes : SIZE_MAX;
            if (flateAlone) {
                data.source = std::make_unique<InflatingSource>(
                    std::move(raw), decodedLimit, chain.parms[0].isNull(), data.report);
            } else {
                data.source = std::make_unique<ChainSource>(std::move(raw), std::move(steps),
                                                            decodedLimit, data.report);
            }
            if (predictor->kind != 1) {
                data.source = std::make_unique<PredictorSource>(std::move(data.source), *predictor,
                                                                samplesBytes);
            }
            return data;
        }
    }
    // Flate data damaged part way: the samples before the damage still make rows, as other
    // tools show them; the image then ends early, with a warning.
    auto salvage = [&](const std::string& why) {
        const bool flateOnly =
            chain.names.size() == 1 && chain.names[0] == "/FlateDecode" && chain.parms[0].isNull();
        data.bytes = flateOnly ? InflateUntilDamage(stream) : std::vector<uint8_t>();
        if (data.bytes.empty()) {
            throw ImageError("its data cannot be decoded: " + why);
        }
        data.note = "its Flate data is damaged after " + std::to_string(data.bytes.size()) +
                    " decoded bytes (" + why + "); those are used";
    };
    try {
        data.bytes.reserve(static_cast<size_t>(std::min<uint64_t>(samplesBytes, kMostReserved)));
        bool filtered = false;
        PipeAtMost(stream, data.bytes, samplesBytes, qpdf_dl_all, filtered);
        if (!filtered) {
            data.bytes.clear();
            if (WithColumnsOfWidth(stream, chain)) {
                data.bytes = DecodePrefix(stream, chain, chain.names.size(), samplesBytes);
                data.note =
                    "its predictor's DecodeParms give no Columns; the image's Width is used";
            } else {
                salvage("its filters cannot be applied");
            }
        }
    } catch (ImageError&) {
        throw;
    } catch (std::exception& e) {
        salvage(e.what());
    }
    return data;
}

} // namespace neld::host::pdf
