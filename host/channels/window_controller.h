#pragma once

#include "app/framework/channels/method_channel.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <functional>
#include <optional>

class QWidget;

namespace ostrel::host {

/// Remembers window frames by name in one small file of the application's support folder.
class WindowFrameStore {
public:
    /// `path` defaults to "window_frames.json" in the support folder.
    explicit WindowFrameStore(QString path = {});
    std::optional<QRect> load(const QString& name) const;
    void save(const QString& name, const QRect& frame) const;
    const QString& path() const { return m_path; }

private:
    QString m_path;
};

/// Drives the main window: login mode (fixed 400 × 560, centred, no window buttons, frame not
/// saved), main mode (resizable, at least 900 × 600, frame saved and restored under
/// "OstrelMainWindow", 1200 × 800 centred the first time), the zoom toggle and hiding. Also answers
/// the "window" channel.
class WindowController : public QObject {
    Q_OBJECT
public:
    static constexpr QLatin1StringView kFrameName{"OstrelMainWindow"};
    static constexpr QSize kLoginSize{400, 560};
    static constexpr QSize kMainMinimumSize{900, 600};
    static constexpr QSize kMainDefaultSize{1200, 800};

    struct Options {
        // Braced, so that an Options{...} leaving it out may still use the explicit constructor.
        WindowFrameStore frames{};
        /// True when the desktop shows a tray icon, through which a hidden window comes back. Without
        /// one, hiding minimises instead, so the window is never out of reach.
        std::function<bool()> trayAvailable;
    };

    WindowController(MethodChannelBus& bus, QWidget* window, Options options);
    ~WindowController() override;

    QCoro::Task<QVariant> handle(MethodCall call);

    void setLoginMode();
    void setMainMode();
    void zoom();
    void showMainWindow();
    /// Hides the main window (minimises it when there is no tray to bring it back).
    void hideApplication();
    /// Saves the main window's frame now when main mode keeps it.
    void saveFrame();

    const QString& currentMode() const { return m_currentMode; }
    bool darkTitleBar() const { return m_darkTitleBar; }
    const std::optional<QRect>& restoreFrame() const { return m_restoreFrame; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyFlags(Qt::WindowFlags flags);
    void centre(const QSize& size);
    void editAction(const QVariant& arguments);

    MethodChannel m_channel;
    QPointer<QWidget> m_window;
    Options m_options;
    /// Main mode's flags: the window's own, as Qt completed them when it was made (the title
    /// bar's buttons included).
    Qt::WindowFlags m_mainFlags = Qt::Window;
    QString m_currentMode = QStringLiteral("login");
    QString m_autosaveName;
    std::optional<QRect> m_restoreFrame;
    bool m_darkTitleBar = false;
    QTimer m_saveTimer;
};

}  // namespace ostrel::host
