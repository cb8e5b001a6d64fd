/*
 * Recognises links to user accounts, either in the app's own scheme or on the website, and
 * extracts the user id. The other checks all build on one cached pattern, so a change to it
 * affects them together.
 */
#include "app/features/chat/logic/account_link.h"

#include "app/core/network/service_endpoints.h"

#include <QUrl>

namespace ostrel {

QRegularExpression accountLinkPattern(const QString& webHost) {
    // Every text bubble asks, always for the one web host: compiling the pattern each time cost
    // more than matching it.
    static thread_local QString cachedHost;
    static thread_local QRegularExpression cached;
    // A default-constructed expression is valid but has an empty pattern. The last test therefore
    // forces the first compilation even when webHost is empty and equals the initial cachedHost.
    if (cachedHost != webHost || !cached.isValid() || cached.pattern().isEmpty()) {
        // Escaping the host keeps its dots literal. The closing \b rejects an id followed directly
        // by a further letter or digit.
        cached = QRegularExpression(QStringLiteral(R"((?:ostrel://u/|https?://%1/u/)(usr_[0-9A-Z]{26})\b)")
                                        .arg(QRegularExpression::escape(webHost)));
        cachedHost = webHost;
    }
    return cached;
}

QString accountLinkWebHost() {
    return QUrl(Env::websiteOrigin()).host();
}

std::optional<QString> firstAccountLinkUserId(const QString& text, const QString& webHost) {
    const QRegularExpressionMatch match = accountLinkPattern(webHost).match(text);
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1);
}

bool isBareAccountLink(const QString& text, const QString& webHost) {
    const QRegularExpression pattern = accountLinkPattern(webHost);
    // Anchoring demands that the link be the whole text, apart from surrounding whitespace.
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern.pattern())).match(text.trimmed()).hasMatch();
}

bool linkPreviewRedundantWithUserCard(const std::optional<QString>& cardUserId, const QString& linkText,
                                      const QString& webHost) {
    // Text without a link yields nullopt, which never equals an id, so the result is false.
    return cardUserId && firstAccountLinkUserId(linkText, webHost) == *cardUserId;
}

}  // namespace ostrel
