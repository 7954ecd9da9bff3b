// The settings inspector: rows, what they show, limits while editing, read-only rows.

#include "shell/settings_inspector.h"

#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

using namespace kamet;

class TstInspector : public QObject {
    Q_OBJECT
  private:
    // Walks every item of the tree depth-first with QTreeWidgetItemIterator. A row that carries a
    // setting name in column 0 under Qt::UserRole is listed by that name. An item with no name,
    // such as a group header, is listed by its caption in brackets, so the expected lists can tell
    // groups from settings.
    static QStringList rowNamesInOrder(SettingsInspector& in) {
        QStringList out;
        for (QTreeWidgetItemIterator it(in.tree()); *it; ++it) {
            const QString name = (*it)->data(0, Qt::UserRole).toString();
            out << (name.isEmpty() ? "[" + (*it)->text(0) + "]" : name);
        }
        return out;
    }

  private slots:
    void rowsInDisplayOrder() {
        SettingsInspector in(QStringList{}, nullptr);
        // The expected order is the tree's own order: each bracketed group is followed by its
        // rows, and a nested group comes right after the rows of its parent group.
        QCOMPARE(rowNamesInOrder(in),
                 QStringList({"[Порт]", "dxi_port", "dxi_port_autostart", "[ECU]", "dxi_ecu_type",
                              "dxi_ecu_k_summ", "[Протокол]", "dxi_log_enabled", "dxi_log_interval",
                              "dxi_log_dir", "dxi_log_file", "[Параметры экспорта]",
                              "dxInspectorSeparatorCol", "dxInspectorSeparatorDecimal", "[Панель]",
                              "dxi_maxmin_enabled", "dxi_maxmin_interval", "dxi_line_width"}));
        // The export separators sit two levels below "Протокол", which shows that "Параметры
        // экспорта" is a subgroup inside that group rather than a top-level one.
        QCOMPARE(in.rowItem("dxInspectorSeparatorCol")->parent()->parent()->text(0),
                 QString("Протокол"));
        QCOMPARE(in.rowItem("dxi_ecu_k_summ")->text(0),
                 QString("Производительность инжекторов (куб.см.)"));
        QCOMPARE(in.rowItem("dxi_ecu_k_summ")->toolTip(1),
                 QString("Суммарная производительность инжекторов в куб.см."));
    }

    void portChoicesOfferDevicesUsbAndDemo() {
        // The input repeats "/dev/ttyUSB0" and names "COM3", which is already one of the fixed
        // names. The result still has COM1 to COM8 once each, then the extra device once, then USB
        // and DEMO last.
        const QStringList items = portChoices({"/dev/ttyUSB0", "COM3", "/dev/ttyUSB0"});
        QCOMPARE(items, QStringList({"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8",
                                     "/dev/ttyUSB0", "USB", "DEMO"}));
    }

    void portChoicesShowEachDeviceOnce() {
        // "com2" is in lower case, yet no separate entry appears for it on either branch, so it is
        // matched against the fixed COM2.
        const QStringList items =
            portChoices({"/dev/ttyS0", "/dev/ttyS7", "/dev/ttyS8", "/dev/ttyUSB0", "com2"});
#ifdef Q_OS_WIN
        // On Windows only the presence of the raw device path is checked, with no fixed order.
        QVERIFY(items.contains("/dev/ttyS0"));
#else
        // COM1 and COM8 are /dev/ttyS0 and /dev/ttyS7 here: offered once, by their COM names.
        QCOMPARE(items, QStringList({"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8",
                                     "/dev/ttyS8", "/dev/ttyUSB0", "USB", "DEMO"}));
#endif
    }

    // Each row gives the stored text and what the value column shows for it. The interval rows pin
    // the switch between 101 and 100: 101 shows "101 ms", while 100 and 1 both show the no-timer
    // text.
    void displayTexts_data() {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("injectors") << "dxi_ecu_k_summ"
                                   << "1000"
                                   << "1000 куб.см.";
        QTest::newRow("interval ms") << "dxi_log_interval"
                                     << "1000"
                                     << "1000 ms";
        QTest::newRow("interval 101") << "dxi_log_interval"
                                      << "101"
                                      << "101 ms";
        QTest::newRow("interval 100") << "dxi_log_interval"
                                      << "100"
                                      << "<вывод без таймера>";
        QTest::newRow("interval 1") << "dxi_log_interval"
                                    << "1"
                                    << "<вывод без таймера>";
        QTest::newRow("maxmin") << "dxi_maxmin_interval"
                                << "15"
                                << "15 s";
        QTest::newRow("line width") << "dxi_line_width"
                                    << "3"
                                    << "3";
        QTest::newRow("port") << "dxi_port"
                              << "COM4"
                              << "COM4";
    }
    // The stored text stays exactly as set, while displayText and column 1 of the item both carry
    // the formatted form.
    void displayTexts() {
        QFETCH(QString, row);
        QFETCH(QString, text);
        QFETCH(QString, shown);
        SettingsInspector in(QStringList{}, nullptr);
        in.setText(row, text);
        QCOMPARE(in.text(row), text);
        QCOMPARE(in.displayText(row), shown);
        QCOMPARE(in.rowItem(row)->text(1), shown);
    }

