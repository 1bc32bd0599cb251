#include "host/t88/decoder_stream.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "host/stream/memory_stream.h"
#include "host/t88/file_reader.h"
#include "host/t88/segments.h"
#include "neld/host_services.h"

namespace neld::host::t88 {

namespace {
thread_local RegionFailureCapture* currentCapture = nullptr;
} // namespace

RegionFailureCapture::RegionFailureCapture() : outer_(currentCapture) {
    currentCapture = this;
}

RegionFailureCapture::~RegionFailureCapture() {
    currentCapture = outer_;
}

RegionFailureCapture* RegionFailureCapture::Current() {
    return currentCapture;
}

JBIG2Symbol* NewSymbol(uint32_t width, uint32_t height, const uint8_t* rows) {
    const uint64_t size = uint64_t{RowBytes(width)} * height;
    if (size > 0xFFFFFFFFu) {
        return nullptr;
    }
    auto* symbol = reinterpret_cast<JBIG2Symbol*>(SYSNativeAlloc(sizeof(JBIG2Symbol)));
    if (symbol == nullptr) {
        return nullptr;
    }
    // A block of at least one byte, so that an empty symbol still has rows to free.
    const NeldHandle bits = SYSNativeAlloc(static_cast<uint32_t>(std::max<uint64_t>(size, 1)));
    if (bits == 0) {
        SYSNativeFree(reinterpret_cast<NeldHandle>(symbol));
        return nullptr;
    }
    if (size != 0) {
        std::memcpy(reinterpret_cast<void*>(bits), rows, size);
    }
    symbol->width = width;
    symbol->height = height;
    symbol->decoderWord = 0;
    symbol->referenceCount = 1;
    symbol->bits = bits;
    return symbol;
}

void ReleaseSymbol(JBIG2Symbol* symbol) {
    if (symbol == nullptr) {
        return;
    }
    if (symbol->referenceCount > 1) {
        --symbol->referenceCount;
        return;
    }
    SYSNativeFree(symbol->bits);
    SYSNativeFree(reinterpret_cast<NeldHandle>(symbol));
}

namespace {

// Keeps the reason a region decoder gives for failing, for a host that names it.
void KeepFailure(const DecodeError& e) {
    if (RegionFailureCapture* capture = RegionFailureCapture::Current()) {
        capture->Keep(e.what());
    }
}

// A stream of a known length read from a position of its own, which seeks with origins 0, 1
// and 2 within [0, length]; a target outside fails and changes nothing.
class PositionedStream : public Stream {
public:
    int32_t Seek(uint32_t origin, int32_t offset) final {
        int64_t base = 0;
        if (origin == SeekCurrent) {
            base = static_cast<int64_t>(position_);
        } else if (origin == SeekEnd) {
            base = static_cast<int64_t>(length());
        } else if (origin != SeekStart) {
            return StreamFailure;
        }
        const int64_t target = base + offset;
        if (target < 0 || target > static_cast<int64_t>(length())) {
            return StreamFailure;
        }
        position_ = static_cast<uint64_t>(target);
        return 0;
    }

    int32_t Tell(uint32_t* position) final {
        *position = static_cast<uint32_t>(position_);
        return 0;
    }

protected:
    virtual uint64_t length() const = 0;

    uint64_t position_ = 0;
};

// The decisions that the region decoders over `source` spend between them: the filter opens
// a decoder for each segment, so the budget is kept with the stream the segments come from.
// A stream that is not one of ours gives each segment a budget of its own.
DecisionBudget& BudgetOf(Stream* source, DecisionBudget& own) {
    if (source == nullptr) {
        return own;
    }
    std::any& state = source->derivedState();
    if (!state.has_value()) {
        state.emplace<DecisionBudget>();
    }
    auto* budget = std::any_cast<DecisionBudget>(&state);
    return budget != nullptr ? *budget : own;
}

// Reads [first, last] of the parent's current part. The parent's own position is left as it
// was: a memory stream's part is read in place, any other stream is sought and sought back.
class RangeStream : public PositionedStream {
public:
    RangeStream(HostIO* source, uint64_t first, uint64_t last)
        : source_(source), first_(first), length_(last >= first ? last - first + 1 : 0),
          budget_(BudgetOf(Stream::FromIO(source), ownBudget_)) {
        if (Stream* s = Stream::FromIO(source)) {
            memory_ = dynamic_cast<MemoryStream*>(s);
        }
    }

    // What the decoder of this segment spends from.
    DecisionBudget& budget() { return budget_; }

