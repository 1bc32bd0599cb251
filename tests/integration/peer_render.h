// Rendering a document with the renderers neld is compared with, where they are installed:
// poppler's pdftoppm and mupdf's mutool draw.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pdf_helpers.h"
#include "tools/neld/picture.h"
#include "tools/neld/runner.h"
#include "tools/sample/pdf_builder.h"

namespace neld::testing {

enum class Peer { Pdftoppm, Mutool };

const char* PeerName(Peer peer);
bool HavePeer(Peer peer);

using Rgb = std::array<uint8_t, 3>;

// The first page of `pdf` as the peer renders it over white, sampled at the centre of each
// cell of a width x height grid over the page, row by row from the top: the pixels of an
// image that fills the page. None when the peer fails.
std::optional<std::vector<Rgb>> PeerPixels(Peer peer, const std::filesystem::path& pdf,
                                           uint32_t width, uint32_t height);

// A page that `image` alone fills, for PeerPixels.
void PageFilledBy(sample::PdfBuilder& builder, QPDFObjectHandle image);

// A picture's pixel as it shows over white.
Rgb OverWhite(const tool::Picture& picture, uint32_t x, uint32_t y);

// The first image of a document as neld decodes it, and its pixels over white.
struct Decoded {
    tool::ImageOutcome outcome;
    std::vector<Rgb> pixels;
};
Decoded DecodeOverWhite(sample::PdfBuilder& builder);

// Expects neld's picture to agree with each installed renderer's page, within `tolerance` per
// channel; skips the test when neither is installed.
void ExpectPeersAgree(sample::PdfBuilder& builder, const Decoded& decoded, const std::string& name,
                      int tolerance = 2);

} // namespace neld::testing
