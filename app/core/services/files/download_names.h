#pragma once

// File names under which downloaded chat attachments are saved.
#include <QString>
#include <optional>

namespace ostrel {

/// A chat attachment's name for saving: a "file" keeps its own name made safe; anything else is
/// named from the kind, the conversation label and the message time, e.g.
/// "image_Team_Room_20260305_090703.jpg".
QString composeChatDownloadName(const QString& conversationLabel, qint64 messageTimeMs, const QString& mediaKind,
                                const std::optional<QString>& ownFileName);

/// kind + "_" + safe label + "_" + local time stamp + "." + extension.
QString buildDownloadFilename(const QString& conversationLabel, qint64 timeMs, const QString& extension,
                              const QString& mediaKind);

/// A name a peer chose, made safe to write as a local file name: only the last path element of
/// `name`, without reserved and control characters and without invisible direction marks, trimmed, at most 80 characters keeping an
/// extension of up to 12; none when nothing usable is left (empty, "." or "..").
std::optional<QString> safeOriginalFilename(const std::optional<QString>& name);

/// A file downloaded inside a Glimlet window: the suggested name made safe, else the last segment of
/// an http(s) source address, else "download"; an extension from the MIME type is added when the
/// name has none.
QString glimletDownloadName(const std::optional<QString>& mimeType, const std::optional<QString>& suggestedName,
                            const std::optional<QString>& sourceUrl);

/// The usual extension (no dot) of a MIME type, parameters ignored; "" when unknown.
QString extensionForMimeType(const std::optional<QString>& mimeType);

}  // namespace ostrel
