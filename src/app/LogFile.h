#pragma once
// The log kept on disk: every line of the chat log, with its date and time, appended as UTF-8
// to <folder>/<YYYY-MM-DD>.log, a new file each day. Lines are handed over in the order they
// arrive and written in batches by a thread of its own, so that a flood never waits for the
// disk: once lines come, the writer gathers them for a moment (GatherTime, or until a batch is
// large) and writes them together, rather than waking for every line. Files are made readable
// by their owner only (0600, folders 0700): they hold whispers.
//
// The log lives through what disks do. A file removed or moved away while it is written is
// noticed before each batch, and a new one is made where it belongs. A write that fails (a full
// disk, a folder that cannot be made) stops the writing: the log says so once and tries again
// after a growing wait, the lines meanwhile kept, until writing works again and it says so once
// more, with how many lines were lost. What waits for the disk is bounded (PendingBound): past
// it, lines are let go and counted, and a disk that does not keep up is told as a stop too.
// Closing never waits for the disk longer than CloseWait.

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

// Where the logs of the profile with the given name are kept:
// $XDG_DATA_HOME/Korvane/logs/<profile> ($XDG_DATA_HOME is ~/.local/share when unset), the last
// part no longer than the file system there takes.
QString LogsFolder(const QString& ProfileName);
// A profile name as one folder name: it comes from what was typed, so it never climbs out of the
// logs folder or into another: '/', '\\' and control characters become '_', and a name that is
// empty, "." or ".." is led by '_'. A name longer than MaxBytes (in the file system's encoding)
// is cut there, between two characters.
QString SafeFolderName(const QString& Name, int MaxBytes = 255);
// Makes the folder and the folders above it that are missing, each readable by its owner only,
// and brings the folder itself to that (0700) when it was there already; empty when it exists
// afterwards and is private, else why not (a folder of another user's is refused).
std::string MakePrivateFolder(const QString& Folder);

// The part of the log that touches the disk; tests put in one that fails or stalls.
class TLogDisk {
 public:
  virtual ~TLogDisk() = default;
  // Opens the file for appending, creating it (0600) and its folders (0700) when missing; a
  // file that is there already is brought to 0600, and one that is a symbolic link, no plain
  // file or another user's is refused. Empty on success, else why not.
  virtual std::string Open(const std::string& Path) = 0;
  // Appends to the open file; Written is how much of Bytes went, also when the write fails
  // part of the way. Empty on success, else why not.
  virtual std::string Write(std::string_view Bytes, std::size_t& Written) = 0;
  // Whether the open file is gone from where it was opened (removed, or moved away with its
  // folder): what is written to it is lost.
  virtual bool Gone() = 0;
  virtual void Close() = 0;
};
std::unique_ptr<TLogDisk> MakePosixLogDisk();

// The time the log's writer waits by: for gathering lines, before trying a failed write again,
// and when closing. Tests drive it, so that no test waits for real time.
class TLogClock {
 public:
  using TTime = std::chrono::steady_clock::time_point;
  virtual ~TLogClock() = default;
  virtual TTime Now() = 0;
  // Waits on Wake, with Lock held, until Ready() holds or the clock has reached Until.
  virtual void WaitUntil(std::unique_lock<std::mutex>& Lock, std::condition_variable& Wake, TTime Until,
                         const std::function<bool()>& Ready) = 0;
};
// The machine's steady clock.
std::shared_ptr<TLogClock> SteadyLogClock();

class TLogFile {
 public:
  explicit TLogFile(std::unique_ptr<TLogDisk> Disk = MakePosixLogDisk(),
                    std::shared_ptr<TLogClock> Clock = SteadyLogClock());
  // Writes every line handed over, then ends the writer; when the disk has not taken them
  // within CloseWait, they are let go (the writer ends when the disk answers).
  ~TLogFile();
  TLogFile(const TLogFile&) = delete;
  TLogFile& operator=(const TLogFile&) = delete;

  // The folder that the following lines go to.
  void SetFolder(const QString& Folder);
  const QString& Folder() const { return FFolder; }
  // Takes one line (bytes as the log keeps them) with the local time it arrived. Lines are
  // collected without a lock and handed to the writer once per turn of the event loop (or when
  // a batch is full); Add, SetFolder and Flush belong to the thread that made the log.
  void Add(const QDateTime& When, std::string_view Line);
  // Waits until every line handed over is written, or writing has stopped.
  void Flush();
  // Writing has stopped (a write failed, or the disk does not keep up) and has not resumed.
  bool Stopped() const;
  // Bytes of lines handed over and not yet written.
  std::size_t Waiting() const;
  // Bytes of memory that the lines handed over and not yet taken by the writer keep: a batch
  // for each folder and day among them, filled before the next begins, however few lines each
  // turn of the event loop brings.
  std::size_t Held() const;

  static constexpr std::chrono::milliseconds GatherTime{50};
  static constexpr std::size_t BatchBytes = std::size_t(1) << 20;
  static constexpr std::size_t SpareBatches = 4;
  // Lines waiting for the disk are let go past this much.
  static constexpr std::size_t PendingBound = std::size_t(8) << 20;
  // The waits before a failed write is tried again: doubling from the first to the longest.
  static constexpr std::chrono::milliseconds FirstRetry{1000};
  static constexpr std::chrono::milliseconds LongestRetry{60'000};
  static constexpr std::chrono::milliseconds CloseWait{2000};

  // Raised on the thread that made the log, through its event loop, in the order they happened:
  // once when writing stops, with why: a write that failed ("cannot write <file>: No space left
  // on device"), Retrying, or a disk that does not keep up, while lines past the bound are let
  // go; once when it resumes, with how many lines were let go meanwhile; and when a new file is
  // made for one that was gone.
  std::function<void(std::string Why, bool Retrying)> OnStopped;
  std::function<void(std::uint64_t Lost)> OnResumed;
  std::function<void(std::string Path)> OnReopened;

  struct TWriter;

 private:
  // Gives the batch being collected to the writer.
  void HandOver();

  std::shared_ptr<TWriter> FWriter;
  QString FFolder;
  std::string FFolderBytes;
  // The batch being collected on the log's own thread, and the turn of its event loop that
  // hands it over.
  struct TLocal;
  std::unique_ptr<TLocal> FLocal;
  bool FHandOverArmed = false;  // FHandOver runs: known here, as asking the timer costs a call a line
  QTimer FHandOver;
  // Where the writer's news reaches this thread.
  std::unique_ptr<QObject> FEvents;
  std::thread FThread;
};
