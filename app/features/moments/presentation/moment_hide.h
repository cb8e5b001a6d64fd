#pragma once

// Hiding an author's moments: the one-entry menu of another author's card (also used by the
// profile pages) and the switch row of the profile pages.
#include "app/framework/state/provider_subscription.h"

#include <QPointF>
#include <QString>
#include <QWidget>

namespace ostrel {

class AppSwitch;
class ProviderContainer;

/// "Hide their moments", or "Show their moments again" for a hidden author, at `globalPosition`.
void showMomentHideMenu(ProviderContainer& container, QWidget* context, const QString& authorId, QPointF globalPosition);

class MomentHideSwitchRow final : public QWidget {
    Q_OBJECT

public:
    MomentHideSwitchRow(ProviderContainer& container, QString authorId, QWidget* parent = nullptr);

    AppSwitch* toggle() const { return m_switch; }

private:
    void rebuildSwitch(bool hidden);

    ProviderContainer& m_container;
    QString m_authorId;
    AppSwitch* m_switch = nullptr;
    ProviderSubscription m_subscription;
};

}  // namespace ostrel
