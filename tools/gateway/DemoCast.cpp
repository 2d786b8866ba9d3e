/*
 * Plays a fixed script with three simulated users, who talk to the chat server through the same
 * connect, receive and disconnect calls that serve a socket client. A single-shot timer drives it:
 * runStep performs one step and then arms the timer with the delay of the next, going through the
 * intro list once and the loop list from then on. A user is present while its slot in m_actors
 * holds a DemoPeer, and absent while the slot is null. Whispers come the other way, through
 * DemoPeer::send, which schedules answerWhisper on the event loop.
 */
#include "DemoCast.h"

#include "Accounts.h"
#include "ChatServer.h"
#include "Peer.h"

#include <vector>

namespace gateway {

namespace {

// Indexed by the actor number of a step, as m_actors is. The script texts spell these names out,
// so a renamed user needs its lines changed too.
constexpr std::array<const char*, 3> CastNames{"Ada", "Bjorn", "Cleo"};

} // namespace

// A simulated user: it listens only for whispers, which it answers after a short pause.
class DemoPeer : public Peer {
public:
    DemoPeer(DemoCast& cast, int actor) : m_cast(cast), m_actor(actor) {}

    void send(std::string_view bytes) override
    {
        constexpr std::string_view whisper = "1004 WHISPER ";
        std::size_t start = 0;
        while (start < bytes.size()) {
            auto end = bytes.find("\r\n", start);
            // Text without a final CR LF counts as a whole line; start then lands past the end and
            // the loop stops.
            if (end == std::string_view::npos)
                end = bytes.size();
            const std::string_view line = bytes.substr(start, end - start);
            if (line.substr(0, whisper.size()) == whisper) {
                const std::string_view rest = line.substr(whisper.size());
                // Copies the sender's name, the text up to the next space, because the view may be
                // gone when the timer fires. The timer gets the actor number rather than this
                // peer, which may have left by then.
                const std::string from(rest.substr(0, rest.find(' ')));
                // Deferred: the chat server is still delivering this line.
                QTimer::singleShot(m_cast.paced(1500), &m_cast, [cast = &m_cast, actor = m_actor, from] {
                    cast->answerWhisper(actor, from);
                });
            }
            start = end + 2;
        }
    }
    void close() override {}

private:
    DemoCast& m_cast;
    int m_actor;
};

namespace {

// The first pass shows every kind of line within a minute; the loop then keeps the channel alive.
const std::vector<DemoCast::Step>& introSteps();
const std::vector<DemoCast::Step>& loopSteps();

} // namespace

DemoCast::DemoCast(ChatServer& server, double pace, QObject* parent)
    : QObject(parent), m_server(server), m_pace(pace)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &DemoCast::runStep);
}

DemoCast::~DemoCast()
{
    // Takes the users off the server before their peers are destroyed, so the server must outlive
    // the cast.
    for (int actor = 0; actor < static_cast<int>(m_actors.size()); ++actor)
        depart(actor);
}

void DemoCast::start()
{
    m_next = 0;
    m_looping = false;
    m_timer.start(paced(introSteps().front().delayMs));
}

void DemoCast::runStep()
{
    const auto& steps = m_looping ? loopSteps() : introSteps();
    perform(steps[m_next]);
    if (++m_next == steps.size()) {
        m_next = 0;
        m_looping = true;
    }
    // The list is chosen again because steps still refers to the one just played: after the last
    // intro step the delay must come from the first loop step.
    m_timer.start(paced((m_looping ? loopSteps() : introSteps())[m_next].delayMs));
}

void DemoCast::perform(const Step& step)
{
    switch (step.act) {
    case Act::Arrive:
        arrive(step.actor);
        return;
    case Act::Leave:
        depart(step.actor);
        return;
    case Act::Broadcast:
        m_server.broadcast(step.text);
        return;
    case Act::Say:
        say(step.actor, step.text);
        return;
    case Act::Emote:
        say(step.actor, std::string("/me ") + step.text);
        return;
    case Act::WhisperNewcomer:
        // Without a newcomer there is nobody to whisper to, and the step passes silently.
        if (const auto newcomer = m_server.latestArrival())
            say(step.actor, "/w " + newcomer->name + " " + step.text);
        return;
    }
}

