/*
 * Turns the user's arrangement of composer actions into stored JSON, into the bar and menu shown,
 * and back from a drag into a new arrangement. A layout is one ordered list plus a count that cuts
 * it into bar and overflow. Both loading and dragging end in withAttachInline, which restores the
 * attach rule and recomputes the count.
 */
#include "app/features/chat/logic/composer_layout.h"

#include "app/framework/json/json.h"

#include <algorithm>

namespace ostrel {

// These strings are what saved layouts contain. If one changed, fromJson would skip the old string
// as unknown and append the action at the end, losing its place.
QString toWire(ComposerActionId id) {
    switch (id) {
    case ComposerActionId::quickPhrases: return QStringLiteral("quick_phrases");
    case ComposerActionId::emoji: return QStringLiteral("emoji");
    case ComposerActionId::attach: return QStringLiteral("attach");
    case ComposerActionId::screenshot: return QStringLiteral("screenshot");
    case ComposerActionId::pickImage: return QStringLiteral("pick_image");
    case ComposerActionId::pickFile: return QStringLiteral("pick_file");
    }
    return {};
}

// Searches through toWire, so the strings live in one place; an action has to be in
// allComposerActions to be found.
std::optional<ComposerActionId> composerActionFromWire(const QString& wire) {
    for (ComposerActionId id : allComposerActions())
        if (toWire(id) == wire) return id;
    return std::nullopt;
}

QList<ComposerActionId> allComposerActions() {
    return {ComposerActionId::quickPhrases, ComposerActionId::emoji,     ComposerActionId::attach,
            ComposerActionId::screenshot,   ComposerActionId::pickImage, ComposerActionId::pickFile};
}

Json ComposerLayout::toJson() const {
    Json json = Json::object();
    Json wires = Json::array();
    for (ComposerActionId id : order) wires.push_back(toWire(id));
    json["order"] = std::move(wires);
    json["inlineCount"] = inlineCount;
    return json;
}

ComposerLayout ComposerLayout::fromJson(const Json& json) {
    if (!json.is_object()) return {};
    QList<ComposerActionId> order;
    const auto stored = json.find("order");
    if (stored != json.end() && stored->is_array()) {
        for (const Json& entry : *stored) {
            if (!entry.is_string()) continue;
            const auto id = composerActionFromWire(entry.get<QString>());
            if (id && !order.contains(*id)) order.push_back(*id);
        }
    }
    // Restores the rule that each action appears once, for instance when the saved list lacks one.
    for (ComposerActionId id : allComposerActions())
        if (!order.contains(id)) order.push_back(id);
    const auto count = json.find("inlineCount");
    const qint64 inlineCount = count != json.end() && count->is_number_integer() ? count->get<qint64>() : 3;
    // Clamped while still 64-bit, so a huge stored number cannot wrap when narrowed to int.
    const int cut = int(std::clamp<qint64>(inlineCount, 0, 6));
    // With "emoji", "attach" stored first and a count of 1, the cut leaves attach in the overflow;
    // it is pulled back and the count becomes 2.
    return withAttachInline(order.mid(0, cut), order.mid(cut));
}

// Attach is removed from both parts before being appended, so it ends up present once wherever it
// was. The bar therefore has at least one action, even when `inlinePart` is empty.
ComposerLayout ComposerLayout::withAttachInline(QList<ComposerActionId> inlinePart,
                                                const QList<ComposerActionId>& overflow) {
    inlinePart.removeAll(ComposerActionId::attach);
    inlinePart.push_back(ComposerActionId::attach);
    QList<ComposerActionId> rest = overflow;
    rest.removeAll(ComposerActionId::attach);
    ComposerLayout layout;
    layout.inlineCount = int(inlinePart.size());
    layout.order = inlinePart + rest;
    return layout;
}

ComposerLayoutView composerLayoutView(const ComposerLayout& layout, const QSet<ComposerActionId>& available) {
    ComposerLayoutView view;
    // `p` counts positions in the full order, so an unavailable action still uses up its bar slot.
    // With the default layout and no emoji, the bar shows quickPhrases and attach, and screenshot
    // stays in the menu.
    for (int p = 0; p < layout.order.size(); ++p) {
        const ComposerActionId id = layout.order[p];
        if (!available.contains(id)) continue;
        (p < layout.inlineCount ? view.inlineActions : view.overflow).push_back(id);
    }
    return view;
}

QList<ComposerMenuRow> composerMenuRows(const ComposerLayoutView& view) {
    QList<ComposerMenuRow> rows;
    for (ComposerActionId id : view.inlineActions) rows.push_back(id);
    // Added even when a part is empty, since applyComposerDrag tells bar from menu by this row.
    rows.push_back(std::nullopt);
    for (ComposerActionId id : view.overflow) rows.push_back(id);
    return rows;
}

ComposerLayout applyComposerDrag(const QSet<ComposerActionId>& available, const ComposerLayout& layout,
                                 int targetIndex, int draggedIndex) {
    QList<ComposerMenuRow> rows = composerMenuRows(composerLayoutView(layout, available));
    // A bad index or an attempt to drag the divider leaves the layout as it was.
    if (draggedIndex < 0 || draggedIndex >= rows.size() || !rows[draggedIndex]) return layout;
    const ComposerMenuRow dragged = rows.takeAt(draggedIndex);
    // The target counts rows after the dragged one is taken out. In the default menu, dragging row
    // 0 to 3 puts quickPhrases just below the divider, which has moved up to 2, and leaves emoji
    // and attach in the bar.
    rows.insert(std::clamp(targetIndex, 0, int(rows.size())), dragged);
    QList<ComposerActionId> inlinePart;
    QList<ComposerActionId> overflow;
    bool pastDivider = false;
    for (const ComposerMenuRow& row : rows) {
        if (!row) {
            pastDivider = true;
            continue;
        }
        (pastDivider ? overflow : inlinePart).push_back(*row);
    }
    // Actions without a row are added back so the order stays complete. One that sat in the bar
    // moves to the overflow, except attach, which the next call returns to the bar.
    for (ComposerActionId id : layout.order)
        if (!available.contains(id)) overflow.push_back(id);
    return ComposerLayout::withAttachInline(std::move(inlinePart), overflow);
}

}  // namespace ostrel
