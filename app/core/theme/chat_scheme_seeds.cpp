/*
 * Holds the raw ingredients of a chat colour scheme: the swatches a user picks from, the edits a
 * pick makes to a seed set, the JSON form of the seeds and the tone for each surface. Seeds are
 * treated as values, so applying a swatch returns a changed copy and leaves the input alone. Hue
 * and chroma come from the seeds, while tone comes only from role, step and brightness.
 */
#include "app/core/theme/chat_scheme_seeds.h"

#include "app/framework/json/json.h"

#include <algorithm>

namespace ostrel {

namespace {

// Each entry is hue, chroma, step. The first three are greys that differ only in step, and the
// tinted ones all use step 1.
constexpr ChatSchemeSwatch kCanvasSwatches[] = {
    {0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {45, 7, 1}, {120, 7, 1}, {175, 8, 1}, {235, 8, 1}, {275, 8, 1}, {355, 6, 1},
};
constexpr ChatSchemeSwatch kIncomingSwatches[] = {
    {0, 0, {}},    {55, 8, {}},   {40, 12, {}}, {110, 10, {}}, {160, 10, {}},
    {225, 10, {}}, {270, 10, {}}, {300, 8, {}}, {350, 8, {}},
};
constexpr ChatSchemeSwatch kOutgoingSwatches[] = {
    {0, 0, {}},    {35, 56, {}}, {65, 48, {}},  {130, 40, {}}, {265, 48, {}},
    {355, 48, {}}, {10, 20, {}}, {235, 24, {}}, {300, 22, {}},
};

}  // namespace

// An unset field keeps its current value, whereas a field set to 0 overwrites it.
ChatSchemeSeeds ChatSchemeSeeds::copyWith(const Changes& changes) const {
    ChatSchemeSeeds s = *this;
    if (changes.step) s.step = *changes.step;
    if (changes.canvasHue) s.canvasHue = *changes.canvasHue;
    if (changes.canvasChroma) s.canvasChroma = *changes.canvasChroma;
    if (changes.incomingHue) s.incomingHue = *changes.incomingHue;
    if (changes.incomingChroma) s.incomingChroma = *changes.incomingChroma;
    if (changes.outgoingHue) s.outgoingHue = *changes.outgoingHue;
    if (changes.outgoingChroma) s.outgoingChroma = *changes.outgoingChroma;
    return s;
}

double ChatSchemeSeeds::hueOf(ChatSchemeRole role) const {
    switch (role) {
    case ChatSchemeRole::canvas: return canvasHue;
    case ChatSchemeRole::incoming: return incomingHue;
    case ChatSchemeRole::outgoing: return outgoingHue;
    }
    return 0;
}

double ChatSchemeSeeds::chromaOf(ChatSchemeRole role) const {
    switch (role) {
    case ChatSchemeRole::canvas: return canvasChroma;
    case ChatSchemeRole::incoming: return incomingChroma;
    case ChatSchemeRole::outgoing: return outgoingChroma;
    }
    return 0;
}

Json ChatSchemeSeeds::toJson() const {
    return Json::array({step, canvasHue, canvasChroma, incomingHue, incomingChroma, outgoingHue, outgoingChroma});
}

std::optional<ChatSchemeSeeds> ChatSchemeSeeds::fromJson(const Json& json) {
    // Elements beyond the seventh are ignored, and one non-number among the first seven rejects
    // the whole array.
    if (!json.is_array() || json.size() < 7) return std::nullopt;
    double values[7];
    for (size_t i = 0; i < 7; ++i) {
        if (!json[i].is_number()) return std::nullopt;
        values[i] = json[i].get<double>();
    }
    // Compare before truncating: a huge number does not fit an int.
    if (!(values[0] > -1.0 && values[0] < 3.0)) return std::nullopt;
    ChatSchemeSeeds seeds;
    // The range check above leaves a truncated step of 0, 1 or 2: 2.9 becomes 2 and -0.5 becomes
    // 0. NaN fails both comparisons and is rejected there.
    seeds.step = int(values[0]);
    seeds.canvasHue = values[1];
    seeds.canvasChroma = values[2];
    seeds.incomingHue = values[3];
    seeds.incomingChroma = values[4];
    seeds.outgoingHue = values[5];
    seeds.outgoingChroma = values[6];
    return seeds;
}

// The spans view constant arrays of this program, so they stay valid for its whole run.
std::span<const ChatSchemeSwatch> chatSchemeSwatches(ChatSchemeRole role) {
    switch (role) {
    case ChatSchemeRole::canvas: return kCanvasSwatches;
    case ChatSchemeRole::incoming: return kIncomingSwatches;
    case ChatSchemeRole::outgoing: return kOutgoingSwatches;
    }
    return {};
}

ChatSchemeSeeds chatSchemeApplySwatch(const ChatSchemeSeeds& seeds, ChatSchemeRole role,
                                      const ChatSchemeSwatch& swatch) {
    switch (role) {
    case ChatSchemeRole::canvas:
        // A swatch without a step passes an empty optional, which copyWith reads as "keep the
        // current step".
        return seeds.copyWith({.step = swatch.step, .canvasHue = swatch.hue, .canvasChroma = swatch.chroma});
    case ChatSchemeRole::incoming: return seeds.copyWith({.incomingHue = swatch.hue, .incomingChroma = swatch.chroma});
    case ChatSchemeRole::outgoing: return seeds.copyWith({.outgoingHue = swatch.hue, .outgoingChroma = swatch.chroma});
    }
    return seeds;
}

double chatSchemeToneFor(ChatSchemeRole role, int step, bool dark) {
    static constexpr double kLightBase[] = {93, 89, 85};
    static constexpr double kDarkBase[] = {11, 14, 17};
    // Out-of-range steps use the nearest one, which also keeps the table index valid.
    const int index = std::clamp(step, 0, 2);
    double tone = dark ? kDarkBase[index] : kLightBase[index];
    switch (role) {
    case ChatSchemeRole::canvas: break;
    case ChatSchemeRole::incoming: tone += dark ? 7 : 5; break;
    // Outgoing bubbles move towards the middle tones in both modes: at step 0 the tone is 93 - 8 =
    // 85 in light mode and 11 + 20 = 31 in dark mode. Incoming bubbles become lighter than the
    // canvas in both, at 98 and 18.
    case ChatSchemeRole::outgoing: tone += dark ? 20 : -8; break;
    }
    return std::clamp(tone, 0.0, 100.0);
}

}  // namespace ostrel
