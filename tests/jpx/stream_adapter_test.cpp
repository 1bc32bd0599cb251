/*
 * Exercises the functions that let JasPer read from a host stream, and the callbacks that create
 * such a stream or save and restore its position. The adapter functions are called directly on the
 * JasPer stream's object, so their exact return values show, and then through JasPer's buffered
 * calls. Failures are injected into the in-memory host stream to see how each one comes back to
 * the caller.
 */
#include "jpx/jpx_internal.h"

#include <gtest/gtest.h>

#include <numeric>

#include "host/jasper/messages.h"
#include "host/stream/io_create.h"
#include "host/stream/memory_stream.h"
#include "neld/decoders.h"

namespace neld {
namespace {

// The byte at offset i is (i + 1) mod 256, so offset 0 holds 1 and offset 255 wraps to 0.
std::vector<uint8_t> Bytes(std::size_t n) {
    std::vector<uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), uint8_t{1});
    return bytes;
}

TEST(JpxStreamAdapter, ReadsSeeksAndClosesThroughTheHostStream) {
    auto host = host::MemoryStream::Single(Bytes(70000));
    jas_stream_t* stream = OpenJpxStream(host->io());
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->ops_, &jpxStreamOps);
    EXPECT_EQ(static_cast<jas_zarnex_stream_obj_t*>(stream->obj_)->hostStream, host->io());

    // A request beyond 16 bits is cut to 65535 bytes, not wrapped to 0.
    std::vector<char> buffer(70000);
    EXPECT_EQ(JpxStreamRead(stream->obj_, buffer.data(), 65536), 65535);
    // The first read stopped at 65535, so 4465 bytes remain and the count returned is short of the
    // request.
    EXPECT_EQ(JpxStreamRead(stream->obj_, buffer.data(), 65536), 70000 - 65535);
    EXPECT_EQ(JpxStreamRead(stream->obj_, buffer.data(), 10), 0); // the end: none
    EXPECT_EQ(JpxStreamSeek(stream->obj_, 7, SEEK_SET), 7);
    EXPECT_EQ(JpxStreamSeek(stream->obj_, 3, SEEK_CUR), 10);
    // 70000 - 4 = 69996: the result is the new absolute position, whichever origin is used.
    EXPECT_EQ(JpxStreamSeek(stream->obj_, -4, SEEK_END), 69996);
    EXPECT_EQ(JpxStreamSeek(stream->obj_, -1, SEEK_SET), -1);
    EXPECT_EQ(JpxStreamWrite(stream->obj_, buffer.data(), 4), 0);

    // Through JasPer's own buffered reads.
    EXPECT_EQ(jas_stream_seek(stream, 0, SEEK_SET), 0);
    EXPECT_EQ(jas_stream_getc(stream), 1);
    const uint64_t closesBefore = host->closes();
    EXPECT_EQ(jas_stream_close(stream), 0);
    EXPECT_EQ(host->closes(), closesBefore); // the host stream stays open
    uint32_t position = 0;
    EXPECT_EQ(host->io()->tell(host->io(), &position), 0);
}

TEST(JpxStreamAdapter, SeekFailureAndTellFailureGiveMinusOne) {
    auto host = host::MemoryStream::Single(Bytes(100));
    jas_stream_t* stream = OpenJpxStream(host->io());
    host->FailSeek(1);
    EXPECT_EQ(JpxStreamSeek(stream->obj_, 5, SEEK_SET), -1);
    host->ClearFaults();
    host->FailTell(1);
    // Even an absolute seek fails when the host cannot tell its position. The earlier seek fault
    // is cleared first, so this -1 comes from the tell alone.
    EXPECT_EQ(JpxStreamSeek(stream->obj_, 5, SEEK_SET), -1);
    jas_stream_close(stream);
}

TEST(JpxStreamAdapter, PositionSavedAndRestored) {
    auto host = host::MemoryStream::Single(Bytes(100));
    auto proc = std::make_unique<FilterProc>();
    HostIO* io = host->io();
    io->seek(io, SeekStart, 42);
    EXPECT_EQ(JPXVwStreamTellFunc(io, proc.get()), 0);
    EXPECT_EQ(proc->work.jpx.jpxSavedPosition, 42u);
    // Moves away from 42, so that the final position can only come from the restore.
    io->seek(io, SeekStart, 3);
    EXPECT_EQ(JPXVwStreamSeekFunc(io, proc.get()), 0);
    uint32_t position = 0;
    io->tell(io, &position);
    EXPECT_EQ(position, 42u);

    // A failed tell saves all bits set; seeking there fails on this host.
    host->FailTell(1);
    EXPECT_EQ(JPXVwStreamTellFunc(io, proc.get()), 0);
    EXPECT_EQ(proc->work.jpx.jpxSavedPosition, 0xFFFFFFFFu);
    EXPECT_EQ(JPXVwStreamSeekFunc(io, proc.get()), 0xFFFF);
}

TEST(JpxStreamAdapter, CreateCallbackMakesAFreshHostStreamOrNone) {
    void* out = reinterpret_cast<void*>(1);
    void* io = jpxCreateCallbacks[0](&out);
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io, out);
    auto* stream = static_cast<HostIO*>(io);
    stream->close(stream);

    // A failing IOCreate leaves the result empty.
    host::SetIOCreateMaker([] { return static_cast<HostIO*>(nullptr); });
    // Starts non-null, so that the null checked below must have been written by the callback.
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(jpxCreateCallbacks[0](&out), nullptr);
    EXPECT_EQ(out, nullptr);
    host::SetIOCreateMaker({});
}

} // namespace
} // namespace neld