    int32_t Read(void* buffer, uint32_t size, uint32_t* count) override {
        *count = 0;
        const uint64_t left = length_ - std::min(length_, position_);
        const auto wanted = static_cast<uint32_t>(std::min<uint64_t>(size, left));
        uint32_t delivered = 0;
        if (memory_ != nullptr) {
            if (!memory_->HasPart(memory_->currentSelector())) {
                return StreamFailure;
            }
            const std::vector<uint8_t>& part = memory_->Part(memory_->currentSelector());
            const uint64_t at = first_ + position_;
            const uint64_t available = part.size() - std::min<uint64_t>(part.size(), at);
            delivered = static_cast<uint32_t>(std::min<uint64_t>(wanted, available));
            if (delivered != 0) {
                std::memcpy(buffer, part.data() + at, delivered);
            }
        } else if (wanted != 0) {
            const int32_t status = ReadFromSource(buffer, wanted, delivered);
            if (status != 0 && status != NeldEndOfData) {
                return status;
            }
        }
        position_ += delivered;
        *count = delivered;
        return delivered < size ? NeldEndOfData : 0;
    }

private:
    uint64_t length() const override { return length_; }

    int32_t ReadFromSource(void* buffer, uint32_t wanted, uint32_t& delivered) {
        uint32_t saved = 0;
        int32_t status = source_->tell(source_, &saved);
        if (status != 0) {
            return status;
        }
        const uint64_t at = first_ + position_;
        if (at > 0x7FFFFFFF) {
            return StreamFailure;
        }
        status = source_->seek(source_, SeekStart, static_cast<int32_t>(at));
        if (status != 0) {
            return status;
        }
        uint32_t count = SelectImage;
        status = source_->read(source_, buffer, wanted, &count);
        delivered = status == 0 || status == NeldEndOfData ? std::min(count, wanted) : 0;
        const int32_t back = source_->seek(source_, SeekStart, static_cast<int32_t>(saved));
        return status != 0 ? status : back;
    }

    HostIO* source_;
    MemoryStream* memory_ = nullptr;
    uint64_t first_;
    uint64_t length_;
    DecisionBudget ownBudget_;
    DecisionBudget& budget_;
};

// Serves the decoded result from memory. The symbol references the result carries pass to
// the reader with the bytes that hold them; those never read are given back at close.
class DecoderStream : public PositionedStream {
public:
    ~DecoderStream() override {
        for (std::size_t i = 0; i < symbols_.size(); ++i) {
            if ((i + 1) * unit_ > delivered_ || unit_ == 0) {
                ReleaseSymbol(symbols_[i]);
            }
        }
    }

    int32_t Read(void* buffer, uint32_t size, uint32_t* count) override {
        const uint64_t left = bytes_.size() - std::min<uint64_t>(bytes_.size(), position_);
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(size, left));
        if (n != 0) {
            std::memcpy(buffer, bytes_.data() + position_, n);
        }
        position_ += n;
        delivered_ = std::max(delivered_, position_);
        *count = n;
        return n < size ? NeldEndOfData : 0;
    }

    // Decodes the segment; 0 or a failure status.
    int32_t Decode(const JBIG2DecoderParams& params, std::span<const uint8_t> data,
                   DecisionBudget& budget) {
        budget_ = &budget;
        try {
            switch (params.segmentType) {
            case SymbolDictionary:
                return DecodeDictionary(static_cast<CSD*>(params.symbols), data);
            case IntermediateTextRegion:
            case ImmediateTextRegion:
            case ImmediateLosslessTextRegion:
                return DecodeText(static_cast<CSD**>(params.symbols), params.symbolCount, data);
            default:
                return NeldErrData;
            }
        } catch (const DecodeError& e) {
            KeepFailure(e);
            return NeldErrData;
        } catch (const std::bad_alloc&) {
            return NeldErrMemory;
        }
    }

private:
    uint64_t length() const override { return bytes_.size(); }

    static BitmapView ViewOf(const JBIG2Symbol* symbol) {
        if (symbol == nullptr) {
            return {};
        }
        return {symbol->width, symbol->height, RowBytes(symbol->width),
                reinterpret_cast<const uint8_t*>(symbol->bits)};
    }

    static std::vector<BitmapView> ViewsOf(const std::vector<JBIG2Symbol*>& symbols) {
        std::vector<BitmapView> views;
        views.reserve(symbols.size());
        for (const JBIG2Symbol* s : symbols) {
            views.push_back(ViewOf(s));
        }
        return views;
    }

    // Takes a symbol's pointer into the output; false when memory ran out.
    bool Emit(JBIG2Symbol* symbol, const void* record, std::size_t size) {
        if (symbol == nullptr) {
            return false;
        }
        symbols_.push_back(symbol);
        const auto* p = static_cast<const uint8_t*>(record);
        bytes_.insert(bytes_.end(), p, p + size);
        return true;
    }

