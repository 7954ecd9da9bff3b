#pragma once
// Tree of named values kept as a small XML document: the board's scheme files (*.ipa), the
// log-field choice (log.ini) and grid.mem.
//
// Values are addressed by backslash-separated key paths whose first component names the
// logical root ("scheme\panels\0\type"). The documents use element names such as "0" that are
// not legal XML names, so a strict XML parser refuses them; the reader here is a small tolerant
// one of its own: it takes what it can from damaged or truncated input and never loops or
// recurses without bound.
//
// Written form: declaration with encoding iso-8859-1, CR LF line ends, two spaces of indent per
// level, a leaf's text on its own line, an empty leaf as an empty element. Text is held as
// code page 1251 bytes; on writing the five markup characters become entity names and every
// byte from 128 to 255 a character reference "&#xNN;" with two lower-case hex digits, so the
// file itself is plain ASCII.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVarLengthArray>
#include <vector>

namespace kamet {

class XmlAppStorage {
  public:
    explicit XmlAppStorage(QString rootName = QStringLiteral("scheme"));

    QString rootName() const { return m_rootName; }
    // Whether the document's root element carries rootName (a document of another root keeps
    // the tree in a child of that name).
    bool hasOwnRoot() const { return !m_foreign; }

    // Reads a file, forgetting what was held. A missing file gives an empty tree and true (a
    // fresh storage). A file that cannot be read, is too big, or is no XML gives false with
    // errorString() set; what could be read before a damaged spot is kept.
    bool loadFile(const QString& path);
    // The same for a document in memory.
    bool loadBytes(const QByteArray& bytes);
    // The file named by the last loadFile (also when it did not exist), empty otherwise.
    QString fileName() const { return m_fileName; }
    void setFileName(const QString& path) { m_fileName = path; }
    // The last loadFile met a file it could not read whole (damaged, too large, no regular
    // file): what the storage holds is not all of it.
    bool loadFailed() const { return m_loadFailed; }
    // Something was written or deleted since the last load or save.
    bool modified() const { return m_modified; }
    // Forgets everything: an empty logical root.
    void clear();
    // Russian text of the last load or save failure (empty after success).
    QString errorString() const { return m_error; }

    // The whole document in the written form.
    QByteArray toBytes() const;
    // Writes toBytes() atomically (the old file survives a failed or interrupted write) and
    // creates the file's folder when it is missing. Writing over the file of a loadFile that
    // failed (loadFailed()) first keeps the old file as path + ".bak". A FIFO, device or
    // folder at path is refused.
    bool saveFile(const QString& path, QString* error = nullptr) const;
    // saveFile to fileName(); false with a message when no file name is known.
    bool save(QString* error = nullptr) const;

    // Key paths: "root\a\b". A leading backslash is allowed. When the first component is the
    // logical root's name it stands for the root; otherwise the path starts below the root.
    // Names compare without regard to letter case.
    bool exists(const QString& key) const;
    // Decimal text. A missing element gives def; text that is no integer gives -1.
    int readInteger(const QString& key, int def) const;
    // "TRUE"/"YES"/"Y" and "FALSE"/"NO"/"N" in any case; other text counts as an integer
    // (as readInteger) that is true when non-zero. A missing element gives def.
    bool readBoolean(const QString& key, bool def) const;
    QString readString(const QString& key, const QString& def = {}) const;
    void writeInteger(const QString& key, int value);
    void writeBoolean(const QString& key, bool value);
    void writeString(const QString& key, const QString& value);
    // Removes the element (every sibling of that name) with everything below it. The root
    // itself is emptied instead.
    void deleteSubtree(const QString& key);
    // Empties the element in place (children and text go, its position among its siblings
    // stays) and removes its same-named siblings; creates it when missing.
    void clearSubtree(const QString& key);
    // Names of the element's children in document order.
    QStringList childNames(const QString& key) const;

    static bool parseBoolean(const QByteArray& text);
    // -1 when the text is no decimal integer that fits an int.
    static int parseInteger(const QByteArray& text);

    // Limits that keep hostile files harmless.
    static constexpr int kMaxDepth = 64;
    static constexpr int kMaxElements = 200000;
    static constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

  private:
    struct Node {
        QByteArray name;
        QByteArray attrs; // raw attribute text of the start tag, written back as read
        QByteArray text;  // decoded text as code page 1251 bytes
        std::vector<Node> children;
    };

    // A key split into element names: every value read or written goes through one, so it
    // allocates nothing for a key met before. A first component naming the logical root is
    // left out.
    class KeyPath {
      public:
        KeyPath(const QString& key, QByteArrayView root);
        qsizetype size() const { return m_ends.size() - m_first; }
        QByteArrayView at(qsizetype i) const;

      private:
        QByteArray m_bytes;                    // the names, joined by backslashes
        QVarLengthArray<qsizetype, 16> m_ends; // component k ends at m_ends[k]
        qsizetype m_first = 0;
    };

    const Node* find(const QString& key) const;
    Node* findOrCreate(const QString& key);
    // The parent of the path's last element, through existing elements only; null if none.
    Node* findParentForWrite(const KeyPath& path);
    const Node* logicalRoot() const;
    Node* logicalRootForWrite();
    static void writeNode(QByteArray& out, const Node& n, int depth);
    // The child of node named name (letter case aside), the first of that name; null if none.
    const Node* child(const Node* node, QByteArrayView name) const;
    // Every change of the tree forgets the look-up indexes.
    void changed() { m_childIndex.map.clear(); }

    QString m_rootName;
    QByteArray m_rootBytes;
    Node m_doc;             // the document's root element
    bool m_foreign = false; // the document's root has another name; ours is its child
    QString m_error;
    QString m_fileName;
    // Per element with many children: lower-case name -> index of the first child of that name.
    // Built on the first look-up, so reading N entries of an element costs N, not N squared. A
    // const look-up fills it: one storage is not read from two threads at once.
    // A copied or moved storage starts without: the indexes name the nodes of their own tree.
    struct ChildIndex {
        QHash<const Node*, QHash<QByteArray, int>> map;
        ChildIndex() = default;
        ChildIndex(const ChildIndex&) {}
        ChildIndex& operator=(const ChildIndex&) {
            map.clear();
            return *this;
        }
    };
    mutable ChildIndex m_childIndex;
    mutable bool m_loadFailed = false;
    mutable bool m_modified = false;
};

} // namespace kamet
