#include "LogFile.h"

#include <QFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "CodePage.h"

namespace {

std::string ErrorText(int Error) { return std::generic_category().message(Error); }

std::string PathBytes(const QString& Path) { return QFile::encodeName(Path).toStdString(); }

// The line as the screen reads it, in UTF-8, on one line of the file: a line break inside it
// would make a line of its own that nobody said.
// Printable ASCII only, as nearly every line is: looked at sixteen bytes a step.
bool PlainAscii(std::string_view Bytes) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i low = _mm_set1_epi8(0x1F), del = _mm_set1_epi8(0x7F);
  __m128i odd = _mm_setzero_si128();
  for (; Bytes.size() - i >= 16; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Bytes.data() + i));
    // At or below 0x1F, 0x7F itself, or 0x80 and above (the top bit).
    odd = _mm_or_si128(odd, _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(x, low), x), _mm_cmpeq_epi8(x, del)));
    odd = _mm_or_si128(odd, x);
  }
  if (_mm_movemask_epi8(odd) != 0) return false;
#endif
  for (; i < Bytes.size(); ++i)
    if (static_cast<unsigned char>(static_cast<unsigned char>(Bytes[i]) - 0x20) >= 0x5F) return false;
  return true;
}

void AppendAsUtf8(std::string& Out, std::string_view Bytes) {
  const std::size_t from = Out.size();
  Out.append(Bytes);
  if (PlainAscii(Bytes)) return;
  // Else one look at each byte: printable ASCII passes; a line break becomes a blank; a byte
  // beyond ASCII, or a CR (which the screen shows as a mark), sends the line through the
  // screen's decoding.
  bool high = false, cr = false;
  for (std::size_t i = from; i < Out.size(); ++i) {
    const auto c = static_cast<unsigned char>(Out[i]);
    if (static_cast<unsigned char>(c - 0x20) < 0x60) continue;
    if (c >= 0x80) high = true;
    else if (c == '\r') cr = true;
    else if (c == '\n') Out[i] = ' ';
  }
  if (!cr && (!high || ShownAsUtf8(Bytes))) return;
  Out.resize(from);
  const QByteArray utf8 = FromBytes(Bytes).toUtf8();
  Out.append(utf8.constData(), static_cast<std::size_t>(utf8.size()));
  for (std::size_t i = from; i < Out.size(); ++i)
    if (Out[i] == '\n') Out[i] = ' ';
}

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
    FFd = ::open(Path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    if (FFd < 0) return "cannot open " + Path + ": " + ErrorText(errno);
    FPath = Path;
    return {};
  }

  std::string Write(std::string_view Bytes) override {
    while (!Bytes.empty()) {
      const ssize_t n = ::write(FFd, Bytes.data(), Bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return "cannot write " + FPath + ": " + ErrorText(errno);
      if (n == 0) return "cannot write " + FPath + ": " + ErrorText(ENOSPC);
      Bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  void Close() override {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
  }

 private:
  int FFd = -1;
  std::string FPath;
};

}  // namespace

QString SafeFolderName(const QString& Name) {
  QString safe = Name;
  for (QChar& c : safe)
    if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7F)
      c = QLatin1Char('_');
  if (safe.isEmpty() || safe == QLatin1String(".") || safe == QLatin1String("..")) safe.prepend(QLatin1Char('_'));
  return safe;
}

QString LogsFolder(const QString& ProfileName) {
  // $XDG_DATA_HOME, or ~/.local/share when it is not set (and Qt's own place under test).
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  return base + QStringLiteral("/Korvane/logs/") + SafeFolderName(ProfileName);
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
  return {};
}

std::unique_ptr<TLogDisk> MakePosixLogDisk() { return std::make_unique<TPosixLogDisk>(); }

TLogFile::TLogFile(std::unique_ptr<TLogDisk> Disk) : FDisk(std::move(Disk)) {
  // Batches ready before the first line: memory touched now, once, is not touched for the first
  // time in the middle of a flood (a fresh page costs a fault; on a virtual machine a dear one).
  FSpare.resize(SpareBatches);
  for (TBatch& batch : FSpare) {
    batch.Records.resize(BatchBytes);
    batch.Records.clear();
  }
  FHandOver.setSingleShot(true);
  FHandOver.setInterval(0);
  QObject::connect(&FHandOver, &QTimer::timeout, [this] { HandOver(); });
  FWriter = std::thread([this] { Run(); });
}

TLogFile::~TLogFile() {
  HandOver();
  {
    std::lock_guard lock(FLock);
    FStop = true;
  }
  FWake.notify_one();
  FWriter.join();
}

void TLogFile::SetFolder(const QString& Folder) {
  // The lines so far go to the folder they were taken for.
  HandOver();
  FFolder = Folder;
  FFolderBytes = PathBytes(Folder);
}

