#include "Brkapart.h"

#include <string_view>

TBrkApart::TBrkApart(QObject* AOwner) : TComponent(AOwner) {}

TBrkApart::~TBrkApart() = default;

void TBrkApart::Split() {
  FStringList.clear();
  std::string_view rest = FBaseString;
  for (;;) {
    // An empty separator is never found: the whole rest is the last piece.
    const std::size_t p = FBreakString.empty() ? std::string_view::npos : rest.find(FBreakString);
    const std::string_view piece = rest.substr(0, p);
    if (!piece.empty() || FAllowEmptyString) FStringList.emplace_back(piece);
    if (p == std::string_view::npos) break;
    // The search goes on behind the separator found, so separators never overlap.
    rest.remove_prefix(p + FBreakString.size());
  }
}

void TBrkApart::Join() {
  if (FStringList.empty()) {
    FBaseString.clear();
    return;
  }
  // The first item is taken as it is, even when empty pieces are not allowed.
  std::string joined = FStringList.front();
  for (std::size_t i = 1; i < FStringList.size(); ++i) {
    const std::string& item = FStringList[i];
    if (item.empty() && !FAllowEmptyString) continue;
    joined += FBreakString;
    joined += item;
  }
  FBaseString = std::move(joined);
}
