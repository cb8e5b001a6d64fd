#pragma once

// What the root widget's listeners use of the host and of the features above this floor. The
// host-facing services talk over the method channels; the feature-facing ones are null until the
// application entry installs their owners' implementations, and the listeners skip a null service
// (with a console line where a user action is lost).
#include "app/core/services/error_reporting/error_event.h"
#include "app/core/services/platform/tray_service.h"
#include "app/framework/state/provider.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QWidget;

namespace ostrel {

class MethodChannelBus;

/// The host's channel bus (the one the entry was given); null without a host.
extern const Provider<MethodChannelBus*> methodChannelBusProvider;

/// Error reporting. Nothing of it may throw.
class ErrorReporting {
public:
    virtual ~ErrorReporting() = default;
    /// Starts reporting under a release name ("ostrel@" + version + "+" + build).
    virtual QCoro::Task<void> start(QString release) = 0;
    /// Sends an uncaught error when reporting is enabled; does nothing otherwise.
    virtual void captureUncaughtError(const QString& error, const QString& stackTrace) = 0;
    /// Sends a failure the caller handled, as the text area + ": " + message with the context
    /// entries attached in their order, when reporting is enabled.
    virtual void captureHandledFailure(const QString& area, const QList<QPair<QString, QString>>& context,
                                       const QString& message) = 0;
    /// Sets (or clears, given none) the user of later reports.
    virtual void setUser(const std::optional<QString>& userId) = 0;
    /// Sends what an earlier run left when a fatal signal ended it, when reporting is enabled; by
    /// default as an uncaught error.
    virtual void captureFatalSignal(const FatalSignalReport& report);
};

/// Reporting is not configured in this build: errors stay on the console.
class ConsoleErrorReporting final : public ErrorReporting {
public:
    QCoro::Task<void> start(QString release) override;
    void captureUncaughtError(const QString& error, const QString& stackTrace) override;
    void captureHandledFailure(const QString& area, const QList<QPair<QString, QString>>& context,
                               const QString& message) override;
    void setUser(const std::optional<QString>&) override {}
};

extern const Provider<std::shared_ptr<ErrorReporting>> errorReportingProvider;

/// The status item; TrayService and TrayLabels live with the platform bridges.
extern const Provider<std::shared_ptr<TrayService>> trayServiceProvider;

/// The one agent-harness instance the application keeps; forgotten and disposed at exit.
class HarnessAttachments {
public:
    virtual ~HarnessAttachments() = default;
    virtual QCoro::Task<void> shutdown() = 0;
};
extern const Provider<std::shared_ptr<HarnessAttachments>> harnessAttachmentsProvider;

/// Something that starts when the root starts and from then on follows its own inputs (the push
/// set-up, the local agents' auto-connect, the machine channel's auto-start).
class AppWideService {
public:
    virtual ~AppWideService() = default;
    virtual void start() = 0;
};
extern const Provider<std::shared_ptr<AppWideService>> pushSetupServiceProvider;
extern const Provider<std::shared_ptr<AppWideService>> localAgentAutoConnectProvider;
extern const Provider<std::shared_ptr<AppWideService>> machineChannelAutoStartProvider;

/// Where deep links lead, in the account features.
class DeepLinkTargets {
public:
    virtual ~DeepLinkTargets() = default;
    /// Opens the add-contact flow for a user.
    virtual void openAddContact(const QString& userId) = 0;
    /// Resolves a shared agent's code with the service and shows the result; throws on failure.
    virtual QCoro::Task<void> openSharedAgent(QString code) = 0;
};
extern const Provider<std::shared_ptr<DeepLinkTargets>> deepLinkTargetsProvider;

/// Taps on desktop message notifications.
class DesktopNotificationTaps : public QObject {
    Q_OBJECT
public:
    /// Prepares the notifications; not awaited by the root.
    virtual QCoro::Task<void> init() = 0;

Q_SIGNALS:
    void tapped(const QString& chatId);
};
extern const Provider<std::shared_ptr<DesktopNotificationTaps>> desktopNotificationTapsProvider;

/// The features behind the native windows' callbacks (image viewer, Glimlet windows).
class NativeActionHandlers {
public:
    virtual ~NativeActionHandlers() = default;
    virtual QCoro::Task<void> imageViewerAction(QVariantMap arguments) = 0;
    /// A recalled message leaves the open image collection; the viewer closes when it showed it.
    virtual void viewerMessageRecalled(const QString& messageId) = 0;
    virtual void applyGlimletWindows(const QStringList& hosts, const std::optional<QString>& focused) = 0;
    virtual QCoro::Task<void> glimletDownload(QString mimeType, QString url, QString filename, QString path) = 0;
    virtual QCoro::Task<void> glimletDownloadFailed(QString reason) = 0;
    virtual QCoro::Task<void> glimletEngineUnavailable(QString reason) = 0;
    virtual void openExternally(const QString& url) = 0;
    virtual QCoro::Task<void> forwardGlimlet(QString url) = 0;
    /// The location to open for a discussion of the page, or none.
    virtual QCoro::Task<std::optional<QString>> prepareGlimletDiscussion(QString url) = 0;
};
extern const Provider<std::shared_ptr<NativeActionHandlers>> nativeActionHandlersProvider;

/// The screenshot feature behind the capture overlay's results.
class SnapActionHandler {
public:
    struct SnapCallbacks {
        /// Opens the direct chat with an agent: conversation id, title, peer id.
        std::function<QCoro::Task<void>(QString chatId, QString title, QString peerId)> openChat;
        /// Opens the settings window on its agent tools, over the root context given.
        std::function<void(QWidget* context)> openSettings;
    };
    virtual ~SnapActionHandler() = default;
    /// Carries out one result of the overlay; `currentChatId` is the chat open when it arrived.
    virtual QCoro::Task<void> snapAction(QString action, QString path, QString directiveId,
                                         std::optional<QString> currentChatId, SnapCallbacks callbacks) = 0;
};
extern const Provider<std::shared_ptr<SnapActionHandler>> snapActionHandlerProvider;

}  // namespace ostrel