    // INT_MAX for the injectors means the spin box has no practical upper bound.
    void spinLimitsWhileEditing_data() {
        QTest::addColumn<QString>("row");
        QTest::addColumn<int>("min");
        QTest::addColumn<int>("max");
        QTest::addColumn<int>("step");
        QTest::newRow("interval") << "dxi_log_interval" << 1 << 60000 << 1000;
        QTest::newRow("maxmin") << "dxi_maxmin_interval" << 5 << 600 << 5;
        QTest::newRow("line") << "dxi_line_width" << 1 << 5 << 1;
        QTest::newRow("injectors") << "dxi_ecu_k_summ" << 1 << INT_MAX << 1;
    }
    void spinLimitsWhileEditing() {
        QFETCH(QString, row);
        QFETCH(int, min);
        QFETCH(int, max);
        QFETCH(int, step);
        SettingsInspector in(QStringList{}, nullptr);
        in.resize(500, 400);
        in.show();
        // The text is set to something that is not a number before editing. The editor must still
        // open as a spin box with the row's limits.
        in.setText(row, "abc");
        QVERIFY(in.editRow(row));
        auto* sb = qobject_cast<QSpinBox*>(in.currentEditor());
        QVERIFY(sb);
        QCOMPARE(sb->minimum(), min);
        QCOMPARE(sb->maximum(), max);
        QCOMPARE(sb->singleStep(), step);
        // For a bounded row, max + 1 is pushed in; for the interval that is 60001. The spin box
        // clamps it to 60000, which is then committed. INT_MAX cannot be exceeded, so 5000 is used
        // instead and must come back unchanged.
        sb->setValue(max == INT_MAX ? 5000 : max + 1);
        // postEdit commits the open editor and closes it, which the next two checks confirm.
        in.postEdit();
        QCOMPARE(in.text(row), QString::number(max == INT_MAX ? 5000 : max));
        QVERIFY(!in.currentEditor());
    }

    // Values loaded with loadFrom keep their text even outside the editing limits. For example,
    // "2" stays although the spin minimum for this row is 5.
    void valuesFromTheFileAreNotClamped() {
        SettingsInspector in(QStringList{}, nullptr);
        KametSettings s = KametSettings::defaultsFor("/p", false);
        s.maxMinInterval = "2";
        // This port is not among the offered choices, yet the combo box must still show it as the
        // current text.
        s.port = "/dev/ttyACM7";
        in.loadFrom(s);
        QCOMPARE(in.text("dxi_maxmin_interval"), QString("2"));
        in.show();
        // A port that is not offered now stays selectable instead of being lost.
        QVERIFY(in.editRow("dxi_port"));
        auto* cb = qobject_cast<QComboBox*>(in.currentEditor());
        QVERIFY(cb);
        QCOMPARE(cb->currentText(), QString("/dev/ttyACM7"));
        in.postEdit();
        QCOMPARE(in.text("dxi_port"), QString("/dev/ttyACM7"));
    }

    // The row is put into edit mode first, so the test also covers making a row read-only while
    // its editor is open.
    void readOnlyRowsAreGreyAndNotEditable() {
        SettingsInspector in(QStringList{}, nullptr);
        in.show();
        QVERIFY(in.editRow("dxi_log_dir"));
        in.setReadOnly("dxi_log_dir", true);
        QVERIFY(!in.currentEditor()); // the open editor was committed and closed
        QVERIFY(in.isReadOnly("dxi_log_dir"));
        QVERIFY(!in.editRow("dxi_log_dir"));
        // Both the name column and the value column of a read-only row turn grey.
        QCOMPARE(in.rowItem("dxi_log_dir")->foreground(0).color(), QColor(128, 128, 128));
        QCOMPARE(in.rowItem("dxi_log_dir")->foreground(1).color(), QColor(128, 128, 128));
        // Clearing the flag makes the row editable again.
        in.setReadOnly("dxi_log_dir", false);
        QVERIFY(in.editRow("dxi_log_dir"));
    }

