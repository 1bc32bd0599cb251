#include "host/pdf/dct_source.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "host/image/errors.h"

namespace neld::host::pdf {
namespace {

// The compressed bytes are read this much at a time.
constexpr size_t kWindow = size_t{32} << 10;
// libjpeg's tables, its pools' headers and its small allocations, whatever the image's size.
constexpr uint64_t kDecoderFixed = uint64_t{256} << 10;
// The words qpdf's DCT decoder gives for data that ends before the decoder has all it needs.
constexpr char kEndsEarly[] = "invalid jpeg data reading from buffer";

uint64_t RoundUp(uint64_t n, uint64_t to) {
    return to == 0 ? n : (n + to - 1) / to * to;
}

} // namespace

// libjpeg's state for one pass over the data. Its errors come back by longjmp to the one frame
// that calls into it (Run), which holds nothing with a destructor; what the compressed source
// throws is kept and rethrown once libjpeg has been left.
struct DctSource::Decoder {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    jpeg_source_mgr input{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
    host::PartSource* jpeg = nullptr;
    // The bytes libjpeg reads first (from the start-of-image marker on), then each window.
    std::vector<uint8_t> first;
    std::vector<uint8_t> window;
    std::exception_ptr thrown;
    std::vector<uint8_t> row; // the scanline being read out, from rowAt on
    size_t rowAt = 0;
    bool empty = false; // no data at all: no rows, as qpdf gives none
    bool started = false;
    bool done = false;

