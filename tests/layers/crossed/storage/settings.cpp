// Storage that reaches up into a window, and down into the headless log (which is allowed).
#include "datalog/core/logtable.h"
#include "shell/mainwindow.h"
#include <QFile>
