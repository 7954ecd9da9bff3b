#pragma once
// Qt's own texts in Russian: the file, font and colour dialogs, the standard buttons and the
// context menus of text fields speak the language of the rest of the program.

#include <QStringList>

class QCoreApplication;

namespace kamet {

// Where Qt's translation files are looked for, in order: beside the program ("translations"),
// then Qt's own folder (on Debian the package qt6-translations-l10n fills it).
QStringList QtTranslationFolders();
// Loads Qt's Russian translations into the application (the translators become its children),
// with the few texts they lack. Returns false when Qt's translation was not found; the program
// then runs with Qt's English texts.
bool InstallRussianQtTranslations(QCoreApplication& app);

} // namespace kamet
