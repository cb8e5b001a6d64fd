#pragma once

// What the agents' eyes remember on this installation, in the preferences store: the hosts whose
// pages need the browser (so they render first), and the sites whose door the owner opened. Both
// belong to the installation, not to a user. Failures of the store never surface: a memory that
// cannot be read is empty, one that cannot be written stays as it was.
#include "app/features/local_agents/logic/eyes/page_renderer.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <memory>

namespace ostrel {

class Clock;
class Preferences;

class SharedPreferencesRenderMemory final : public RenderMemory {
public:
    static inline const QString preferenceKey = QStringLiteral("familiar_eyes_render_hosts");
    static constexpr int capacity = 200;

    explicit SharedPreferencesRenderMemory(std::shared_ptr<Preferences> preferences);

    QSet<QString> hosts() const override;
    /// Appends a new key, dropping the oldest beyond the capacity; empty and known keys change nothing.
    void remember(const QString& key) override;

private:
    std::shared_ptr<Preferences> m_preferences;
};

struct OpenedDoor {
    /// The site's render key.
    QString host;
    /// Local time, to the millisecond.
    QDateTime openedAt;

    friend bool operator==(const OpenedDoor&, const OpenedDoor&) = default;
};

class SharedPreferencesDoorMemory final {
public:
    /// Each entry is the render key, "|" and the opening time in epoch milliseconds.
    static inline const QString preferenceKey = QStringLiteral("familiar_eyes_opened_doors");

    SharedPreferencesDoorMemory(std::shared_ptr<Preferences> preferences, std::shared_ptr<const Clock> clock);

    /// Replaces the site's entry with one opened now; an empty host does nothing.
    void remember(const QString& host);
    /// Every readable entry, newest first. Entries that cannot be read are left out here and kept
    /// in the store.
    QList<OpenedDoor> doors() const;
    void forget(const QString& host);

private:
    std::shared_ptr<Preferences> m_preferences;
    std::shared_ptr<const Clock> m_clock;
};

}  // namespace ostrel
