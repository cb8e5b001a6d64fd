#pragma once

#include "app/core/models/chat.h"

#include <QString>

namespace ostrel {

class AppLocalizations;

/// The name a chat is shown under: the self title for the own notes chat, else its title, the
/// remark for its peer, its peer's nickname, or `defaultName`. A title wins over a remark.
QString chatDisplayNameRaw(const Chat& chat, const QString& defaultName, const QString& remark, const QString& selfTitle);

/// chatDisplayNameRaw with the catalogue's default and self-chat names.
QString chatDisplayName(const Chat& chat, const AppLocalizations& texts, const QString& remark = {});

}  // namespace ostrel
