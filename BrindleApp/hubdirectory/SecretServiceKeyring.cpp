/*
 * Stores, reads and removes passwords in the desktop's Secret Service keyring over the D-Bus
 * session bus, as coroutines that report failure as text in a Result. Reading runs a QtKeychain
 * job, while writing and removing send their own D-Bus calls, check each reply for an error and
 * then wait for the prompt the keyring may name in it. Both ways agree on an item through the user
 * and server attributes of lookupAttributes; if these drifted from what QtKeychain reads by,
 * written passwords would not be found again. Writing and removing also look at the caller's
 * `abandoned` between steps, and must call registerTypes before they put their own types into a
 * message.
 */
#include "BrindleApp/hubdirectory/SecretServiceKeyring.h"

#include "BrindleApp/hubdirectory/SecretServicePrompt.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusPendingReply>
#include <QPointer>
#include <QTimer>

#include <QCoro/QCoroDBusPendingCall>
#include <QCoro/QCoroDBusPendingReply>
#include <QCoro/QCoroSignal>

#include <qt6keychain/keychain.h>

#include <limits>
#include <memory>

namespace secretservice {
// A secret as the keyring takes it: (session, parameters, value, content type).
struct SecretValue {
    QDBusObjectPath session;
    // Belongs to the session's encryption; write leaves it empty because it opens a plain session.
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

QDBusArgument &operator<<(QDBusArgument &argument, const SecretValue &secret)
{
    // The order of the fields inside the structure fixes its D-Bus signature, (oayays): object
    // path, two byte arrays, string. Swapping or adding a field changes the signature, and the
    // keyring would no longer recognise the call.
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

// Registration with qDBusRegisterMetaType needs both directions, though write only ever sends a
// secret. The order must mirror the operator above.
const QDBusArgument &operator>>(const QDBusArgument &argument, SecretValue &secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}
} // namespace secretservice

// The macro has to stand at global scope, so the namespace is closed first, and it must come
// before the first QVariant::fromValue of the type.
Q_DECLARE_METATYPE(secretservice::SecretValue)

namespace {

const QString secretsName = QStringLiteral("org.freedesktop.secrets");
const QString servicePath = QStringLiteral("/org/freedesktop/secrets");
const QString serviceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString defaultCollection = QStringLiteral("/org/freedesktop/secrets/aliases/default");
using Attributes = QMap<QString, QString>;
using Done = Result<Unit, QString>;

// A change the keyring was sent is acted on when the keyring gets to it, however late: the bus
// library's own default limit (25 s) would report as failed a change that still lands. The
// caller's waits are the only limits.
constexpr int noLimit = std::numeric_limits<int>::max();

// QtDBus cannot marshal a custom type it has not been told of, so this runs before such a value
// goes into a message. The static initialiser makes repeated calls free. removeOthers sends
// Attributes too and relies on write having called this.
void registerTypes()
{
    static const bool registered = [] {
        qDBusRegisterMetaType<secretservice::SecretValue>();
        qDBusRegisterMetaType<Attributes>();
        return true;
    }();
    (void)registered;
}

// What finds the item of `key`: the attributes QtKeychain reads by.
Attributes lookupAttributes(const QString &key)
{
    return {{QStringLiteral("user"), key}, {QStringLiteral("server"), SecretServiceKeyring::service()}};
}

// For methods of the service object itself; calls to a collection, an item or a session are built
// with that object's own path and interface.
QDBusMessage serviceCall(const QString &method)
{
    return QDBusMessage::createMethodCall(secretsName, servicePath, serviceInterface, method);
}

// Takes the message by value so that the coroutine owns it while suspended. A D-Bus error arrives
// as an ordinary returned message, so callers test errorReply before they touch the arguments.
QCoro::Task<QDBusMessage> ask(QDBusMessage call)
{
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call, noLimit);
    co_return co_await pending;
}

bool errorReply(const QDBusMessage &reply) { return reply.type() != QDBusMessage::ReplyMessage; }

QString failureText(const QDBusMessage &reply)
{
    // Some errors carry only a name; falling back to it still gives the caller a reason to show.
    return reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
}

// An empty `abandoned` counts as still waited for. The test is repeated after the waits, since the
// caller may give up while the coroutine is suspended. It stops further steps but does not recall
// a call already sent.
bool abandonedNow(const SecretServiceKeyring::Abandoned &abandoned) { return abandoned && *abandoned; }

QString abandonedText() { return QStringLiteral("no longer waited for"); }

// Accepts both forms a reply argument can take: a QDBusArgument still to be unpacked, or a list
// QtDBus has already converted. An argument of another type gives an empty list.
QList<QDBusObjectPath> pathsOf(const QVariant &argument)
{
    QList<QDBusObjectPath> paths;
    if (argument.canConvert<QDBusArgument>())
        argument.value<QDBusArgument>() >> paths;
    else
        paths = argument.value<QList<QDBusObjectPath>>();
    return paths;
}

// A prompt of "/" means none was needed.
QCoro::Task<bool> promptDone(const QDBusObjectPath &prompt)
{
    if (prompt.path().isEmpty() || prompt.path() == QStringLiteral("/"))
        co_return true;
    co_return co_await SecretServicePrompt::completed(prompt.path());
}

// Unlocks the objects (items or collections), asking the user through the keyring's own prompt.
QCoro::Task<Done> unlock(QList<QDBusObjectPath> objects)
{
    QDBusMessage call = serviceCall(QStringLiteral("Unlock"));
    call << QVariant::fromValue(objects);
    const QDBusMessage reply = co_await ask(call);
    if (errorReply(reply) || reply.arguments().size() < 2)
        co_return Done::failure(errorReply(reply) ? failureText(reply) : QStringLiteral("the keyring gave no answer to unlock"));
    // Argument 1 of the reply is the prompt's path. Success is reported only once that prompt has
    // completed, so a user who declines it gives the caller the locked failure.
    if (!co_await promptDone(reply.arguments().at(1).value<QDBusObjectPath>()))
        co_return Done::failure(QStringLiteral("the keyring is locked"));
    co_return Unit{};
}

struct JobDeleter {
    // The job is released after its `finished` signal, when its own code may still be on the
    // stack, so deletion is left to the event loop.
    void operator()(QKeychain::Job *job) const { job->deleteLater(); }
};

// Starts the job from the event loop, so the coroutine already waits for `finished` when an
// answer that needs no keyring at all comes straight out of start().
template <typename J>
QCoro::Task<std::unique_ptr<J, JobDeleter>> run(J *job, QString key)
{
    std::unique_ptr<J, JobDeleter> owned(job);
    // The unique_ptr owns the job. With QtKeychain's own deletion left on, the job would be
    // deleted a second time, and callers could not read its result after `finished`.
    job->setAutoDelete(false);
    // Without a usable keyring the job must fail instead of falling back to unencrypted storage.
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
    // Unlike the calls made through ask(), this one may time out, after 5 seconds: it only reads a
    // property, so no change can land late. A timeout makes the reply invalid, which counts as not
    // unlocked.
    QDBusPendingReply<QDBusVariant> locked = bus.asyncCall(ask, 5000);
    co_await locked;
    co_return locked.isValid() && locked.value().variant().toBool() == false;
}

// Removes the key's items other than `kept`, unlocked ones only; a failure is only logged.
QCoro::Task<> removeOthers(QString key, QDBusObjectPath kept)
{
    QDBusMessage search = serviceCall(QStringLiteral("SearchItems"));
    search << QVariant::fromValue(lookupAttributes(key));
    // A search that fails ends the clean-up quietly, because by then write has already settled on
    // success.
    const QDBusMessage found = co_await ask(search);
    if (errorReply(found) || found.arguments().isEmpty())
        co_return;
    for (const QDBusObjectPath &item : pathsOf(found.arguments().at(0))) {
        if (item == kept)
            continue;
        const QDBusMessage removed = co_await ask(QDBusMessage::createMethodCall(
            secretsName, item.path(), QStringLiteral("org.freedesktop.Secret.Item"), QStringLiteral("Delete")));
        if (errorReply(removed))
            qWarning("An older keyring item of a password was not removed: %s", qPrintable(failureText(removed)));
    }
}

} // namespace

QCoro::Task<bool> SecretServiceKeyring::available()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        co_return false;
    // Both questions go to the bus itself, not to the keyring, so asking does not start it. A
    // keyring that is not running still counts as available when the bus lists its name as one it
    // can start.
    QDBusPendingReply<bool> owned = bus.interface()->asyncCall(QStringLiteral("NameHasOwner"), secretsName);
    co_await owned;
    if (owned.isValid() && owned.value())
        co_return true;
    QDBusPendingReply<QStringList> startable = bus.interface()->asyncCall(QStringLiteral("ListActivatableNames"));
    co_await startable;
    co_return startable.isValid() && startable.value().contains(secretsName);
}

