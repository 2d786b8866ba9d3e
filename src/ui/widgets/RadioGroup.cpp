/*
 * Each caption becomes a radio button whose id in the button group is its index in FItems. The
 * group alone holds the choice. No layout manages the buttons: their places are computed at
 * construction and again on each resize.
 */
#include "RadioGroup.h"

#include <QButtonGroup>
#include <QFontMetrics>
#include <QRadioButton>

TRadioGroup::TRadioGroup(const QString& Caption, const QStringList& Items, int Columns, QWidget* Parent)
    : QGroupBox(Caption, Parent), FItems(Items), FColumns(Columns < 1 ? 1 : Columns), FGroup(new QButtonGroup(this)) {
  for (int i = 0; i < FItems.size(); ++i) FGroup->addButton(new QRadioButton(FItems[i], this), i);
  ArrangeButtons();
}

TRadioGroup::~TRadioGroup() = default;

int TRadioGroup::ItemIndex() const { return FGroup->checkedId(); }

void TRadioGroup::SetItemIndex(int Index) {
  // An index that has no button, -1 included, gives null and so clears the choice below.
  if (QAbstractButton* b = FGroup->button(Index)) {
    b->setChecked(true);
    return;
  }
  // No item chosen: an exclusive group will not let its last button go, so lift that briefly.
  if (QAbstractButton* checked = FGroup->checkedButton()) {
    FGroup->setExclusive(false);
    checked->setChecked(false);
    FGroup->setExclusive(true);
  }
}

QRadioButton* TRadioGroup::Button(int Index) const { return qobject_cast<QRadioButton*>(FGroup->button(Index)); }

void TRadioGroup::resizeEvent(QResizeEvent* e) {
  QGroupBox::resizeEvent(e);
  ArrangeButtons();
}

// Items fill the columns top to bottom, sharing the height under the caption evenly.
void TRadioGroup::ArrangeButtons() {
  const int count = static_cast<int>(FItems.size());
  // With no items perColumn would be 0, and the divisions below would fail.
  if (count == 0) return;
  const int textHeight = QFontMetrics(font()).height();
  // Rounded up: 5 items in 2 columns give 3 rows, so item 3 opens the second column.
  const int perColumn = (count + FColumns - 1) / FColumns;
  const int buttonWidth = (width() - 10) / FColumns;
  const int room = height() - textHeight - 5;
  const int buttonHeight = room / perColumn;
  // Half of the pixels the division leaves over goes above the first row.
  const int topMargin = textHeight + 1 + (room % perColumn) / 2;
  for (int i = 0; i < count; ++i) {
    FGroup->button(i)->setGeometry((i / perColumn) * buttonWidth + 8, (i % perColumn) * buttonHeight + topMargin,
                                   buttonWidth, buttonHeight);
  }
}
