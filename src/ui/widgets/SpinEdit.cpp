/*
 * Keeps no number of its own: reading, stepping and range checks all start from the line edit's
 * text. Typing is filtered by character only, in keyPressEvent and validate. The range is applied
 * when a value is set or stepped and when the focus leaves.
 */
#include "SpinEdit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>

#include <algorithm>

#include "Dialogs.h"

TSpinEdit::TSpinEdit(QWidget* Parent) : QAbstractSpinBox(Parent) {
  setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  setAccelerated(true);
  connect(lineEdit(), &QLineEdit::textChanged, this, &TSpinEdit::TextChanged);
}

int TSpinEdit::Value() const {
  try {
    return StrToInt(text().toStdString());
  } catch (const EConvertError&) {
    return FMinValue;
  }
}

// std::clamp needs a low bound no greater than the high one, so a maximum below the minimum counts
// as the minimum.
int TSpinEdit::CheckValue(int Value) const { return std::clamp(Value, FMinValue, std::max(FMinValue, FMaxValue)); }

void TSpinEdit::SetValue(int Value) { lineEdit()->setText(QString::number(CheckValue(Value))); }

void TSpinEdit::SetText(const QString& Value) { lineEdit()->setText(Value); }

void TSpinEdit::stepBy(int Steps) {
  // Widened so that a value near the int limit cannot overflow. With a range of 0 to 100, the text
  // 500 stepped down once gives 499, then 100.
  const long long next = static_cast<long long>(Value()) + Steps;
  SetValue(static_cast<int>(std::clamp<long long>(next, FMinValue, FMaxValue)));
  selectAll();
}

QAbstractSpinBox::StepEnabled TSpinEdit::stepEnabled() const {
  if (isReadOnly()) return StepNone;
  StepEnabled enabled = StepNone;
  const int value = Value();
  if (value < FMaxValue) enabled |= StepUpEnabled;
  if (value > FMinValue) enabled |= StepDownEnabled;
  return enabled;
}

bool TSpinEdit::Accepts(QChar Character) const {
  return Character.isDigit() || Character == QLatin1Char('+') || Character == QLatin1Char('-') ||
         Character == locale().decimalPoint().front();
}

QValidator::State TSpinEdit::validate(QString& Input, int&) const {
  // Any mix of the accepted characters may stand while typing; what it is worth is decided
  // when the value is read.
  for (QChar c : Input)
    if (!Accepts(c)) return QValidator::Invalid;
  return QValidator::Acceptable;
}

void TSpinEdit::keyPressEvent(QKeyEvent* Event) {
  const QString typed = Event->text();
  // Keys without printable text, such as Backspace, and Ctrl or Alt shortcuts skip the filter.
  if (!typed.isEmpty() && typed.front().isPrint() && !(Event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
    for (QChar c : typed) {
      if (!Accepts(c)) {
        QApplication::beep();
        Event->accept();
        return;
      }
    }
  }
  QAbstractSpinBox::keyPressEvent(Event);
}

void TSpinEdit::focusOutEvent(QFocusEvent* Event) {
  const int value = Value();
  // Text that is no number reads as the minimum, so it stays as typed. Correcting first lets
  // handlers of the base class's editingFinished see the final text.
  if (CheckValue(value) != value) SetValue(value);
  QAbstractSpinBox::focusOutEvent(Event);
}
