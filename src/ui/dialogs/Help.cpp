#include "Help.h"

#include <QFontMetricsF>
#include <QPlainTextEdit>
#include <QStyle>
#include <QShowEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>

#include "DialogLook.h"
#include "Dialogs.h"

namespace {

// One entry a line; several lines end in a blank that belongs to the text.
const char* const HelpLines[] = {
    "Welcome to Korvane! Korvane is a Battle.net chat program that allows you ",
    "to chat without logging on Battle.net. Also, you can use the bot to guard ",
    "and protect private channels.",
    "_________________________________________________________",
    "",
    "ANTI-IDLE:",
    "",
    "Use \"@time\" to display the # of times the bot has anti-idled since last ",
    "spoken.",
    "",
    "RESPONSES:",
    "",
    "Use the \"@user\" command to access the user's name whom spoke the ",
    "key word",
    "",
    "SIDE BUTTONS:",
    "",
    "Connect/Disconnect - Connect to/disconnect from Battle.Net",
    "Autoban - Guards a channel and bans all people who enters. You can ",
    "have it allow certain people to enter the channel.",
    "Channel - Allows you to change channels",
    "Create New Bot - Opens another Tessivar window.",
    "Scan Allies - Scans all people entered in the allies list and checks ",
    "if they are on-line and what channels they are in.",
    "Squelch - Prevents you from hearing someone on Battle.Net. Typically ",
    "used to quiet spammers.",
    "Exit - Closes Tessivar program",
    "",
    "SPECIAL FEATURES:",
    "",
    "-Changable Anti-Idle time",
    "-High ASCII support",
};

const char* const HistoryLines[] = {
    "                                              --- Version History ---",
    "____________________________________________________________",
    "",
    "Alpha Release 1 - Initial release for testing",
    "Alpha Release 2 - Anti-Idle partially implemented",
    "                           - Chat text coloring fixed",
    "                           - Port and server configuration functional",
    "                           - Redesigned server information",
    "                           - Removing users from userlist fixed",
};

template <std::size_t N>
QString Paragraphs(const char* const (&Lines)[N]) {
  QStringList lines;
  for (const char* line : Lines) lines << QLatin1String(line);
  return lines.join(QLatin1Char('\n'));
}

// The ruled line under each heading was drawn to the memo's width; where the stand-in font runs
// a little wider, its letters are drawn a little closer so that the rule stays on one line.
void FitRule(QPlainTextEdit* Memo) {
  QString Rule;
  for (const QString& line : Memo->toPlainText().split(QLatin1Char('\n')))
    if (line.startsWith(QLatin1String("___"))) Rule = line;
  const bool bar = Memo->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
  const qreal room = Memo->width() - 2 * Memo->frameWidth() - 2 * Memo->document()->documentMargin() -
                     (bar ? Memo->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, Memo) : 0);
  QFont font = Memo->font();
  for (int tenths = 1; QFontMetricsF(font).horizontalAdvance(Rule) > room && tenths <= 3; ++tenths)
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.1 * tenths);
  Memo->setFont(font);
}

QPlainTextEdit* MakeMemo(QWidget* Page, const QString& Name, const QString& Text, bool VerticalScrollBar) {
  auto* memo = new QPlainTextEdit(Page);
  memo->setObjectName(Name);
  memo->setGeometry(0, 0, 369, 257);
  memo->setPlainText(Text);
  memo->setReadOnly(true);
  // Read-only, but the text can still be selected with mouse or keyboard and copied.
  memo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  memo->setVerticalScrollBarPolicy(VerticalScrollBar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A narrow inner margin, as memos have, so that the ruled lines fit on one line.
  memo->document()->setDocumentMargin(1);
  return memo;
}

}  // namespace

TForm2::TForm2(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Form2"));
  setWindowTitle(QStringLiteral("Help"));
  MakeToolWindow(this, 377, 329, /*StayOnTop=*/true);

  TabbedNotebook1 = new QTabWidget(this);
  TabbedNotebook1->setObjectName(QStringLiteral("TabbedNotebook1"));
  TabbedNotebook1->setGeometry(0, 0, 377, 286);
  TabbedNotebook1->tabBar()->setFont(SansSerif8());

  auto* help = new QWidget(TabbedNotebook1);
  help->setObjectName(QStringLiteral("Help"));
  Memo1 = MakeMemo(help, QStringLiteral("Memo1"), Paragraphs(HelpLines), true);

  auto* history = new QWidget(TabbedNotebook1);
  history->setObjectName(QStringLiteral("History"));
  Memo2 = MakeMemo(history, QStringLiteral("Memo2"), Paragraphs(HistoryLines), false);
  SpeedButton2 = MakeSpeedButton(history, QStringLiteral("SpeedButton2"), QStringLiteral("&OK"), {136, 264, 89, 25}, true);

  // Both OK buttons read "&OK"; the window's own answers the access key, so that the key is
  // never shared between two buttons that would then wait for a second press.
  SpeedButton2->setShortcut(QKeySequence());

  TabbedNotebook1->addTab(help, QStringLiteral("Help"));
  TabbedNotebook1->addTab(history, QStringLiteral("History"));
  TabbedNotebook1->setCurrentIndex(0);

  SpeedButton1 = MakeSpeedButton(this, QStringLiteral("SpeedButton1"), QStringLiteral("&OK"), {148, 296, 81, 25}, true);

  connect(SpeedButton1, &QToolButton::clicked, this, [this] { Guarded([this] { SpeedButton1Click(this); }); });
  connect(SpeedButton2, &QToolButton::clicked, this, [this] { Guarded([this] { SpeedButton2Click(this); }); });
  ApplyDialogStyle(this);
  FitRule(Memo1);
  FitRule(Memo2);
}

TForm2::~TForm2() = default;

void TForm2::SpeedButton1Click(TObject*) { hide(); }

void TForm2::SpeedButton2Click(TObject*) { hide(); }

void TForm2::showEvent(QShowEvent* e) {
  if (!e->spontaneous()) CenterOnScreen(this);
  QDialog::showEvent(e);
}
