#pragma once
// A bevel: a box, a frame or a single top line drawn lowered or raised, the way the stored
// window layouts frame their areas and draw their separator lines.

#include <QWidget>

class TBevel : public QWidget {
  Q_OBJECT
 public:
  enum TBevelShape { bsBox, bsFrame, bsTopLine };
  enum TBevelStyle { bsLowered, bsRaised };

  TBevel(TBevelShape Shape, TBevelStyle Style, QWidget* Parent);

  TBevelShape Shape() const { return FShape; }
  TBevelStyle Style() const { return FStyle; }

 protected:
  void paintEvent(QPaintEvent* Event) override;

 private:
  TBevelShape FShape;
  TBevelStyle FStyle;
};
