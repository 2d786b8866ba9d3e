#include "LogFile.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <system_error>
#include <vector>

#include "LogText.h"

namespace {

std::string ErrorText(int Error) { return std::generic_category().message(Error); }

std::string PathBytes(const QString& Path) { return QFile::encodeName(Path).toStdString(); }

void AppendTwoDigits(std::string& Out, int Value) {
  Out.push_back(static_cast<char>('0' + Value / 10 % 10));
  Out.push_back(static_cast<char>('0' + Value % 10));
}

class TPosixLogDisk final : public TLogDisk {
 public:
  ~TPosixLogDisk() override { Close(); }

  std::string Open(const std::string& Path) override {
    Close();
    const std::size_t slash = Path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
      std::string why = MakePrivateFolder(QFile::decodeName(QByteArray::fromStdString(Path.substr(0, slash))));
      if (!why.empty()) return why;
    }
    // Never through a link: one planted where the day's file goes would have the log written
    // wherever it points. Never waiting either: a pipe planted there would hold the writer.
    const int fd = ::open(Path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK,
                          0600);
    if (fd < 0 && errno == ELOOP) return "cannot open " + Path + ": it is a symbolic link";
    if (fd < 0) return "cannot open " + Path + ": " + ErrorText(errno);
    struct stat st {};
    std::string why;
    if (::fstat(fd, &st) != 0)
      why = "cannot open " + Path + ": " + ErrorText(errno);
    else if (!S_ISREG(st.st_mode))
      why = "cannot open " + Path + ": it is no plain file";
    else if (st.st_uid != ::geteuid())
      why = "cannot open " + Path + ": it belongs to another user";
    else if ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0)
      why = "cannot make " + Path + " private: " + ErrorText(errno);
    if (!why.empty()) {
      ::close(fd);
      return why;
    }
    FFd = fd;
    FPath = Path;
    FDevice = st.st_dev;
    FInode = st.st_ino;
    return {};
  }

  std::string Write(std::string_view Bytes, std::size_t& Written) override {
    Written = 0;
    while (Written < Bytes.size()) {
      const ssize_t n = ::write(FFd, Bytes.data() + Written, Bytes.size() - Written);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return "cannot write " + FPath + ": " + ErrorText(errno);
      if (n == 0) return "cannot write " + FPath + ": " + ErrorText(ENOSPC);
      Written += static_cast<std::size_t>(n);
    }
    return {};
  }

  bool Gone() override {
    if (FFd < 0) return false;
    struct stat open {}, named {};
    if (::fstat(FFd, &open) != 0 || open.st_nlink == 0) return true;
    // Still linked somewhere, but its name no longer leads to it: moved away with its folder.
    return ::stat(FPath.c_str(), &named) != 0 || named.st_dev != FDevice || named.st_ino != FInode;
  }

  void Close() override {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
  }

 private:
  int FFd = -1;
  std::string FPath;
  dev_t FDevice = 0;
  ino_t FInode = 0;
};

class TSteadyLogClock final : public TLogClock {
 public:
  TTime Now() override { return std::chrono::steady_clock::now(); }
  void WaitUntil(std::unique_lock<std::mutex>& Lock, std::condition_variable& Wake, TTime Until,
                 const std::function<bool()>& Ready) override {
    Wake.wait_until(Lock, Until, Ready);
  }
};

// Lines of one day in one folder: each line as its second of the day, its length and its bytes.
struct TBatch {
  std::string Folder;
  qint64 Day = 0;
  std::string Records;
  std::uint64_t Lines = 0;
  // A batch that the disk took only in part: the records already made into text, and the text
  // of them that the disk has not taken yet.
  std::size_t Done = 0;
  std::string Carry;
};

void Recycle(TBatch& Batch) {
  Batch.Records.clear();
  Batch.Lines = 0;
  Batch.Done = 0;
  Batch.Carry.clear();
}

}  // namespace

// What the log's thread and the writer's thread share. The writer holds it too, so that a
// writer let go at closing (its disk not answering) has what it works with until it ends.
struct TLogFile::TWriter {
  std::unique_ptr<TLogDisk> Disk;
  std::shared_ptr<TLogClock> Clock;

