/*
 * Check moves from silence to question to giving up, and Deadline follows whichever limit is
 * running.
 */
#include "SilenceWatch.h"

TSilenceWatch::TStep TSilenceWatch::Check(std::int64_t Now) {
  if (!FRunning) return TStep::None;
  if (!FAsked) {
    // Started at 0 with nothing heard: Ask at 120000, GiveUp at 180000.
    if (Now - FHeard < QuietMs) return TStep::None;
    FAsked = true;
    FAskedAt = Now;
    return TStep::Ask;
  }
  if (Now - FAskedAt < AnswerMs) return TStep::None;
  FRunning = false;
  return TStep::GiveUp;
}

std::int64_t TSilenceWatch::Deadline() const {
  if (!FRunning) return std::numeric_limits<std::int64_t>::max();
  return FAsked ? FAskedAt + AnswerMs : FHeard + QuietMs;
}
