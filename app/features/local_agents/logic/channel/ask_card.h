#pragma once

// The owner's side of an ask: the card text posted into the owner's direct conversation (human
// text ending in an invisible ask marker) and reading the owner's typed reply; the acknowledgement
// that settles it (renderAskReply) is written by the chat's card too, so it stands with the
// markers. No network and no state; the owner's texts come from the catalogue of the active
// locale at the moment a card is written.
#include "app/core/models/ask_marker.h"

#include <QList>
#include <QString>
#include <chrono>
#include <optional>

namespace ostrel {

enum class AskVerdict { allow, allowAlways, deny };

struct AskOption {
    QString label;
    /// Drawn as a dangerous choice on the card.
    bool danger = false;

    friend bool operator==(const AskOption&, const AskOption&) = default;
};

/// The fixed parts of a card, in the owner's language.
struct AskCardCopy {
    QString title;
    QString replyHint;
    QString timeoutHint;

    friend bool operator==(const AskCardCopy&, const AskCardCopy&) = default;
};

AskCardCopy permissionCardCopy(const QString& agentName, std::chrono::seconds lifetime);
AskCardCopy choiceCardCopy(const QString& agentName, const QString& question, std::chrono::seconds lifetime);

/// Up to 220 characters unchanged; longer keeps the first and the last 108 around " …… ".
QString elideMiddle(const QString& text);

QString renderPermissionCard(const QString& description, const AskCardCopy& copy, const QString& askId,
                             const QString& origin, std::chrono::seconds lifetime);
QString renderChoiceCard(const AskCardCopy& copy, const QString& askId, const QList<AskOption>& options,
                         std::chrono::seconds lifetime, const QString& origin);

/// A typed reply read as a verdict; none when it is not one (it then stays an ordinary message).
std::optional<AskVerdict> parseVerdict(const QString& reply);
/// A typed reply read as a 1-based option number; the 0-based index, or none.
std::optional<int> parseChoice(const QString& reply, int optionCount);

/// The outcome word of a reply marker ("allow", "allow_always", "deny") as a verdict.
std::optional<AskVerdict> verdictFromOutcome(const QString& outcome);
/// The outcome word "choice:" + a 1-based option number as the 0-based index.
std::optional<int> choiceFromOutcome(const QString& outcome, int optionCount);

}  // namespace ostrel