  std::mutex Lock;
  std::condition_variable Wake;     // lines are waiting, or the end
  std::condition_variable Written;  // the writer has caught up, writing has stopped, or it has ended
  std::deque<TBatch> Pending;       // handed over, not taken by the writer yet
  std::size_t PendingBytes = 0;
  std::size_t Queued = 0;  // bytes handed over and not yet written: pending, and being written
  // Batches written, their memory kept for the next ones: a flood then costs no allocations and
  // no fresh pages.
  std::vector<TBatch> Spare;
  std::uint64_t Lost = 0;  // lines let go since writing stopped
  bool Idle = false;       // the writer waits for a first line
  bool Busy = false;       // the writer is writing what it took
  bool FlushWanted = false;
  bool Stop = false;
  bool Ended = false;
  bool Stopped = false;    // writing has stopped and not resumed
  bool Failing = false;    // the last write failed: the next waits until RetryAt
  TLogClock::TTime RetryAt{};
  std::chrono::milliseconds Retry = TLogFile::FirstRetry;
  // Where news goes: the log's own thread, for as long as the log is there.
  QObject* Events = nullptr;
  TLogFile* Owner = nullptr;

  // The writer's own, never touched by the log's thread.
  std::string OpenPath;
  std::string Out;

  // Sends news to the log's thread; Lock is held, so that news keeps its order.
  void Tell(std::function<void(TLogFile&)> News) {
    if (!Events) return;
    QMetaObject::invokeMethod(
        Events, [Owner = Owner, News = std::move(News)] { News(*Owner); }, Qt::QueuedConnection);
  }
  void Run();
  // Writes one batch (or what is left of it); false, with why, when the disk failed.
  bool WriteBatch(TBatch& Batch, std::string& Why, std::string& Reopened);
  // The writer takes what waits and writes it; with Lock held on entry and exit.
  bool WritePending(std::unique_lock<std::mutex>& Held, std::string& Why);
};

QString SafeFolderName(const QString& Name, int MaxBytes) {
  QString safe = Name;
  for (QChar& c : safe)
    if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7F)
      c = QLatin1Char('_');
  if (safe.isEmpty() || safe == QLatin1String(".") || safe == QLatin1String("..")) safe.prepend(QLatin1Char('_'));
  // Cut between characters (a pair of surrogates is one), until the file system takes it.
  while (safe.size() > 1 && QFile::encodeName(safe).size() > MaxBytes) {
    safe.chop(1);
    if (safe.size() > 1 && safe.back().isHighSurrogate()) safe.chop(1);
  }
  return safe;
}

QString LogsFolder(const QString& ProfileName) {
  // $XDG_DATA_HOME, or ~/.local/share when it is not set (and Qt's own place under test).
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  const QString logs = base + QStringLiteral("/Korvane/logs");
  // The longest name the file system there takes, asked of the nearest folder that is there.
  QString there = logs;
  while (!there.isEmpty() && !QFileInfo::exists(there)) there = QFileInfo(there).path();
  const long longest = ::pathconf(there.isEmpty() ? "/" : PathBytes(there).c_str(), _PC_NAME_MAX);
  return logs + QLatin1Char('/') + SafeFolderName(ProfileName, longest > 0 ? static_cast<int>(longest) : 255);
}