void TLogFile::Add(const QDateTime& When, std::string_view Line) {
  if (FStopped.load(std::memory_order_relaxed)) return;
  const qint64 day = When.date().toJulianDay();
  const auto second = static_cast<std::uint32_t>(When.time().msecsSinceStartOfDay() / 1000);
  const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(Line.size(), UINT32_MAX));
  const std::size_t need = sizeof second + sizeof length + length;
  // A batch never grows: a full one is handed over and another begins, so that no line is
  // copied twice.
  if (FHasLocal &&
      (FLocal.Day != day || (!FLocal.Records.empty() && FLocal.Records.size() + need > FLocal.Records.capacity())))
    HandOver();
  if (!FHasLocal) {
    {
      std::lock_guard lock(FLock);
      if (!FSpare.empty()) {
        FLocal = std::move(FSpare.back());
        FSpare.pop_back();
      }
    }
    if (FLocal.Records.capacity() < BatchBytes) FLocal.Records.reserve(BatchBytes);
    FLocal.Folder = FFolderBytes;
    FLocal.Day = day;
    FHasLocal = true;
  }
  std::string& records = FLocal.Records;
  char head[sizeof second + sizeof length];
  std::memcpy(head, &second, sizeof second);
  std::memcpy(head + sizeof second, &length, sizeof length);
  records.append(head, sizeof head).append(Line.data(), length);
  if (!FHandOverArmed) {
    FHandOverArmed = true;
    FHandOver.start();
  }
}

void TLogFile::HandOver() {
  FHandOver.stop();
  FHandOverArmed = false;
  if (!FHasLocal) return;
  FHasLocal = false;
  bool wake = false;
  {
    std::lock_guard lock(FLock);
    if (FFailed) {
      FLocal.Records.clear();
      return;
    }
    const std::size_t before = FPendingBytes;
    FPendingBytes += FLocal.Records.size();
    FPending.push_back(std::move(FLocal));
    // The writer is woken when it sits idle and when what waits has grown large.
    wake = FIdle || (before < BatchBytes && FPendingBytes >= BatchBytes);
    FIdle = false;
  }
  FLocal = TBatch{};
  if (wake) FWake.notify_one();
}

void TLogFile::Flush() {
  HandOver();
  std::unique_lock lock(FLock);
  FFlushWanted = true;
  FWake.notify_one();
  FWritten.wait(lock, [this] { return FFailed || (FPending.empty() && !FBusy); });
  FFlushWanted = false;
}

bool TLogFile::Failed() const {
  std::lock_guard lock(FLock);
  return FFailed;
}

void TLogFile::Run() {
  // The writer yields to the window's thread when both want the processor: the lines wait in
  // memory for a moment, the window does not.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 5);
  std::vector<TBatch> batches;
  std::unique_lock lock(FLock);
  for (;;) {
    FIdle = FPending.empty();
    FWake.wait(lock, [this] { return FStop || !FPending.empty(); });
    FIdle = false;
    if (FPending.empty()) break;
    // Lines come: more follow in a flood, and are written with these.
    FWake.wait_for(lock, GatherTime,
                   [this] { return FStop || FFlushWanted || FFailed || FPendingBytes >= BatchBytes; });
    batches.swap(FPending);
    FPendingBytes = 0;
    FBusy = true;
    lock.unlock();
    std::string why;
    bool ok = true;
    for (const TBatch& batch : batches)
      if (!(ok = WriteBatch(batch, why))) break;
    // Kept for reuse, a few of them and none that a burst made huge.
    for (TBatch& batch : batches) batch.Records.clear();
    if (!ok) {
      FDisk->Close();
      FOpenPath.clear();
    }
    lock.lock();
    for (TBatch& batch : batches)
      if (FSpare.size() < SpareBatches && batch.Records.capacity() <= 2 * BatchBytes) FSpare.push_back(std::move(batch));
    batches.clear();
    FBusy = false;
    if (!ok) {
      FFailed = true;
      FStopped = true;
      FPending.clear();
    }
    FWritten.notify_all();
    if (!ok && OnFailed) {
      lock.unlock();
      OnFailed(why);
      lock.lock();
    }
  }
  lock.unlock();
  FDisk->Close();
}

bool TLogFile::WriteBatch(const TBatch& Batch, std::string& Why) {
  const QDate day = QDate::fromJulianDay(Batch.Day);
  const std::string date = day.toString(QStringLiteral("yyyy-MM-dd")).toStdString();
  const std::string path = Batch.Folder + "/" + date + ".log";
  if (path != FOpenPath) {
    FDisk->Close();
    FOpenPath.clear();
    Why = FDisk->Open(path);
    if (!Why.empty()) return false;
    FOpenPath = path;
  }
  constexpr std::size_t Chunk = 256 * 1024;
  std::string& out = FOut;
  out.clear();
  out.reserve(Chunk + 4096);
  const std::string& records = Batch.Records;
  // "YYYY-MM-DD HH:MM:SS ", made again only when the second changes.
  std::string stamp;
  std::uint32_t stamped = UINT32_MAX;
  for (std::size_t at = 0; at < records.size();) {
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
    AppendAsUtf8(out, std::string_view(records.data() + at, length));
    out.push_back('\n');
    at += length;
    if (out.size() >= Chunk) {
      Why = FDisk->Write(out);
      if (!Why.empty()) return false;
      out.clear();
    }
  }
  if (!out.empty()) Why = FDisk->Write(out);
  return Why.empty();
}
