/*
 * Builds a deterministic picture from a recipe, encodes it with OpenJPEG into a growing memory
 * buffer and, when JP2 is asked for, puts boxes assembled byte by byte around the codestream.
 * MakeJpeg2000 returns the samples it gave the encoder beside the bytes, and DecodeReference sends
 * such bytes back through OpenJPEG over the same kind of memory stream. Box contents follow the
 * recipe without being checked against the codestream, so a test can state a box that disagrees
 * with the picture. The profile functions each build a Little CMS profile and serialise it through
 * SaveProfile.
 */
#include "host/jasper/testing/jpeg2000_fixtures.h"

#include <lcms2.h>
#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace neld::testing {
namespace {

struct MemoryFile {
    std::vector<uint8_t> data;
    // Shared by reads, writes, skips and seeks. It may lie beyond the end of data: a write then
    // grows the vector, zero-filling the gap, and a read reports the end.
    std::size_t position = 0;
};

OPJ_SIZE_T MemoryWrite(void* buffer, OPJ_SIZE_T count, void* user) {
    auto* file = static_cast<MemoryFile*>(user);
    // Grows only when the write passes the end, so writing after a seek back overwrites in place:
    // with 100 bytes held, 10 bytes at position 40 leave the size at 100.
    if (file->data.size() < file->position + count) {
        file->data.resize(file->position + count);
    }
    std::memcpy(file->data.data() + file->position, buffer, count);
    file->position += count;
    return count;
}

OPJ_SIZE_T MemoryRead(void* buffer, OPJ_SIZE_T count, void* user) {
    auto* file = static_cast<MemoryFile*>(user);
    if (file->position >= file->data.size()) {
        // OpenJPEG takes minus one, not zero, as the end of the stream.
        return static_cast<OPJ_SIZE_T>(-1);
    }
    const std::size_t take = std::min(count, file->data.size() - file->position);
    std::memcpy(buffer, file->data.data() + file->position, take);
    file->position += take;
    return take;
}

OPJ_OFF_T MemorySkip(OPJ_OFF_T count, void* user) {
    auto* file = static_cast<MemoryFile*>(user);
    // The distance is signed and is not checked against the size; a skip past the end shows up at
    // the next read.
    file->position = static_cast<std::size_t>(static_cast<OPJ_OFF_T>(file->position) + count);
    return count;
}

OPJ_BOOL MemorySeek(OPJ_OFF_T position, void* user) {
    static_cast<MemoryFile*>(user)->position = static_cast<std::size_t>(position);
    return OPJ_TRUE;
}

// The stream keeps the address of file, so file has to outlive it. The null free function means
// that destroying the stream leaves file alone.
opj_stream_t* MemoryStream(MemoryFile& file, bool input) {
    opj_stream_t* stream = opj_stream_create(1 << 16, input ? OPJ_TRUE : OPJ_FALSE);
    opj_stream_set_user_data(stream, &file, nullptr);
    if (input) {
        // OpenJPEG works out how many bytes are left from this length, which it needs for a last
        // tile-part that does not state its own.
        opj_stream_set_user_data_length(stream, file.data.size());
        opj_stream_set_read_function(stream, MemoryRead);
    } else {
        opj_stream_set_write_function(stream, MemoryWrite);
    }
    opj_stream_set_skip_function(stream, MemorySkip);
    opj_stream_set_seek_function(stream, MemorySeek);
    return stream;
}

// Depends on nothing but its arguments, and unsigned wrap-around is harmless because the mask
// keeps the low bits. With seed 1 and 8 bits, x 1, y 0, component 0 gives 37 + 101 = 138, or 10
// when signed. The shifts need a precision of 1 to 31.
int32_t PatternSample(uint32_t x, uint32_t y, uint32_t c, const Jpeg2000Recipe& recipe) {
    const uint32_t max = (1u << recipe.precision) - 1;
    uint32_t v = x * (37 + 11 * c) + y * (59 + 5 * c) + recipe.seed * 101 + c * 71;
    // The product of x and y keeps the pattern from being a plain linear ramp.
    v ^= (x * y * (c + 3)) >> 2;
    // Multiplying by 257 repeats the low byte one byte higher, so samples deeper than 8 bits vary
    // in their upper bits too: 138 becomes 0x8A8A before x is added.
    v = recipe.precision > 8 ? v * 257 + (x << 4) : v;
    const int32_t value = static_cast<int32_t>(v & max);
    return recipe.isSigned ? value - (1 << (recipe.precision - 1)) : value;
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    // Box fields are big-endian, so the top byte goes first.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(v >> shift));
    }
}
void PutU16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}
// The length counts its own four bytes and the four of the type: the signature box, with a body of
// 4, states 12. type must point to at least four characters.
void PutBox(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& body) {
    PutU32(out, static_cast<uint32_t>(body.size() + 8));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
}

