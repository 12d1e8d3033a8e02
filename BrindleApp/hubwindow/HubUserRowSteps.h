#pragma once
// The row edits that turn the user rows last drawn into the rows the user table publishes now:
// removed (old positions), inserted and changed (new positions). None when the users kept did
// not keep their relative order, or more than 256 rows come and go: the table reloads instead.
#include "BrindleApp/hublink/HubUserPage.h"

#include <QSet>

#include <optional>
#include <vector>

struct HubUserRowSteps {
    static constexpr qsizetype limit = 256;

    QSet<qsizetype> removed;
    QSet<qsizetype> inserted;
    QSet<qsizetype> changed;

    static std::optional<HubUserRowSteps> make(const std::vector<HubUser> &from, const std::vector<HubUser> &to);
    friend bool operator==(const HubUserRowSteps &, const HubUserRowSteps &) = default;
};
