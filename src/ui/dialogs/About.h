#pragma once
// The about box: product name, version, copyright and licence.

#include <QDialog>

#include "Component.h"

class QFrame;
class QLabel;
class QToolButton;

class TAboutBox : public QDialog {
  Q_OBJECT
 public:
  explicit TAboutBox(QWidget* parent = nullptr);
  ~TAboutBox() override;

  void SpeedButton1Click(TObject* Sender);

  QFrame* Bevel3;
  QLabel* ProductName;
  QLabel* Version;
  QFrame* Bevel2;
  QLabel* Copyright;
  QLabel* Comments;
  QToolButton* SpeedButton1;

 public slots:
  // Only OK closes the window: Escape and the window manager's close leave it open.
  void reject() override {}

 protected:
  void showEvent(QShowEvent* e) override;
};
