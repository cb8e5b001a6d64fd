/*
 * Decides whether a file counts as runnable through a chain of tests, where the first match
 * answers true. The cheap ones come first: the execute bits, then the name's suffix. The MIME
 * database is asked last, by name and then by content.
 */
#include "app/features/viewer/logic/runnable_file.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QMimeType>
#include <array>

namespace ostrel {

namespace {

bool isRunnableType(const QMimeType& type) {
    static const std::array<const char*, 15> runnable{
        "application/x-executable",       "application/x-pie-executable", "application/x-sharedlib",
        "application/x-desktop",          "application/x-shellscript",    "application/x-executable-script",
        "application/x-appimage",         "application/vnd.appimage",     "application/x-java-archive",   "application/x-msdownload",
        "application/x-ms-dos-executable", "application/x-msi",           "application/vnd.microsoft.portable-executable",
        "application/x-perl",             "text/x-python",
    };
    if (!type.isValid()) return false;
    // inherits() also matches subtypes and aliases, so a type derived from a listed one counts
    // without being listed itself.
    for (const char* name : runnable)
        if (type.inherits(QLatin1String(name))) return true;
    // Every script type (Python, Ruby, Perl, ...) that the system knows.
    const QString name = type.name();
    return name.startsWith(QLatin1String("text/x-script")) || name.startsWith(QLatin1String("application/x-") + QLatin1String("executable"));
}

/// Installers, launchers and scripts that the desktop starts by name, whether or not the MIME
/// database knows them (package files, sandbox bundles, Java launchers, other shells' scripts).
bool hasRunnableSuffix(const QString& fileName) {
    static const std::array<const char*, 26> suffixes{
        "deb",  "rpm",   "flatpakref", "flatpakrepo", "snap", "run", "jnlp", "appimage", "desktop",
        "sh",   "bash",  "zsh",        "fish",        "csh",  "ksh", "php",  "py",       "pyw",
        "pl",   "rb",    "ps1",        "vbs",         "bat",  "cmd", "exe",  "command",
    };
    // Only the part after the last dot counts, in lower case: "setup.tar.SH" gives "sh" and
    // matches, while "notes.sh.txt" gives "txt" and does not.
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix.isEmpty()) return false;
    for (const char* known : suffixes)
        if (suffix == QLatin1String(known)) return true;
    return false;
}

}  // namespace

bool isRunnableFile(const QString& path) {
    const QFileInfo info(path);
    if (info.permissions() & (QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther)) return true;
    if (hasRunnableSuffix(info.fileName())) return true;
    const QMimeDatabase mimes;
    // Name and content are looked up separately because they can disagree: a shell script saved as
    // "photo.png" is an image by extension, and only its content gives it away. The content lookup
    // is skipped when the name already matched.
    return isRunnableType(mimes.mimeTypeForFile(info, QMimeDatabase::MatchExtension)) ||
           isRunnableType(mimes.mimeTypeForFile(info, QMimeDatabase::MatchContent));
}

}  // namespace ostrel
