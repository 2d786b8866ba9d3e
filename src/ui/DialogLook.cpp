#include "DialogLook.h"

#include <QDialog>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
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
  // Empty tells LegacyFont to leave the default family in place and rely on the sans-serif hint.
  return {};
}

// Keeps the width the standard delegate works out for the row and replaces only the height.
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
  // CustomizeWindowHint turns off the default frame decorations, so only the title bar asked for
  // here remains. Changing the flags hides a visible window, so call this before showing it.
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
  // The frame rectangle is used because move() also places the frame, not the client area.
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
  return button;
}

QLabel* MakeLabel(QWidget* Parent, const QString& Name, const QString& Caption, int Left, int Top) {
  auto* label = new QLabel(Caption, Parent);
  label->setObjectName(Name);
  label->move(Left, Top);
  label->adjustSize();
  return label;
}

void FitCaption(QLabel* Label, int MaxRight) {
  const int letters = static_cast<int>(Label->text().size());
  if (letters < 2) return;
  QFont font = Label->font();
  for (qreal spacing = -0.1; Label->x() + Label->sizeHint().width() > MaxRight && spacing >= -1.0; spacing -= 0.1) {
    font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    Label->setFont(font);
  }
  Label->adjustSize();
}

void SetItemHeight(QListWidget* List, int RowHeight) {
  List->setItemDelegate(new FixedRowDelegate(RowHeight, List));
  List->setUniformItemSizes(true);
}

int SelectedIndex(const QListWidget* List) {
  const QListWidgetItem* item = List->currentItem();
  // The current item can stay current after its selection is cleared, so both are checked.
  return item && item->isSelected() ? List->row(item) : -1;
}
