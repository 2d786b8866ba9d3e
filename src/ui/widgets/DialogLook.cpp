/*
 * Gives dialogs laid out in fixed pixels a consistent look where fonts and styles differ. Fonts
 * are resolved against the installed families, DialogStyle adjusts group boxes and tabs on top of
 * the application's style, and the free functions build, fit and place controls. Order matters:
 * set the font before labels are made or fitted, since both measure text, and call
 * ApplyDialogStyle last, since it reaches only the child widgets that exist by then.
 */
#include "DialogLook.h"

#include <QApplication>
#include <QDialog>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QPainter>
#include <qdrawutil.h>
#include <QStyleOptionGroupBox>
#include <QTabBar>

#include <algorithm>

namespace {

QString InstalledFamily(const QString& Family) {
  const QStringList installed = QFontDatabase::families();
  if (installed.contains(Family, Qt::CaseInsensitive)) return Family;
  // Stand-ins in order of likeness: same metrics first, then the family the same design grew from.
  const QStringList standIns = Family.compare(QLatin1String("Verdana"), Qt::CaseInsensitive) == 0
                                   ? QStringList{QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")}
                                   : QStringList{QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                                 QStringLiteral("DejaVu Sans")};
  for (const QString& f : standIns)
    if (installed.contains(f, Qt::CaseInsensitive)) return f;
  return {};
}

// Where a group box's caption starts, from its left edge.
constexpr int GroupCaptionLeft = 8;
// Room on each side of a slanted tab's caption for the tab's slanted edges.
constexpr int SlantedTabSpace = 24;

// Requests that do not concern group boxes or tab spacing pass to the base style. The base is a
// fresh instance made by name because QProxyStyle takes ownership of the style it is given, and
// the application's own must not be handed over.
class DialogStyle final : public QProxyStyle {
 public:
  // Over the application's own style, so that a control looks the same in every window.
  DialogStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_GroupBox_TextLabelVerticalAlignment) return Qt::AlignVCenter;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    if (metric == PM_TabBarTabHSpace) {
      const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option);
      const bool slanted =
          tab && (tab->shape == QTabBar::TriangularNorth || tab->shape == QTabBar::TriangularSouth ||
                  tab->shape == QTabBar::TriangularEast || tab->shape == QTabBar::TriangularWest);
      return slanted ? SlantedTabSpace : 12;
    }
    return QProxyStyle::pixelMetric(metric, option, widget);
  }

  // The dialogs place their controls for a caption that sits on the frame's top line, as in
  // the layouts they were drawn for; some styles put it above the frame, over the controls.
  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                       const QWidget* widget) const override {
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    // A group box with a check box stays with the base style, here and in drawComplexControl, so
    // that its parts are placed and drawn by the same rules.
    if (control != CC_GroupBox || !box || (box->subControls & SC_GroupBoxCheckBox))
      return QProxyStyle::subControlRect(control, option, part, widget);
    const int textHeight = box->fontMetrics.height();
    // The frame starts half a text height down, so that its top line runs through the caption's
    // middle. With a text height of 16 it starts at 8 and the contents at 8 + 8 + 2 = 18, just
    // below the caption.
    const QRect frame = box->rect.adjusted(0, box->text.isEmpty() ? 0 : textHeight / 2, 0, 0);
    switch (part) {
      case SC_GroupBoxFrame:
        return frame;
      case SC_GroupBoxLabel: {
        if (box->text.isEmpty()) return {};
        // The 4 extra pixels leave a gap of 2 on each side of the centred text. In a box no wider
        // than 16 the width comes out as 0, and no caption is drawn.
        const int width = box->fontMetrics.horizontalAdvance(box->text) + 4;
        return visualRect(box->direction, box->rect,
                          QRect(box->rect.left() + GroupCaptionLeft, box->rect.top(),
                                std::min(width, std::max(0, box->rect.width() - 2 * GroupCaptionLeft)), textHeight));
      }
      case SC_GroupBoxContents:
        return frame.adjusted(2, textHeight / 2 + 2, -2, -2);
      default:
        return QProxyStyle::subControlRect(control, option, part, widget);
    }
  }
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget) const override {
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (control != CC_GroupBox || !box || (box->subControls & SC_GroupBoxCheckBox)) {
      QProxyStyle::drawComplexControl(control, option, painter, widget);
      return;
    }
    const QRect label = subControlRect(control, option, SC_GroupBoxLabel, widget);
    if (box->subControls & SC_GroupBoxFrame) {
      // Drawn here rather than by the style's own frame, which would move it down again: an
      // etched line that stops on either side of the caption.
      painter->save();
      // Cutting the caption out of the clip interrupts the line without painting a background over
      // it.
      QRegion around(box->rect);
      if (!label.isEmpty()) around -= label;
      painter->setClipRegion(around);
      qDrawShadeRect(painter, subControlRect(control, option, SC_GroupBoxFrame, widget), box->palette, true, 1, 0);
      painter->restore();
    }
    if ((box->subControls & SC_GroupBoxLabel) && !label.isEmpty()) {
      const QColor color = box->textColor;
      painter->save();
      if (color.isValid() && (box->state & State_Enabled)) painter->setPen(color);
      // With NoRole the text takes the pen set above, the box's own colour; a disabled box, or one
      // without a valid colour, takes WindowText from the palette.
      proxy()->drawItemText(painter, label, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextShowMnemonic,
                            box->palette, box->state & State_Enabled, box->text,
                            color.isValid() && (box->state & State_Enabled) ? QPalette::NoRole
                                                                            : QPalette::WindowText);
      painter->restore();
    }
  }
};

