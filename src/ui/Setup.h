#pragma once
// The setup dialog: the login settings (name, password, server, port, home channel). It only
// holds them in its controls; the main window reads the controls when it needs the values.

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;
class TBevel;
class TSpinEdit;

class TOKBottomDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TOKBottomDlg(QWidget* Parent = nullptr);
  ~TOKBottomDlg() override;

  // The servers of the list, in order; the first is the default.
  static const QStringList& Servers();

  TBevel* Bevel1;
  QLabel* Label1;
  QLineEdit* Edit1;
  QLabel* Label2;
  QLineEdit* Edit2;
  TBevel* Bevel3;
  QLabel* Label5;
  QLineEdit* Edit3;
  TBevel* Bevel2;
  QLabel* Label3;
  QComboBox* ComboBox1;
  QLabel* Label4;
  TSpinEdit* SpinEdit1;
  QToolButton* SpeedButton1;

  // OK: refuses an empty name, otherwise hides the dialog.
  void SpeedButton1Click(QObject* Sender);

 public slots:
  // Only OK closes the dialog: Escape and the window manager's close leave it open.
  void reject() override {}

 protected:
  // Centred on the screen every time it is shown.
  void showEvent(QShowEvent* Event) override;
};