std::string MakePrivateFolder(const QString& Folder) {
  const std::string path = PathBytes(Folder);
  for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    const std::string part = path.substr(0, at);
    if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      return "cannot create the folder " + part + ": " + ErrorText(errno);
    if (at == std::string::npos) break;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "cannot create the folder " + path + ": " + ErrorText(errno);
  if (!S_ISDIR(st.st_mode)) return "cannot create the folder " + path + ": " + ErrorText(ENOTDIR);
  // One that was there already (made by hand, or by a program that let anyone look in) is made
  // private too; one of another user's is not ours to use.
  if (st.st_uid != ::geteuid()) return "cannot use the folder " + path + ": it belongs to another user";
  if ((st.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0)
    return "cannot make the folder " + path + " private: " + ErrorText(errno);
  return {};
}

std::unique_ptr<TLogDisk> MakePosixLogDisk() { return std::make_unique<TPosixLogDisk>(); }

std::shared_ptr<TLogClock> SteadyLogClock() { return std::make_shared<TSteadyLogClock>(); }

struct TLogFile::TLocal {
  TBatch Batch;
  bool Has = false;
};

TLogFile::TLogFile(std::unique_ptr<TLogDisk> Disk, std::shared_ptr<TLogClock> Clock)
    : FWriter(std::make_shared<TWriter>()), FLocal(std::make_unique<TLocal>()), FEvents(std::make_unique<QObject>()) {
  FWriter->Disk = std::move(Disk);
  FWriter->Clock = std::move(Clock);
  FWriter->Events = FEvents.get();
  FWriter->Owner = this;
  // Batches ready before the first line: memory touched now, once, is not touched for the first
  // time in the middle of a flood (a fresh page costs a fault; on a virtual machine a dear one).
  FWriter->Spare.resize(SpareBatches);
  for (TBatch& batch : FWriter->Spare) {
    batch.Records.resize(BatchBytes);
    batch.Records.clear();
  }
  FLocal->Batch.Records.resize(BatchBytes);
  FLocal->Batch.Records.clear();
  FHandOver.setSingleShot(true);
  FHandOver.setInterval(0);
  QObject::connect(&FHandOver, &QTimer::timeout, [this] { HandOver(); });
  FThread = std::thread([writer = FWriter] { writer->Run(); });
}

TLogFile::~TLogFile() {
  HandOver();
  TWriter& w = *FWriter;
  std::unique_lock lock(w.Lock);
  w.Stop = true;
  w.Wake.notify_all();
  // A disk that does not answer keeps the lines, not the window.
  w.Clock->WaitUntil(lock, w.Written, w.Clock->Now() + CloseWait, [&w] { return w.Ended; });
  const bool ended = w.Ended;
  w.Events = nullptr;
  w.Owner = nullptr;
  lock.unlock();
  FEvents.reset();
  if (ended)
    FThread.join();
  else
    FThread.detach();
}

void TLogFile::SetFolder(const QString& Folder) {
  // The lines so far go to the folder they were taken for.
  HandOver();
  FFolder = Folder;
  FFolderBytes = PathBytes(Folder);
}

void TLogFile::Add(const QDateTime& When, std::string_view Line) {
  const qint64 day = When.date().toJulianDay();
  const auto second = static_cast<std::uint32_t>(When.time().msecsSinceStartOfDay() / 1000);
  const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(Line.size(), UINT32_MAX));
  const std::size_t need = sizeof second + sizeof length + length;
  TBatch& local = FLocal->Batch;
  // A full batch is handed over before it would grow; a new day's lines go in a batch of their own.
  if (FLocal->Has &&
      (local.Day != day || (!local.Records.empty() && local.Records.size() + need > local.Records.capacity())))
    HandOver();
  if (!FLocal->Has) {
    local.Folder = FFolderBytes;
    local.Day = day;
    FLocal->Has = true;
  }
  char head[sizeof second + sizeof length];
  std::memcpy(head, &second, sizeof second);
  std::memcpy(head + sizeof second, &length, sizeof length);
  local.Records.append(head, sizeof head).append(Line.data(), length);
  ++local.Lines;
  if (!FHandOverArmed) {
    FHandOverArmed = true;
    FHandOver.start();
  }
}