std::vector<uint8_t> WrapJp2(const Jpeg2000Recipe& recipe, const std::vector<uint8_t>& codestream) {
    std::vector<uint8_t> out;
    PutBox(out, "jP  ", {0x0d, 0x0a, 0x87, 0x0a});
    std::vector<uint8_t> ftyp;
    ftyp.insert(ftyp.end(), {'j', 'p', '2', ' '});
    PutU32(ftyp, 0);
    ftyp.insert(ftyp.end(), {'j', 'p', '2', ' '});
    PutBox(out, "ftyp", ftyp);

    // The inner boxes are collected apart, because the enclosing box states its length before its
    // contents.
    std::vector<uint8_t> header;
    std::vector<uint8_t> ihdr;
    PutU32(ihdr, recipe.height);
    PutU32(ihdr, recipe.width);
    PutU16(ihdr, recipe.components);
    // Depth minus one in the low seven bits, signedness in the top one: 8 bits unsigned is 7, 12
    // bits signed is 0x8B.
    ihdr.push_back(static_cast<uint8_t>((recipe.precision - 1) | (recipe.isSigned ? 0x80 : 0)));
    // Compression type 7 is the one JP2 defines; the two zeros are the flags for an unknown colour
    // space and for intellectual property data.
    ihdr.insert(ihdr.end(), {7, 0, 0});
    PutBox(header, "ihdr", ihdr);
    std::vector<uint8_t> colr;
    if (recipe.icc.empty()) {
        colr.insert(colr.end(), {1, 0, 0});
        PutU32(colr, recipe.enumeratedSpace);
    } else {
        colr.insert(colr.end(), {2, 0, 0});
        colr.insert(colr.end(), recipe.icc.begin(), recipe.icc.end());
    }
    // Replaces the method byte alone. The rest of the box keeps the form chosen by icc above, so
    // method and contents can be made to disagree.
    if (recipe.colourMethod != 0) {
        colr[0] = recipe.colourMethod;
    }
    PutBox(header, "colr", colr);
    if (!recipe.channels.empty()) {
        std::vector<uint8_t> cdef;
        PutU16(cdef, static_cast<uint32_t>(recipe.channels.size()));
        for (const ChannelDefinition& d : recipe.channels) {
            PutU16(cdef, d.channel);
            PutU16(cdef, d.type);
            PutU16(cdef, d.association);
        }
        PutBox(header, "cdef", cdef);
    }
    if (!recipe.palette.empty()) {
        // The first entry sets the column count for the box, so the other entries must have the
        // same length; nothing here pads or cuts them.
        const auto columns = static_cast<uint32_t>(recipe.palette[0].size());
        std::vector<uint8_t> pclr;
        PutU16(pclr, static_cast<uint32_t>(recipe.palette.size()));
        pclr.push_back(static_cast<uint8_t>(columns));
        for (uint32_t c = 0; c < columns; ++c) {
            // Depth minus one again, with the top bit clear for unsigned values.
            pclr.push_back(static_cast<uint8_t>(recipe.paletteBits - 1));
        }
        for (const auto& entry : recipe.palette) {
            for (uint32_t value : entry) {
                if (recipe.paletteBits > 8) {
                    PutU16(pclr, value);
                } else {
                    pclr.push_back(static_cast<uint8_t>(value));
                }
            }
        }
        PutBox(header, "pclr", pclr);
        std::vector<uint8_t> cmap;
        for (uint32_t c = 0; c < columns; ++c) {
            // Component 0 in two bytes, mapping type 1 for going through the palette, then the
            // palette column. Three columns thus make three channels out of one component.
            cmap.insert(cmap.end(), {0, 0, 1, static_cast<uint8_t>(c)});
        }
        PutBox(header, "cmap", cmap);
    }
    PutBox(out, "jp2h", header);
    PutBox(out, "jp2c", codestream);
    return out;
}

