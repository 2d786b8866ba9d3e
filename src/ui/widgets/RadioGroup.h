#pragma once
// A radio group: a captioned box of exclusive choices laid out in columns, with the index of
// the chosen item (-1 for none).

#include <QGroupBox>
#include <QStringList>

class QButtonGroup;
class QRadioButton;

class TRadioGroup : public QGroupBox {
  Q_OBJECT
 public:
  TRadioGroup(const QString& Caption, const QStringList& Items, int Columns, QWidget* Parent = nullptr);
  ~TRadioGroup() override;

  int ItemIndex() const;
  void SetItemIndex(int Index);
  QStringList Items() const { return FItems; }
  QRadioButton* Button(int Index) const;

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void ArrangeButtons();

  QStringList FItems;
  int FColumns;
  QButtonGroup* FGroup;
};
