/*
 * Builds JBIG2 segments as bytes and plays the host that the filter decodes them through. The
 * filter reads segment headers from a stream of parts, opens a byte range over the part last read,
 * and opens a decoder on that range; the decoder's output is whatever the test's script returns.
 * Both kinds of derived stream are BufferStreams, which count themselves in openStreams and delete
 * themselves on Close. Each request is recorded before a planned failure is applied, so failed
 * attempts appear in the records too. The ScriptedHost must outlive the streams it hands out, as
 * they refer back to it.
 */
#include "jbig2/jbig2_fixture.h"

#include <algorithm>
#include <cstring>

#include "neld/entry.h"
#include "neld/host_services.h"

namespace neld::test {

// Highest byte first: 0x00010203 is written as 00 01 02 03.
void PutU32(Bytes& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

void PutU16(Bytes& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// Writes the header and then the data. A statedLength of 0 stands for the real size of data;
// another value is written as given, which lets a test state a length that does not match.
Bytes Segment(uint32_t number, uint8_t type, const std::vector<uint32_t>& referred,
              const Bytes& data, uint32_t statedLength, bool longPageAssociation) {
    Bytes out;
    PutU32(out, number);
    // Bit 0x40 announces a page association of four bytes, so it must agree with the field written
    // further down.
    out.push_back(static_cast<uint8_t>(type | (longPageAssociation ? 0x40 : 0)));
    const auto count = static_cast<uint32_t>(referred.size());
    if (count <= 4) {
        // Up to four references, the count sits in the top three bits of one byte: two references
        // give 0x40.
        out.push_back(static_cast<uint8_t>(count << 5));
    } else {
        PutU32(out, 0xE0000000u | count);
        // The long form needs one bit for each reference and one more, rounded up to bytes: 5
        // references take 1 byte, 8 take 2.
        out.insert(out.end(), (count + 8) >> 3, 0);
    }
    for (uint32_t n : referred) {
        // The width of each reference depends on this segment's own number, not on the number
        // referred to: segment 256 writes one byte, 257 two, and 65537 four.
        if (number <= 256) {
            out.push_back(static_cast<uint8_t>(n));
        } else if (number <= 65536) {
            PutU16(out, static_cast<uint16_t>(n));
        } else {
            PutU32(out, n);
        }
    }
    if (longPageAssociation) {
        PutU32(out, 1);
    } else {
        out.push_back(1);
    }
    PutU32(out, statedLength != 0 ? statedLength : static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes PageInfo(uint32_t width, uint32_t height) {
    Bytes out;
    PutU32(out, width);
    PutU32(out, height);
    PutU32(out, 0);
    PutU32(out, 0);
    out.push_back(1);
    PutU16(out, 0);
    return out;
}

// The fields for size and place fill bytes 0 to 15, the region flags are byte 16, the generic
// flags byte 17, and coded data starts at 18.
Bytes GenericRegionData(uint32_t width, uint32_t height, uint32_t x, uint32_t y,
                        uint8_t genericFlags, const Bytes& coded) {
    Bytes out;
    PutU32(out, width);
    PutU32(out, height);
    PutU32(out, x);
    PutU32(out, y);
    out.push_back(0);
    out.push_back(genericFlags);
    out.insert(out.end(), coded.begin(), coded.end());
    return out;
}

Bytes DictionaryData(uint16_t flags, uint32_t exported, uint32_t created, uint32_t atBytes) {
    Bytes out;
    PutU16(out, flags);
    // The template bytes push the counts back: with atBytes 0 the exported count starts at byte 2,
    // with 8 at byte 10.
    out.insert(out.end(), atBytes, 0);
    PutU32(out, exported);
    PutU32(out, created);
    out.push_back(0x5A); // coded data, the decoder's affair
    return out;
}

// The flags decide the layout. With 0x10 neither optional field is written and the data is 17 + 2
// + 4 + 1 = 24 bytes; with 3 both are, giving 30.
Bytes TextData(uint16_t flags, uint32_t instances) {
    Bytes out;
    for (int i = 0; i < 4; ++i) {
        PutU32(out, 0);
    }
    out.push_back(0);
    PutU16(out, flags);
    if (flags & 1) {
        PutU16(out, 0);
    }
    if ((flags & 2) && !(flags & 0x8000)) {
        PutU32(out, 0);
    }
    PutU32(out, instances);
    out.push_back(0x5A);
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

namespace {

// Moves position within [0, size]; false, with nothing moved, for a place outside.
bool SeekWithin(std::size_t size, uint32_t origin, int32_t offset, std::size_t& position) {
    const int64_t base = origin == SeekStart     ? 0
                         : origin == SeekCurrent ? static_cast<int64_t>(position)
                                                 : static_cast<int64_t>(size);
    // Worked out in 64 bits so that a negative offset shows as a place below zero instead of
    // wrapping. A place equal to size is allowed and means the end.
    const int64_t to = base + offset;
    if (to < 0 || to > static_cast<int64_t>(size)) {
        return false;
    }
    position = static_cast<std::size_t>(to);
    return true;
}

// A stream over bytes of its own: the byte range and the decoder output.
class BufferStream : public host::Stream {
public:
    BufferStream(ScriptedHost& host, Bytes bytes, bool decoder, uint32_t type = 0)
        : host_(host), bytes_(std::move(bytes)), decoder_(decoder), type_(type) {
        // Paired with the decrement in Close, so openStreams returns to its old value once each
        // stream is closed.
        ++host_.openStreams;
    }
    int32_t Read(void* buffer, uint32_t size, uint32_t* count) override {
        if (decoder_) {
            host_.decoderReads.push_back(size);
            if (host_.decoderReadStatus != 0) {
                *count = 0;
                return host_.decoderReadStatus;
            }
        }
        const auto n = std::min<std::size_t>(size, bytes_.size() - position_);
        if (n > 0) {
            std::memcpy(buffer, bytes_.data() + position_, n);
        }
        position_ += n;
        // Keeps the furthest point reached, so seeking back and reading again does not make
        // delivered bytes count as unread.
        read_ = std::max(read_, position_);
        *count = static_cast<uint32_t>(n);
        // A read that ends exactly at the last byte returns 0. The end is reported by a read that
        // asks for more than is left.
        return n < size ? NeldEndOfData : 0;
    }
    int32_t Seek(uint32_t origin, int32_t offset) override {
        return SeekWithin(bytes_.size(), origin, offset, position_) ? 0 : host::StreamFailure;
    }
    int32_t Tell(uint32_t* position) override {
        *position = static_cast<uint32_t>(position_);
        return 0;
    }
    int32_t OpenDerived(uint32_t kind, void* params, uint32_t /*flags*/, HostIO** out) override {
        if (kind != DeriveJbig2Decoder) {
            return host::StreamFailure;
        }
        // The range's whole content goes to the decoder as its segment data, wherever this
        // stream's position stands.
        return host_.OpenDecoder(bytes_, *static_cast<JBIG2DecoderParams*>(params), out);
    }
    int32_t Close() override {
        // Concerns decoder output alone. With 24 bytes of output and 8 delivered, the callback
        // receives bytes 8 to 23.
        if (decoder_ && host_.onUnread && read_ < bytes_.size()) {
            host_.onUnread(
                type_, Bytes(bytes_.begin() + static_cast<std::ptrdiff_t>(read_), bytes_.end()));
        }
        --host_.openStreams;
        // The stream was made with new by OpenRange or OpenDecoder and ends here, so no member may
        // be touched after this line.
        delete this;
        return 0;
    }

private:
    ScriptedHost& host_;
    Bytes bytes_;
    bool decoder_;
    uint32_t type_;
    std::size_t position_ = 0;
    std::size_t read_ = 0; // the furthest byte delivered
};

void RecordError(int32_t status, uint64_t user1, uint64_t /*user2*/) {
    // The first user value is the ScriptedHost, as set by VwSetUser in its constructor.
    reinterpret_cast<ScriptedHost*>(user1)->errors.push_back(status);
}

} // namespace

// Replaces the part and rewinds it, without making it the current one.
void PartStream::SetPart(uint32_t selector, Bytes bytes) {
    parts_[selector] = std::move(bytes);
    positions_[selector] = 0;
}

int32_t PartStream::Read(void* buffer, uint32_t size, uint32_t* count) {
    // On entry count holds the selector of the part to read; on return it holds the bytes
    // delivered. The selector must be taken before anything is written there.
    const uint32_t selector = *count;
    ops.push_back({'r', selector, size});
    // Reads are counted only while a failure is planned, so the count starts when failReadAt is
    // set. Only the read that matches fails; those after it go through.
    if (failReadAt != 0 && ++reads_ == failReadAt) {
        *count = 0;
        return failStatus;
    }
    auto it = parts_.find(selector);
    if (it == parts_.end()) {
        *count = 0;
        return host::StreamFailure;
    }
    // Set once the part is known to exist, so a failed read leaves seeks and tells on the part
    // read before it.
    current_ = selector;
    uint32_t& position = positions_[selector];
    const auto n = std::min<std::size_t>(size, it->second.size() - position);
    if (n > 0) {
        std::memcpy(buffer, it->second.data() + position, n);
    }
    position += static_cast<uint32_t>(n);
    *count = static_cast<uint32_t>(n);
    return n < size ? NeldEndOfData : 0;
}

int32_t PartStream::Seek(uint32_t origin, int32_t offset) {
    ops.push_back({'s', origin, offset});
    if (failSeekAt != 0 && ++seeks_ == failSeekAt) {
        return failStatus;
    }
    // This origin also switches to the image part, whichever part was read last, and measures from
    // its start.
    if (origin == SeekImageData) {
        current_ = SelectImage;
        origin = SeekStart;
    }
    std::size_t position = positions_[current_];
    if (!SeekWithin(parts_[current_].size(), origin, offset, position)) {
        return host::StreamFailure;
    }
    // Stored only after the move succeeded, so a refused seek keeps the old position.
    positions_[current_] = static_cast<uint32_t>(position);
    return 0;
}

int32_t PartStream::Tell(uint32_t* position) {
    ops.push_back({'t', 0, 0});
    if (failTellAt != 0 && ++tells_ == failTellAt) {
        return failStatus;
    }
    *position = positions_[current_];
    return 0;
}

int32_t PartStream::OpenDerived(uint32_t kind, void* params, uint32_t flags, HostIO** out) {
    if (kind == DeriveByteRange && flags == 1) {
        // The range is cut from the part last read, so the filter must have read from the right
        // part before it opens one.
        return host_.OpenRange(CurrentPart(), *static_cast<JBIG2RangeParams*>(params), out);
    }
    return Stream::OpenDerived(kind, params, flags, out);
}

ScriptedHost::ScriptedHost() : proc_(VwAllocProc()), input_(*this) {
    NeldHandle unused = 0;
    VwLocalUp(0, &unused, proc_);
    VwSetSoRtn(RoutineOutReportError, reinterpret_cast<NeldRoutine>(RecordError), proc_);
    // Gives RecordError the way back to this host.
    VwSetUser(reinterpret_cast<uint64_t>(this), 0, proc_);
}

ScriptedHost::~ScriptedHost() {
    VwFreeProc(proc_);
}

host::DerivedKinds ScriptedHost::Kinds() {
    host::DerivedKinds kinds;
    kinds.Register(DeriveKind23, [](host::Stream&, void*, uint32_t, HostIO**) { return 0; });
    // The decoder kind needs no entry here, because decoders are opened on the byte range and
    // BufferStream answers for that itself. The handler keeps this host's address, and its cast
    // throws for a parent that is not a MemoryStream.
    kinds.Register(DeriveByteRange,
                   [this](host::Stream& parent, void* params, uint32_t, HostIO** out) {
                       auto& memory = dynamic_cast<host::MemoryStream&>(parent);
                       return OpenRange(memory.Part(memory.currentSelector()),
                                        *static_cast<JBIG2RangeParams*>(params), out);
                   });
    return kinds;
}

int32_t ScriptedHost::OpenRange(const Bytes& part, const JBIG2RangeParams& params, HostIO** out) {
    ranges.push_back(params);
    // The size already includes this request, so failRangeAt = 1 fails the very first range.
    if (failRangeAt != 0 && ranges.size() == failRangeAt) {
        return host::StreamFailure;
    }
    const uint64_t first = std::min<uint64_t>(params.firstByte, part.size());
    // lastByte is inclusive, and both ends are held to the part: bytes 4 to 20 of a 10-byte part
    // give the 6 bytes 4 to 9. A start past the end gives an empty range.
    const uint64_t end = std::min<uint64_t>(params.lastByte + 1, part.size());
    Bytes bytes(part.begin() + static_cast<std::ptrdiff_t>(first),
                part.begin() + static_cast<std::ptrdiff_t>(std::max(first, end)));
    *out = (new BufferStream(*this, std::move(bytes), false))->io();
    return 0;
}

int32_t ScriptedHost::OpenDecoder(const Bytes& segmentData, const JBIG2DecoderParams& params,
                                  HostIO** out) {
    DecoderOpen open{params, segmentData, {}, {}, {}};
    // The symbols field has two shapes: for type 0 it is one dictionary, for other types a list of
    // pointers to dictionaries.
    if (params.segmentType == 0 && params.symbols != nullptr) {
        CSD* input = static_cast<CSD*>(params.symbols);
        for (uint32_t i = 0; i < input->symbolCount; ++i) {
            open.inputSymbols.push_back(input->symbols[i]);
            // Copied now because the script may change the counts. An empty entry is recorded as
            // 0.
            open.inputReferences.push_back(input->symbols[i] ? input->symbols[i]->referenceCount
                                                             : 0);
        }
    } else if (params.symbols != nullptr) {
        // The list carries no length of its own: dictionaries up to the symbol count.
        auto* const* list = static_cast<CSD* const*>(params.symbols);
        // With a symbol count of 5 and dictionaries of 3 and 2, the total reaches 5 after the
        // second and the walk stops.
        for (uint32_t total = 0; total < params.symbolCount; ++list) {
            open.textDictionaries.push_back(*list);
            total += (*list)->symbolCount;
        }
    }
    decoders.push_back(open);
    // Tested before the script runs, so a refused open makes no symbols that would need giving
    // back.
    if (failDecoderAt != 0 && decoders.size() == failDecoderAt) {
        return host::StreamFailure;
    }
    Bytes output = script_ ? script_(decoders.back()) : Bytes{};
    *out = (new BufferStream(*this, std::move(output), true, params.segmentType))->io();
    return 0;
}

// Copies the page out of the filter's buffer, so it must be called while that buffer is still
// allocated.
Bytes ScriptedHost::Page(uint32_t selector) {
    const Jbig2State& j = proc_->work.jbig2;
    const JBIG2PageState& page = selector == SelectJbig2Mask ? j.jbig2MaskPage : j.jbig2ImagePage;
    const NeldHandle buffer = selector == SelectJbig2Mask ? j.jbig2MaskBuffer : j.jbig2ImageBuffer;
    const auto* bytes = reinterpret_cast<const uint8_t*>(buffer);
    return Bytes(bytes, bytes + static_cast<std::size_t>(page.rowBytes) * page.height);
}

JBIG2Symbol* MakeSymbol(uint32_t width, uint32_t height, const Bytes& rows, uint32_t references) {
    auto* symbol = reinterpret_cast<JBIG2Symbol*>(SYSNativeAlloc(sizeof(JBIG2Symbol)));
    if (symbol == nullptr) {
        return nullptr;
    }
    symbol->width = width;
    symbol->height = height;
    symbol->decoderWord = 0;
    symbol->referenceCount = references;
    // Rows are padded to whole bytes: a width of 9 takes 2 bytes a row, so 9 x 3 needs 6.
    const std::size_t size = static_cast<std::size_t>((width + 7) / 8) * height;
    symbol->bits = SYSNativeAlloc(static_cast<uint32_t>(size));
    if (symbol->bits == 0) {
        // Frees the first block when the second cannot be had, so a failed call leaves nothing
        // allocated.
        SYSNativeFree(reinterpret_cast<NeldHandle>(symbol));
        return nullptr;
    }
    Bytes filled = rows;
    // Brings the rows to the exact size, so short input is filled with zero bits and long input is
    // cut.
    filled.resize(size, 0);
    std::memcpy(reinterpret_cast<void*>(symbol->bits), filled.data(), size);
    return symbol;
}

CSD* MakeDictionary(uint32_t count, uint32_t width, uint32_t height) {
    CSD* csd = JBIG2CreateEmptyCSD(count);
    for (uint32_t i = 0; i < count; ++i) {
        csd->symbols[i] = MakeSymbol(width, height, {});
    }
    return csd;
}

// Copies the pointers as they are and leaves the reference counts alone; the caller must already
// have counted the references it hands over.
Bytes PointerBytes(const std::vector<JBIG2Symbol*>& symbols) {
    Bytes out(symbols.size() * sizeof(JBIG2Symbol*));
    if (!out.empty()) {
        std::memcpy(out.data(), symbols.data(), out.size());
    }
    return out;
}

Bytes InstanceBytes(const std::vector<JBIG2SymbolInstance>& instances) {
    Bytes out(instances.size() * sizeof(JBIG2SymbolInstance));
    if (!out.empty()) {
        std::memcpy(out.data(), instances.data(), out.size());
    }
    return out;
}

} // namespace neld::test
