#include "shell/translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace kamet {

QStringList QtTranslationFolders() {
    QStringList folders;
    const QString exeDir = QCoreApplication::applicationDirPath();
    if (!exeDir.isEmpty()) folders << exeDir + QStringLiteral("/translations");
    folders << QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    return folders;
}

bool InstallRussianQtTranslations(QCoreApplication& app) {
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    bool any = false;
    // qtbase holds the dialogs and buttons of the widgets the program uses.
    for (const QString& folder : QtTranslationFolders()) {
        auto* t = new QTranslator(&app);
        if (t->load(russian, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
            QCoreApplication::installTranslator(t);
            any = true;
            break;
        }
        delete t;
    }
    return any;
}

} // namespace kamet
