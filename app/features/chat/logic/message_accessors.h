#pragma once

#include <QString>
#include <optional>

namespace ostrel {

struct Message;
struct MediaFragment;

/// Read-only views of a message that the chat pages share with the chat logic.
class MessageAccessors {
public:
    virtual ~MessageAccessors() = default;
    /// The message as plain text: text fragments, "@" + display for mentions, the catalogue's
    /// unsupported-content text for unknown fragments; media and link previews add nothing.
    virtual QString textOf(const Message& message) const = 0;
    /// The first media fragment.
    virtual std::optional<MediaFragment> firstMedia(const Message& message) const = 0;
    /// The MIME type the chat uses for the extension of `fileName`.
    virtual QString mimeForFileExt(const QString& fileName) const = 0;
};

/// The fragments joined without separators: text as it is, a mention as "@" + its display name,
/// unsupported content as its preview tag in the active language; anything else adds nothing.
QString textOf(const Message& message);

std::optional<MediaFragment> firstMedia(const Message& message);

/// The MIME type sent for a file: the office, PDF and Markdown types by the extension after the
/// last dot (any case), "application/octet-stream" for everything else.
QString mimeForFileExt(const QString& fileName);

/// The accessors above behind the interface.
class AppMessageAccessors final : public MessageAccessors {
public:
    QString textOf(const Message& message) const override;
    std::optional<MediaFragment> firstMedia(const Message& message) const override;
    QString mimeForFileExt(const QString& fileName) const override;
};

}  // namespace ostrel
