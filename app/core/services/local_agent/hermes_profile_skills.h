#pragma once

// Places the app's own skills (folders named "ostrel-…") into a Hermes profile's skills folder,
// as links where the file system allows and as copies where it does not, and removes the app's
// skills that the workspace no longer has. Other skills in the profile are never touched.
#include <QString>
#include <QStringList>
#include <functional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class HermesProfileSkills {
public:
    /// Makes the link `target` to `source`; false when the file system refuses.
    using Linker = std::function<bool(const QString& source, const QString& target)>;

    /// The names placed, sorted. Throws AppException when a removal, folder or copy fails; what
    /// was placed before stays. `link` empty: symbolic links.
    static QCoro::Task<QStringList> ensure(QString profileHome, QString sourceSkillsDir, Linker link = {});
    static QString skillsRootFor(const QString& profileHome);
};

}  // namespace ostrel
