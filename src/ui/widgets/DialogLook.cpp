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
    if (metric == PM_TabBarTabHSpace) return 12;
    return QProxyStyle::pixelMetric(metric, option, widget);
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

void FitText(QWidget* Control, qsizetype Letters, int MaxWidth) {
  if (Letters < 2) return;
  QFont font = Control->font();
  // At most a pixel less a letter: beyond that the text would be hard to read.
  for (int tenths = 1; Control->sizeHint().width() > MaxWidth && tenths <= 10; ++tenths) {
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.1 * tenths);
    Control->setFont(font);
  }
}

void FitCaption(QLabel* Label, int MaxRight) {
  FitText(Label, Label->text().size(), MaxRight - Label->x());
  Label->adjustSize();
}

void ApplyDialogStyle(QWidget* Window) {
  auto* style = new DialogStyle;
  style->setParent(Window);
  Window->setStyle(style);
  for (QWidget* w : Window->findChildren<QWidget*>()) w->setStyle(style);
}

void SetItemHeight(QAbstractItemView* List, int RowHeight) {
  List->setItemDelegate(new FixedRowDelegate(RowHeight, List));
  if (auto* rows = qobject_cast<QListView*>(List)) rows->setUniformItemSizes(true);
}

int SelectedIndex(const QListWidget* List) {
  const QListWidgetItem* item = List->currentItem();
  return item && item->isSelected() ? List->row(item) : -1;
}
