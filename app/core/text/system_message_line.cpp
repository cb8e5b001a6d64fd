/*
 * Gives system messages their text from the message metadata. systemMessageLine picks a translated
 * phrase by `kind` and fills in names from other fields; it returns nullopt for a kind it does not
 * phrase and for a permission result without a usable outcome or operation. A caller can then ask
 * isSystemMessageKind whether the message is a system one all the same, and fall back to
 * resolveSystemText, which chooses among the translations the message carries in "text_i18n".
 */
#include "app/core/text/system_message_line.h"

#include "app/core/text/permission_receipt.h"
#include "app/framework/json/json.h"
#include "app/l10n/app_localizations.h"

#include <QLocale>
#include <QMap>
#include <array>

namespace ostrel {

namespace {

// previewForMessage consults this list only when systemMessageLine gives nothing, as for a
// "permission_result" with an unknown outcome: a listed kind then shows resolveSystemText, an
// unlisted one its fragments. The size is part of the type, so a new kind means raising the 15 as
// well.
constexpr std::array<const char*, 15> kSystemKinds{
    "member_joined",         "member_left",           "member_removed",       "group_created",
    "group_renamed",         "group_avatar_changed",  "admin_appointed",      "admin_revoked",
    "announcement_added",    "announcement_updated",  "announcement_removed", "encrypted_undelivered",
    "encrypted_unsupported", "permission_result",     "recall_notice",
};

/// The person or title a group event names; "?" keeps the line readable when the service left
/// it out.
QString subject(const Json& metadata, std::string_view key) {
    // Trimming first makes a name of nothing but spaces count as missing too.
    const QString value = jsonString(metadata, key).trimmed();
    return value.isEmpty() ? QStringLiteral("?") : value;
}

/// A field of the receipt's "payload" object, else the same field at the top level.
const Json* receiptField(const Json& metadata, std::string_view key) {
    if (const Json* payload = jsonObject(metadata, "payload")) {
        const auto it = payload->find(key);
        // A null in the payload counts as absent, so the top-level field is still tried. A payload
        // value of the wrong type does win, and permissionLine then gives up on the receipt.
        if (it != payload->end() && !it->is_null()) return &*it;
    }
    const auto it = metadata.find(key);
    return it != metadata.end() ? &*it : nullptr;
}

std::optional<QString> permissionLine(const AppLocalizations& l10n, const Json& metadata) {
    const Json* outcomeText = receiptField(metadata, "outcome");
    const Json* operation = receiptField(metadata, "operation");
    if (!outcomeText || !outcomeText->is_string() || !operation || !operation->is_string()) return std::nullopt;
    const auto outcome = normalizePermissionOutcome(outcomeText->get<QString>());
    if (!outcome) return std::nullopt;
    return permissionReceiptLine(l10n, *outcome, operationLabel(l10n, operation->get<QString>()));
}

/// Language codes as "text_i18n" writes them: trimmed, lower case, "-" between parts.
QString normalizedTag(const QString& tag) {
    // "zh_Hant" becomes "zh-hant", the form in which resolveSystemText looks up its tag.
    return tag.trimmed().toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
}

}  // namespace

bool isSystemMessageKind(const QString& kind) {
    for (const char* systemKind : kSystemKinds) {
        if (kind == QLatin1String(systemKind)) return true;
    }
    return false;
}

std::optional<QString> systemMessageLine(const AppLocalizations& l10n, const Json& metadata) {
    const auto kind = jsonOptString(metadata, "kind");
    if (!kind) return std::nullopt;
    const QString& k = *kind;
    if (k == QLatin1String("member_joined")) return l10n.chatSystemMemberJoined(subject(metadata, "member_name"));
    if (k == QLatin1String("member_left")) return l10n.chatSystemMemberLeft(subject(metadata, "member_name"));
    if (k == QLatin1String("member_removed")) return l10n.chatSystemMemberRemoved(subject(metadata, "member_name"));
    if (k == QLatin1String("group_created")) return l10n.chatSystemGroupCreated(subject(metadata, "actor_name"));
    if (k == QLatin1String("group_renamed")) return l10n.chatSystemGroupRenamed(subject(metadata, "new_title"));
    if (k == QLatin1String("group_avatar_changed"))
        return l10n.chatSystemGroupAvatarChanged(subject(metadata, "actor_name"));
    if (k == QLatin1String("admin_appointed")) return l10n.chatSystemAdminAppointed(subject(metadata, "member_name"));
    if (k == QLatin1String("admin_revoked")) return l10n.chatSystemAdminRevoked(subject(metadata, "member_name"));
    if (k == QLatin1String("announcement_added"))
        return l10n.chatSystemAnnouncementAdded(subject(metadata, "actor_name"));
    if (k == QLatin1String("announcement_updated"))
        return l10n.chatSystemAnnouncementUpdated(subject(metadata, "actor_name"));
    if (k == QLatin1String("announcement_removed"))
        return l10n.chatSystemAnnouncementRemoved(subject(metadata, "actor_name"));
    if (k == QLatin1String("encrypted_undelivered") || k == QLatin1String("encrypted_unsupported"))
        return encryptedNoticeLine(l10n, k);
    if (k == QLatin1String("recall_notice")) return l10n.chatRecallNoticeSelf();
    if (k == QLatin1String("permission_result")) return permissionLine(l10n, metadata);
    return std::nullopt;
}

QString encryptedNoticeLine(const AppLocalizations& l10n, const QString& kind) {
    // Any kind but this one gets the other-device wording, so the kind has to be checked
    // beforehand, as systemMessageLine does.
    if (kind == QLatin1String("encrypted_unsupported")) return l10n.chatEncryptedUpdateToView();
    return l10n.chatEncryptedViewOnOtherDevice();
}

QString resolveSystemText(const Json& metadata) { return resolveSystemText(metadata, activeLocale()); }

QString resolveSystemText(const Json& metadata, const QLocale& locale) {
    QMap<QString, QString> texts;  // sorted, for the alphabetical fallback
    if (const Json* i18n = jsonObject(metadata, "text_i18n")) {
        for (auto it = i18n->begin(); it != i18n->end(); ++it) {
            if (!it->is_string()) continue;
            const QString text = it->get<QString>().trimmed();
            // A blank translation must not enter the map, or it could win the lookup below and
            // show an empty line.
            if (text.isEmpty()) continue;
            // Keys that normalise alike, such as "pt_BR" and "pt-br", share one entry, and the
            // last one visited replaces the others.
            texts.insert(normalizedTag(QString::fromStdString(it.key())), text);
        }
    }
    if (!texts.isEmpty()) {
        const QString language = canonicalLanguageCode(QLocale::languageToCode(locale.language())).toLower();
        // QLocale always carries a script; only one that differs from the language's usual
        // script (Traditional Chinese, not Latin English) is part of the tag.
        QString tag = language;
        // Traditional Chinese differs from the default script of Chinese and gets "-hant"
        // appended; English in Latin script keeps the bare language code.
        if (locale.script() != QLocale(locale.language()).script()) {
            tag += QLatin1Char('-') + QLocale::scriptToCode(locale.script()).toLower();
        }
        // From the most specific match to the least: language with script, language alone, any
        // variant of the language, then English.
        if (auto it = texts.constFind(tag); it != texts.constEnd()) return *it;
        if (auto it = texts.constFind(language); it != texts.constEnd()) return *it;
        // The hyphen limits the match to whole subtags, so "fi" does not pick up "fil". With
        // several variants the first in key order wins, "pt-br" before "pt-pt".
        const QString prefix = language + QLatin1Char('-');
        for (auto it = texts.constBegin(); it != texts.constEnd(); ++it) {
            if (it.key().startsWith(prefix)) return it.value();
        }
        if (auto it = texts.constFind(QStringLiteral("en")); it != texts.constEnd()) return *it;
    }
    // Also reached when there are translations but none in the wanted language or English. The
    // notice follows the app's active language, even if the caller passed another `locale`.
    return activeAppLocalizations().chatSystemUnsupported();
}

}  // namespace ostrel
