// Received chat API messages through the link's receive path (frames to the chat client's
// events) against Qt's own QJsonDocument::fromJson of the same frames alone. Three paths:
// the codec (DecodeApiFrame on the frames' bytes), and TApiLink's hand-over as the WebSocket
// gives it a message (a QString made UTF-8 again, then the codec and the owner's callbacks).
// Goal: the codec at least half as fast as fromJson alone.

#include "ApiLink.h"
#include "ApiSession.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// A busy channel as the gateway reports it: the bot, 200 users present, then talk, whispers
// and emotes with now and then a flags change, a leave and a join.
std::vector<QByteArray> Traffic(std::size_t Count) {
  std::vector<QByteArray> frames;
  std::mt19937 random(28);
  const auto update = [](int Id, const std::string& Name, const char* Flags) {
    return QByteArray::fromStdString(R"({"command":"Botapichat.UserUpdateEventRequest","requestId":0,"payload":{"user_id":)" +
                                     std::to_string(Id) + R"(,"toon_name":")" + Name + R"(","flag":[)" + Flags +
                                     R"(],"attribute":[{"key":"ProgramId","value":"W3XP"},{"key":"Rate","value":"1520"}]}})");
  };
  frames.push_back(update(1, "korbot", "\"Moderator\""));
  frames.push_back(R"({"command":"Botapichat.ConnectEventRequest","requestId":0,"payload":{"channel":"Clan Korv"}})");
  const int users = 200;
  for (int id = 2; id < 2 + users; ++id) frames.push_back(update(id, "user" + std::to_string(id), ""));
  static const char* const Texts[] = {"hello there", "anyone up for a game tonight?", "lol", "brb",
                                      "that was a close one, well played everybody", "gg"};
  static const char* const Types[] = {"Channel", "Channel", "Channel", "Channel", "Whisper", "Emote"};
  while (frames.size() < Count) {
    const int id = 2 + static_cast<int>(random() % users);
    const unsigned pick = random() % 100;
    if (pick < 90) {
      frames.push_back(QByteArray::fromStdString(R"({"command":"Botapichat.MessageEventRequest","requestId":0,"payload":{"user_id":)" +
                                                 std::to_string(id) + R"(,"message":")" + Texts[random() % 6] +
                                                 R"(","type":")" + Types[random() % 6] + R"("}})"));
    } else if (pick < 96) {
      frames.push_back(QByteArray::fromStdString(R"({"command":"Botapichat.UserUpdateEventRequest","requestId":0,"payload":{"user_id":)" +
                                                 std::to_string(id) + R"(,"flag":[)" + (pick % 2 ? "\"Speaker\"" : "") + "]}}"));
    } else {
      // The same user leaves and comes back under the same id.
      frames.push_back(QByteArray::fromStdString(R"({"command":"Botapichat.UserLeaveEventRequest","requestId":0,"payload":{"user_id":)" +
                                                 std::to_string(id) + "}}"));
      frames.push_back(update(id, "user" + std::to_string(id), ""));
    }
  }
  return frames;
}

class Fed : public TApiLink {
 public:
  std::size_t Events = 0;
  Fed() : TApiLink(nullptr) {
    OnChatEvent = [this](TObject*, const TApiChatEvent& E) {
      benchmark::DoNotOptimize(E.EventText.data());
      ++Events;
    };
    BeginWithoutSocket();
  }
  void Receive(const QString& Message) { HandleFrame(Message.toUtf8()); }
};

template <class F>
double Seconds(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const std::vector<QByteArray> frames = Traffic(100000);
  std::vector<QString> texts;
  texts.reserve(frames.size());
  std::size_t bytes = 0;
  for (const QByteArray& f : frames) {
    texts.push_back(QString::fromUtf8(f));
    bytes += static_cast<std::size_t>(f.size());
  }

  std::size_t parsed = 0, codecEvents = 0, linkEvents = 0;
  const auto baseline = [&] {
    parsed = 0;
    for (const QByteArray& f : frames) {
      const QJsonDocument doc = QJsonDocument::fromJson(f);
      benchmark::DoNotOptimize(doc);
      parsed += doc.isObject();
    }
  };
  const auto codec = [&] {
    TApiSession session;
    codecEvents = 0;
    std::int64_t now = 0;
    for (const QByteArray& f : frames) {
      const TApiOutcome out = DecodeApiFrame(session, f, now += 10);
      codecEvents += out.Events.size();
    }
  };
  const auto link = [&] {
    Fed fed;
    for (const QString& t : texts) fed.Receive(t);
    linkEvents = fed.Events;
  };

  // The machine is shared: the three are run in turn and each keeps its best time.
  double base = 1e30, codecTime = 1e30, linkTime = 1e30;
  for (int i = 0; i < 15; ++i) {
    base = std::min(base, Seconds(baseline));
    codecTime = std::min(codecTime, Seconds(codec));
    linkTime = std::min(linkTime, Seconds(link));
  }
  if (parsed != frames.size() || codecEvents == 0 || codecEvents != linkEvents) {
    std::fprintf(stderr, "counts differ: %zu parsed of %zu, %zu codec events, %zu link events\n", parsed, frames.size(),
                 codecEvents, linkEvents);
    return 1;
  }
  const double n = static_cast<double>(frames.size());
  std::printf("chat API receive path vs QJsonDocument::fromJson, %zu frames (%.1f MB), %zu events\n", frames.size(),
              static_cast<double>(bytes) / 1e6, codecEvents);
  std::printf("  fromJson alone        %8.0f k frames/s\n", n / base / 1e3);
  std::printf("  codec (frames->events) %7.0f k frames/s  %8.0f k events/s\n", n / codecTime / 1e3,
              static_cast<double>(codecEvents) / codecTime / 1e3);
  std::printf("  TApiLink (QString in)  %7.0f k frames/s  %8.0f k events/s\n", n / linkTime / 1e3,
              static_cast<double>(linkEvents) / linkTime / 1e3);
  std::printf("  ratio (codec / fromJson): %.3f   (goal >= 0.5)\n", base / codecTime);
  std::printf("  ratio (link / fromJson):  %.3f\n", base / linkTime);
  return 0;
}
