#pragma once

// Do-not-disturb for one peer: the profile's row that sums up what is silenced, and the page with
// the chat's mute switch, the switch that hides the peer's moments and the switches of the
// peer's hidden agents.
#include "app/framework/widgets/consumer_widget.h"

#include <QPointer>
#include <QString>
#include <optional>

class QVBoxLayout;

namespace ostrel {

class AppLocalizations;
class ProfileActionRow;

/// "Messages & Moments", "Messages", "Moments", or nothing when neither is silenced.
QString peerDndSubtitle(bool muted, bool hidden, const AppLocalizations& l10n);

class PeerDndTile final : public ConsumerWidget {
    Q_OBJECT

public:
    /// `chatId`: the direct chat with the peer, none when there is no such chat.
    PeerDndTile(ProviderContainer& container, QString peerId, std::optional<QString> chatId, QWidget* parent = nullptr);

    ProfileActionRow* row() const { return m_row; }
    void open();

protected:
    void render() override;

private:
    QString m_peerId;
    std::optional<QString> m_chatId;
    ProfileActionRow* m_row = nullptr;
};

class PeerDndSubPage final : public ConsumerWidget {
    Q_OBJECT

public:
    PeerDndSubPage(ProviderContainer& container, QString peerId, std::optional<QString> chatId, QWidget* parent = nullptr);

    /// The agent ids of the owner's section, empty while it is not shown.
    QStringList shownAgents() const { return m_shownAgents; }

protected:
    void render() override;

private:
    friend struct PeerDndWatcher;
    template <typename P>
    typename P::Value watchFor(const P& provider) {
        return watch(provider);
    }

    QString m_peerId;
    QVBoxLayout* m_agentsLayout = nullptr;
    QPointer<QWidget> m_agents;
    QStringList m_shownAgents;
    QString m_agentsKey;
};

}  // namespace ostrel
