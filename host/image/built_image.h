// The prepared image every preparation step fills in: descriptor block A, the host stream of
// parts and answers, the JPEG 2000 streams and the host memory its colour-space records use.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/image/data_report.h"
#include "host/image/errors.h"
#include "host/image/jbig2_page.h"
#include "host/image/jpx_header.h"
#include "host/image/prepared_image.h"
#include "host/stream/memory_stream.h"
#include "neld/host_services.h"

namespace neld::host {

// A block of host memory owned by the prepared image; the descriptor holds its handle.
class HostBlock {
public:
    HostBlock() = default;
    HostBlock(const HostBlock&) = delete;
    HostBlock& operator=(const HostBlock&) = delete;
    ~HostBlock() {
        if (handle_ != 0) {
            SYSNativeFree(handle_);
        }
    }
    NeldHandle Fill(const void* bytes, size_t size) {
        handle_ = SYSNativeAlloc(static_cast<uint32_t>(std::max<size_t>(size, 1)));
        if (handle_ == 0) {
            throw ImageError("no memory for a colour-space record");
        }
        void* block = SYSNativeLock(handle_);
        if (block == nullptr) {
            SYSNativeFree(handle_);
            handle_ = 0;
            throw ImageError("cannot lock the memory of a colour-space record");
        }
        std::memcpy(block, bytes, size);
        SYSNativeUnlock(handle_);
        return handle_;
    }

private:
    NeldHandle handle_ = 0;
};

class BuiltImage final : public PreparedImage {
public:
    // Nobody reads the calls back; a log would only grow with every row read.
    BuiltImage() { stream.setKeepLog(false); }

    HostIO* io() override { return stream.io(); }
    const DescriptorA& descriptor() const override { return a; }
    bool Jbig2OnFilterPath() const override { return !jbig2ToHost.empty(); }
    void MoveJbig2ToHost(const std::string& why) override;
    std::string dataNote() const override { return dataReport ? dataReport->note : ""; }
    std::string dataFailure() const override {
        if (dataReport && !dataReport->failure.empty()) {
            return dataReport->failure;
        }
        return maskReport && !maskReport->failure.empty() ? maskName + ": " + maskReport->failure
                                                          : "";
    }
    std::optional<uint64_t> sourcedImageBytes() const override {
        if (!stream.IsSourced(SelectImage)) {
            return std::nullopt;
        }
        return stream.HeldBytes(SelectImage);
    }
    uint64_t heldBytes(uint32_t selector) const override;
    std::string heldWhat(uint32_t selector) const override { return stream.HeldWhat(selector); }
    const JpxHeader* jpxHeader(uint32_t selector) const override {
        const auto& header = selector == SelectMask ? jpxMaskHeader : jpxImageHeader;
        return header ? &*header : nullptr;
    }

    DescriptorA a{};
    MemoryStream stream;
    std::unique_ptr<MemoryStream> jpxImage;
    std::unique_ptr<MemoryStream> jpxMask;
    std::optional<JpxHeader> jpxImageHeader;
    std::optional<JpxHeader> jpxMaskHeader;
    HostBlock baseSpace;
    HostBlock lookup;
    // For each JBIG2 page the filter is to decode: hands the page to the host's decoder
    // instead, the failure of the filter's given as the reason.
    std::vector<std::function<void(BuiltImage&, const std::string& why)>> jbig2ToHost;
    // What inflating the image's samples as they are read finds; null when they are held.
    std::shared_ptr<InflateReport> dataReport;
    // The same for its mask's samples, and the mask as a reason names it ("its SMask").
    std::shared_ptr<InflateReport> maskReport;
    std::string maskName;

    void Note(const std::string& what) {
        if (!conversions.empty()) {
            conversions += "; ";
        }
        conversions += what;
    }
    // The path of `part`'s JBIG2 page, in place of one noted before.
    void NotePath(const std::string& part, const Jbig2Page& page) {
        auto it = std::find_if(paths_.begin(), paths_.end(),
                               [&](const auto& p) { return p.first == part; });
        if (it == paths_.end()) {
            paths_.emplace_back(part, page.Describe());
        } else {
            it->second = page.Describe();
        }
        jbig2Paths.clear();
        for (const auto& [name, path] : paths_) {
            jbig2Paths += (jbig2Paths.empty() ? "" : "; ") + name + ": " + path;
        }
    }
    // Descriptor A, as the filter reads it, from `a`.
    void SealDescriptor() {
        std::vector<uint8_t> blockA(DescriptorASize);
        std::memcpy(blockA.data(), &a, DescriptorASize);
        stream.SetPart(SelectDescriptorA, std::move(blockA));
    }

private:
    std::vector<std::pair<std::string, std::string>> paths_; // part, path
};

} // namespace neld::host