    Decoder() {
        info.err = jpeg_std_error(&errors);
        errors.error_exit = ErrorExit;
        info.client_data = this;
        input.init_source = [](j_decompress_ptr) {};
        input.fill_input_buffer = Fill;
        input.skip_input_data = Skip;
        input.resync_to_restart = jpeg_resync_to_restart;
        input.term_source = [](j_decompress_ptr) {};
    }
    // Safe on a decompressor never made: it then has no memory manager.
    ~Decoder() { jpeg_destroy_decompress(&info); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Calls libjpeg through `call`; false when it failed, with its message in `message` or the
    // source's exception in `thrown`.
    template <typename Call>
    bool Run(Call call) {
        if (setjmp(jump) != 0) {
            return false;
        }
        call();
        return true;
    }

    [[noreturn]] static void ErrorExit(j_common_ptr common) {
        auto& d = *static_cast<Decoder*>(common->client_data);
        (*common->err->format_message)(common, d.message);
        std::longjmp(d.jump, 1);
    }

    [[noreturn]] static void Stop(Decoder& d, const char* why) {
        std::snprintf(d.message, sizeof d.message, "%s", why);
        std::longjmp(d.jump, 1);
    }

    static boolean Fill(j_decompress_ptr info) {
        auto& d = *static_cast<Decoder*>(info->client_data);
        size_t n = 0;
        try {
            n = d.jpeg->Read(d.window.data(), d.window.size());
        } catch (...) {
            d.thrown = std::current_exception();
        }
        if (d.thrown) {
            std::longjmp(d.jump, 1);
        }
        if (n == 0) {
            // The data ends before the decoder has what it needs: a failure, as qpdf has it,
            // rather than libjpeg's gray rows after a warning.
            Stop(d, kEndsEarly);
        }
        info->src->next_input_byte = d.window.data();
        info->src->bytes_in_buffer = n;
        return TRUE;
    }

    static void Skip(j_decompress_ptr info, long count) {
        if (count <= 0) {
            return;
        }
        auto left = static_cast<size_t>(count);
        while (left > info->src->bytes_in_buffer) {
            left -= info->src->bytes_in_buffer;
            info->src->bytes_in_buffer = 0;
            Fill(info);
        }
        info->src->next_input_byte += left;
        info->src->bytes_in_buffer -= left;
    }
};

DctSource::DctSource(std::unique_ptr<host::PartSource> jpeg, size_t limit,
                     std::shared_ptr<InflateReport> report)
    : jpeg_(std::move(jpeg)), limit_(limit), report_(std::move(report)) {
    Open();
}

DctSource::~DctSource() = default;

void DctSource::Open() {
    decoder_ = std::make_unique<Decoder>();
    Decoder& d = *decoder_;
    d.jpeg = jpeg_.get();
    d.window.resize(kWindow);
    jpeg_decompress_struct& info = d.info;
    if (!d.Run([&] { jpeg_create_decompress(&info); })) {
        throw std::bad_alloc(); // libjpeg's memory manager cannot be made
    }
    info.src = &d.input;
    // Some writers put bytes (a line end, say) before the start-of-image marker, which libjpeg
    // refuses: the data is taken from the first marker on, or as it is when there is none.
    static constexpr uint8_t kStart[] = {0xff, 0xd8, 0xff};
    size_t n = jpeg_->Read(d.window.data(), kWindow);
    d.first.assign(d.window.begin(), d.window.begin() + static_cast<ptrdiff_t>(n));
    if (n == 0) {
        d.empty = true;
        header_ = {};
        decoderBytes_ = 0;
        return;
    }
    if (n < 2 || d.first[0] != 0xff || d.first[1] != 0xd8) {
        bool found = false;
        for (;;) {
            auto at =
                std::search(d.first.begin(), d.first.end(), std::begin(kStart), std::end(kStart));
            if (at != d.first.end()) {
                d.first.erase(d.first.begin(), at);
                found = true;
                break;
            }
            if (n < kWindow) {
                break; // the data ended
            }
            // Two bytes are kept, in case the marker straddles two windows.
            d.first.erase(d.first.begin(), d.first.end() - 2);
            n = jpeg_->Read(d.window.data(), kWindow);
            d.first.insert(d.first.end(), d.window.begin(),
                           d.window.begin() + static_cast<ptrdiff_t>(n));
        }
        if (!found) {
            jpeg_->Rewind();
            n = jpeg_->Read(d.window.data(), kWindow);
            d.first.assign(d.window.begin(), d.window.begin() + static_cast<ptrdiff_t>(n));
        }
    }
    d.input.next_input_byte = d.first.data();
    d.input.bytes_in_buffer = d.first.size();

    if (!d.Run([&] {
            jpeg_read_header(&info, TRUE);
            jpeg_calc_output_dimensions(&info);
        })) {
        Fail();
    }
    header_.width = info.output_width;
    header_.height = info.output_height;
    header_.components = info.output_components;
    header_.buffered = jpeg_has_multiple_scans(&info) != 0;

    // What libjpeg allocates follows from the header: a few row groups of every component and
    // of the output, and for buffered data every component's coefficient blocks (64 of 16 bits
    // each), rounded up to whole MCUs as libjpeg rounds them.
    uint64_t bytes = kDecoderFixed + uint64_t{info.output_width} *
                                         static_cast<uint64_t>(info.output_components) *
                                         (static_cast<uint64_t>(info.max_v_samp_factor) + 2);
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& component = info.comp_info[c];
        const uint64_t columns =
            RoundUp(component.width_in_blocks, static_cast<uint64_t>(component.h_samp_factor));
        bytes += columns * DCTSIZE * static_cast<uint64_t>(info.max_v_samp_factor) * DCTSIZE * 4;
        if (header_.buffered) {
            const uint64_t rows =
                RoundUp(component.height_in_blocks, static_cast<uint64_t>(component.v_samp_factor));
            bytes += columns * rows * sizeof(JBLOCK);
        }
    }
    decoderBytes_ = bytes;
    // libjpeg keeps what it allocates within this; a buffer that would not fit fails the image
    // (it has no backing store) rather than growing past what was reserved for it.
    info.mem->max_memory_to_use = static_cast<long>(std::min<uint64_t>(bytes, LONG_MAX));
}

void DctSource::Fail() {
    Decoder& d = *decoder_;
    if (d.thrown) {
        failure_ = d.thrown;
    } else {
        const std::string why = std::string("its JPEG data cannot be decoded: ") + d.message;
        if (report_) {
            report_->failure = why;
        }
        failure_ = std::make_exception_ptr(ImageError(why));
    }
    std::rethrow_exception(failure_);
}

bool DctSource::NextRow() {
    Decoder& d = *decoder_;
    jpeg_decompress_struct& info = d.info;
    if (d.empty || d.done) {
        return false;
    }
    if (!d.started) {
        if (!d.Run([&] { jpeg_start_decompress(&info); })) {
            Fail();
        }
        d.started = true;
        d.row.resize(size_t{info.output_width} * static_cast<size_t>(info.output_components));
        d.rowAt = d.row.size();
    }
    if (info.output_scanline >= info.output_height) {
        d.done = true;
        return false;
    }
    JSAMPROW rows[] = {d.row.data()};
    JDIMENSION read = 0;
    if (!d.Run([&] { read = jpeg_read_scanlines(&info, rows, 1); })) {
        Fail();
    }
    if (read == 0) {
        d.done = true; // only a suspending source gives none, and this one never suspends
        return false;
    }
    d.rowAt = 0;
    if (info.output_scanline >= info.output_height) {
        // The data must read through to its end, as qpdf's decoder reads it.
        if (!d.Run([&] { jpeg_finish_decompress(&info); })) {
            Fail();
        }
        d.done = true;
    }
    return true;
}

size_t DctSource::Read(uint8_t* out, size_t size) {
    if (failure_) {
        std::rethrow_exception(failure_);
    }
    touched_ = true;
    size_t done = 0;
    while (done < size && given_ < limit_) {
        Decoder& d = *decoder_;
        if (d.rowAt == d.row.size()) {
            if (!NextRow()) {
                break;
            }
            continue;
        }
        const size_t n = std::min({size - done, d.row.size() - d.rowAt, limit_ - given_});
        std::memcpy(out + done, d.row.data() + d.rowAt, n);
        d.rowAt += n;
        done += n;
        given_ += n;
    }
    return done;
}

void DctSource::Rewind() {
    if (!touched_) {
        return; // nothing read since the header
    }
    jpeg_->Rewind();
    failure_ = nullptr;
    given_ = 0;
    touched_ = false;
    Open();
}

std::string DctSource::HeldWhat() const {
    return std::string(header_.buffered ? "the coefficients of its " : "the rows of its ") +
           std::to_string(header_.width) + "x" + std::to_string(header_.height) +
           (header_.buffered ? " progressive JPEG data" : " JPEG data");
}

uint64_t DctSource::HeldBytes() const {
    return kWindow + decoderBytes_ + jpeg_->HeldBytes();
}

} // namespace neld::host::pdf
