#pragma once
// A whole-number field with up and down arrows, between a minimum and a maximum. Its value is
// read from its text each time: a text that is no whole number reads as the minimum, and a
// number out of range is pulled to the nearer bound when the focus leaves the field.

#include <QAbstractSpinBox>

class TSpinEdit : public QAbstractSpinBox {
  Q_OBJECT
 public:
  explicit TSpinEdit(QWidget* Parent = nullptr);

  int MinValue() const { return FMinValue; }
  int MaxValue() const { return FMaxValue; }
  void SetMinValue(int Value) { FMinValue = Value; }
  void SetMaxValue(int Value) { FMaxValue = Value; }
  // The text as a whole number, or MinValue when it is none.
  int Value() const;
  // Sets the text to Value pulled into range.
  void SetValue(int Value);
  // The text as typed, and setting it as if typed (no range check until the focus leaves).
  QString Text() const { return text(); }
  void SetText(const QString& Value);

  void stepBy(int Steps) override;

 signals:
  // The text changed, typed or set.
  void TextChanged();

 protected:
  StepEnabled stepEnabled() const override;
  QValidator::State validate(QString& Input, int& Pos) const override;
  void keyPressEvent(QKeyEvent* Event) override;
  void focusOutEvent(QFocusEvent* Event) override;

 private:
  int CheckValue(int Value) const;
  bool Accepts(QChar Character) const;

  int FMinValue = 0;
  int FMaxValue = 0;
};
