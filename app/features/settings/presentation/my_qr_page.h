#pragma once

// The user's own contact card: a QR code others scan to add them, and sharing the card's link.
#include "app/framework/widgets/consumer_widget.h"

#include <QPointer>

namespace ostrel {

class MyQrPage final : public ConsumerWidget {
    Q_OBJECT

public:
    explicit MyQrPage(ProviderContainer& container, QWidget* parent = nullptr);

    /// The text the share action hands out; empty when signed out.
    QString inviteText() const;
    /// What the share action does.
    void share();

protected:
    void render() override;

private:
    QPointer<QWidget> m_body;
};

}  // namespace ostrel
