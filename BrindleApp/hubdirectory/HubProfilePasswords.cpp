#include "BrindleApp/hubdirectory/HubProfilePasswords.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/hubdirectory/LocalCredentialFile.h"
#include "BrindleApp/hubdirectory/SecretServiceKeyring.h"
#include "BrindleApp/platform/LogCategories.h"
#include "BrindleApp/platform/XdgPaths.h"

#include <QDeadlineTimer>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>

#include <algorithm>
#include <functional>

KX_LOGGING_CATEGORY(lcHubPasswords, "HubPasswords")

namespace {
using Done = Result<Unit, QString>;

QString noKeyring() { return L10n::tr(ru("Связка ключей не отвечает, пароль не запомнен.")); }

QString wholeSeconds(std::chrono::milliseconds wait) { return QString::number((wait.count() + 999) / 1000); }

// A save given up: the record no longer names the password, and the keyring removed it, or will
// once it answers.
QString saveGivenUp(std::chrono::milliseconds cap, bool removed)
{
    return removed ? L10n::tr(ru("Связка ключей не ответила за {0} с: пароль не запомнен и удалён из неё.", wholeSeconds(cap)))
                   : L10n::tr(ru("Связка ключей не ответила за {0} с: пароль не запомнен. Из связки ключей он будет удалён, "
                                 "когда она ответит.",
                                 wholeSeconds(cap)));
}

// A change's or a keyring call's answer, kept whenever it comes.
struct Pending {
    Pending() { ended.start(); }
    std::optional<Done> answer;
    QPromise<void> ended;
    // Run when the answer comes after its waiter stopped waiting.
    std::function<void()> late;
};

QCoro::Task<> answerInto(QCoro::Task<Done> call, std::shared_ptr<Pending> into)
{
    into->answer = co_await std::move(call);
    into->ended.finish();
    if (into->late)
        into->late();
}

// Whether the answer came within `limit` on the steady clock (the event loop's timers may fire a
// little early).
QCoro::Task<bool> answeredWithin(std::shared_ptr<Pending> pending, std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline(limit);
    while (!pending->answer && !deadline.hasExpired()) {
        QFutureWatcher<void> watcher;
        watcher.setFuture(pending->ended.future());
        const std::chrono::milliseconds left(std::max<qint64>(deadline.remainingTime(), 1));
        co_await qCoro(&watcher, &QFutureWatcher<void>::finished, left);
    }
    co_return pending->answer.has_value();
}
} // namespace

// One change's turn at a keyring item, asked when made; it ends, letting the next change of the
// item start, when it goes (or when its coroutine is dropped).
class HubProfilePasswords::Turn {
public:
    Turn(HubProfilePasswords &owner, QString item) : m_owner(owner), m_alive(owner.m_alive), m_item(std::move(item))
    {
        m_done.start();
        Queue &queue = owner.m_turns[m_item];
        m_before = queue.last;
        queue.last = m_done.future();
        ++queue.open;
    }
    Q_DISABLE_COPY_MOVE(Turn)
    ~Turn()
    {
        m_done.finish();
        if (!*m_alive)
            return;
        if (const auto queue = m_owner.m_turns.find(m_item); queue != m_owner.m_turns.end() && --queue->open <= 0)
            m_owner.m_turns.erase(queue);
    }
    // Once every change of the item asked before this one has ended.
    QCoro::Task<> begun()
    {
        QFuture<void> before = m_before;
        co_await qCoro(before).waitForFinished();
    }

private:
    HubProfilePasswords &m_owner;
    const std::shared_ptr<bool> m_alive;
    const QString m_item;
    QPromise<void> m_done;
    QFuture<void> m_before;
};

QString HubProfilePasswords::defaultPath()
{
    return XdgPaths::appDataDir() + QStringLiteral("/Credentials/") + fileName();
}

QString HubProfilePasswords::itemName(const QString &address, const QString &nickname)
{
    return nickname + QStringLiteral(" @ ") + address;
}

