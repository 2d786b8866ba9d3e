#pragma once
// The configuration dialog: anti-idle timer settings and the bot settings pages.

#include <QDialog>
#include <QString>

class QTimer;

class TOKBottomDlg3 : public QDialog {
  Q_OBJECT
 public:
  // Timer1 is the main window's anti-idle timer; the dialog only sets it, never owns it.
  explicit TOKBottomDlg3(QTimer* Timer1, QWidget* parent = nullptr);
  ~TOKBottomDlg3() override;

  // Shows the dialog modeless on the notebook page with this caption and brings it to the
  // front; what the user entered stays as it is.
  void ShowPage(const QString& Caption);

 private:
  QTimer* FTimer1;
};
