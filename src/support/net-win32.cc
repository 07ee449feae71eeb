/*
 * Does the socket steps through Winsock, where errors come from WSAGetLastError and waiting goes
 * through select. startNetwork has to run before the socket and resolver calls; LookupHost sees to
 * that itself, the others rely on their caller. The sockets handed out are non-blocking, so
 * startConnect begins a connect and awaitConnect follows it, while a send or receive that would
 * block sets *retry and the caller waits with waitSocket. Host names are widened for the resolver,
 * and numeric addresses narrowed on the way back. Failing socket calls are worded by wsaError,
 * which wraps ErrConnRefused for a refused connection.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>
#include <vector>

#include "support/format.h"
#include "support/net.h"
#include "support/net_internal.h"
#include "support/win32.h"

namespace support {

namespace {

// Short texts for the common cases; the system's own are long sentences.
std::string wsaText(int code) {
  switch (code) {
    case WSAECONNREFUSED:
      return ErrConnRefused.message();
    case WSAECONNRESET:
      return "connection reset by peer";
    case WSAECONNABORTED:
      return "connection aborted";
    case WSAETIMEDOUT:
      return "connection timed out";
    case WSAEHOSTUNREACH:
      return "no route to host";
    case WSAENETUNREACH:
      return "network is unreachable";
    case WSAEADDRINUSE:
      return "address already in use";
    case WSAEADDRNOTAVAIL:
      return "cannot assign requested address";
    default:
      return Win32ErrorText(static_cast<DWORD>(code));
  }
}

Error wsaError(std::string_view prefix, int code) {
  std::string text = prefix.empty() ? wsaText(code) : std::string(prefix) + ": " + wsaText(code);
  return code == WSAECONNREFUSED ? Error::Wrap(text, ErrConnRefused) : Error::New(text);
}

SOCKET sockOf(netinternal::Socket s) { return static_cast<SOCKET>(s); }

Error setNonBlocking(SOCKET s) {
  u_long on = 1;
  if (ioctlsocket(s, FIONBIO, &on) != 0) return wsaError("ioctlsocket", WSAGetLastError());
  return Error();
}

// select on one socket for `ms` milliseconds (-1: no limit); *failed when it
// reported the socket in its exception set (a failed connect).
int selectOne(SOCKET s, bool write, int ms, bool* failed) {
  // select overwrites the sets it is given, so they are built afresh for each call.
  fd_set rw, ex;
  FD_ZERO(&rw);
  FD_ZERO(&ex);
  FD_SET(s, &rw);
  FD_SET(s, &ex);
  // Splits the milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us. For a
  // negative ms the value goes unused, as a null pointer means no limit.
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  // Winsock ignores the first argument. The exception set is watched in both directions, because a
  // failed connect shows up there and not as writable.
  int n = select(0, write ? nullptr : &rw, write ? &rw : nullptr, &ex, ms < 0 ? nullptr : &tv);
  if (failed) *failed = n > 0 && FD_ISSET(s, &ex);
  return n;
}

}  // namespace

namespace netinternal {

#include "support/net_addr.inc"

void startNetwork() {
  // call_once also holds back concurrent callers until the first start-up has returned, so no
  // thread goes on to use sockets too early.
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

Error lookupAddrs(const std::string& host, uint16_t port, bool passive, std::vector<SockAddr>* out) {
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
  ADDRINFOW* list = nullptr;
  std::wstring whost = Widen(host);
  std::wstring wport = std::to_wstring(port);
  int rc = GetAddrInfoW(whost.empty() ? nullptr : whost.c_str(), wport.c_str(), &hints, &list);
  if (rc == WSAHOST_NOT_FOUND || rc == WSANO_DATA || rc == EAI_NONAME) return Error::New("no such host");
  if (rc != 0) return wsaError("", rc);
  appendAddrs(list, out);
  FreeAddrInfoW(list);
  return Error();
}

Error openSocket(const SockAddr& addr, Socket* out) {
  SOCKET s = socket(sa(addr)->sa_family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return wsaError("socket", WSAGetLastError());
  if (Error err = setNonBlocking(s)) {
    closesocket(s);
    return err;
  }
  *out = static_cast<Socket>(s);
  return Error();
}

Error startConnect(Socket s, const SockAddr& addr, bool* done) {
  *done = connect(sockOf(s), sa(addr), addr.len) == 0;
  // Winsock reports a connect under way as WSAEWOULDBLOCK, where POSIX says EINPROGRESS.
  if (!*done && WSAGetLastError() != WSAEWOULDBLOCK) return wsaError("", WSAGetLastError());
  return Error();
}

Error awaitConnect(Socket s, const SockAddr& addr, int ms, bool* done) {
  bool failed = false;
  int n = selectOne(sockOf(s), true, ms, &failed);
  if (n == SOCKET_ERROR) return wsaError("select", WSAGetLastError());
  if (n == 0) {
    // Under load Wine's select can miss the end of a connect; asking connect again tells the state.
    *done = connect(sockOf(s), sa(addr), addr.len) == 0;
    if (*done) return Error();
    // WSAEISCONN means the earlier connect has succeeded. The three codes after it count as still
    // under way: *done stays false and the caller waits another slice. Anything else is taken as
    // the connect's failure.
    int e = WSAGetLastError();
    *done = e == WSAEISCONN;
    if (*done || e == WSAEALREADY || e == WSAEWOULDBLOCK || e == WSAEINVAL) return Error();
    return wsaError("", e);
  }
  if (failed) {
    int soErr = 0;
    int len = sizeof soErr;
    getsockopt(sockOf(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &len);
    // A failed connect must not be reported with code 0, so an empty SO_ERROR is given out as
    // refused.
    return wsaError("", soErr ? soErr : WSAECONNREFUSED);
  }
  *done = true;
  return Error();
}

void setNoDelay(Socket s) {
  BOOL one = TRUE;
  setsockopt(sockOf(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

Error waitSocket(Socket s, bool write, int ms, bool* ready) {
  // select's count covers the exception set too, so a socket reported just there is ready as well.
  int n = selectOne(sockOf(s), write, ms, nullptr);
  *ready = n > 0;
  if (n == SOCKET_ERROR) return wsaError("select", WSAGetLastError());
  return Error();
}

Error recvSome(Socket s, void* buf, size_t n, size_t* got, bool* retry) {
  // Winsock takes an int length, so the size is capped at 1 GiB: asked for 3 GiB, one call reads
  // at most 1 GiB, which the promise of up to n bytes allows.
  int want = n > 1 << 30 ? 1 << 30 : static_cast<int>(n);
  int r = recv(sockOf(s), static_cast<char*>(buf), want, 0);
  // The code is fetched right after the call, before another Winsock call can replace it; 0 stands
  // for success and makes *retry false.
  int e = r < 0 ? WSAGetLastError() : 0;
  *retry = e == WSAEWOULDBLOCK || e == WSAEINTR;
  if (r >= 0) *got = static_cast<size_t>(r);
  if (r < 0 && !*retry) return wsaError("", e);
  return Error();
}

Error sendSome(Socket s, const void* data, size_t n, size_t* sent, bool* retry) {
  // The same cap for a send; TcpConn::Write passes the rest in its next rounds.
  int chunk = n > 1 << 30 ? 1 << 30 : static_cast<int>(n);
  int w = send(sockOf(s), static_cast<const char*>(data), chunk, 0);
  int e = w == SOCKET_ERROR ? WSAGetLastError() : 0;
  *retry = e == WSAEWOULDBLOCK || e == WSAEINTR;
  if (w != SOCKET_ERROR) *sent = static_cast<size_t>(w);
  if (w == SOCKET_ERROR && !*retry) return wsaError("", e);
  return Error();
}

Error shutdownWrite(Socket s) {
  if (shutdown(sockOf(s), SD_SEND) != 0) return wsaError("shutdown", WSAGetLastError());
  return Error();
}

Error closeSocket(Socket s) {
  if (closesocket(sockOf(s)) != 0) return wsaError("close", WSAGetLastError());
  return Error();
}

Error listenOn(const SockAddr& a, int backlog, std::string_view what, Socket* out) {
  SOCKET s = socket(sa(a)->sa_family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return wsaError("socket", WSAGetLastError());
  // Exclusive use: on Windows SO_REUSEADDR would let another program take the port over.
  BOOL one = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
  if (bind(s, sa(a), a.len) != 0 || listen(s, backlog) != 0) {
    // Saved first, as closesocket may change the last error.
    int e = WSAGetLastError();
    closesocket(s);
    return wsaError(Sprintf("listen on %s", what), e);
  }
  if (Error err = setNonBlocking(s)) {
    closesocket(s);
    return err;
  }
  *out = static_cast<Socket>(s);
  return Error();
}

Error localAddr(Socket s, SockAddr* out) {
  int len = sizeof out->storage;
  if (getsockname(sockOf(s), reinterpret_cast<sockaddr*>(out->storage), &len) != 0) {
    return wsaError("getsockname", WSAGetLastError());
  }
  out->len = len;
  return Error();
}

Error acceptOne(Socket listener, Socket* out, SockAddr* peer, bool* retry) {
  int len = sizeof peer->storage;
  SOCKET c = accept(sockOf(listener), reinterpret_cast<sockaddr*>(peer->storage), &len);
  if (c == INVALID_SOCKET) {
    // WSAECONNRESET means a queued client left before it was accepted; like an empty queue it asks
    // for another try and does not fail the listener.
    int e = WSAGetLastError();
    *retry = e == WSAEWOULDBLOCK || e == WSAEINTR || e == WSAECONNRESET;
    return *retry ? Error() : wsaError("accept", e);
  }
  *retry = false;
  // accept has no flag for non-blocking mode, so a second call sets it, and a failure there closes
  // the new socket.
  if (Error err = setNonBlocking(c)) {
    closesocket(c);
    return err;
  }
  peer->len = len;
  *out = static_cast<Socket>(c);
  setNoDelay(*out);
  return Error();
}

}  // namespace netinternal

Error LookupHost(const std::string& host, std::vector<std::string>* addrs) {
  netinternal::startNetwork();
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one answer per address, not one per socket type
  ADDRINFOW* res = nullptr;
  int rc = GetAddrInfoW(Widen(host).c_str(), nullptr, &hints, &res);
  if (rc != 0) return Error::New(Win32ErrorText(static_cast<DWORD>(rc)));
  addrs->clear();
  for (ADDRINFOW* ai = res; ai; ai = ai->ai_next) {
    wchar_t text[INET6_ADDRSTRLEN] = L"";
    void* addr = nullptr;
    if (ai->ai_family == AF_INET) {
      addr = &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr;
    } else if (ai->ai_family == AF_INET6) {
      addr = &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr;
    } else {
      continue;
    }
    // An address that cannot be put into text is left out and does not fail the lookup.
    if (InetNtopW(ai->ai_family, addr, text, INET6_ADDRSTRLEN)) addrs->push_back(Narrow(text));
  }
  FreeAddrInfoW(res);
  return Error();
}

}  // namespace support
