/*
 * Works out which cards accompany a bubble's text and how wide the bubble may grow for them. The
 * factory looks in a fixed order, ask card, account link, Glimlet link, link preview, and an
 * earlier find can end or narrow the later search. The queries below it read nothing but the
 * filled struct, so they must follow it.
 */
#include "app/features/chat/presentation/bubbles/bubble_annexes.h"

#include "app/core/services/glimlet/glimlet_links.h"
#include "app/features/chat/logic/account_link.h"

#include <algorithm>
#include <cmath>

namespace ostrel {

BubbleAnnexes BubbleAnnexes::of(const Message& message, const QString& text, bool askCardsEnabled) {
    BubbleAnnexes annexes;
    annexes.message = message;
    if (askCardsEnabled) {
        annexes.askCard = parseAskCard(text);
        if (annexes.askCard) return annexes;
    }

    annexes.userCardId = firstAccountLinkUserId(text);
    if (annexes.userCardId) {
        annexes.userCardBare = isBareAccountLink(text);
    } else {
        annexes.glimletUrl = firstGlimletUrl(text);
        if (annexes.glimletUrl) annexes.glimletBare = isBareGlimletLink(text);
    }

    // Reassigned on every pass, so it ends as the first preview fragment, or null when the loop
    // runs out.
    const LinkPreviewFragment* preview = nullptr;
    for (const Fragment& fragment : message.fragments) {
        if ((preview = fragment.as<LinkPreviewFragment>())) break;
    }
    if (!preview) return annexes;
    const bool ofGlimlet = annexes.glimletUrl && isGlimletUrl(preview->url);
    // The preview of a Glimlet lends its title to that card and linkPreview stays empty, which
    // keeps the narrower card width.
    if (ofGlimlet) {
        annexes.glimletPreviewText = preview->title;
        return annexes;
    }
    if (linkPreviewRedundantWithUserCard(annexes.userCardId, preview->url)) return annexes;
    annexes.linkPreview = *preview;
    return annexes;
}

bool BubbleAnnexes::hasAnnexes() const {
    return message.replyTo.has_value() || askCard.has_value() || userCardId.has_value() || glimletUrl.has_value() ||
           linkPreview.has_value();
}

bool BubbleAnnexes::cardWide() const {
    if (message.replyTo) return false;
    return askCard.has_value() || userCardId.has_value() || glimletUrl.has_value() || linkPreview.has_value();
}

int BubbleAnnexes::maxBubbleWidth(int availableWidth) const {
    if (!cardWide()) return bubbleWidthCap(availableWidth, kBubbleTextMaxWidth);
    // A preview outranks the other cards: 420 + 2 × 14 = 448 against 348. In a row 401 wide both
    // shrink to floor(340.85) = 340.
    const int card = linkPreview ? kBubbleLinkPreviewWidth : kBubbleCardWidth;
    return bubbleWidthCap(availableWidth, card + 2 * kBubbleHorizontalPadding);
}

int bubbleWidthCap(int availableWidth, int cap) {
    return std::min(static_cast<int>(std::floor(availableWidth * 0.85)), cap);
}

}  // namespace ostrel
