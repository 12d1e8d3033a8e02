/*
 * Turns an error kind into the message shown to the user and into a name for log lines. The
 * message is a localizable value that errorDescription translates when it is called, while logName
 * is fixed English text that does not depend on the language.
 */
#include "BrindleApp/peers/PeerFileListError.h"

#include "AppLocalization/L10n.h"

LocalizedMessage PeerFileListError::message() const
{
    // The switch has no default, so a compiler can warn when a new kind gets no text. The return
    // after it serves only a value outside the enumerators.
    switch (m_kind) {
    // This is the one text with an argument: the queue position fills {0}.
    case Kind::queued: return ru("В очереди у источника: #{0}", m_position);
    case Kind::busy: return ru("Список файлов уже загружается.");
    case Kind::disallowedEndpoint: return ru("Адрес источника не разрешён для подключения.");
    case Kind::blockedAddress: return ru("Адрес источника в списке заблокированных.");
    case Kind::invalidNickname: return ru("Некорректное имя пользователя.");
    case Kind::unsupportedEncoding: return ru("Имя нельзя передать в выбранной кодировке.");
    case Kind::connectionFailed: return ru("Не удалось подключиться к источнику.");
    case Kind::unexpectedNickname: return ru("Источник сообщил другое имя пользователя.");
    case Kind::unsupportedPeer: return ru("Источник не поддерживает этот тип запроса.");
    case Kind::wrongDirection: return ru("Источник не согласился передать список.");
    case Kind::invalidHandshake: return ru("Некорректное приветствие источника.");
    case Kind::invalidResponse: return ru("Источник прислал неожиданный ответ на запрос списка.");
    case Kind::protocolLimitExceeded: return ru("Источник превысил допустимый размер служебных сообщений.");
    case Kind::listTooLarge: return ru("Список файлов источника больше допустимых 256 МБ.");
    case Kind::noSlots: return ru("У источника нет свободного слота.");
    case Kind::remoteError: return ru("Источник отказал в передаче.");
    case Kind::fileUnavailable: return ru("Запрошенный файл недоступен у источника.");
    case Kind::truncated: return ru("Источник прервал передачу списка.");
    case Kind::timeout: return ru("Истекло время получения списка файлов.");
    case Kind::cancelled: return ru("Получение списка файлов отменено.");
    case Kind::writeFailed: return ru("Не удалось записать полученные данные в файл.");
    }
    return ru("Источник отказал в передаче.");
}

QString PeerFileListError::errorDescription() const { return L10n::tr(message()); }

QString PeerFileListError::logName() const
{
    // The names are picked by the numeric value of the kind, so their order must match the enum
    // exactly: busy is 1 and reads names[1]. A kind added in the middle without its name here
    // would shift the later ones, and one added at the end would read past the array.
    static const char *const names[] = {
        "queued", "busy", "disallowedEndpoint", "blockedAddress", "invalidNickname", "unsupportedEncoding",
        "connectionFailed", "unexpectedNickname", "unsupportedPeer", "wrongDirection", "invalidHandshake",
        "invalidResponse", "protocolLimitExceeded", "listTooLarge", "noSlots", "remoteError", "fileUnavailable",
        "truncated", "timeout", "cancelled", "writeFailed",
    };
    const QString name = QString::fromLatin1(names[int(m_kind)]);
    if (m_kind == Kind::queued)
        return name + QLatin1Char('(') + QString::number(m_position) + QLatin1Char(')');
    return name;
}
