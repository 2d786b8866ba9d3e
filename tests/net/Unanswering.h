#pragma once
// A listener on 127.0.0.1 whose queue is full (listen(0) and connections never accepted): the
// kernel drops further connection requests, so a connect to it is never answered.

#include <QTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

struct Unanswering {
  int Listener = -1;
  std::vector<int> Queued;
  quint16 Port = 0;
  Unanswering() {
    Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(Listener, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(Listener, 0) != 0) return;
    ::getsockname(Listener, reinterpret_cast<sockaddr*>(&a), &len);
    for (int i = 0; i < 3; ++i) {
      Queued.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      ::connect(Queued.back(), reinterpret_cast<sockaddr*>(&a), len);
    }
    QTest::qWait(50);  // the queue has taken them
    Port = ntohs(a.sin_port);
  }
  ~Unanswering() {
    for (int c : Queued) ::close(c);
    ::close(Listener);
  }
  Unanswering(const Unanswering&) = delete;
  Unanswering& operator=(const Unanswering&) = delete;
};
