// Every colour space, mask kind and encoding the PDF host handles, decoded by the loaded
// filter; the pixels are compared with values computed here from the samples.
#include <cmath>
#include <functional>

#include <gtest/gtest.h>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_DCT.hh>

#include "host/jasper/testing/jpeg2000_fixtures.h"
#include "host/pdf/document.h"
#include "host/pdf/testing/fax_fixtures.h"
#include "host/t88/mmr.h"
#include "pdf_helpers.h"
#include "tools/neld/runner.h"

namespace neld::testing {
namespace {

using sample::Hex;
using sample::PdfBuilder;

std::string Dims(uint32_t w, uint32_t h, const std::string& rest) {
    return "<< /Width " + std::to_string(w) + " /Height " + std::to_string(h) + " " + rest + " >>";
}

// One byte per pixel from a function of the position.
std::string Plane(uint32_t w, uint32_t h, int channels,
                  const std::function<uint8_t(uint32_t, uint32_t, int)>& f) {
    std::string s;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            for (int c = 0; c < channels; ++c) {
                s += static_cast<char>(f(x, y, c));
            }
        }
    }
    return s;
}

uint8_t Ramp(uint32_t x, uint32_t y, int c) {
    return static_cast<uint8_t>(x * 30 + y * 7 + static_cast<uint32_t>(c) * 50);
}

std::string RunLength(const std::string& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 100) {
        std::string chunk = bytes.substr(i, 100);
        out += static_cast<char>(chunk.size() - 1);
        out += chunk;
    }
    return out + '\x80';
}

std::string Ascii85(const std::string& bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 4) {
        size_t n = std::min<size_t>(4, bytes.size() - i);
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k) {
            v = v << 8 | (k < n ? static_cast<uint8_t>(bytes[i + k]) : 0U);
        }
        char group[5];
        for (int k = 4; k >= 0; --k) {
            group[k] = static_cast<char>('!' + v % 85);
            v /= 85;
        }
        out.append(group, n + 1);
    }
    return out + "~>";
}

// Literal codes only, 9 bits each, between a clear-table and an end code: valid LZW for data
// shorter than the 253 codes after which the code width would grow.
std::string Lzw(const std::string& bytes) {
    std::vector<uint32_t> codes{256};
    for (char c : bytes) {
        codes.push_back(static_cast<uint8_t>(c));
    }
    codes.push_back(257);
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (uint32_t code : codes) {
        acc = acc << 9 | code;
        bits += 9;
        while (bits >= 8) {
            out += static_cast<char>(acc >> (bits - 8));
            bits -= 8;
        }
    }
    if (bits > 0) {
        out += static_cast<char>(acc << (8 - bits));
    }
    return out;
}

std::string Jpeg(const std::string& samples, uint32_t w, uint32_t h, int components) {
    Pl_Buffer buffer("jpeg");
    Pl_DCT dct("dct", &buffer, w, h, components, components == 1 ? JCS_GRAYSCALE : JCS_RGB);
    dct.write(reinterpret_cast<const unsigned char*>(samples.data()), samples.size());
    dct.finish();
    auto data = buffer.getBufferSharedPointer();
    return {reinterpret_cast<const char*>(data->getBuffer()), data->getSize()};
}

// The calibrated-gray conversion as the filter states it: a whole-number gamma, white X.
uint8_t CalGray(uint8_t a, double gamma, double xw) {
    int n = static_cast<int>(gamma + 0.49);
    double r = 1;
    for (int i = 0; i < n; ++i) {
        r *= a / 255.0;
    }
    double v = r * xw * 255;
    return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
}

struct PixelCase {
    const char* name;
    uint32_t width;
    uint32_t height;
    std::function<QPDFObjectHandle(PdfBuilder&)> make;
    std::function<Rgba(uint32_t, uint32_t)> expected;
    int tolerance = 0;
};

class Pixels : public ::testing::TestWithParam<PixelCase> {};

