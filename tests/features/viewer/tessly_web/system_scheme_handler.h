#pragma once

// Stands in for the desktop's handler of one scheme, recording what the system was asked to open.
#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QUrl>

namespace ostrel::test {

class SystemSchemeHandler final : public QObject {
    Q_OBJECT
public:
    explicit SystemSchemeHandler(QString scheme) : m_scheme(std::move(scheme)) {
        QDesktopServices::setUrlHandler(m_scheme, this, "open");
    }
    ~SystemSchemeHandler() override { QDesktopServices::unsetUrlHandler(m_scheme); }
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }

private:
    QString m_scheme;
};

}  // namespace ostrel::test
