#include "tools/sample/sample_images.h"

#include <memory>

#include "host/jasper/testing/jpeg2000_fixtures.h"
#include "host/t88/encoder.h"

namespace neld::sample {
namespace {

std::string Dims(uint32_t w, uint32_t h, const char* rest) {
    return "<< /Width " + std::to_string(w) + " /Height " + std::to_string(h) + " " + rest + " >>";
}

uint8_t B(uint32_t v) {
    return static_cast<uint8_t>(v & 0xFF);
}

// Sixteen colours round the hue circle, for the indexed image.
std::array<uint8_t, 3> PaletteColour(uint32_t i) {
    static constexpr uint8_t kRamp[6] = {0, 51, 102, 153, 204, 255};
    return {kRamp[i % 6], kRamp[(i / 2) % 6], kRamp[5 - i % 6]};
}

// Black rings on white, coded by the project's JBIG2 encoder (arithmetic, template 0).
bool Ring(uint32_t x, uint32_t y, uint32_t scale) {
    int dx = static_cast<int>(x) - static_cast<int>(48 * scale);
    int dy = static_cast<int>(y) - static_cast<int>(32 * scale);
    auto r2 = static_cast<uint32_t>(dx * dx + dy * dy) / (scale * scale);
    return (r2 / 64) % 2 == 0;
}

void AddJbig2(PdfBuilder& b, const SampleParts& parts, std::vector<SampleImage>& images) {
    if (!parts.jbig2) {
        return;
    }
    const uint32_t w = 96 * parts.scale, h = 64 * parts.scale;
    host::t88::Bitmap page(w, h);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            page.Set(x, y, Ring(x, y, parts.scale) ? 1 : 0);
        }
    }
    auto data = host::t88::EmbeddedPage(page);
    auto jbig2 = b.Image(Dims(w, h,
                              "/ColorSpace /DeviceGray /BitsPerComponent 1 "
                              "/Filter /JBIG2Decode"),
                         std::string(data.begin(), data.end()));
    uint32_t scale = parts.scale;
    images.push_back({"jbig2", w, h, [scale](uint32_t x, uint32_t y) {
                          uint8_t v = Ring(x, y, scale) ? 0 : 255;
                          return std::array<uint8_t, 4>{v, v, v, 255};
                      }});
    b.Page({jbig2});
}

} // namespace

