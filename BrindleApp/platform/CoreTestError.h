#pragma once
// Errors of the channel to a helper that answers one reply line per command.
#include "AppLocalization/LocalizedMessage.h"

#include <QString>

struct CoreTestError {
    enum class Kind { unavailable, rejected, invalidReply, commandTooLarge, timeout, stopped };
    Kind kind = Kind::stopped;
    QString detail; // for unavailable and rejected

    static CoreTestError unavailable(QString why) { return {Kind::unavailable, std::move(why)}; }
    static CoreTestError rejected(QString why) { return {Kind::rejected, std::move(why)}; }
    static CoreTestError invalidReply() { return {Kind::invalidReply, {}}; }
    static CoreTestError commandTooLarge() { return {Kind::commandTooLarge, {}}; }
    static CoreTestError timeout() { return {Kind::timeout, {}}; }
    static CoreTestError stopped() { return {Kind::stopped, {}}; }

    LocalizedMessage userText() const;
    friend bool operator==(const CoreTestError &, const CoreTestError &) = default;
};
