#include "app/features/chat/presentation/bubbles/bubble_annexes.h"

#include "app/core/widgets/markdown/inline_syntaxes.h"
#include "app/features/chat/logic/account_link.h"

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

/// The text's addresses as the renderer links them, first to last, that open a Glimlet.
std::optional<QString> firstGlimletAddressIn(const QString& text, const GlimletUrlTest& isGlimletUrl) {
    if (!isGlimletUrl) return std::nullopt;
    for (auto matches = RendererUrlAutolinkSyntax::sharedPattern().globalMatch(text); matches.hasNext();) {
        const QString address = matches.next().captured();
        if (isGlimletUrl(address)) return address;
    }
    return std::nullopt;
}

}  // namespace

BubbleAnnexes BubbleAnnexes::of(const Message& message, const QString& text, bool askCardsEnabled,
                                 const GlimletUrlTest& isGlimletUrl) {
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
        annexes.glimletUrl = firstGlimletAddressIn(text, isGlimletUrl);
        if (annexes.glimletUrl) annexes.glimletBare = text.trimmed() == *annexes.glimletUrl;
    }

    const LinkPreviewFragment* preview = nullptr;
    for (const Fragment& fragment : message.fragments) {
        if ((preview = fragment.as<LinkPreviewFragment>())) break;
    }
    if (!preview) return annexes;
    const bool ofGlimlet = annexes.glimletUrl && isGlimletUrl && isGlimletUrl(preview->url);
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
    const int card = linkPreview ? kBubbleLinkPreviewWidth : kBubbleCardWidth;
    return bubbleWidthCap(availableWidth, card + 2 * kBubbleHorizontalPadding);
}

int bubbleWidthCap(int availableWidth, int cap) {
    return std::min(static_cast<int>(std::floor(availableWidth * 0.85)), cap);
}

}  // namespace ostrel
