/*
 * Builds snapshot errors and their texts: message() picks a sentence by kind and places the
 * payload at {0}, and errorDescription() translates it.
 */
#include "QueueCore/QueueSnapshotError.h"

#include "AppLocalization/L10n.h"

// These three overloads translate the detail immediately, so it keeps the language in use at
// creation, while the sentence around it is translated at each errorDescription() call.
QueueSnapshotError QueueSnapshotError::unreadable(const LocalizedMessage &d) { return unreadable(L10n::tr(d)); }
QueueSnapshotError QueueSnapshotError::invalidFormat(const LocalizedMessage &d) { return invalidFormat(L10n::tr(d)); }
QueueSnapshotError QueueSnapshotError::limitExceeded(const LocalizedMessage &d) { return limitExceeded(L10n::tr(d)); }

LocalizedMessage QueueSnapshotError::message() const
{
    switch (m_kind) {
    case Kind::unreadable:
        return ru("Не удалось прочитать снимок очереди: {0}", m_payload);
    case Kind::invalidFormat:
        return ru("Некорректный снимок очереди: {0}", m_payload);
    case Kind::invalidPriority:
        return ru("Неизвестный приоритет «{0}». Допустимы значения от 0 до 5.", m_payload);
    case Kind::duplicateTarget:
        return ru("В снимке повторяется путь назначения: {0}", m_payload);
    case Kind::limitExceeded:
        return ru("Снимок превышает безопасный предел: {0}", m_payload);
    case Kind::forbiddenXML:
        // This kind and cancelled have fixed sentences and ignore the payload.
        return ru("DTD и пользовательские XML-сущности запрещены.");
    case Kind::cancelled:
        return ru("Чтение снимка отменено.");
    }
    return {};
}

QString QueueSnapshotError::errorDescription() const { return L10n::tr(message()); }
