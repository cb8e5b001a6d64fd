#pragma once

// The manage page's "Model" row: the listed models with the host's default first, and a typed
// name for hosts that accept any model.
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

namespace ostrel {

class ProviderContainer;

struct LocalAgentModelRowOptions {
    QStringList models;
    /// "" follows the host's default.
    QString value;
    std::optional<QString> defaultModel;
    bool allowCustom = false;
    std::function<void(const QString&)> onChanged;
};

QWidget* localAgentModelRow(ProviderContainer& container, LocalAgentModelRowOptions options);

}  // namespace ostrel
