#include "host/jasper/channel_plan.h"

#include <algorithm>

#include "host/jasper/jp2_boxes.h"

namespace neld::host::jp2 {
namespace {
constexpr uint16_t kColour = 0, kPremultiplied = 2;

// The colour channels a box implies where no colour box says: its highest colour association,
// or else the components it leaves to colour (those it lists as colour or does not list).
unsigned ColoursOfBox(const std::vector<ChannelDefinition>& definitions, unsigned components) {
    unsigned highest = 0;
    for (const ChannelDefinition& d : definitions) {
        if (d.type == kColour && d.association != 0 && d.association != 0xFFFF) {
            highest = std::max<unsigned>(highest, d.association);
        }
    }
    if (highest != 0) {
        return highest;
    }
    unsigned left = components;
    for (const ChannelDefinition& d : definitions) {
        if (d.channel < components && d.type != kColour && left > 0) {
            --left;
        }
    }
    return left;
}

} // namespace

// N, then Cn Typ Asoc for each channel.
std::vector<ChannelDefinition> ReadChannelDefinitions(std::span<const uint8_t> body) {
    std::vector<ChannelDefinition> definitions;
    const std::size_t count = body.size() >= 2 ? Be16(body, 0) : 0;
    for (std::size_t i = 0; i < count && 2 + 6 * i + 6 <= body.size(); ++i) {
        const std::size_t at = 2 + 6 * i;
        definitions.push_back({Be16(body, at), Be16(body, at + 2), Be16(body, at + 4)});
    }
    return definitions;
}

std::optional<ChannelPlan> PlanChannels(std::span<const uint8_t> cdef, unsigned components,
                                        unsigned colourChannels) {
    const std::vector<ChannelDefinition> definitions = ReadChannelDefinitions(cdef);
    ChannelPlan plan;
    if (definitions.empty()) {
        if (colourChannels == 0 || colourChannels > components) {
            return std::nullopt;
        }
        for (unsigned c = 0; c < colourChannels; ++c) {
            plan.colour.push_back(c);
        }
        if (components > colourChannels) {
            plan.opacity = colourChannels;
        }
        return plan;
    }

    const unsigned colours =
        colourChannels != 0 ? colourChannels : ColoursOfBox(definitions, components);
    if (colours == 0 || colours > 4 || colours > components) {
        return std::nullopt;
    }
    std::vector<bool> listed(components, false), taken(components, false);
    for (const ChannelDefinition& d : definitions) {
        if (d.channel < components) {
            listed[d.channel] = true;
        }
    }
    plan.colour.assign(colours, components); // components: not yet found
    for (const ChannelDefinition& d : definitions) {
        const unsigned slot = d.association - 1u;
        if (d.type == kColour && d.channel < components && !taken[d.channel] &&
            d.association != 0 && slot < colours && plan.colour[slot] == components) {
            plan.colour[slot] = d.channel;
            taken[d.channel] = true;
        }
    }
    // Colours that no entry names are taken from the channels the box leaves out, then from its
    // colour channels that name no colour, in order.
    for (const bool fromListed : {false, true}) {
        unsigned next = 0;
        for (unsigned& slot : plan.colour) {
            while (slot == components && next < components) {
                const unsigned c = next++;
                const auto entry =
                    std::find_if(definitions.begin(), definitions.end(),
                                 [c](const ChannelDefinition& d) { return d.channel == c; });
                const bool usable =
                    fromListed ? entry != definitions.end() && entry->type == kColour : !listed[c];
                if (!taken[c] && usable) {
                    slot = c;
                    taken[c] = true;
                }
            }
        }
    }
    if (std::find(plan.colour.begin(), plan.colour.end(), components) != plan.colour.end()) {
        return std::nullopt;
    }
    for (const ChannelDefinition& d : definitions) {
        if (d.IsOpacity() && d.channel < components && !taken[d.channel]) {
            plan.opacity = d.channel;
            plan.premultiplied = d.type == kPremultiplied;
            break;
        }
    }
    return plan;
}

} // namespace neld::host::jp2
