/*
 * Words a probe for display: a state word, followed by the version when ready or a short cause
 * when failed. The cause is found by scanning the detail line by line; a line holding a JSON
 * object is parsed, and the message inside it goes through the same scan once more.
 */
#include "app/features/local_agents/logic/host_probe_copy.h"

#include "app/framework/json/json.h"
#include "app/l10n/app_localizations.h"

namespace ostrel {

namespace {

// Counted in UTF-16 units, with the closing ellipsis included.
constexpr qsizetype kFailureCauseChars = 160;

/// The message a program's JSON record carries, when it carries one.
QString jsonRecordMessage(const Json& record) {
    // The order of the keys is their priority, and the first string found ends the search, an
    // empty one included. An object is searched by the same keys, so {"error": {"message": "no
    // access"}} gives "no access"; one without a message lets the search go on.
    for (const char* key : {"result", "error", "message"}) {
        const auto found = record.find(key);
        if (found == record.end()) continue;
        if (found->is_string()) return found->get<QString>();
        if (found->is_object()) {
            if (QString nested = jsonRecordMessage(*found); !nested.isEmpty()) return nested;
        }
    }
    return {};
}

// `depth` is 0 for the detail itself and 1 for a message taken from a record. At depth 1 JSON
// lines are skipped instead of parsed, which bounds the recursion to one level.
QString firstReadableLine(const QString& text, int depth) {
    for (const QStringView raw : QStringView(text).split(u'\n')) {
        const QStringView line = raw.trimmed();
        if (line.isEmpty()) continue;
        if (!line.startsWith(u'{') && !line.startsWith(u'[')) return line.toString();
        // A record cut short or one that says nothing is left out like any other JSON line.
        if (depth > 0 || !line.startsWith(u'{')) continue;
        if (const std::optional<Json> record = parseJsonObject(line.toUtf8())) {
            const QString message = firstReadableLine(jsonRecordMessage(*record), depth + 1);
            if (!message.isEmpty()) return message;
        }
    }
    return {};
}

}  // namespace

QString hostProbeStatusWord(const AppLocalizations& l10n, HostProbeState state) {
    switch (state) {
    case HostProbeState::ready:
        return l10n.localAgentsStatusReady();
    case HostProbeState::notInstalled:
        return l10n.localAgentsStatusNotDetected();
    case HostProbeState::notRunning:
        return l10n.localAgentsStatusNotRunning();
    case HostProbeState::needsLogin:
        return l10n.localAgentsStatusNeedsLogin();
    case HostProbeState::failed:
        return l10n.localAgentsStatusFailed();
    }
    return l10n.localAgentsStatusFailed();
}

QString hostProbeFailureCause(const QString& detail) {
    QString line = firstReadableLine(detail, 0).simplified();
    // A line of 200 units keeps its first 159 plus the ellipsis, 160 in all; one of exactly 160
    // stays whole.
    if (line.size() > kFailureCauseChars) line = line.left(kFailureCauseChars - 1) + QChar(0x2026);
    return line;
}

QString hostProbeStatusText(const AppLocalizations& l10n, const HostProbe& probe) {
    QString text = hostProbeStatusWord(l10n, probe.state);
    QString detail;
    // The other states leave `detail` empty, so their text is the bare word without a trailing
    // space.
    if (probe.state == HostProbeState::ready) detail = probe.version.value_or(QString());
    else if (probe.state == HostProbeState::failed) detail = hostProbeFailureCause(probe.detail.value_or(QString()));
    if (!detail.isEmpty()) text += u' ' + detail;
    return text;
}

}  // namespace ostrel
