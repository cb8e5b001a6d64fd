/*
 * Turns the raw inputs of a send into checked paths and message fragments, or into one error text
 * for the first problem found. File paths are tested against the file system in list order, and
 * mentions are parsed from JSON into "mention" fragments. mentionLeadFragments then puts those
 * ahead of the message text. The functions share no state.
 */
#include "app/features/local_agents/logic/machine_channel/send_checks.h"

#include "app/framework/json/json.h"

#include <QFile>
#include <sys/stat.h>

namespace ostrel {

namespace {

const QString kSendPathAdvice = QStringLiteral(" — give an absolute path to an existing file on this machine");

/// A mention field as text: strings as they are, other values in their JSON form, absent as "".
QString mentionFieldText(const Json& item, const char* key) {
    const auto it = item.find(key);
    // JSON null counts as absent, so both end in the "needs both" error below.
    if (it == item.end() || it->is_null()) return {};
    if (it->is_string()) return QString::fromStdString(it->get_ref<const std::string&>()).trimmed();
    // The number 42 becomes "42": accepted as a display, but turned down as a user_id by the
    // prefix check.
    return dumpJsonString(*it).trimmed();
}

}  // namespace

std::optional<QString> validateSendFiles(const QStringList& paths) {
    for (const QString& path : paths) {
        // stat() follows links, so a link is judged by what it points at; reading anything but a
        // regular file (a folder, a FIFO, /dev/zero) would hang or never end.
        struct stat info {};
        // Every stat() failure is reported as not found, including a parent folder that may not be
        // searched.
        if (::stat(QFile::encodeName(path).constData(), &info) != 0)
            return QStringLiteral("file not found: ") + path + kSendPathAdvice;
        if (!S_ISREG(info.st_mode)) return QStringLiteral("not a regular file: ") + path + kSendPathAdvice;
        // The cap is inclusive: 104857600 bytes pass, 104857601 do not.
        if (qint64(info.st_size) > kMachineSendFileCap) {
            return QStringLiteral("file too large: ") + path + QStringLiteral(" is ") + QString::number(info.st_size) +
                   QStringLiteral(" bytes, the media surface caps at ") + QString::number(kMachineSendFileCap) +
                   QStringLiteral(" (100 MiB)");
        }
    }
    return std::nullopt;
}

std::pair<QList<Json>, std::optional<QString>> parseSendMentions(const Json* raw) {
    if (!raw || raw->is_null()) return {{}, std::nullopt};
    if (!raw->is_array()) return {{}, QStringLiteral("mentions must be a list of {user_id, display} objects")};
    QList<Json> fragments;
    // One bad item discards the fragments built so far, so the caller gets all mentions or none.
    for (const Json& item : *raw) {
        if (!item.is_object()) return {{}, QStringLiteral("each mention must be a {user_id, display} object")};
        const QString userId = mentionFieldText(item, "user_id");
        const QString display = mentionFieldText(item, "display");
        if (userId.isEmpty() || display.isEmpty()) {
            return {{},
                    QStringLiteral("each mention needs both user_id and display — the display name is what renders in "
                                   "the bubble, the app does not look names up")};
        }
        // The match is case-sensitive: "usr_7" and "all" pass, "All" does not.
        if (!userId.startsWith(QStringLiteral("usr_")) && userId != QStringLiteral("all")) {
            return {{},
                    QStringLiteral("mention user_id must be a usr_… id (or \"all\" for @everyone), got \"") + userId +
                        QStringLiteral("\" — display names are not addresses")};
        }
        Json fragment = Json::object();
        fragment["kind"] = "mention";
        fragment["user_id"] = userId;
        fragment["display"] = display;
        fragments.push_back(std::move(fragment));
    }
    return {fragments, std::nullopt};
}

QList<Json> mentionLeadFragments(const QList<Json>& mentions, const QString& text) {
    QList<Json> fragments = mentions;
    // Empty text adds no fragment, so mentions can stand alone; with neither, the list is empty.
    if (!text.isEmpty()) {
        Json fragment = Json::object();
        fragment["kind"] = "text";
        // The space keeps the text off the last mention: one mention and "hi" give the mention,
        // then " hi".
        fragment["text"] = mentions.isEmpty() ? text : QLatin1Char(' ') + text;
        fragments.push_back(std::move(fragment));
    }
    return fragments;
}

}  // namespace ostrel
