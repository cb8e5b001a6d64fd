#include "host/mini_browser/door_window_controller.h"

#include "host/mini_browser/mini_browser_page.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWebEngineView>

namespace ostrel::host {

/// A one-line label that cuts its text at the end with an ellipsis when it does not fit.
class DoorHintLabel : public QWidget {
public:
    explicit DoorHintLabel(QString text, QWidget* parent = nullptr) : QWidget(parent), m_text(std::move(text)) {
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setMinimumHeight(fontMetrics().height());
    }
    const QString& text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, fontMetrics().elidedText(m_text, Qt::ElideRight, width()));
    }

private:
    QString m_text;
};

DoorWindow::DoorWindow(QWebEngineProfile* profile, const MiniBrowserInterceptor& interceptor, const QString& site,
                       const QString& doneLabel, const QString& hintLabel)
    : QWidget(nullptr, Qt::Window) {
    setWindowTitle(site);

    auto* bar = new QWidget(this);
    bar->setFixedHeight(kBarHeight);
    m_hint = new DoorHintLabel(hintLabel, bar);
    QFont hintFont = m_hint->font();
    // A secondary line, a little smaller than the body text.
    hintFont.setPointSizeF(hintFont.pointSizeF() * 11.0 / 13.0);
    m_hint->setFont(hintFont);
    m_done = new QPushButton(doneLabel, bar);
    // Return triggers Done when the button has the focus; inside the page Return stays the page's,
    // or it would close the window in the middle of a sign-in form.
    m_done->setAutoDefault(true);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(12, 0, 12, 0);
    barLayout->setSpacing(12);
    barLayout->addWidget(m_hint, 1);
    barLayout->addWidget(m_done);

    m_view = new QWebEngineView(this);
    m_page = new MiniBrowserPage(profile, interceptor, MiniBrowserPage::Mode::Visible, m_view);
    m_view->setPage(m_page);
    m_view->setMinimumSize(200, 150);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(m_view, 1);
    resize(kPageSize.width(), kPageSize.height() + kBarHeight);

    connect(m_done, &QPushButton::clicked, this, &QWidget::close);
}

DoorWindow::~DoorWindow() {
    // The page goes first, while its view still exists.
    delete m_page;
}

QString DoorWindow::hint() const { return m_hint->text(); }

void DoorWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    Q_EMIT closing();
}

DoorWindowController::DoorWindowController(const MiniBrowserInterceptor& interceptor,
                                           std::function<QWebEngineProfile&()> profile, QObject* parent)
    : QObject(parent), m_interceptor(interceptor), m_profile(std::move(profile)) {}

DoorWindowController::~DoorWindowController() {
    delete m_window.data();
    for (const QPointer<DoorWindow>& closed : std::as_const(m_closed)) delete closed.data();
}

void DoorWindowController::open(const QUrl& url, const QString& site, const QString& doneLabel, const QString& hintLabel,
                                std::function<void(bool)> completion) {
    auto* window = new DoorWindow(&m_profile(), m_interceptor, site, doneLabel, hintLabel);
    connect(window, &DoorWindow::closing, this, &DoorWindowController::finishDoor);
    m_completion = std::move(completion);
    m_window = window;
    window->page().load(url);

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void DoorWindowController::finishDoor() {
    std::function<void(bool)> completion = std::exchange(m_completion, nullptr);
    if (DoorWindow* window = m_window.data()) {
        // A blank page stops the site at once; the window itself goes on a later turn, as this
        // runs inside its close handling.
        window->page().setHtml(QString());
        m_window.clear();
        m_closed.removeIf([](const QPointer<DoorWindow>& closed) { return closed.isNull(); });
        m_closed.append(window);
        window->deleteLater();
    }
    if (completion) completion(true);
}

}  // namespace ostrel::host
