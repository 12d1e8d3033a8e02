#pragma once
// Failures of running a helper program that are not the helper's answer: the launch, reading
// its output, or the caller cancelling before there was an answer.
#include "AppLocalization/LocalizedMessage.h"

struct HelperRunError {
    enum class Kind { launchFailed, readFailed, cancelled };
    Kind kind = Kind::launchFailed;
    int systemError = 0; // errno, for launchFailed and readFailed

    static HelperRunError launchFailed(int error) { return {Kind::launchFailed, error}; }
    static HelperRunError readFailed(int error) { return {Kind::readFailed, error}; }
    static HelperRunError cancelled() { return {Kind::cancelled, 0}; }

    LocalizedMessage userText() const;
    friend bool operator==(const HelperRunError &, const HelperRunError &) = default;
};
