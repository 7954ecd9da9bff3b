#pragma once
// The two small layout files beside kamet.ini.

#include <QByteArray>
#include <QString>

namespace kamet {

// grid.mem: an XML settings document with the root element "kamet". The program keeps no value
// in it; the document read at start-up is written back unchanged at exit, and a missing one is
// created holding only the empty root. A file that is too large, damaged or no regular file is
// left alone.
class GridMemFile {
  public:
    void open(const QString& fileName);
    // A file that could not be read is left alone: save() then writes nothing and succeeds.
    bool save() const;
    // Why the file was not read (Russian); empty when it was read or did not exist.
    QString problem() const { return m_problem; }
    QString lastError() const { return m_lastError; }
    static constexpr qint64 MaxFileSize = 16 * 1024 * 1024;
    QString fileName() const { return m_fileName; }
    QByteArray document() const { return m_doc; }

    static QByteArray emptyDocument();
    static bool isDocumentWithRoot(const QByteArray& xml, const QString& root);

  private:
    QString m_fileName;
    QByteArray m_doc = emptyDocument();
    bool m_leaveAlone = false;
    QString m_problem;
    mutable QString m_lastError;
};

// Why a settings file at fileName could not be replaced by an atomic save (it is a folder, it
// or its folder is read-only, the folder is missing); empty when nothing stands in the way.
QString settingsFileObstacle(const QString& fileName);

// dock.mem: the main window's dock layout and geometry (QMainWindow::saveState/saveGeometry).
// Stored as an ini text in code page 1251, section [Layout] with Version, State and Geometry,
// the two byte blocks in base64, so the file survives any text editor and a damaged file is
// simply an empty layout.
struct DockLayout {
    QByteArray state;
    QByteArray geometry;
    int version = 0;

    bool isEmpty() const { return state.isEmpty() && geometry.isEmpty(); }
    // False when the file is missing or holds no layout; the layout is then empty.
    bool load(const QString& fileName);
    // A file there that holds no readable layout is first kept as fileName + ".bak".
    bool save(const QString& fileName, QString* error = nullptr) const;
    // Why the file at fileName cannot be read as a layout (Russian); empty when it can or is
    // missing.
    static QString problemWith(const QString& fileName);
};

} // namespace kamet
