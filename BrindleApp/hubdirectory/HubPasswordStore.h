#pragma once
// Remembered hub passwords, by canonical hub address and exact nickname. Whether a password is
// remembered is known at once; the password itself comes from the desktop's keyring, later.
#include "BrindleApp/platform/Result.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <vector>

class HubPasswordStore {
public:
    virtual ~HubPasswordStore() = default;
    // Whether a password can be remembered now: a keyring answers on the session bus.
    virtual bool canRemember() const = 0;
    // Whether a password is remembered for the hub and nickname, and not refused by the hub since.
    virtual bool remembers(const QString &address, const QString &nickname) const = 0;
    // The remembered password; none when there is none or the keyring did not give it (an error,
    // a locked keyring, a dismissed prompt).
    virtual QCoro::Task<std::optional<QString>> password(QString address, QString nickname) = 0;
    // Told a change's real outcome (the error a user text) when its first answer was that it is not
    // confirmed yet: it landed, or was given up and undone.
    using Later = std::function<void(const Result<Unit, QString> &outcome)>;
    // Done only once the keyring holds the password. The error is a user text; a keyring slow to
    // answer fails it as not confirmed, and the change goes on in its turn: `later` hears how it ended.
    virtual QCoro::Task<Result<Unit, QString>> save(QString password, QString address, QString nickname, Later later = {}) = 0;
    // Removes the keyring's item and the record. The error is a user text, as for `save`.
    virtual QCoro::Task<Result<Unit, QString>> forget(QString address, QString nickname, Later later = {}) = 0;
    // The hub refused the remembered password: it is not used again until the user answers.
    virtual void refused(const QString &address, const QString &nickname) = 0;
    // The user typed a password for the hub and nickname.
    virtual void answered(const QString &address, const QString &nickname) = 0;

    // What the newest save or forget of a remembered password has come to so far, in the user's
    // words: `news` when the user has not seen it where the change was asked (a problem, or an
    // outcome that came after the change was reported as not confirmed).
    struct Word {
        enum class Change { save, forget };
        Change change = Change::save;
        QString text;
        bool problem = false;
        bool news = false;
    };
    virtual std::optional<Word> word(const QString &address, const QString &nickname) const
    {
        (void)address;
        (void)nickname;
        return std::nullopt;
    }
    // `changed` runs whenever a word changes, for as long as `context` lives.
    void watchWords(QObject *context, std::function<void()> changed) { m_watchers.push_back({context, std::move(changed)}); }

protected:
    void wordsChanged()
    {
        std::erase_if(m_watchers, [](const Watcher &w) { return !w.context; });
        const auto watchers = m_watchers;
        for (const Watcher &w : watchers)
            if (w.context)
                w.changed();
    }

private:
    struct Watcher {
        QPointer<QObject> context;
        std::function<void()> changed;
    };
    std::vector<Watcher> m_watchers;
};
