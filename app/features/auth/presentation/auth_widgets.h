#pragma once

// The frame and the building blocks the sign-in pages share: the login window shell, the
// underlined field, the six code cells, the resend button, the credential card and the dial picker.
#include "app/features/auth/data/dial_code.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QUrl;

namespace ostrel {

class AppButton;
class ProviderContainer;

/// The frame of every sign-in page: the page's content in a centred column, the identity block
/// on the first page only, the back or close dot at the top left, an optional top-right element
/// and the consent line at the bottom. With a back action, Escape runs it.
class LoginWindowShell : public QWidget {
    Q_OBJECT

public:
    LoginWindowShell(ProviderContainer& container, QWidget* content, bool showBack, std::function<void()> onBack,
                     QWidget* topRight = nullptr, QWidget* parent = nullptr);

    /// The back dot with the back flag, the window's close dot without it.
    QAbstractButton* cornerDot() const { return m_dot; }
    QLabel* consentLine() const { return m_consent; }
    /// Where a consent link ("terms" or "privacy") leads in the UI language.
    QUrl legalDocLink(const QString& link) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyTheme();
    void openLegalDoc(const QString& link);

    ProviderContainer& m_container;
    QAbstractButton* m_dot = nullptr;
    QWidget* m_topRight = nullptr;
    QLabel* m_consent = nullptr;
};

/// Draws a bottom border under its child: 1.5 wide in the focus colour while the child has the
/// focus, 1 wide in the divider colour otherwise, the error colour while an error is shown; the
/// error text sits 8 below the border.
class AuthUnderlineField : public QWidget {
    Q_OBJECT

public:
    explicit AuthUnderlineField(QWidget* child, QWidget* parent = nullptr);

    void setError(const QString& error);
    QString error() const { return m_errorText; }
    bool isFocused() const;
    QLabel* errorLabel() const { return m_error; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyTheme();

    QWidget* m_row;
    QLabel* m_error;
    QString m_errorText;
};

/// The six code cells in front of one hidden field that receives all typing and pasting, so a
/// pasted SMS text fills the cells with its code.
class AuthOtpCellRow : public QWidget {
    Q_OBJECT

public:
    static constexpr int kCells = 6;

    explicit AuthOtpCellRow(const QString& accessibleLabel, QWidget* parent = nullptr);

    QLineEdit* field() const { return m_field; }
    QString code() const;
    void clearAndFocus();
    /// The cell where the next digit goes while the field has the focus; none once all are full.
    std::optional<int> highlightedCell() const;
    /// Cell `index`'s rectangle in the row.
    QRectF cellRect(int index) const;

    QSize sizeHint() const override;

Q_SIGNALS:
    void codeChanged(const QString& code);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onEdited(const QString& text);

    QLineEdit* m_field;
    QString m_accessibleLabel;
    QString m_reported;
};

/// The ghost "Resend" button: disabled with the countdown while seconds remain, its width fixed
/// to the wider label so the row does not move while counting down.
class AuthResendButton : public QWidget {
    Q_OBJECT

public:
    explicit AuthResendButton(std::function<void()> onResend, QWidget* parent = nullptr);

    void setRemaining(int seconds);
    AppButton* button() const { return m_button; }

private:
    AppButton* m_button;
    std::function<void()> m_onResend;
    int m_remaining = -1;
};

enum class CredentialChoice { phone, email };

/// A rounded card with the "Phone number" and "Email" rows.
class CredentialPickerCard : public QWidget {
    Q_OBJECT

public:
    explicit CredentialPickerCard(std::function<void(CredentialChoice)> onPick, QWidget* parent = nullptr);

    QAbstractButton* row(CredentialChoice choice) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QAbstractButton* m_phone;
    QAbstractButton* m_email;
};

/// Where the dial picker opens, in the window's coordinates.
struct DialPickerPlacement {
    QRectF rect;
    bool below = true;
    qreal maxHeight = 0;
};

/// The dial picker's card for a dial button at `button` in a window of `window` size, a list of
/// `entries` and a card content of `content` size (shrunk to the limits).
DialPickerPlacement placeDialPicker(const QRectF& button, const QSizeF& window, int entries, const QSizeF& content);

/// Opens the dial picker at `anchor` and completes with the chosen entry, or none when it was
/// dismissed.
QCoro::Task<std::optional<DialCode>> showDialPicker(QWidget* anchor, QList<DialCode> codes, DialCode current);

}  // namespace ostrel
