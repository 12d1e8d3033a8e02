#include "BrindleApp/hubdirectory/SecretServiceKeyring.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusPendingReply>
#include <QPointer>
#include <QTimer>

#include <QCoro/QCoroDBusPendingReply>
#include <QCoro/QCoroSignal>

#include <qt6keychain/keychain.h>

#include <memory>

namespace {

const QString secretsName = QStringLiteral("org.freedesktop.secrets");

struct JobDeleter {
    void operator()(QKeychain::Job *job) const { job->deleteLater(); }
};

// Starts the job from the event loop, so the coroutine already waits for `finished` when an
// answer that needs no keyring at all comes straight out of start().
template <typename J>
QCoro::Task<std::unique_ptr<J, JobDeleter>> run(J *job, QString key)
{
    std::unique_ptr<J, JobDeleter> owned(job);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    QTimer::singleShot(0, job, [job] { job->start(); });
    co_await qCoro(static_cast<QKeychain::Job *>(job), &QKeychain::Job::finished);
    co_return owned;
}

QString failureText(const QKeychain::Job &job)
{
    return job.errorString().isEmpty() ? QStringLiteral("keyring error %1").arg(int(job.error())) : job.errorString();
}

// Whether the keyring's default collection answers that it is unlocked; a locked, missing or
// silent one is not.
QCoro::Task<bool> defaultCollectionUnlocked()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return false;
    QDBusMessage ask = QDBusMessage::createMethodCall(secretsName, QStringLiteral("/org/freedesktop/secrets/aliases/default"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    ask << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    QDBusPendingReply<QDBusVariant> locked = bus.asyncCall(ask, 5000);
    co_await locked;
    co_return locked.isValid() && locked.value().variant().toBool() == false;
}

} // namespace

QCoro::Task<bool> SecretServiceKeyring::available()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        co_return false;
    QDBusPendingReply<bool> owned = bus.interface()->asyncCall(QStringLiteral("NameHasOwner"), secretsName);
    co_await owned;
    if (owned.isValid() && owned.value())
        co_return true;
    QDBusPendingReply<QStringList> startable = bus.interface()->asyncCall(QStringLiteral("ListActivatableNames"));
    co_await startable;
    co_return startable.isValid() && startable.value().contains(secretsName);
}

QCoro::Task<Result<std::optional<QString>, QString>> SecretServiceKeyring::read(QString key)
{
    using R = Result<std::optional<QString>, QString>;
    const auto job = co_await run(new QKeychain::ReadPasswordJob(service()), std::move(key));
    if (job->error() == QKeychain::EntryNotFound) {
        // A locked keyring answers a read as if it held nothing: only an unlocked one proves
        // that no such password is kept.
        if (co_await defaultCollectionUnlocked())
            co_return R(std::optional<QString>());
        co_return R::failure(QStringLiteral("the keyring is locked"));
    }
    if (job->error() != QKeychain::NoError)
        co_return R::failure(failureText(*job));
    co_return R(std::optional(job->textData()));
}

QCoro::Task<Result<Unit, QString>> SecretServiceKeyring::write(QString key, QString secret)
{
    using R = Result<Unit, QString>;
    auto *writer = new QKeychain::WritePasswordJob(service());
    writer->setTextData(secret);
    secret.fill(QLatin1Char(' '));
    const auto job = co_await run(writer, std::move(key));
    if (job->error() != QKeychain::NoError)
        co_return R::failure(failureText(*job));
    co_return Unit{};
}

QCoro::Task<Result<Unit, QString>> SecretServiceKeyring::remove(QString key)
{
    using R = Result<Unit, QString>;
    const auto job = co_await run(new QKeychain::DeletePasswordJob(service()), std::move(key));
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        co_return R::failure(failureText(*job));
    co_return Unit{};
}
