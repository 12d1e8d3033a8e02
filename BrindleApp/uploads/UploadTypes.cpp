/*
 * Maps each reason an upload can end to one Russian literal, passed through L10n::tr on every
 * call, so no translated text is kept here.
 */
#include "BrindleApp/uploads/UploadTypes.h"

#include "AppLocalization/L10n.h"

QString uploadErrorSummary(PeerUploadError error)
{
    // There is no default label, so a compiler that checks enum switches can warn when a new
    // enumerator has no text.
    switch (error) {
    case PeerUploadError::connectionFailed:
        return L10n::tr(ru("Соединение прервано"));
    case PeerUploadError::timeout:
        return L10n::tr(ru("Пир перестал принимать данные"));
    case PeerUploadError::unexpectedPeer:
        return L10n::tr(ru("Подключился другой пользователь"));
    case PeerUploadError::protocolError:
        return L10n::tr(ru("Ошибка протокола"));
    case PeerUploadError::cancelled:
        return L10n::tr(ru("Остановлено"));
    case PeerUploadError::fileChanged:
        return L10n::tr(ru("Файл изменился во время отдачи"));
    case PeerUploadError::gaveWay:
        return L10n::tr(ru("Место отдано другому пользователю"));
    }
    // Reached only by a value outside the enumerators; the caller then gets a null QString.
    return {};
}
