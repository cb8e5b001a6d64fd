#pragma once

// The QR sign-in page: a code for the phone to scan, what the phone did, and a refresh once the
// code is spent, inside the login window's frame.
#include "app/features/auth/logic/qr_login_controller.h"
#include "app/framework/time/scheduler.h"

#include <QPixmap>
#include <QWidget>

#include <functional>
#include <memory>

class QVariantAnimation;

namespace ostrel {

class ProviderContainer;
class QrCodeMatrix;
class Scheduler;

namespace motion {
class Tween;
}

/// The 246 px slot: spinner, code, scanned account or refresh control by phase; a change of phase
/// cross-fades over 220 ms.
class QrLoginSlot : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSide = 246;

    QrLoginSlot(std::shared_ptr<Scheduler> scheduler, std::function<void()> onRefresh, QWidget* parent = nullptr);
    ~QrLoginSlot() override;

    void setState(const QrLoginState& state);
    /// Whether the refresh control is shown (expired, rejected and failed).
    bool showsRefresh() const;
    QRectF refreshRect() const;
    QVariantAnimation* crossFade() const { return m_fade; }

    QSize sizeHint() const override { return {kSide, kSide}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void paintPhase(QPainter& painter) const;
    void paintCode(QPainter& painter, qreal opacity) const;
    void syncTimers();

    std::shared_ptr<Scheduler> m_scheduler;
    std::function<void()> m_onRefresh;
    QrLoginState m_state;
    std::unique_ptr<QrCodeMatrix> m_code;
    QString m_codeText;
    QPixmap m_outgoing;
    QVariantAnimation* m_fade;
    QVariantAnimation* m_spin;
    motion::Tween* m_hover;
    ScopedTimer m_countdownTicker;
};

/// The hint line under the slot; a change of text cross-fades over 220 ms.
class QrLoginHint : public QWidget {
    Q_OBJECT

public:
    explicit QrLoginHint(QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return m_text; }
    QVariantAnimation* crossFade() const { return m_fade; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QString m_previous;
    QVariantAnimation* m_fade;
};

class QrLoginPage : public QWidget {
    Q_OBJECT

public:
    QrLoginPage(ProviderContainer& container, std::function<void()> onBack, QWidget* parent = nullptr);
    ~QrLoginPage() override;

    QrLoginController* controller() const { return m_controller; }
    QrLoginSlot* slot() const { return m_slot; }
    QrLoginHint* hint() const { return m_hint; }

private:
    void render();

    ProviderContainer& m_container;
    QrLoginController* m_controller = nullptr;
    QrLoginSlot* m_slot;
    QrLoginHint* m_hint;
};

/// The QR page with its back action, as the welcome step pushes it.
QWidget* createQrLoginPage(ProviderContainer& container, std::function<void()> onBack);

}  // namespace ostrel
