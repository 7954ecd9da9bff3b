#pragma once
// libzip's text for one of its error codes, for the messages of the report writer and reader.

#include <QString>
#include <zip.h>

inline QString zipErrorText(int code) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    const QString text = QString::fromLocal8Bit(zip_error_strerror(&e));
    zip_error_fini(&e);
    return text;
}