HubProfilePasswords::HubProfilePasswords(QString path, KeyringWaits waits) : m_path(std::move(path)), m_waits(waits)
{
    if (const int removed = LocalCredentialFile::removeLeftovers(m_path))
        qCInfo(lcHubPasswords) << "Removed" << removed << "temporary files that an interrupted save left behind";
    const auto read = LocalCredentialFile::read(m_path);
    if (!read) {
        m_readFailure = read.error();
        return;
    }
    if (!read->has_value())
        return;
    auto decoded = decode(**read);
    if (decoded)
        m_items = std::move(*decoded);
    else
        m_readFailure = decoded.error();
}

HubProfilePasswords::~HubProfilePasswords()
{
    *m_alive = false;
    for (const auto &call : m_underWay)
        if (const auto abandoned = call.lock())
            *abandoned = true;
}

Result<HubProfilePasswords::Items, QString> HubProfilePasswords::decode(const QByteArray &data)
{
    using R = Result<Items, QString>;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError)
        return R::failure(error.errorString());
    const auto shape = R::failure(L10n::tr(ru("Файл паролей хабов не в ожидаемом виде.")));
    if (!doc.isObject())
        return shape;
    Items items;
    const QJsonObject root = doc.object();
    for (auto hub = root.begin(); hub != root.end(); ++hub) {
        if (!hub.value().isObject())
            return shape;
        QHash<QString, Entry> nicknames;
        const QJsonObject inner = hub.value().toObject();
        for (auto nick = inner.begin(); nick != inner.end(); ++nick) {
            // `true`: the password is in the keyring. A text: an earlier version's password, still
            // waiting to move; an empty one is what forgetting used to leave, so nothing.
            // `false`: a change of it was cut short, so the keyring may hold anything for it.
            if (nick.value().isBool()) {
                nicknames.insert(nick.key(), Entry{std::nullopt, !nick.value().toBool()});
            } else if (nick.value().isString()) {
                if (!nick.value().toString().isEmpty())
                    nicknames.insert(nick.key(), Entry{nick.value().toString()});
            } else {
                return shape;
            }
        }
        if (!nicknames.isEmpty())
            items.insert(hub.key(), nicknames);
    }
    return items;
}

Result<Unit, QString> HubProfilePasswords::store(Items next)
{
    if (m_readFailure)
        return Done::failure(*m_readFailure);
    for (auto hub = next.begin(); hub != next.end(); ++hub)
        for (auto nick = hub->begin(); nick != hub->end(); ++nick)
            if (m_forgetting.contains(itemName(hub.key(), nick.key())))
                nick->inDoubt = true;
    QJsonObject root;
    for (auto hub = next.cbegin(); hub != next.cend(); ++hub) {
        QJsonObject inner;
        for (auto nick = hub->cbegin(); nick != hub->cend(); ++nick)
            inner.insert(nick.key(), nick->inDoubt ? QJsonValue(false) : nick->inFile ? QJsonValue(*nick->inFile) : QJsonValue(true));
        if (!inner.isEmpty())
            root.insert(hub.key(), inner);
    }
    const auto written = LocalCredentialFile::write(QJsonDocument(root).toJson(QJsonDocument::Compact), m_path);
    if (!written)
        return written;
    m_items = std::move(next);
    return Unit{};
}

bool HubProfilePasswords::remembers(const QString &address, const QString &nickname) const
{
    const QString item = itemName(address, nickname);
    const auto hub = m_items.constFind(address);
    return hub != m_items.constEnd() && hub->contains(nickname) && !hub->value(nickname).inDoubt &&
           !m_forgetting.contains(item) && !m_refused.contains(item);
}

std::optional<HubPasswordStore::Word> HubProfilePasswords::word(const QString &address, const QString &nickname) const
{
    const auto said = m_words.constFind(itemName(address, nickname));
    if (said == m_words.constEnd())
        return std::nullopt;
    return said->word;
}

quint64 HubProfilePasswords::beginChange(const QString &item)
{
    const quint64 change = ++m_changes[item];
    if (m_words.remove(item))
        wordsChanged();
    return change;
}

