#pragma once
// Reads zip archives back with libzip, as any other zip tool would see them.

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <zip.h>

struct ZipEntry {
    QString name;
    QByteArray data;
    int method = -1; // ZIP_CM_*
};

// Every entry of the archive; empty with ok false when it cannot be opened or read.
inline QList<ZipEntry> readZip(const QString& path, bool* ok = nullptr) {
    QList<ZipEntry> out;
    if (ok) *ok = false;
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!za) return out;
    const zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za, zip_uint64_t(i), 0, &st) != 0) {
            zip_discard(za);
            return {};
        }
        ZipEntry e;
        e.name = QString::fromUtf8(st.name);
        e.method = st.comp_method;
        zip_file_t* f = zip_fopen_index(za, zip_uint64_t(i), 0);
        if (!f) {
            zip_discard(za);
            return {};
        }
        e.data.resize(qsizetype(st.size));
        const zip_int64_t got = zip_fread(f, e.data.data(), st.size);
        zip_fclose(f);
        if (got != zip_int64_t(st.size)) {
            zip_discard(za);
            return {};
        }
        out << e;
    }
    zip_discard(za);
    if (ok) *ok = true;
    return out;
}

// Writes an archive with the given entries (stored uncompressed), replacing any file there.
inline bool writeZip(const QString& path, const QList<QPair<QString, QByteArray>>& entries) {
    QFile::remove(path);
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!za) return false;
    QList<QByteArray> keep; // the buffers must live until zip_close
    for (const auto& e : entries) {
        keep << e.second;
        zip_source_t* src =
            zip_source_buffer(za, keep.last().constData(), zip_uint64_t(keep.last().size()), 0);
        if (!src || zip_file_add(za, e.first.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8) < 0) {
            zip_discard(za);
            return false;
        }
    }
    return zip_close(za) == 0;
}
