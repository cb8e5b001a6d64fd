#pragma once

// Whether what a fetch or a render gave is real content, an empty shell that scripts would fill,
// or a sign-in wall.
#include <QString>
#include <QUrl>
#include <optional>

namespace ostrel {

enum class PageVerdict { ok, emptyShell, loginWall };

/// `contentLength` is readableContentLength of the extracted text; `httpStatus` is the refusal that
/// led to a render, if any.
PageVerdict judgePage(int contentLength, const QUrl& finalUrl, const QString& html, const QUrl& requestedUrl,
                      std::optional<int> httpStatus = std::nullopt, bool plainText = false);

/// A sign-in page's address: by its path ("/login", "/oauth", ...) or its host ("accounts.", ...).
bool looksLikeSignInUrl(const QUrl& url);

}  // namespace ostrel
