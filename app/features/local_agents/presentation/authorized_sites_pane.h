#pragma once

// The sites where the owner opened a sign-in door for the agents' browser, each with a revoke
// that signs the browser out of the site before the entry is forgotten.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

class QVBoxLayout;

namespace ostrel {

class AppLocalizations;
class ProviderContainer;
struct OpenedDoor;

/// "today" for a calendar-day difference of 0 or less, "yesterday" for 1, else month/day without
/// leading zeros; in local time.
QString authorizedSiteOpenedLabel(const QDateTime& openedAt, const QDateTime& now, const AppLocalizations& texts);

class AuthorizedSitesPane final : public QWidget {
    Q_OBJECT

public:
    explicit AuthorizedSitesPane(ProviderContainer& container, QWidget* parent = nullptr);

    /// The hosts listed now, newest first.
    QStringList shownHosts() const;
    /// What a row's revoke button does.
    QCoro::Task<void> revoke(QString host);

private:
    void reload();

    ProviderContainer& m_container;
    QVBoxLayout* m_list = nullptr;
    QStringList m_hosts;
    bool m_revoking = false;
};

}  // namespace ostrel
