/*
 * Builds errors from localizable reasons and turns errors back into user text. A reason is
 * translated when the error is made and stored as plain text, while the sentence around it is
 * chosen by kind in message and translated on each call to errorDescription.
 */
#include "QueueCore/DCFileListError.h"

#include "AppLocalization/L10n.h"

// L10n::tr yields a QString, so the inner call picks the header's overload, not this one.
DCFileListError DCFileListError::unreadable(const LocalizedMessage &reason) { return unreadable(L10n::tr(reason)); }
DCFileListError DCFileListError::invalidFormat(const LocalizedMessage &reason) { return invalidFormat(L10n::tr(reason)); }
DCFileListError DCFileListError::decompression(const LocalizedMessage &reason) { return decompression(L10n::tr(reason)); }
DCFileListError DCFileListError::limitExceeded(const LocalizedMessage &name) { return limitExceeded(L10n::tr(name)); }

LocalizedMessage DCFileListError::message() const
{
    switch (m_kind) {
    case Kind::unreadable:
        return ru("Не удалось прочитать список файлов: {0}", m_payload);
    case Kind::invalidFormat:
        return ru("Некорректный список файлов: {0}", m_payload);
    case Kind::decompression:
        return ru("Не удалось распаковать список файлов: {0}", m_payload);
    case Kind::limitExceeded:
        return ru("Список файлов превышает безопасный предел: {0}", m_payload);
    case Kind::forbiddenXML:
        return ru("DTD и пользовательские XML-сущности в списке файлов запрещены.");
    case Kind::cancelled:
        return ru("Открытие списка файлов отменено.");
    }
    // Reached only if m_kind holds none of the listed values.
    return {};
}

QString DCFileListError::errorDescription() const { return L10n::tr(message()); }
