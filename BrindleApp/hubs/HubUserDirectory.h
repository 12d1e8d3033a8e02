#pragma once
// The mirror of one hub's users, brought up to date with the helper's pages of changes. A value.
#include "BrindleApp/hublink/HubUserPage.h"

#include <QHash>
#include <QStringList>

struct HubUserDirectory {
    // What one or more applied pages changed.
    struct Delta {
        QStringList arrived;
        QStringList departed;
        bool changed = false; // arrivals, departures, updated records or a reset
        friend bool operator==(const Delta &, const Delta &) = default;
    };

    QHash<QString, HubUser> users;
    qint64 revision = 0; // the `next` of the last applied page
    qint64 skip = 0;     // the `skip` of the last applied page, sent with the next request
    double totalShare = 0;
    qint64 operators = 0;

    // Folds a validated page in.
    Delta apply(const HubUserPage &page);
};
