#pragma once
// How a public hub list body is obtained: an asynchronous loader from a URL to the bytes, with a
// cancel handle the caller may pull while the transfer runs.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <memory>

struct PublicHubListFailure {
    QString text;           // the user text
    bool cancelled = false; // dropped silently
};

// Pulled by the caller to abandon a transfer; the loader installs what stops it.
struct PublicHubListCancel {
    bool cancelled = false;
    std::function<void()> onCancel;
    // The stop may resume the awaiting coroutine at once, which can release this object: the
    // hook is moved out first and nothing here is touched after it ran.
    void cancel()
    {
        cancelled = true;
        auto stop = std::move(onCancel);
        onCancel = nullptr;
        if (stop)
            stop();
    }
};

struct PublicHubListFetchResult {
    std::optional<QByteArray> body;
    PublicHubListFailure failure;
};

using PublicHubListFetch =
    std::function<QCoro::Task<PublicHubListFetchResult>(QUrl url, std::shared_ptr<PublicHubListCancel> cancel)>;
