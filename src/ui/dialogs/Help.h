#pragma once
// The help window: usage notes and version history, read-only but selectable.

#include <QDialog>

#include "Component.h"

class QPlainTextEdit;
class QTabWidget;
class QToolButton;

class TForm2 : public QDialog {
  Q_OBJECT
 public:
  explicit TForm2(QWidget* parent = nullptr);
  ~TForm2() override;

  void SpeedButton1Click(TObject* Sender);  // OK under the notebook
  void SpeedButton2Click(TObject* Sender);  // OK on the "History" page

  QTabWidget* TabbedNotebook1;
  QPlainTextEdit* Memo1;
  QPlainTextEdit* Memo2;
  QToolButton* SpeedButton2;
  QToolButton* SpeedButton1;

 public slots:
  // Only OK closes the window: Escape and the window manager's close leave it open.
  void reject() override {}

 protected:
  void showEvent(QShowEvent* e) override;
};