// Takes ownership of the profile and closes it, so callers can pass a newly created one directly.
// The first save, without a buffer, only measures the size.
std::vector<uint8_t> SaveProfile(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

} // namespace

Jpeg2000Recipe MakeRecipe(uint32_t width, uint32_t height, uint32_t components, uint32_t precision,
                          Container container, uint32_t space, std::vector<uint32_t> steps) {
    Jpeg2000Recipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.components = components;
    recipe.precision = precision;
    recipe.container = container;
    recipe.enumeratedSpace = space;
    // Copied here and moved on the next line; the other way round dx would get an emptied vector.
    // Steps of 1, 2, 2 halve the second and third components both ways.
    recipe.dx = steps;
    recipe.dy = std::move(steps);
    return recipe;
}

// Associations count colours from 1, so four components give (0, 0, 1), (1, 0, 2), (2, 0, 3) and
// (3, 1, 0). Needs at least one component; the caller's recipe stays as it was, since this works
// on a copy.
Jpeg2000Recipe WithOpacity(Jpeg2000Recipe recipe) {
    for (uint16_t c = 0; c + 1u < recipe.components; ++c) {
        recipe.channels.push_back({c, 0, static_cast<uint16_t>(c + 1)});
    }
    recipe.channels.push_back({static_cast<uint16_t>(recipe.components - 1), 1, 0});
    return recipe;
}

