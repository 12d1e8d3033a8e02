/*
 * Turns an error's kind into the text shown to the user. Most kinds have a fixed sentence;
 * unavailable puts its payload into one, and rejected hands the payload to HubHelperText.
 * message() gives the form before localization, and errorDescription() renders it.
 */
#include "BrindleApp/hublink/HubError.h"

#include "AppLocalization/L10n.h"
#include "BrindleApp/hublink/HubHelperText.h"

LocalizedMessage HubError::message() const
{
    // Has no default label, so a compiler with switch warnings on can point out a newly added kind
    // that lacks a text here.
    switch (m_kind) {
    case Kind::unavailable:
        return ru("Подключение к хабу недоступно: {0}", m_payload);
    case Kind::rejected:
        return HubHelperText::message(m_payload);
    case Kind::invalidAddress:
        return ru("Введите имя хаба и порт, например dchub://hub.example.net:411. Путь, пароль и IPv6 в адресе не поддерживаются.");
    case Kind::unsupportedProtocol:
        return ru("Такой адрес не поддерживается. Подходят dchub://, nmdc://, nmdcs://, adc:// и adcs://.");
    // The 64 here and the 256 in the password text are written out, so they must be changed
    // together with maximumNicknameBytes and maximumPasswordBytes.
    case Kind::invalidNickname:
        return ru("Ник должен занимать от 1 до 64 байт UTF-8, без пробелов, управляющих символов и знаков $ | < >.");
    case Kind::invalidPassword:
        return ru("Пароль не должен превышать 256 байт UTF-8 или содержать управляющие символы и |.");
    case Kind::unsupportedEncoding:
        return ru("Ник, пароль или запрос нельзя передать в выбранной кодировке.");
    case Kind::invalidQuery:
        return ru("Введите запрос до 64 байт UTF-8, без управляющих символов и $ | ? / \\.");
    case Kind::invalidSize:
        return ru("Введите размер от 0 до 8 ТиБ обычным числом, например 1 или 1,5.");
    case Kind::fractionalByte:
        return ru("Размер должен соответствовать целому числу байт.");
    // Also reached when the resolver's own time limit runs out or HubEndpoint::make refuses a
    // port; the timeout kind below speaks of the helper instead.
    case Kind::resolutionFailed:
        return ru("Не удалось определить IPv4-адрес хаба.");
    case Kind::invalidReply:
        return ru("Некорректный ответ компонента подключения. Сеанс остановлен.");
    case Kind::busy:
        return ru("Дождитесь завершения текущей команды.");
    case Kind::stopped:
        return ru("Соединение с хабом остановлено.");
    case Kind::timeout:
        return ru("Компонент подключения не ответил вовремя. Сеанс остановлен.");
    case Kind::unsafeProfile:
        return ru("Не удалось создать или проверить отдельную папку сеанса хаба.");
    case Kind::launchFailed:
        return ru("Не удалось запустить компонент подключения.");
    // A SHA-256 digest has 256 bits and a base32 character holds 5, so 51.2 rounds up to 52
    // characters.
    case Kind::invalidKeyprint:
        return ru("Отпечаток сертификата пишется в адресе хаба с TLS так: nmdcs://hub.example.net:411/?kp=SHA256/ и 52 знака base32.");
    }
    // Reached for a value outside the enumerators; it repeats the invalidReply text.
    return ru("Некорректный ответ компонента подключения. Сеанс остановлен.");
}

QString HubError::errorDescription() const { return L10n::tr(message()); }
