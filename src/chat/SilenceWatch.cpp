/*
 * Check steps from silence to question to giving up, and Deadline tells when the next step falls
 * due.
 */
#include "SilenceWatch.h"

TSilenceWatch::TStep TSilenceWatch::Check(std::int64_t Now) {
  if (!FRunning) return TStep::None;
  if (!FAsked) {
    if (Now - FHeard < QuietMs) return TStep::None;
    FAsked = true;
    // Sent does nothing while this is set, so an earlier question's mark must go first.
    FSent = false;
    return TStep::Ask;
  }
  if (!FSent || Now - FSentAt < AnswerMs) return TStep::None;
  FRunning = false;
  return TStep::GiveUp;
}

std::int64_t TSilenceWatch::Deadline() const {
  constexpr std::int64_t never = std::numeric_limits<std::int64_t>::max();
  if (!FRunning) return never;
  if (!FAsked) return FHeard + QuietMs;
  return FSent ? FSentAt + AnswerMs : never;
}
