// One image through the filter: prepared by the PDF host, decoded by the loaded filter, judged
// and turned into a picture.
#pragma once

#include <memory>
#include <string>

#include "host/loader/loader.h"
#include "host/pdf/document.h"
#include "tools/neld/picture.h"

namespace neld::tool {

struct ImageOutcome {
    bool ok = false;
    std::string reason;      // why it failed, when !ok
    std::string warning;     // what is wrong with a picture that still came, when ok
    std::string announced;   // what the filter announced
    std::string conversions; // what the host converted
    std::string jbig2Paths;  // which decoder took each JBIG2 page
    Picture picture;         // when ok and a picture was asked for
};

enum class Depth {
    Announcement, // only the set-up and the first row: enough to say what the filter announced
    Picture,      // every row, made into a picture
};

// Never throws: failures of the host, the filter or the picture come back as a reason.
ImageOutcome RunImage(host::pdf::Document& document, const host::Filter& filter, int number,
                      Depth depth);
// Takes the prepared image and lets it go as soon as the filter is done with it, so that a
// large image is not held a third time while its picture is made.
ImageOutcome RunPrepared(std::unique_ptr<host::pdf::PreparedImage> prepared,
                         const host::Filter& filter, Depth depth);

} // namespace neld::tool
