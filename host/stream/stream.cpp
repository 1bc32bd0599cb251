/*
 * Carries calls made through a HostIO table to the virtual functions of a C++ Stream. The
 * constructor puts a copy of the table and the object's address into the bridge; the entries get
 * the object back with FromIO and call it inside Guarded. Opening a derived stream goes on to the
 * DerivedKinds registry, which picks a factory by kind.
 */
#include "host/stream/stream.h"

#include <type_traits>

#include "host/t88/decoder_stream.h"

namespace neld::host {

void DerivedKinds::Register(uint32_t kind, DerivedFactory factory) {
    factories_.insert_or_assign(kind, std::move(factory));
}

int32_t DerivedKinds::Open(Stream& parent, uint32_t kind, void* params, uint32_t flags,
                           HostIO** out) const {
    auto it = factories_.find(kind);
    if (it == factories_.end()) {
        return StreamFailure;
    }
    return it->second(parent, params, flags, out);
}

DerivedKinds& DerivedKinds::Default() {
    static DerivedKinds kinds = [] {
        DerivedKinds k;
        // Leaves *out alone, so a caller that came through OpenDerivedEntry still finds the parent
        // there.
        k.Register(DeriveKind23, [](Stream&, void*, uint32_t, HostIO**) { return 0; });
        t88::RegisterJbig2Kinds(k);
        return k;
    }();
    return kinds;
}

namespace {

Stream* Self(HostIO* io) {
    return Stream::FromIO(io);
}

// The entries are called from the filter's frames, which no exception may cross: a stream
// that throws (its memory running out, say) fails the call instead.
template <typename Call>
int32_t Guarded(Call&& call) noexcept {
    try {
        return call();
    } catch (...) {
        return StreamFailure;
    }
}

int32_t CloseEntry(HostIO* io) {
    return Guarded([&] { return Self(io)->Close(); });
}
int32_t ReadEntry(HostIO* io, void* buffer, uint32_t size, uint32_t* count) {
    return Guarded([&] { return Self(io)->Read(buffer, size, count); });
}
int32_t SeekEntry(HostIO* io, uint32_t origin, int32_t offset) {
    return Guarded([&] { return Self(io)->Seek(origin, offset); });
}
int32_t TellEntry(HostIO* io, uint32_t* position) {
    return Guarded([&] { return Self(io)->Tell(position); });
}
int32_t GetInfoEntry(HostIO* io, uint32_t item, void* out) {
    return Guarded([&] { return Self(io)->GetInfo(item, out); });
}
// *stream holds the parent on input.
int32_t OpenDerivedEntry(HostIO** stream, uint32_t kind, void* params, uint32_t flags) {
    // Taken out first, because the same slot receives the new stream.
    Stream* parent = Self(*stream);
    if (parent == nullptr) {
        return StreamFailure;
    }
    return Guarded([&] { return parent->OpenDerived(kind, params, flags, stream); });
}

// Entries are matched to HostIO's members by position, so their order must follow its declaration.
constexpr HostIO kTable = {CloseEntry, ReadEntry,    nullptr,         SeekEntry,
                           TellEntry,  GetInfoEntry, OpenDerivedEntry};

} // namespace

Stream::Stream() : bridge_{kTable, this}, kinds_(&DerivedKinds::Default()) {}

Stream* Stream::FromIO(HostIO* io) {
    static_assert(std::is_standard_layout_v<Bridge>);
    // The read entry serves as the mark of a table made here. The cast below relies on `table`
    // being the first member of a standard-layout Bridge, which gives both the same address.
    if (io == nullptr || io->read != ReadEntry) {
        return nullptr;
    }
    return reinterpret_cast<Bridge*>(io)->self;
}

int32_t Stream::Seek(uint32_t, int32_t) {
    return StreamFailure;
}
int32_t Stream::Tell(uint32_t*) {
    return StreamFailure;
}
int32_t Stream::GetInfo(uint32_t, void*) {
    return StreamFailure;
}

int32_t Stream::OpenDerived(uint32_t kind, void* params, uint32_t flags, HostIO** out) {
    return kinds_->Open(*this, kind, params, flags, out);
}

// Suits streams made with new; one with another owner must override this, or it is deleted twice.
int32_t Stream::Close() {
    delete this;
    return 0;
}

} // namespace neld::host
