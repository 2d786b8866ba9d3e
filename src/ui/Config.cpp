#include "Config.h"

#include <QTimer>

TOKBottomDlg3::TOKBottomDlg3(QTimer* Timer1, QWidget* parent) : QDialog(parent), FTimer1(Timer1) {
  setObjectName(QStringLiteral("OKBottomDlg3"));
  setWindowTitle(QStringLiteral("Configuration"));
}

TOKBottomDlg3::~TOKBottomDlg3() = default;

void TOKBottomDlg3::ShowPage(const QString& Caption) {
  Q_UNUSED(Caption);
  show();
  raise();
  activateWindow();
}
