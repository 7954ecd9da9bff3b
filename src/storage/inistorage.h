#pragma once
// Windows-style ini file in code page 1251, addressed by "Section\Key" paths.
//
// The file is read once (load) and written once (save, normally at exit); in between every
// value lives in memory. Reading never fails: a missing file, a missing key or a garbage line
// just gives the caller's default. Sections and keys keep the order in which they first
// appeared, so a file written back looks like the file that was read.

#include <QString>
#include <QStringList>
#include <vector>

namespace kamet {

class IniStorage {
  public:
    IniStorage() = default;
    explicit IniStorage(const QString& fileName) { load(fileName); }

    // Reads fileName (forgetting earlier contents). False when the file does not exist or
    // cannot be read; the storage is then empty and still remembers the name for save().
    bool load(const QString& fileName);
    // Writes the whole file atomically. False (and the old file intact) on failure.
    bool save() const;
    bool saveAs(const QString& fileName) const;

    QString fileName() const { return m_fileName; }
    bool fileExisted() const { return m_existed; }

    // path is "Section\Key"; a path without a backslash addresses the default section [Options].
    bool contains(const QString& path) const;
    QString readString(const QString& path, const QString& def = {}) const;
    void writeString(const QString& path, const QString& value);
    int readInteger(const QString& path, int def) const;
    void writeInteger(const QString& path, int value);
    // "TRUE"/"YES"/"Y" and "FALSE"/"NO"/"N" in any case, else an integer (non-zero = true).
    bool readBool(const QString& path, bool def) const;
    void writeBool(const QString& path, bool value);

    // A list at path L is the section [L] with Count and Item0, Item1, ...
    QStringList readStringList(const QString& path) const;
    // Drops every section whose name begins with path first, then writes the list.
    void writeStringList(const QString& path, const QStringList& items);

    void removeKey(const QString& path);
    void removeSection(const QString& section);
    QStringList sections() const;
    QStringList keys(const QString& section) const;

    QByteArray toBytes() const;
    void fromBytes(const QByteArray& bytes);

    static bool parseBool(const QString& text, bool* ok);

  private:
    struct Entry {
        QString key;
        QString value;
    };
    struct Section {
        QString name;
        std::vector<Entry> entries;
    };

    static void splitPath(const QString& path, QString* section, QString* key);
    const Entry* find(const QString& section, const QString& key) const;
    Section& sectionFor(const QString& name);

    std::vector<Section> m_sections;
    QString m_fileName;
    bool m_existed = false;
};

} // namespace kamet
