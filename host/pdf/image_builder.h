// One image dictionary of a PDF turned into what the filter reads: descriptor block A, the
// image and mask parts, the JPEG 2000 streams and the answers to the information items. What
// the filter cannot express (16-bit colour, Lab ranges, DeviceN, colour-key ranges, ...) is
// converted here and named in `conversions`.
#pragma once

#include <memory>
#include <string>

#include <qpdf/QPDFObjectHandle.hh>

#include "host/pdf/document.h"
#include "host/pdf/document_file.h"

namespace neld::host::pdf {

// The dictionary facts of one image, without reading its data (except the header of a JPEG
// 2000 image without a colour space or depth: from the document's `file` where the stream's place
// in it checks out, a few KiB, else from the whole stream). Never throws: what cannot be read
// shows as "?". An inline image comes as its dictionary, with its data in `inlineData`.
ImageSummary SummarizeImage(QPDFObjectHandle image, QPDFObjectHandle resources,
                            const std::string* inlineData = nullptr,
                            const DocumentFile* file = nullptr);

// Throws ImageError. The document's `file`, when there is one, is where the data of large
// images is read from as their rows are read.
std::unique_ptr<PreparedImage>
PrepareImage(QPDFObjectHandle image, QPDFObjectHandle resources,
             const std::shared_ptr<const DocumentFile>& file = nullptr);

} // namespace neld::host::pdf
