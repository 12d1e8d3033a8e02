/*
 * Maps each kind of verification failure to a localizable text, filling in `detail` where the text
 * has a place for it.
 */
#include "BrindleApp/foundation/TigerTreeVerificationError.h"

LocalizedMessage TigerTreeVerificationError::userText() const
{
    switch (kind) {
    case Kind::unavailable:
        return ru("Компонент проверки TTH недоступен: {0}", detail);
    case Kind::mismatch:
        return ru("TTH файла не совпадает: {0}.", detail);
    case Kind::busy:
        return ru("Проверка TTH уже выполняется.");
    case Kind::notARegularFile:
        return ru("Проверять можно только обычный файл.");
    case Kind::symlink:
        return ru("Файл является символической ссылкой.");
    // The caller's own number is at fault here, as verify answers this for a negative size; the
    // three cases below concern the file.
    case Kind::invalidSize:
        return ru("Некорректный ожидаемый размер.");
    case Kind::sizeMismatch:
        return ru("Размер файла не совпадает с ожидаемым.");
    case Kind::truncated:
        return ru("Файл короче ожидаемого размера.");
    case Kind::extraData:
        return ru("Файл длиннее ожидаемого размера.");
    case Kind::readFailed:
        return ru("Не удалось прочитать файл.");
    case Kind::cancelled:
        return ru("Проверка TTH отменена.");
    case Kind::helperFailed:
        return ru("Компонент проверки TTH завершился с ошибкой.");
    // An invalid reply shares the closing text with any value outside the enum, so the function
    // returns a text on every path.
    case Kind::invalidReply:
        break;
    }
    return ru("Некорректный ответ компонента проверки TTH.");
}
