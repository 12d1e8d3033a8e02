#pragma once
// A certificate the user confirmed for one hub address: its keyprint text and the moment of the
// confirmation.
#include <QDateTime>
#include <QString>

struct HubPin {
    QString keyprint; // "SHA256/" and 52 Base32 characters
    QDateTime confirmed;

    friend bool operator==(const HubPin &, const HubPin &) = default;
};
