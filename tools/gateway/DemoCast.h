#pragma once

#include <QObject>
#include <QTimer>

#include <array>
#include <memory>
#include <string>

namespace gateway {

class ChatServer;
class DemoPeer;

// Three simulated users who keep a channel alive for a newcomer: they arrive a few seconds
// apart, talk, emote, whisper the newcomer and answer whispers, and one of them leaves and comes
// back, at a gentle pace. They go where the newest real user is, so the newcomer sees them.
class DemoCast : public QObject {
    Q_OBJECT
public:
    // pace scales every pause (1.0: the gentle pace meant for people; tests run it faster).
    explicit DemoCast(ChatServer& server, double pace = 1.0, QObject* parent = nullptr);
    ~DemoCast() override;

    void start();

    enum class Act { Arrive, Say, Emote, WhisperNewcomer, Leave, Broadcast };
    struct Step {
        int delayMs;   // after the step before
        int actor;
        Act act;
        const char* text;
    };

private:
    friend class DemoPeer;

    void runStep();
    void perform(const Step& step);
    void arrive(int actor);
    void depart(int actor);
    void say(int actor, const std::string& line);
    void followNewcomer(int actor);
    void answerWhisper(int actor, const std::string& from);
    bool isCastName(const std::string& name) const;
    int paced(int ms) const;

    ChatServer& m_server;
    double m_pace;
    std::array<std::unique_ptr<DemoPeer>, 3> m_actors;
    QTimer m_timer;
    std::size_t m_next = 0;
    bool m_looping = false;
};

} // namespace gateway