TEST_P(Pixels, MatchTheSamples) {
    const auto& c = GetParam();
    PdfBuilder b;
    b.Page({c.make(b)});
    auto dir = FreshDir(std::string("pixels-") + c.name);
    auto document = host::pdf::Document::Open(WritePdf(b, dir, "case.pdf").string());
    ASSERT_EQ(document->images().size(), 1U);
    auto r = tool::RunImage(*document, SharedFilter(), 0, tool::Depth::Picture);
    ASSERT_TRUE(r.ok) << r.reason;
    ASSERT_EQ(r.picture.width, c.width);
    ASSERT_EQ(r.picture.height, c.height);
    int mismatches = 0;
    for (uint32_t y = 0; y < c.height; ++y) {
        for (uint32_t x = 0; x < c.width; ++x) {
            Rgba got = RgbaAt(r.picture, x, y);
            Rgba want = c.expected(x, y);
            for (size_t k = 0; k < 4; ++k) {
                if (std::abs(got[k] - want[k]) > c.tolerance && mismatches++ < 5) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << k << ": got "
                                  << int{got[k]} << ", want " << int{want[k]};
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

Rgba Gray(uint8_t v, uint8_t a = 255) {
    return {v, v, v, a};
}

const PixelCase kColourSpaces[] = {
    {"gray8", 5, 3,
     [](PdfBuilder& b) {
         return b.Image(Dims(5, 3, "/ColorSpace /DeviceGray /BitsPerComponent 8"),
                        Plane(5, 3, 1, Ramp));
     },
     [](uint32_t x, uint32_t y) { return Gray(Ramp(x, y, 0)); }},
    {"gray1_inverted", 10, 2,
     [](PdfBuilder& b) {
         return b.Image(Dims(10, 2, "/ColorSpace /DeviceGray /BitsPerComponent 1 /Decode [1 0]"),
                        Hex("a5 40 0f 00"));
     },
     [](uint32_t x, uint32_t y) {
         static const uint16_t rows[2] = {0xa540, 0x0f00};
         bool set = ((rows[y] >> (15 - x)) & 1) != 0;
         return Gray(set ? 0 : 255);
     }},
    {"gray4", 4, 1,
     [](PdfBuilder& b) {
         return b.Image(Dims(4, 1, "/ColorSpace /DeviceGray /BitsPerComponent 4"), Hex("0f 5a"));
     },
     [](uint32_t x, uint32_t) {
         static const uint8_t v[4] = {0, 15, 5, 10};
         return Gray(static_cast<uint8_t>(v[x] * 17));
     }},
    {"rgb8", 4, 3,
     [](PdfBuilder& b) {
         return b.Image(Dims(4, 3, "/ColorSpace /DeviceRGB /BitsPerComponent 8"),
                        Plane(4, 3, 3, Ramp));
     },
     [](uint32_t x, uint32_t y) {
         return Rgba{Ramp(x, y, 0), Ramp(x, y, 1), Ramp(x, y, 2), 255};
     }},
    {"rgb16", 3, 2,
     [](PdfBuilder& b) {
         std::string s;
         for (char c : Plane(3, 2, 3, Ramp)) {
             s += {c, '\x77'};
         }
         return b.Image(Dims(3, 2, "/ColorSpace /DeviceRGB /BitsPerComponent 16"), s);
     },
     [](uint32_t x, uint32_t y) {
         return Rgba{Ramp(x, y, 0), Ramp(x, y, 1), Ramp(x, y, 2), 255};
     },
     1},
    {"cmyk8", 4, 4,
     [](PdfBuilder& b) {
         return b.Image(Dims(4, 4, "/ColorSpace /DeviceCMYK /BitsPerComponent 8"),
                        Plane(4, 4, 4, [](uint32_t x, uint32_t y, int c) {
                            return c == 3 ? static_cast<uint8_t>(y * 40) : Ramp(x, y, c);
                        }));
     },
     [](uint32_t x, uint32_t y) {
         int k = static_cast<int>(y * 40);
         auto ch = [&](int c) {
             return static_cast<uint8_t>((255 - k) - Ramp(x, y, c) * (255 - k) / 255);
         };
         return Rgba{ch(0), ch(1), ch(2), 255};
     }},
    {"icc_rgb", 4, 3,
     [](PdfBuilder& b) {
         auto image = b.Image(Dims(4, 3, "/BitsPerComponent 8"), Plane(4, 3, 3, Ramp));
         auto cs = b.Object("[/ICCBased 0]");
         cs.setArrayItem(1, b.Stream("<< /N 3 >>", "profile"));
         image.getDict().replaceKey("/ColorSpace", cs);
         return image;
     },
     [](uint32_t x, uint32_t y) {
         return Rgba{Ramp(x, y, 0), Ramp(x, y, 1), Ramp(x, y, 2), 255};
     }},
    {"calgray", 6, 1,
     [](PdfBuilder& b) {
         return b.Image(Dims(6, 1,
                             "/ColorSpace [/CalGray << /WhitePoint [0.9505 1 1.089] "
                             "/Gamma 2.2 >>] /BitsPerComponent 8"),
                        Hex("00 33 66 99 cc ff"));
     },
     [](uint32_t x, uint32_t) {
         return Gray(CalGray(static_cast<uint8_t>(x * 0x33), 2.2, 0.9505));
     }},
    {"lab_white_and_black", 2, 1,
     [](PdfBuilder& b) {
         return b.Image(Dims(2, 1,
                             "/ColorSpace [/Lab << /WhitePoint [0.9505 1 1.089] "
                             "/Range [-128 127 -128 127] >>] /BitsPerComponent 8"),
                        Hex("ff8080 008080"));
     },
     [](uint32_t x, uint32_t) { return Gray(x == 0 ? 255 : 0); }},
    {"indexed2", 4, 2,
     [](PdfBuilder& b) {
         return b.Image(Dims(4, 2,
                             "/ColorSpace [/Indexed /DeviceRGB 3 <ff0000 00ff00 0000ff "
                             "ffffff>] /BitsPerComponent 2"),
                        Hex("1b e4"));
     },
     [](uint32_t x, uint32_t y) {
         static const Rgba palette[4] = {
             {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
         uint32_t index = y == 0 ? x : 3 - x;
         return palette[index];
     }},
    {"indexed_decode_reversed", 4, 1,
     [](PdfBuilder& b) {
         return b.Image(Dims(4, 1,
                             "/ColorSpace [/Indexed /DeviceGray 3 <00 55 aa ff>] "
                             "/BitsPerComponent 2 /Decode [3 0]"),
                        Hex("1b"));
     },
     [](uint32_t x, uint32_t) { return Gray(static_cast<uint8_t>(0xff - x * 0x55)); }},
    {"separation_into_rgb", 3, 1,
     [](PdfBuilder& b) {
         return b.Image(Dims(3, 1,
                             "/ColorSpace [/Separation /Red /DeviceRGB << /FunctionType 2 "
                             "/Domain [0 1] /C0 [1 1 1] /C1 [1 0 0] /N 1 >>] "
                             "/BitsPerComponent 8"),
                        Hex("00 80 ff"));
     },
     [](uint32_t x, uint32_t) {
         static const uint8_t samples[3] = {0x00, 0x80, 0xff};
         auto v = static_cast<uint8_t>(255 - samples[x]);
         return Rgba{255, v, v, 255};
     },
     1},
    {"devicen_two_inks", 2, 1,
     [](PdfBuilder& b) {
         auto image = b.Image(Dims(2, 1, "/BitsPerComponent 8"), Hex("ff00 00ff"));
         auto cs = b.Object("[/DeviceN [/Cyan /Magenta] /DeviceCMYK 0]");
         cs.setArrayItem(3, b.Stream("<< /FunctionType 4 /Domain [0 1 0 1] "
                                     "/Range [0 1 0 1 0 1 0 1] >>",
                                     "{ 0 0 }"));
         image.getDict().replaceKey("/ColorSpace", cs);
         return image;
     },
     [](uint32_t x, uint32_t) {
         return x == 0 ? Rgba{0, 255, 255, 255} : Rgba{255, 0, 255, 255};
     }},
};

INSTANTIATE_TEST_SUITE_P(ColourSpaces, Pixels, ::testing::ValuesIn(kColourSpaces),
                         [](const auto& param) { return std::string(param.param.name); });

QPDFObjectHandle GrayWithMask(PdfBuilder& b, const char* key, QPDFObjectHandle mask) {
    auto image =
        b.Image(Dims(8, 2, "/ColorSpace /DeviceGray /BitsPerComponent 8"), Plane(8, 2, 1, Ramp));
    image.getDict().replaceKey(key, mask);
    return image;
}

const PixelCase kMasks[] = {
    {"smask", 8, 2,
     [](PdfBuilder& b) {
         return GrayWithMask(b, "/SMask",
                             b.Image(Dims(8, 2, "/ColorSpace /DeviceGray /BitsPerComponent 8"),
                                     Plane(8, 2, 1, [](uint32_t x, uint32_t y, int) {
                                         return static_cast<uint8_t>(x * 32 + y);
                                     })));
     },
     [](uint32_t x, uint32_t y) { return Gray(Ramp(x, y, 0), static_cast<uint8_t>(x * 32 + y)); }},
    {"explicit_mask", 8, 2,
     [](PdfBuilder& b) {
         return GrayWithMask(b, "/Mask", b.Image(Dims(8, 2, "/ImageMask true"), Hex("a0 0f")));
     },
     [](uint32_t x, uint32_t y) {
         static const uint8_t rows[2] = {0xa0, 0x0f};
         bool masked = ((rows[y] >> (7 - x)) & 1) != 0;
         return Gray(Ramp(x, y, 0), masked ? 0 : 255);
     }},
    {"explicit_mask_decode_reversed", 8, 2,
     [](PdfBuilder& b) {
         return GrayWithMask(b, "/Mask",
                             b.Image(Dims(8, 2, "/ImageMask true /Decode [1 0]"), Hex("a0 0f")));
     },
     [](uint32_t x, uint32_t y) {
         static const uint8_t rows[2] = {0xa0, 0x0f};
         bool painted = ((rows[y] >> (7 - x)) & 1) != 0;
         return Gray(Ramp(x, y, 0), painted ? 255 : 0);
     }},
    {"colour_key_ranges", 8, 2,
     [](PdfBuilder& b) {
         return b.Image(Dims(8, 2, "/ColorSpace /DeviceGray /BitsPerComponent 8 /Mask [30 100]"),
                        Plane(8, 2, 1, Ramp));
     },
     [](uint32_t x, uint32_t y) {
         uint8_t v = Ramp(x, y, 0);
         return Gray(v, v >= 30 && v <= 100 ? 0 : 255);
     }},
    {"colour_key_index", 4, 1,
     [](PdfBuilder& b) {
         return b.Image(Dims(4, 1,
                             "/ColorSpace [/Indexed /DeviceGray 3 <00 55 aa ff>] "
                             "/BitsPerComponent 8 /Mask [2 2]"),
                        Hex("00 01 02 03"));
     },
     [](uint32_t x, uint32_t) { return Gray(static_cast<uint8_t>(x * 0x55), x == 2 ? 0 : 255); }},
    {"stencil", 8, 1,
     [](PdfBuilder& b) { return b.Image(Dims(8, 1, "/ImageMask true"), Hex("0f")); },
     [](uint32_t x, uint32_t) { return x < 4 ? Gray(0, 255) : Gray(255, 0); }},
    {"smask_twice_the_size", 4, 4,
     [](PdfBuilder& b) {
         auto image = b.Image(Dims(2, 2, "/ColorSpace /DeviceRGB /BitsPerComponent 8"),
                              Hex("ff0000 00ff00 0000ff ffffff"));
         image.getDict().replaceKey(
             "/SMask", b.Image(Dims(4, 4, "/ColorSpace /DeviceGray /BitsPerComponent 8"),
                               Plane(4, 4, 1, [](uint32_t x, uint32_t, int) {
                                   return static_cast<uint8_t>(x * 80);
                               })));
         return image;
     },
     [](uint32_t x, uint32_t y) {
         static const Rgba quad[4] = {
             {255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}, {255, 255, 255, 0}};
         Rgba p = quad[(y / 2) * 2 + x / 2];
         p[3] = static_cast<uint8_t>(x * 80);
         return p;
     }},
};

INSTANTIATE_TEST_SUITE_P(Masks, Pixels, ::testing::ValuesIn(kMasks),
                         [](const auto& param) { return std::string(param.param.name); });

PixelCase Encoded(const char* name, const std::string& filter,
                  const std::function<std::string(const std::string&)>& encode, int tolerance = 0) {
    return {name,
            6,
            4,
            [filter, encode](PdfBuilder& b) {
                return b.Image(Dims(6, 4, "/ColorSpace /DeviceGray /BitsPerComponent 8 " + filter),
                               encode(Plane(6, 4, 1, Ramp)));
            },
            [](uint32_t x, uint32_t y) { return Gray(Ramp(x, y, 0)); },
            tolerance};
}

// Rows of the 6 by 4 ramp, each predicted from the one above (PNG Up), then Flate-encoded.
std::string FlatePngUp(const std::string& s) {
    std::string rows;
    for (size_t y = 0; y < 4; ++y) {
        rows += '\x02';
        for (size_t x = 0; x < 6; ++x) {
            uint8_t above = y == 0 ? 0 : static_cast<uint8_t>(s[(y - 1) * 6 + x]);
            rows += static_cast<char>(static_cast<uint8_t>(s[y * 6 + x]) - above);
        }
    }
    return sample::Deflate(rows);
}

const PixelCase kEncodings[] = {
    Encoded("flate", "/Filter /FlateDecode", sample::Deflate),
    Encoded("flate_png_up_predictor",
            "/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 6 >>", FlatePngUp),
    // Written without Columns, as some writers do: the image's Width stands in.
    Encoded("flate_png_up_predictor_without_columns",
            "/Filter /FlateDecode /DecodeParms << /Predictor 12 >>", FlatePngUp),
    Encoded("lzw", "/Filter /LZWDecode", Lzw),
    Encoded("run_length", "/Filter /RunLengthDecode", RunLength),
    Encoded("ascii_hex", "/Filter /ASCIIHexDecode",
            [](const std::string& s) {
                static const char* digits = "0123456789abcdef";
                std::string out;
                for (char c : s) {
                    out += {digits[static_cast<uint8_t>(c) >> 4], digits[c & 15], ' '};
                }
                return out + ">";
            }),
    Encoded("ascii85_then_flate", "/Filter [/ASCII85Decode /FlateDecode]",
            [](const std::string& s) { return Ascii85(sample::Deflate(s)); }),
    {"dct_flat", 16, 16,
     [](PdfBuilder& b) {
         return b.Image(Dims(16, 16,
                             "/ColorSpace /DeviceGray /BitsPerComponent 8 "
                             "/Filter /DCTDecode"),
                        Jpeg(std::string(256, '\x90'), 16, 16, 1));
     },
     [](uint32_t, uint32_t) { return Gray(0x90); }, 2},
    {"flate_then_dct", 16, 16,
     [](PdfBuilder& b) {
         return b.Image(Dims(16, 16,
                             "/ColorSpace /DeviceGray /BitsPerComponent 8 "
                             "/Filter [/FlateDecode /DCTDecode]"),
                        sample::Deflate(Jpeg(std::string(256, '\x30'), 16, 16, 1)));
     },
     [](uint32_t, uint32_t) { return Gray(0x30); }, 2},
    // A line end before the start-of-image marker, as some writers leave it.
    {"dct_after_a_line_end", 16, 16,
     [](PdfBuilder& b) {
         return b.Image(Dims(16, 16,
                             "/ColorSpace /DeviceGray /BitsPerComponent 8 "
                             "/Filter /DCTDecode"),
                        "\n" + Jpeg(std::string(256, '\x60'), 16, 16, 1));
     },
     [](uint32_t, uint32_t) { return Gray(0x60); }, 2},
    // Rows of 11110000: white 0, black 4, white 4 in modified Huffman codes; the second case
    // leads each row with an EOL and ends with an RTC.
    {"ccitt_group3_1d", 8, 2,
     [](PdfBuilder& b) {
         return b.Image(Dims(8, 2,
                             "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter "
                             "/CCITTFaxDecode /DecodeParms << /K 0 /Columns 8 >>"),
                        Hex("35 76 6a ec"));
     },
     [](uint32_t x, uint32_t) { return Gray(x < 4 ? 0 : 255); }},
    {"ccitt_group3_1d_eol", 8, 3,
     [](PdfBuilder& b) {
         return b.Image(Dims(8, 3,
                             "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter "
                             "/CCITTFaxDecode /DecodeParms << /K 0 /Columns 8 "
                             "/EndOfLine true >>"),
                        Hex("00 13 57 60 02 6a ec 00 4d 5d 80 08 00 80 08 00 80 08 00 80"));
     },
     [](uint32_t x, uint32_t) { return Gray(x < 4 ? 0 : 255); }},
    {"ccitt_group4_white", 8, 8,
     [](PdfBuilder& b) {
         return b.Image(Dims(8, 8,
                             "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter "
                             "/CCITTFaxDecode /DecodeParms << /K -1 /Columns 8 >>"),
                        Hex("ff 00 10 01"));
     },
     [](uint32_t, uint32_t) { return Gray(255); }},
};

INSTANTIATE_TEST_SUITE_P(Encodings, Pixels, ::testing::ValuesIn(kEncodings),
                         [](const auto& param) { return std::string(param.param.name); });

// A picture coded by libtiff as Group 3 with 2-D rows (one row in four 1-D), fill before each
// EOL; as an image and as the stencil of a stencil mask.
PixelCase Group3TwoDimensional(const char* name, bool stencil) {
    auto picture = std::make_shared<testing::FaxPicture>(testing::StrokePicture(61, 23));
    auto coded = testing::EncodeFax(
        *picture, {.coding = testing::FaxCoding::Group3TwoD, .fill = true, .rowsPerOneD = 4});
    std::string kind = stencil ? "/ImageMask true" : "/ColorSpace /DeviceGray /BitsPerComponent 1";
    return {name, 61, 23,
            [coded, kind](PdfBuilder& b) {
                return b.Image(Dims(61, 23,
                                    kind + " /Filter /CCITTFaxDecode /DecodeParms << /K 4 "
                                           "/Columns 61 /Rows 23 /EncodedByteAlign true "
                                           "/EndOfLine true >>"),
                               std::string(coded.begin(), coded.end()));
            },
            [picture, stencil](uint32_t x, uint32_t y) {
                bool black = picture->Black(x, y);
                return stencil ? (black ? Gray(0) : Gray(255, 0)) : Gray(black ? 0 : 255);
            }};
}

INSTANTIATE_TEST_SUITE_P(Ccitt, Pixels,
                         ::testing::Values(Group3TwoDimensional("ccitt_group3_2d", false),
                                           Group3TwoDimensional("ccitt_group3_2d_stencil", true)),
                         [](const auto& param) { return std::string(param.param.name); });

// JPEG 2000 images made by OpenJPEG; OpenJPEG's own decode of the bytes is the reference.
PixelCase Jpx(const char* name, testing::Jpeg2000Recipe recipe, const std::string& extra) {
    auto fixture = std::make_shared<testing::Jpeg2000Fixture>(testing::MakeJpeg2000(recipe));
    auto reference =
        std::make_shared<testing::Jpeg2000Reference>(testing::DecodeReference(fixture->bytes));
    // The last of two or four components is opacity (named by a channel definition, or read so
    // in a raw codestream); it counts with /SMaskInData 1.
    bool alpha = recipe.components % 2 == 0 && extra.find("/SMaskInData 1") != std::string::npos;
    return {name, recipe.width, recipe.height,
            [fixture, extra, recipe](PdfBuilder& b) {
                return b.Image(Dims(recipe.width, recipe.height, "/Filter /JPXDecode " + extra),
                               std::string(fixture->bytes.begin(), fixture->bytes.end()));
            },
            [reference, alpha](uint32_t x, uint32_t y) {
                const auto& comps = reference->components;
                auto at = [&](size_t c) {
                    return static_cast<uint8_t>(
                        comps[c].samples[static_cast<size_t>(y) * comps[c].width + x]);
                };
                if (comps.size() <= 2) {
                    return Gray(at(0), alpha ? at(1) : 255);
                }
                return Rgba{at(0), at(1), at(2), alpha ? at(3) : uint8_t{255}};
            }};
}

using testing::Container;

// A 16-bit gray JPEG 2000 image comes through at 16 bits; the picture keeps the high byte.
PixelCase Jpx16() {
    auto fixture = std::make_shared<testing::Jpeg2000Fixture>(
        testing::MakeJpeg2000(testing::MakeRecipe(5, 4, 1, 16, Container::Codestream, 0)));
    auto reference =
        std::make_shared<testing::Jpeg2000Reference>(testing::DecodeReference(fixture->bytes));
    return {"jpx_gray16", 5, 4,
            [fixture](PdfBuilder& b) {
                return b.Image(Dims(5, 4, "/Filter /JPXDecode"),
                               std::string(fixture->bytes.begin(), fixture->bytes.end()));
            },
            [reference](uint32_t x, uint32_t y) {
                const auto& c = reference->components[0];
                return Gray(static_cast<uint8_t>(c.samples[y * c.width + x] >> 8));
            }};
}

// A JP2 file with a palette of its own under an Indexed ColorSpace: the dictionary's space wins,
// so the picture is the PDF's lookup of the codestream's indices, whatever the palette box holds
// (here other colours, at a depth of its own). Indices 0 to 3, at 2 bits.
PixelCase JpxIndexedOverItsOwnPalette(uint32_t paletteBits) {
    testing::Jpeg2000Recipe recipe = testing::MakeRecipe(9, 7, 1, 2, Container::Jp2, 16);
    const uint32_t top = (1u << paletteBits) - 1;
    recipe.palette = {{top, 0, 0}, {0, top, 0}, {0, 0, top}, {top, top, top}};
    recipe.paletteBits = paletteBits;
    auto fixture = std::make_shared<testing::Jpeg2000Fixture>(testing::MakeJpeg2000(recipe));
    return {paletteBits == 8 ? "jpx_indexed_over_own_palette" : "jpx_indexed_over_12_bit_palette",
            9, 7,
            [fixture](PdfBuilder& b) {
                return b.Image(Dims(9, 7,
                                    "/Filter /JPXDecode /ColorSpace [/Indexed /DeviceRGB 3 "
                                    "<102030 405060 708090 a0b0c0>]"),
                               std::string(fixture->bytes.begin(), fixture->bytes.end()));
            },
            [fixture](uint32_t x, uint32_t y) {
                const auto i = static_cast<uint8_t>(fixture->components[0].samples[y * 9 + x]);
                const uint8_t base = static_cast<uint8_t>(0x10 + 0x30 * i);
                return Rgba{base, static_cast<uint8_t>(base + 0x10),
                            static_cast<uint8_t>(base + 0x20), 255};
            }};
}

const PixelCase kJpx[] = {
    Jpx16(),
    JpxIndexedOverItsOwnPalette(8),
    JpxIndexedOverItsOwnPalette(12),
    Jpx("jpx_rgb", testing::MakeRecipe(9, 7, 3, 8, Container::Jp2, testing::EnumSrgb),
        "/ColorSpace /DeviceRGB"),
    Jpx("jpx_gray_codestream", testing::MakeRecipe(9, 7, 1, 8, Container::Codestream, 0), ""),
    Jpx("jpx_rgb_alpha_used",
        testing::WithOpacity(testing::MakeRecipe(6, 5, 4, 8, Container::Jp2, testing::EnumSrgb)),
        "/SMaskInData 1"),
    Jpx("jpx_rgb_alpha_unused",
        testing::WithOpacity(testing::MakeRecipe(6, 5, 4, 8, Container::Jp2, testing::EnumSrgb)),
        "/ColorSpace /DeviceRGB"),
    Jpx("jpx_rgba_codestream", testing::MakeRecipe(6, 5, 4, 8, Container::Codestream, 0),
        "/ColorSpace /DeviceRGB /SMaskInData 1"),
};

PixelCase JpxSoftMask() {
    auto fixture = std::make_shared<testing::Jpeg2000Fixture>(
        testing::MakeJpeg2000(testing::MakeRecipe(8, 2, 1, 8, Container::Codestream, 0)));
    auto reference =
        std::make_shared<testing::Jpeg2000Reference>(testing::DecodeReference(fixture->bytes));
    return {"jpx_soft_mask", 8, 2,
            [fixture](PdfBuilder& b) {
                return GrayWithMask(
                    b, "/SMask",
                    b.Image(Dims(8, 2,
                                 "/ColorSpace /DeviceGray /BitsPerComponent 8 "
                                 "/Filter /JPXDecode"),
                            std::string(fixture->bytes.begin(), fixture->bytes.end())));
            },
            [reference](uint32_t x, uint32_t y) {
                const auto& c = reference->components[0];
                return Gray(Ramp(x, y, 0),
                            static_cast<uint8_t>(c.samples[static_cast<size_t>(y) * c.width + x]));
            }};
}

INSTANTIATE_TEST_SUITE_P(JpxMask, Pixels, ::testing::Values(JpxSoftMask()),
                         [](const auto& param) { return std::string(param.param.name); });

INSTANTIATE_TEST_SUITE_P(Jpx, Pixels, ::testing::ValuesIn(kJpx),
                         [](const auto& param) { return std::string(param.param.name); });

// The picture of a one-image document whose image is JPEG 2000 data with the given keys.
tool::Picture JpxPicture(const testing::Jpeg2000Fixture& fixture, const std::string& keys,
                         const std::string& name) {
    PdfBuilder b;
    b.Page({b.Image(Dims(fixture.recipe.width, fixture.recipe.height, "/Filter /JPXDecode " + keys),
                    std::string(fixture.bytes.begin(), fixture.bytes.end()))});
    auto document = host::pdf::Document::Open(WritePdf(b, FreshDir(name), "case.pdf").string());
    auto r = tool::RunImage(*document, SharedFilter(), 0, tool::Depth::Picture);
    EXPECT_TRUE(r.ok) << r.reason;
    return r.picture;
}

// Files of five components whose opacity a channel definition box names: with /SMaskInData 1
// the picture's alpha is that channel and its colour that of the same file without it; without
// the key the data's opacity is not used, as the PDF format says.
TEST(JpxOpacity, FiveComponentsKeepTheNamedOpacity) {
    struct Case {
        const char* name;
        uint32_t space;
        std::string colourSpace;
        std::vector<testing::ChannelDefinition> channels;
        uint32_t opacity; // the named component
    };
    const Case cases[] = {
        {"cmyk",
         testing::EnumCmyk,
         "/DeviceCMYK",
         {{0, 0, 1}, {1, 0, 2}, {2, 0, 3}, {3, 0, 4}, {4, 1, 0}},
         4},
        {"rgb-unspecified-opacity",
         testing::EnumSrgb,
         "/DeviceRGB",
         {{0, 0, 1}, {1, 0, 2}, {2, 0, 3}, {3, 0xFFFF, 0}, {4, 1, 0}},
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Jpeg2000Recipe recipe = testing::MakeRecipe(9, 6, 5, 8, Container::Jp2, c.space);
        recipe.channels = c.channels;
        const auto fixture = testing::MakeJpeg2000(recipe);
        // The same pattern in the colour channels alone.
        testing::Jpeg2000Recipe colourOnly = testing::MakeRecipe(
            9, 6, c.space == testing::EnumCmyk ? 4 : 3, 8, Container::Jp2, c.space);
        const auto plain =
            JpxPicture(testing::MakeJpeg2000(colourOnly), "/ColorSpace " + c.colourSpace,
                       std::string("plain-") + c.name);
        for (const bool used : {true, false}) {
            const std::string keys =
                "/ColorSpace " + c.colourSpace + (used ? " /SMaskInData 1" : "");
            const auto picture = JpxPicture(fixture, keys, std::string("opacity-") + c.name);
            ASSERT_EQ(picture.width, 9U);
            ASSERT_EQ(picture.height, 6U);
            for (uint32_t y = 0; y < 6; ++y) {
                for (uint32_t x = 0; x < 9; ++x) {
                    const Rgba got = RgbaAt(picture, x, y), colour = RgbaAt(plain, x, y);
                    const auto alpha = static_cast<uint8_t>(
                        fixture.components[c.opacity].samples[static_cast<size_t>(y) * 9 + x]);
                    ASSERT_EQ(got,
                              (Rgba{colour[0], colour[1], colour[2], used ? alpha : uint8_t{255}}))
                        << x << ", " << y << (used ? " with" : " without") << " SMaskInData";
                }
            }
        }
    }
}

std::string Be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// Two rows of eight, 11110000 each, coded with MMR (horizontal mode, then vertical modes),
// then EOFB.
const std::string kMmr = Hex("26 af c0 04 00 40");

// An embedded JBIG2 stream: page information, then one immediate generic region with MMR.
std::string Jbig2Stream(uint32_t w, uint32_t h, const std::string& mmr) {
    std::string info = Be32(w) + Be32(h) + Be32(0) + Be32(0) + std::string(3, '\0');
    std::string region = Be32(w) + Be32(h) + Be32(0) + Be32(0) + std::string("\0\x01", 2) + mmr;
    return Be32(0) + "\x30" + std::string(1, '\0') + "\x01" + Be32(19) + info + Be32(1) + "\x26" +
           std::string(1, '\0') + "\x01" + Be32(static_cast<uint32_t>(region.size())) + region;
}

// Whether the region's pixel is set, by the host's MMR decoder (the filter's JBIG2 side uses
// it through a derived stream, but composes the page itself).
bool Set(uint32_t x, uint32_t y) {
    static const std::vector<uint8_t> rows = [] {
        std::vector<uint8_t> bytes(kMmr.begin(), kMmr.end());
        host::t88::MmrDecoder decoder(bytes, 8);
        std::vector<uint8_t> out(2, 0);
        decoder.DecodeRow(&out[0]);
        decoder.DecodeRow(&out[1]);
        return out;
    }();
    return ((rows[y] >> (7 - x)) & 1) != 0;
}

const PixelCase kJbig2[] = {
    {"jbig2_gray", 8, 2,
     [](PdfBuilder& b) {
         return b.Image(Dims(8, 2,
                             "/ColorSpace /DeviceGray /BitsPerComponent 1 "
                             "/Filter /JBIG2Decode"),
                        Jbig2Stream(8, 2, kMmr));
     },
     [](uint32_t x, uint32_t y) { return Gray(Set(x, y) ? 0 : 255); }},
    {"jbig2_gray_decode_reversed", 8, 2,
     [](PdfBuilder& b) {
         return b.Image(Dims(8, 2,
                             "/ColorSpace /DeviceGray /BitsPerComponent 1 "
                             "/Filter /JBIG2Decode /Decode [1 0]"),
                        Jbig2Stream(8, 2, kMmr));
     },
     [](uint32_t x, uint32_t y) { return Gray(Set(x, y) ? 255 : 0); }},
    {"jbig2_stencil", 8, 2,
     [](PdfBuilder& b) {
         return b.Image(Dims(8, 2, "/ImageMask true /Filter /JBIG2Decode"),
                        Jbig2Stream(8, 2, kMmr));
     },
     [](uint32_t x, uint32_t y) { return Set(x, y) ? Gray(0, 255) : Gray(255, 0); }},
    {"jbig2_soft_mask", 8, 2,
     [](PdfBuilder& b) {
         return GrayWithMask(b, "/SMask",
                             b.Image(Dims(8, 2,
                                          "/ColorSpace /DeviceGray /BitsPerComponent 1 "
                                          "/Filter /JBIG2Decode"),
                                     Jbig2Stream(8, 2, kMmr)));
     },
     [](uint32_t x, uint32_t y) { return Gray(Ramp(x, y, 0), Set(x, y) ? 0 : 255); }},
    {"jbig2_explicit_mask", 8, 2,
     [](PdfBuilder& b) {
         return GrayWithMask(
             b, "/Mask",
             b.Image(Dims(8, 2, "/ImageMask true /Filter /JBIG2Decode"), Jbig2Stream(8, 2, kMmr)));
     },
     [](uint32_t x, uint32_t y) { return Gray(Ramp(x, y, 0), Set(x, y) ? 255 : 0); }},
};

TEST(Jbig2Fixture, MmrRowsHoldThePattern) {
    for (uint32_t y = 0; y < 2; ++y) {
        for (uint32_t x = 0; x < 8; ++x) {
            EXPECT_EQ(Set(x, y), x < 4) << x << ", " << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Jbig2, Pixels, ::testing::ValuesIn(kJbig2),
                         [](const auto& param) { return std::string(param.param.name); });

// Images the host converts itself, large enough to be converted a row at a time as the filter
// reads them: each gives, row for row, the picture of a small copy converted whole (its rows
// repeated), and Flate data that ends inside a row gives the rows before it.
TEST(ConvertedRows, ReadAsTheyComeGiveTheWholeConversionsPixels) {
    struct Conversion {
        const char* name;
        std::string dict;  // without the size
        int bytesPerPixel; // of the samples, whole bytes per pixel or 1 for fewer bits
        uint32_t pixelsPerByte;
    };
    const std::string tint = "<< /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0.2 0.5 0] /N 1 >>";
    const Conversion kinds[] = {
        {"rgb16", "/ColorSpace /DeviceRGB /BitsPerComponent 16", 6, 1},
        {"gray2_decode", "/ColorSpace /DeviceGray /BitsPerComponent 2 /Decode [1 0]", 1, 4},
        {"lab",
         "/ColorSpace [/Lab << /WhitePoint [0.9505 1 1.089] /Range [-100 100 -100 100] >>] "
         "/BitsPerComponent 8",
         3, 1},
        {"indexed4_decode",
         "/ColorSpace [/Indexed /DeviceRGB 15 <" + std::string(96, 'c') +
             ">] /BitsPerComponent 4 /Decode [15 0]",
         1, 2},
        {"separation4",
         "/ColorSpace [/Separation /Spot /DeviceRGB " + tint + "] /BitsPerComponent 4", 1, 2},
        {"devicen2",
         "/ColorSpace [/DeviceN [/A /B] /DeviceRGB << /FunctionType 4 /Domain [0 1 0 1] "
         "/Range [0 1 0 1 0 1] /Length 20 >>] /BitsPerComponent 8",
         2, 1},
    };
    constexpr uint32_t kWidth = 500;
    constexpr uint32_t kSmallRows = 4;
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        const size_t rowBytes = k.pixelsPerByte > 1
                                    ? (kWidth + k.pixelsPerByte - 1) / k.pixelsPerByte
                                    : size_t{kWidth} * static_cast<size_t>(k.bytesPerPixel);
        std::string small;
        for (size_t i = 0; i < rowBytes * kSmallRows; ++i) {
            small += static_cast<char>((i * 37 + i / rowBytes * 11) & 0xFF);
        }
        // Past the size below which samples are decoded whole.
        const uint32_t repeats = static_cast<uint32_t>((1 << 18) / small.size() + 1);
        std::string large;
        for (uint32_t r = 0; r < repeats; ++r) {
            large += small;
        }
        const uint32_t largeRows = kSmallRows * repeats;
        const std::string cut = sample::Deflate(large.substr(0, large.size() - rowBytes / 2));
        PdfBuilder b;
        const auto function = k.dict.find("/FunctionType 4") != std::string::npos;
        auto image = [&](uint32_t rows, const std::string& filter, const std::string& data) {
            auto made = b.Image(Dims(kWidth, rows, k.dict + filter), data);
            if (function) {
                // A PostScript function needs its program as a stream.
                auto cs = made.getDict().getKey("/ColorSpace");
                cs.setArrayItem(
                    3, b.Stream("<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] >>",
                                "{ 2 copy add 2 div }"));
            }
            return made;
        };
        b.Page({image(kSmallRows, "", small),
                image(largeRows, " /Filter /FlateDecode", sample::Deflate(large)),
                image(largeRows, " /Filter /FlateDecode", cut)});
        auto dir = FreshDir(std::string("converted-rows-") + k.name);
        auto document = host::pdf::Document::Open(WritePdf(b, dir, "case.pdf").string());
        ASSERT_EQ(document->images().size(), 3U);
        auto whole = tool::RunImage(*document, SharedFilter(), 0, tool::Depth::Picture);
        auto read = tool::RunImage(*document, SharedFilter(), 1, tool::Depth::Picture);
        auto ended = tool::RunImage(*document, SharedFilter(), 2, tool::Depth::Picture);
        ASSERT_TRUE(whole.ok) << whole.reason;
        ASSERT_TRUE(read.ok) << read.reason;
        ASSERT_TRUE(ended.ok) << ended.reason;
        EXPECT_NE(ended.warning, "");
        int mismatches = 0;
        for (uint32_t y = 0; y < largeRows; ++y) {
            for (uint32_t x = 0; x < kWidth; x += 7) {
                const Rgba want = RgbaAt(whole.picture, x, y % kSmallRows);
                if (RgbaAt(read.picture, x, y) != want && mismatches++ < 3) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
                }
                if (y + 1 < largeRows && RgbaAt(ended.picture, x, y) != want && mismatches++ < 3) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") of the data that ends early";
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

// Masks large enough to be decoded as the filter reads them give, row for row, what a small
// copy decoded whole gives (its rows repeated); damage in them fails the image naming the mask.
TEST(MasksReadAsTheyCome, GiveTheWholeDecodesPixelsAndNameTheMaskWhenDamaged) {
    struct Kind {
        const char* name;
        const char* key;
        std::string dict; // without the size
        size_t rowBytes;
    };
    constexpr uint32_t kWidth = 2048;
    const Kind kinds[] = {
        {"smask8", "/SMask", "/ColorSpace /DeviceGray /BitsPerComponent 8", kWidth},
        {"smask16_decode", "/SMask", "/ColorSpace /DeviceGray /BitsPerComponent 16 /Decode [1 0]",
         2 * kWidth},
        {"stencil", "/Mask", "/ImageMask true", kWidth / 8},
    };
    constexpr uint32_t kSmallRows = 3;
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        std::string small;
        for (size_t i = 0; i < k.rowBytes * kSmallRows; ++i) {
            small += static_cast<char>((i * 29 + i / k.rowBytes * 5) & 0xFF);
        }
        const auto repeats = static_cast<uint32_t>((1 << 18) / small.size() + 1);
        std::string large;
        for (uint32_t r = 0; r < repeats; ++r) {
            large += small;
        }
        const uint32_t largeRows = kSmallRows * repeats;
        std::string damaged = sample::HexText(sample::Deflate(large));
        damaged[damaged.size() / 2] = '!';
        PdfBuilder b;
        auto masked = [&](uint32_t rows, const std::string& filter, const std::string& data) {
            auto image = b.Image(Dims(kWidth, rows, "/ColorSpace /DeviceGray /BitsPerComponent 8"),
                                 std::string(size_t{kWidth} * rows, '\x50'));
            image.getDict().replaceKey(k.key, b.Image(Dims(kWidth, rows, k.dict + filter), data));
            return image;
        };
        const std::string chain = " /Filter [/ASCIIHexDecode /FlateDecode]";
        b.Page({masked(kSmallRows, "", small),
                masked(largeRows, " /Filter /FlateDecode", sample::Deflate(large)),
                masked(kSmallRows, chain, damaged.substr(0, 40) + "!>"),
                masked(largeRows, chain, damaged)});
        auto dir = FreshDir(std::string("masks-read-") + k.name);
        auto document = host::pdf::Document::Open(WritePdf(b, dir, "case.pdf").string());
        ASSERT_EQ(document->images().size(), 4U);
        auto whole = tool::RunImage(*document, SharedFilter(), 0, tool::Depth::Picture);
        auto read = tool::RunImage(*document, SharedFilter(), 1, tool::Depth::Picture);
        ASSERT_TRUE(whole.ok) << whole.reason;
        ASSERT_TRUE(read.ok) << read.reason;
        int mismatches = 0;
        for (uint32_t y = 0; y < largeRows; ++y) {
            for (uint32_t x = 0; x < kWidth; x += 5) {
                if (RgbaAt(read.picture, x, y) != RgbaAt(whole.picture, x, y % kSmallRows) &&
                    mismatches++ < 3) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
        auto wholeDamage = tool::RunImage(*document, SharedFilter(), 2, tool::Depth::Picture);
        auto readDamage = tool::RunImage(*document, SharedFilter(), 3, tool::Depth::Picture);
        EXPECT_FALSE(wholeDamage.ok);
        EXPECT_FALSE(readDamage.ok);
        const std::string named =
            std::string(k.key == std::string("/SMask") ? "its SMask" : "its /Mask image") +
            ": its data cannot be decoded: ";
        EXPECT_EQ(wholeDamage.reason.rfind(named, 0), 0U) << wholeDamage.reason;
        // Read as they come, the filter that failed gives its own words.
        EXPECT_EQ(readDamage.reason, named + "character out of range during base Hex decode: !");
    }
}

} // namespace
} // namespace neld::testing
