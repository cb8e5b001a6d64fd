# Shared helpers for the project's targets.

# Headers every translation unit of a target pulls in; precompiled once per target.
set(OSTREL_PCH_HEADERS
  <QByteArray> <QDateTime> <QDir> <QFile> <QHash> <QList> <QMap> <QObject> <QPointer>
  <QString> <QStringList> <QTimer> <QUrl> <QVariant> <QNetworkAccessManager> <QNetworkReply>
  <QNetworkRequest> <functional> <memory> <optional> <vector>)

function(ostrel_use_pch target)
  target_precompile_headers(${target} PRIVATE ${OSTREL_PCH_HEADERS})
endfunction()
