/*
 * Expands a few hue and chroma seeds into concrete chat-room colours for light and dark mode, and
 * moves schemes to and from JSON. Reading ends either in derive, which runs rolesOf once per
 * brightness, or in the default scheme, which has no roles. Colours are not stored: presets save
 * just their id and custom schemes their id and seeds, so editing the preset table or the tone
 * rules recolours saved schemes too.
 */
#include "app/core/theme/chat_color_scheme.h"

#include "app/core/theme/color/tonal_palette.h"
#include "app/framework/json/json.h"

#include <algorithm>

namespace ostrel {

namespace {

// Chroma ceilings per role keep the large surfaces calm whatever the seeds ask for; outgoing
// bubbles may be vivid in light mode but are held back in dark mode, where strong colour glares.
constexpr double kCanvasChromaCap = 12;
constexpr double kIncomingChromaCap = 14;
constexpr double kOutgoingChromaCapLight = 64;
constexpr double kOutgoingChromaCapDark = 40;
constexpr double kMetaChromaCap = 16;
// Below this the outgoing colour is grey enough that links keep the palette's own accent.
constexpr double kAccentMinChroma = 8;

// The cap only lowers chroma. An outgoing chroma of 64 stays 64 in light mode (cap 64) but drops
// to 40 in dark mode, while a canvas chroma of 5 passes unchanged under its cap of 12.
QColor toneOf(double hue, double chroma, double cap, double tone) {
    const color::Argb argb = color::TonalPalette::fromHueAndChroma(hue, std::min(chroma, cap)).tone(tone);
    return QColor::fromRgb(argb | 0xFF000000u);
}

ChatSchemeRoles rolesOf(const ChatSchemeSeeds& s, bool dark) {
    const double canvasTone = chatSchemeToneFor(ChatSchemeRole::canvas, s.step, dark);
    const double outgoingCap = dark ? kOutgoingChromaCapDark : kOutgoingChromaCapLight;
    ChatSchemeRoles roles;
    roles.canvas = toneOf(s.canvasHue, s.canvasChroma, kCanvasChromaCap, canvasTone);
    roles.incoming = toneOf(s.incomingHue, s.incomingChroma, kIncomingChromaCap,
                            chatSchemeToneFor(ChatSchemeRole::incoming, s.step, dark));
    roles.outgoing =
        toneOf(s.outgoingHue, s.outgoingChroma, outgoingCap, chatSchemeToneFor(ChatSchemeRole::outgoing, s.step, dark));
    // Tests the seed before capping. The "ink" preset has outgoing chroma 0, so its accent stays
    // empty.
    if (s.outgoingChroma >= kAccentMinChroma) {
        roles.outgoingAccent = toneOf(s.outgoingHue, s.outgoingChroma, outgoingCap, dark ? 80 : 30);
    }
    roles.outgoingMeta = toneOf(s.outgoingHue, s.outgoingChroma, kMetaChromaCap, dark ? 70 : 45);
    // Derived from the canvas tone so the highlight follows the step: at step 0 it is 93 - 4 = 89
    // in light mode and 11 + 5 = 16 in dark mode.
    roles.canvasAlt =
        toneOf(s.canvasHue, s.canvasChroma, kCanvasChromaCap, std::clamp(canvasTone + (dark ? 5.0 : -4.0), 0.0, 100.0));
    return roles;
}

// The seeds are positional: step, then hue and chroma for canvas, incoming and outgoing. The list
// is built once and must not change afterwards, because chatSchemePresets hands out a span over
// it.
const std::vector<ChatSchemePreset>& presets() {
    static const std::vector<ChatSchemePreset> list = {
        {ChatColorScheme::defaultId, std::nullopt},
        {QStringLiteral("oat"), ChatSchemeSeeds{0, 70, 5, 70, 4, 70, 22}},
        {QStringLiteral("terracotta"), ChatSchemeSeeds{2, 30, 10, 30, 6, 30, 44}},
        {QStringLiteral("bamboo"), ChatSchemeSeeds{0, 0, 0, 0, 0, 140, 64}},
        {QStringLiteral("azure"), ChatSchemeSeeds{1, 210, 6, 210, 4, 250, 44}},
        {QStringLiteral("lotus"), ChatSchemeSeeds{1, 320, 7, 320, 5, 320, 40}},
        {QStringLiteral("ink"), ChatSchemeSeeds{2, 0, 0, 0, 0, 0, 0}},
    };
    return list;
}

}  // namespace

ChatColorScheme ChatColorScheme::derive(const QString& id, const ChatSchemeSeeds& seeds) {
    ChatColorScheme scheme;
    scheme.id = id;
    scheme.seeds = seeds;
    scheme.light = rolesOf(seeds, false);
    scheme.dark = rolesOf(seeds, true);
    return scheme;
}

ChatColorScheme ChatColorScheme::fromJson(const Json& json) {
    const QString id = jsonString(json, "id");
    if (id.isEmpty() || id == defaultId) return defaultScheme();
    if (id == customId) {
        const Json* seedsJson = jsonArray(json, "seeds");
        const std::optional<ChatSchemeSeeds> seeds = seedsJson ? ChatSchemeSeeds::fromJson(*seedsJson) : std::nullopt;
        return seeds ? derive(customId, *seeds) : defaultScheme();
    }
    const std::optional<ChatSchemePreset> preset = chatSchemePresetById(id);
    // The check on seeds guards the dereference below, since a preset may lack them.
    if (!preset || !preset->seeds) return defaultScheme();
    return derive(preset->id, *preset->seeds);
}

Json ChatColorScheme::toJson() const {
    Json json = Json::object();
    json["v"] = 2;
    json["id"] = id;
    if (id == customId && seeds) json["seeds"] = seeds->toJson();
    return json;
}

const ChatSchemeRoles* ChatColorScheme::rolesFor(Brightness brightness) const {
    // Binds by reference on purpose: the returned pointer refers into this scheme and must not
    // outlive it.
    const std::optional<ChatSchemeRoles>& roles = brightness == Brightness::dark ? dark : light;
    return roles ? &*roles : nullptr;
}

std::span<const ChatSchemePreset> chatSchemePresets() { return presets(); }

std::optional<ChatSchemePreset> chatSchemePresetById(const QString& id) {
    for (const ChatSchemePreset& preset : presets()) {
        if (preset.id == id) return preset;
    }
    return std::nullopt;
}

}  // namespace ostrel
