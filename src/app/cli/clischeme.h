#pragma once
// kamet-cli scheme FILE [--write OUT]: a scheme file as the board reads it.

#include <QString>
#include <QTextStream>

// Prints one line per panel, "index\tkind\tview\tleft\ttop\twidth\theight", then
// "chart\tk1\t...\tk5\theight\tvisible" ("-" for a height or visibility the file leaves open).
// With writeTo set, writes the document back through the board's writer. Returns 0, or 1 with
// a message on err when the file cannot be read as XML or the copy cannot be written.
int RunSchemeCommand(const QString& file, const QString& writeTo, QTextStream& out,
                     QTextStream& err);
