// The filter's JBIG2 side and the host's region decoder together: each shared test file, as a
// PDF would embed it, decodes through the filter's page set-up and dispatcher to the
// reference page, and leaves no memory behind.
#include <gtest/gtest.h>

#include "host/platform/memory.h"
#include "host/stream/memory_stream.h"
#include "host/t88/file_reader.h"
#include "host/t88/t88_test_support.h"
#include "interface/filter_proc.h"
#include "neld/decoders.h"
#include "neld/entry.h"
#include "support/shared_data.h"

namespace neld::host::t88::testing {
namespace {

struct FilterInstance {
    FilterInstance() : proc(VwAllocProc()) {
        NeldHandle unused = 0;
        VwLocalUp(0, &unused, proc);
        VwSetSoRtn(RoutineOutReportError, reinterpret_cast<NeldRoutine>(RecordError), proc);
        VwSetUser(reinterpret_cast<uint64_t>(this), 0, proc);
    }
    ~FilterInstance() { VwFreeProc(proc); }
    FilterInstance(const FilterInstance&) = delete;
    FilterInstance& operator=(const FilterInstance&) = delete;

    static void RecordError(int32_t status, uint64_t user, uint64_t) {
        reinterpret_cast<FilterInstance*>(user)->errors.push_back(status);
    }

    FilterProc* proc;
    std::vector<int32_t> errors;
};

// Decodes an embedded stream through the filter; the page as a bitmap.
Bitmap DecodeThroughFilter(const std::vector<uint8_t>& embedded, std::vector<int32_t>& errors,
                           NeldStatus& readStatus) {
    FilterInstance filter;
    MemoryStream input;
    input.SetPart(SelectImage, embedded);
    EXPECT_EQ(JBIG2VwStreamSectionFunc(input.io(), SelectImage, filter.proc), 0);
    readStatus = JBIG2VwStreamReadFunc(input.io(), SelectImage, filter.proc);
    const Jbig2State& j = filter.proc->work.jbig2;
    Bitmap page(j.jbig2ImagePage.width, j.jbig2ImagePage.height);
    const auto* rows = reinterpret_cast<const uint8_t*>(j.jbig2ImageBuffer);
    for (uint32_t y = 0; y < page.height(); ++y) {
        std::copy_n(rows + std::size_t{y} * j.jbig2ImagePage.rowBytes, page.stride(), page.Row(y));
    }
    JBIG2VwStreamCloseFunc(input.io(), filter.proc);
    errors = filter.errors;
    return page;
}

class FilterDecodeTest : public ::testing::TestWithParam<std::string> {};

TEST_P(FilterDecodeTest, DecodesToTheReferencePage) {
    NELD_SKIP_IF_SHARED_MISSING(GetParam());
    if (const std::string reason = AwaitingFilter(GetParam()); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    const Bitmap expected = ReadPbm(TestDataPath("bitmap.pbm"));
    const Jbig2File file = ReadJbig2File(ReadFile(TestDataPath(GetParam())));
    const std::size_t blocksBefore = CurrentMemoryStats().liveBlocks;
    std::vector<int32_t> errors;
    NeldStatus status = 0;
    const Bitmap page = DecodeThroughFilter(file.EmbeddedStream(), errors, status);
    // Without an end-of-page segment the filter ends at the end of the data.
    EXPECT_TRUE(status == 0 || status == NeldEndOfData) << status;
    EXPECT_TRUE(errors.empty());
    ASSERT_EQ(page.width(), expected.width());
    ASSERT_EQ(page.height(), expected.height());
    EXPECT_EQ(DifferingPixels(page, expected), 0u);
    EXPECT_EQ(CurrentMemoryStats().liveBlocks, blocksBefore);
}

INSTANTIATE_TEST_SUITE_P(SharedFiles, FilterDecodeTest, ::testing::ValuesIn(SharedJbig2Files()),
                         [](const auto& p) { return TestNameOf(p.param); });

// The filter opens a region decoder for each segment; their decisions come from one budget
// kept with the page's stream, so the bytes spared for data that ends early are spared once.
TEST(FilterDecode, RegionsWithoutDataShareTheSpareBytesOfTheirPage) {
    std::vector<int32_t> errors;
    NeldStatus status = NeldOk;
    DecodeThroughFilter(RegionsWithoutData(1), errors, status);
    EXPECT_EQ(status, NeldEndOfData);
    EXPECT_TRUE(errors.empty());
    DecodeThroughFilter(RegionsWithoutData(2), errors, status);
    EXPECT_EQ(status, NeldErrData);
}

} // namespace
} // namespace neld::host::t88::testing
