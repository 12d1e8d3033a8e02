#pragma once
// The row edits that turn the user rows last drawn into the rows the user table publishes now:
// removed (old positions), inserted and changed (new positions). None when the users kept did
// not keep their relative order (a new sort, or a user whose sort key moved past another), or
// when more than `limit` rows come and go: the table reloads all of its rows instead.
#include "BrindleApp/hublink/HubUserPage.h"

#include <QList>
#include <QSet>

#include <optional>

struct HubUserRowSteps {
    static constexpr qsizetype limit = 256;

    QSet<qsizetype> removed;
    QSet<qsizetype> inserted;
    QSet<qsizetype> changed;

    static std::optional<HubUserRowSteps> make(const QList<HubUser> &from, const QList<HubUser> &to);
    friend bool operator==(const HubUserRowSteps &, const HubUserRowSteps &) = default;
};
