#pragma once
// The setup dialog: a view of the login part of the window's profile (name, password, server,
// port, home channel). It shows a profile and reads back what the person typed.

#include <QDialog>

#include "Profile.h"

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

  // The servers of the list, in order; the first is the default, the last the official
  // gateway's chat API.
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

  // Shows the login part of Profile; announces no change.
  void ShowProfile(const TProfile& Profile);
  // Writes what the fields hold into the login part of Profile.
  void ReadProfile(TProfile& Profile) const;

 signals:
  // A field was typed in or set.
  void SettingsChanged();

 public slots:
  // Only OK closes the dialog: Escape and the window manager's close leave it open.
  void reject() override {}

 protected:
  // Centred on the screen every time it is shown.
  void showEvent(QShowEvent* Event) override;

 private:
  bool FQuiet = false;  // the fields are being filled from a profile
};
