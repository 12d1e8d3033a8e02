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
    // 1 to 128 UTF-8 bytes, with no control character, no blank or line break of any kind and
    // none of "$", "|", "<", ">", which would split or bend the protocol lines the name goes into.
    static bool followsNicknameRule(const QString &nickname);

    static HubError badNickname();

private:
    std::mutex m_lock;
    QHash<QString, QString> m_canonical;
    QSet<QString> m_accepted;
};