void HubProfilePasswords::say(const QString &item, quint64 change, Word word)
{
    if (m_changes.value(item) != change)
        return;
    m_words.insert(item, Said{change, std::move(word)});
    wordsChanged();
}

Result<Unit, QString> HubProfilePasswords::mark(const QString &address, const QString &nickname)
{
    Items next = m_items;
    Entry &entry = next[address][nickname];
    entry.inDoubt = true;
    return store(std::move(next));
}

int HubProfilePasswords::waitingToMove() const
{
    int n = 0;
    for (const auto &hub : m_items)
        for (const Entry &entry : hub)
            n += entry.inFile && !entry.inDoubt ? 1 : 0;
    return n;
}

void HubProfilePasswords::refused(const QString &address, const QString &nickname)
{
    m_refused.insert(itemName(address, nickname));
}

void HubProfilePasswords::answered(const QString &address, const QString &nickname)
{
    m_refused.remove(itemName(address, nickname));
}

QCoro::Task<std::optional<QString>> HubProfilePasswords::password(QString address, QString nickname)
{
    SavedPasswordRead got = co_await read(std::move(address), std::move(nickname));
    co_return got.ok() ? std::move(got).value() : std::nullopt;
}

QCoro::Task<SavedPasswordRead> HubProfilePasswords::read(QString address, QString nickname)
{
    const auto hub = m_items.constFind(address);
    if (hub == m_items.constEnd() || !hub->contains(nickname) || hub->value(nickname).inDoubt ||
        m_forgetting.contains(itemName(address, nickname)))
        co_return SavedPasswordRead(std::optional<QString>());
    // Not moved yet (no keyring so far): the file's own text, as earlier versions used it.
    if (const Entry entry = hub->value(nickname); entry.inFile)
        co_return SavedPasswordRead(entry.inFile);
    const auto alive = m_alive;
    auto got = co_await SecretServiceKeyring::read(itemName(address, nickname));
    if (!*alive)
        co_return SavedPasswordRead::failure(QStringLiteral("the password store has gone"));
    if (!got) {
        qCInfo(lcHubPasswords).nospace() << "The keyring did not give the password of " << address << ": " << got.error();
        co_return SavedPasswordRead::failure(got.error());
    }
    if (!got.value())
        qCInfo(lcHubPasswords).nospace() << "The keyring holds no password of " << address;
    co_return SavedPasswordRead(std::move(got).value());
}

QCoro::Task<Result<Unit, QString>> HubProfilePasswords::save(QString password, QString address, QString nickname, Later later)
{
    // Refused before the keyring is asked: said where the save's outcome is shown all the same,
    // since the sheet that asked for it has gone.
    if (m_readFailure || !canRemember()) {
        const QString item = itemName(address, nickname);
        const QString why = m_readFailure ? *m_readFailure : noKeyring();
        say(item, beginChange(item), Word{Word::Change::save, why, true, true});
        co_return Done::failure(why);
    }
    Asked asked{itemName(address, nickname), 0, Word::Change::save,
                L10n::tr(ru("Связка ключей не подтвердила сохранение пароля за {0} с.", wholeSeconds(m_waits.confirm)))};
    asked.change = beginChange(asked.item);
    co_return co_await confirmed(saveInTurn(std::move(password), std::move(address), std::move(nickname)), std::move(asked),
                                 std::move(later));
}

