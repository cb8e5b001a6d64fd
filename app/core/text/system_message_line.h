#pragma once

#include "app/framework/json/json_fwd.h"

#include <QLocale>
#include <QString>
#include <optional>

namespace ostrel {

class AppLocalizations;

/// The metadata "kind" values shown as centred system lines instead of a message body. The
/// first eleven are group events.
bool isSystemMessageKind(const QString& kind);

/// The localized line of a system message described by `metadata` (a JSON object; anything else
/// reads as empty): group events, encryption notices, recall notices and permission receipts.
/// Nothing when "kind" is not a string, is not one of these, or a permission receipt lacks a
/// readable outcome or operation.
std::optional<QString> systemMessageLine(const AppLocalizations& l10n, const Json& metadata);

/// The placeholder of an encrypted message this device cannot show: "encrypted_unsupported"
/// asks for an update, every other kind points to another device.
QString encryptedNoticeLine(const AppLocalizations& l10n, const QString& kind);

/// The service's own text of a system message ("text_i18n", keyed by language tag) in the active
/// language: the full language-script tag, the language alone, the first tag of that language
/// in alphabetical order, then "en"; without any, the "not supported, update" text.
QString resolveSystemText(const Json& metadata);
/// The same for the language of `locale` instead of the active one.
QString resolveSystemText(const Json& metadata, const QLocale& locale);

}  // namespace ostrel
