#include "ScreenBox.h"

#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

#include <algorithm>

namespace {

// Room beside a title for the frame's icon and buttons.
constexpr int TitleFrameRoom = 120;

bool StaysOnTop(const QWidget* Window) { return Window->windowFlags().testFlag(Qt::WindowStaysOnTopHint); }

// A box that no window owns must still come up above every window of the program.
bool AnyShownStaysOnTop() {
  const QWidgetList windows = QApplication::topLevelWidgets();
  return std::any_of(windows.begin(), windows.end(), [](const QWidget* W) { return W->isVisible() && StaysOnTop(W); });
}

}  // namespace

QWidget* BoxOwner() {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  return QApplication::activeWindow();
}

int ShowScreenBox(const MessageBoxRequest& Request) {
  QWidget* owner = BoxOwner();
  QMessageBox box(owner);
  box.setWindowTitle(QString::fromLatin1(Request.Caption));
  box.setText(QString::fromLatin1(Request.Text));
  box.setIcon(Request.Flags & MB_ICONERROR ? QMessageBox::Critical : QMessageBox::NoIcon);
  if (Request.Flags & MB_OKCANCEL)
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
  else
    box.setStandardButtons(QMessageBox::Ok);
  // Being the owner's child puts the box in front of it; a window that stays on top keeps
  // every other in front of it unless the box stays on top as well.
  if (owner ? StaysOnTop(owner->window()) : AnyShownStaysOnTop()) box.setWindowFlag(Qt::WindowStaysOnTopHint);
  // A box sizes itself by its text, and a short text cut its title ("Ko...ne").
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    const int titleWidth = box.fontMetrics().horizontalAdvance(box.windowTitle()) + TitleFrameRoom;
    grid->addItem(new QSpacerItem(titleWidth, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                  grid->columnCount());
  }
  return box.exec() == QMessageBox::Ok ? IDOK : IDCANCEL;
}
