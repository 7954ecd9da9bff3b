#pragma once
// kamet-cli's fault-code and active-test commands: dtc, test and power-balance.

#include "app/cli/climonitor.h"

struct CliTestOptions {
    bool clear = false;     // dtc --clear
    QString remarksFile;    // dtc: remark table; empty: the program's system folder
    QString testName;       // test NAME
    QString testValue;      // test VALUE (may be empty)
    double holdSeconds = 5; // test --seconds
    int cylinders = 6;      // power-balance --cylinders
    QString reportFile;     // --report: the exchange report archive; empty: no report
};

// "test timing -10": a negative test value would read as an option; it is moved behind "--" at
// the end of the arguments, where it stays a positional argument.
QStringList NegativeValueLast(const QStringList& arguments);

int RunDtc(const CliOptions& o, const CliTestOptions& t, QTextStream& out, QTextStream& err);
int RunActiveTestCommand(const CliOptions& o, const CliTestOptions& t, QTextStream& out,
                         QTextStream& err);
int RunPowerBalance(const CliOptions& o, const CliTestOptions& t, QTextStream& out,
                    QTextStream& err);