QCoro::Task<Result<Unit, QString>> HubProfilePasswords::saveInTurn(QString password, QString address, QString nickname)
{
    const auto alive = m_alive;
    const QString item = itemName(address, nickname);
    // The user's password wins over the earlier version's one still in the file: the move leaves
    // the item alone from now on, and one it is writing right now is written over after it.
    Turn turn(*this, item);
    co_await turn.begun();
    if (!*alive)
        co_return Done::failure(noKeyring());
    // The record says the item is in doubt before the keyring is asked: a quit before it answers
    // leaves a mark the next start finishes, never a record naming a password it may not hold.
    const std::optional<Entry> before = m_items.value(address).contains(nickname)
                                            ? std::optional(m_items.value(address).value(nickname))
                                            : std::nullopt;
    if (const auto marked = mark(address, nickname); !marked) {
        password.fill(QLatin1Char(' '));
        co_return marked;
    }
    const auto written = co_await answered(
        [&](SecretServiceKeyring::Abandoned abandoned) { return SecretServiceKeyring::write(item, password, std::move(abandoned)); },
        address, nickname);
    password.fill(QLatin1Char(' '));
    if (!*alive)
        co_return Done::failure(noKeyring());
    if (!written) {
        // What the keyring holds for the item is not known: it goes. The removal reaches the
        // keyring after the write, which it still holds; the mark stays until it is confirmed.
        const auto removed = co_await answered(
            [&](SecretServiceKeyring::Abandoned abandoned) { return SecretServiceKeyring::remove(item, std::move(abandoned)); },
            address, nickname);
        if (!*alive)
            co_return Done::failure(noKeyring());
        if (removed && !*removed)
            co_return Done::failure(L10n::tr(ru("Связка ключей не удалила пароль: {0}", removed->error())));
        if (removed) {
            if (const auto dropped = storeWithout(address, nickname); !dropped)
                qCWarning(lcHubPasswords).nospace() << "The password file was not rewritten: " << dropped.error();
        }
        co_return Done::failure(saveGivenUp(m_waits.cap, removed.has_value()));
    }
    if (!*written) {
        qCInfo(lcHubPasswords).nospace() << "The keyring did not take the password of " << address << ": " << written->error();
        // The keyring kept what it held: a password remembered before stays so. The earlier
        // version's password the user replaced does not stay in the file either, and a removal
        // still owed stays owed.
        if (before && !before->inDoubt && !before->inFile) {
            Items next = m_items;
            next[address].insert(nickname, Entry{});
            if (const auto stored = store(std::move(next)); !stored)
                qCWarning(lcHubPasswords).nospace() << "The password file was not rewritten: " << stored.error();
        } else if (!before || !before->inDoubt) {
            if (const auto dropped = storeWithout(address, nickname); !dropped)
                qCWarning(lcHubPasswords).nospace() << "The password file was not rewritten: " << dropped.error();
        }
        co_return Done::failure(L10n::tr(ru("Связка ключей не приняла пароль: {0}", written->error())));
    }
    m_refused.remove(item);
    const bool known = before && !before->inDoubt;
    Items next = m_items;
    next[address].insert(nickname, Entry{});
    auto stored = store(std::move(next));
    // An item no record names would stay in the keyring for good: a new one goes again.
    if (!stored && !known)
        co_await answered(
            [&](SecretServiceKeyring::Abandoned abandoned) { return SecretServiceKeyring::remove(item, std::move(abandoned)); },
            address, nickname);
    co_return stored;
}

QCoro::Task<Result<Unit, QString>> HubProfilePasswords::forget(QString address, QString nickname, Later later)
{
    Asked asked{itemName(address, nickname), 0, Word::Change::forget,
                L10n::tr(ru("Связка ключей не подтвердила удаление пароля за {0} с.", wholeSeconds(m_waits.confirm)))};
    asked.change = beginChange(asked.item);
    // Forgotten at once: never read or sent again, and the record says so before the keyring
    // is asked, so a quit before it answers leaves the removal to the next start.
    ++m_forgetting[asked.item];
    if (const auto marked = mark(address, nickname); !marked)
        qCWarning(lcHubPasswords).nospace() << "The password file was not rewritten: " << marked.error();
    co_return co_await confirmed(forgetInTurn(std::move(address), std::move(nickname)), std::move(asked), std::move(later));
}

