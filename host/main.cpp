#include "app/framework/channels/method_channel.h"
#include "app/main/app_entry.h"
#include "host/channels/host_channels.h"
#include "host/main_window.h"

#include <QApplication>
#include <QDebug>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ostrel"));
    QApplication::setApplicationVersion(QStringLiteral(OSTREL_VERSION));

    ostrel::MethodChannelBus bus;
    ostrel::host::MainWindow window;
    const auto channels = ostrel::host::registerHostChannels(bus, window);
    ostrel::runApp(window.engineView(), &bus);
    window.show();
    qInfo().noquote() << "[ostrel] started" << QApplication::applicationVersion();
    return application.exec();
}
