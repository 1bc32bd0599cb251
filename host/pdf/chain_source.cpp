#include "host/pdf/chain_source.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_RunLength.hh>

#include "host/image/errors.h"
#include "host/pdf/text_decoders.h"

namespace neld::host::pdf {
namespace {

// The raw bytes go in this much at a time: small enough that what one piece decodes to (at
// most some hundreds of KiB, for LZW or Flate at their highest ratio) stays bounded.
constexpr size_t kInputPiece = 256;
constexpr uint64_t kPendingMost = uint64_t{1} << 20;
// What a Flate step holds: qpdf's output buffer, zlib's window and state.
constexpr uint64_t kFlateState = 65536 + (uint64_t{1} << 15) + 8192;

// Thrown by the collector once the image has all it reads. It is no std::exception, so that
// the pipelines it passes through take it for no damage of theirs.
struct ChainComplete {};

} // namespace

class ChainSource::Collector final : public Pipeline {
public:
    explicit Collector(ChainSource& owner) : Pipeline("neld-chain", nullptr), owner_(owner) {}
    void write(unsigned char const* data, size_t length) override {
        const size_t room = owner_.limit_ - owner_.collected_;
        const size_t n = std::min(length, room);
        owner_.pending_.insert(owner_.pending_.end(), data, data + n);
        owner_.collected_ += n;
        if (length > room) {
            throw ChainComplete{};
        }
    }
    void finish() override {}

private:
    ChainSource& owner_;
};

ChainSource::ChainSource(std::unique_ptr<host::PartSource> raw, std::vector<ChainStep> steps,
                         size_t limit, std::shared_ptr<InflateReport> report)
    : raw_(std::move(raw)), steps_(std::move(steps)), limit_(limit), report_(std::move(report)),
      input_(kInputPiece) {
    Build();
}

ChainSource::~ChainSource() = default;

void ChainSource::Build() {
    stages_.clear();
    collector_ = std::make_unique<Collector>(*this);
    // Built from the end of the chain, each writing to the one after it; stored first to last.
    std::vector<std::unique_ptr<Pipeline>> built;
    Pipeline* to = collector_.get();
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
        std::unique_ptr<Pipeline> stage;
        switch (step->kind) {
        case ChainStep::Flate:
            // qpdf's name for its Flate stage, which its reasons carry.
            stage = std::make_unique<Pl_Flate>("stream inflate", to, Pl_Flate::a_inflate);
            break;
        case ChainStep::Lzw:
            stage = std::make_unique<LzwDecoder>(to, step->earlyChange);
            break;
        case ChainStep::AsciiHex:
            stage = std::make_unique<AsciiHexDecoder>(to);
            break;
        case ChainStep::Ascii85:
            stage = std::make_unique<Ascii85Decoder>(to);
            break;
        case ChainStep::RunLength:
            stage = std::make_unique<Pl_RunLength>("runlength", to, Pl_RunLength::a_decode);
            break;
        }
        to = stage.get();
        built.push_back(std::move(stage));
    }
    std::reverse(built.begin(), built.end());
    stages_ = std::move(built);
}

void ChainSource::Rewind() {
    raw_->Rewind();
    pending_.clear();
    taken_ = 0;
    collected_ = 0;
    ended_ = false;
    Build();
}

uint64_t ChainSource::HeldBytes() const {
    uint64_t held = raw_->HeldBytes() + input_.capacity() +
                    std::max<uint64_t>(pending_.capacity(), kPendingMost);
    for (const ChainStep& step : steps_) {
        held += step.kind == ChainStep::Flate ? kFlateState
                : step.kind == ChainStep::Lzw ? LzwDecoder::kHeldBytes
                                              : 0;
    }
    return held;
}

void ChainSource::Feed() {
    try {
        const size_t n = raw_->Read(input_.data(), input_.size());
        if (n == 0) {
            ended_ = true;
            stages_.front()->finish();
        } else {
            stages_.front()->write(input_.data(), n);
        }
    } catch (ChainComplete&) {
        ended_ = true;
    } catch (ImageError&) {
        ended_ = true;
        throw;
    } catch (std::bad_alloc&) {
        ended_ = true;
        throw;
    } catch (std::exception& e) {
        ended_ = true;
        // The words the whole decode gives for the same damage.
        report_->failure = std::string("its data cannot be decoded: ") + e.what();
        throw ImageError(report_->failure);
    }
}

size_t ChainSource::Read(uint8_t* out, size_t size) {
    size_t done = 0;
    while (done < size) {
        if (taken_ == pending_.size()) {
            pending_.clear();
            taken_ = 0;
            if (ended_) {
                break;
            }
            Feed();
            continue;
        }
        const size_t n = std::min(size - done, pending_.size() - taken_);
        std::memcpy(out + done, pending_.data() + taken_, n);
        taken_ += n;
        done += n;
    }
    return done;
}

} // namespace neld::host::pdf
