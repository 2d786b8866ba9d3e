/*
 * Gives the help dialog its object name and window title.
 */
#include "Help.h"

TForm2::TForm2(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Form2"));
  setWindowTitle(QStringLiteral("Help"));
}

TForm2::~TForm2() = default;
