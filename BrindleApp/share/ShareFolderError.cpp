/*
 * Picks the Russian sentence for each kind of refusal and fills its {0} placeholder, where it has
 * one, with the stored name or a fixed limit.
 */
#include "BrindleApp/share/ShareFolderError.h"

LocalizedMessage ShareFolderError::userText() const
{
    // There is no default, so a compiler that checks enum switches can point out a kind added
    // without a text. The last kind leaves through break, which gives the function a return after
    // the switch for every value.
    switch (kind) {
    case Kind::alreadyShared:
        return ru("Эта папка уже раздаётся как «{0}».", name);
    case Kind::inside:
        return ru("Эта папка уже раздаётся вместе с «{0}», внутри которой она лежит.", name);
    case Kind::contains:
        return ru("Внутри этой папки лежит «{0}», которая уже раздаётся. Сначала уберите её.", name);
    case Kind::nameTaken:
        return ru("Имя «{0}» уже есть у другой папки в раздаче.", name);
    case Kind::alreadyInside:
        return ru("Этот файл уже раздаётся вместе с папкой «{0}».", name);
    case Kind::duplicateFile:
        return ru("Файл с именем «{0}» уже раздаётся отдельно.", name);
    case Kind::notAFolder:
        return ru("Раздавать можно только обычную папку.");
    case Kind::tooMany:
        return ru("В раздаче может быть не больше {0} папок.", 64);
    case Kind::invalidName:
        return ru("Имя папки в раздаче не может быть пустым и не может содержать «/», «\\» и управляющие символы.");
    case Kind::unknown:
        return ru("Такой папки в раздаче нет.");
    case Kind::notAFile:
        return ru("Раздавать можно только обычный файл, который не пуст.");
    case Kind::tooManyFiles:
        break;
    }
    return ru("Отдельными файлами можно раздавать не больше {0}.", 1000);
}
