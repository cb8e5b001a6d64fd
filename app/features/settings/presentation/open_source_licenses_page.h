#pragma once

// The licences of the packages the app is built from, read in the background, one row per package;
// a row opens the package's licence texts.
#include "app/features/settings/logic/open_source_licenses.h"
#include "app/framework/async/alive.h"

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

class QVBoxLayout;

namespace ostrel {

class ProviderContainer;

class OpenSourceLicensesPage final : public QWidget {
    Q_OBJECT

public:
    /// `folder` is where the registry lies (the build's resource unless a test gives another).
    explicit OpenSourceLicensesPage(ProviderContainer& container, QString folder = QStringLiteral(":/ostrel/licenses"),
                                    QWidget* parent = nullptr);
    ~OpenSourceLicensesPage() override;

    bool loading() const { return m_loading; }
    const QList<LicensePackage>& packages() const { return m_packages; }
    /// What a package row does.
    void openPackage(int index);

Q_SIGNALS:
    void loaded();

protected:
    void changeEvent(QEvent* event) override;

private:
    QCoro::Task<void> load(QString folder);
    void build();

    ProviderContainer& m_container;
    QList<LicensePackage> m_packages;
    bool m_loading = true;
    QPointer<QWidget> m_body;
    AliveFlag m_alive;
};

/// One package's licence texts, laid out in the background.
class LicenseTextPage final : public QWidget {
    Q_OBJECT

public:
    explicit LicenseTextPage(LicensePackage package, QWidget* parent = nullptr);
    ~LicenseTextPage() override;

private:
    QCoro::Task<void> prepare(QStringList licenses);

    QVBoxLayout* m_column = nullptr;
    AliveFlag m_alive;
};

}  // namespace ostrel
