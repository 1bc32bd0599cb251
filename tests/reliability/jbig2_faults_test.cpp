// Failures met while a JBIG2 page is read, found by the fault sweep: each used to leave a blank
// page (or one of the wrong size) delivered as if nothing had happened.
#include <gtest/gtest.h>

#include "host/t88/encoder.h"
#include "support/descriptor_builder.h"
#include "support/recording_host.h"

namespace {

using neld::test::DescriptorBuilder;
using neld::test::RecordingHost;

// The input stream of a 16 x 4 page embedded as a PDF would: the descriptor blocks are reads
// 1 and 2, then every JBIG2 byte is a read of its own. The page information segment's header
// is bytes 0 to 10 (its data length starts at byte 7), its data bytes 11 to 29; the generic
// region's header follows at byte 30 and its region information at byte 41.
std::unique_ptr<neld::host::MemoryStream> PageStream(const DescriptorBuilder& d) {
    neld::host::t88::Bitmap page(16, 4);
    for (uint32_t x = 0; x < 16; x += 3) {
        page.Set(x, 1, 1);
    }
    return d.Stream(neld::host::t88::EmbeddedPage(page));
}

TEST(Jbig2Faults, AFailedReadInsideThePageInformationHeaderRefusesTheSection) {
    const auto d = DescriptorBuilder::Gray(16, 4, 1).ImageEncoding(EncodingJbig2);
    auto stream = PageStream(d);
    stream->FailRead(2 + 7 + 1); // the first byte of the data length
    RecordingHost host;
    host.Open(stream->io());
    EXPECT_EQ(host.Section(stream->io()), 9);
    EXPECT_EQ(host.calls().size(), 0u);
    host.Close(stream->io());
}

TEST(Jbig2Faults, AFailedReadOfTheRegionInformationIsReported) {
    const auto d = DescriptorBuilder::Gray(16, 4, 1).ImageEncoding(EncodingJbig2);
    auto stream = PageStream(d);
    RecordingHost host;
    host.Open(stream->io());
    ASSERT_EQ(host.Section(stream->io()), 0);
    // The page set-up read the page information segment whole and rewound: the dispatcher's
    // reads start again at byte 0, and its page information data is skipped by a seek.
    stream->FailRead(11 + 11 + 1);
    EXPECT_EQ(host.ReadToEnd(stream->io()), 0);
    EXPECT_EQ(host.calls().Errors(), std::vector<int32_t>{9});
    host.Close(stream->io());
}

} // namespace
