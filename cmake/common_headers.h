// Headers nearly every translation unit of the project pulls in, precompiled once per target:
// parsing Qt, QCoro and nlohmann/json again in every unity batch was most of a cold build
// (bench/README.md). Only third-party headers belong here: CMake marks the precompiled header a
// system header, which would silence the warnings of any project header in it.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QList>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>
