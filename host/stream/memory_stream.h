// A host stream held in memory: the parts of one image, each under its read selector, with
// information items, derived kinds and injected faults. Tests, the loader and the PDF host
// serve images through it.
//
// Positions: every part has a position of its own, starting at 0. A read advances the position
// of the part it names. Seeks and tells work on the current part: the part last read, or,
// before any read, the image part. Origins 0, 1 and 2 count from the start of the current part,
// from its position and from its end; origin 0x5001 (SeekImageData) counts from the start of
// the image part and makes it the current part. A seek to a position outside [0, size] fails
// and changes nothing.
//
// Reads: a read delivers min(size, bytes left) bytes. When the part's bytes run out, or have
// run out, before `size` is reached, the read returns NeldEndOfData (0xFFF7) with the count of
// bytes it delivered, which may be 0. A selector without a part fails with StreamFailure,
// unless a default part is set (streams read with one anonymous selector, such as a JPEG 2000
// data stream, whose reads carry selector 0).
//
// A part may instead come from a PartSource, made as it is read. Its size is known once the
// source has come to its end; a seek forward reads on to the target, a seek back starts again
// from the first byte, and a seek from the end reads to the end first. A source that has a size
// (data left in a file) is seeked directly.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "host/stream/part_source.h"
#include "host/stream/stream.h"

namespace neld::host {

class MemoryStream : public Stream {
public:
    // The selector whose part origin 0x5001 addresses.
    explicit MemoryStream(uint32_t imageSelector = SelectImage);

    // A stream of one part, read with any selector (JPEG 2000 data, decoder output).
    static std::unique_ptr<MemoryStream> Single(std::span<const uint8_t> bytes);
    static std::unique_ptr<MemoryStream> Single(std::vector<uint8_t>&& bytes);
    static std::unique_ptr<MemoryStream> Single(std::unique_ptr<PartSource> source);

    void SetPart(uint32_t selector, std::span<const uint8_t> bytes);
    void SetPart(uint32_t selector, std::vector<uint8_t>&& bytes);
    void SetPart(uint32_t selector, std::unique_ptr<PartSource> source);
    // Reads with a selector that has no part go to this one.
    void SetDefaultPart(uint32_t selector);
    bool HasPart(uint32_t selector) const;
    // Every part back to its start and the image part current, as in a stream just made, so
    // that an image can be decoded again from the same stream.
    void Rewind();
    // The bytes of a part; one that comes from a source is read whole first, and held from
    // then on. Throws std::out_of_range for a selector without a part, and what the source
    // throws.
    const std::vector<uint8_t>& Part(uint32_t selector);
    // Whether the part comes from a source that has not been read whole.
    bool IsSourced(uint32_t selector) const;
    // What a part holds in memory: its bytes, or what its source holds.
    uint64_t HeldBytes(uint32_t selector) const;
    // What its source says most of that is; empty for bytes held as they are.
    std::string HeldWhat(uint32_t selector) const;

    // Information items: the bytes are copied to the caller's place; a handler writes the
    // answer itself and returns the status. Items without an answer fail with StreamFailure.
    void SetInfo(uint32_t item, std::span<const uint8_t> bytes);
    template <typename T>
    void SetInfoValue(uint32_t item, const T& value) {
        SetInfo(item, std::span(reinterpret_cast<const uint8_t*>(&value), sizeof(T)));
    }
    using InfoHandler = std::function<int32_t(void* out)>;
    void SetInfoHandler(uint32_t item, InfoHandler handler);

    // Faults count calls from the moment they are set, starting at 1; 0 clears. A failed call
    // changes no position and delivers nothing.
    void FailRead(uint64_t nth, int32_t status = StreamFailure);
    void FailSeek(uint64_t nth, int32_t status = StreamFailure);
    void FailTell(uint64_t nth, int32_t status = StreamFailure);
    // Every read delivers at most maxBytes and returns 0, as a host whose reads come up short
    // would; 0 clears. Applies to one selector, or to all when selector is 0.
    void ShortReads(uint32_t maxBytes, uint32_t selector = 0);
    void ClearFaults();

    // Whether closing the stream deletes it: on for streams handed to the filter as derived
    // streams or from IOCreate, off (the default) for a stream its creator owns.
    void setDeleteOnClose(bool on) { deleteOnClose_ = on; }

    // Whether reads, seeks, derived opens and info requests are logged (on by default); off
    // for benchmarks and long JBIG2 streams, which read a byte at a time.
    void setKeepLog(bool on) { keepLog_ = on; }

    // What happened so far.
    struct ReadCall {
        uint32_t selector;
        uint32_t size;
        uint32_t delivered;
        int32_t status;
    };
    struct SeekCall {
        uint32_t origin;
        int32_t offset;
        int32_t status;
    };
    struct DerivedCall {
        uint32_t kind;
        void* params;
        uint32_t flags;
        int32_t status;
    };
    const std::vector<ReadCall>& reads() const { return reads_; }
    const std::vector<SeekCall>& seeks() const { return seeks_; }
    const std::vector<DerivedCall>& derivedOpens() const { return derivedOpens_; }
    const std::vector<uint32_t>& infoAsked() const { return infoAsked_; }
    uint64_t tells() const { return tellCalls_; }
    uint64_t closes() const { return closes_; }
    uint32_t position(uint32_t selector) const;
    uint32_t currentSelector() const { return current_; }

    int32_t Read(void* buffer, uint32_t size, uint32_t* count) override;
    int32_t Seek(uint32_t origin, int32_t offset) override;
    int32_t Tell(uint32_t* position) override;
    int32_t GetInfo(uint32_t item, void* out) override;
    int32_t OpenDerived(uint32_t kind, void* params, uint32_t flags, HostIO** out) override;
    int32_t Close() override;

private:
    struct PartState {
        std::vector<uint8_t> bytes;
        uint32_t position = 0;
        // When set, the part's bytes are made as they are read and `bytes` is unused.
        std::unique_ptr<PartSource> source;
        // Known once the source has come to its end.
        std::optional<uint32_t> sourcedSize;
    };
    // Moves a sourced part's position to `target`; false, with the position where it was, when
    // the part ends before it.
    bool SeekSource(PartState& part, uint64_t target);
    // Reads a sourced part on to `target` or its end; returns where it stops.
    uint32_t SkipTo(PartState& part, uint64_t target);
    // The bytes a sourced part's source gives from its position, counted in its position.
    uint32_t ReadSource(PartState& part, uint8_t* out, uint32_t size);
    struct Fault {
        uint64_t at = 0; // absolute call number, 0 for none
        int32_t status = StreamFailure;
        bool Hits(uint64_t call) const { return at != 0 && call == at; }
    };

    PartState* Find(uint32_t selector);
    const PartState* Find(uint32_t selector) const;
    uint32_t Resolve(uint32_t selector) const;

    uint32_t imageSelector_;
    uint32_t current_;
    std::optional<uint32_t> defaultSelector_;
    std::map<uint32_t, PartState> parts_;
    std::map<uint32_t, InfoHandler> info_;
    Fault readFault_, seekFault_, tellFault_;
    uint32_t shortReadLimit_ = 0;
    uint32_t shortReadSelector_ = 0;
    bool deleteOnClose_ = false;
    bool keepLog_ = true;
    uint64_t readCalls_ = 0, seekCalls_ = 0, tellCalls_ = 0, closes_ = 0;
    std::vector<ReadCall> reads_;
    std::vector<SeekCall> seeks_;
    std::vector<DerivedCall> derivedOpens_;
    std::vector<uint32_t> infoAsked_;
};

} // namespace neld::host
