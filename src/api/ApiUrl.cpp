#include "ApiUrl.h"

#include <QHostAddress>

namespace {

bool StartsWithNoCase(std::string_view Text, std::string_view Prefix) {
  if (Text.size() < Prefix.size()) return false;
  for (std::size_t i = 0; i < Prefix.size(); ++i) {
    char c = Text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != Prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool IsApiUrl(std::string_view Server) { return StartsWithNoCase(Server, "ws://") || StartsWithNoCase(Server, "wss://"); }

std::string CheckApiUrl(const QUrl& Url) {
  if (!Url.isValid()) return "not a valid URL";
  const QString scheme = Url.scheme().toLower();
  const QString host = Url.host();
  if (scheme != u"ws" && scheme != u"wss") return "not a ws:// or wss:// URL";
  if (host.isEmpty()) return "the URL names no host";
  if (scheme == u"wss") return {};
  QHostAddress address;
  if (address.setAddress(host) && address.isLoopback()) return {};
  return "ws:// is only for a loopback address such as 127.0.0.1 (the API key would cross the network in the "
         "clear): use wss://";
}