void DemoCast::arrive(int actor)
{
    auto& peer = m_actors[static_cast<std::size_t>(actor)];
    if (peer)
        return;
    peer = std::make_unique<DemoPeer>(*this, actor);
    m_server.connect(peer.get(), true);
    const std::string name = CastNames[static_cast<std::size_t>(actor)];
    // Logs in as a client would: two mark bytes, the name line, then the password line. The marks
    // stand in a literal of their own, since a hex escape would swallow a following letter such as
    // the A of Ada.
    m_server.receive(peer.get(), "\x03\x04" + name + "\r\ndemo\r\n");
    followNewcomer(actor);
}

void DemoCast::depart(int actor)
{
    auto& peer = m_actors[static_cast<std::size_t>(actor)];
    if (!peer)
        return;
    // The server was given a raw pointer, so it has to let go before the peer is deleted.
    m_server.disconnect(peer.get());
    peer.reset();
}

void DemoCast::say(int actor, const std::string& line)
{
    // Does nothing for a user already present; an absent one logs in first, so the slot used below
    // is filled.
    arrive(actor);
    followNewcomer(actor);
    m_server.receive(m_actors[static_cast<std::size_t>(actor)].get(), line + "\r\n");
}

void DemoCast::followNewcomer(int actor)
{
    Peer* peer = m_actors[static_cast<std::size_t>(actor)].get();
    const auto newcomer = m_server.latestArrival();
    const std::string target = newcomer ? newcomer->channel : std::string(ChatServer::HomeChannel);
    // Compared without regard to case, so a mere difference in spelling does not cause a needless
    // join before each line.
    if (lowered(m_server.channelOf(peer)) != lowered(target))
        m_server.receive(peer, "/join " + target + "\r\n");
}

void DemoCast::answerWhisper(int actor, const std::string& from)
{
    Peer* peer = m_actors[static_cast<std::size_t>(actor)].get();
    if (!peer || isCastName(from))
        return;   // gone meanwhile, or one of the cast (no whisper ping-pong)
    m_server.receive(peer, "/w " + from + " Thanks for the whisper, " + from
                               + "! This one came back as a whisper to you.\r\n");
}

int DemoCast::paced(int ms) const
{
    // Drops any fraction: 2500 ms at pace 0.5 gives 1250.
    return static_cast<int>(ms * m_pace);
}

bool DemoCast::isCastName(const std::string& name) const
{
    const std::string key = lowered(name);
    for (const char* cast : CastNames) {
        const std::string castKey = lowered(cast);
        // The rfind from position 0 is a prefix test: "ada#2" counts as Ada, "Adam" does not.
        if (key == castKey || key.rfind(castKey + "#", 0) == 0)
            return true;
    }
    return false;
}

namespace {

const std::vector<DemoCast::Step>& introSteps()
{
    using A = DemoCast::Act;
    static const std::vector<DemoCast::Step> steps{
        {2000, 0, A::Arrive, ""},
        {2500, 0, A::Say, "Hello! I am a demo user on this local gateway."},
        {2500, 1, A::Arrive, ""},
        {2500, 1, A::Say, "Hi Ada. Quotes \"stay\" as they are here, and so does caf\xe9."},
        {2500, 0, A::Emote, "waves at everyone"},
        {2500, 2, A::Arrive, ""},
        {2500, 2, A::Say, "Whisper one of us and we answer: try /w Cleo hello"},
        {3000, 0, A::WhisperNewcomer, "Psst, this is a whisper. Try /w Ada hi to send one back."},
        {3500, 0, A::Leave, ""},
        {3000, 1, A::Say, "Ada just left. She will be back in a moment."},
        {3000, 2, A::Broadcast, "Demo broadcast: this gateway runs on your machine only."},
        {3500, 0, A::Arrive, ""},
        {2500, 0, A::Emote, "is back"},
        {3000, 2, A::Say, "Try /who, /whoami, /squelch Bjorn, or /nosuchcommand for an error."},
    };
    return steps;
}

const std::vector<DemoCast::Step>& loopSteps()
{
    using A = DemoCast::Act;
    // Played over and over, 54 seconds a round at pace 1.0, so it should end with the same users
    // present as at its start: Bjorn leaves and returns within it.
    static const std::vector<DemoCast::Step> steps{
        {9000, 1, A::Say, "Quiet in here. Anyone else around?"},
        {9000, 2, A::Emote, "stretches"},
        {9000, 0, A::Say, "Every kind of line shows up here sooner or later."},
        {9000, 1, A::Leave, ""},
        {6000, 1, A::Arrive, ""},
        {3000, 1, A::Say, "Back again."},
        {9000, 2, A::WhisperNewcomer, "Still there? Whisper back with /w Cleo and some text."},
    };
    return steps;
}

} // namespace

} // namespace gateway