class FixedRowDelegate final : public QStyledItemDelegate {
 public:
  FixedRowDelegate(int RowHeight, QObject* Parent) : QStyledItemDelegate(Parent), FRowHeight(RowHeight) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), FRowHeight};
  }

 private:
  int FRowHeight;
};

}  // namespace

QFont LegacyFont(const QString& Family, int PixelHeight, bool Bold, bool Italic) {
  QFont font;
  const QString family = InstalledFamily(Family);
  if (!family.isEmpty()) font.setFamily(family);
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(PixelHeight);
  font.setBold(Bold);
  font.setItalic(Italic);
  return font;
}

void MakeToolWindow(QDialog* Window, int ClientWidth, int ClientHeight, bool StayOnTop) {
  // These flags replace the whole set, and CustomizeWindowHint drops the default title bar
  // buttons. Since setWindowFlags hides a window that is already visible, this belongs before
  // show().
  Qt::WindowFlags flags = Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (StayOnTop) flags |= Qt::WindowStaysOnTopHint;
  Window->setWindowFlags(flags);
  Window->setFixedSize(ClientWidth, ClientHeight);
  Window->setFont(SansSerif8());
}

void CenterOnScreen(QWidget* Window) {
  QScreen* screen = Window->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect frame = Window->frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  Window->move(frame.topLeft());
}

QToolButton* MakeSpeedButton(QWidget* Parent, const QString& Name, const QString& Caption, const QRect& Bounds,
                             bool Flat) {
  auto* button = new QToolButton(Parent);
  button->setObjectName(Name);
  button->setText(Caption);
  button->setAutoRaise(Flat);
  button->setGeometry(Bounds);
  // A click leaves the keyboard focus where it was, for example in a text field.
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

QLabel* MakeLabel(QWidget* Parent, const QString& Name, const QString& Caption, int Left, int Top) {
  auto* label = new QLabel(Caption, Parent);
  label->setObjectName(Name);
  label->move(Left, Top);
  label->adjustSize();
  return label;
}

// Tightens the letter spacing by a tenth of a pixel per step until the size hint fits. Twenty
// letters lose about 2 pixels a step, so an excess of 5 takes three steps. After ten steps the
// text may still be too wide.
void FitText(QWidget* Control, qsizetype Letters, int MaxWidth) {
  if (Letters < 2) return;
  QFont font = Control->font();
  // At most a pixel less a letter: beyond that the text would be hard to read.
  for (int tenths = 1; Control->sizeHint().width() > MaxWidth && tenths <= 10; ++tenths) {
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.1 * tenths);
    Control->setFont(font);
  }
}

// MaxRight is in the parent's coordinates, so the label must already stand at its final x.
void FitCaption(QLabel* Label, int MaxRight) {
  FitText(Label, Label->text().size(), MaxRight - Label->x());
  Label->adjustSize();
}

void ApplyDialogStyle(QWidget* Window) {
  auto* style = new DialogStyle;
  // QWidget::setStyle neither takes ownership nor passes the style on to child widgets, hence the
  // parent here and the loop below.
  style->setParent(Window);
  Window->setStyle(style);
  for (QWidget* w : Window->findChildren<QWidget*>()) w->setStyle(style);
}

void SetItemHeight(QAbstractItemView* List, int RowHeight) {
  // The view does not own its delegate; having List as parent gets it deleted with the list.
  List->setItemDelegate(new FixedRowDelegate(RowHeight, List));
  if (auto* rows = qobject_cast<QListView*>(List)) rows->setUniformItemSizes(true);
}

// The current item can be unselected, for instance after the selection was cleared, so both are
// checked; -1 stands for no such item.
int SelectedIndex(const QListWidget* List) {
  const QListWidgetItem* item = List->currentItem();
  return item && item->isSelected() ? List->row(item) : -1;
}
