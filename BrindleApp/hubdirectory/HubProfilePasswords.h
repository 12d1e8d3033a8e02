#pragma once
// The remembered hub passwords: the secrets in the desktop's keyring (one item per hub address and
// nickname), and in one private JSON file only which of them are remembered,
// { address: { nickname: true } }. A text in place of `true` is a password an earlier version kept
// in the file: it moves to the keyring at the first start that has one, and leaves the file only
// once the keyring holds it; a new password the keyring did not take replaces it all the same, so
// it leaves the file then too. `false` is an item a save or forget was asked for and has not
// ended: the record says so before the keyring is asked, such an item is never read or sent, and
// a start that finds one (the application quit or was killed meanwhile) removes it from the
// keyring and then from the record. Without a keyring nothing new is remembered. A file that
// could not be read is never written over during the run. Main thread only.
#include "BrindleApp/hubdirectory/HubPasswordStore.h"
#include "BrindleApp/hubs/SavedPasswordRead.h"

#include <QFuture>
#include <QHash>
#include <QSet>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

// How long the keyring is waited for (its calls have no time limit of their own). A save or forget
// not answered within `confirm` is reported to its caller as not confirmed, goes on, and its real
// outcome is told later: the item's next change starts only after it ended. A keyring call not
// answered within `cap` is given up: the item is removed from the record and from the keyring
// (a move given up only leaves the earlier version's password in the file, as when the keyring
// refuses it), and the item's next change may start; should the call answer after all, the item
// is removed once more unless a change of it began since it was given up.
struct KeyringWaits {
    std::chrono::milliseconds confirm{std::chrono::seconds(10)};
    std::chrono::milliseconds cap{std::chrono::seconds(60)};
};

class HubProfilePasswords : public HubPasswordStore {
public:
    static QString fileName() { return QStringLiteral("hub-passwords.json"); }
    // "Credentials/hub-passwords.json" in the application's data folder.
    static QString defaultPath();
    // The keyring item's name for a hub and nickname (an address holds no blank, so the last
    // " @ " always splits them).
    static QString itemName(const QString &address, const QString &nickname);

    explicit HubProfilePasswords(QString path, KeyringWaits waits = {});
    ~HubProfilePasswords() override;

    // Asks whether a keyring is there and then moves the passwords the file still holds into it.
    void start();
    // Both are done, no change of a password is under way or waiting, and no call given up is
    // still to answer.
    bool settled() const { return m_settled && m_turns.isEmpty() && m_unanswered == 0; }

    bool canRemember() const override { return m_keyring == Keyring::present; }
    bool remembers(const QString &address, const QString &nickname) const override;
    QCoro::Task<std::optional<QString>> password(QString address, QString nickname) override;
    // The same, telling a keyring that holds no such item from one that gave no answer.
    QCoro::Task<SavedPasswordRead> read(QString address, QString nickname);
    QCoro::Task<Result<Unit, QString>> save(QString password, QString address, QString nickname, Later later = {}) override;
    QCoro::Task<Result<Unit, QString>> forget(QString address, QString nickname, Later later = {}) override;
    void refused(const QString &address, const QString &nickname) override;
    void answered(const QString &address, const QString &nickname) override;
    std::optional<Word> word(const QString &address, const QString &nickname) const override;

    const std::optional<QString> &readFailure() const { return m_readFailure; }
    const QString &path() const { return m_path; }
    // How many passwords of an earlier version the file still holds.
    int waitingToMove() const;

private:
    enum class Keyring { unknown, present, absent };
    // A remembered password: in the keyring, or still in the file (`inFile`, kept in memory only
    // once `inDoubt`); `inDoubt` while a change of it has not ended, or a removal is still owed.
    struct Entry {
        std::optional<QString> inFile;
        bool inDoubt = false;
    };
    using Items = QHash<QString, QHash<QString, Entry>>;
    static Result<Items, QString> decode(const QByteArray &data);
    Result<Unit, QString> store(Items next);
    // The record without the item; a text an earlier version kept there stays when `keepOld`.
    Result<Unit, QString> storeWithout(const QString &address, const QString &nickname, bool keepOld = false);
    // The record names the item as in doubt.
    Result<Unit, QString> mark(const QString &address, const QString &nickname);
    // A new save or forget of the item is asked: what was said of the one before is old news.
    quint64 beginChange(const QString &item);
    // What change number `change` of the item came to, unless a newer one was asked since.
    void say(const QString &item, quint64 change, Word word);
    QCoro::Task<> moveIntoKeyring();
    QCoro::Task<Result<Unit, QString>> saveInTurn(QString password, QString address, QString nickname);
    QCoro::Task<Result<Unit, QString>> forgetInTurn(QString address, QString nickname);
    QCoro::Task<Result<Unit, QString>> drop(QString address, QString nickname);
    // The change's outcome, or `unconfirmed` once `confirm` has passed (the change goes on, and
    // `later` hears its outcome).
    struct Asked {
        QString item;
        quint64 change = 0;
        Word::Change kind = Word::Change::save;
        QString unconfirmed;
    };
    QCoro::Task<Result<Unit, QString>> confirmed(QCoro::Task<Result<Unit, QString>> change, Asked asked, Later later);
    // A keyring call of the item's change, begun by `call` (which is told when it is no longer
    // waited for); none when it was given up after `cap`.
    using Call = std::function<QCoro::Task<Result<Unit, QString>>(std::shared_ptr<const bool> abandoned)>;
    QCoro::Task<std::optional<Result<Unit, QString>>> answered(Call call, QString address, QString nickname);
    // A call given up has answered after all: what it did may be the item's last change.
    QCoro::Task<> afterLateAnswer(QString address, QString nickname, quint64 callsAtGiveUp, quint64 changeAtGiveUp);

    // Every change of one keyring item (the move, a save, a forget) takes its turn: each starts
    // once the one asked before it has ended, so the keyring and the file take them in the order
    // they were asked. The move leaves alone an item the user is changing.
    class Turn;
    // A change of the item has been asked and has not ended (asked by the user whenever the move
    // looks, since the move takes its own turn only after it looked).
    bool beingChanged(const QString &item) const { return m_turns.contains(item); }

    QString m_path;
    Items m_items;
    std::optional<QString> m_readFailure;
    KeyringWaits m_waits;
    Keyring m_keyring = Keyring::unknown;
    bool m_settled = false;
    QSet<QString> m_refused;
    // For each item with a change under way or waiting: the end of the last one asked, and how
    // many have not ended yet.
    struct Queue {
        QFuture<void> last;
        int open = 0;
    };
    QHash<QString, Queue> m_turns;
    // How many keyring calls each item's changes have begun, ever.
    QHash<QString, quint64> m_calls;
    // Keyring calls given up that have not answered yet.
    int m_unanswered = 0;
    // Forgets asked whose turn has not begun: the record names such an item as in doubt whatever
    // an earlier change of it stores meanwhile, and it is not remembered.
    QHash<QString, int> m_forgetting;
    // How many saves and forgets each item was asked for, ever, and what the newest came to.
    QHash<QString, quint64> m_changes;
    struct Said {
        quint64 change = 0;
        Word word;
    };
    QHash<QString, Said> m_words;
    // Tells running keyring calls that the store is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // The keyring calls under way: a store that goes sends none of them a further step, so a
    // change it left in doubt cannot land after the next store has settled the item.
    std::vector<std::weak_ptr<bool>> m_underWay;
};