QCoro::Task<Result<Unit, QString>> HubProfilePasswords::forgetInTurn(QString address, QString nickname)
{
    // Forgetting wins over the move of an earlier version's password: the move leaves the item
    // alone from now on, and one it is writing right now is removed once it is written.
    const auto alive = m_alive;
    const QString item = itemName(address, nickname);
    Turn turn(*this, item);
    co_await turn.begun();
    if (!*alive)
        co_return Done::failure(noKeyring());
    // Every change asked before this one has ended, and what it stored is marked in doubt.
    if (const auto forgetting = m_forgetting.find(item); forgetting != m_forgetting.end() && --*forgetting <= 0)
        m_forgetting.erase(forgetting);
    co_return co_await drop(std::move(address), std::move(nickname));
}

QCoro::Task<Result<Unit, QString>> HubProfilePasswords::drop(QString address, QString nickname)
{
    const auto hub = m_items.constFind(address);
    const bool inKeyring = hub != m_items.constEnd() && hub->contains(nickname) && !hub->value(nickname).inFile;
    // From here the record names the item as in doubt until the keyring has removed it.
    if (const auto marked = mark(address, nickname); !marked)
        qCWarning(lcHubPasswords).nospace() << "The password file was not rewritten: " << marked.error();
    // The keyring's item goes first: a record without its item is harmless, an item nobody
    // knows of would stay behind for good.
    if (inKeyring || canRemember()) {
        const auto alive = m_alive;
        const QString item = itemName(address, nickname);
        const auto removed = co_await answered(
            [&](SecretServiceKeyring::Abandoned abandoned) { return SecretServiceKeyring::remove(item, std::move(abandoned)); },
            address, nickname);
        if (!*alive)
            co_return Done::failure(noKeyring());
        if (removed && !*removed && inKeyring)
            co_return Done::failure(L10n::tr(ru("Связка ключей не удалила пароль: {0}", removed->error())));
        // Given up: no longer remembered; the mark goes once the keyring's item has gone, in this
        // run when the keyring answers, else at the next start.
        if (!removed) {
            m_refused.remove(item);
            co_return Done::failure(L10n::tr(ru("Связка ключей не ответила за {0} с. Пароль больше не запомнен; из связки "
                                                "ключей он будет удалён, когда она ответит.",
                                                wholeSeconds(m_waits.cap))));
        }
    }
    m_refused.remove(itemName(address, nickname));
    co_return storeWithout(address, nickname);
}

Result<Unit, QString> HubProfilePasswords::storeWithout(const QString &address, const QString &nickname, bool keepOld)
{
    Items next = m_items;
    if (auto found = next.find(address); found != next.end()) {
        if (keepOld && found->value(nickname).inFile)
            return Unit{};
        found->remove(nickname);
        if (found->isEmpty())
            next.erase(found);
    }
    return store(std::move(next));
}

QCoro::Task<Result<Unit, QString>> HubProfilePasswords::confirmed(QCoro::Task<Result<Unit, QString>> change, Asked asked,
                                                                   Later later)
{
    const auto alive = m_alive;
    const auto pending = std::make_shared<Pending>();
    answerInto(std::move(change), pending);
    const auto wordOf = [kind = asked.kind](const Done &outcome, bool late) {
        QString done;
        if (kind == Word::Change::forget)
            done = L10n::tr(ru("Пароль забыт. Хаб спросит его при следующем подключении."));
        else
            done = late ? L10n::tr(ru("Связка ключей сохранила пароль, он запомнен."))
                        : L10n::tr(ru("Пароль запомнен в связке ключей."));
        return Word{kind, outcome ? done : outcome.error(), !outcome, late || !outcome};
    };
    if (co_await answeredWithin(pending, m_waits.confirm)) {
        if (*alive)
            say(asked.item, asked.change, wordOf(*pending->answer, false));
        co_return *pending->answer;
    }
    if (!*alive)
        co_return Done::failure(std::move(asked.unconfirmed));
    qCInfo(lcHubPasswords) << "A change of a remembered password is not confirmed yet";
    say(asked.item, asked.change, Word{asked.kind, asked.unconfirmed, true, true});
    // The caller hears the change's end where it heard that it was not confirmed.
    pending->late = [this, answer = pending.get(), later = std::move(later), alive, asked, wordOf] {
        qCInfo(lcHubPasswords) << "A change of a remembered password not confirmed in time has ended:"
                               << (answer->answer->ok() ? QStringLiteral("done") : answer->answer->error());
        if (!*alive)
            return;
        say(asked.item, asked.change, wordOf(*answer->answer, true));
        if (later)
            later(*answer->answer);
    };
    co_return Done::failure(std::move(asked.unconfirmed));
}

