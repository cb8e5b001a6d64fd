#pragma once

// The cards a text bubble carries besides (or instead of) its text: the agent's ask card, the
// card of a linked account, the card of a linked Glimlet and the link preview. Which ones show is
// decided from the message and its text alone.
#include "app/core/models/ask_marker.h"
#include "app/core/models/message.h"

#include <QString>
#include <optional>

namespace ostrel {

struct BubbleAnnexes {
    Message message;
    /// Drawn instead of the text; when present nothing else is looked for.
    std::optional<AskCardContent> askCard;
    /// The user of the first account link in the text.
    std::optional<QString> userCardId;
    /// The text is that account link and nothing else.
    bool userCardBare = false;
    /// The first Glimlet address of the text, looked for only without an account link.
    std::optional<QString> glimletUrl;
    bool glimletBare = false;
    /// The link preview's text, when the preview is of the Glimlet.
    std::optional<QString> glimletPreviewText;
    std::optional<LinkPreviewFragment> linkPreview;

    static BubbleAnnexes of(const Message& message, const QString& text, bool askCardsEnabled);

    /// Any card at all, or a quoted reply.
    bool hasAnnexes() const;
    /// The text body gives way to a bare link's card or to the ask card.
    bool hidesText() const { return askCard.has_value() || userCardBare || glimletBare; }
    /// A card sets the bubble's width unless a quote sits above it.
    bool cardWide() const;
    /// The bubble's widest, given the row's width.
    int maxBubbleWidth(int availableWidth) const;
};

/// The card widths of the desktop bubble and the bubble padding around them.
inline constexpr int kBubbleCardWidth = 320;
inline constexpr int kBubbleLinkPreviewWidth = 420;
inline constexpr int kBubbleTextMaxWidth = 760;
inline constexpr int kBubbleHorizontalPadding = 14;

/// min(0.85 × available, cap).
int bubbleWidthCap(int availableWidth, int cap);

}  // namespace ostrel
