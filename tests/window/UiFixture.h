#pragma once
// What the window tests share: the five windows wired as the program wires them, a recorder
// of message boxes, and a loopback gateway stand-in that records what the client sends.

#include <QAbstractSocket>
#include <QComboBox>
#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <sys/socket.h>

#include <vector>

#include "About.h"
#include "Config.h"
#include "Dialogs.h"
#include "Help.h"
#include "Setup.h"
#include "SpinEdit.h"
#include "Unit1.h"

// The program's five windows, created in the program's order and wired the same way.
struct TWindows {
  TForm1 Form1;
  TAboutBox AboutBox;
  TForm2 Form2;
  TOKBottomDlg OKBottomDlg;
  TOKBottomDlg3 OKBottomDlg3{&Form1.Timer1};
  TWindows() { Form1.SetWindows(&AboutBox, &Form2, &OKBottomDlg, &OKBottomDlg3); }

  // Points the setup dialog at a local port (the port field takes the text as typed).
  void SetServer(quint16 Port, const QString& Host = QStringLiteral("127.0.0.1")) {
    OKBottomDlg.ComboBox1->setEditText(Host);
    OKBottomDlg.SpinEdit1->SetText(QString::number(Port));
  }
  QString LogText(std::size_t Index) const { return Form1.RichEdit1->LineText(Index); }
  std::size_t LogCount() const { return Form1.RichEdit1->Count(); }
  QString LastLog() const { return LogCount() ? LogText(LogCount() - 1) : QString(); }
  QStringList ListEntries() const {
    QStringList names;
    for (int i = 0; i < Form1.ListBox1->count(); ++i) names << Form1.ListBox1->item(i)->text();
    return names;
  }
};

// Records every message box instead of showing it; each is answered OK.
class TBoxRecorder {
 public:
  TBoxRecorder()
      : FOld(SetMessageBoxHook([this](const MessageBoxRequest& Box) {
          Boxes.push_back(Box);
          return IDOK;
        })) {}
  ~TBoxRecorder() { SetMessageBoxHook(FOld); }
  TBoxRecorder(const TBoxRecorder&) = delete;
  TBoxRecorder& operator=(const TBoxRecorder&) = delete;

  std::vector<MessageBoxRequest> Boxes;

 private:
  MessageBoxHook FOld;
};

// A gateway stand-in on 127.0.0.1 and an ephemeral port: accepts connections, keeps what
// the newest one sent, and writes lines back.
class TLoopbackPeer : public QObject {
 public:
  TLoopbackPeer() {
    FServer.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&FServer, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = FServer.nextPendingConnection()) {
        Sockets.push_back(socket);
        Received.clear();
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
          const QByteArray bytes = socket->readAll();
          if (socket == Sockets.back()) Received += bytes;
        });
      }
    });
  }
  quint16 Port() const { return FServer.serverPort(); }
  QTcpSocket* Current() const { return Sockets.isEmpty() ? nullptr : Sockets.back().data(); }
  int OpenConnections() const {
    int open = 0;
    for (const auto& s : Sockets)
      if (s && s->state() == QAbstractSocket::ConnectedState) ++open;
    return open;
  }
  void Send(const QByteArray& Bytes) {
    Current()->write(Bytes);
    Current()->flush();
  }
  // Closes the newest connection; Reset makes it a reset instead of an orderly close.
  void Close(bool Reset = false) {
    QTcpSocket* socket = Current();
    if (Reset) {
      const struct linger off {1, 0};
      ::setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &off, sizeof off);
      socket->abort();
    } else {
      socket->disconnectFromHost();
    }
  }
  // The chat lines sent since the login (each ends in CR LF).
  bool ReceivedLine(const QByteArray& Line) const { return Received.contains("\n\r" + Line + "\r\n") || Received.contains("\r\n" + Line + "\r\n"); }
  int CountLine(const QByteArray& Line) const {
    return static_cast<int>(Received.count("\n\r" + Line + "\r\n") + Received.count("\r\n" + Line + "\r\n"));
  }

  QList<QPointer<QTcpSocket>> Sockets;
  QByteArray Received;

 private:
  QTcpServer FServer;
};

// The gateway names the user (Name as it sent it): the login is accepted, and from then on what
// is typed leaves.
inline bool NamedBy(TWindows& W, TLoopbackPeer& Peer, const QByteArray& Name = "Guest") {
  Peer.Send("2010 NAME " + Name + "\r\n");
  return QTest::qWaitFor([&] { return W.Form1.BattleChat1->LinkState() == TLinkState::Connected; }, 20000);
}
