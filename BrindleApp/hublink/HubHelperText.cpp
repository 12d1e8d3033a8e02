#include "BrindleApp/hublink/HubHelperText.h"

#include "AppLocalization/L10n.h"

#include <QHash>

namespace {

// Built once for the process and only read afterwards. The values stay messages, so every
// lookup follows the interface language in force when the text is shown.
const QHash<QString, LocalizedMessage> &table()
{
    static const QHash<QString, LocalizedMessage> russian = [] {
        QHash<QString, LocalizedMessage> t;
        const auto add = [&t](const char *english, LocalizedMessage text) {
            t.insert(QString::fromUtf8(english), std::move(text));
        };
        // Status texts.
        add("Ready for an explicit connection", ru("Готов к подключению"));
        add("Connecting to the selected hub", ru("Подключение к хабу…"));
        add("Waiting for hub authentication", ru("Хаб проверяет пароль…"));
        add("The hub requires a password", ru("Хаб просит пароль"));
        add("Connected; read-only search is available", ru("Подключён"));
        add("Collecting search results", ru("Идёт поиск…"));
        add("Search collection finished", ru("Поиск завершён"));
        add("Disconnected by request", ru("Отключён"));
        add("Connection to the selected hub failed", ru("Не удалось подключиться к хабу"));
        add("The hub closed the connection", ru("Хаб закрыл соединение"));
        add("Hub connection ended", ru("Соединение с хабом прервалось"));
        add("Hub receive failed", ru("Соединение с хабом прервалось"));
        add("Hub send failed", ru("Соединение с хабом прервалось"));
        add("Hub handshake timed out", ru("Хаб не ответил вовремя"));
        add("The hub's password was not given in time", ru("Пароль не был введён вовремя"));
        add("The hub rejected the password", ru("Хаб не принял пароль"));
        add("The hub rejected the nickname", ru("Хаб не принял ник: он занят или запрещён"));
        add("The hub is full", ru("Хаб переполнен"));
        add("The hub redirected to another address", ru("Хаб переадресует на другой адрес"));
        add("The hub moved this session to another hub", ru("Хаб переадресует на другой адрес"));
        add("The hub banned this client", ru("Хаб заблокировал этот ник"));
        add("Wait for the command interval", ru("Подождите интервал между командами хаба"));
        add("A hub command may not send a handshake command", ru("Эта команда хаба подменяет рукопожатие, клиент её не отправит"));
        add("A hub command sends one to eight lines", ru("Команда хаба должна быть от одной до восьми строк"));
        add("Invalid command text", ru("Некорректный текст команды хаба"));
        add("Unexpected repeated hub handshake", ru("Хаб нарушил протокол"));
        add("Unexpected hub password request", ru("Хаб нарушил протокол"));
        add("Unexpected hub login confirmation", ru("Хаб нарушил протокол"));
        add("Invalid hub lock", ru("Хаб нарушил протокол"));
        add("Hub command exceeded the receive limit", ru("Хаб прислал слишком длинную команду"));
        add("Compressed hub streams are not supported by this read-only browser", ru("Хаб сжимает поток, а это пока не поддерживается"));
        // Refusals of single commands.
        add("No such user on this hub", ru("Пользователь сейчас отсутствует на этом хабе."));
        return t;
    }();
    return russian;
}

} // namespace

bool HubHelperText::isKnown(const QString &helperText) { return table().contains(helperText); }

LocalizedMessage HubHelperText::message(const QString &helperText)
{
    const auto it = table().constFind(helperText);
    if (it != table().constEnd())
        return *it;
    // A key of only a placeholder renders the argument untouched, whatever the tables hold.
    return LocalizedMessage(QStringLiteral("{0}"), {helperText});
}

QString HubHelperText::display(const QString &helperText) { return L10n::tr(message(helperText)); }

std::optional<QString> HubHelperText::redirectReason(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    static const char *const generic[] = {"The hub redirected to another address",
                                          "The hub moved this session to another hub", "The hub closed the connection"};
    for (const char *g : generic) {
        const QString english = QString::fromUtf8(g);
        const QString shown = display(english);
        if (trimmed == english || trimmed == shown || trimmed == shown + QLatin1Char('.'))
            return std::nullopt;
    }
    return trimmed;
}
