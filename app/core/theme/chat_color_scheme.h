#pragma once

#include "app/core/theme/brightness.h"
#include "app/core/theme/chat_scheme_seeds.h"
#include "app/framework/json/json_fwd.h"

#include <QColor>
#include <QString>
#include <optional>
#include <span>

namespace ostrel {

/// The colours a chat colour scheme gives the chat room in one brightness.
struct ChatSchemeRoles {
    QColor canvas;
    QColor incoming;
    QColor outgoing;
    /// Links inside messages; absent when the outgoing colour is too grey to tint them.
    std::optional<QColor> outgoingAccent;
    QColor outgoingMeta;
    /// The canvas a little deeper: the highlight of a selected message.
    QColor canvasAlt;

    bool operator==(const ChatSchemeRoles&) const = default;
};

/// The user's recolouring of the chat room: the default look, a preset, or a custom scheme made
/// from swatches. Stored as {"v": 2, "id": ..., "seeds": [...]} ("seeds" for custom schemes only)
/// and derived into concrete colours for both brightnesses when read.
struct ChatColorScheme {
    static inline const QString defaultId = QStringLiteral("default");
    static inline const QString customId = QStringLiteral("custom");

    QString id = defaultId;
    std::optional<ChatSchemeSeeds> seeds;
    std::optional<ChatSchemeRoles> light;
    std::optional<ChatSchemeRoles> dark;

    /// Leaves the theme untouched: no seeds, no roles.
    static ChatColorScheme defaultScheme() { return {}; }
    /// A scheme with its light and dark roles computed from `seeds`.
    static ChatColorScheme derive(const QString& id, const ChatSchemeSeeds& seeds);

    /// Anything unreadable (unknown id, custom seeds that do not qualify) gives the default
    /// scheme; the format version is not checked.
    static ChatColorScheme fromJson(const Json& json);
    Json toJson() const;

    /// The roles for `brightness`, or null for the default scheme.
    const ChatSchemeRoles* rolesFor(Brightness brightness) const;

    /// Schemes are the same when their id and seeds are; the roles follow from those.
    bool operator==(const ChatColorScheme& other) const { return id == other.id && seeds == other.seeds; }
};

/// A ready-made scheme; the "default" preset has no seeds.
struct ChatSchemePreset {
    QString id;
    std::optional<ChatSchemeSeeds> seeds;
};

/// The presets in display order, "default" first.
std::span<const ChatSchemePreset> chatSchemePresets();
std::optional<ChatSchemePreset> chatSchemePresetById(const QString& id);

}  // namespace ostrel
