#pragma once

// The About section: the app's identity and version, the update link, the legal documents and the
// product's addresses. The version and build number are the application's version ("0.1.0.417":
// the build is its fourth number); the addresses are deployment settings, read from the
// environment: OSTREL_WEBSITE_ORIGIN (the service endpoints') and OSTREL_SOURCE_URL.
#include "app/framework/widgets/consumer_widget.h"

#include <QPointer>
#include <QUrl>

namespace ostrel {

struct AboutInfo {
    /// The first three numbers of the application's version.
    QString version;
    /// Its fourth number; empty when it has none.
    QString buildNumber;
    QString website;
    QString source;
};

/// What this process knows about itself and where it is published.
AboutInfo readAboutInfo(ProviderContainer& container);
/// "v<version> (build <number>)", with "?" for a missing number.
QString aboutVersionLabel(const AboutInfo& info);

class AboutDesktop final : public ConsumerWidget {
    Q_OBJECT

public:
    explicit AboutDesktop(ProviderContainer& container, QWidget* parent = nullptr);

    const AboutInfo& info() const { return m_info; }
    /// Opens `address` (empty: the website) with the system when it may and can, else warns.
    void openLink(const QString& address);
    /// Opens the licences page in the window's detail pane.
    void openLicences();

protected:
    void render() override;

private:
    AboutInfo m_info;
    QPointer<QWidget> m_body;
};

}  // namespace ostrel
