#pragma once
// The About box and the program's version information.

#include <QDialog>

class QLabel;

namespace kamet {

class TagURLLabel;

// A value of the version information built into the program: ProductName, FileDescription,
// ProductVersion, FileVersion, LegalCopyright, CompanyName; empty for any other name.
QString ReadVersionValue(const QString& name);
// The two link targets of the About box.
QString makerWebSite();
QString makerMail();

class Tf_About : public QDialog {
    Q_OBJECT
  public:
    explicit Tf_About(QWidget* parent = nullptr);

    QLabel* Label1 = nullptr; // product name
    QLabel* Label2 = nullptr; // "Версия ..."
    QLabel* Label3 = nullptr; // "Kamet"
    QLabel* Label4 = nullptr; // "Сборка ..."
    QLabel* Label5 = nullptr; // file description
    QLabel* Label6 = nullptr; // copyright
    TagURLLabel* agURLLabel1 = nullptr;
    TagURLLabel* agURLLabel2 = nullptr;
    QLabel* Panel1 = nullptr; // "OK"

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace kamet
