// Where the JasPer interface's messages go, and a count of its live objects for leak checks.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace neld::host {

// Receives each message of jas_eprintf; an empty function restores the default, stderr.
void SetJasperMessageSink(std::function<void(std::string_view)> sink);

// While it lives, the messages of jas_eprintf made on the thread that made it are kept here
// instead of going to the sink, so that a caller can tell why its own decode failed. Messages
// of OpenJPEG's worker threads still go to the sink.
class JasperMessageCapture {
public:
    JasperMessageCapture();
    ~JasperMessageCapture();
    JasperMessageCapture(const JasperMessageCapture&) = delete;
    JasperMessageCapture& operator=(const JasperMessageCapture&) = delete;

    // Each message as it was printed, its line end removed.
    const std::vector<std::string>& Messages() const { return messages_; }
    // The capture of the calling thread, if any.
    static JasperMessageCapture* Current();
    void Keep(std::string message) { messages_.push_back(std::move(message)); }

private:
    std::vector<std::string> messages_;
    JasperMessageCapture* outer_;
};

// Streams, images, profiles and matrices made and not yet released.
long JasperLiveObjects();

namespace jasper_detail {
void CountObject(int delta);
} // namespace jasper_detail

} // namespace neld::host

namespace neld::host {

// Makes jas_image_getscanlines_zarnex fail (return -1) for the rows the predicate picks, as a
// decoder whose data breaks off would; an empty function ends it. For tests.
void FailJasperScanlines(std::function<bool(long row)> fails);

namespace jasper_detail {
bool ScanlineFails(long row);
} // namespace jasper_detail

} // namespace neld::host
