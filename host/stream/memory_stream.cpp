/*
 * Keeps parts in a map, each with a 32-bit position of its own, and answers host reads, seeks and
 * tells from it. Selectors go through Resolve and Find, so a default part can stand in for a
 * missing one. Read and a successful Seek set the current part, which Tell and relative seeks then
 * use. A part is either a vector of bytes or a PartSource; ReadSource, SkipTo and SeekSource move
 * a sourced part and keep its position in step with the source. Injected faults are checked before
 * a part is looked up, so they leave positions alone.
 */
#include "host/stream/memory_stream.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace neld::host {

MemoryStream::MemoryStream(uint32_t imageSelector)
    : imageSelector_(imageSelector), current_(imageSelector) {}

std::unique_ptr<MemoryStream> MemoryStream::Single(std::span<const uint8_t> bytes) {
    return Single(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// Image selector and default are both 0, so SeekImageData and a read with selector 7, say, reach
// the same part.
std::unique_ptr<MemoryStream> MemoryStream::Single(std::vector<uint8_t>&& bytes) {
    auto stream = std::make_unique<MemoryStream>(0);
    stream->SetPart(0, std::move(bytes));
    stream->SetDefaultPart(0);
    return stream;
}

std::unique_ptr<MemoryStream> MemoryStream::Single(std::unique_ptr<PartSource> source) {
    auto stream = std::make_unique<MemoryStream>(0);
    stream->SetPart(0, std::move(source));
    stream->SetDefaultPart(0);
    return stream;
}

void MemoryStream::SetPart(uint32_t selector, std::span<const uint8_t> bytes) {
    SetPart(selector, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

// A fresh PartState replaces the old one whole: the position returns to 0 and an earlier source is
// destroyed.
void MemoryStream::SetPart(uint32_t selector, std::vector<uint8_t>&& bytes) {
    PartState part;
    part.bytes = std::move(bytes);
    parts_.insert_or_assign(selector, std::move(part));
}

void MemoryStream::SetPart(uint32_t selector, std::unique_ptr<PartSource> source) {
    PartState part;
    part.source = std::move(source);
    parts_.insert_or_assign(selector, std::move(part));
}

// Call counts, logs and pending faults are kept, and so is sourcedSize, since the end of a source
// does not move.
void MemoryStream::Rewind() {
    for (auto& [selector, part] : parts_) {
        part.position = 0;
        if (part.source) {
            part.source->Rewind();
        }
    }
    current_ = imageSelector_;
}

void MemoryStream::SetDefaultPart(uint32_t selector) {
    defaultSelector_ = selector;
}

// Asks for the selector itself and ignores the default part, unlike Part, IsSourced and position,
// which go through Find.
bool MemoryStream::HasPart(uint32_t selector) const {
    return parts_.contains(selector);
}

const std::vector<uint8_t>& MemoryStream::Part(uint32_t selector) {
    PartState* part = Find(selector);
    if (part == nullptr) {
        throw std::out_of_range("memory stream has no part " + std::to_string(selector));
    }
    if (part->source) {
        // Read whole, then held as any other part.
        std::vector<uint8_t> bytes = ReadWhole(*part->source);
        // Checked before the part is changed, because the size must fit the 32-bit position.
        if (bytes.size() > UINT32_MAX) {
            throw std::length_error("a memory stream part is larger than 4 GiB");
        }
        const uint32_t position =
            std::min<uint32_t>(part->position, static_cast<uint32_t>(bytes.size()));
        // Without a source the part takes the held-bytes path in Read and Seek from here on, at
        // the position it had.
        part->source.reset();
        part->sourcedSize.reset();
        part->bytes = std::move(bytes);
        part->position = position;
    }
    return part->bytes;
}

bool MemoryStream::IsSourced(uint32_t selector) const {
    const PartState* part = Find(selector);
    return part != nullptr && part->source != nullptr;
}

uint64_t MemoryStream::HeldBytes(uint32_t selector) const {
    const PartState* part = Find(selector);
    if (part == nullptr) {
        return 0;
    }
    return part->source ? part->source->HeldBytes() : part->bytes.size();
}

std::string MemoryStream::HeldWhat(uint32_t selector) const {
    const PartState* part = Find(selector);
    return part != nullptr && part->source ? part->source->HeldWhat() : std::string();
}

// With the position at 4294967280, room is 15, so a read of 100 asks the source for 15 and the sum
// below cannot wrap.
uint32_t MemoryStream::ReadSource(PartState& part, uint8_t* out, uint32_t size) {
    // Positions are 32-bit: a source never gives a part beyond them.
    const uint32_t room = UINT32_MAX - part.position;
    const auto wanted = std::min(size, room);
    const auto got = static_cast<uint32_t>(part.source->Read(out, wanted));
    part.position += got;
    // A source gives fewer bytes than asked just at its end, so the position is now the size. A
    // read that stops exactly on the last byte does not show this; the next one does, with 0
    // bytes.
    if (got < wanted) {
        part.sourcedSize = part.position;
    }
    return got;
}

// Goes forward by reading into a scratch buffer: from 0 to 40000 takes reads of 16384, 16384 and
// 7232 bytes. A target behind the position changes nothing, so SeekSource rewinds first. At the
// highest 32-bit position ReadSource returns 0, which ends the loop.
uint32_t MemoryStream::SkipTo(PartState& part, uint64_t target) {
    uint8_t scratch[16384];
    while (part.position < target && (!part.sourcedSize || part.position < *part.sourcedSize)) {
        const auto want =
            static_cast<uint32_t>(std::min<uint64_t>(sizeof scratch, target - part.position));
        if (ReadSource(part, scratch, want) < want) {
            break;
        }
    }
    return part.position;
}

bool MemoryStream::SeekSource(PartState& part, uint64_t target) {
    if (const auto size = part.source->Size()) {
        // The limit is tested first because SeekTo takes offsets up to Size(), and the position
        // must fit 32 bits.
        if (target > std::min<uint64_t>(*size, UINT32_MAX)) {
            return false;
        }
        part.source->SeekTo(target);
        part.position = static_cast<uint32_t>(target);
        return true;
    }
    const uint32_t from = part.position;
    if (target < part.position) {
        part.source->Rewind();
        part.position = 0;
    }
    if (SkipTo(part, target) == target) {
        return true;
    }
    // The target lies past the end, and the failed attempt has used up the source. For a 100-byte
    // part at 30 and target 150, SkipTo stops at 100; the source then starts again and is read on
    // to 30.
    part.source->Rewind();
    part.position = 0;
    SkipTo(part, from);
    return false;
}

void MemoryStream::SetInfo(uint32_t item, std::span<const uint8_t> bytes) {
    // The handler owns its copy, so the caller's span need not outlive this call.
    SetInfoHandler(item, [copy = std::vector<uint8_t>(bytes.begin(), bytes.end())](void* out) {
        if (out == nullptr) {
            return StreamFailure;
        }
        // No size comes with the request: `out` must have room for the whole item.
        std::memcpy(out, copy.data(), copy.size());
        return 0;
    });
}

void MemoryStream::SetInfoHandler(uint32_t item, InfoHandler handler) {
    info_.insert_or_assign(item, std::move(handler));
}

// Stored as an absolute call number: after 5 reads, nth 2 gives 7. The counter just rises, so a
// fault strikes once, and a new one replaces the one before.
void MemoryStream::FailRead(uint64_t nth, int32_t status) {
    readFault_ = {nth == 0 ? 0 : readCalls_ + nth, status};
}
void MemoryStream::FailSeek(uint64_t nth, int32_t status) {
    seekFault_ = {nth == 0 ? 0 : seekCalls_ + nth, status};
}
void MemoryStream::FailTell(uint64_t nth, int32_t status) {
    tellFault_ = {nth == 0 ? 0 : tellCalls_ + nth, status};
}

void MemoryStream::ShortReads(uint32_t maxBytes, uint32_t selector) {
    shortReadLimit_ = maxBytes;
    shortReadSelector_ = selector;
}

void MemoryStream::ClearFaults() {
    readFault_ = {};
    seekFault_ = {};
    tellFault_ = {};
    shortReadLimit_ = 0;
}

// A part of its own wins over the default. The result may still have no part, which Find reports
// as null.
uint32_t MemoryStream::Resolve(uint32_t selector) const {
    if (!parts_.contains(selector) && defaultSelector_) {
        return *defaultSelector_;
    }
    return selector;
}

MemoryStream::PartState* MemoryStream::Find(uint32_t selector) {
    auto it = parts_.find(Resolve(selector));
    return it == parts_.end() ? nullptr : &it->second;
}

const MemoryStream::PartState* MemoryStream::Find(uint32_t selector) const {
    auto it = parts_.find(Resolve(selector));
    return it == parts_.end() ? nullptr : &it->second;
}

uint32_t MemoryStream::position(uint32_t selector) const {
    const PartState* part = Find(selector);
    return part == nullptr ? 0 : part->position;
}

int32_t MemoryStream::Read(void* buffer, uint32_t size, uint32_t* count) {
    // The selector must be taken before the count is cleared, since both share *count. Clearing it
    // now makes the failing returns report 0 bytes.
    const uint32_t selector = *count;
    *count = 0;
    ReadCall scratch{selector, size, 0, 0};
    // `call` is the log entry itself or a throwaway, so the return paths can fill in the status
    // either way.
    ReadCall& call = keepLog_ ? reads_.emplace_back(scratch) : scratch;
    if (readFault_.Hits(++readCalls_)) {
        return call.status = readFault_.status;
    }
    PartState* part = Find(selector);
    if (part == nullptr || (buffer == nullptr && size != 0)) {
        return call.status = StreamFailure;
    }
    current_ = Resolve(selector);

    uint32_t wanted = size;
    // The limit is matched against the selector the caller gave, not the resolved one. Lowering
    // `wanted` keeps a shortened read successful: with limit 100 and size 300, 100 delivered bytes
    // fill it and the status is 0.
    const bool shortened = shortReadLimit_ != 0 &&
                           (shortReadSelector_ == 0 || shortReadSelector_ == selector) &&
                           wanted > shortReadLimit_;
    if (shortened) {
        wanted = shortReadLimit_;
    }
    uint32_t delivered = 0;
    if (part->source) {
        // A source that fails (damaged data, no memory) fails the read; what it gave before
        // stays delivered.
        try {
            delivered = ReadSource(*part, static_cast<uint8_t*>(buffer), wanted);
        } catch (...) {
            return call.status = StreamFailure;
        }
    } else {
        const std::size_t left =
            part->bytes.size() - std::min<std::size_t>(part->position, part->bytes.size());
        delivered = static_cast<uint32_t>(std::min<std::size_t>(wanted, left));
        // `buffer` may be null when size is 0, and memcpy must not be given a null pointer.
        if (delivered != 0) {
            std::memcpy(buffer, part->bytes.data() + part->position, delivered);
        }
        part->position += delivered;
    }
    *count = call.delivered = delivered;
    // The end of the part shows as 0xFFF7 when it keeps a read from being filled.
    const bool ended = delivered < wanted;
    // With 2 bytes left, a read of 5 delivers 2 and reports the end; a read of 2 returns 0, and
    // the next one reports the end with 0 bytes.
    return call.status = ended ? static_cast<int32_t>(NeldEndOfData) : 0;
}

int32_t MemoryStream::Seek(uint32_t origin, int32_t offset) {
    SeekCall scratch{origin, offset, 0};
    SeekCall& call = keepLog_ ? seeks_.emplace_back(scratch) : scratch;
    if (seekFault_.Hits(++seekCalls_)) {
        return call.status = seekFault_.status;
    }
    const uint32_t target = origin == SeekImageData ? imageSelector_ : current_;
    PartState* part = Find(target);
    if (part == nullptr) {
        return call.status = StreamFailure;
    }
    // Finding the end of a source without a size moves the position, so the old one is kept for a
    // seek that then fails.
    const uint32_t from = part->position;
    int64_t base = 0;
    switch (origin) {
    case SeekStart:
    case SeekImageData:
        base = 0;
        break;
    case SeekCurrent:
        base = part->position;
        break;
    case SeekEnd:
        if (part->source) {
            if (const auto size = part->source->Size()) {
                base = static_cast<int64_t>(std::min<uint64_t>(*size, UINT32_MAX));
            } else {
                try {
                    SkipTo(*part, UINT32_MAX);
                } catch (...) {
                    return call.status = StreamFailure;
                }
                base = part->position;
            }
        } else {
            base = static_cast<int64_t>(part->bytes.size());
        }
        break;
    default:
        return call.status = StreamFailure;
    }
    // Worked out in 64 bits, so a negative result shows as such: offset -20 from the end of 100
    // bytes gives 80, and -120 gives -20, which is refused.
    const int64_t position = base + offset;
    if (part->source) {
        // A seek that fails leaves the position where it was, as for held bytes.
        try {
            if (position < 0 || !SeekSource(*part, static_cast<uint64_t>(position))) {
                SeekSource(*part, from);
                return call.status = StreamFailure;
            }
        } catch (...) {
            return call.status = StreamFailure;
        }
        current_ = Resolve(target);
        return 0;
    }
    // A position equal to the size is allowed; a read from there delivers nothing and reports the
    // end.
    if (position < 0 || position > static_cast<int64_t>(part->bytes.size())) {
        return call.status = StreamFailure;
    }
    part->position = static_cast<uint32_t>(position);
    // Set after the checks, so a failed SeekImageData does not change the current part.
    current_ = Resolve(target);
    return 0;
}

int32_t MemoryStream::Tell(uint32_t* position) {
    if (tellFault_.Hits(++tellCalls_)) {
        return tellFault_.status;
    }
    const PartState* part = Find(current_);
    if (part == nullptr || position == nullptr) {
        return StreamFailure;
    }
    *position = part->position;
    return 0;
}

int32_t MemoryStream::GetInfo(uint32_t item, void* out) {
    if (keepLog_) {
        // Logged before the lookup, so items without an answer appear too.
        infoAsked_.push_back(item);
    }
    auto it = info_.find(item);
    if (it == info_.end()) {
        return StreamFailure;
    }
    return it->second(out);
}

// Logged after the call so that the status is known. The entry keeps the `params` pointer, not
// what it points to.
int32_t MemoryStream::OpenDerived(uint32_t kind, void* params, uint32_t flags, HostIO** out) {
    const int32_t status = Stream::OpenDerived(kind, params, flags, out);
    if (keepLog_) {
        derivedOpens_.push_back({kind, params, flags, status});
    }
    return status;
}

int32_t MemoryStream::Close() {
    ++closes_;
    if (deleteOnClose_) {
        // Needs a stream made with new that no unique_ptr still owns. No member may be touched
        // after this.
        delete this;
    }
    return 0;
}

} // namespace neld::host
