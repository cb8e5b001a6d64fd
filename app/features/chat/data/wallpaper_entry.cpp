/*
 * Converts wallpaper settings to and from JSON and keeps them in a map that is changed by copying.
 * Reading works from the inside out: colours, then the roles of each brightness, then the palette,
 * then the entry. A bad colour at the bottom makes the whole entry unreadable, while less
 * important entry fields fall back to defaults. The map searches its items linearly, which
 * preserves their order.
 */
#include "app/features/chat/data/wallpaper_entry.h"

#include "app/framework/json/json.h"

#include <algorithm>

namespace ostrel {

namespace {

// A stored colour: any number, truncated, kept to its low 32 bits.
std::optional<color::Argb> colorFrom(const Json& value) {
    if (!value.is_number()) return std::nullopt;
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // The range is tested before the cast because converting a double that does not fit the
        // integer type is undefined. Written as a negation, the test also rejects NaN. A value
        // such as 4278190080.7 passes and is truncated to 4278190080, which is 0xFF000000.
        if (!(d > -4294967296.0 && d < 4294967296.0)) return std::nullopt;
        return color::Argb(qint64(d));
    }
    // Unsigned values are read as such so that large ones are not forced through a signed type. A
    // negative one wraps: -16777216 also gives 0xFF000000.
    return value.is_number_unsigned() ? color::Argb(value.get<quint64>()) : color::Argb(value.get<qint64>());
}

}  // namespace

Json WallpaperRoles::toJson() const { return Json::array({container, onContainer, accent}); }

std::optional<WallpaperRoles> WallpaperRoles::fromJson(const Json& json) {
    // Elements after the third are ignored, but a shorter array is rejected before it is indexed.
    if (!json.is_array() || json.size() < 3) return std::nullopt;
    const auto container = colorFrom(json[0]);
    const auto onContainer = colorFrom(json[1]);
    const auto accent = colorFrom(json[2]);
    if (!container || !onContainer || !accent) return std::nullopt;
    return WallpaperRoles{*container, *onContainer, *accent};
}

Json WallpaperDerived::toJson() const {
    Json json = Json::object();
    json["seed"] = seed;
    json["neutral"] = neutral;
    json["scrim"] = scrim;
    json["light"] = light.toJson();
    json["dark"] = dark.toJson();
    return json;
}

std::optional<WallpaperDerived> WallpaperDerived::fromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    // Presence is tested before indexing, because looking up a missing key on a const Json cannot
    // insert one and has no valid result.
    const auto seed = json.contains("seed") ? colorFrom(json["seed"]) : std::nullopt;
    const auto scrim = jsonDouble(json, "scrim");
    const auto light = json.contains("light") ? WallpaperRoles::fromJson(json["light"]) : std::nullopt;
    const auto dark = json.contains("dark") ? WallpaperRoles::fromJson(json["dark"]) : std::nullopt;
    // All or nothing: a palette with one missing or mistyped part is refused, not completed with
    // defaults.
    if (!seed || !scrim || !light || !dark || !json.contains("neutral") || !json["neutral"].is_boolean()) {
        return std::nullopt;
    }
    return WallpaperDerived{*seed, json["neutral"].get<bool>(), *scrim, *light, *dark};
}

WallpaperEntry WallpaperEntry::copyWith(const Changes& changes) const {
    WallpaperEntry entry = *this;
    // An unset change keeps the current value, so setting `follow` to false differs from leaving
    // it out.
    if (changes.follow) entry.follow = *changes.follow;
    return entry;
}

Json WallpaperEntry::toJson() const {
    Json json = Json::object();
    json["image"] = image;
    json["sourceName"] = sourceName;
    // This key, "darkImage" and "blur" are written as constants: no member holds them and fromJson
    // does not read them.
    json["lightImage"] = nullptr;
    json["darkImage"] = nullptr;
    json["follow"] = follow;
    json["variant"] = variant;
    json["blur"] = false;
    json["derived"] = derived.toJson();
    return json;
}

std::optional<WallpaperEntry> WallpaperEntry::fromJson(const Json& json) {
    const std::optional<QString> image = jsonOptString(json, "image");
    const Json* derivedJson = jsonObject(json, "derived");
    if (!image || !derivedJson) return std::nullopt;
    const std::optional<WallpaperDerived> derived = WallpaperDerived::fromJson(*derivedJson);
    if (!derived) return std::nullopt;
    WallpaperEntry entry;
    entry.image = *image;
    entry.sourceName = jsonString(json, "sourceName");
    // A missing or non-boolean "follow" counts as true, matching the member's default. "variant"
    // likewise falls back to its default.
    entry.follow = json.contains("follow") && json["follow"].is_boolean() ? json["follow"].get<bool>() : true;
    entry.variant = jsonOptString(json, "variant").value_or(defaultVariant);
    entry.derived = *derived;
    return entry;
}

// The pointer refers into this map's own storage, so it is valid only while this map exists and is
// not assigned to. Null means the conversation has no entry.
const WallpaperEntry* WallpaperMap::find(const QString& conversationId) const {
    auto it =
        std::find_if(m_items.begin(), m_items.end(), [&](const Item& item) { return item.first == conversationId; });
    return it == m_items.end() ? nullptr : &it->second;
}

WallpaperMap WallpaperMap::with(const QString& conversationId, WallpaperEntry entry) const {
    // All edits are made to the copy, so pointers obtained from the original through find() stay
    // valid.
    WallpaperMap next = *this;
    auto it = std::find_if(next.m_items.begin(), next.m_items.end(),
                           [&](const Item& item) { return item.first == conversationId; });
    if (it != next.m_items.end()) {
        it->second = std::move(entry);
    } else {
        next.m_items.emplace_back(conversationId, std::move(entry));
    }
    return next;
}

WallpaperMap WallpaperMap::without(const QString& conversationId) const {
    WallpaperMap next = *this;
    // An unknown id removes nothing and the result equals the original.
    std::erase_if(next.m_items, [&](const Item& item) { return item.first == conversationId; });
    return next;
}

}  // namespace ostrel
