#include "host/pdf/cached_file_source.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <qpdf/QPDFSystemError.hh>

namespace neld::host::pdf {

std::shared_ptr<CachedFileSource> CachedFileSource::Open(const std::string& path) {
    auto file = ReadOnlyFile::Open(path);
    return file ? std::make_shared<CachedFileSource>(path, std::move(file)) : nullptr;
}

const CachedFileSource::Block& CachedFileSource::BlockAt(qpdf_offset_t offset) {
    const qpdf_offset_t index = offset / static_cast<qpdf_offset_t>(kBlockSize);
    if (latest_ == nullptr || latest_->index != index) {
        auto held = std::find_if(blocks_.begin(), blocks_.end(),
                                 [index](const Block& b) { return b.index == index; });
        if (held == blocks_.end()) {
            held = std::min_element(
                blocks_.begin(), blocks_.end(),
                [](const Block& a, const Block& b) { return a.lastUse < b.lastUse; });
            if (!held->bytes) {
                // Filled by the read: zeroing it first would touch every page twice.
                held->bytes = std::make_unique_for_overwrite<char[]>(kBlockSize);
            }
            held->index = -1;
            const auto start = static_cast<uint64_t>(index) * kBlockSize;
            const ReadOnlyFile::Read read = file_->ReadAt(start, held->bytes.get(), kBlockSize);
            if (read.error != 0) {
                throw QPDFSystemError("read " + name_, read.error);
            }
            held->index = index;
            held->length = read.bytes; // short where the file ends, or was cut short
        }
        latest_ = &*held;
    }
    latest_->lastUse = ++uses_;
    return *latest_;
}

size_t CachedFileSource::read(char* out, size_t length) {
    if (at_ >= size_) {
        last_offset = size_;
        return 0;
    }
    last_offset = at_;
    size_t done = 0;
    while (done < length && at_ < size_) {
        const Block& block = BlockAt(at_);
        const auto within = static_cast<size_t>(at_ % static_cast<qpdf_offset_t>(kBlockSize));
        if (within >= block.length) {
            break; // the file was cut short while it was read
        }
        const size_t n =
            std::min({length - done, block.length - within, static_cast<size_t>(size_ - at_)});
        std::memcpy(out + done, block.bytes.get() + within, n);
        done += n;
        at_ += static_cast<qpdf_offset_t>(n);
    }
    return done;
}

void CachedFileSource::seek(qpdf_offset_t offset, int whence) {
    qpdf_offset_t to = 0;
    switch (whence) {
    case SEEK_SET:
        to = offset;
        break;
    case SEEK_END:
        to = size_ + offset;
        break;
    case SEEK_CUR:
        to = at_ + offset;
        break;
    default:
        throw std::logic_error("invalid argument to seek");
    }
    if (to < 0) {
        throw std::runtime_error(name_ + ": seek before the beginning of the file");
    }
    at_ = to;
}

qpdf_offset_t CachedFileSource::findAndSkipNextEOL() {
    auto isEol = [](char c) { return c == '\r' || c == '\n'; };
    // Finds the first character at or after at_ for which `stop` holds, or the end.
    auto advanceUntil = [&](auto stop) {
        while (at_ < size_) {
            const Block& block = BlockAt(at_);
            const auto within = static_cast<size_t>(at_ % static_cast<qpdf_offset_t>(kBlockSize));
            if (within >= block.length) {
                at_ = size_;
                return;
            }
            const char* begin = block.bytes.get() + within;
            const char* end = block.bytes.get() + block.length;
            const char* found = std::find_if(begin, end, stop);
            at_ += static_cast<qpdf_offset_t>(found - begin);
            if (found != end) {
                return;
            }
        }
        at_ = std::min(at_, size_);
    };
    if (at_ >= size_) {
        last_offset = size_;
        at_ = size_;
        return size_;
    }
    advanceUntil(isEol);
    const qpdf_offset_t eol = at_;
    if (eol < size_) {
        advanceUntil([&](char c) { return !isEol(c); });
    }
    return eol;
}

} // namespace neld::host::pdf
