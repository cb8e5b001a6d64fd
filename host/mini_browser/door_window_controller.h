#pragma once

// The door: a visible browser window on the signed-in profile in which the owner signs in to a
// site for the local agents. At most one is open at a time; each door gets a new window and page.
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>

class QPushButton;
class QWebEngineProfile;
class QWebEngineView;

namespace ostrel::host {

class DoorHintLabel;
class MiniBrowserInterceptor;
class MiniBrowserPage;

/// The door window: the site as its title, a line with the hint and the Done button under the
/// title bar, and the page below.
class DoorWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kPageSize{1080, 760};
    static constexpr int kBarHeight = 30;

    DoorWindow(QWebEngineProfile* profile, const MiniBrowserInterceptor& interceptor, const QString& site,
               const QString& doneLabel, const QString& hintLabel);
    ~DoorWindow() override;

    MiniBrowserPage& page() const { return *m_page; }
    QWebEngineView& view() const { return *m_view; }
    QPushButton& doneButton() const { return *m_done; }
    QString hint() const;

Q_SIGNALS:
    /// The window is closing, by Done, by its close button or otherwise.
    void closing();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWebEngineView* m_view = nullptr;
    MiniBrowserPage* m_page = nullptr;
    QPushButton* m_done = nullptr;
    DoorHintLabel* m_hint = nullptr;
};

class DoorWindowController : public QObject {
    Q_OBJECT
public:
    /// `profile` is asked for the signed-in profile when a door opens.
    DoorWindowController(const MiniBrowserInterceptor& interceptor, std::function<QWebEngineProfile&()> profile,
                         QObject* parent = nullptr);
    ~DoorWindowController() override;

    bool isOpen() const { return !m_window.isNull(); }
    /// The open door window, or null.
    DoorWindow* window() const { return m_window.data(); }

    /// Opens the door window on `url`; `completion` gets true when it closes. The caller has checked
    /// that no door is open.
    void open(const QUrl& url, const QString& site, const QString& doneLabel, const QString& hintLabel,
              std::function<void(bool)> completion);

private:
    void finishDoor();

    const MiniBrowserInterceptor& m_interceptor;
    std::function<QWebEngineProfile&()> m_profile;
    QPointer<DoorWindow> m_window;
    /// Closed windows waiting for their deferred deletion; they must go before the profile does.
    QList<QPointer<DoorWindow>> m_closed;
    std::function<void(bool)> m_completion;
};

}  // namespace ostrel::host
