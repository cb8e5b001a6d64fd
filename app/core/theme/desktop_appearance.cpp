#include "app/core/theme/desktop_appearance.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>

namespace ostrel {

namespace {

const QString kAppearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString kColorSchemeKey = QStringLiteral("color-scheme");
// Desktops without a colour scheme setting of the portal's own still publish their interface
// settings through it; this is the one that switches animations off.
const QString kInterfaceGroup = QStringLiteral("org.gnome.desktop.interface");
const QString kAnimationsKey = QStringLiteral("enable-animations");

/// The portal's Read wraps the value in one variant more than SettingChanged does (and older
/// portals in two): unwrap until a plain value remains.
QVariant unwrapped(QVariant value) {
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        const auto argument = value.value<QDBusArgument>();
        if (argument.currentType() == QDBusArgument::VariantType) {
            QDBusVariant inner;
            argument >> inner;
            return unwrapped(inner.variant());
        }
    }
    return value;
}

}  // namespace

DesktopAppearance::DesktopAppearance(const QDBusConnection& bus, std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent) {
    if (!bus.isConnected()) return;
    QDBusConnection connection = bus;
    connection.connect(QString::fromLatin1(portalService), QString::fromLatin1(portalPath),
                       QString::fromLatin1(settingsInterface), QStringLiteral("SettingChanged"), this,
                       SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    const auto readCall = [](const QString& group, const QString& key) {
        QDBusMessage read = QDBusMessage::createMethodCall(QString::fromLatin1(portalService), QString::fromLatin1(portalPath),
                                                           QString::fromLatin1(settingsInterface), QStringLiteral("Read"));
        read << group << key;
        return read;
    };
    // The colour scheme decides the first frame: wait for it (briefly). Animations can follow later.
    const QDBusMessage reply = connection.call(readCall(kAppearanceGroup, kColorSchemeKey), QDBus::Block,
                                               static_cast<int>(timeout.count()));
    // A missing portal or setting answers with an error: the default stands.
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        apply(kAppearanceGroup, kColorSchemeKey, unwrapped(reply.arguments().constFirst()));
    auto* animations = new QDBusPendingCallWatcher(connection.asyncCall(readCall(kInterfaceGroup, kAnimationsKey)), this);
    connect(animations, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusMessage answer = call->reply();
        if (answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty() &&
            apply(kInterfaceGroup, kAnimationsKey, unwrapped(answer.arguments().constFirst())))
            Q_EMIT changed();
    });
}

void DesktopAppearance::onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
    if (apply(group, key, unwrapped(value.variant()))) Q_EMIT changed();
}

bool DesktopAppearance::apply(const QString& group, const QString& key, const QVariant& value) {
    if (group == kAppearanceGroup && key == kColorSchemeKey) {
        // 0: no preference, 1: prefer dark, 2: prefer light.
        bool ok = false;
        const uint scheme = value.toUInt(&ok);
        const bool dark = ok && scheme == 1;
        if (dark == m_prefersDark) return false;
        m_prefersDark = dark;
        return true;
    }
    if (group == kInterfaceGroup && key == kAnimationsKey && value.userType() == QMetaType::Bool) {
        const bool reduced = !value.toBool();
        if (reduced == m_reducedMotion) return false;
        m_reducedMotion = reduced;
        return true;
    }
    return false;
}

const Provider<std::shared_ptr<DesktopAppearance>> desktopAppearanceProvider{
    QStringLiteral("desktopAppearanceProvider"),
    [](Ref&) { return std::make_shared<DesktopAppearance>(QDBusConnection::sessionBus()); }};

}  // namespace ostrel
