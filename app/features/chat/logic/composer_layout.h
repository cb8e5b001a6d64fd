#pragma once

// Which composer actions sit in the inline bar and which in the overflow menu, as the user
// arranged them by dragging rows of the action menu.
#include "app/framework/json/json_fwd.h"

#include <QList>
#include <QSet>
#include <QString>
#include <optional>

namespace ostrel {

enum class ComposerActionId { quickPhrases, emoji, attach, screenshot, pickImage, pickFile };

QString toWire(ComposerActionId id);
std::optional<ComposerActionId> composerActionFromWire(const QString& wire);
/// Every action in enumeration order.
QList<ComposerActionId> allComposerActions();

struct ComposerLayout {
    /// All six actions once each, in display order.
    QList<ComposerActionId> order = allComposerActions();
    /// The first `inlineCount` actions form the inline bar; attach is always its last one.
    int inlineCount = 3;

    Json toJson() const;
    /// Missing actions are appended, unknown and repeated ones skipped, the count clamped, and the
    /// attach rule applied. Anything unreadable gives the default.
    static ComposerLayout fromJson(const Json& json);
    /// Puts attach at the end of the inline part.
    static ComposerLayout withAttachInline(QList<ComposerActionId> inlinePart, const QList<ComposerActionId>& overflow);

    friend bool operator==(const ComposerLayout&, const ComposerLayout&) = default;
};

/// The actions available on this device and screen, split into bar and menu.
struct ComposerLayoutView {
    QList<ComposerActionId> inlineActions;
    QList<ComposerActionId> overflow;
    friend bool operator==(const ComposerLayoutView&, const ComposerLayoutView&) = default;
};

/// A row of the customisation menu: an action, or the divider between bar and menu (none).
using ComposerMenuRow = std::optional<ComposerActionId>;

ComposerLayoutView composerLayoutView(const ComposerLayout& layout, const QSet<ComposerActionId>& available);
/// The bar's actions, one divider row, then the menu's actions.
QList<ComposerMenuRow> composerMenuRows(const ComposerLayoutView& view);
/// The layout after dragging menu row `draggedIndex` to `targetIndex`; unavailable actions keep
/// their places at the end of the overflow part.
ComposerLayout applyComposerDrag(const QSet<ComposerActionId>& available, const ComposerLayout& layout,
                                 int targetIndex, int draggedIndex);

}  // namespace ostrel
