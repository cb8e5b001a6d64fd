#pragma once

// The shareable identity card of a user or an agent: avatar, name, a line of bio, a QR code that
// opens the account in the app, and the account's web address to copy.
#include "app/core/widgets/qr_code_painter.h"

#include <QString>
#include <QWidget>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class AckSwap;
class ProviderContainer;

struct QrCardOptions {
    /// Encoded in the code and the share address.
    QString userId;
    /// Empty shows "Unnamed".
    QString displayName;
    QString avatarUrl;
    /// Hidden when empty.
    QString subtitle;
    /// Hidden when empty.
    QString footnote;
};

class QrCard : public QWidget {
    Q_OBJECT

public:
    QrCard(ProviderContainer& container, QrCardOptions options, QWidget* parent = nullptr);

    /// What the code holds: the app link of the account.
    QString payload() const { return m_payload; }
    /// What is copied: the account's web address.
    QString shareUrl() const { return m_shareUrl; }
    /// Whether the code could be made (else the slab says so).
    bool hasCode() const { return m_code.has_value(); }
    /// The code as the slab draws it, `side` pixels square, for scanning.
    QImage codeImage(int side) const;
    /// Puts the share address on the clipboard and acknowledges it in the link row.
    QCoro::Task<bool> copy();
    bool acknowledging() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ProviderContainer& m_container;
    QrCardOptions m_options;
    QString m_payload;
    QString m_shareUrl;
    std::optional<QrCodeMatrix> m_code;
    AckSwap* m_linkAck = nullptr;
};

}  // namespace ostrel
