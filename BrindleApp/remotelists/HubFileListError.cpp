/*
 * Turns the hub helper's failure texts into error kinds and the kinds into user texts.
 */
#include "BrindleApp/remotelists/HubFileListError.h"

// Only a refusal carries its own text; the other kinds have fixed ones.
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

HubFileListError HubFileListError::peerFailure(const std::optional<QString> &text)
{
    // The texts are compared whole, so a change of wording in the helper would drop that case to
    // the plain refusal at the end. A missing text counts as no answer.
    if (!text || *text == QLatin1String("The source did not provide a reachable endpoint within fifteen seconds"))
        return Kind::noOffer;
    if (*text == QLatin1String("The hub connection ended before the source replied"))
        return Kind::sourceDisconnected;
    // No kind exists for this case, so it becomes a refusal with a translated text.
    if (*text == QLatin1String("The source offered an unencrypted connection, and TLS is required"))
        return refused(L10n::tr(ru("Пользователь предложил соединение без шифрования, но требуется TLS.")));
    // An unknown text reaches the user unchanged.
    return refused(*text);
}
