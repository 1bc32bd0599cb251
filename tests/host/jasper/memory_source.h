// A JasPer stream over bytes in memory, through replaced operations as the filter does it.
#pragma once

#include <jasper/jasper.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

namespace neld::testing {

// The stream made by OpenMemoryStream keeps a bare pointer to its source, so the source has to
// outlive the stream. The bytes are not to be resized while a read is under way. largestRead and
// closes record what the stream layer did, for tests to check afterwards.
struct MemorySource {
    std::vector<uint8_t> bytes;
    long position = 0;
    unsigned largestRead = 0;
    int closes = 0;
    bool canSeek = true;
};

inline MemorySource& SourceOf(jas_stream_obj_t* obj) {
    return *static_cast<MemorySource*>(static_cast<jas_zarnex_stream_obj_t*>(obj)->hostStream);
}

// Copies what is left, up to cnt. With 10 bytes and position 8, a read of 4 gives 2; with position
// 12, left is -2, take is clamped to 0 and the copy is skipped, so a seek past the end reads as
// end of data.
inline int MemoryRead(jas_stream_obj_t* obj, char* buf, unsigned cnt) {
    MemorySource& s = SourceOf(obj);
    s.largestRead = std::max(s.largestRead, cnt);
    const long left = static_cast<long>(s.bytes.size()) - s.position;
    const long take = std::max(0L, std::min<long>(left, cnt));
    if (take > 0) {
        std::memcpy(buf, s.bytes.data() + s.position, static_cast<std::size_t>(take));
    }
    s.position += take;
    return static_cast<int>(take);
}
inline int MemoryWrite(jas_stream_obj_t*, const char*, unsigned) {
    return 0;
}
inline long MemorySeek(jas_stream_obj_t* obj, long offset, int origin) {
    MemorySource& s = SourceOf(obj);
    // A source that cannot seek still answers an offset of 0 from SEEK_CUR, which only asks for
    // the position.
    if (!s.canSeek && !(origin == SEEK_CUR && offset == 0)) {
        return -1;
    }
    const long base = origin == SEEK_SET   ? 0
                      : origin == SEEK_CUR ? s.position
                                           : static_cast<long>(s.bytes.size());
    // Only a position before the start is refused; one past the end is kept and MemoryRead copes
    // with it. From the end of 10 bytes, an offset of -2 lands on 8.
    if (base + offset < 0) {
        return -1;
    }
    s.position = base + offset;
    return s.position;
}
inline int MemoryClose(jas_stream_obj_t* obj) {
    ++SourceOf(obj).closes;
    // Releases the stream's object but not the MemorySource, which belongs to the caller and can
    // still be inspected after the close.
    jas_free(obj);
    return 0;
}
inline constexpr jas_stream_ops_t memoryOps{MemoryRead, MemoryWrite, MemorySeek, MemoryClose};

inline jas_stream_t* OpenMemoryStream(MemorySource& source) {
    jas_stream_t* stream = jas_zarnex_stream_fopen("rb");
    // The source is bound before the operations are swapped in, since each of them but the write
    // reaches its state through hostStream.
    static_cast<jas_zarnex_stream_obj_t*>(stream->obj_)->hostStream = &source;
    stream->ops_ = &memoryOps;
    return stream;
}

// Decodes bytes through a memory stream, whole; the stream is closed before returning.
inline jas_image_t* DecodeBytes(std::span<const uint8_t> bytes) {
    MemorySource source{std::vector<uint8_t>(bytes.begin(), bytes.end())};
    jas_stream_t* stream = OpenMemoryStream(source);
    jas_image_t* image = jas_image_decode(stream, jas_image_getfmt(stream), "whole");
    jas_stream_close(stream);
    return image;
}

// The samples of an image made by jas_image_chclrspc (three 8-bit colour components and perhaps
// an opacity one), component by component, read through its rows: it converts them as they are
// asked for and holds no samples of its own.
inline std::vector<std::vector<int32_t>> ConvertedSamples(jas_image_t* image) {
    const auto width = static_cast<std::size_t>(jas_image_width(image));
    const auto height = static_cast<std::size_t>(jas_image_height(image));
    const unsigned count = jas_image_numcmpts(image);
    std::vector<std::vector<int32_t>> samples(count, std::vector<int32_t>(width * height));
    std::vector<unsigned char> rgb(width * 3 + 4), alpha(width + 4);
    jas_matrix_t* matrix = jas_seq2d_create(0, 0, static_cast<jas_matind_t>(width), 1);
    for (std::size_t y = 0; y < height; ++y) {
        if (jas_image_getscanlines_zarnex(image, 0, static_cast<jas_image_coord_t>(y),
                                          static_cast<jas_image_coord_t>(width), 1, matrix,
                                          rgb.data(), static_cast<long>(rgb.size()),
                                          count > 3 ? alpha.data() : nullptr) != 0) {
            // A row that fails empties the whole result, so a caller sees no components at all
            // rather than a partly filled image.
            samples.clear();
            break;
        }
        for (std::size_t x = 0; x < width; ++x) {
            for (unsigned c = 0; c < count; ++c) {
                // Colour comes interleaved, three bytes a pixel, while opacity has a buffer of its
                // own: component 1 of pixel 2 is rgb[7], its opacity alpha[2].
                samples[c][y * width + x] = c < 3 ? rgb[3 * x + c] : alpha[x];
            }
        }
    }
    jas_matrix_destroy(matrix);
    return samples;
}

} // namespace neld::testing
