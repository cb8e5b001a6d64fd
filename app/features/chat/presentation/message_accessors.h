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

}  // namespace ostrel
