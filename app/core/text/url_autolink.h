#pragma once

#include <QString>
#include <optional>

namespace ostrel {

/// The link syntax of the message renderer.
class UrlAutolinkSyntax {
public:
    virtual ~UrlAutolinkSyntax() = default;
    /// The first web address ("http", "https" or "ftp") in `text`, as the renderer links it.
    virtual std::optional<QString> firstUrlIn(const QString& text) const = 0;
};

}  // namespace ostrel
