#include "FloodQuota.h"

int TFloodWindow::Units(std::int64_t Now) const {
  int units = 0;
  for (const Spent& s : FSpent)
    if (s.Expires > Now) units += s.Cost;
  return units;
}

std::int64_t TFloodWindow::ReadyAt(std::int64_t Now, int Cost) const {
  int units = Units(Now);
  if (units + Cost < FloodQuota::RefuseUnits) return Now;
  // Wait for the oldest lines to leave the window until this one fits.
  for (const Spent& s : FSpent) {
    if (s.Expires <= Now) continue;
    units -= s.Cost;
    if (units + Cost < FloodQuota::RefuseUnits) return s.Expires;
  }
  return Now;  // a line that can never fit is not held back for ever
}

void TFloodWindow::Record(std::int64_t Now, int Cost) {
  while (!FSpent.empty() && FSpent.front().Expires <= Now) FSpent.pop_front();
  FSpent.push_back({Now + FloodQuota::WindowSeconds * 1000 + FSlack, Cost});
}
