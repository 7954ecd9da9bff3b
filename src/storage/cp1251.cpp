#include "storage/cp1251.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <array>

namespace kamet {

namespace {

// The code page as two tables, taken once from the system's codec: a codec made for every
// string costs more than the conversion itself, and the readers convert field by field.
struct Cp1251Tables {
    std::array<char16_t, 256> toUnicode{};
    // Byte + 1 for each UTF-16 unit that goes back to its own byte, 0 for the others.
    std::array<uint16_t, 65536> fromUnicode{};
    bool valid = false;

    Cp1251Tables() {
        if (!QStringDecoder("windows-1251").isValid()) return;
        for (int b = 0; b < 256; ++b) {
            const char byte = char(b);
            const QString one = QStringDecoder("windows-1251").decode(QByteArrayView(&byte, 1));
            if (one.size() != 1) return;
            toUnicode[size_t(b)] = one.at(0).unicode();
            const QByteArray back = QStringEncoder("windows-1251").encode(QStringView(one));
            if (back.size() == 1 && back.at(0) == byte)
                fromUnicode[one.at(0).unicode()] = uint16_t(b + 1);
        }
        valid = true;
    }
};

const Cp1251Tables& tables() {
    static const Cp1251Tables t;
    return t;
}

} // namespace

QString fromCp1251(const QByteArray& bytes) {
    const Cp1251Tables& t = tables();
    if (!t.valid) {
        QStringDecoder dec("windows-1251");
        if (!dec.isValid()) return QString::fromLatin1(bytes);
        return dec.decode(bytes);
    }
    QString out(bytes.size(), Qt::Uninitialized);
    QChar* d = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        d[i] = QChar(t.toUnicode[uchar(bytes[i])]);
    return out;
}

QByteArray toCp1251(const QString& text) {
    const Cp1251Tables& t = tables();
    if (t.valid) {
        QByteArray out(text.size(), Qt::Uninitialized);
        qsizetype i = 0;
        for (; i < text.size(); ++i) {
            const uint16_t b = t.fromUnicode[text.at(i).unicode()];
            if (b == 0) break;
            out[i] = char(b - 1);
        }
        if (i == text.size()) return out;
        // A character outside the code page: the codec decides what stands for it.
    }
    QStringEncoder enc("windows-1251");
    if (!enc.isValid()) return text.toLatin1();
    return enc.encode(text);
}

} // namespace kamet
