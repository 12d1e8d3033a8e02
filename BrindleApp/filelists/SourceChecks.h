#pragma once
// The checks every stored source passes before it is used on a live connection: a valid hub
// address in its canonical form, and an acceptable nickname. Answers are remembered (up to a
// bound) because a large queue asks about the same few hubs and people again and again.
#include "BrindleApp/hublink/HubError.h"
#include "BrindleApp/platform/Result.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <mutex>

class SourceChecks {
public:
    static constexpr qsizetype rememberedLimit = 20'000;
    static constexpr qsizetype nicknameBytes = 128;

    static SourceChecks &shared();

    Result<QString, HubError> canonical(const QString &address);
    Result<QString, HubError> accept(const QString &nickname);

    static HubError badNickname();

private:
    std::mutex m_lock;
    QHash<QString, QString> m_canonical;
    QSet<QString> m_accepted;
};
