/*
 * Joins an image's JBIG2 globals and its own data into one run of bytes, then passes it on with
 * whether the Decode range runs backwards. A failure to read the globals or an embedded file
 * becomes an ImageError naming that part.
 */
#include "host/pdf/jbig2_image.h"

#include <string>

#include "host/image/coded_data.h"
#include "host/pdf/samples.h"
#include "host/t88/bitmap.h"
#include "host/t88/file_reader.h"

namespace neld::host::pdf {

std::vector<uint8_t> Jbig2Data(const StreamData& data, QPDFObjectHandle dict) {
    std::vector<uint8_t> bytes;
    QPDFObjectHandle parms = data.codecParms;
    if (parms.isDictionary()) {
        auto globals = parms.getKey("/JBIG2Globals");
        // Globals that are absent or not a stream are no error: `bytes` stays empty and the data
        // stands alone.
        if (globals.isStream()) {
            try {
                bytes = ReadGeneralData(globals, CodedDataLimit(dict));
            } catch (std::exception& e) {
                throw ImageError(std::string("its JBIG2Globals cannot be read: ") + e.what());
            }
        }
    }
    if (t88::HasFileHeader(data.bytes)) {
        // Some writers embed a whole JBIG2 file: its first page is what the image shows.
        try {
            const t88::Jbig2File file = t88::ReadJbig2File(data.bytes);
            const std::vector<uint8_t> page = file.EmbeddedStream(t88::FirstPage(file));
            // Appended after the globals, since JBIG2 segments may refer only to segments that
            // come before them.
            bytes.insert(bytes.end(), page.begin(), page.end());
        } catch (const t88::DecodeError& e) {
            throw ImageError(std::string("its data is a JBIG2 file that cannot be read: ") +
                             e.what());
        }
        return bytes;
    }
    bytes.insert(bytes.end(), data.bytes.begin(), data.bytes.end());
    return bytes;
}

void PrepareJbig2(BuiltImage& img, QPDFObjectHandle dict, const StreamData& data, bool stencil) {
    bool defaultDecode = true;
    DecodePairs decode = ReadDecode(dict, nullptr, 1, 1, defaultDecode);
    // A Decode of [1 0] gives 1 > 0, so true; [0 1] gives false, as do equal ends.
    PrepareJbig2Stream(img, Jbig2Data(data, dict), stencil, decode[0].first > decode[0].second);
}

} // namespace neld::host::pdf
