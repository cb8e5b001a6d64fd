#pragma once

// How each encryption status of a direct chat looks and reads: its glyph, colour and texts, in the
// catalogue of the active locale.
#include "app/core/providers/chat_encryption_status_provider.h"
#include "app/core/theme/app_palette.h"
#include "app/features/chat/presentation/encryption/encryption_glyph.h"

#include <QColor>
#include <QString>

namespace ostrel {

struct ChatEncryptionVisual {
    EncryptionGlyphVariant variant = EncryptionGlyphVariant::locked;
    QString tooltip;
    QString headline;
};

ChatEncryptionVisual chatEncryptionVisual(ChatEncryptionStatus status);
/// The status colour in `palette` (the light or the dark one in force).
QColor chatEncryptionColor(const AppPalette& palette, ChatEncryptionStatus status);
QString chatEncryptionBody(ChatEncryptionStatus status, bool isAgent);

}  // namespace ostrel
