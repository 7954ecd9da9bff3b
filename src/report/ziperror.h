/*
 * Maps libzip error codes and error objects to Russian message text. A bare code goes through a
 * fixed table of phrases. An error object adds either the system's reason or libzip's own text.
 * The integer overload wraps a code in a temporary libzip error so that both entry points word
 * their messages the same way.
 */
#pragma once
// libzip's errors as Russian texts for the messages of the report writer and reader: what went
// wrong, the system's reason where there is one, and libzip's own text in parentheses.

#include "storage/safefile.h"

#include <QString>
#include <zip.h>

// Several codes share one phrase: the zlib and compressed-data errors, and the three encryption
// and password codes. Any code not listed falls to a generic phrase that carries the number, so an
// unknown code still gives a message.
inline QString zipErrorRussian(int code) {
    switch (code) {
    case ZIP_ER_NOZIP:
        return QStringLiteral("это не zip-архив");
    case ZIP_ER_INCONS:
        return QStringLiteral("архив поврежден");
    case ZIP_ER_READ:
        return QStringLiteral("ошибка чтения");
    case ZIP_ER_WRITE:
        return QStringLiteral("ошибка записи");
    case ZIP_ER_OPEN:
        return QStringLiteral("не удалось открыть файл");
    case ZIP_ER_TMPOPEN:
        return QStringLiteral("не удалось создать временный файл");
    case ZIP_ER_RENAME:
        return QStringLiteral("не удалось заменить архив");
    case ZIP_ER_CLOSE:
        return QStringLiteral("ошибка при закрытии файла");
    case ZIP_ER_SEEK:
        return QStringLiteral("ошибка позиционирования в файле");
    case ZIP_ER_NOENT:
        return QStringLiteral("нет такого файла или записи");
    case ZIP_ER_EXISTS:
        return QStringLiteral("файл уже существует");
    case ZIP_ER_MEMORY:
        return QStringLiteral("недостаточно памяти");
    case ZIP_ER_CRC:
        return QStringLiteral("не сходится контрольная сумма");
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA:
        return QStringLiteral("сжатые данные повреждены");
    case ZIP_ER_EOF:
        return QStringLiteral("архив обрывается раньше времени");
    case ZIP_ER_COMPNOTSUPP:
        return QStringLiteral("способ сжатия не поддерживается");
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
        return QStringLiteral("архив зашифрован");
    case ZIP_ER_RDONLY:
        return QStringLiteral("архив только для чтения");
    case ZIP_ER_REMOVE:
        return QStringLiteral("не удалось удалить файл");
    case ZIP_ER_INVAL:
        return QStringLiteral("недопустимый аргумент");
    default:
        return QStringLiteral("ошибка архива %1").arg(code);
    }
}

inline QString zipErrorText(zip_error_t* e) {
    QString text = zipErrorRussian(zip_error_code_zip(e));
    // Only a system-type error with a nonzero system number gets the system's text after a colon.
    // Every other case, including zlib-type errors, gets libzip's description in parentheses, so
    // exactly one of the two follows the phrase.
    if (zip_error_system_type(e) == ZIP_ET_SYS && zip_error_code_system(e) != 0)
        text += QStringLiteral(": ") + kamet::systemErrorText(zip_error_code_system(e));
    else
        text +=
            QStringLiteral(" (") + QString::fromLocal8Bit(zip_error_strerror(e)) + QLatin1Char(')');
    return text;
}

// The error lives on the stack for this call only. Its text is copied into the QString before
// zip_error_fini releases whatever libzip attached to it.
inline QString zipErrorText(int code) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    const QString text = zipErrorText(&e);
    zip_error_fini(&e);
    return text;
}
