#pragma once

// The pill that reports how an agent's permission request ended (a "permission_result" system
// message).
#include "app/core/models/message.h"

#include <QWidget>
#include <optional>

class QLabel;

namespace ostrel {

class AppLocalizations;

struct PermissionResultContent {
    QString text;
    /// The outcome's icon code point; none for a message without a recognisable outcome.
    std::optional<int> icon;
    friend bool operator==(const PermissionResultContent&, const PermissionResultContent&) = default;
};

/// The receipt line and icon when the metadata (else its "payload") names a known outcome and an
/// operation; otherwise the message's text, or the generic "handled" line when it has none.
PermissionResultContent permissionResultContent(const AppLocalizations& l10n, const Message& message);

class PermissionResultBubble : public QWidget {
    Q_OBJECT
public:
    explicit PermissionResultBubble(const Message& message, QWidget* parent = nullptr);

    const PermissionResultContent& content() const { return m_content; }

private:
    void applyLook();

    PermissionResultContent m_content;
    QWidget* m_pill;
    QLabel* m_icon = nullptr;
    QLabel* m_text;
};

}  // namespace ostrel
