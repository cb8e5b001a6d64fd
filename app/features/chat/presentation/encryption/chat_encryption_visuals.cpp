/*
 * Maps a chat's encryption status to its glyph, texts and colour through plain switches without
 * state. Texts come from the catalogue active at the call, so a language change shows only once a
 * caller asks again; colours depend on the palette passed in.
 */
#include "app/features/chat/presentation/encryption/chat_encryption_visuals.h"

#include "app/l10n/app_localizations.h"

namespace ostrel {

ChatEncryptionVisual chatEncryptionVisual(ChatEncryptionStatus status) {
    const AppLocalizations& texts = activeAppLocalizations();
    switch (status) {
    case ChatEncryptionStatus::encrypted:
        return {EncryptionGlyphVariant::locked, texts.chatEncEncrypted(), texts.chatEncEncrypted()};
    case ChatEncryptionStatus::selfOnPeerOff:
        return {EncryptionGlyphVariant::open, texts.chatEncSelfOnPeerOff(), texts.chatEncSelfOnPeerOff()};
    case ChatEncryptionStatus::peerOnSelfOff:
        // The one status whose tooltip and headline differ; the others use one text for both.
        return {EncryptionGlyphVariant::addable, texts.chatEncPeerOnSelfOffTooltip(), texts.chatEncPeerOnSelfOffHeadline()};
    case ChatEncryptionStatus::unavailable:
        return {EncryptionGlyphVariant::slashed, texts.chatEncUnavailable(), texts.chatEncUnavailable()};
    case ChatEncryptionStatus::hidden: break;
    }
    // A hidden status gets empty texts, but its variant is still a closed lock, so callers must
    // check the status before drawing.
    return {EncryptionGlyphVariant::locked, QString(), QString()};
}

QColor chatEncryptionColor(const AppPalette& palette, ChatEncryptionStatus status) {
    switch (status) {
    case ChatEncryptionStatus::encrypted: return palette.encryptedText;
    case ChatEncryptionStatus::selfOnPeerOff: return palette.warning;
    case ChatEncryptionStatus::peerOnSelfOff: return palette.info;
    case ChatEncryptionStatus::unavailable:
    case ChatEncryptionStatus::hidden: break;
    }
    // Unavailable and hidden share the neutral colour.
    return palette.statusNeutral;
}

QString chatEncryptionBody(ChatEncryptionStatus status, bool isAgent) {
    const AppLocalizations& texts = activeAppLocalizations();
    switch (status) {
    case ChatEncryptionStatus::encrypted: return texts.chatEncBodyEncrypted();
    case ChatEncryptionStatus::selfOnPeerOff: return texts.chatEncBodySelfOnPeerOff();
    case ChatEncryptionStatus::peerOnSelfOff: return texts.chatEncBodyPeerOnSelfOff();
    case ChatEncryptionStatus::unavailable:
        // Whether the peer is an agent changes the wording only when encryption is unavailable.
        return isAgent ? texts.chatEncBodyUnavailableAgent() : texts.chatEncBodyUnavailable();
    case ChatEncryptionStatus::hidden: break;
    }
    return QString();
}

}  // namespace ostrel
