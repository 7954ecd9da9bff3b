#include "shell/translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace kamet {

namespace {

// A few texts of Qt 6 that its Russian translation does not carry yet (the file dialog's type
// column). Asked last, after Qt's own translation.
class MissingQtTexts final : public QTranslator {
  public:
    using QTranslator::QTranslator;
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char*,
                      int) const override {
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0 &&
            qstrcmp(context, "QFileSystemModel") != 0)
            return {};
        static const std::pair<const char*, const char*> texts[] = {
            {"Drive", "Диск"},      {"Folder", "Папка"}, {"File", "Файл"},
            {"%1 File", "Файл %1"}, {"Alias", "Ссылка"}, {"Shortcut", "Ярлык"}};
        for (const auto& [english, russian] : texts)
            if (qstrcmp(sourceText, english) == 0) return QString::fromUtf8(russian);
        return {};
    }
};

} // namespace

QStringList QtTranslationFolders() {
    QStringList folders;
    const QString exeDir = QCoreApplication::applicationDirPath();
    if (!exeDir.isEmpty()) folders << exeDir + QStringLiteral("/translations");
    folders << QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    return folders;
}

bool InstallRussianQtTranslations(QCoreApplication& app) {
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    // Installed first, so that it is asked after Qt's own translation.
    QCoreApplication::installTranslator(new MissingQtTexts(&app));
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
