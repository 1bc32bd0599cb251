// Every scenario runs once to count the host calls it makes, then once more for each of them
// made to fail: each allocation (alone, and with every later one), each lock, each read, seek
// and tell. Every run must end with a status, hand back every block and lock at the close, and
// say what went wrong: a failure that is not reported must not change what the host receives.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "reliability/scenarios.h"

namespace {

using neld::test::Fault;
using neld::test::Outcome;
using neld::test::RunScenario;
using neld::test::Scenario;

constexpr int kMaxReadCalls = 1 << 12;

bool Reported(const Outcome& run, int32_t status) {
    return std::find(run.errors.begin(), run.errors.end(), status) != run.errors.end();
}

// Where two deliveries part, in words; empty when they are the same.
std::string FirstDifference(const std::vector<std::vector<uint8_t>>& got,
                            const std::vector<std::vector<uint8_t>>& want) {
    if (got.size() != want.size()) {
        return testing::PrintToString(got.size()) + " rows for " +
               testing::PrintToString(want.size());
    }
    for (std::size_t r = 0; r < got.size(); ++r) {
        if (got[r] != want[r]) {
            return "row " + testing::PrintToString(r) + ": " + testing::PrintToString(got[r]) +
                   " for " + testing::PrintToString(want[r]);
        }
    }
    return "";
}

// The first failing status of a run, 0 when every call succeeded.
NeldStatus FirstFailure(const Outcome& run) {
    for (NeldStatus status : {run.openStatus, run.sectionStatus, run.readStatus}) {
        if (status != NeldOk) {
            return status;
        }
    }
    return NeldOk;
}

// Statuses a failed host call of each kind may turn into; the end of data passes through, and
// a decoder's failure, whatever its cause, comes out of the set-up as 9.
std::set<NeldStatus> FailuresOf(Fault fault, bool decoded) {
    std::set<NeldStatus> statuses{NeldEndOfData, NeldErrData};
    switch (fault) {
    case Fault::Allocation:
    case Fault::AllocationOnward:
        statuses = {NeldErrMemory, NeldEndOfData};
        break;
    case Fault::Lock:
        // A block that cannot be locked is memory that cannot be used.
        statuses.insert({NeldErrMemory, NeldErrLock});
        break;
    default:
        break;
    }
    if (decoded) {
        statuses.insert(NeldErrData);
    }
    return statuses;
}

void ExpectSound(const Scenario& scenario, const Outcome& base, const Outcome& run, Fault fault) {
    EXPECT_EQ(run.leakedBlocks, 0) << "host blocks left after the close";
    EXPECT_EQ(run.leakedLocks, 0) << "host blocks left locked after the close";
    EXPECT_EQ(run.leakedJasperObjects, 0) << "JasPer objects left after the close";
    EXPECT_TRUE(!run.bailedOut || (scenario.mayBailOut && (fault == Fault::Allocation ||
                                                           fault == Fault::AllocationOnward)))
        << "bail-out";
    EXPECT_LT(run.readCalls, kMaxReadCalls) << "the section never ended";
    if (!run.prepareFailure.empty()) {
        return; // the host refused the document before the filter saw it, and said why
    }
    EXPECT_TRUE(run.openStatus == NeldOk || run.openStatus == NeldErrData);

    const NeldStatus failure = FirstFailure(run);
    if (run.bailedOut) {
        return; // the host was told through its bail-out; the close still released everything
    }
    if (failure == FirstFailure(base) && run.errors == base.errors) {
        // Nothing said that anything went wrong: the host must have received the same image.
        EXPECT_EQ(run.ended, base.ended);
        EXPECT_EQ(FirstDifference(run.rows, base.rows), "") << "rows changed without a report";
        EXPECT_EQ(FirstDifference(run.maskRows, base.maskRows), "")
            << "mask rows changed without a report";
        return;
    }
    if (failure != NeldOk && failure != FirstFailure(base)) {
        EXPECT_TRUE(FailuresOf(fault, scenario.decoded).contains(failure)) << "status " << failure;
    }
    // Failures while rows are delivered are reported as well as returned.
    if (run.readStatus == NeldErrMemory || run.readStatus == NeldErrData) {
        EXPECT_TRUE(Reported(run, run.readStatus)) << "read status " << run.readStatus;
    }
}

class FaultSweep : public ::testing::TestWithParam<Scenario> {};

TEST_P(FaultSweep, EveryFailingHostCallEndsCleanly) {
    const Scenario& scenario = GetParam();
    const Outcome base = RunScenario(scenario, Fault::None, 0, 0, kMaxReadCalls);
    ASSERT_EQ(base.leakedBlocks, 0);
    ASSERT_EQ(base.leakedJasperObjects, 0);
    ASSERT_EQ(base.leakedLocks, 0);
    ASSERT_FALSE(base.bailedOut);
    ASSERT_LT(base.readCalls, kMaxReadCalls);
    // Every scenario but those named for it delivers rows, so that the faults meet every path.
    ASSERT_EQ(base.sectionStatus, NeldOk);
    if (scenario.name.find("Refused") == std::string::npos &&
        scenario.name.find("DeliversNothing") == std::string::npos) {
        ASSERT_FALSE(base.rows.empty());
    }

    struct Point {
        Fault fault;
        std::size_t stream;
        uint64_t count;
    };
    std::vector<Point> points = {{Fault::Allocation, 0, base.allocations},
                                 {Fault::AllocationOnward, 0, base.allocations},
                                 {Fault::Lock, 0, base.locks}};
    for (std::size_t i = 0; i < base.reads.size(); ++i) {
        points.push_back({Fault::Read, i, base.reads[i]});
        points.push_back({Fault::Seek, i, base.seeks[i]});
        points.push_back({Fault::Tell, i, base.tells[i]});
    }
    // Hosts whose reads come up short without saying so, from the open or only once the
    // descriptors are read (so that the reads of rows meet them): a few sizes per stream,
    // checked like every other fault.
    for (const Fault shortReads : {Fault::ShortReads, Fault::ShortRowReads}) {
        for (std::size_t i = 0; i < base.reads.size(); ++i) {
            for (const uint64_t most : {1u, 5u, 64u}) {
                const Outcome run = RunScenario(scenario, shortReads, most, i, kMaxReadCalls);
                SCOPED_TRACE(testing::Message() << neld::test::FaultName(shortReads) << " " << most
                                                << " on stream " << i);
                ExpectSound(scenario, base, run, shortReads);
                if (HasFailure()) {
                    return;
                }
            }
        }
    }
    for (const Point& point : points) {
        for (uint64_t nth = 1; nth <= point.count; ++nth) {
            SCOPED_TRACE(testing::Message()
                         << neld::test::FaultName(point.fault) << " " << nth << " of "
                         << point.count << " on stream " << point.stream);
            ExpectSound(scenario, base,
                        RunScenario(scenario, point.fault, nth, point.stream, kMaxReadCalls),
                        point.fault);
            if (HasFailure()) {
                return; // the first faulty point says enough
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultSweep, ::testing::ValuesIn(neld::test::Scenarios()),
                         [](const auto& param) { return param.param.name; });

} // namespace
