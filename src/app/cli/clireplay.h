#pragma once
// kamet-cli replay FILE: a saved data log played back through the engine's replay source and
// printed as `stream` prints a live run (a header of captions, then one tab-separated line of
// values per row), paced by the log's timer column.

#include <QString>
#include <QTextStream>

// speed: 1 the recorded pace, 0 as fast as possible. Returns the exit code.
int RunReplay(const QString& file, double speed, QTextStream& out, QTextStream& err);
