#pragma once

#include "app/framework/json/json_fwd.h"

#include <optional>
#include <span>

namespace ostrel {

/// The three surfaces of the chat room a colour scheme recolours.
enum class ChatSchemeRole { canvas = 0, incoming = 1, outgoing = 2 };

/// What a chat colour scheme is made of: a hue and a chroma (in the tonal-palette sense) per
/// role, and how far the tones sit from white (light mode) or black (dark mode).
struct ChatSchemeSeeds {
    int step = 0;  ///< 0, 1 or 2
    double canvasHue = 0;
    double canvasChroma = 0;
    double incomingHue = 0;
    double incomingChroma = 0;
    double outgoingHue = 0;
    double outgoingChroma = 0;

    struct Changes {
        std::optional<int> step;
        std::optional<double> canvasHue;
        std::optional<double> canvasChroma;
        std::optional<double> incomingHue;
        std::optional<double> incomingChroma;
        std::optional<double> outgoingHue;
        std::optional<double> outgoingChroma;
    };
    [[nodiscard]] ChatSchemeSeeds copyWith(const Changes& changes) const;

    double hueOf(ChatSchemeRole role) const;
    double chromaOf(ChatSchemeRole role) const;

    /// [step, canvasHue, canvasChroma, incomingHue, incomingChroma, outgoingHue, outgoingChroma].
    Json toJson() const;
    /// Nullopt unless `json` is an array of at least seven numbers whose first, truncated, is a
    /// valid step.
    static std::optional<ChatSchemeSeeds> fromJson(const Json& json);

    bool operator==(const ChatSchemeSeeds&) const = default;
};

/// A choice offered when the user builds a custom scheme. Only canvas swatches carry a step.
struct ChatSchemeSwatch {
    double hue = 0;
    double chroma = 0;
    std::optional<int> step;
};

/// The swatches offered for `role`, in display order.
std::span<const ChatSchemeSwatch> chatSchemeSwatches(ChatSchemeRole role);

/// `seeds` with `role`'s hue and chroma taken from `swatch`, and for the canvas also its step
/// when the swatch has one.
ChatSchemeSeeds chatSchemeApplySwatch(const ChatSchemeSeeds& seeds, ChatSchemeRole role,
                                      const ChatSchemeSwatch& swatch);

/// The tone (0-100) of `role` at `step` (0-2) in light or dark mode.
double chatSchemeToneFor(ChatSchemeRole role, int step, bool dark);

}  // namespace ostrel
