/*
 * Turns a refusal into text for the user: `message` picks a Russian template by the error's kind,
 * and `errorDescription` passes it through the localization. The text is built on request, so the
 * error itself stores just its kind and, for an illegal transition, two words.
 */
#include "BrindleApp/downloads/SingleDownloadError.h"

#include "AppLocalization/L10n.h"

LocalizedMessage SingleDownloadError::message() const
{
    // There is no default case, so the compiler's switch warning can point out a new `Kind`;
    // without its own case it would reach the end and give an empty message. `invalidTransition`
    // is the one kind with arguments: `m_from` fills {0} and `m_via` fills {1}.
    switch (m_kind) {
    case Kind::invalidTransition: return ru("Недопустимый переход {0} → {1}.", m_from, m_via);
    case Kind::invalidTTH: return ru("Некорректный TTH файла.");
    case Kind::missingTTH: return ru("У записи нет TTH; загрузка без полной проверки Tiger Tree невозможна.");
    case Kind::invalidSize: return ru("Некорректный размер файла.");
    case Kind::sizeExceedsPolicy: return ru("Размер файла превышает допустимый лимит загрузки.");
    case Kind::notAFile: return ru("Выбрана папка, а не файл.");
    case Kind::incompleteEntry: return ru("Запись помечена как неполная.");
    case Kind::unknownNode: return ru("Запись не найдена в списке файлов.");
    case Kind::invalidFileName: return ru("Недопустимое имя файла назначения.");
    // Also the answer for a path that exists but is not a folder.
    case Kind::destinationNotDirectory: return ru("Папка назначения не существует.");
    case Kind::destinationIsSymlink: return ru("Папка назначения является символической ссылкой.");
    case Kind::destinationCollision:
        return ru("Файл с таким именем уже существует; существующие файлы не перезаписываются.");
    case Kind::partialCollision: return ru("Частичный файл этой загрузки уже существует.");
    case Kind::partialMissing: return ru("Частичный файл загрузки не найден.");
    case Kind::insufficientSpace: return ru("Недостаточно свободного места в папке назначения.");
    case Kind::sourceSessionMismatch: return ru("Источник не совпадает с исходным хабом и псевдонимом.");
    case Kind::lengthMismatch: return ru("Полученный объём не совпадает с ожидаемым размером.");
    case Kind::noPermission:
        // Our platform has no per-application folder permission; the text names the plain cause.
        return ru("Нет прав на запись в эту папку. Проверьте права доступа к папке назначения.");
    case Kind::badData:
        return ru("Источник прислал данные, не совпавшие с деревом хешей. Проверенные части сохранены.");
    }
    return {};
}

QString SingleDownloadError::errorDescription() const { return L10n::tr(message()); }
