// Documents made with a PdfBuilder, read from memory.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/pdf/document.h"
#include "host/stream/memory_stream.h"
#include "tools/sample/pdf_builder.h"

namespace neld::host::pdf::testing {

std::unique_ptr<Document> OpenBuilt(sample::PdfBuilder& builder);
// A document of one page that draws one image.
std::unique_ptr<Document> OneImage(const std::string& dict, const std::string& data);
// The part the prepared image serves under `selector`.
const std::vector<uint8_t>& PartOf(PreparedImage& image, uint32_t selector);
MemoryStream& StreamOf(PreparedImage& image);
std::vector<uint8_t> Bytes(const std::string& s);

} // namespace neld::host::pdf::testing
