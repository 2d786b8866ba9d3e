#pragma once
// The log kept on disk: every line of the chat log, with its date and time, appended as UTF-8
// to <folder>/<YYYY-MM-DD>.log, a new file each day. Lines are handed over in the order they
// arrive and written in batches by a thread of its own, so that a flood never waits for the
// disk: once lines come, the writer gathers them for a moment (GatherTime, or until a batch is
// large) and writes them together, rather than waking for every line. Files are made readable by their owner only (0600, folders 0700): they hold whispers.
// When writing fails (a full disk, a folder that cannot be made), the log stops and says why
// once; lines after that are not kept.

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Where the logs of the profile with the given name are kept:
// $XDG_DATA_HOME/Korvane/logs/<profile> ($XDG_DATA_HOME is ~/.local/share when unset).
QString LogsFolder(const QString& ProfileName);
// A profile name as one folder name: it comes from what was typed, so it never climbs out of the
// logs folder or into another: '/', '\\' and control characters become '_', and a name that is
// empty, "." or ".." is led by '_'.
QString SafeFolderName(const QString& Name);
// Makes the folder and the folders above it that are missing, each readable by its owner only,
// and brings the folder itself to that (0700) when it was there already; empty when it exists
// afterwards and is private, else why not (a folder of another user's is refused).
std::string MakePrivateFolder(const QString& Folder);

// The part of the log that touches the disk; tests put in one that fails.
class TLogDisk {
 public:
  virtual ~TLogDisk() = default;
  // Opens the file for appending, creating it (0600) and its folders (0700) when missing;
  // empty on success, else why not.
  virtual std::string Open(const std::string& Path) = 0;
  // Appends to the open file; empty on success, else why not.
  virtual std::string Write(std::string_view Bytes) = 0;
  virtual void Close() = 0;
};
std::unique_ptr<TLogDisk> MakePosixLogDisk();

class TLogFile {
 public:
  explicit TLogFile(std::unique_ptr<TLogDisk> Disk = MakePosixLogDisk());
  // Writes every line handed over, then ends the writer.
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
  // Waits until every line handed over is written, or writing has failed.
  void Flush();
  bool Failed() const;

  static constexpr std::chrono::milliseconds GatherTime{50};
  static constexpr std::size_t BatchBytes = std::size_t(1) << 20;
  static constexpr std::size_t SpareBatches = 4;

  // Raised once, on the writer's thread, when writing fails, with why ("cannot write <file>:
  // No space left on device").
  std::function<void(std::string Why)> OnFailed;

 private:
  // Lines of one day in one folder: each line as its second of the day, its length and its bytes.
  struct TBatch {
    std::string Folder;
    qint64 Day;
    std::string Records;
  };
  void Run();
  bool WriteBatch(const TBatch& Batch, std::string& Why);
  // Gives the batch being collected to the writer.
  void HandOver();

  std::unique_ptr<TLogDisk> FDisk;
  QString FFolder;
  std::string FFolderBytes;
  // The batch being collected on the log's own thread, and the turn of its event loop that
  // hands it over.
  TBatch FLocal;
  bool FHasLocal = false;
  bool FHandOverArmed = false;  // FHandOver runs: known here, as asking the timer costs a call a line
  QTimer FHandOver;
  std::atomic<bool> FStopped{false};  // writing failed: lines are no longer taken
  mutable std::mutex FLock;
  std::condition_variable FWake;     // lines are waiting, or the end
  std::condition_variable FWritten;  // the writer has caught up
  std::vector<TBatch> FPending;
  // Batches written, their memory kept for the next ones: a flood then costs no allocations and
  // no fresh pages.
  std::vector<TBatch> FSpare;
  std::size_t FPendingBytes = 0;
  bool FIdle = false;        // the writer waits for a first line
  bool FBusy = false;        // the writer is writing what it took
  bool FFlushWanted = false;
  bool FStop = false;
  bool FFailed = false;
  std::string FOpenPath;  // the writer's open file
  std::string FOut;       // the writer's text on its way to the file, kept for the next batch
  std::thread FWriter;
};