std::vector<SampleImage> AddSampleImages(PdfBuilder& b, const SampleParts& parts) {
    std::vector<SampleImage> images;

    // 8-bit RGB: red grows to the right, green downwards.
    {
        const uint32_t w = 64 * parts.scale, h = 48 * parts.scale;
        std::string data;
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                data += {static_cast<char>(x * 4), static_cast<char>(y * 5), '\x80'};
            }
        }
        auto rgb = b.Image(Dims(w, h, "/ColorSpace /DeviceRGB /BitsPerComponent 8"), data);
        images.push_back({"rgb", w, h, [](uint32_t x, uint32_t y) {
                              return std::array<uint8_t, 4>{B(x * 4), B(y * 5), 128, 255};
                          }});

        // 8-bit CMYK: cyan grows to the right, magenta downwards, no black.
        const uint32_t cw = 48 * parts.scale, ch = 48 * parts.scale;
        std::string cmyk;
        for (uint32_t y = 0; y < ch; ++y) {
            for (uint32_t x = 0; x < cw; ++x) {
                cmyk += {static_cast<char>(x * 5), static_cast<char>(y * 5), '\0', '\0'};
            }
        }
        auto c = b.Image(Dims(cw, ch, "/ColorSpace /DeviceCMYK /BitsPerComponent 8"), cmyk);
        images.push_back(
            {"cmyk", cw, ch, [](uint32_t x, uint32_t y) {
                 return std::array<uint8_t, 4>{B(255 - x * 5), B(255 - y * 5), 255, 255};
             }});
        b.Page({rgb, c});
    }

    // 4-bit indexed into sixteen RGB colours, and a 1-bit gray checkerboard.
    {
        const uint32_t w = 64 * parts.scale, h = 32 * parts.scale;
        std::string table;
        for (uint32_t i = 0; i < 16; ++i) {
            auto c = PaletteColour(i);
            table += {static_cast<char>(c[0]), static_cast<char>(c[1]), static_cast<char>(c[2])};
        }
        std::string data;
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; x += 2) {
                data += static_cast<char>(((x / 4) % 16) << 4 | (((x + 1) / 4) % 16));
            }
        }
        auto lookup = b.Stream("<< >>", table);
        auto indexed = b.Image(Dims(w, h, "/BitsPerComponent 4"), data);
        auto cs = b.Object("[/Indexed /DeviceRGB 15 0]");
        cs.setArrayItem(3, lookup);
        indexed.getDict().replaceKey("/ColorSpace", cs);
        images.push_back({"indexed", w, h, [](uint32_t x, uint32_t) {
                              auto c = PaletteColour((x / 4) % 16);
                              return std::array<uint8_t, 4>{c[0], c[1], c[2], 255};
                          }});

        const uint32_t gw = 64 * parts.scale, gh = 64 * parts.scale;
        std::string bits;
        for (uint32_t y = 0; y < gh; ++y) {
            for (uint32_t x = 0; x < gw; x += 8) {
                bits += static_cast<char>(((x / 8 + y / 8) % 2) != 0 ? 0xFF : 0x00);
            }
        }
        auto gray = b.Image(Dims(gw, gh, "/ColorSpace /DeviceGray /BitsPerComponent 1"), bits);
        images.push_back({"gray1", gw, gh, [](uint32_t x, uint32_t y) {
                              uint8_t v = ((x / 8 + y / 8) % 2) != 0 ? 255 : 0;
                              return std::array<uint8_t, 4>{v, v, v, 255};
                          }});
        b.Page({indexed, gray});
    }

    // RGB with a soft mask that fades from opaque on the left to clear on the right, and a
    // JPEG 2000 image made by OpenJPEG.
    {
        const uint32_t w = 64 * parts.scale, h = 64 * parts.scale;
        std::string data, alpha;
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                data += {static_cast<char>(255 - y * 4), static_cast<char>(y * 4), '\x40'};
                alpha += static_cast<char>(255 - x * 4);
            }
        }
        auto smask = b.Image(Dims(w, h, "/ColorSpace /DeviceGray /BitsPerComponent 8"), alpha);
        auto image = b.Image(Dims(w, h, "/ColorSpace /DeviceRGB /BitsPerComponent 8"), data);
        image.getDict().replaceKey("/SMask", smask);
        images.push_back(
            {"smask", w, h, [](uint32_t x, uint32_t y) {
                 return std::array<uint8_t, 4>{B(255 - y * 4), B(y * 4), 64, B(255 - x * 4)};
             }});

        if (!parts.jpx) {
            b.Page({image});
            AddJbig2(b, parts, images);
            return images;
        }
        const uint32_t jw = 48 * parts.scale, jh = 40 * parts.scale;
        auto fixture = std::make_shared<testing::Jpeg2000Fixture>(testing::MakeJpeg2000(
            testing::MakeRecipe(48, 40, 3, 8, testing::Container::Jp2, testing::EnumSrgb)));
        auto jpx = b.Image(Dims(48, 40,
                                "/ColorSpace /DeviceRGB /BitsPerComponent 8 "
                                "/Filter /JPXDecode"),
                           std::string(fixture->bytes.begin(), fixture->bytes.end()));
        images.push_back({"jpx", jw, jh, [fixture](uint32_t x, uint32_t y) {
                              std::array<uint8_t, 4> px{0, 0, 0, 255};
                              for (size_t c = 0; c < 3; ++c) {
                                  const auto& comp = fixture->components[c];
                                  px[c] = B(static_cast<uint32_t>(
                                      comp.samples[static_cast<size_t>(y) * comp.width + x]));
                              }
                              return px;
                          }});
        b.Page({image, jpx});
    }
    AddJbig2(b, parts, images);
    return images;
}

} // namespace neld::sample
