// jas_eprintf, the allocator and the object count of the JasPer interface.
#include "host/jasper/messages.h"

#include <jasper/jasper.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace neld::host {
namespace {

std::mutex sinkMutex;
std::function<void(std::string_view)>& Sink() {
    static std::function<void(std::string_view)> sink;
    return sink;
}
std::atomic<long> liveObjects{0};
// The innermost capture of this thread. Each capture holds the one before it in outer_, so
// captures must end in reverse order of their making, on the same thread.
thread_local JasperMessageCapture* capture = nullptr;

std::mutex faultMutex;
std::function<bool(long)>& ScanlineFault() {
    static std::function<bool(long)> fault;
    return fault;
}

} // namespace

void FailJasperScanlines(std::function<bool(long row)> fails) {
    std::lock_guard lock(faultMutex);
    ScanlineFault() = std::move(fails);
}

JasperMessageCapture::JasperMessageCapture() : outer_(capture) {
    capture = this;
}
JasperMessageCapture::~JasperMessageCapture() {
    capture = outer_;
}

JasperMessageCapture* JasperMessageCapture::Current() {
    return capture;
}

// Waits for a message that is being delivered, because jas_eprintf holds the same mutex while the
// sink runs.
void SetJasperMessageSink(std::function<void(std::string_view)> sink) {
    std::lock_guard lock(sinkMutex);
    Sink() = std::move(sink);
}

long JasperLiveObjects() {
    return liveObjects.load();
}

namespace jasper_detail {
void CountObject(int delta) {
    liveObjects += delta;
}

// The predicate runs with faultMutex held, so it must not call FailJasperScanlines itself.
bool ScanlineFails(long row) {
    std::lock_guard lock(faultMutex);
    return ScanlineFault() && ScanlineFault()(row);
}
} // namespace jasper_detail

} // namespace neld::host

extern "C" int jas_eprintf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // The arguments are walked twice, once to measure and once to print, and a va_list can be
    // walked only once.
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    int result = length;
    // A sink that throws, or a message that cannot be had, loses the message, never the caller.
    try {
        // A negative length, which is a formatting error, gives an empty text and is still
        // returned to the caller.
        std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
        if (length > 0) {
            // The extra byte is the string's own terminator, over which vsnprintf writes its null.
            std::vsnprintf(text.data(), text.size() + 1, fmt, args);
        }
        if (auto* kept = neld::host::JasperMessageCapture::Current()) {
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
                text.pop_back();
            }
            kept->Keep(std::move(text));
        } else if (std::lock_guard lock(neld::host::sinkMutex); neld::host::Sink()) {
            // The lock taken in the condition lasts through this branch and the stderr one, so
            // messages come out one at a time. A sink must not call jas_eprintf or
            // SetJasperMessageSink, which would wait for the mutex its own thread holds.
            neld::host::Sink()(text);
        } else {
            std::fputs(text.c_str(), stderr);
        }
    } catch (...) {
        result = -1;
    }
    va_end(args);
    return result;
}

extern "C" void* jas_malloc(size_t size) {
    // malloc(0) may return null, which a caller would take for a failed allocation.
    return std::malloc(size ? size : 1);
}

extern "C" void jas_free(void* ptr) {
    std::free(ptr);
}

extern "C" jas_matrix_t* jas_seq2d_create(jas_matind_t xstart, jas_matind_t ystart,
                                          jas_matind_t xend, jas_matind_t yend) {
    // Equal bounds are accepted and give a matrix with no rows or no columns.
    if (xend < xstart || yend < ystart) {
        return nullptr;
    }
    auto* matrix = static_cast<jas_matrix_t*>(std::calloc(1, sizeof(jas_matrix_t)));
    if (!matrix) {
        return nullptr;
    }
    matrix->xstart_ = xstart;
    matrix->ystart_ = ystart;
    matrix->xend_ = xend;
    matrix->yend_ = yend;
    matrix->numrows_ = yend - ystart;
    matrix->numcols_ = xend - xstart;
    matrix->maxrows_ = matrix->numrows_;
    matrix->datasize_ = matrix->numrows_ * matrix->numcols_;
    const auto rows = static_cast<std::size_t>(matrix->numrows_);
    // The extra element here and in rows_ keeps an empty matrix from asking calloc for 0 elements,
    // whose null result would look like a failure.
    matrix->data_ = static_cast<jas_seqent_t*>(
        std::calloc(static_cast<std::size_t>(matrix->datasize_) + 1, sizeof(jas_seqent_t)));
    matrix->rows_ = static_cast<jas_seqent_t**>(std::calloc(rows + 1, sizeof(jas_seqent_t*)));
    if (!matrix->data_ || !matrix->rows_) {
        std::free(matrix->data_);
        std::free(matrix->rows_);
        std::free(matrix);
        return nullptr;
    }
    for (std::size_t r = 0; r < rows; ++r) {
        // Rows lie one after another in data_: for x 0 to 3 and y 0 to 2 there are 6 elements, and
        // rows_[1] points at element 3.
        matrix->rows_[r] = matrix->data_ + r * static_cast<std::size_t>(matrix->numcols_);
    }
    // Counted only once complete, so the failure paths above have nothing to take back.
    neld::host::jasper_detail::CountObject(1);
    return matrix;
}

extern "C" void jas_matrix_destroy(jas_matrix_t* matrix) {
    if (!matrix) {
        return;
    }
    std::free(matrix->data_);
    std::free(matrix->rows_);
    std::free(matrix);
    neld::host::jasper_detail::CountObject(-1);
}
