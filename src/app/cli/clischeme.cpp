/*
 * Reads a scheme file as XML and prints its panels and chart settings as tab-separated lines. With
 * a target path, the parsed panels and chart are written back into the same document, which is
 * then saved there. A missing file, a path of the wrong kind or unreadable XML ends the command
 * with ExitFailed and a message on err before anything is printed.
 */
#include "app/cli/clischeme.h"

#include "app/cli/climonitor.h"
#include "app/cli/kindnames.h"
#include "storage/safefile.h"
#include "storage/schemefile.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Falls back to the number for a kind outside the name table, so kind -1 prints as "-1" rather
// than reading past the array.
QString kindName(int kind) {
    return kind >= 0 && kind < KindCount ? QString::fromLatin1(kKindNames[kind])
                                         : QString::number(kind);
}

} // namespace

int RunSchemeCommand(const QString& file, const QString& writeTo, QTextStream& out,
                     QTextStream& err) {
    const QString native = QDir::toNativeSeparators(file);
    if (!QFileInfo::exists(file)) {
        err << "Файл схемы не найден: " << native << '\n';
        return ExitFailed;
    }
    // A FIFO or device is no scheme: said plainly, and nothing waits on it.
    if (const QString why = kamet::pathKindRefusal(kamet::pathKind(file)); !why.isEmpty()) {
        err << "Файл схемы " << native << ": " << why << '\n';
        return ExitFailed;
    }
    kamet::XmlAppStorage xml;
    if (!xml.loadFile(file)) {
        err << "Не удалось прочитать схему " << native << " как XML: " << xml.errorString() << '\n';
        return ExitFailed;
    }
    const std::vector<kamet::SchemePanel> panels = kamet::readSchemePanels(xml);
    for (size_t i = 0; i < panels.size(); ++i) {
        const kamet::SchemePanel& p = panels[i];
        // The first field is the panel's position in the list read, not a number stored in the
        // file.
        out << i << '\t' << kindName(p.type) << '\t' << p.typeview << '\t' << p.left << '\t'
            << p.top << '\t' << p.width << '\t' << p.height << '\n';
    }
    const kamet::SchemeChart chart = kamet::readSchemeChart(xml);
    out << "chart";
    for (int k : chart.channelType)
        out << '\t' << kindName(k);
    // A height the file leaves open prints as "-", as does visibility below, so the chart line
    // always has the same field count.
    out << '\t' << (chart.hasHeight ? QString::number(chart.height) : QStringLiteral("-"));
    out << '\t'
        << (chart.hasVisible ? (chart.visible ? QStringLiteral("TRUE") : QStringLiteral("FALSE"))
                             : QStringLiteral("-"))
        << '\n';
    // Without a target the command only reads; the document is left unchanged.
    if (writeTo.isEmpty()) return ExitOk;
    // The board's save: panels renumbered from 0, then the chart keys; options and unknown
    // elements stay as they were.
    kamet::writeSchemePanels(xml, panels);
    kamet::writeSchemeChart(xml, chart);
    QString error;
    // The save goes to writeTo, never back to the source file.
    if (!xml.saveFile(writeTo, &error)) {
        err << error << '\n';
        return ExitFailed;
    }
    return ExitOk;
}