QCoro::Task<std::optional<Result<Unit, QString>>> HubProfilePasswords::answered(Call call, QString address, QString nickname)
{
    const QString item = itemName(address, nickname);
    ++m_calls[item];
    const auto alive = m_alive;
    const auto abandoned = std::make_shared<bool>(false);
    std::erase_if(m_underWay, [](const std::weak_ptr<bool> &call) { return call.expired(); });
    m_underWay.push_back(abandoned);
    const auto pending = std::make_shared<Pending>();
    answerInto(call(abandoned), pending);
    if (co_await answeredWithin(pending, m_waits.cap))
        co_return pending->answer;
    if (!*alive)
        co_return std::nullopt;
    qCWarning(lcHubPasswords).nospace() << "The keyring gave no answer for " << m_waits.cap.count()
                                        << " ms; the change of a password of " << address << " is given up";
    // The call takes no further step, so what the keyring is sent later reaches it after what it
    // already holds; but the step under way may still land, and be the item's last change.
    *abandoned = true;
    ++m_unanswered;
    pending->late = [this, alive, address, nickname, calls = m_calls.value(item), change = m_changes.value(item)] {
        if (!*alive)
            return;
        --m_unanswered;
        afterLateAnswer(address, nickname, calls, change);
    };
    co_return std::nullopt;
}

QCoro::Task<> HubProfilePasswords::afterLateAnswer(QString address, QString nickname, quint64 callsAtGiveUp, quint64 changeAtGiveUp)
{
    const auto alive = m_alive;
    const QString item = itemName(address, nickname);
    Turn turn(*this, item);
    co_await turn.begun();
    // A keyring call begun after the give-up reached the keyring after the late one: it decided
    // what the item holds.
    if (!*alive || m_calls.value(item) != callsAtGiveUp)
        co_return;
    qCInfo(lcHubPasswords).nospace() << "A keyring call given up has answered; the password of " << address << " goes";
    const auto removed = co_await answered(
        [&](SecretServiceKeyring::Abandoned abandoned) { return SecretServiceKeyring::remove(item, std::move(abandoned)); },
        address, nickname);
    if (!*alive)
        co_return;
    m_refused.remove(item);
    // Not removed: the mark stays, and the next start tries again.
    if (!removed || !*removed)
        co_return;
    if (const auto dropped = storeWithout(address, nickname, true); !dropped)
        qCWarning(lcHubPasswords).nospace() << "The password file was not rewritten: " << dropped.error();
    // What the user was last told of the item said it would be removed once the keyring answers.
    const auto said = m_words.constFind(item);
    if (said != m_words.constEnd() && said->change == changeAtGiveUp) {
        const bool saving = said->word.change == Word::Change::save;
        say(item, changeAtGiveUp,
            Word{said->word.change,
                 saving ? L10n::tr(ru("Связка ключей ответила и удалила пароль: он не запомнен."))
                        : L10n::tr(ru("Связка ключей ответила и удалила пароль. Хаб спросит его при следующем подключении.")),
                 saving, true});
    }
}

void HubProfilePasswords::start() { moveIntoKeyring(); }

