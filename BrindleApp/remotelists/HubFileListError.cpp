#include "BrindleApp/remotelists/HubFileListError.h"

QString HubFileListError::errorDescription() const
{
    switch (m_kind) {
    case Kind::refused:
        return m_text;
    case Kind::busy:
        return L10n::tr(ru("Список уже запрашивается или хаб ещё обрабатывает предыдущий запрос. Повторите через "
                           "несколько секунд."));
    case Kind::sourceDisconnected:
        return L10n::tr(ru("Исходное подключение к хабу закрыто. Выполните поиск заново после подключения."));
    case Kind::noOffer:
        return L10n::tr(ru("Пользователь не ответил на запрос соединения. Он может быть недоступен или работать в "
                           "пассивном режиме."));
    case Kind::invalidOffer:
        return L10n::tr(ru("Хаб прислал неподходящий ответ на запрос списка."));
    }
    return {};
}
