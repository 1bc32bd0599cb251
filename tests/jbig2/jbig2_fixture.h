// A host for the JBIG2 decoder's tests: an input stream with parts, byte-range streams over it
// (derived kind 8) and a scripted region decoder (kind 19) that records what it was asked and
// delivers what the test says. Segments are built byte by byte with the helpers below.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "host/stream/memory_stream.h"
#include "host/stream/stream.h"
#include "interface/filter_proc.h"
#include "neld/jbig2.h"

namespace neld::test {

using Bytes = std::vector<uint8_t>;

// Big-endian fields and whole segments of an embedded JBIG2 stream.
void PutU32(Bytes& out, uint32_t value);
void PutU16(Bytes& out, uint16_t value);
Bytes Segment(uint32_t number, uint8_t type, const std::vector<uint32_t>& referred,
              const Bytes& data, uint32_t statedLength = 0, bool longPageAssociation = false);
Bytes PageInfo(uint32_t width, uint32_t height);
// Region segment information, then the generic region flags byte.
Bytes GenericRegionData(uint32_t width, uint32_t height, uint32_t x, uint32_t y,
                        uint8_t genericFlags = 0, const Bytes& coded = {});
// Symbol dictionary flags, template bytes and counts; text region information, flags, the
// fields they call for and the instance count. A byte of coded data follows each.
Bytes DictionaryData(uint16_t flags, uint32_t exported, uint32_t created, uint32_t atBytes);
Bytes TextData(uint16_t flags, uint32_t instances);
Bytes Concat(std::initializer_list<Bytes> parts);

// One call the filter made to a stream: 'r' read (a = selector or size), 's' seek
// (a = origin, b = offset), 't' tell.
struct StreamOp {
    char kind;
    uint32_t a;
    int64_t b;
    bool operator==(const StreamOp&) const = default;
};

// What the scripted decoder was opened with.
struct DecoderOpen {
    JBIG2DecoderParams params;
    Bytes segmentData;                      // the bytes of the byte-range stream under it
    std::vector<CSD*> textDictionaries;     // types 4, 6, 7: the dictionaries handed over
    std::vector<JBIG2Symbol*> inputSymbols; // type 0: the input dictionary's entries
    std::vector<uint32_t> inputReferences;  // their reference counts at the open
};

class ScriptedHost;

// The input stream. Each part keeps a position; seeks and tells work on the part last read.
class PartStream : public host::Stream {
public:
    explicit PartStream(ScriptedHost& host) : host_(host) {}
    void SetPart(uint32_t selector, Bytes bytes);
    int32_t Read(void* buffer, uint32_t size, uint32_t* count) override;
    int32_t Seek(uint32_t origin, int32_t offset) override;
    int32_t Tell(uint32_t* position) override;
    int32_t OpenDerived(uint32_t kind, void* params, uint32_t flags, HostIO** out) override;
    int32_t Close() override { return 0; }

    const Bytes& CurrentPart() const { return parts_.at(current_); }
    uint32_t position() const { return positions_.at(current_); }
    std::vector<StreamOp> ops;
    // The nth seek or read from now fails with status (0: none).
    uint64_t failSeekAt = 0;
    uint64_t failReadAt = 0;
    uint64_t failTellAt = 0;
    int32_t failStatus = -1;

private:
    ScriptedHost& host_;
    std::map<uint32_t, Bytes> parts_;
    std::map<uint32_t, uint32_t> positions_;
    uint32_t current_ = SelectImage;
    uint64_t seeks_ = 0, reads_ = 0, tells_ = 0;
};

class ScriptedHost {
public:
    ScriptedHost();
    ~ScriptedHost();
    ScriptedHost(const ScriptedHost&) = delete;
    ScriptedHost& operator=(const ScriptedHost&) = delete;

    FilterProc* proc() { return proc_; }
    Jbig2State& jbig2() { return proc_->work.jbig2; }
    PartStream& input() { return input_; }
    HostIO* io() { return input_.io(); }

    // What the decoder of one open delivers: built from what it was opened with.
    using Script = std::function<Bytes(const DecoderOpen&)>;
    void SetScript(Script script) { script_ = std::move(script); }
    // Told, when a decoder closes, of the output the filter never read (the symbol references
    // in it are then the host's to give back).
    std::function<void(uint32_t segmentType, const Bytes& unread)> onUnread;
    // The nth open of a decoder (kind 19) or byte range (kind 8) fails (0: none).
    uint64_t failDecoderAt = 0;
    uint64_t failRangeAt = 0;

    std::vector<JBIG2RangeParams> ranges;
    std::vector<DecoderOpen> decoders;
    std::vector<int32_t> errors;        // statuses reported through OutReportError
    std::vector<uint32_t> decoderReads; // sizes asked of decoder streams
    int32_t decoderReadStatus = 0;      // non-zero: decoder reads fail with it
    int openStreams = 0;                // derived streams not closed yet

    // A byte range of `part`, the bytes of the parent's current part.
    int32_t OpenRange(const Bytes& part, const JBIG2RangeParams& params, HostIO** out);
    // Kinds 8 and 19 answered by this host, kind 23 as by default: for other host streams.
    host::DerivedKinds Kinds();
    int32_t OpenDecoder(const Bytes& segmentData, const JBIG2DecoderParams& params, HostIO** out);

    // The decoded page of a selector, rows of rowBytes.
    Bytes Page(uint32_t selector = SelectImage);

private:
    FilterProc* proc_;
    PartStream input_;
    Script script_;
};

// A symbol made as the host's decoders make them: a 24-byte block and a bits block; null when
// the host has no memory for it.
JBIG2Symbol* MakeSymbol(uint32_t width, uint32_t height, const Bytes& rows,
                        uint32_t references = 1);
// A dictionary of fresh symbols, each held once by it.
CSD* MakeDictionary(uint32_t count, uint32_t width = 1, uint32_t height = 1);
// Bytes of records or pointers, as a decoder delivers them.
Bytes PointerBytes(const std::vector<JBIG2Symbol*>& symbols);
Bytes InstanceBytes(const std::vector<JBIG2SymbolInstance>& instances);

} // namespace neld::test
