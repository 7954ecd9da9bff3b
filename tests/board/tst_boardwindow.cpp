#include <QtTest>
class TestBoardWindow : public QObject { Q_OBJECT private slots: void none() {} };
QTEST_MAIN(TestBoardWindow)
#include "tst_boardwindow.moc"
