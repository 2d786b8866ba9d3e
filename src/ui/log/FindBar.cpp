#include "FindBar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>

#include "ChatLog.h"
#include "Dialogs.h"

TFindBar::TFindBar(TChatLog* Log, QWidget* Parent) : QWidget(Parent), FLog(Log) {
  setObjectName(QStringLiteral("FindBar"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(2, 1, 2, 1);
  layout->setSpacing(3);
  auto* label = new QLabel(tr("Find:"), this);
  Edit = new QLineEdit(this);
  Edit->setObjectName(QStringLiteral("FindEdit"));
  Edit->setAccessibleName(tr("Find in the log"));
  label->setBuddy(Edit);
  CountLabel = new QLabel(this);
  CountLabel->setObjectName(QStringLiteral("FindCount"));
  CountLabel->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("0000 of 0000")));
  CountLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto button = [this](const char* Name, Qt::ArrowType Arrow, const QString& Tip) {
    auto* b = new QToolButton(this);
    b->setObjectName(QString::fromLatin1(Name));
    if (Arrow != Qt::NoArrow)
      b->setArrowType(Arrow);
    else
      b->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    b->setToolTip(Tip);
    b->setAccessibleName(Tip);
    b->setAutoRaise(true);
    // The focus stays in the field, where Enter and Escape work.
    b->setFocusPolicy(Qt::NoFocus);
    return b;
  };
  PreviousButton = button("FindPrevious", Qt::UpArrow, tr("Previous match (Shift+Enter)"));
  NextButton = button("FindNext", Qt::DownArrow, tr("Next match (Enter)"));
  CloseButton = button("FindClose", Qt::NoArrow, tr("Close (Escape)"));
  layout->addWidget(label);
  layout->addWidget(Edit, 1);
  layout->addWidget(CountLabel);
  layout->addWidget(PreviousButton);
  layout->addWidget(NextButton);
  layout->addWidget(CloseButton);

  connect(Edit, &QLineEdit::textChanged, this, [this] { Guarded([this] { TextChanged(); }); });
  connect(PreviousButton, &QToolButton::clicked, this, [this] { Guarded([this] { FindPrevious(); }); });
  connect(NextButton, &QToolButton::clicked, this, [this] { Guarded([this] { FindNext(); }); });
  connect(CloseButton, &QToolButton::clicked, this, [this] { Guarded([this] { Close(); }); });
  Edit->installEventFilter(this);
  // Slices of the search run between turns of the event loop.
  FSlices.setInterval(0);
  connect(&FSlices, &QTimer::timeout, this, [this] { Guarded([this] { RunSlice(); }); });
  // Lines that arrive while the bar is open are searched as they come.
  FLog->OnLinesShown = [this](TObject*) {
    if (isVisible() && !FSearch.Text().Empty() && !FSlices.isActive()) FSlices.start();
  };
  hide();
}

void TFindBar::Open() {
  // Opened again while open, the bar keeps the place it first opened on.
  if (!isVisible()) FPlace = FLog->Place();
  FFromLine = FLog->FirstVisibleLine() + FLog->Lines().Dropped();
  show();
  Edit->setFocus(Qt::ShortcutFocusReason);
  Edit->selectAll();
  TextChanged();
}

void TFindBar::Close() {
  FSlices.stop();
  const bool wasOpen = isVisible();
  hide();
  FLog->SetFindMarks(QString(), std::nullopt);
  if (wasOpen) FLog->ReturnTo(FPlace);
  if (OnClose) OnClose(this);
}

bool TFindBar::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == Edit && Event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(Event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      Guarded([&] { Step(!(key->modifiers() & Qt::ShiftModifier)); });
      return true;
    }
    if (key->key() == Qt::Key_Escape) {
      Guarded([this] { Close(); });
      return true;
    }
  }
  return QWidget::eventFilter(Watched, Event);
}

void TFindBar::Follow() {
  const std::size_t gone = FSearch.Trim(FLog->Lines());
  if (gone == 0 || FCurrent == NoMatch) return;
  // A current match that went with its line gives way to the oldest one kept.
  FCurrent = FCurrent >= gone ? FCurrent - gone : (FSearch.Count() > 0 ? 0 : NoMatch);
}

void TFindBar::TextChanged() {
  Follow();
  // A longer text goes on from the current match, as the eye does.
  if (FCurrent != NoMatch && FCurrent < FSearch.Count())
    FFromLine = FSearch.At(FCurrent, FLog->Lines()).Line + FLog->Lines().Dropped();
  FCurrent = NoMatch;
  FGeneration = FLog->Generation();
  FSearch.Start(Edit->text(), FGeneration);
  FLog->SetFindMarks(Edit->text(), std::nullopt);
  FSlices.stop();
  // The first slice runs at once: on a log of usual size it is the whole search.
  RunSlice();
}

void TFindBar::RunSlice() {
  Follow();
  if (FLog->Generation() != FGeneration) {
    // The log was cleared: what was found is gone with it.
    FGeneration = FLog->Generation();
    FCurrent = NoMatch;
    FFromLine = 0;
    FLog->SetFindMarks(Edit->text(), std::nullopt);
  }
  const bool done = FSearch.Continue(FLog->Lines(), FGeneration, FSlice);
  Follow();
  if (FCurrent == NoMatch && FSearch.Count() > 0) {
    const std::size_t dropped = FLog->Lines().Dropped();
    const std::size_t first = FSearch.FirstFrom(FFromLine > dropped ? FFromLine - dropped : 0);
    if (first < FSearch.Count()) {
      FCurrent = first;
      ShowCurrent();
    } else if (done) {
      FCurrent = 0;  // none after the place: round to the first
      ShowCurrent();
    }
  }
  if (done)
    FSlices.stop();
  else if (!FSlices.isActive())
    FSlices.start();
  UpdateCount();
}

void TFindBar::FindNext() { Step(true); }
void TFindBar::FindPrevious() { Step(false); }

void TFindBar::Step(bool Forward) {
  Follow();
  const std::size_t count = FSearch.Count();
  if (count == 0) return;
  if (FCurrent == NoMatch || FCurrent >= count)
    FCurrent = Forward ? 0 : count - 1;
  else
    FCurrent = Forward ? (FCurrent + 1) % count : (FCurrent + count - 1) % count;
  ShowCurrent();
  UpdateCount();
}

void TFindBar::ShowCurrent() {
  const TLogSearch::THit hit = FSearch.At(FCurrent, FLog->Lines());
  FLog->SetFindMarks(Edit->text(), TChatLog::TMark{hit.Line, hit.Column, FSearch.Text().Length(), true});
  FLog->ShowLine(hit.Line);
}

void TFindBar::UpdateCount() {
  if (FSearch.Text().Empty()) {
    CountLabel->clear();
    return;
  }
  const std::size_t n = FCurrent == NoMatch ? 0 : FCurrent + 1;
  CountLabel->setText(tr("%1 of %2").arg(n).arg(FSearch.Count()));
}