void TLogFile::HandOver() {
  FHandOver.stop();
  FHandOverArmed = false;
  if (!FLocal->Has) return;
  FLocal->Has = false;
  TBatch& local = FLocal->Batch;
  TWriter& w = *FWriter;
  const std::size_t bytes = local.Records.size();
  bool wake = false;
  {
    std::lock_guard lock(w.Lock);
    if (w.Queued + bytes > PendingBound) {
      // The disk does not keep up: these lines are let go, and counted.
      w.Lost += local.Lines;
      if (!w.Stopped) {
        w.Stopped = true;
        w.Tell([](TLogFile& Log) {
          if (Log.OnStopped)
            Log.OnStopped("the disk does not keep up (" + std::to_string(PendingBound >> 20) + " MiB of lines wait)",
                          false);
        });
        w.Written.notify_all();
      }
    } else {
      // A turn of the event loop brings a few lines, in a flood some hundred: they join the batch
      // that waits before them when it has room (same folder, same day), so that what waits for
      // the disk is a few full batches, not a batch for each turn with a line or two in it (a
      // failing disk would keep thousands of them).
      TBatch* into = w.Pending.empty() ? nullptr : &w.Pending.back();
      if (!into || into->Folder != local.Folder || into->Day != local.Day ||
          into->Records.size() + bytes > into->Records.capacity()) {
        TBatch next;
        if (!w.Spare.empty()) {
          next = std::move(w.Spare.back());
          w.Spare.pop_back();
        }
        if (next.Records.capacity() < std::max(BatchBytes, bytes)) next.Records.reserve(std::max(BatchBytes, bytes));
        next.Folder = local.Folder;
        next.Day = local.Day;
        w.Pending.push_back(std::move(next));
        into = &w.Pending.back();
      }
      into->Records.append(local.Records);
      into->Lines += local.Lines;
      const std::size_t before = w.PendingBytes;
      w.PendingBytes += bytes;
      w.Queued += bytes;
      // The writer is woken when it sits idle and when what waits has grown large.
      wake = w.Idle || (before < BatchBytes && w.PendingBytes >= BatchBytes);
      w.Idle = false;
    }
  }
  // The collecting batch stays this thread's, its memory kept for the next lines; one that a
  // long line made large goes back to the usual size.
  Recycle(local);
  if (local.Records.capacity() > 2 * BatchBytes) {
    std::string().swap(local.Records);
    local.Records.reserve(BatchBytes);
  }
  if (wake) w.Wake.notify_one();
}

void TLogFile::Flush() {
  HandOver();
  TWriter& w = *FWriter;
  std::unique_lock lock(w.Lock);
  w.FlushWanted = true;
  w.Wake.notify_all();
  w.Written.wait(lock, [&w] { return w.Stopped || w.Ended || (w.Pending.empty() && !w.Busy); });
  w.FlushWanted = false;
}

bool TLogFile::Stopped() const {
  std::lock_guard lock(FWriter->Lock);
  return FWriter->Stopped;
}

std::size_t TLogFile::Waiting() const {
  std::lock_guard lock(FWriter->Lock);
  return FWriter->Queued;
}

std::size_t TLogFile::Held() const {
  std::lock_guard lock(FWriter->Lock);
  std::size_t held = 0;
  for (const TBatch& batch : FWriter->Pending) held += batch.Records.capacity();
  return held;
}

void TLogFile::TWriter::Run() {
  // The writer yields to the window's thread when both want the processor: the lines wait in
  // memory for a moment, the window does not.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 5);
  std::unique_lock lock(Lock);
  for (;;) {
    if (Stop) break;
    if (Failing && Pending.empty()) {
      Failing = false;
      continue;
    }
    if (Failing) {
      // The disk failed: tried again when the wait is over, the lines meanwhile kept.
      if (Clock->Now() < RetryAt) {
        Clock->WaitUntil(lock, Wake, RetryAt, [this] { return Stop; });
        continue;
      }
    } else if (Pending.empty()) {
      Idle = true;
      Wake.wait(lock, [this] { return Stop || !Pending.empty(); });
      Idle = false;
      continue;
    } else {
      // Lines come: more follow in a flood, and are written with these.
      Clock->WaitUntil(lock, Wake, Clock->Now() + TLogFile::GatherTime,
                       [this] { return Stop || FlushWanted || PendingBytes >= TLogFile::BatchBytes; });
    }
    std::string why;
    if (WritePending(lock, why)) {
      Failing = false;
      Retry = TLogFile::FirstRetry;
      // Resumed once the writer has caught up well below the bound, so that a disk only just
      // fast enough is not told as stopping and resuming at every batch.
      if (Stopped && Queued <= TLogFile::PendingBound / 2) {
        Stopped = false;
        Tell([Lost = std::exchange(Lost, 0)](TLogFile& Log) {
          if (Log.OnResumed) Log.OnResumed(Lost);
        });
      }
    } else {
      Failing = true;
      RetryAt = Clock->Now() + Retry;
      Retry = std::min(Retry * 2, TLogFile::LongestRetry);
      if (!Stopped) {
        Stopped = true;
        Tell([why](TLogFile& Log) {
          if (Log.OnStopped) Log.OnStopped(why, true);
        });
      }
    }
    Written.notify_all();
  }
  // The end: what is left is tried once more, however long the last failure asked to wait.
  std::string why;
  if (!Pending.empty()) WritePending(lock, why);
  Ended = true;
  Written.notify_all();
  lock.unlock();
  Disk->Close();
}