    int32_t DecodeDictionary(CSD* input, std::span<const uint8_t> data) {
        std::vector<JBIG2Symbol*> inputs;
        if (input != nullptr && input->symbols != nullptr) {
            inputs.assign(input->symbols, input->symbols + input->symbolCount);
        }
        const SymbolDictionaryResult result =
            DecodeSymbolDictionarySegment(data, ViewsOf(inputs), {}, nullptr, budget_);
        unit_ = sizeof(JBIG2Symbol*);
        bytes_.reserve(result.exported.size() * unit_);
        symbols_.reserve(result.exported.size());
        for (uint32_t index : result.exported) {
            JBIG2Symbol* symbol = nullptr;
            if (index < inputs.size()) {
                symbol = inputs[index];
                if (symbol == nullptr) {
                    // An empty entry exported: an empty symbol of our own stands for it.
                    symbol = NewSymbol(0, 0, nullptr);
                } else {
                    ++symbol->referenceCount;
                }
            } else {
                const Bitmap& b = result.newSymbols[index - inputs.size()];
                symbol = NewSymbol(b.width(), b.height(), b.bytes().data());
            }
            if (!Emit(symbol, &symbol, sizeof symbol)) {
                return NeldErrMemory;
            }
        }
        return 0;
    }

    int32_t DecodeText(CSD** dictionaries, uint32_t symbolCount, std::span<const uint8_t> data) {
        // The array holds no count of its own: dictionaries are taken until their symbols
        // make up the count the filter gives.
        std::vector<JBIG2Symbol*> symbols;
        for (std::size_t d = 0; dictionaries != nullptr && symbols.size() < symbolCount; ++d) {
            const CSD* csd = dictionaries[d];
            if (csd == nullptr) {
                break;
            }
            const uint32_t take = std::min<uint32_t>(
                csd->symbolCount, symbolCount - static_cast<uint32_t>(symbols.size()));
            if (csd->symbols == nullptr && take != 0) {
                break;
            }
            symbols.insert(symbols.end(), csd->symbols, csd->symbols + take);
        }
        const TextRegionSegment segment =
            DecodeTextRegionSegment(data, ViewsOf(symbols), false, {}, budget_);
        const bool transposed = (segment.flags & 0x40) != 0;
        // The filter places instances on the page: S and T move by the region's location.
        const int64_t sOffset = transposed ? segment.info.y : segment.info.x;
        const int64_t tOffset = transposed ? segment.info.x : segment.info.y;
        unit_ = sizeof(JBIG2SymbolInstance);
        bytes_.reserve(segment.result.instances.size() * unit_);
        symbols_.reserve(segment.result.instances.size());
        for (const TextInstance& instance : segment.result.instances) {
            JBIG2SymbolInstance record{};
            const int64_t s = instance.s + sOffset;
            const int64_t t = instance.t + tOffset;
            if (s < INT32_MIN || s > INT32_MAX || t < INT32_MIN || t > INT32_MAX) {
                throw DecodeError("a symbol is placed beyond the reach of the page's coordinates");
            }
            record.s = static_cast<int32_t>(s);
            record.t = static_cast<int32_t>(t);
            std::memcpy(record.decoderBytes, &instance.id, sizeof instance.id);
            if (instance.refined != TextInstance::kNotRefined) {
                const Bitmap& refined = segment.result.refined[instance.refined];
                record.symbol =
                    NewSymbol(refined.width(), refined.height(), refined.bytes().data());
                record.decoderBytes[4] = 1;
            } else {
                record.symbol = symbols[instance.id];
                if (record.symbol == nullptr) {
                    throw DecodeError("a text region places a symbol its dictionary lacks");
                }
                ++record.symbol->referenceCount;
            }
            if (!Emit(record.symbol, &record, sizeof record)) {
                return NeldErrMemory;
            }
        }
        return 0;
    }

    DecisionBudget* budget_ = nullptr;
    std::vector<uint8_t> bytes_;
    uint64_t delivered_ = 0;
    // One symbol per output unit of unit_ bytes, in output order.
    std::vector<JBIG2Symbol*> symbols_;
    std::size_t unit_ = 0;
};

// Serves a generic region's rows, each decoded when the reader reaches it, so that the filter,
// which composes them into its page as it reads, never has the region whole beside the page.
// A reader that goes back starts the decoding again from the region's first row.
class GenericRegionStream : public PositionedStream {
public:
    // Reads the region's fields at once: a region that cannot be decoded at all fails the open.
    GenericRegionStream(std::vector<uint8_t> data, DecisionBudget* budget)
        : data_(std::move(data)), budget_(budget != nullptr ? budget : &ownBudget_) {
        Restart();
        length_ = uint64_t{stride_} * rows_->info().height;
    }