// Gives three distinct answers: a text when the password was read, an empty optional when an
// unlocked keyring holds none, and a failure when nothing can be said. Callers can therefore treat
// the empty optional as proof of absence, which a locked keyring never yields.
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

QCoro::Task<Result<Unit, QString>> SecretServiceKeyring::write(QString key, QString secret, Abandoned abandoned)
{
    registerTypes();
    QByteArray value = secret.toUtf8();
    secret.fill(QLatin1Char(' '));
    if (!QDBusConnection::sessionBus().isConnected()) {
        value.fill(' ');
        co_return Done::failure(QStringLiteral("no session bus"));
    }
    // Plain: the session bus is the user's own; the keyring stores the secret encrypted.
    QDBusMessage open = serviceCall(QStringLiteral("OpenSession"));
    // The inner QDBusVariant makes the argument travel as a D-Bus variant, as OpenSession
    // requires; a bare QString would be sent as a plain string and not match the method's
    // signature.
    open << QStringLiteral("plain") << QVariant::fromValue(QDBusVariant(QString()));
    const QDBusMessage opened = co_await ask(open);
    if (errorReply(opened) || opened.arguments().size() < 2 || abandonedNow(abandoned)) {
        value.fill(' ');
        co_return Done::failure(errorReply(opened) ? failureText(opened) : abandonedText());
    }
    const QDBusObjectPath session = opened.arguments().at(1).value<QDBusObjectPath>();

    Attributes attributes = lookupAttributes(key);
    // These two are stored with the item but not searched by. Lookups name only user and server,
    // so they also find items of the key whose type or schema differs.
    attributes.insert(QStringLiteral("type"), QStringLiteral("plaintext"));
    attributes.insert(QStringLiteral("xdg:schema"), QStringLiteral("org.qt.keychain"));
    QVariantMap properties;
    properties.insert(QStringLiteral("org.freedesktop.Secret.Item.Label"), service() + QStringLiteral(": ") + key);
    properties.insert(QStringLiteral("org.freedesktop.Secret.Item.Attributes"), QVariant::fromValue(attributes));
    QDBusMessage create = QDBusMessage::createMethodCall(secretsName, defaultCollection, QStringLiteral("org.freedesktop.Secret.Collection"),
                                                         QStringLiteral("CreateItem"));
    // The final `true` asks the keyring to replace an item with the same attributes instead of
    // adding a second one beside it.
    create << properties
           << QVariant::fromValue(secretservice::SecretValue{session, {}, value, QStringLiteral("text/plain")}) << true;
    // QByteArray copies on write, so blanking this one leaves the bytes inside `create` intact;
    // the loop may have to send them twice.
    value.fill(' ');
    std::optional<Done> outcome;
    // Runs at most twice. If attempt 0 meets a locked collection and the unlock succeeds,
    // `outcome` stays empty and attempt 1 sends the same call again; a second IsLocked then falls
    // to the general error branch and ends the loop. Results are recorded instead of returned, so
    // each path out of the loop reaches the release of the call and the closing of the session
    // below.
    for (int attempt = 0; !outcome; ++attempt) {
        const QDBusMessage created = co_await ask(create);
        // Tested before the reply itself, so giving up wins even over a successful creation: this
        // failure says that nobody waited, not that nothing was stored.
        if (abandonedNow(abandoned)) {
            outcome = Done::failure(abandonedText());
        } else if (errorReply(created) && created.errorName() == QStringLiteral("org.freedesktop.Secret.Error.IsLocked") && attempt == 0) {
            // The collection is locked: the keyring asks the user to unlock it, then once more.
            QDBusMessage alias = serviceCall(QStringLiteral("ReadAlias"));
            // Creation can address the alias path, but the unlock is given the path that the alias
            // currently stands for.
            alias << QStringLiteral("default");
            const QDBusMessage named = co_await ask(alias);
            if (errorReply(named) || named.arguments().isEmpty()) {
                outcome = Done::failure(errorReply(named) ? failureText(named) : QStringLiteral("no default collection"));
                continue;
            }
            QList<QDBusObjectPath> collection;
            collection.append(named.arguments().at(0).value<QDBusObjectPath>());
            const Done unlocked = co_await unlock(std::move(collection));
            if (!unlocked)
                outcome = unlocked;
            else if (abandonedNow(abandoned))
                outcome = Done::failure(abandonedText());
        } else if (errorReply(created) || created.arguments().size() < 2) {
            outcome = Done::failure(errorReply(created) ? failureText(created) : QStringLiteral("the keyring gave no item"));
        } else if (!co_await promptDone(created.arguments().at(1).value<QDBusObjectPath>())) {
            outcome = Done::failure(QStringLiteral("the keyring did not store the password"));
        } else {
            outcome = Done(Unit{});
            // An item of the key the keyring did not replace (one written with other attributes)
            // would still be read in place of the new one.
            if (!abandonedNow(abandoned))
                co_await removeOthers(key, created.arguments().at(0).value<QDBusObjectPath>());
        }
    }
    create = QDBusMessage(); // the copy of the secret the call held
    QDBusMessage close = QDBusMessage::createMethodCall(secretsName, session.path(), QStringLiteral("org.freedesktop.Secret.Session"),
                                                        QStringLiteral("Close"));
    // Sent without waiting for the answer, since the outcome is already settled and does not
    // depend on it.
    QDBusConnection::sessionBus().asyncCall(close, noLimit);
    co_return *outcome;
}

