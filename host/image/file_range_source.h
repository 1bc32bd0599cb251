// A range of a file read as it is asked for, from any place in it: image data that stays in the
// file until its decoder reads it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "host/image/data_report.h"
#include "host/platform/read_only_file.h"
#include "host/stream/part_source.h"

namespace neld::host {

struct FileRange {
    uint64_t offset = 0;
    uint64_t length = 0;
};

// A file that ends inside the range, or cannot be read, fails the read with ImageError, whose
// reason also goes to `report` when there is one.
class FileRangeSource final : public PartSource {
public:
    FileRangeSource(std::shared_ptr<const ReadOnlyFile> file, FileRange range,
                    std::shared_ptr<InflateReport> report = nullptr)
        : file_(std::move(file)), range_(range), report_(std::move(report)) {}
    size_t Read(uint8_t* out, size_t size) override;
    void Rewind() override { at_ = 0; }
    // Nothing is held: each read goes to the file.
    uint64_t HeldBytes() const override { return 0; }
    std::optional<uint64_t> Size() const override { return range_.length; }
    void SeekTo(uint64_t offset) override { at_ = std::min(offset, range_.length); }

private:
    std::shared_ptr<const ReadOnlyFile> file_;
    FileRange range_;
    std::shared_ptr<InflateReport> report_;
    uint64_t at_ = 0;
};

} // namespace neld::host
