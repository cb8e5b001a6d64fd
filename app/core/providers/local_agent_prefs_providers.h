#pragma once

// The local agents switch, the services added to the local agents board, their enabled tools and
// the board's section order; all device-wide.
#include "app/core/providers/device_prefs_providers.h"

#include <QSet>
#include <QStringList>
#include <qcoro/qcorotask.h>

namespace ostrel {

class LocalAgentHostCatalog;
class LocalAgentStore;

class LocalAgentsEnabledNotifier final : public BoolPreferenceNotifier {
public:
    static inline const QString storageKey = QStringLiteral("local_agents_enabled");
    LocalAgentsEnabledNotifier(Ref ref, std::shared_ptr<Preferences> preferences)
        : BoolPreferenceNotifier(std::move(ref), std::move(preferences), storageKey, true) {}
};

class AddedLocalAgentServicesNotifier final : public Notifier<QStringList> {
public:
    static inline const QString key = QStringLiteral("local_agents_added_services");

    /// Starts from the stored list; without one, seeds it in the background from the hosts of
    /// the local agent bindings.
    AddedLocalAgentServicesNotifier(Ref ref, std::shared_ptr<Preferences> preferences,
                                    std::shared_ptr<LocalAgentStore> store,
                                    std::shared_ptr<LocalAgentHostCatalog> catalog);

    /// The stored list, or the seeded one (written when not empty): each binding's host id that the
    /// catalogue knows, once, in store order.
    static QCoro::Task<QStringList> readInitial(std::shared_ptr<Preferences> preferences,
                                                std::shared_ptr<LocalAgentStore> store,
                                                std::shared_ptr<LocalAgentHostCatalog> catalog);

    void add(const QString& id);
    void remove(const QString& id);

private:
    static QCoro::Task<void> seed(AddedLocalAgentServicesNotifier* self, AliveToken alive,
                                  std::shared_ptr<Preferences> preferences, std::shared_ptr<LocalAgentStore> store,
                                  std::shared_ptr<LocalAgentHostCatalog> catalog);
    std::shared_ptr<Preferences> m_preferences;
    bool m_changedLocally = false;
};

class LocalAgentServiceToolsNotifier final : public Notifier<QSet<QString>> {
public:
    static inline const QString key = QStringLiteral("local_agents_service_tools");
    LocalAgentServiceToolsNotifier(Ref ref, std::shared_ptr<Preferences> preferences);
    void setEnabled(const QString& id, bool on);

private:
    std::shared_ptr<Preferences> m_preferences;
    /// The set in insertion order, as it is written.
    QStringList m_order;
};

class LocalAgentsBoardOrderNotifier final : public Notifier<QStringList> {
public:
    static inline const QString key = QStringLiteral("local_agents_board_order");
    LocalAgentsBoardOrderNotifier(Ref ref, std::shared_ptr<Preferences> preferences);
    void save(const QStringList& keys);

private:
    std::shared_ptr<Preferences> m_preferences;
};

/// The saved keys still available, each once and in saved order, then the new ones in their order.
QStringList orderedBoardKeys(const QStringList& saved, const QStringList& available);

extern const NotifierProvider<LocalAgentsEnabledNotifier> localAgentsEnabledProvider;
extern const NotifierProvider<AddedLocalAgentServicesNotifier> addedLocalAgentServicesProvider;
extern const NotifierProvider<LocalAgentServiceToolsNotifier> localAgentServiceToolsProvider;
extern const NotifierProvider<LocalAgentsBoardOrderNotifier> localAgentsBoardOrderProvider;

}  // namespace ostrel