QCoro::Task<Result<Unit, QString>> SecretServiceKeyring::remove(QString key, Abandoned abandoned)
{
    registerTypes();
    if (!QDBusConnection::sessionBus().isConnected())
        co_return Done::failure(QStringLiteral("no session bus"));
    QDBusMessage search = serviceCall(QStringLiteral("SearchItems"));
    search << QVariant::fromValue(lookupAttributes(key));
    const QDBusMessage found = co_await ask(search);
    if (abandonedNow(abandoned))
        co_return Done::failure(abandonedText());
    if (errorReply(found) || found.arguments().size() < 2)
        co_return Done::failure(errorReply(found) ? failureText(found) : QStringLiteral("the keyring gave no answer to a search"));
    // The search answers with two lists, unlocked items first and locked ones second. With two
    // unlocked and one locked, the user is asked to unlock the one, and then all three are
    // deleted.
    QList<QDBusObjectPath> items = pathsOf(found.arguments().at(0));
    const QList<QDBusObjectPath> locked = pathsOf(found.arguments().at(1));
    if (!locked.isEmpty()) {
        // Unlocking comes before the first deletion, so a declined prompt leaves all the key's
        // items in place.
        if (const Done unlocked = co_await unlock(locked); !unlocked)
            co_return unlocked;
        if (abandonedNow(abandoned))
            co_return Done::failure(abandonedText());
        items += locked;
    }
    for (const QDBusObjectPath &item : items) {
        const QDBusMessage removed = co_await ask(QDBusMessage::createMethodCall(
            secretsName, item.path(), QStringLiteral("org.freedesktop.Secret.Item"), QStringLiteral("Delete")));
        // Giving up or failing here does not restore items deleted in earlier rounds; calling
        // remove again searches afresh and takes up what is left.
        if (abandonedNow(abandoned))
            co_return Done::failure(abandonedText());
        // Gone meanwhile counts as removed.
        if (errorReply(removed) && removed.errorName() == QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"))
            continue;
        if (errorReply(removed) || removed.arguments().isEmpty())
            co_return Done::failure(errorReply(removed) ? failureText(removed) : QStringLiteral("the keyring gave no answer to a removal"));
        // A deletion may itself need the user's consent, so the item counts as removed only when
        // its prompt has completed.
        if (!co_await promptDone(removed.arguments().at(0).value<QDBusObjectPath>()))
            co_return Done::failure(QStringLiteral("the keyring did not remove the password"));
    }
    // Also reached when the search found no items: removing a password that is not there is a
    // success.
    co_return Unit{};
}
