#pragma once

// The contact card of a link to a user's profile: avatar, name, agent badge and the label
// "Contact card"; a click opens the profile through the in-app deep links.
#include "app/framework/widgets/consumer_widget.h"

#include <QString>

namespace ostrel {

class AgentBadge;
class ElidedLabel;
class InkSurface;

class UserCardBlock : public ConsumerWidget {
    Q_OBJECT
public:
    UserCardBlock(ProviderContainer& container, QString userId, QWidget* parent = nullptr);

    QString shownName() const;
    bool showsAgentBadge() const;
    InkSurface* surface() const { return m_surface; }

protected:
    void render() override;

private:
    friend struct UserCardWatcher;
    QString m_userId;
    ElidedLabel* m_name = nullptr;
    QWidget* m_badgeBox = nullptr;
    InkSurface* m_surface = nullptr;
};

}  // namespace ostrel
