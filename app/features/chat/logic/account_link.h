#pragma once

// Links to a user's profile inside message text: the product's own scheme or the public web host.
#include <QRegularExpression>
#include <QString>
#include <optional>

namespace ostrel {

/// The account-link pattern for `webHost` (metacharacters escaped); group 1 is the user id.
QRegularExpression accountLinkPattern(const QString& webHost);

/// The host of the configured product website.
QString accountLinkWebHost();

/// The user id of the first account link anywhere in `text`.
std::optional<QString> firstAccountLinkUserId(const QString& text, const QString& webHost = accountLinkWebHost());

/// Whether the trimmed text is one account link and nothing else.
bool isBareAccountLink(const QString& text, const QString& webHost = accountLinkWebHost());

/// Whether a link preview would only repeat the user card of `cardUserId`.
bool linkPreviewRedundantWithUserCard(const std::optional<QString>& cardUserId, const QString& linkText,
                                      const QString& webHost = accountLinkWebHost());

}  // namespace ostrel
