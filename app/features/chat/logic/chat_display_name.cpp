/*
 * Resolves a chat's shown name by returning the first usable candidate in a fixed order, with
 * localized texts supplied by the wrapper.
 */
#include "app/features/chat/logic/chat_display_name.h"

#include "app/l10n/app_localizations.h"

namespace ostrel {

QString chatDisplayNameRaw(const Chat& chat, const QString& defaultName, const QString& remark, const QString& selfTitle) {
    // Tested before the title, so a self chat that has a title still shows selfTitle.
    if (chat.type == QLatin1String("self")) return selfTitle;
    if (!chat.title.isEmpty()) return chat.title;
    if (!remark.isEmpty()) return remark;
    if (chat.peer && !chat.peer->nickname.isEmpty()) return chat.peer->nickname;
    return defaultName;
}

QString chatDisplayName(const Chat& chat, const AppLocalizations& texts, const QString& remark) {
    return chatDisplayNameRaw(chat, texts.chatDefaultSessionName(), remark, texts.chatSelfChatTitle());
}

}  // namespace ostrel
