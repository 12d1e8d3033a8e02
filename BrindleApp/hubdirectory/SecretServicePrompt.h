#pragma once
// A prompt the keyring hands back when it needs the user (to unlock a collection, to confirm a
// change): shown by the keyring itself once asked, and ended by its `Completed` signal.
#include <QDBusVariant>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

class SecretServicePrompt : public QObject {
    Q_OBJECT
public:
    // Whether the prompt at `path` was completed; false when it was dismissed or could not be shown.
    // No time limit of its own: the user may take as long as the caller waits.
    static QCoro::Task<bool> completed(QString path);

signals:
    void ended(bool dismissed);

private slots:
    void onCompleted(bool dismissed, const QDBusVariant &result);
};
