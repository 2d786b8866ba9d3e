#pragma once
// Notices a dead link: when nothing at all has arrived for QuietMs, it asks for one cheap line
// that the gateway answers; when nothing arrives within AnswerMs after the question has left,
// the link counts as lost. The question may wait for the flood quota first, so its time starts
// when the owner says it has left. Pure, on the chat client's clock (milliseconds): the owner
// reports what it hears and what it sent, asks what is due at the deadline and sends the
// question itself.

#include <cstdint>
#include <limits>

class TSilenceWatch {
 public:
  static constexpr std::int64_t QuietMs = 2 * 60 * 1000;
  // How long the gateway may take to answer one of the client's own lines: this question, and
  // the keep-alive answer too, so that an answer the watch waits for is never shown as news.
  static constexpr std::int64_t AnswerMs = 60 * 1000;

  enum class TStep { None, Ask, GiveUp };

  // Watching starts (the login was answered); Now counts as heard.
  void Start(std::int64_t Now) {
    FRunning = true;
    FHeard = Now;
    FAsked = false;
  }
  void Stop() { FRunning = false; }
  bool Running() const { return FRunning; }
  // Something arrived. Cheap: called for every read.
  void Heard(std::int64_t Now) {
    FHeard = Now;
    FAsked = false;
  }
  // The question asked for has left at Now; ignored when none is awaited.
  void Sent(std::int64_t Now) {
    if (!FRunning || !FAsked || FSent) return;
    FSent = true;
    FSentAt = Now;
  }
  // What is due at Now: Ask once after QuietMs of silence, GiveUp when the question is not
  // answered within AnswerMs of leaving (the watch then stops).
  TStep Check(std::int64_t Now);
  // When Check has something to say next; the maximum while stopped or while the question has
  // not left yet.
  std::int64_t Deadline() const;
  // How long nothing has arrived, at Now.
  std::int64_t SilentFor(std::int64_t Now) const { return Now - FHeard; }

 private:
  std::int64_t FHeard = 0;
  std::int64_t FSentAt = 0;
  bool FAsked = false;
  bool FSent = false;  // the question has left
  bool FRunning = false;
};
