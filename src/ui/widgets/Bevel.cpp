#include "Bevel.h"

#include <QPainter>

TBevel::TBevel(TBevelShape Shape, TBevelStyle Style, QWidget* Parent)
    : QWidget(Parent), FShape(Shape), FStyle(Style) {
  // A bevel only draws; clicks go to what lies beneath it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TBevel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QColor shadow = palette().color(QPalette::Dark);
  const QColor light = palette().color(QPalette::Light);
  // Lowered: the shadow on the top and left edges; raised: the light there.
  const QColor first = FStyle == bsLowered ? shadow : light;
  const QColor second = FStyle == bsLowered ? light : shadow;
  const int w = width();
  const int h = height();
  auto frame = [&p](int l, int t, int r, int b, const QColor& topLeft, const QColor& bottomRight) {
    p.setPen(topLeft);
    p.drawLine(l, t, r, t);
    p.drawLine(l, t, l, b);
    p.setPen(bottomRight);
    p.drawLine(r, t, r, b);
    p.drawLine(l, b, r, b);
  };
  switch (FShape) {
    case bsBox:
      frame(0, 0, w - 1, h - 1, first, second);
      break;
    case bsFrame:
      // Two nested outlines give the etched (lowered) or embossed (raised) frame.
      frame(0, 0, w - 2, h - 2, first, first);
      frame(1, 1, w - 1, h - 1, second, second);
      break;
    case bsTopLine:
      p.setPen(first);
      p.drawLine(0, 0, w - 1, 0);
      p.setPen(second);
      p.drawLine(0, 1, w - 1, 1);
      break;
  }
}
