/*
 * Reduces a message to plain text or to its first media fragment, and maps file names to MIME
 * types. The free functions do the work by walking the fragments in order, and the class forwards
 * to them so that the same rules are available through an interface.
 */
#include "app/features/chat/logic/message_accessors.h"

#include "app/core/models/message.h"
#include "app/l10n/app_localizations.h"

#include <QHash>

namespace ostrel {

QString textOf(const Message& message) {
    QString out;
    for (const Fragment& fragment : message.fragments) {
        if (const auto* text = fragment.as<TextFragment>()) {
            out += text->text;
        } else if (const auto* mention = fragment.as<MentionFragment>()) {
            // A mention without a display name still leaves a bare "@".
            out += QLatin1Char('@') + mention->display.value_or(QString());
        } else if (fragment.is<UnsupportedFragment>()) {
            // The text comes from the localizations active at the time of the call, so a result
            // kept across a language change can differ from a new one.
            out += activeAppLocalizations().previewUnsupported();
        }
    }
    return out;
}

// Returns a copy, so the result does not depend on the message staying alive.
std::optional<MediaFragment> firstMedia(const Message& message) {
    for (const Fragment& fragment : message.fragments) {
        if (const auto* media = fragment.as<MediaFragment>()) return *media;
    }
    return std::nullopt;
}

QString mimeForFileExt(const QString& fileName) {
    static const QHash<QString, QString> types = {
        {QStringLiteral("pdf"), QStringLiteral("application/pdf")},
        {QStringLiteral("doc"), QStringLiteral("application/msword")},
        {QStringLiteral("docx"), QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document")},
        {QStringLiteral("xls"), QStringLiteral("application/vnd.ms-excel")},
        {QStringLiteral("xlsx"), QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet")},
        {QStringLiteral("ppt"), QStringLiteral("application/vnd.ms-powerpoint")},
        {QStringLiteral("pptx"), QStringLiteral("application/vnd.openxmlformats-officedocument.presentationml.presentation")},
        {QStringLiteral("md"), QStringLiteral("text/markdown")},
        {QStringLiteral("markdown"), QStringLiteral("text/markdown")},
    };
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // "Report.PDF" gives "pdf" and "a.tar.gz" gives "gz". A name without a dot gives an empty
    // extension, which is not in the table and so takes the default.
    const QString extension = dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
    return types.value(extension, QStringLiteral("application/octet-stream"));
}

// The namespace qualifier is needed in these forwarders: the bare name would find the member
// itself and recurse without end.
QString AppMessageAccessors::textOf(const Message& message) const { return ostrel::textOf(message); }

std::optional<MediaFragment> AppMessageAccessors::firstMedia(const Message& message) const {
    return ostrel::firstMedia(message);
}

QString AppMessageAccessors::mimeForFileExt(const QString& fileName) const { return ostrel::mimeForFileExt(fileName); }

}  // namespace ostrel
