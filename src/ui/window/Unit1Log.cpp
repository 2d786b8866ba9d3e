// The main window's log tools: the time each line arrived, the log kept on disk, the find bar
// and the call when someone says your name.

#include <QDesktopServices>
#include <QLineEdit>
#include <QShortcut>
#include <QUrl>

#include <chrono>

#include <time.h>

#include "BotText.h"
#include "Dialogs.h"
#include "FindBar.h"
#include "NameMatch.h"
#include "Unit1.h"

namespace {

// The log's geometry in the client area; the find bar takes its lowest part while it is open.
const QRect LogBounds(104, 8, 353, 321);
constexpr int FindBarHeight = 24;

// The local time, worked out once a second: a flood adds thousands of lines a second, and
// each would otherwise ask the time zone afresh. The coarse clock is read: the times shown and
// kept are whole seconds, and it costs no reading of the hardware's counter.
std::function<QDateTime()> WallClock() {
  return [second = std::int64_t{-1}, time = QDateTime()]() mutable {
    timespec coarse{};
    const std::int64_t now =
        ::clock_gettime(CLOCK_REALTIME_COARSE, &coarse) == 0
            ? static_cast<std::int64_t>(coarse.tv_sec)
            : std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
    if (now != second) {
      second = now;
      time = QDateTime::fromSecsSinceEpoch(now);
    }
    return time;
  };
}

void AppendStamp(std::string& Out, const QTime& Time) {
  auto two = [&Out](int Value) {
    Out.push_back(static_cast<char>('0' + Value / 10 % 10));
    Out.push_back(static_cast<char>('0' + Value % 10));
  };
  Out.push_back('[');
  two(Time.hour());
  Out.push_back(':');
  two(Time.minute());
  Out.push_back(':');
  two(Time.second());
  Out.append("] ");
}

}  // namespace

void TForm1::CreateLogTools() {
  Clock = WallClock();
  OpenUrl = [](const QUrl& Url) { return QDesktopServices::openUrl(Url); };
  FNotifier = std::make_unique<TDesktopNotifier>();
  FNotifyGroup = std::make_unique<TNotifyGroup>(FNotifier.get(), [this] { return Clock(); });

  FindBar1 = new TFindBar(RichEdit1, RichEdit1->parentWidget());
  FindBar1->setGeometry(LogBounds.left(), LogBounds.bottom() + 1 - FindBarHeight, LogBounds.width(), FindBarHeight);
  FindBar1->OnClose = [this](TObject*) { ShowFindBar(false); };
  auto* find = new QShortcut(QKeySequence::Find, this);
  find->setObjectName(QStringLiteral("FindShortcut"));
  connect(find, &QShortcut::activated, this, [this] { Guarded([this] { ShowFindBar(true); }); });

  // Time Stamps and Notify are read as each line arrives; Keep Logs opens and closes the file.
  connect(KeepLogs1, &QAction::toggled, this, [this](bool On) { Guarded([&] { KeepLogsChanged(On); }); });
  connect(OpenLogsFolder1, &QAction::triggered, this,
          [this] { Guarded([this] { OpenLogsFolder1Click(OpenLogsFolder1); }); });
}

void TForm1::SetNotifier(std::unique_ptr<TNotifier> Notifier) {
  FNotifyGroup->SetNotifier(Notifier.get());
  FNotifier = std::move(Notifier);
}

QString TForm1::LogsFolderName() const { return LogsFolder(LogName().trimmed()); }

void TForm1::AppendLine(TColor Color, std::initializer_list<std::string_view> Parts, bool Called) {
  FLine.clear();
  const bool stamped = FProfile.Options.TimeStamps;
  QDateTime now;
  if (stamped || FLogFile) now = Clock();
  if (stamped) AppendStamp(FLine, now.time());
  const std::size_t text = FLine.size();
  for (std::string_view part : Parts) FLine.append(part);
  RichEdit1->Append(FLine, Color, {stamped, Called});
  // Those who take the lines elsewhere (standard output, to a journal) have times of their own.
  if (OnLogLine) OnLogLine(this, std::string_view(FLine).substr(text));
  if (!FLogFile) return;
  // The logs follow the connection's account; it is looked at as each line arrives, as cheaply
  // as a compare.
  if (LogName() != FLogName) {
    FLogName = LogName();
    FLogFile->SetFolder(LogsFolderName());
  }
  // The file has its own date and time on every line, so the screen's time is left out.
  FLogFile->Add(now, std::string_view(FLine).substr(text));
}

void TForm1::AddSpokenLine(TColor Color, std::initializer_list<std::string_view> Parts, std::string_view Speaker,
                           std::string_view Said, bool Whisper) {
  const std::string& me = BattleChat1->UniqueName();
  // Your own words never call you.
  const bool own = !me.empty() && SameName(Speaker, me);
  const bool called = !own && !me.empty() && SaysName(Said, me);
  AppendLine(Color, Parts, called);
  if (own || !(called || Whisper) || !FProfile.Options.Notify || isActiveWindow()) return;
  FNotifier->Alert(window()->windowHandle());
  const std::size_t stamp = FProfile.Options.TimeStamps ? StampLength : 0;
  FNotifyGroup->Add(FromBytes(std::string_view(FLine).substr(stamp)));
}

void TForm1::KeepLogsChanged(bool On) {
  if (!On) {
    // Whatever was handed over is written before the file closes.
    FLogFile.reset();
    return;
  }
  if (FLogFile) return;
  FLogFile = std::make_unique<TLogFile>(MakeLogDisk());
  FLogName = LogName();
  FLogFile->SetFolder(LogsFolderName());
  // Raised on the writer's thread: the window hears of it through its own event loop.
  FLogFile->OnFailed = [this](std::string Why) {
    QMetaObject::invokeMethod(
        this, [this, Why = std::move(Why)] { Guarded([&] { LogFailed(Why); }); }, Qt::QueuedConnection);
  };
}

void TForm1::LogFailed(const std::string& Why) {
  if (!FLogFile || !FLogFile->Failed()) return;
  AddLine(clRed, {"<<< Logging stopped: ", Why, " >>>"});
  // The item shows that nothing is kept any more; ticking it again tries afresh.
  KeepLogs1->setChecked(false);
}

void TForm1::OpenLogsFolder1Click(TObject*) {
  const QString folder = LogsFolderName();
  // Made when missing, so that there is something to open before the first line is kept.
  const std::string why = MakePrivateFolder(folder);
  if (!why.empty()) {
    AddLine(clRed, {"<<< Cannot open the logs folder: ", why, " >>>"});
    return;
  }
  if (!OpenUrl(QUrl::fromLocalFile(folder)))
    AddLine(clRed, {"<<< Cannot open the logs folder ", ToBytes(folder), ": no file manager answered >>>"});
}

void TForm1::ShowFindBar(bool Show) {
  if (Show) {
    RichEdit1->setGeometry(LogBounds.adjusted(0, 0, 0, -FindBarHeight));
    FindBar1->raise();
    FindBar1->Open();
    return;
  }
  RichEdit1->setGeometry(LogBounds);
  Edit1->setFocus(Qt::OtherFocusReason);
}
