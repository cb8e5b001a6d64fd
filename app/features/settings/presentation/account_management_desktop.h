#pragma once

// The account section: the IM ID, the identity the user signs in with, adding an e-mail address,
// and deleting the account for good.
#include "app/features/auth/data/auth_credential.h"
#include "app/framework/async/alive.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QPointer>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class AccountManagementDesktop final : public ConsumerWidget {
    Q_OBJECT

public:
    explicit AccountManagementDesktop(ProviderContainer& container, QWidget* parent = nullptr);
    ~AccountManagementDesktop() override;

    bool deleting() const { return m_deleting; }

    /// What "Add email" and "Delete account permanently" do.
    QCoro::Task<void> addEmail();
    QCoro::Task<void> deleteAccount();

protected:
    void render() override;

private:
    /// Read once when the page opens.
    std::optional<AuthCredential> m_lastCredential;
    QPointer<QWidget> m_body;
    bool m_deleting = false;
    AliveFlag m_alive;
};

}  // namespace ostrel
