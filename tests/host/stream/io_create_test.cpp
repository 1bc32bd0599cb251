/*
 * Tests IOCreate both with its built-in stream, which starts empty and is freed by its own close,
 * and with a maker installed by the test. The maker is global and stays in force until it is
 * replaced.
 */
#include <gtest/gtest.h>

#include <array>

#include "host/stream/io_create.h"
#include "host/stream/memory_stream.h"
#include "neld/host_services.h"

namespace {

TEST(IOCreate, MakesAnEmptyStreamThatClosesItself) {
    std::array<uint8_t, 2048> scratch{};
    HostIO* io = nullptr;
    ASSERT_EQ(IOCreate(&io, 7, scratch.data(), 7), 0);
    ASSERT_NE(io, nullptr);
    uint8_t byte = 0;
    uint32_t count = 0;
    EXPECT_EQ(io->read(io, &byte, 1, &count), int32_t{NeldEndOfData});
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(io->close(io), 0); // ASan reports a leak if the stream stayed
}

TEST(IOCreate, TakesAMakerAndReportsItsFailure) {
    neld::host::MemoryStream own;
    neld::host::SetIOCreateMaker([&] { return own.io(); });
    HostIO* io = nullptr;
    EXPECT_EQ(IOCreate(&io, 7, nullptr, 7), 0);
    EXPECT_EQ(io, own.io());
    neld::host::SetIOCreateMaker([]() -> HostIO* { return nullptr; });
    EXPECT_NE(IOCreate(&io, 7, nullptr, 7), 0);
    // io still held the earlier stream, so null here shows that the failure overwrote it.
    EXPECT_EQ(io, nullptr);
    neld::host::SetIOCreateMaker(nullptr);
}

} // namespace
