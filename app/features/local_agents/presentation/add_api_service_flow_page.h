#pragma once

// Adding a model service: a name, the endpoint, the key and, once the endpoint reported them, a
// model. The endpoint is verified with the host's own check before anything is stored.
#include "app/core/services/local_agent/api_model_host.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QLineEdit;
class QVBoxLayout;

namespace ostrel {

class AppButton;
class ModelPickerField;
class ProviderContainer;

class AddApiServiceFlowPage final : public QWidget {
    Q_OBJECT

public:
    /// Verifies an endpoint: (key, base URL, model, vision probe) → what it learned. The template
    /// host's own check unless replaced (tests).
    using Verifier = std::function<QCoro::Task<ApiVerification>(QString apiKey, QString baseUrl, QString model, bool vision)>;

    AddApiServiceFlowPage(ProviderContainer& container, std::shared_ptr<ApiModelHost> host, QWidget* parent = nullptr);

    void setVerifier(Verifier verifier) { m_verify = std::move(verifier); }

    QLineEdit* nameEdit() const { return m_name; }
    /// Null for a vendor template, which keeps its endpoint hidden.
    QLineEdit* baseUrlEdit() const { return m_baseUrl; }
    /// Null for a local server, which takes no key.
    QLineEdit* apiKeyEdit() const { return m_apiKey; }
    /// The model picker, shown once the endpoint reported models.
    ModelPickerField* modelPicker() const { return m_picker; }
    /// The typed model after a failure that reported none.
    QLineEdit* modelEdit() const { return m_modelEdit; }
    AppButton* submitButton() const { return m_submit; }
    bool isVerifying() const { return m_verifying; }
    const std::optional<QString>& failure() const { return m_failure; }
    const QStringList& models() const { return m_models; }
    QString model() const { return m_model; }

    bool canSubmit() const;
    void verifyAndAdd();

private:
    static QCoro::Task<void> verifyTask(QPointer<AddApiServiceFlowPage> self, ProviderContainer* container,
                                        std::shared_ptr<ApiModelHost> host, Verifier verify, QString name, QString baseUrl,
                                        QString apiKey, QString model);
    void rebuildVariable();
    void refreshButton();
    QString baseUrlText() const;

    ProviderContainer& m_container;
    std::shared_ptr<ApiModelHost> m_host;
    Verifier m_verify;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_baseUrl = nullptr;
    QLineEdit* m_apiKey = nullptr;
    QLineEdit* m_modelEdit = nullptr;
    ModelPickerField* m_picker = nullptr;
    QVBoxLayout* m_variable = nullptr;
    QWidget* m_variableContent = nullptr;
    QVBoxLayout* m_footer = nullptr;
    AppButton* m_submit = nullptr;
    QWidget* m_dots = nullptr;
    QString m_model;
    QStringList m_models;
    std::optional<QString> m_failure;
    bool m_verifying = false;
    /// After the endpoint reported no models, a model name can be typed.
    bool m_typeModel = false;
};

}  // namespace ostrel
