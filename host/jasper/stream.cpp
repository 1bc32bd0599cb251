// JasPer read streams: a buffer filled through the stream's operations table, which the caller
// may replace after opening.
#include "host/jasper/image_data.h"
#include "host/jasper/messages.h"

#include <jasper/jasper.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A stream bound to no file delivers nothing until its operations are replaced.
int UnboundRead(jas_stream_obj_t*, char*, unsigned) {
    return 0;
}
int UnboundWrite(jas_stream_obj_t*, const char*, unsigned) {
    return 0;
}
long UnboundSeek(jas_stream_obj_t*, long, int) {
    return -1;
}
int UnboundClose(jas_stream_obj_t* obj) {
    jas_free(obj);
    return 0;
}
constexpr jas_stream_ops_t unboundOps{UnboundRead, UnboundWrite, UnboundSeek, UnboundClose};

std::atomic<const jas_stream_ops_t*> registeredOps{nullptr};
std::atomic<const jas_zarnex_create_stream_t*> registeredCallbacks{nullptr};

// The most one direct read asks of the operations: below the 16-bit limit of a host read, a
// multiple of the page size.
constexpr size_t kDirectPiece = 60 * 1024;

// Refills an empty buffer with one call of the read operation; false at the end or on error.
bool Fill(jas_stream_t* stream) {
    if (stream->flags_ & (JAS_STREAM_EOF | JAS_STREAM_ERR)) {
        return false;
    }
    stream->ptr_ = stream->bufstart_;
    const int got = stream->ops_->read_(stream->obj_, reinterpret_cast<char*>(stream->bufstart_),
                                        static_cast<unsigned>(stream->bufsize_));
    if (got <= 0) {
        stream->cnt_ = 0;
        stream->flags_ |= got < 0 ? JAS_STREAM_ERR : JAS_STREAM_EOF;
        return false;
    }
    stream->cnt_ = got;
    return true;
}

} // namespace

extern "C" int jas_init(const jas_stream_ops_t* ops, const jas_zarnex_create_stream_t* callbacks) {
    registeredOps = ops;
    registeredCallbacks = callbacks;
    return 0;
}

extern "C" const jas_stream_ops_t* jas_zarnex_stream_ops(void) {
    return registeredOps;
}

extern "C" const jas_zarnex_create_stream_t* jas_zarnex_create_callbacks(void) {
    return registeredCallbacks;
}

extern "C" jas_stream_t* jas_zarnex_stream_fopen(const char* mode) {
    if (!mode || mode[0] != 'r' || std::strchr(mode, '+') || std::strchr(mode, 'w')) {
        return nullptr;
    }
    auto* stream = static_cast<jas_stream_t*>(std::calloc(1, sizeof(jas_stream_t)));
    auto* buffer =
        static_cast<unsigned char*>(std::malloc(JAS_STREAM_BUFSIZE + JAS_STREAM_MAXPUTBACK));
    auto* obj = static_cast<jas_zarnex_stream_obj_t*>(jas_malloc(sizeof(jas_zarnex_stream_obj_t)));
    if (!stream || !buffer || !obj) {
        std::free(stream);
        std::free(buffer);
        jas_free(obj);
        return nullptr;
    }
    obj->hostStream = nullptr;
    stream->openmode_ = JAS_STREAM_READ | JAS_STREAM_BINARY;
    stream->bufbase_ = buffer;
    stream->bufstart_ = buffer + JAS_STREAM_MAXPUTBACK;
    stream->bufsize_ = JAS_STREAM_BUFSIZE;
    stream->ptr_ = stream->bufstart_;
    stream->ops_ = &unboundOps;
    stream->obj_ = obj;
    neld::host::jasper_detail::CountObject(1);
    return stream;
}

extern "C" int jas_stream_close(jas_stream_t* stream) {
    if (!stream) {
        return -1;
    }
    const int status = stream->ops_->close_(stream->obj_);
    std::free(stream->bufbase_);
    std::free(stream);
    neld::host::jasper_detail::CountObject(-1);
    return status;
}

