/*
 * Exercises the host's JasPer calls directly: streams, start-up, messages and matrices, with no
 * image decoded. The stream tests go through MemorySource, whose counters show how the buffered
 * layer called the operations. The message sink outlives the test that sets it, so each such test
 * clears it before its captured string goes away.
 */
#include "host/jasper/memory_source.h"
#include "host/jasper/messages.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>

namespace neld::testing {
namespace {

TEST(JasperStream, OpensUnboundReadStreamsOnly) {
    EXPECT_EQ(jas_zarnex_stream_fopen("wb"), nullptr);
    EXPECT_EQ(jas_zarnex_stream_fopen("r+b"), nullptr);
    jas_stream_t* stream = jas_zarnex_stream_fopen("rb");
    ASSERT_NE(stream, nullptr);
    ASSERT_NE(stream->obj_, nullptr);
    char byte;
    EXPECT_EQ(jas_stream_read(stream, &byte, 1), 0); // bound to nothing: no data
    EXPECT_EQ(jas_stream_close(stream), 0);
}

TEST(JasperStream, ReadsThroughReplacedOperationsInBufferedChunks) {
    MemorySource source;
    source.bytes.resize(100000);
    // The values wrap at 256, so the byte at offset n is n modulo 256; that is why the getc at
    // offset 8 gives 8.
    std::iota(source.bytes.begin(), source.bytes.end(), uint8_t{0});
    const long before = host::JasperLiveObjects();
    jas_stream_t* stream = OpenMemoryStream(source);
    // Ten bytes more than the source holds, so the long read has to stop short at 100000.
    std::vector<uint8_t> got(source.bytes.size() + 10);
    EXPECT_EQ(jas_stream_read(stream, got.data(), 3), 3);
    EXPECT_EQ(jas_stream_tell(stream), 3);
    EXPECT_EQ(jas_stream_seek(stream, 5, SEEK_CUR), 8);
    EXPECT_EQ(jas_stream_getc(stream), 8);
    EXPECT_EQ(jas_stream_seek(stream, 0, SEEK_SET), 0);
    EXPECT_EQ(jas_stream_read(stream, got.data(), got.size()), 100000);
    got.resize(source.bytes.size());
    EXPECT_EQ(got, source.bytes);
    EXPECT_EQ(jas_stream_getc(stream), EOF);
    // Reads reach the operations in pieces a 16-bit count can carry.
    EXPECT_LE(source.largestRead, 65535u);
    EXPECT_EQ(jas_stream_close(stream), 0);
    EXPECT_EQ(source.closes, 1);
    EXPECT_EQ(host::JasperLiveObjects(), before);
}

TEST(JasperStream, InitKeepsOperationsAndCallbacks) {
    // Static because jas_init keeps the pointer itself, which must stay valid after the test.
    static void* (*const callbacks[1])(void**) = {
        [](void** out) -> void* { return *out = nullptr; }};
    EXPECT_EQ(jas_init(&memoryOps, callbacks), 0);
    EXPECT_EQ(jas_zarnex_stream_ops(), &memoryOps);
    EXPECT_EQ(jas_zarnex_create_callbacks(), callbacks);
}

TEST(JasperMessages, GoToTheSinkThenBackToStderr) {
    std::string seen;
    host::SetJasperMessageSink([&](std::string_view text) { seen += text; });
    jas_eprintf("value %d\n", 42);
    host::SetJasperMessageSink({});
    EXPECT_EQ(seen, "value 42\n");
}

TEST(JasperMessages, ACaptureKeepsThisThreadsMessagesOnly) {
    std::string seen;
    host::SetJasperMessageSink([&](std::string_view text) { seen += text; });
    {
        host::JasperMessageCapture outer;
        {
            host::JasperMessageCapture inner;
            jas_eprintf("inner %d\n", 1);
            // Joined at once, so its text reaches the sink before "after" and the string is never
            // appended to by two threads together.
            std::thread([] { jas_eprintf("other thread\n"); }).join();
            EXPECT_EQ(inner.Messages(), std::vector<std::string>{"inner 1"});
        }
        jas_eprintf("outer\n");
        // The innermost capture takes a message, so the outer one never sees "inner 1"; captured
        // lines lose their newline.
        EXPECT_EQ(outer.Messages(), std::vector<std::string>{"outer"});
    }
    jas_eprintf("after\n");
    host::SetJasperMessageSink({});
    EXPECT_EQ(seen, "other thread\nafter\n");
}

TEST(JasperMatrix, SeqCreateMakesRowsOfTheGivenWidth) {
    jas_matrix_t* matrix = jas_seq2d_create(0, 0, 7, 1);
    ASSERT_NE(matrix, nullptr);
    EXPECT_EQ(matrix->numrows_, 1);
    EXPECT_EQ(matrix->numcols_, 7);
    matrix->rows_[0][6] = 5;
    jas_matrix_destroy(matrix);
    // The arguments are start and end corners: columns from 3 to 1 would be a negative width.
    EXPECT_EQ(jas_seq2d_create(3, 0, 1, 1), nullptr);
}

} // namespace
} // namespace neld::testing
