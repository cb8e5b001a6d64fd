/*
 * Reads a message's fragments in order to give its text or its first media, and maps file names to
 * MIME types. The placeholder text and the type table are public, so a test can change them before
 * the call.
 */
#pragma once

#include "app/core/models/message.h"
#include "app/features/chat/logic/message_accessors.h"

#include <QHash>

namespace ostrel::fakes {

/// Plain accessors: text and mention fragments only, MIME types from a small table.
class FakeMessageAccessors final : public MessageAccessors {
public:
    QString textOf(const Message& message) const override {
        QString text;
        for (const Fragment& fragment : message.fragments) {
            if (const auto* t = fragment.as<TextFragment>()) text += t->text;
            // A mention without a display name still adds the "@" alone.
            if (const auto* m = fragment.as<MentionFragment>()) text += '@' + m->display.value_or(QString());
            if (fragment.is<UnsupportedFragment>()) text += unsupportedText;
        }
        return text;
    }
    std::optional<MediaFragment> firstMedia(const Message& message) const override {
        for (const Fragment& fragment : message.fragments)
            if (const auto* media = fragment.as<MediaFragment>()) return *media;
        return std::nullopt;
    }
    QString mimeForFileExt(const QString& fileName) const override {
        // The lookup key is the text after the last dot, in lower case: "Photo.JPG" gives
        // image/jpeg. A name without a dot is looked up whole, so "README" gets the fallback.
        return mimeTypes.value(fileName.section('.', -1).toLower(), QStringLiteral("application/octet-stream"));
    }
    QString unsupportedText = QStringLiteral("[Unsupported message]");
    QHash<QString, QString> mimeTypes{{"png", "image/png"}, {"jpg", "image/jpeg"}, {"pdf", "application/pdf"}};
};

}  // namespace ostrel::fakes
