#pragma once
// The application's title ("Kamet monitor" once the program has set it). Kept apart from Qt's
// application display name on purpose: Qt appends that name to every other window's caption,
// and the dialogs must show exactly their own captions.

#include <QCoreApplication>
#include <QString>

namespace kamet {

inline QString& applicationTitleSlot() {
    static QString title;
    return title;
}

// Before the program sets a title, the executable's name stands in, as it would on Windows.
inline QString ApplicationTitle() {
    const QString& t = applicationTitleSlot();
    return t.isEmpty() ? QCoreApplication::applicationName() : t;
}

inline void SetApplicationTitle(const QString& title) {
    applicationTitleSlot() = title;
}

} // namespace kamet
