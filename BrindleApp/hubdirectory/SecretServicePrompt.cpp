/*
 * Shows one keyring prompt and waits for the user to end it. completed subscribes to the bus
 * signal, calls Prompt, and then suspends until onCompleted has passed the bus signal on as ended.
 * A lambda records the outcome in locals, so a signal that beats the method's own reply is not
 * lost.
 */
#include "BrindleApp/hubdirectory/SecretServicePrompt.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QPointer>

#include <QCoro/QCoroDBusPendingCall>
#include <QCoro/QCoroSignal>

#include <limits>
#include <memory>

QCoro::Task<bool> SecretServicePrompt::completed(QString path)
{
    const QString service = QStringLiteral("org.freedesktop.secrets");
    const QString interface = QStringLiteral("org.freedesktop.Secret.Prompt");
    QDBusConnection bus = QDBusConnection::sessionBus();
    auto prompt = std::make_unique<SecretServicePrompt>();
    // Listening before asking: the answer may come at once.
    if (!bus.connect(service, path, interface, QStringLiteral("Completed"), prompt.get(),
                     SLOT(onCompleted(bool, QDBusVariant))))
        co_return false;
    bool dismissed = true;
    bool ended = false;
    QObject::connect(prompt.get(), &SecretServicePrompt::ended, prompt.get(), [&](bool d) {
        dismissed = d;
        ended = true;
    });
    QDBusMessage show = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Prompt"));
    show << QString(); // no window of ours to place the keyring's dialog over
    // libdbus takes the largest int as no timeout at all; the default would give up while the user
    // is still typing.
    const QDBusMessage shown = co_await bus.asyncCall(show, std::numeric_limits<int>::max());
    if (shown.type() == QDBusMessage::ErrorMessage) {
        bus.disconnect(service, path, interface, QStringLiteral("Completed"), prompt.get(), SLOT(onCompleted(bool, QDBusVariant)));
        co_return false;
    }
    // Awaiting the signal after it has already fired would never resume, so the flag decides
    // whether to wait.
    if (!ended)
        co_await qCoro(prompt.get(), &SecretServicePrompt::ended);
    bus.disconnect(service, path, interface, QStringLiteral("Completed"), prompt.get(), SLOT(onCompleted(bool, QDBusVariant)));
    co_return !dismissed;
}

void SecretServicePrompt::onCompleted(bool dismissed, const QDBusVariant &) { emit ended(dismissed); }
