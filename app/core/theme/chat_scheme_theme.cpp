/*
 * Lays a chat scheme's colours over a base theme and remembers the result, so repeated calls
 * return the same object. The cache is one unguarded map shared by all callers.
 */
#include "app/core/theme/chat_scheme_theme.h"

#include <unordered_map>

namespace ostrel {

namespace {

// The weak pointer lets the base theme die; the themed copy is held until its entry is replaced or
// purged.
struct Memo {
    std::weak_ptr<const AppTheme> base;
    ChatColorScheme scheme;
    std::shared_ptr<const AppTheme> themed;
};

std::unordered_map<const AppTheme*, Memo>& memos() {
    static std::unordered_map<const AppTheme*, Memo> map;
    return map;
}

std::shared_ptr<const AppTheme> build(const AppTheme& base, const ChatSchemeRoles& roles) {
    const AppPalette& p = base.palette;
    const AppPalette palette = p.copyWith({
        .bubbleOutgoing = roles.outgoing,
        .bubbleOutgoingBorder = p.hairline,
        .bubbleIncoming = roles.incoming,
        .chatCanvas = roles.canvas,
        .bubbleSelected = roles.canvasAlt,
        .link = roles.outgoingAccent.value_or(p.link),
        .bubbleIncomingBorder = p.hairline,
        .bubbleMeta = roles.outgoingMeta,
        .bubbleIncomingAlt = roles.incoming,
    });
    // Keep every other field of the base theme; only the palette and the stock widget colours
    // derived from it change.
    auto themed = std::make_shared<AppTheme>(base);
    themed->palette = palette;
    // A whole theme is created just to take its stock widget colours.
    themed->colors = AppTheme::create(base.brightness, palette)->colors;
    return themed;
}

}  // namespace

std::shared_ptr<const AppTheme> themeWithChatScheme(const std::shared_ptr<const AppTheme>& theme,
                                                    const ChatColorScheme& scheme) {
    if (!theme) return theme;
    const ChatSchemeRoles* roles = scheme.rolesFor(theme->brightness);
    if (!roles) return theme;

    auto& map = memos();
    // Purge before the lookup: keys are raw addresses, and a new theme could be allocated where a
    // dead one was and match its stale entry.
    std::erase_if(map, [](const auto& item) { return item.second.base.expired(); });
    auto it = map.find(theme.get());
    if (it != map.end() && it->second.scheme == scheme) return it->second.themed;

    auto themed = build(*theme, *roles);
    map[theme.get()] = Memo{theme, scheme, themed};
    return themed;
}

}  // namespace ostrel
