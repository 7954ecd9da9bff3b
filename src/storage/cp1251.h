#pragma once
// Every text file the monitor keeps is single-byte code page 1251.

#include <QByteArray>
#include <QString>

namespace kamet {

QString fromCp1251(const QByteArray& bytes);
// Characters the code page cannot hold become '?'.
QByteArray toCp1251(const QString& text);

} // namespace kamet
