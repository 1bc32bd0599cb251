// Host streams written in C++. A Stream is a polymorphic object; the filter sees it through its
// HostIO table, whose entries forward to the virtual functions. Derived streams are made by
// factories registered per kind in a DerivedKinds registry, which a stream hands on to the
// streams derived from it.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>

#include "neld/host_io.h"

namespace neld::host {

class Stream;

// Makes the stream of one derived kind over `parent`; stores its HostIO in *out and returns 0,
// or returns a non-zero status.
using DerivedFactory =
    std::function<int32_t(Stream& parent, void* params, uint32_t flags, HostIO** out)>;

class DerivedKinds {
public:
    void Register(uint32_t kind, DerivedFactory factory);
    // A kind without a factory is refused with a non-zero status.
    int32_t Open(Stream& parent, uint32_t kind, void* params, uint32_t flags, HostIO** out) const;

    // The registry streams use unless told otherwise. Kind 23 is answered with success and no
    // new stream (the filter does not keep what it would get); other modules add their kinds.
    static DerivedKinds& Default();

private:
    std::map<uint32_t, DerivedFactory> factories_;
};

class Stream {
public:
    Stream();
    virtual ~Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // The view the filter uses.
    HostIO* io() { return &bridge_.table; }
    // The stream behind a HostIO made by this class; null for any other HostIO.
    static Stream* FromIO(HostIO* io);

    // On input *count holds a read selector; on output the bytes delivered.
    virtual int32_t Read(void* buffer, uint32_t size, uint32_t* count) = 0;
    virtual int32_t Seek(uint32_t origin, int32_t offset);
    virtual int32_t Tell(uint32_t* position);
    virtual int32_t GetInfo(uint32_t item, void* out);
    // Goes to the registry by default.
    virtual int32_t OpenDerived(uint32_t kind, void* params, uint32_t flags, HostIO** out);
    // Called by the HostIO close entry; deletes the stream by default. Streams owned by
    // someone else (the host's top-level input) override it.
    virtual int32_t Close();

    const DerivedKinds& derivedKinds() const { return *kinds_; }
    void setDerivedKinds(const DerivedKinds* kinds) { kinds_ = kinds; }

    // What the streams derived from this one share while it lives, such as the budget of work
    // of the JBIG2 decoders over its pages; empty until one of them sets it.
    std::any& derivedState() { return derivedState_; }

private:
    struct Bridge {
        HostIO table;
        Stream* self;
    };
    Bridge bridge_;
    const DerivedKinds* kinds_;
    std::any derivedState_;
};

// Status of a failed host operation that has no more specific meaning.
inline constexpr int32_t StreamFailure = -1;

} // namespace neld::host
