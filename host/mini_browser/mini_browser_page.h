#pragma once

// The web page and the request interceptor shared by the hidden renderer and the door window: both
// keep every request of a page away from this computer's and its network's own services.
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>
#include <memory>

namespace ostrel {
class FetchHostPolicy;
}

namespace ostrel::host {

/// Blocks the requests that miniBrowserBlocksRequest refuses. Main-frame redirects are refused by
/// MiniBrowserPage before they are followed: blocked here, the redirect target would already have
/// been asked.
class MiniBrowserInterceptor : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    explicit MiniBrowserInterceptor(std::shared_ptr<const FetchHostPolicy> policy, QObject* parent = nullptr);
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;
    const FetchHostPolicy& policy() const { return *m_policy; }

private:
    std::shared_ptr<const FetchHostPolicy> m_policy;
};

class MiniBrowserPage : public QWebEnginePage {
    Q_OBJECT
public:
    enum class Mode {
        /// Nobody sees the page: its dialogs, file choosers and sound go nowhere.
        Hidden,
        /// The owner uses the page in the door window.
        Visible,
    };
    MiniBrowserPage(QWebEngineProfile* profile, const MiniBrowserInterceptor& interceptor, Mode mode,
                    QObject* parent = nullptr);

Q_SIGNALS:
    /// A main-frame navigation to `url` was refused.
    void mainFrameBlocked(const QUrl& url);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    void javaScriptAlert(const QUrl& securityOrigin, const QString& msg) override;
    bool javaScriptConfirm(const QUrl& securityOrigin, const QString& msg) override;
    bool javaScriptPrompt(const QUrl& securityOrigin, const QString& msg, const QString& defaultValue,
                          QString* result) override;
    QStringList chooseFiles(FileSelectionMode mode, const QStringList& oldFiles, const QStringList& acceptedMimeTypes) override;

private:
    const MiniBrowserInterceptor& m_interceptor;
    Mode m_mode;
};

}  // namespace ostrel::host
