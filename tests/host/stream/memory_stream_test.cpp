/*
 * Drives MemoryStream through the HostIO function table and checks the result against the stream's
 * own accessors. A stream holds several parts chosen by selector, each with its own position, and
 * seeks and tells go to the part last read, or to the image part before any read. The tests cover
 * parts held as bytes and parts drawn from a source, injected faults, logging, info queries,
 * derived streams and closing. CountingSource stands for data made on demand and counts what it
 * produces, so that needless rereading shows up.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "host/stream/memory_stream.h"

namespace {

using neld::host::DerivedKinds;
using neld::host::MemoryStream;
using neld::host::Stream;
using neld::host::StreamFailure;

constexpr int32_t kEnd = NeldEndOfData;

// Reads through the HostIO table, as the filter does.
struct ReadResult {
    int32_t status;
    uint32_t count;
    std::vector<uint8_t> bytes;
};

// Makes one read and gathers its status, count and bytes, so that a test can compare them in one
// line.
ReadResult ReadPart(HostIO* io, uint32_t selector, uint32_t size) {
    std::vector<uint8_t> buffer(size, 0xEE);
    // The count works both ways: it carries the selector in and the number of bytes delivered out.
    // A failing read therefore has to set it to zero, or the selector would be taken for a length.
    uint32_t count = selector;
    const int32_t status = io->read(io, buffer.data(), size, &count);
    buffer.resize(count);
    return {status, count, buffer};
}

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> bytes;
    for (int v : values) {
        bytes.push_back(static_cast<uint8_t>(v));
    }
    return bytes;
}

class MemoryStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        stream.SetPart(SelectDescriptorA, Bytes({1, 2, 3, 4}));
        stream.SetPart(SelectImage, Bytes({10, 11, 12, 13, 14, 15}));
        stream.SetPart(SelectMask, Bytes({20, 21}));
    }
    MemoryStream stream;
    // Declared after the stream because members are initialised in order and this one calls into
    // it.
    HostIO* io = stream.io();
};

TEST_F(MemoryStreamTest, EachPartKeepsItsOwnPosition) {
    EXPECT_EQ(ReadPart(io, SelectImage, 2).bytes, Bytes({10, 11}));
    EXPECT_EQ(ReadPart(io, SelectDescriptorA, 3).bytes, Bytes({1, 2, 3}));
    EXPECT_EQ(ReadPart(io, SelectImage, 2).bytes, Bytes({12, 13}));
    // Two reads of two bytes moved the image part to 4, and the descriptor read between them did
    // not disturb it.
    EXPECT_EQ(stream.position(SelectImage), 4u);
    EXPECT_EQ(stream.position(SelectDescriptorA), 3u);
    EXPECT_EQ(stream.position(SelectMask), 0u);
}

TEST_F(MemoryStreamTest, EndOfPartIsReportedWithTheBytesThatCame) {
    const ReadResult partial = ReadPart(io, SelectMask, 5);
    EXPECT_EQ(partial.status, kEnd);
    EXPECT_EQ(partial.bytes, Bytes({20, 21}));
    const ReadResult after = ReadPart(io, SelectMask, 5);
    EXPECT_EQ(after.status, kEnd);
    EXPECT_EQ(after.count, 0u);
    // A read that exactly empties a part succeeds; the next one sees the end.
    EXPECT_EQ(ReadPart(io, SelectDescriptorA, 4).status, 0);
    // The end shows only now: the read before got the four bytes it asked for, so it had nothing
    // to report.
    EXPECT_EQ(ReadPart(io, SelectDescriptorA, 1).status, kEnd);
}

TEST_F(MemoryStreamTest, UnknownSelectorFailsUnlessADefaultPartIsSet) {
    const ReadResult missing = ReadPart(io, SelectJbig2Mask, 2);
    EXPECT_EQ(missing.status, StreamFailure);
    EXPECT_EQ(missing.count, 0u);
    stream.SetDefaultPart(SelectImage);
    EXPECT_EQ(ReadPart(io, SelectJbig2Mask, 2).bytes, Bytes({10, 11}));

    auto single = MemoryStream::Single(Bytes({7, 8, 9}));
    EXPECT_EQ(ReadPart(single->io(), 0, 2).bytes, Bytes({7, 8}));
    // A single-part stream answers whatever selector is asked for, and from one shared position:
    // the first read took 7 and 8 under selector 0, which leaves 9 for selector 1234.
    EXPECT_EQ(ReadPart(single->io(), 1234, 2).bytes, Bytes({9}));
}

TEST_F(MemoryStreamTest, SeeksApplyToThePartLastReadAndImageDataToTheImagePart) {
    struct Case {
        uint32_t origin;
        int32_t offset;
        int32_t status;
        uint32_t position; // of the descriptor part, read to 2 before each seek
    };
    // The part has four bytes and stands at 2, so SeekCurrent with 1 gives 3 and SeekEnd with -1
    // gives 4 - 1 = 3. Position 4, just past the last byte, is allowed; 5 and -1 are not. A
    // refused seek leaves the position at 2.
    const Case cases[] = {
        {SeekStart, 1, 0, 1},
        {SeekCurrent, 1, 0, 3},
        {SeekCurrent, -2, 0, 0},
        {SeekEnd, -1, 0, 3},
        {SeekEnd, 0, 0, 4},
        {SeekStart, 5, StreamFailure, 2},
        {SeekCurrent, -3, StreamFailure, 2},
        {SeekEnd, 1, StreamFailure, 2},
        {7, 0, StreamFailure, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "origin " << c.origin << " offset " << c.offset);
        // Rewinds the part read last, which from the second round on is the descriptor part. In
        // the first round nothing has been read, so it moves the image part, and the descriptor
        // part is still at its start anyway.
        ASSERT_EQ(io->seek(io, SeekStart, 0), 0);
        ReadPart(io, SelectDescriptorA, 2);
        EXPECT_EQ(io->seek(io, c.origin, c.offset), c.status);
        EXPECT_EQ(stream.position(SelectDescriptorA), c.position);
        uint32_t told = 99;
        EXPECT_EQ(io->tell(io, &told), 0);
        EXPECT_EQ(told, c.position);
    }

    // Image data: the image part, whichever part was read last; tells follow it.
    ReadPart(io, SelectMask, 1);
    EXPECT_EQ(io->seek(io, SeekImageData, 4), 0);
    EXPECT_EQ(stream.position(SelectImage), 4u);
    // The mask part was the last one read, yet it stays where its one-byte read left it.
    EXPECT_EQ(stream.position(SelectMask), 1u);
    uint32_t told = 0;
    EXPECT_EQ(io->tell(io, &told), 0);
    EXPECT_EQ(told, 4u);
    EXPECT_EQ(ReadPart(io, SelectImage, 1).bytes, Bytes({14}));
}

// The bytes 10, 11, ... of a part made as it is read; it fails from byte `failAt` on. A sized
// one can go to any byte, as data in a file can.
class CountingSource : public neld::host::PartSource {
public:
    explicit CountingSource(size_t size, size_t failAt = SIZE_MAX, bool sized = false)
        : size_(size), failAt_(failAt), sized_(sized) {}
    size_t Read(uint8_t* out, size_t size) override {
        const size_t n = std::min(size, size_ - at_);
        // Checked before anything is written or moved, so a failing read leaves the source as it
        // was. With failAt 4, a read of three bytes from 0 passes, and one from 3 would reach 6
        // and throws.
        if (at_ + n > failAt_) {
            throw std::runtime_error("damaged");
        }
        for (size_t i = 0; i < n; ++i) {
            out[i] = static_cast<uint8_t>(10 + at_ + i);
        }
        at_ += n;
        // Neither Rewind nor SeekTo takes this back, so bytes made twice are counted twice.
        made_ += n;
        return n;
    }
    void Rewind() override { at_ = 0; }
    // A fixed number that differs from the part's six bytes, so the test can tell that the stream
    // asks the source.
    uint64_t HeldBytes() const override { return 3; }
    std::optional<uint64_t> Size() const override {
        return sized_ ? std::optional<uint64_t>(size_) : std::nullopt;
    }
    void SeekTo(uint64_t offset) override { at_ = static_cast<size_t>(offset); }
    // Every byte read from the source so far.
    uint64_t made() const { return made_; }

private:
    size_t size_, failAt_;
    bool sized_;
    size_t at_ = 0;
    uint64_t made_ = 0;
};

// A part from a source reads, seeks and tells as the same bytes held would.
TEST_F(MemoryStreamTest, APartFromASourceBehavesAsItsBytesHeld) {
    // The same table serves all three streams. Their six bytes are 10 to 15, so the byte at
    // position p is 10 + p, and a wrong place shows in the first byte read after the seek.
    const struct {
        uint32_t origin;
        int32_t offset;
        int32_t status;
        uint32_t position; // of the image part, read to 2 before each seek
    } cases[] = {
        {SeekStart, 5, 0, 5},
        {SeekCurrent, -2, 0, 0},
        {SeekEnd, -1, 0, 5},
        {SeekEnd, 0, 0, 6},
        {SeekImageData, 3, 0, 3},
        {SeekStart, 7, StreamFailure, 2},
        {SeekCurrent, -3, StreamFailure, 2},
        {SeekEnd, 1, StreamFailure, 2},
    };
    MemoryStream held;
    held.SetPart(SelectImage, Bytes({10, 11, 12, 13, 14, 15}));
    MemoryStream sourced;
    sourced.SetPart(SelectImage, std::make_unique<CountingSource>(6));
    EXPECT_TRUE(sourced.IsSourced(SelectImage));
    EXPECT_EQ(sourced.HeldBytes(SelectImage), 3u);
    MemoryStream sized;
    auto sizedSource = std::make_unique<CountingSource>(6, SIZE_MAX, true);
    // Taken before the pointer is moved into the stream, which owns the source from then on; the
    // reference is good while the stream keeps it.
    const CountingSource& sizedCounts = *sizedSource;
    sized.SetPart(SelectImage, std::move(sizedSource));
    uint64_t deliveredBySized = 0;
    for (MemoryStream* s : {&held, &sourced, &sized}) {
        HostIO* sio = s->io();
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "origin " << c.origin << " offset " << c.offset);
            ASSERT_EQ(sio->seek(sio, SeekStart, 0), 0);
            EXPECT_EQ(ReadPart(sio, SelectImage, 2).bytes, Bytes({10, 11}));
            EXPECT_EQ(sio->seek(sio, c.origin, c.offset), c.status);
            uint32_t told = 99;
            EXPECT_EQ(sio->tell(sio, &told), 0);
            EXPECT_EQ(told, c.position);
            // Nine is more than the part holds, so the read runs into the end from each position,
            // even after a refused seek.
            const auto rest = ReadPart(sio, SelectImage, 9);
            EXPECT_EQ(rest.status, kEnd);
            ASSERT_EQ(rest.count, 6 - c.position);
            if (rest.count != 0) {
                EXPECT_EQ(rest.bytes.front(), 10 + c.position);
            }
            if (s == &sized) {
                // Each round delivers the two bytes read before the seek and the rest after it:
                // for SeekEnd with -1 that is 2 + 1 = 3.
                deliveredBySized += 2 + rest.count;
            }
        }
    }
    // A source with a size is sought, never read again from its start or on to a place.
    EXPECT_EQ(sizedCounts.made(), deliveredBySized);
    // Asked for whole, it is read whole and held from then on.
    EXPECT_EQ(sourced.Part(SelectImage), Bytes({10, 11, 12, 13, 14, 15}));
    EXPECT_FALSE(sourced.IsSourced(SelectImage));

    // A source that fails fails the read that meets it.
    MemoryStream failing;
    failing.SetPart(SelectImage, std::make_unique<CountingSource>(6, 4));
    HostIO* fio = failing.io();
    EXPECT_EQ(ReadPart(fio, SelectImage, 3).status, 0);
    // The first read stopped at byte 3, short of the failing byte 4; this one would cross it, and
    // the exception from the source must come back as a status.
    EXPECT_EQ(ReadPart(fio, SelectImage, 3).status, StreamFailure);
}

TEST_F(MemoryStreamTest, BeforeAnyReadSeeksAndTellsAddressTheImagePart) {
    EXPECT_EQ(io->seek(io, SeekEnd, -1), 0);
    // One back from the end of six bytes is position 5, where only the byte 15 is left.
    EXPECT_EQ(ReadPart(io, SelectImage, 4).bytes, Bytes({15}));
}

TEST_F(MemoryStreamTest, InjectedFaultsHitTheNthCallOnlyAndChangeNothing) {
    // The arguments are which read fails, counted from here, and the status it returns.
    stream.FailRead(2, 77);
    EXPECT_EQ(ReadPart(io, SelectImage, 1).status, 0);
    const ReadResult failed = ReadPart(io, SelectImage, 1);
    EXPECT_EQ(failed.status, 77);
    EXPECT_EQ(failed.count, 0u);
    // Still 1, so the failed read took nothing and the next one gets byte 11.
    EXPECT_EQ(stream.position(SelectImage), 1u);
    EXPECT_EQ(ReadPart(io, SelectImage, 1).bytes, Bytes({11}));

    stream.FailSeek(1);
    EXPECT_EQ(io->seek(io, SeekStart, 0), StreamFailure);
    EXPECT_EQ(stream.position(SelectImage), 2u);
    EXPECT_EQ(io->seek(io, SeekStart, 0), 0);

    stream.FailTell(1, 5);
    uint32_t told = 42;
    EXPECT_EQ(io->tell(io, &told), 5);
    // A failed tell must leave the caller's variable alone.
    EXPECT_EQ(told, 42u);
    EXPECT_EQ(io->tell(io, &told), 0);
    EXPECT_EQ(told, 0u);
}

TEST_F(MemoryStreamTest, ShortReadsDeliverLessWithSuccess) {
    // Caps reads of the image part at two bytes. The status stays 0 although five were asked for,
    // so a caller has to go by the count to notice.
    stream.ShortReads(2, SelectImage);
    const ReadResult shortened = ReadPart(io, SelectImage, 5);
    EXPECT_EQ(shortened.status, 0);
    EXPECT_EQ(shortened.bytes, Bytes({10, 11}));
    EXPECT_EQ(ReadPart(io, SelectDescriptorA, 4).count, 4u); // other parts unaffected
    stream.ClearFaults();
    // The two bytes held back were not lost: reading goes on from position 2.
    EXPECT_EQ(ReadPart(io, SelectImage, 4).bytes, Bytes({12, 13, 14, 15}));
}

TEST_F(MemoryStreamTest, ReadsAreLogged) {
    ReadPart(io, SelectMask, 3);
    ReadPart(io, SelectJbig2Mask, 1);
    ASSERT_EQ(stream.reads().size(), 2u);
    EXPECT_EQ(stream.reads()[0].selector, uint32_t{SelectMask});
    EXPECT_EQ(stream.reads()[0].size, 3u);
    // The log keeps the size asked for apart from the size delivered, since the mask part has only
    // two of the three bytes.
    EXPECT_EQ(stream.reads()[0].delivered, 2u);
    EXPECT_EQ(stream.reads()[0].status, kEnd);
    EXPECT_EQ(stream.reads()[1].status, StreamFailure);
    stream.setKeepLog(false);
    ReadPart(io, SelectMask, 3);
    // The last read was not added, and the two entries logged before it are kept.
    EXPECT_EQ(stream.reads().size(), 2u);
}

TEST_F(MemoryStreamTest, InfoItemsFromTableOrHandler) {
    stream.SetInfoValue<uint16_t>(InfoJbig2Invert, 1);
    int handled = 0;
    stream.SetInfoHandler(InfoJbig2MaskBegin, [&](void*) {
        ++handled;
        // The handler's result becomes the status that getInfo returns.
        return 3;
    });
    uint16_t invert = 0;
    EXPECT_EQ(io->getInfo(io, InfoJbig2Invert, &invert), 0);
    EXPECT_EQ(invert, 1);
    uint32_t scratch = 0;
    EXPECT_EQ(io->getInfo(io, InfoJbig2MaskBegin, &scratch), 3);
    EXPECT_EQ(handled, 1);
    // This item has neither a value nor a handler, so the query fails, but it is still listed
    // among those asked.
    EXPECT_EQ(io->getInfo(io, InfoJbig2MaskEnd, &scratch), StreamFailure);
    EXPECT_EQ(stream.infoAsked(),
              (std::vector<uint32_t>{InfoJbig2Invert, InfoJbig2MaskBegin, InfoJbig2MaskEnd}));

    // A stream handed out as an answer arrives as its address.
    MemoryStream jpx;
    stream.SetInfoValue<HostIO*>(InfoJpxImageStream, jpx.io());
    HostIO* answer = nullptr;
    EXPECT_EQ(io->getInfo(io, InfoJpxImageStream, &answer), 0);
    EXPECT_EQ(answer, jpx.io());
}

TEST_F(MemoryStreamTest, DerivedKindsComeFromTheRegistryInUse) {
    // The default registry answers kind 23 with success and no stream.
    HostIO* derived = io;
    EXPECT_EQ(io->openDerived(&derived, DeriveKind23, nullptr, 1), 0);
    // The variable was set to io beforehand, so finding io here shows that the call did not write
    // to it.
    EXPECT_EQ(derived, io);

    // A test's own registry: a factory makes a stream over the parent's image part.
    DerivedKinds kinds;
    kinds.Register(DeriveByteRange, [](Stream& parent, void*, uint32_t flags, HostIO** out) {
        auto* memory = dynamic_cast<MemoryStream*>(&parent);
        // Part returns the parent's bytes as a whole, so the child starts at their beginning
        // wherever the parent stands. Releasing the pointer leaves the child without an owner, and
        // setDeleteOnClose then makes its close delete it.
        auto* child = MemoryStream::Single(memory->Part(SelectImage)).release();
        child->setDeleteOnClose(true);
        *out = child->io();
        // Any other flags would give 9 and fail the open, which shows that the caller's value
        // arrives unchanged.
        return flags == 1 ? 0 : 9;
    });
    stream.setDerivedKinds(&kinds);
    derived = io;
    ASSERT_EQ(io->openDerived(&derived, DeriveByteRange, nullptr, 1), 0);
    ASSERT_NE(derived, io);
    EXPECT_EQ(ReadPart(derived, 0, 2).bytes, Bytes({10, 11}));
    EXPECT_EQ(derived->close(derived), 0); // deletes the child; ASan checks

    derived = io;
    // The test's registry takes the place of the default one instead of adding to it, so kind 23,
    // answered a moment ago, is now unknown.
    EXPECT_EQ(io->openDerived(&derived, DeriveKind23, nullptr, 1), StreamFailure);
    // Opens are logged whichever registry answers and whether or not they succeed; the first of
    // the three went to the default one.
    ASSERT_EQ(stream.derivedOpens().size(), 3u);
    EXPECT_EQ(stream.derivedOpens()[1].kind, uint32_t{DeriveByteRange});
    EXPECT_EQ(stream.derivedOpens()[2].status, StreamFailure);
}

TEST_F(MemoryStreamTest, CloseOfAnOwnedStreamOnlyCounts) {
    EXPECT_EQ(io->close(io), 0);
    EXPECT_EQ(stream.closes(), 1u);
    // The fixture owns this stream and never asked for deletion on close, so it must still serve
    // reads afterwards.
    EXPECT_EQ(ReadPart(io, SelectDescriptorA, 1).status, 0);
}

} // namespace
