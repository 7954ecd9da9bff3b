#include <QtTest>
class TestIOPanel : public QObject { Q_OBJECT private slots: void none() {} };
QTEST_MAIN(TestIOPanel)
#include "tst_iopanel.moc"
