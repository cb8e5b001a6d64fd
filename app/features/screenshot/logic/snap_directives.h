#pragma once

// The screenshot actions ("directives": send the capture to this agent with this task), kept in
// the preferences in toolbar order, and the global hot key that starts a capture; their pairing
// with the friend list, and the one "configure" call that hands the overlay its labels, chips
// and hot key.
#include "app/core/models/friendship.h"
#include "app/framework/json/json_fwd.h"
#include "app/framework/state/notifier.h"
#include "app/framework/state/notifier_provider.h"
#include "app/framework/state/provider.h"

#include <QList>
#include <QString>
#include <QVariantMap>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class AppLocalizations;
class ProviderContainer;

inline const QString kSnapDirectivesKey = QStringLiteral("screenshot_directives_v1");
inline const QString kSnapHotkeyModifiersKey = QStringLiteral("screenshot_hotkey_modifiers_v1");
inline const QString kSnapHotkeyKeyKey = QStringLiteral("screenshot_hotkey_key_v1");

struct SnapDirective {
    /// A random version-4 UUID given at creation.
    QString id;
    /// The chip's caption; stored trimmed.
    QString name;
    /// The user id of the agent that receives the capture.
    QString agentId;
    /// The task sent with the image; stored trimmed, may be empty.
    QString caption;

    /// None unless "id", "name" and "agentId" are non-empty strings; a caption of another kind
    /// reads as "".
    static std::optional<SnapDirective> fromJson(const Json& json);
    Json toJson() const;
    friend bool operator==(const SnapDirective&, const SnapDirective&) = default;
};

/// Modifier bits 1 Option, 2 Control, 4 Shift, 8 Command; key "A"-"Z" 65-90, "0"-"9" 48-57, F1-F12
/// 112-123, 0 none. The default is Option+Shift+S.
struct SnapHotkey {
    qint64 modifiers = 5;
    qint64 key = 83;
    friend bool operator==(const SnapHotkey&, const SnapHotkey&) = default;
};

class SnapDirectivesNotifier final : public Notifier<QList<SnapDirective>> {
public:
    explicit SnapDirectivesNotifier(Ref ref) : Notifier(std::move(ref)) {}

    /// Reads the stored list once per notifier; a caller arriving while it is read waits for it.
    /// Unreadable text or elements are dropped silently; a missing preferences store throws.
    QCoro::Task<void> ensureLoaded();
    QCoro::Task<void> add(QString name, QString agentId, QString caption);
    /// Replaces the directive with that id in place; the list is written even when none matched.
    QCoro::Task<void> update(QString id, QString name, QString agentId, QString caption);
    /// Moves one directive; `newIndex` is its final position, clamped. An `oldIndex` out of range
    /// changes and writes nothing.
    QCoro::Task<void> reorder(int oldIndex, int newIndex);
    QCoro::Task<void> remove(QString id);

private:
    void publishAndPersist(QList<SnapDirective> next);
    bool m_loaded = false;
};

class SnapHotkeyNotifier final : public Notifier<SnapHotkey> {
public:
    explicit SnapHotkeyNotifier(Ref ref) : Notifier(std::move(ref)) {}

    /// Reads the stored hot key once; a stored key 0 or a missing half leaves the current one.
    QCoro::Task<void> ensureLoaded();
    /// Publishes first, then writes the modifiers, then the key.
    QCoro::Task<void> set(qint64 modifiers, qint64 key);

private:
    bool m_loaded = false;
};

extern const NotifierProvider<SnapDirectivesNotifier> snapDirectivesProvider;
extern const NotifierProvider<SnapHotkeyNotifier> snapHotkeyProvider;

struct ResolvedSnapDirective {
    SnapDirective directive;
    /// The agent's friend entry; none when the agent is no longer a friend.
    std::optional<Friendship> agent;

    /// The friend entry's display name, or "".
    QString agentName() const { return agent ? agent->displayName() : QString(); }
    friend bool operator==(const ResolvedSnapDirective&, const ResolvedSnapDirective&) = default;
};

/// One entry per directive, in order. Before the friend list has loaded every directive counts as
/// having its agent (with an empty name).
extern const Provider<QList<ResolvedSnapDirective>> resolvedSnapDirectivesProvider;

/// The directives whose agent is a friend, in order: the overlay's chips.
QList<ResolvedSnapDirective> snapToolbarChips(ProviderContainer& container);

/// The stored hot key as display text; "" on any failure.
QCoro::Task<QString> snapHotkeyLabel(ProviderContainer* container);

/// The overlay's texts in the catalogue's language, under the keys "configure" takes, in order.
QList<std::pair<QString, QString>> snapOverlayLabels(const AppLocalizations& l10n);

/// Sends labels, chips and hot key to the overlay; true only when the host accepted them (a hot
/// key another client holds, or a session without global shortcuts, gives false). Never throws
/// for the channel.
QCoro::Task<bool> pushSnapConfigure(ProviderContainer* container, const AppLocalizations& l10n);

}  // namespace ostrel
