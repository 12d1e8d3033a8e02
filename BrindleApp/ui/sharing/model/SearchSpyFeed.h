#pragma once
// What the search spy and the sharing section read of the search responder: its short log of
// other users' searches and its counters for this run. The responder (or an adapter over it)
// implements it; it lives on the main thread and emits changed() after every change.
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

struct SeenSearch {
    int id = 0;
    QDateTime at;
    QString hub;
    std::optional<QString> nickname;
    QStringList terms;
    std::optional<QString> tth;
    bool isPassive = false;
    std::optional<int> answers; // none until the responder has answered the search
    friend bool operator==(const SeenSearch &, const SeenSearch &) = default;
};

struct SearchCounters {
    qint64 received = 0;
    qint64 answered = 0;
    qint64 receivedByRoot = 0;
    qint64 answeredByRoot = 0;
    qint64 refused = 0;
    friend bool operator==(const SearchCounters &, const SearchCounters &) = default;
};

class SearchSpyFeed : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Newest batch first, at most 500 entries.
    virtual QList<SeenSearch> seen() const = 0;
    virtual SearchCounters counters() const = 0;
    // Empties the log; the counters stay.
    virtual void clearSeen() = 0;

signals:
    void changed();
};
