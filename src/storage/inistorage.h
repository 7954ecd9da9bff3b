#pragma once
// Windows-style ini file in code page 1251, addressed by "Section\Key" paths.
//
// The file is read once (load) and written once (save, normally at exit); in between every
// value lives in memory. Reading never fails: a missing file, a missing key or a garbage line
// just gives the caller's default. Sections and keys keep the order in which they first
// appeared, so a file written back looks like the file that was read.

#include <QHash>
#include <QString>
#include <QStringList>
#include <vector>

namespace kamet {

// A section or key name as the indexes hold it. Names compare without regard to case; the hash
// and the comparison fold case character by character, so no folded copy is ever made.
struct IniNameKey {
    size_t section; // the section's position for a key; 0 for a section name
    QString name;
    friend bool operator==(const IniNameKey& a, const IniNameKey& b) {
        return a.section == b.section && sameIniName(a.name, b.name);
    }
    friend size_t qHash(const IniNameKey& k, size_t seed) noexcept;
    static bool sameIniName(QStringView a, QStringView b);
};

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
    // The file was larger than the read limit: only its head was read, so writing the storage
    // back would destroy the rest. save() refuses such a file.
    bool truncatedOnLoad() const { return m_truncated; }
    // Something stands at the name that is no readable regular file (a FIFO, a device, a
    // folder, no permission): save() refuses to replace it.
    bool unreadableOnLoad() const { return m_unreadable; }
    // Why the file was not read whole (too large, not a file, no access); empty otherwise.
    QString loadError() const { return m_loadError; }
    // The user's own save over a file that was too large to read whole: the old file is first
    // copied to its name + ".bak", then replaced. A file that is no regular one is still refused.
    bool saveKeepingOld() const;
    // Why the last save() or saveAs() failed; empty after a success.
    QString lastError() const { return m_lastError; }
    // The most the reader takes from a file.
    static constexpr qint64 MaxFileSize = 4 * 1024 * 1024;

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

    // Two hashes map names to positions, so that loading and lookups stay linear in the size
    // of the file however many keys or sections it holds; removals (rare) rebuild them.
    using NameKey = IniNameKey;
    static void splitPath(const QString& path, QString* section, QString* key);
    const Entry* find(const QString& section, const QString& key) const;
    const Section* findSection(const QString& name) const;
    size_t sectionFor(const QString& name);
    Entry* findEntry(size_t section, const QString& key);
    // Adds the key unless the section already has it; false when it was there.
    bool addEntry(size_t section, const QString& key, QString value);
    void rebuildIndexes();
    bool saveBytes(const QString& fileName, bool keepBackup = false) const;

    std::vector<Section> m_sections;
    QHash<NameKey, size_t> m_sectionIndex;
    QHash<NameKey, size_t> m_keyIndex;
    QString m_fileName;
    bool m_existed = false;
    bool m_truncated = false;
    bool m_unreadable = false;
    QString m_loadError;
    mutable QString m_lastError;
};

} // namespace kamet
