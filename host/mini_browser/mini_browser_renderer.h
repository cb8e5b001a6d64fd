#pragma once

// The render half of the mini browser: one hidden page of 1440 x 900 on the signed-in profile,
// kept from the first render to the end of the process, and for a private render a fresh
// off-the-record profile with its own page, dropped once the render is answered.
#include "app/framework/time/scheduler.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <chrono>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

class QWebEngineLoadingInfo;
class QWebEngineProfile;

namespace ostrel::host {

class MiniBrowserInterceptor;

class MiniBrowserRenderer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QUrl url;
        QString script;
        std::chrono::milliseconds timeout;
        bool offTheRecord = false;
    };

    static constexpr std::chrono::milliseconds kPollInterval{100};
    static constexpr std::chrono::milliseconds kMinimumTimeout{1000};
    /// How long the outer HTML may take once the time-out asked for it: a hung page process never
    /// answers, and the render must still be answered so the next one is accepted.
    static constexpr std::chrono::milliseconds kTimeoutGrace{5000};
    static constexpr int kMinimumTimeoutHtml = 201;

    /// `signedInProfile` is asked for the persistent profile when the first signed-in render starts.
    MiniBrowserRenderer(std::shared_ptr<Scheduler> scheduler, MiniBrowserInterceptor& interceptor,
                        std::function<QWebEngineProfile&()> signedInProfile, QObject* parent = nullptr);
    ~MiniBrowserRenderer() override;

    /// Answers {"html", "finalUrl"}; throws PlatformException "BUSY", "TIMEOUT" or "NAV_FAILED".
    QCoro::Task<QVariant> render(Request request);

    /// Completes once the hidden page of the signed-in profile has loaded something (a blank page
    /// when nothing else), or after kPageStartBound. Until then the profile's cookie store drops
    /// what it is asked to do and reports none of its changes.
    QCoro::Task<void> ensureSignedInPage();
    static constexpr std::chrono::milliseconds kPageStartBound{10000};

private:
    struct Surface;
    struct Pending;

    Surface& signedInSurface();
    std::unique_ptr<Surface> makeSurface(QWebEngineProfile* profile);
    void watch(Surface& surface);
    void onLoading(Surface& surface, const QWebEngineLoadingInfo& info);
    void poll(const std::shared_ptr<Pending>& pending);
    void timedOut(const std::shared_ptr<Pending>& pending);
    void succeed(const std::shared_ptr<Pending>& pending, const QString& html);
    void fail(const std::shared_ptr<Pending>& pending, const QString& code, const QString& message);
    void finish(const std::shared_ptr<Pending>& pending);
    /// The pending render of `surface`, when it is still unanswered.
    std::shared_ptr<Pending> pendingOn(const Surface& surface) const;

    std::shared_ptr<Scheduler> m_scheduler;
    MiniBrowserInterceptor& m_interceptor;
    std::function<QWebEngineProfile&()> m_signedInProfile;
    std::unique_ptr<Surface> m_signedIn;
    bool m_signedInLoaded = false;
    std::shared_ptr<Pending> m_pending;
};

}  // namespace ostrel::host
