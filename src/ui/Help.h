#pragma once
// The help window: usage notes and version history.

#include <QDialog>

class TForm2 : public QDialog {
  Q_OBJECT
 public:
  explicit TForm2(QWidget* parent = nullptr);
  ~TForm2() override;
};
