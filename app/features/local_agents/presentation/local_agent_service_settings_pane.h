#pragma once

// One capability's settings: its health with a re-check, a model service's name, usage and daily
// cap, whether its own tools are allowed, and its removal.
#include "app/framework/widgets/consumer_widget.h"

#include <QPointer>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QLineEdit;
class QVBoxLayout;

namespace ostrel {

class LocalAgentHost;

/// What an edited daily cap saves: none when the text is not a positive integer or equals
/// `current` (the field then shows `current` again).
std::optional<qint64> dailyCapToSave(const QString& text, qint64 current);

/// What an edited name saves: the trimmed text, or `defaultName` when blank; none when that is
/// the name already shown (`current`).
struct ServiceNameEdit {
    QString shown;
    std::optional<QString> save;
};
ServiceNameEdit serviceNameEdit(const QString& text, const QString& current, const QString& defaultName);

class LocalAgentServiceSettingsPane final : public ConsumerWidget {
    Q_OBJECT

public:
    LocalAgentServiceSettingsPane(ProviderContainer& container, QString serviceId,
                                  std::function<void()> onServiceRemoved, QWidget* parent = nullptr);
    ~LocalAgentServiceSettingsPane() override;

    const QString& serviceId() const { return m_serviceId; }
    /// The status row's value.
    QString statusText() const;
    QLineEdit* nameField() const { return m_nameField; }
    QLineEdit* capField() const { return m_capField; }
    bool customProviderNotice() const { return m_customProvider; }

    void commitName();
    void commitCap();
    void recheck();
    void remove();

protected:
    void render() override;

private:
    std::shared_ptr<LocalAgentHost> service() const;
    static QCoro::Task<void> readCodexConfig(QPointer<LocalAgentServiceSettingsPane> self);
    static QCoro::Task<void> runRemove(QPointer<LocalAgentServiceSettingsPane> self, ProviderContainer* container,
                                       QString serviceId);

    QString m_serviceId;
    std::function<void()> m_onServiceRemoved;
    bool m_customProvider = false;
    bool m_removing = false;
    QString m_statusText;
    QVBoxLayout* m_column = nullptr;
    QPointer<QWidget> m_body;
    QLineEdit* m_nameField = nullptr;
    QLineEdit* m_capField = nullptr;
};

}  // namespace ostrel
