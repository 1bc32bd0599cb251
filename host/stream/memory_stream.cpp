#include "host/stream/memory_stream.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace neld::host {

MemoryStream::MemoryStream(uint32_t imageSelector)
    : imageSelector_(imageSelector), current_(imageSelector) {}

std::unique_ptr<MemoryStream> MemoryStream::Single(std::span<const uint8_t> bytes) {
    auto stream = std::make_unique<MemoryStream>(0);
    stream->SetPart(0, bytes);
    stream->SetDefaultPart(0);
    return stream;
}

void MemoryStream::SetPart(uint32_t selector, std::span<const uint8_t> bytes) {
    SetPart(selector, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

void MemoryStream::SetPart(uint32_t selector, std::vector<uint8_t>&& bytes) {
    parts_.insert_or_assign(selector, PartState{std::move(bytes), 0});
}

void MemoryStream::Rewind() {
    for (auto& [selector, part] : parts_) {
        part.position = 0;
    }
    current_ = imageSelector_;
}

void MemoryStream::SetDefaultPart(uint32_t selector) {
    defaultSelector_ = selector;
}

bool MemoryStream::HasPart(uint32_t selector) const {
    return parts_.contains(selector);
}

const std::vector<uint8_t>& MemoryStream::Part(uint32_t selector) const {
    const PartState* part = Find(selector);
    if (part == nullptr) {
        throw std::out_of_range("memory stream has no part " + std::to_string(selector));
    }
    return part->bytes;
}

void MemoryStream::SetInfo(uint32_t item, std::span<const uint8_t> bytes) {
    SetInfoHandler(item, [copy = std::vector<uint8_t>(bytes.begin(), bytes.end())](void* out) {
        if (out == nullptr) {
            return StreamFailure;
        }
        std::memcpy(out, copy.data(), copy.size());
        return 0;
    });
}

void MemoryStream::SetInfoHandler(uint32_t item, InfoHandler handler) {
    info_.insert_or_assign(item, std::move(handler));
}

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
    const uint32_t selector = *count;
    *count = 0;
    ReadCall scratch{selector, size, 0, 0};
    ReadCall& call = keepLog_ ? reads_.emplace_back(scratch) : scratch;
    if (readFault_.Hits(++readCalls_)) {
        return call.status = readFault_.status;
    }
    PartState* part = Find(selector);
    if (part == nullptr || (buffer == nullptr && size != 0)) {
        return call.status = StreamFailure;
    }
    current_ = Resolve(selector);

    const std::size_t left =
        part->bytes.size() - std::min<std::size_t>(part->position, part->bytes.size());
    uint32_t wanted = size;
    const bool shortened = shortReadLimit_ != 0 &&
                           (shortReadSelector_ == 0 || shortReadSelector_ == selector) &&
                           wanted > shortReadLimit_;
    if (shortened) {
        wanted = shortReadLimit_;
    }
    const auto delivered = static_cast<uint32_t>(std::min<std::size_t>(wanted, left));
    if (delivered != 0) {
        std::memcpy(buffer, part->bytes.data() + part->position, delivered);
    }
    part->position += delivered;
    *count = call.delivered = delivered;
    // The end of the part shows as 0xFFF7 when it keeps a read from being filled.
    const bool ended = delivered < wanted;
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
        base = static_cast<int64_t>(part->bytes.size());
        break;
    default:
        return call.status = StreamFailure;
    }
    const int64_t position = base + offset;
    if (position < 0 || position > static_cast<int64_t>(part->bytes.size())) {
        return call.status = StreamFailure;
    }
    part->position = static_cast<uint32_t>(position);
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
        infoAsked_.push_back(item);
    }
    auto it = info_.find(item);
    if (it == info_.end()) {
        return StreamFailure;
    }
    return it->second(out);
}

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
        delete this;
    }
    return 0;
}

} // namespace neld::host