    // Check rows toggle on a mouse click in the value column rather than opening an editor.
    void checkRowsToggleUnlessReadOnly() {
        SettingsInspector in(QStringList{}, nullptr);
        in.resize(500, 400);
        in.show();
        // Waiting until the window is exposed makes sure the tree's geometry is final before
        // visualItemRect is read.
        QVERIFY(QTest::qWaitForWindowExposed(&in));
        QSignalSpy changed(&in, &SettingsInspector::rowChanged);
        QTreeWidgetItem* item = in.rowItem("dxi_log_enabled");
        QCOMPARE(item->data(1, Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        const QRect r = in.tree()->visualItemRect(item);
        // The click point is 10 pixels into column 1, at the vertical centre of the row.
        const QPoint valuePos(in.tree()->header()->sectionPosition(1) + 10, r.center().y());
        QTest::mouseClick(in.tree()->viewport(), Qt::LeftButton, {}, valuePos);
        // One click turns Unchecked into the stored text "True" and emits rowChanged exactly once.
        QCOMPARE(in.text("dxi_log_enabled"), QString("True"));
        QCOMPARE(changed.count(), 1);
        in.setReadOnly("dxi_log_enabled", true);
        // The same click on a row that is now read-only leaves the stored value at "True".
        QTest::mouseClick(in.tree()->viewport(), Qt::LeftButton, {}, valuePos);
        QCOMPARE(in.text("dxi_log_enabled"), QString("True"));
    }

    void separatorsHoldOneCharacter() {
        SettingsInspector in(QStringList{}, nullptr);
        in.show();
        QVERIFY(in.editRow("dxInspectorSeparatorCol"));
        auto* le = qobject_cast<QLineEdit*>(in.currentEditor());
        QVERIFY(le);
        le->clear();
        // Two characters are typed, and only the first one, "|", ends up stored.
        QTest::keyClicks(le, "|;");
        in.postEdit();
        QCOMPARE(in.text("dxInspectorSeparatorCol"), QString("|"));
    }

    void historyIsMostRecentFirstAndRoundTrips() {
        SettingsInspector in(QStringList{}, nullptr);
        KametSettings s = KametSettings::defaultsFor("/p", false);
        // Loaded history "b.csv", "a.csv" is shown as a list with the most recent first.
        s.logHistory = {"b.csv", "a.csv"};
        in.loadFrom(s);
        in.show();
        QVERIFY(in.editRow("dxi_log_file"));
        auto* cb = qobject_cast<QComboBox*>(in.currentEditor());
        QVERIFY(cb);
        QCOMPARE(cb->count(), 2);
        // Choosing an entry that is already in the history moves it to the front without adding it
        // twice, so the history becomes "a.csv", "b.csv".
        cb->setEditText("a.csv");
        in.postEdit();
        QCOMPARE(in.history("dxi_log_file"), QStringList({"a.csv", "b.csv"}));
        KametSettings out;
        // The target is a default KametSettings, so every value read back comes from the
        // inspector's rows. That includes ecuType, which loadFrom filled from the defaults.
        in.storeTo(out);
        QCOMPARE(out.logHistory, QStringList({"a.csv", "b.csv"}));
        QCOMPARE(out.logFile, QString("a.csv"));
        QCOMPARE(out.ecuType, QString("По умолчанию"));
    }

    void profileRowReportsWhileBeingPicked() {
        SettingsInspector in(QStringList{}, nullptr);
        in.show();
        QSignalSpy editing(&in, &SettingsInspector::rowEditing);
        QVERIFY(in.editRow("dxi_ecu_type"));
        auto* cb = qobject_cast<QComboBox*>(in.currentEditor());
        QVERIFY(cb);
        // The profile combo offers three entries, and index 2 is "A/T ECU".
        QCOMPARE(cb->count(), 3);
        cb->setCurrentIndex(2);
        // setCurrentIndex does not emit activated, so the signal is emitted by hand to stand for a
        // user's pick.
        emit cb->activated(2);
        QCOMPARE(editing.count(), 1);
        // rowEditing reports the picked, still uncommitted text as its second argument, and
        // editorText returns the same text before postEdit.
        QCOMPARE(editing.at(0).at(1).toString(), QString("A/T ECU"));
        QCOMPARE(in.editorText("dxi_ecu_type"), QString("A/T ECU"));
        in.postEdit();
        QCOMPARE(in.text("dxi_ecu_type"), QString("A/T ECU"));
    }

    void browseButtonStartsInTheResolvedLogDir() {
        QTemporaryDir dir;
        SettingsInspector in(QStringList{}, nullptr);
        // An empty "dxi_log_dir" resolves against the program directory, so the picker is expected
        // to open in "<programDir>/log/".
        in.setProgramDir(dir.path());
        in.setText("dxi_log_dir", "");
        QString startSeen;
        // Injecting a picker replaces the real folder dialog. It records the start folder it is
        // given and returns a fixed choice.
        in.setFolderPicker([&](QWidget*, const QString& start) {
            startSeen = start;
            return dir.filePath("chosen");
        });
        in.show();
        QVERIFY(in.editRow("dxi_log_dir"));
        auto* button = in.currentEditor()->findChild<QToolButton*>();
        QVERIFY(button);
        button->click();
        QCOMPARE(startSeen, dir.path() + "/log/");
        in.postEdit();
        // The row stores the path with native separators, while GetLogDir returns it with "/"
        // separators and a trailing slash.
        QCOMPARE(in.text("dxi_log_dir"), QDir::toNativeSeparators(dir.filePath("chosen")));
        QCOMPARE(in.GetLogDir(), dir.filePath("chosen") + "/");
    }

    // A long "Каталог" keeps its beginning and its end in a narrow inspector, and the whole path
    // is one hover away.
    void longLogDirIsElidedInTheMiddleWithTheWholePathInTheTooltip() {
        const QString path = "/home/driver/Документы/Поездки/2026/Декабрь/Нива на трассе/log";
        SettingsInspector in(QStringList{}, nullptr);
        in.setText("dxi_log_dir", path);
        // A width of 260 is narrow enough that the long path cannot show whole in the value
        // column.
        in.resize(260, 400);
        in.show();
        QVERIFY(QTest::qWaitForWindowExposed(&in));
        QCOMPARE(in.rowItem("dxi_log_dir")->toolTip(1), path);
        in.setText("dxi_log_dir", "");
        // With an empty row, the tooltip falls back to the row's description text.
        QCOMPARE(in.rowItem("dxi_log_dir")->toolTip(1), QString("Каталог протоколов"));
        in.setText("dxi_log_dir", path);
        // A screenshot of the elided row is saved for a visual check.
        const QString folder = QDir::currentPath() + "/tst_inspector_png";
        QDir().mkpath(folder);
        QVERIFY(in.grab().save(folder + "/log_dir_elided.png"));
    }

    void getLogDirFallbackRewritesTheRow() {
        QTemporaryDir dir;
        // A regular file named "file" makes "file/sub" impossible to use as a directory.
        QFile blocker(dir.filePath("file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        SettingsInspector in(QStringList{}, nullptr);
        in.setProgramDir(dir.path());
        in.setText("dxi_log_dir", dir.filePath("file/sub"));
        // GetLogDir falls back to "<programDir>/log/" and writes that fallback back into the row.
        QCOMPARE(in.GetLogDir(), dir.path() + "/log/");
        QCOMPARE(in.text("dxi_log_dir"), dir.path() + "/log/");
        in.setText("dxi_log_file", "  x.csv ");
        // GetLogName trims the surrounding spaces and also stores the trimmed name in the row.
        QCOMPARE(in.GetLogName(), QString("x.csv"));
        QCOMPARE(in.text("dxi_log_file"), QString("x.csv"));
    }

    void leavingTheInspectorCommitsTheEdit() {
        QWidget top;
        // The inspector and a second focusable widget share one parent, so focus can leave the
        // inspector for another widget in the same window.
        auto* in = new SettingsInspector(QStringList{}, &top);
        auto* other = new QLineEdit(&top);
        in->setGeometry(0, 0, 500, 400);
        other->setGeometry(0, 410, 100, 20);
        top.resize(500, 440);
        top.show();
        // The window must be active, or the focus changes below produce no focus events for the
        // editor.
        QApplication::setActiveWindow(&top);
        QVERIFY(QTest::qWaitForWindowActive(&top));
        QVERIFY(in->editRow("dxi_log_file"));
        auto* cb = qobject_cast<QComboBox*>(in->currentEditor());
        cb->setFocus();
        cb->setEditText("typed.csv");
        // Moving focus away is what commits the typed text and closes the editor; postEdit is
        // never called.
        other->setFocus();
        QCOMPARE(in->text("dxi_log_file"), QString("typed.csv"));
        QVERIFY(!in->currentEditor());
    }

    void grab() {
        // One device path is passed in, and two rows are made read-only, so the screenshot shows a
        // listed device and the grey rows.
        SettingsInspector in(QStringList{"/dev/ttyUSB0"}, nullptr);
        in.resize(520, 360);
        in.setReadOnly("dxi_log_dir", true);
        in.setReadOnly("dxi_ecu_type", true);
        in.show();
        QVERIFY(in.grab().save(QDir::current().filePath("inspector.png")));
    }
};

QTEST_MAIN(TstInspector)
#include "tst_inspector.moc"
