#pragma once
// Where links from other programs go. The first can arrive before the interface exists (a click
// on a link starts the application), so the router holds up to 16 until the shell has set its
// hooks and calls ready(); from then on each link is delivered as it comes. A link is read only
// when it is delivered, so a held link that is too long is reported then.
#include "BrindleApp/links/MagnetLink.h"
#include "BrindleApp/search/center/SearchCenter.h"

#include <QString>
#include <QStringList>

#include <functional>

class LinkRouter {
public:
    static constexpr qsizetype maximumPending = 16;

    // Hooks; each does nothing until set.
    std::function<void(const QString &address)> showHub;
    std::function<void(const MagnetLink &link)> showMagnet;
    std::function<void(const QString &text)> report;

    // One link text, exactly as it came. Before ready(): held, or dropped without a word when 16
    // are held already.
    void open(const QString &text);
    // Delivers what was held, oldest first. Only the first call does anything.
    void ready();

    bool isReady() const { return m_ready; }

    // The search a magnet link opens: by its root over every connected hub, with the link kept as
    // the search's origin. It is not started: the user starts it from the search view. Fails
    // with the center's refusal when it already holds its most searches.
    static Result<std::shared_ptr<SearchDocument>, SearchCenter::Failure> searchDocument(const MagnetLink &link,
                                                                                      SearchCenter &center);
    const QStringList &pending() const { return m_pending; }

private:
    void deliver(const QString &text);

    QStringList m_pending;
    bool m_ready = false;
};
