// The data of an image stream, with the general filters decoded by qpdf. JBIG2, JPEG 2000
// and CCITT data stay encoded for the decoders that read them; DCT data is decoded to samples
// as they are read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "host/image/errors.h"
#include "host/pdf/document_file.h"
#include "host/pdf/inflating_source.h"
#include "host/stream/part_source.h"

namespace neld::host::pdf {

enum class Codec { Samples, Jbig2, Jpx, Ccitt };

struct StreamData {
    Codec codec = Codec::Samples;
    std::vector<uint8_t> bytes;
    // Parameters of the codec's filter (JBIG2Globals, K, ...); null when there are none.
    QPDFObjectHandle codecParms;
    // What was assumed to decode the data, for `neld list`; empty for nothing.
    std::string note;
    // Samples to be inflated as they are read, in place of `bytes`; and what inflating them
    // finds, known only once they are read.
    std::unique_ptr<host::PartSource> source;
    std::shared_ptr<InflateReport> report;
    // JPEG 2000 data left in the file, in place of `bytes`: its decoder reads what it needs,
    // where it needs it.
    std::unique_ptr<host::PartSource> codedSource;
};

// The filter chain as `neld list` shows it, as in "flate" or "ahx+jbig2"; "image" for none.
std::string DescribeFilters(QPDFObjectHandle dict);
// The codec the last filter of the chain names, without reading any data.
Codec CodecOf(QPDFObjectHandle dict);

// `samplesBytes` is what the image's samples take, its rows at its depth: decoding stops once the
// filters give more than that, as the rest would never be read. Coded data (JBIG2, JPEG 2000,
// CCITT, JPEG) is not bounded by it, since its decoders read their own size; general filters in
// front of it are cut off at a generous multiple of the dictionary's pixels instead. Throws
// ImageError for an unknown or misplaced filter and for data qpdf cannot decode.
//
// With `mayDefer`, the samples of a large image whose filters are general ones (Flate, LZW,
// ASCIIHex, ASCII85, RunLength, in any chain, with a predictor on the last) come as a `source`
// that decodes them as they are read, as do DCT data of any size (its header is read here);
// parameters qpdf completes or refuses decode whole. Without `mayDefer`, DCT data is decoded
// here, to at most `samplesBytes`. With the document's `file` as well,
// the compressed bytes (and the samples of an image without filters) are read from the file in
// pieces where the stream's place in it checks out, and are otherwise held; so is JPEG 2000 data
// without filters in front of it (`codedSource`).
StreamData ReadStreamData(QPDFObjectHandle stream, size_t samplesBytes, bool mayDefer = false,
                          const std::shared_ptr<const DocumentFile>& file = nullptr);
// The stream's data through its general filters, at most `limit` bytes of it: a reader that
// takes no more need not wait for more to be decoded. Throws what qpdf throws for data it cannot
// decode.
std::vector<uint8_t> ReadGeneralData(QPDFObjectHandle stream, size_t limit);
// The most that general filters in front of a codec may give of its data (and of the streams it
// reads beside them, as JBIG2Globals) for the image of `imageDict`.
size_t CodedDataLimit(QPDFObjectHandle imageDict);

} // namespace neld::host::pdf