// Samples are generated, then scaled by opacity if asked, and only then copied into OpenJPEG's
// image, so the fixture's components are exactly what the encoder receives.
Jpeg2000Fixture MakeJpeg2000(const Jpeg2000Recipe& recipe) {
    Jpeg2000Fixture fixture;
    fixture.recipe = recipe;
    std::vector<opj_image_cmptparm_t> parameters(recipe.components);
    uint32_t smallest = std::min(recipe.width, recipe.height);
    bool sameSize = true;
    for (uint32_t c = 0; c < recipe.components; ++c) {
        Jpeg2000Component comp;
        comp.dx = c < recipe.dx.size() ? recipe.dx[c] : 1;
        comp.dy = c < recipe.dy.size() ? recipe.dy[c] : 1;
        // The samples of a component cover ceil(x0 / dx) to ceil((x0 + width) / dx).
        auto ceilDiv = [](uint32_t a, uint32_t b) { return (a + b - 1) / b; };
        // With x0 3, width 16 and step 2, the component starts at 2 and ends at 10, so it is 8
        // samples wide.
        const uint32_t cx0 = ceilDiv(recipe.x0, comp.dx), cy0 = ceilDiv(recipe.y0, comp.dy);
        comp.width = ceilDiv(recipe.x0 + recipe.width, comp.dx) - cx0;
        comp.height = ceilDiv(recipe.y0 + recipe.height, comp.dy) - cy0;
        comp.precision = recipe.precision;
        comp.isSigned = recipe.isSigned;
        comp.samples.resize(static_cast<std::size_t>(comp.width) * comp.height);
        for (uint32_t y = 0; y < comp.height; ++y) {
            for (uint32_t x = 0; x < comp.width; ++x) {
                comp.samples[y * comp.width + x] = PatternSample(x, y, c, recipe);
            }
        }
        sameSize = sameSize && comp.dx == 1 && comp.dy == 1;
        // The smallest side of any component limits the number of resolutions chosen below.
        smallest = std::min({smallest, comp.width, comp.height});
        opj_image_cmptparm_t& p = parameters[c];
        std::memset(&p, 0, sizeof p);
        p.dx = comp.dx;
        p.dy = comp.dy;
        p.x0 = cx0;
        p.y0 = cy0;
        p.w = comp.width;
        p.h = comp.height;
        p.prec = recipe.precision;
        p.sgnd = recipe.isSigned ? 1 : 0;
        fixture.components.push_back(std::move(comp));
    }

    if (recipe.premultipliedBy >= 0) {
        // Colour as a writer of premultiplied opacity stores it: scaled by the opacity.
        const auto& alpha = fixture.components[static_cast<std::size_t>(recipe.premultipliedBy)];
        const int64_t max = (int64_t{1} << recipe.precision) - 1;
        for (uint32_t c = 0; c < recipe.components; ++c) {
            auto& comp = fixture.components[c];
            // The opacity component must stay unscaled, as the remaining components still multiply
            // by it. One with another sample count has no opacity sample for each of its own.
            if (static_cast<int>(c) == recipe.premultipliedBy ||
                comp.samples.size() != alpha.samples.size()) {
                continue;
            }
            for (std::size_t i = 0; i < comp.samples.size(); ++i) {
                // Adding half of max rounds to nearest: 200 under opacity 128 at 8 bits is (25600
                // + 127) / 255 = 100. The product of two 16-bit samples needs the 64-bit type.
                comp.samples[i] = static_cast<int32_t>(
                    (comp.samples[i] * int64_t{alpha.samples[i]} + max / 2) / max);
            }
        }
    }

    std::unique_ptr<opj_image_t, decltype(&opj_image_destroy)> image(
        opj_image_create(recipe.components, parameters.data(), OPJ_CLRSPC_UNSPECIFIED),
        opj_image_destroy);
    if (!image) {
        throw std::runtime_error("opj_image_create failed");
    }
    // The extent is on the reference grid and is left to the caller by opj_image_create.
    image->x0 = recipe.x0;
    image->y0 = recipe.y0;
    image->x1 = recipe.x0 + recipe.width;
    image->y1 = recipe.y0 + recipe.height;
    for (uint32_t c = 0; c < recipe.components; ++c) {
        std::copy(fixture.components[c].samples.begin(), fixture.components[c].samples.end(),
                  image->comps[c].data);
    }

    opj_cparameters_t cp;
    opj_set_default_encoder_parameters(&cp);
    cp.tcp_numlayers = 1;
    // Rate 0 sets no size limit, and the default parameters keep the reversible wavelet, so
    // decoding returns the samples unchanged.
    cp.tcp_rates[0] = 0;
    cp.cp_disto_alloc = 1;
    // The colour transform mixes the first three components sample by sample, so they must exist
    // and share one size.
    cp.tcp_mct = recipe.components >= 3 && sameSize ? 1 : 0;
    uint32_t tileSmallest = smallest;
    if (recipe.tileSize) {
        cp.tile_size_on = OPJ_TRUE;
        cp.cp_tdx = static_cast<int>(recipe.tileSize);
        cp.cp_tdy = static_cast<int>(recipe.tileSize);
        // A component with step 4 has a quarter of the tile's samples along each side, so the
        // limit is taken from that.
        tileSmallest = std::min(smallest, recipe.tileSize / 4);
    }
    int resolutions = 1;
    // Stops while the smallest side can still be halved that often: a limit of 16 gives 5
    // resolutions, a limit of 1 gives 1, and 6 is the ceiling.
    while (resolutions < 6 && (1u << resolutions) <= tileSmallest) {
        ++resolutions;
    }
    cp.numresolution = resolutions;

    std::unique_ptr<opj_codec_t, decltype(&opj_destroy_codec)> codec(
        opj_create_compress(OPJ_CODEC_J2K), opj_destroy_codec);
    MemoryFile file;
    // Declared after file so that it is destroyed first, also when the encoder refuses and this
    // throws.
    std::unique_ptr<opj_stream_t, decltype(&opj_stream_destroy)> stream(MemoryStream(file, false),
                                                                        opj_stream_destroy);
    // OpenJPEG needs these calls in this order; the first refusal skips the rest.
    if (!opj_setup_encoder(codec.get(), &cp, image.get()) ||
        !opj_start_compress(codec.get(), image.get(), stream.get()) ||
        !opj_encode(codec.get(), stream.get()) || !opj_end_compress(codec.get(), stream.get())) {
        throw std::runtime_error("OpenJPEG could not encode the fixture");
    }
    stream.reset();
    // The encoder writes a raw codestream in both cases. For a Codestream recipe the colour,
    // palette and channel settings therefore have no effect.
    fixture.bytes = recipe.container == Container::Jp2 ? WrapJp2(recipe, file.data) : file.data;
    return fixture;
}

