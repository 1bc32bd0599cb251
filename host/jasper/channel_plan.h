// Which of a JP2 file's components a reader delivers, read from its channel definition box: the
// colour channels in the colour space's order, then at most one opacity channel. Used by the
// JasPer interface, to shape a decoded image, and by the PDF host, to know what the decoder will
// deliver before anything is decoded.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace neld::host::jp2 {

struct ChannelDefinition {
    uint16_t channel;
    uint16_t type; // 0 colour, 1 opacity, 2 premultiplied opacity, 65535 unspecified
    uint16_t association;

    bool IsOpacity() const { return type == 1 || type == 2; }
};

// The entries of a channel definition box's body; those past its end are left out.
std::vector<ChannelDefinition> ReadChannelDefinitions(std::span<const uint8_t> body);

struct ChannelPlan {
    std::vector<unsigned> colour;    // the component of each colour channel, in order
    std::optional<unsigned> opacity; // the component that holds the image's opacity
    bool premultiplied = false;      // the colour channels are multiplied by the opacity

    unsigned Delivered() const {
        return static_cast<unsigned>(colour.size()) + (opacity ? 1u : 0u);
    }
};

// cdef: the box's body, empty when the file has none. colourChannels: the channels of the colour
// space that a usable colour box names, 0 when there is none.
//
// Colour channels are taken by their association, in the space's order; a channel that the box
// does not list stands in for a colour that no entry names. The first opacity channel (plain or
// premultiplied) is kept; channels of no known use, further opacity channels and, without a box,
// the components past the first after the colour space's are left out, since a picture holds one
// alpha. None when nothing can be planned (no box and no colour count, or colours that the
// components cannot fill): the components are then delivered as they are.
std::optional<ChannelPlan> PlanChannels(std::span<const uint8_t> cdef, unsigned components,
                                        unsigned colourChannels);

} // namespace neld::host::jp2
