#include "host/pdf/ccitt_image.h"

#include <algorithm>
#include <string>

#include "host/pdf/ccitt_fax.h"
#include "host/pdf/dictionary_keys.h"
#include "host/pdf/samples.h"

namespace neld::host::pdf {

void DecodeCcitt(BuiltImage& img, StreamData& data, uint32_t width, uint32_t height,
                 const char* what) {
    // One bit of data can code a row of any width, so the size is checked before the rows are
    // decoded rather than after, when they would all be held.
    CheckGeometry(width, height, 1, 1, what);
    QPDFObjectHandle parms =
        data.codecParms.isDictionary() ? data.codecParms : QPDFObjectHandle::newDictionary();
    CcittParams p;
    p.k = IntKey(parms, "/K", 0);
    p.columns = static_cast<uint32_t>(std::max(0, IntKey(parms, "/Columns", 1728)));
    p.rows = static_cast<uint32_t>(std::max(0, IntKey(parms, "/Rows", 0)));
    p.encodedByteAlign = BoolKey(parms, "/EncodedByteAlign");
    p.endOfLine = BoolKey(parms, "/EndOfLine");
    p.endOfBlock = BoolKey(parms, "/EndOfBlock", true);
    p.blackIs1 = BoolKey(parms, "/BlackIs1");
    p.damagedRowsBeforeError = std::max(0, IntKey(parms, "/DamagedRowsBeforeError", 0));
    // Rows only stops the decoding, as the image's Height does too; Columns sizes the rows.
    if (p.columns == 0) {
        throw ImageError(std::string(what) + " has CCITT Columns of 0");
    }
    // The fax rows are a stream of samples like any filter's output: the image takes its rows
    // of Width from it, however wide the fax rows are. Enough of them to fill the image.
    const uint64_t imageRowBytes = (uint64_t{width} + 7) / 8;
    const uint64_t faxRowBytes = (uint64_t{p.columns} + 7) / 8;
    const uint64_t faxRows = (imageRowBytes * height + faxRowBytes - 1) / faxRowBytes;
    CcittRows rows = DecodeCcittFax(data.bytes, p,
                                    static_cast<uint32_t>(std::min<uint64_t>(faxRows, UINT32_MAX)));
    data.bytes = std::move(rows.bytes);
    data.codec = Codec::Samples;
    if (p.columns != width) {
        img.Note(std::string(what) + " has CCITT rows of " + std::to_string(p.columns) +
                 " columns, read on into rows of its Width");
    }
    if (rows.replacedRows > 0) {
        img.Note(std::string(what) + " has " + std::to_string(rows.replacedRows) +
                 (rows.replacedRows == 1 ? " damaged CCITT row" : " damaged CCITT rows") +
                 ", replaced by the row above");
    }
    if (rows.damaged) {
        img.Note(std::string(what) + " is damaged in CCITT row " + std::to_string(rows.rows + 1) +
                 "; the rows before it are used");
    }
}

} // namespace neld::host::pdf