bool TLogFile::TWriter::WritePending(std::unique_lock<std::mutex>& Held, std::string& Why) {
  std::deque<TBatch> batches;
  batches.swap(Pending);
  PendingBytes = 0;
  Busy = true;
  Held.unlock();
  std::string reopened;
  std::size_t written = 0, bytes = 0;
  for (; written < batches.size(); ++written) {
    if (!WriteBatch(batches[written], Why, reopened)) break;
    bytes += batches[written].Records.size();
  }
  const bool ok = written == batches.size();
  if (!ok) {
    Disk->Close();
    OpenPath.clear();
  }
  Held.lock();
  Busy = false;
  Queued -= bytes;
  if (!reopened.empty())
    Tell([reopened](TLogFile& Log) {
      if (Log.OnReopened) Log.OnReopened(reopened);
    });
  // What the disk did not take goes first the next time, before what came meanwhile.
  for (std::size_t i = batches.size(); i > written; --i) {
    PendingBytes += batches[i - 1].Records.size();
    Pending.push_front(std::move(batches[i - 1]));
  }
  // Kept for reuse, a few of them and none that a burst made huge.
  for (std::size_t i = 0; i < written; ++i) {
    TBatch& batch = batches[i];
    Recycle(batch);
    if (Spare.size() < TLogFile::SpareBatches && batch.Records.capacity() <= 2 * TLogFile::BatchBytes)
      Spare.push_back(std::move(batch));
  }
  return ok;
}

bool TLogFile::TWriter::WriteBatch(TBatch& Batch, std::string& Why, std::string& Reopened) {
  const QDate day = QDate::fromJulianDay(Batch.Day);
  const std::string date = day.toString(QStringLiteral("yyyy-MM-dd")).toStdString();
  const std::string path = Batch.Folder + "/" + date + ".log";
  // Looked at before each batch: a file removed, or moved away with its folder, would take
  // every line until midnight with it.
  const bool gone = path == OpenPath && Disk->Gone();
  if (path != OpenPath || gone) {
    Disk->Close();
    OpenPath.clear();
    Why = Disk->Open(path);
    if (!Why.empty()) return false;
    OpenPath = path;
    if (gone) Reopened = path;
  }
  // The disk takes what it can; what it did not take is kept for the next try.
  const auto put = [&](std::string_view Text) {
    std::size_t taken = 0;
    Why = Disk->Write(Text, taken);
    if (Why.empty()) return true;
    Batch.Carry.assign(Text.substr(std::min(taken, Text.size())));
    return false;
  };
  if (!Batch.Carry.empty()) {
    const std::string carry = std::move(Batch.Carry);
    Batch.Carry.clear();
    if (!put(carry)) return false;
  }
  constexpr std::size_t Chunk = 256 * 1024;
  std::string& out = Out;
  out.clear();
  out.reserve(Chunk + 4096);
  const std::string& records = Batch.Records;
  // "YYYY-MM-DD HH:MM:SS ", made again only when the second changes.
  std::string stamp;
  std::uint32_t stamped = UINT32_MAX;
  std::size_t at = Batch.Done;
  while (at < records.size()) {
    std::uint32_t second = 0, length = 0;
    std::memcpy(&second, records.data() + at, sizeof second);
    std::memcpy(&length, records.data() + at + sizeof second, sizeof length);
    at += sizeof second + sizeof length;
    if (second != stamped) {
      stamped = second;
      stamp.assign(date).push_back(' ');
      AppendTwoDigits(stamp, static_cast<int>(second / 3600));
      stamp.push_back(':');
      AppendTwoDigits(stamp, static_cast<int>(second / 60 % 60));
      stamp.push_back(':');
      AppendTwoDigits(stamp, static_cast<int>(second % 60));
      stamp.push_back(' ');
    }
    out.append(stamp);
    AppendLogText(out, std::string_view(records.data() + at, length));
    out.push_back('\n');
    at += length;
    if (out.size() >= Chunk) {
      Batch.Done = at;
      if (!put(out)) return false;
      out.clear();
    }
  }
  Batch.Done = at;
  return out.empty() || put(out);
}
