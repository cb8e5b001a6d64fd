#pragma once

#include <QString>
#include <optional>

namespace ostrel {

class Preferences;

/// Remembers, per kind of file picker, the folder the user last picked a file in, so the next
/// picker of that kind opens there. Kept device-wide under "last_pick_dir:" + kind.
class LastPickDirectory {
public:
    static const LastPickDirectory attachments;
    static const LastPickDirectory chatWallpaper;
    static const LastPickDirectory hostExecutable;
    static const LastPickDirectory chatArchive;

    const QString& kind() const { return m_kind; }
    QString preferenceKey() const { return QStringLiteral("last_pick_dir:") + m_kind; }

    /// The remembered folder; none when nothing is stored, the folder is gone, or there is no
    /// preferences store (logged).
    std::optional<QString> read(Preferences* preferences) const;
    /// Where a picker of this kind opens: the remembered folder, else the user's home folder (an
    /// empty start would open the process's working folder).
    QString startFolder(Preferences* preferences) const;
    /// Remembers the folder holding `filePath`; a bare name, a relative path or a folder that does
    /// not exist is ignored. Failures are logged, never thrown.
    void remember(Preferences* preferences, const QString& filePath) const;

private:
    explicit LastPickDirectory(QString kind) : m_kind(std::move(kind)) {}
    QString m_kind;
};

}  // namespace ostrel