extern "C" int jas_stream_read(jas_stream_t* stream, void* buf, size_t cnt) {
    auto* out = static_cast<unsigned char*>(buf);
    size_t done = 0;
    while (done < cnt) {
        if (stream->cnt_ == 0 && cnt - done >= static_cast<size_t>(stream->bufsize_)) {
            // A large read goes straight to the caller, in pieces that the operations' count
            // carries (a host stream's reads take 16 bits of it).
            if (stream->flags_ & (JAS_STREAM_EOF | JAS_STREAM_ERR)) {
                break;
            }
            const auto want = static_cast<unsigned>(std::min<size_t>(cnt - done, kDirectPiece));
            const int got =
                stream->ops_->read_(stream->obj_, reinterpret_cast<char*>(out + done), want);
            if (got <= 0) {
                stream->flags_ |= got < 0 ? JAS_STREAM_ERR : JAS_STREAM_EOF;
                break;
            }
            done += static_cast<size_t>(got);
            continue;
        }
        if (stream->cnt_ == 0 && !Fill(stream)) {
            break;
        }
        const size_t take = std::min(cnt - done, static_cast<size_t>(stream->cnt_));
        std::memcpy(out + done, stream->ptr_, take);
        stream->ptr_ += take;
        stream->cnt_ -= static_cast<int>(take);
        done += take;
    }
    stream->rwcnt_ += static_cast<long>(done);
    return static_cast<int>(done);
}

extern "C" int jas_stream_getc(jas_stream_t* stream) {
    unsigned char byte = 0;
    return jas_stream_read(stream, &byte, 1) == 1 ? byte : EOF;
}

extern "C" long jas_stream_seek(jas_stream_t* stream, long offset, int origin) {
    // A relative seek counts from the caller's position, which lags the operations' by the
    // bytes still buffered.
    if (origin == SEEK_CUR) {
        offset -= stream->cnt_;
    }
    const long position = stream->ops_->seek_(stream->obj_, offset, origin);
    if (position < 0) {
        return -1;
    }
    stream->ptr_ = stream->bufstart_;
    stream->cnt_ = 0;
    stream->flags_ &= ~(JAS_STREAM_EOF | JAS_STREAM_ERR);
    return position;
}

extern "C" long jas_stream_tell(jas_stream_t* stream) {
    const long position = stream->ops_->seek_(stream->obj_, 0, SEEK_CUR);
    return position < 0 ? -1 : position - stream->cnt_;
}

namespace neld::host::jasper_detail {

std::size_t Peek(jas_stream_t* stream, unsigned char* out, std::size_t count) {
    count = std::min<std::size_t>(count, JAS_STREAM_MAXPUTBACK);
    if (static_cast<std::size_t>(stream->cnt_) < count) {
        // Move what is left to the front of the buffer and read behind it.
        std::memmove(stream->bufstart_, stream->ptr_, static_cast<std::size_t>(stream->cnt_));
        stream->ptr_ = stream->bufstart_;
        while (static_cast<std::size_t>(stream->cnt_) < count &&
               !(stream->flags_ & (JAS_STREAM_EOF | JAS_STREAM_ERR))) {
            const int got = stream->ops_->read_(
                stream->obj_, reinterpret_cast<char*>(stream->bufstart_ + stream->cnt_),
                static_cast<unsigned>(stream->bufsize_ - stream->cnt_));
            if (got <= 0) {
                stream->flags_ |= got < 0 ? JAS_STREAM_ERR : JAS_STREAM_EOF;
                break;
            }
            stream->cnt_ += got;
        }
    }
    const std::size_t have = std::min(count, static_cast<std::size_t>(stream->cnt_));
    std::memcpy(out, stream->ptr_, have);
    return have;
}

} // namespace neld::host::jasper_detail
