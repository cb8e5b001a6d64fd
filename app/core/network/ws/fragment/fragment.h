#pragma once

#include "app/core/models/json_value.h"
#include "app/framework/json/json_fwd.h"

#include <QList>
#include <QString>
#include <optional>
#include <variant>

namespace ostrel {

/// Plain text of a message body.
struct TextFragment {
    QString text;
    friend bool operator==(const TextFragment&, const TextFragment&) = default;
};

/// A mentioned user; the user id "all" addresses every member of the chat.
struct MentionFragment {
    std::optional<QString> userId;
    std::optional<QString> display;

    bool mentionsEveryone() const { return userId == QStringLiteral("all"); }
    friend bool operator==(const MentionFragment&, const MentionFragment&) = default;
};

/// An image, file, voice clip or video. `localPath` names a copy on this computer (an upload in
/// progress, or media restored from an archive or history sync) and is never serialised.
struct MediaFragment {
    /// "image", "file", "audio" or "video".
    QString kind;
    QString url;
    std::optional<QString> localPath;
    std::optional<QString> name;
    std::optional<QString> mime;
    /// Bytes.
    std::optional<qint64> size;
    /// Pixels.
    std::optional<qint64> width;
    std::optional<qint64> height;
    /// Milliseconds.
    std::optional<qint64> duration;

    struct Changes {
        std::optional<qint64> duration;
    };
    /// A copy with the given fields replaced; `localPath` is not carried over.
    MediaFragment copyWith(const Changes& changes) const;

    static bool isMediaKind(const QString& kind);
    friend bool operator==(const MediaFragment&, const MediaFragment&) = default;
};

/// A web page preview. On the wire its metadata travels inside "text" as an encoded JSON object.
struct LinkPreviewFragment {
    QString url;
    std::optional<QString> title;
    std::optional<QString> description;
    std::optional<QString> imageUrl;
    std::optional<QString> siteName;

    static LinkPreviewFragment fromJson(const Json& json);
    friend bool operator==(const LinkPreviewFragment&, const LinkPreviewFragment&) = default;
};

/// A fragment of a kind this version does not know, kept exactly as received so a newer peer's
/// content survives storage, forwarding and resending.
struct UnsupportedFragment {
    JsonValue raw;

    QString kind() const;
    friend bool operator==(const UnsupportedFragment&, const UnsupportedFragment&) = default;
};

/// One piece of a message body.
class Fragment {
public:
    using Variant = std::variant<TextFragment, MentionFragment, MediaFragment, LinkPreviewFragment, UnsupportedFragment>;

    Fragment(TextFragment f) : m_value(std::move(f)) {}
    Fragment(MentionFragment f) : m_value(std::move(f)) {}
    Fragment(MediaFragment f) : m_value(std::move(f)) {}
    Fragment(LinkPreviewFragment f) : m_value(std::move(f)) {}
    Fragment(UnsupportedFragment f) : m_value(std::move(f)) {}

    /// Reads one fragment. Throws FormatException when `json` is not an object, has no string
    /// "kind", or is a media fragment without a string "url"; everything else is read leniently.
    static Fragment fromJson(const Json& json);
    Json toJson() const;

    template <typename T>
    const T* as() const {
        return std::get_if<T>(&m_value);
    }
    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(m_value);
    }
    const Variant& value() const { return m_value; }

    friend bool operator==(const Fragment&, const Fragment&) = default;

private:
    Variant m_value;
};

/// Reads an array of fragments; anything but an array gives none.
QList<Fragment> fragmentsFromJson(const Json& json);
Json fragmentsToJson(const QList<Fragment>& fragments);

}  // namespace ostrel