    int32_t Read(void* buffer, uint32_t size, uint32_t* count) override {
        *count = 0;
        auto* out = static_cast<uint8_t*>(buffer);
        uint32_t n = 0;
        try {
            while (n < size && position_ < length_) {
                const uint64_t y = position_ / stride_;
                const uint64_t offset = position_ % stride_;
                if (const int32_t status = MoveTo(y); status != 0) {
                    *count = n;
                    return status;
                }
                const auto take =
                    static_cast<uint32_t>(std::min<uint64_t>(size - n, stride_ - offset));
                std::memcpy(out + n, row_ + offset, take);
                n += take;
                position_ += take;
            }
        } catch (const DecodeError& e) {
            KeepFailure(e);
            failed_ = NeldErrData;
        } catch (const std::bad_alloc&) {
            failed_ = NeldErrMemory;
        }
        *count = n;
        if (failed_ != 0) {
            return failed_;
        }
        return n < size ? NeldEndOfData : 0;
    }

private:
    uint64_t length() const override { return length_; }

    void Restart() {
        rows_.reset();
        rows_.emplace(data_, *budget_);
        stride_ = rows_->rows().stride();
        next_ = 0;
        row_ = nullptr;
    }

    // Makes row_ row y of the region.
    int32_t MoveTo(uint64_t y) {
        if (failed_ != 0) {
            return failed_;
        }
        if (row_ != nullptr && y + 1 == next_) {
            return 0;
        }
        if (y < next_) {
            Restart();
        }
        while (next_ <= y) {
            row_ = rows_->rows().Next();
            ++next_;
        }
        return 0;
    }

    std::vector<uint8_t> data_;
    DecisionBudget ownBudget_;
    DecisionBudget* budget_;
    std::optional<GenericRegionSegmentRows> rows_;
    uint32_t stride_ = 0;
    uint64_t length_ = 0;
    uint64_t next_ = 0;            // the row the reader gives next
    const uint8_t* row_ = nullptr; // row next_ - 1
    int32_t failed_ = 0;
};

int32_t OpenRange(Stream&, void* params, uint32_t, HostIO** out) {
    const auto* p = static_cast<const JBIG2RangeParams*>(params);
    if (p == nullptr || p->source == nullptr || out == nullptr) {
        return StreamFailure;
    }
    auto* stream = new (std::nothrow) RangeStream(p->source, p->firstByte, p->lastByte);
    if (stream == nullptr) {
        return NeldErrMemory;
    }
    *out = stream->io();
    return 0;
}

int32_t OpenDecoder(Stream&, void* params, uint32_t, HostIO** out) {
    const auto* p = static_cast<const JBIG2DecoderParams*>(params);
    if (p == nullptr || p->source == nullptr || out == nullptr) {
        return StreamFailure;
    }
    try {
        // The whole segment is read first: the procedures work on its bytes in memory.
        std::vector<uint8_t> data;
        uint8_t chunk[4096];
        for (;;) {
            uint32_t count = 0;
            const int32_t status = p->source->read(p->source, chunk, sizeof chunk, &count);
            if (status != 0 && status != NeldEndOfData) {
                return status;
            }
            data.insert(data.end(), chunk, chunk + std::min<uint32_t>(count, sizeof chunk));
            if (status == NeldEndOfData || count == 0) {
                break;
            }
        }
        // The segment's bytes come through a range stream, which holds the budget of the page.
        DecisionBudget own;
        auto* range = dynamic_cast<RangeStream*>(Stream::FromIO(p->source));
        switch (p->segmentType) {
        case IntermediateGenericRegion:
        case ImmediateGenericRegion:
        case ImmediateLosslessGenericRegion:
            try {
                auto rows = std::make_unique<GenericRegionStream>(
                    std::move(data), range != nullptr ? &range->budget() : nullptr);
                *out = rows.release()->io();
                return 0;
            } catch (const DecodeError& e) {
                KeepFailure(e);
                return NeldErrData;
            }
        default:
            break;
        }
        auto stream = std::make_unique<DecoderStream>();
        const int32_t status = stream->Decode(*p, data, range != nullptr ? range->budget() : own);
        if (status != 0) {
            return status;
        }
        *out = stream.release()->io();
        return 0;
    } catch (const std::bad_alloc&) {
        return NeldErrMemory;
    }
}

} // namespace

void RegisterJbig2Kinds(DerivedKinds& kinds) {
    kinds.Register(DeriveByteRange, OpenRange);
    kinds.Register(DeriveJbig2Decoder, OpenDecoder);
}

} // namespace neld::host::t88