Jpeg2000Reference DecodeReference(std::span<const uint8_t> bytes, int threads) {
    // A JP2 file opens with its 12-byte signature box, hence 00 00 00 0C, while a raw codestream
    // opens with FF 4F. Fewer than four bytes count as a codestream and fail at the header.
    const bool jp2 = bytes.size() >= 4 && bytes[0] == 0 && bytes[3] == 12;
    MemoryFile file{std::vector<uint8_t>(bytes.begin(), bytes.end()), 0};
    std::unique_ptr<opj_codec_t, decltype(&opj_destroy_codec)> codec(
        opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K), opj_destroy_codec);
    std::unique_ptr<opj_stream_t, decltype(&opj_stream_destroy)> stream(MemoryStream(file, true),
                                                                        opj_stream_destroy);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj_setup_decoder(codec.get(), &parameters);
    // OpenJPEG wants the thread count after the decoder is set up and before the header is read.
    opj_codec_set_threads(codec.get(), threads);
    opj_image_t* raw = nullptr;
    if (!opj_read_header(stream.get(), codec.get(), &raw)) {
        opj_image_destroy(raw);
        throw std::runtime_error("reference decode: no header");
    }
    std::unique_ptr<opj_image_t, decltype(&opj_image_destroy)> image(raw, opj_image_destroy);
    if (!opj_decode(codec.get(), stream.get(), image.get()) ||
        !opj_end_decompress(codec.get(), stream.get())) {
        throw std::runtime_error("reference decode failed");
    }
    Jpeg2000Reference reference;
    reference.colorSpace = image->color_space;
    // For JP2 input OpenJPEG applies the palette as well, so this count can differ from the
    // codestream's: one component with a three-column palette comes out as three.
    for (uint32_t c = 0; c < image->numcomps; ++c) {
        const opj_image_comp_t& comp = image->comps[c];
        Jpeg2000Component out;
        out.width = comp.w;
        out.height = comp.h;
        out.dx = comp.dx;
        out.dy = comp.dy;
        out.precision = comp.prec;
        out.isSigned = comp.sgnd != 0;
        out.samples.assign(comp.data, comp.data + static_cast<std::size_t>(comp.w) * comp.h);
        reference.components.push_back(std::move(out));
    }
    return reference;
}

std::vector<uint8_t> SrgbProfile() {
    return SaveProfile(cmsCreate_sRGBProfile());
}

std::vector<uint8_t> GrayProfile() {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    // Little CMS stores its own copy of the curve in the profile, so the curve is still ours to
    // free afterwards.
    std::vector<uint8_t> bytes = SaveProfile(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    cmsFreeToneCurve(curve);
    return bytes;
}

std::vector<uint8_t> WideRgbProfile() {
    const cmsCIExyYTRIPLE primaries = {
        {0.7347, 0.2653, 1.0}, {0.1152, 0.8264, 1.0}, {0.1566, 0.0177, 1.0}};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.8);
    // One curve serves all three channels, and is therefore freed once.
    cmsToneCurve* curves[3] = {curve, curve, curve};
    std::vector<uint8_t> bytes = SaveProfile(cmsCreateRGBProfile(cmsD50_xyY(), &primaries, curves));
    cmsFreeToneCurve(curve);
    return bytes;
}

std::vector<uint8_t> LabProfile() {
    // A null white point means D50.
    return SaveProfile(cmsCreateLab4Profile(nullptr));
}

std::vector<uint8_t> XyzProfile() {
    return SaveProfile(cmsCreateXYZProfile());
}

} // namespace neld::testing