QCoro::Task<> HubProfilePasswords::moveIntoKeyring()
{
    const auto alive = m_alive;
    const bool present = co_await SecretServiceKeyring::available();
    if (!*alive)
        co_return;
    m_keyring = present ? Keyring::present : Keyring::absent;
    qCInfo(lcHubPasswords) << (present ? "A keyring answers on the session bus" : "No keyring on the session bus")
                        << "; passwords waiting to move:" << waitingToMove();
    if (!m_readFailure) {
        // A change an earlier run asked for and did not see end (it quit or was killed first):
        // whatever the keyring holds for the item goes, then the mark. The item's word says so,
        // where the user looks at that hub's password: a password they saved may be the one lost.
        QList<std::pair<QString, QString>> doubtful;
        for (auto hub = m_items.cbegin(); hub != m_items.cend(); ++hub)
            for (auto nick = hub->cbegin(); nick != hub->cend(); ++nick)
                if (nick->inDoubt)
                    doubtful.append({hub.key(), nick.key()});
        for (const auto &[address, nickname] : doubtful) {
            const QString item = itemName(address, nickname);
            if (beingChanged(item))
                continue;
            // A change the user asks for meanwhile has words of its own.
            const quint64 change = m_changes.value(item);
            bool removed = false;
            if (present) {
                Turn turn(*this, item);
                const auto answer = co_await answered(
                    [&](SecretServiceKeyring::Abandoned abandoned) { return SecretServiceKeyring::remove(item, std::move(abandoned)); },
                    address, nickname);
                if (!*alive)
                    co_return;
                removed = answer && *answer;
                if (!removed) {
                    qCInfo(lcHubPasswords).nospace() << "A password of " << address << " a change left in doubt is not removed yet: "
                                                     << (answer ? answer->error() : QStringLiteral("no answer"));
                } else {
                    qCInfo(lcHubPasswords).nospace() << "A password of " << address << " a change left in doubt is removed";
                    if (m_items.value(address).value(nickname).inDoubt && !m_forgetting.contains(item)) {
                        if (const auto dropped = storeWithout(address, nickname); !dropped)
                            qCWarning(lcHubPasswords).nospace() << "The password file was not rewritten: " << dropped.error();
                    }
                }
            }
            say(item, change,
                Word{Word::Change::save,
                     removed ? L10n::tr(ru("Изменение сохранённого пароля не завершилось до выхода из программы: пароль удалён "
                                           "из связки ключей и больше не запомнен."))
                             : L10n::tr(ru("Изменение сохранённого пароля не завершилось до выхода из программы: пароль больше "
                                           "не запомнен; из связки ключей он будет удалён при одном из следующих запусков.")),
                     true, true});
        }
    }
    if (present && !m_readFailure) {
        // One at a time, each leaving the file only after the keyring confirmed it: a stop in
        // between leaves it in both, and the next start writes it once more.
        QList<std::pair<QString, QString>> waiting;
        for (auto hub = m_items.cbegin(); hub != m_items.cend(); ++hub)
            for (auto nick = hub->cbegin(); nick != hub->cend(); ++nick)
                if (nick->inFile && !nick->inDoubt)
                    waiting.append({hub.key(), nick.key()});
        for (const auto &[address, nickname] : waiting) {
            const QString item = itemName(address, nickname);
            const auto entry = m_items.value(address).value(nickname);
            if (!entry.inFile || entry.inDoubt || beingChanged(item))
                continue;
            // A save or forget of the item asked from now on waits for this write.
            Turn turn(*this, item);
            const auto written = co_await answered(
                [&](SecretServiceKeyring::Abandoned abandoned) {
                    return SecretServiceKeyring::write(item, *entry.inFile, std::move(abandoned));
                },
                address, nickname);
            if (!*alive)
                co_return;
            if (!written || !*written) {
                qCInfo(lcHubPasswords).nospace() << "A password of " << address << " stays in the file: "
                                                 << (written ? written->error() : QStringLiteral("no answer"));
                continue;
            }
            Items next = m_items;
            if (auto found = next.find(address); found != next.end() && found->contains(nickname))
                (*found)[nickname].inFile.reset();
            if (const auto stored = store(std::move(next)); !stored)
                qCWarning(lcHubPasswords).nospace() << "The password file was not rewritten: " << stored.error();
        }
    }
    m_settled = true;
}
