#include "app/core/text/preview_for_message.h"

#include "app/core/models/ask_marker.h"
#include "app/core/text/link_candidates.h"
#include "app/core/text/markdown_text.h"
#include "app/core/text/system_message_line.h"
#include "app/framework/json/json.h"
#include "app/l10n/app_localizations.h"

#include <QRegularExpression>

namespace ostrel {

namespace {

/// A preview is one line of a list row or a notification: the first few thousand characters of a
/// text give all of it that can show, while a megabyte of text would be shaped whole at each paint.
constexpr qsizetype kPreviewTextLength = 2000;

QString previewStart(const QString& text) {
    if (text.size() <= kPreviewTextLength) return text;
    const qsizetype end = text.at(kPreviewTextLength - 1).isHighSurrogate() ? kPreviewTextLength - 1 : kPreviewTextLength;
    return text.first(end);
}

PreviewRecognizers& recognizers() {
    static PreviewRecognizers installed;
    return installed;
}

bool isSticker(const QList<Fragment>& fragments) {
    const auto& test = recognizers().isSticker;
    return test && test(fragments);
}

bool passesGlimletRecognizer(const QString& url) {
    const auto& test = recognizers().isGlimletUrl;
    return test && test(url);
}

QString oneLine(const QString& text) { return text.simplified(); }

/// The text as its bubble reads: a text written in Markdown loses its markers (a preview line
/// showing "Hi **Alice**" shows what the bubble never does). The white space at either end stays,
/// so a fragment still meets the mention or tag next to it as it was written.
QString plainTextOf(const QString& text) {
    if (!looksLikeMarkdown(text)) return text;
    const QString flat = flattenMarkdownForPreview(text);
    if (flat.isEmpty()) return flat;
    const bool leading = text.front().isSpace();
    const bool trailing = text.back().isSpace();
    return (leading ? QStringLiteral(" ") : QString()) + flat + (trailing ? QStringLiteral(" ") : QString());
}

/// The first address in the text fragments that opens a Glimlet. Sentence punctuation that
/// directly follows an address is not part of it.
std::optional<QString> firstGlimletUrlInFragments(const QList<Fragment>& fragments) {
    for (const Fragment& fragment : fragments) {
        const TextFragment* text = fragment.as<TextFragment>();
        if (!text) continue;
        if (std::optional<QString> url = firstLinkCandidate(text->text, passesGlimletRecognizer)) return url;
    }
    return std::nullopt;
}

QString glimletLabel(const AppLocalizations& l10n, const QList<Fragment>& fragments) {
    QString label = l10n.previewGlimlet();
    for (const Fragment& fragment : fragments) {
        const LinkPreviewFragment* preview = fragment.as<LinkPreviewFragment>();
        if (!preview) continue;
        if (passesGlimletRecognizer(preview->url) && preview->title && !preview->title->isEmpty()) {
            label += QLatin1Char(' ') + *preview->title;
        }
        break;
    }
    return label;
}

QString mediaTag(const AppLocalizations& l10n, const QString& kind, qint64 count) {
    const bool many = count > 1;
    if (kind == QLatin1String("image")) return many ? l10n.previewImageCount(count) : l10n.previewImage();
    if (kind == QLatin1String("audio")) return many ? l10n.previewAudioCount(count) : l10n.previewAudio();
    if (kind == QLatin1String("video")) return many ? l10n.previewVideoCount(count) : l10n.previewVideo();
    if (kind == QLatin1String("file")) return many ? l10n.previewFileCount(count) : l10n.previewFile();
    return QString(QLatin1Char('[') + kind + QLatin1Char(']')).repeated(count);
}

}  // namespace

void setPreviewRecognizers(PreviewRecognizers installed) { recognizers() = std::move(installed); }

QString previewForMessage(const QList<Fragment>& fragments, const Json& metadata) {
    if (const auto kind = jsonOptString(metadata, "kind")) {
        if (const auto line = systemMessageLine(activeAppLocalizations(), metadata)) return oneLine(*line);
        if (isSystemMessageKind(*kind)) return oneLine(resolveSystemText(metadata));
    }
    return previewFromFragments(fragments);
}

QString previewForMessage(const QList<Fragment>& fragments, const std::optional<JsonValue>& metadata) {
    return metadata ? previewForMessage(fragments, metadata->get()) : previewFromFragments(fragments);
}

QString previewFromBodyJson(const QString& bodyJson, const QString& metadataJson) {
    try {
        const auto body = parseJson(bodyJson.toUtf8());
        if (!body || !body->is_array()) return {};
        Json metadata;
        if (!metadataJson.isEmpty()) {
            auto parsed = parseJson(metadataJson.toUtf8());
            if (!parsed || !(parsed->is_object() || parsed->is_null())) return {};
            metadata = std::move(*parsed);
        }
        return previewForMessage(fragmentsFromJson(*body), metadata);
    } catch (const std::exception&) {
        // A fragment that does not read (a media item without its url) spoils the stored body.
        return {};
    }
}

QString previewFromFragments(const QList<Fragment>& fragments) {
    if (fragments.isEmpty()) return {};
    const AppLocalizations& l10n = activeAppLocalizations();
    if (isSticker(fragments)) return l10n.chatMergeForwardSticker();

    const std::optional<QString> glimletUrl = firstGlimletUrlInFragments(fragments);
    const QString glimlet = glimletUrl ? glimletLabel(l10n, fragments) : QString();

    QString preview;
    for (qsizetype i = 0; i < fragments.size(); ++i) {
        const Fragment& fragment = fragments[i];
        if (const TextFragment* text = fragment.as<TextFragment>()) {
            QString part = previewStart(stripAskMarkers(text->text));
            // The address is replaced first: Markdown's markers may sit inside an address.
            if (glimletUrl) part.replace(*glimletUrl, glimlet);
            preview += plainTextOf(part);
        } else if (const MentionFragment* mention = fragment.as<MentionFragment>()) {
            preview += QLatin1Char('@') + mention->display.value_or(QString());
        } else if (const MediaFragment* media = fragment.as<MediaFragment>()) {
            qint64 count = 1;
            while (i + 1 < fragments.size()) {
                const MediaFragment* next = fragments[i + 1].as<MediaFragment>();
                if (!next || next->kind != media->kind) break;
                ++count;
                ++i;
            }
            preview += mediaTag(l10n, media->kind, count);
        } else if (fragment.is<UnsupportedFragment>()) {
            preview += l10n.previewUnsupported();
        }
    }
    return previewStart(oneLine(preview));
}

}  // namespace ostrel
