#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "host/platform/memory.h"
#include "host/stream/memory_stream.h"
#include "support/loaded_filter.h"
#include "support/recording_host.h"

namespace {

using neld::host::CurrentMemoryStats;
using neld::host::MemoryStream;
using neld::test::RecordingHost;

TEST(LoadedFilter, EntryTableComesFromTheLibrary) {
    const NeldEntryTable& f = neld::test::LoadedFilter().entries();
    EXPECT_NE(f.streamOpen, nullptr);
    EXPECT_NE(f.streamRead, nullptr);
    EXPECT_NE(f.doSpecial, nullptr);
    uint16_t kind = 0;
    EXPECT_EQ(f.getInfo(&kind, 7), 1);
    EXPECT_EQ(kind, FileKindNeld);
    EXPECT_EQ(f.doSpecial(), 0);
}

TEST(LoadedFilter, InstanceComesFromTheHostAllocatorAndGoesBack) {
    const std::size_t before = CurrentMemoryStats().liveBlocks;
    {
        RecordingHost host(neld::test::LoadedFilter().entries());
        EXPECT_EQ(CurrentMemoryStats().liveBlocks, before + 1);
        EXPECT_TRUE(neld::host::IsLiveBlock(reinterpret_cast<NeldHandle>(host.proc())));

        const std::array<uint8_t, SaveDataSize> save = {1, 2, 3, 4, 5, 6, 7, 8};
        std::array<uint8_t, SaveDataSize> back{};
        host.filter().setData(save.data(), host.proc());
        host.filter().getData(back.data(), host.proc());
        EXPECT_EQ(back, save);
    }
    EXPECT_EQ(CurrentMemoryStats().liveBlocks, before);
}

TEST(LoadedFilter, OpenAsksTheHostStreamThroughItsTable) {
    RecordingHost host(neld::test::LoadedFilter().entries());
    MemoryStream stream;
    EXPECT_EQ(host.Open(stream.io()), 0);
    EXPECT_STREQ(host.fileInfo().filterName, "NELD");
    ASSERT_EQ(stream.derivedOpens().size(), 1u);
    EXPECT_EQ(stream.derivedOpens()[0].kind, uint32_t{DeriveKind23});
    EXPECT_EQ(host.Close(stream.io()), 0);
}

TEST(LoadedFilter, LoaderReportsARefusedStream) {
    MemoryStream stream;
    neld::host::DecodeOptions options;
    options.fileKind = 1610;
    const auto image = neld::test::LoadedFilter().DecodeImage(stream.io(), options);
    EXPECT_EQ(image.openStatus, NeldErrData);
    EXPECT_FALSE(image.ok());
    EXPECT_TRUE(stream.reads().empty());
}

} // namespace
