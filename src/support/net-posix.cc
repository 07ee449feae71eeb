/*
 * Carries out the portable connect, read, write and listen steps as POSIX socket calls, and asks
 * the system resolver for names. The sockets handed out are non-blocking, so a call that cannot go
 * on reports pending or retry, and the caller waits through awaitConnect or waitSocket before it
 * asks again. A connect goes openSocket, startConnect, then awaitConnect until done; a listener
 * goes listenOn, then acceptOne. Failing socket calls are worded by errnoError, which keeps a
 * refused connection recognisable as ErrConnRefused.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "support/format.h"
#include "support/net.h"
#include "support/net_internal.h"

namespace support {

namespace {

// strerror's text with a lower-case first letter, to read well after a colon.
std::string errnoText(int e) {
  // The shared text keeps a refused connect reading the same on both platforms.
  if (e == ECONNREFUSED) return ErrConnRefused.message();
  std::string s = strerror(e);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

Error errnoError(std::string_view prefix, int e) {
  std::string text = prefix.empty() ? errnoText(e) : std::string(prefix) + ": " + errnoText(e);
  return e == ECONNREFUSED ? Error::Wrap(text, ErrConnRefused) : Error::New(text);
}

int fdOf(netinternal::Socket s) { return static_cast<int>(s); }

Error setNonBlocking(int fd) {
  // F_SETFL replaces the whole set of status flags, so the current ones are read first and kept.
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errnoError("fcntl", errno);
  return Error();
}

bool retryable(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINTR; }

}  // namespace

namespace netinternal {

#include "support/net_addr.inc"

void startNetwork() {}

Error lookupAddrs(const std::string& host, uint16_t port, bool passive, std::vector<SockAddr>* out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The port is already digits, so no service name is looked up. With an empty host, passed as
  // null below, AI_PASSIVE yields the wildcard address to listen on; without it the loopback
  // address comes back.
  hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
  addrinfo* list = nullptr;
  std::string portText = std::to_string(port);
  int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), portText.c_str(), &hints, &list);
  // errno is saved at once, since later library calls may change it; it has a meaning here just
  // for EAI_SYSTEM.
  int sysErr = errno;
  if (rc == EAI_NONAME || rc == EAI_NODATA) return Error::New("no such host");
  if (rc == EAI_SYSTEM) return errnoError("", sysErr);
  if (rc != 0) return Error::New(gai_strerror(rc));
  appendAddrs(list, out);
  freeaddrinfo(list);
  return Error();
}

Error openSocket(const SockAddr& addr, Socket* out) {
  int fd = socket(sa(addr)->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errnoError("socket", errno);
  if (Error err = setNonBlocking(fd)) {
    close(fd);
    return err;
  }
  *out = static_cast<Socket>(fd);
  return Error();
}

Error startConnect(Socket s, const SockAddr& addr, bool* done) {
  *done = connect(fdOf(s), sa(addr), static_cast<socklen_t>(addr.len)) == 0;
  // EINPROGRESS is the normal answer of a non-blocking connect: it is no error, *done stays false
  // and awaitConnect takes over.
  if (!*done && errno != EINPROGRESS) return errnoError("", errno);
  return Error();
}

Error awaitConnect(Socket s, const SockAddr&, int ms, bool* done) {
  pollfd p{fdOf(s), POLLOUT, 0};
  int n = poll(&p, 1, ms);
  if (n < 0 && errno != EINTR) return errnoError("poll", errno);
  // Zero means the time ran out, and -1 at this point an interrupted poll; both leave *done as it
  // was, so the caller polls again.
  if (n <= 0) return Error();
  int soErr = 0;
  socklen_t len = sizeof soErr;
  // Being writable just says that the connect has ended; SO_ERROR tells whether it succeeded (0)
  // or why it failed.
  getsockopt(fdOf(s), SOL_SOCKET, SO_ERROR, &soErr, &len);
  if (soErr != 0) return errnoError("", soErr);
  *done = true;
  return Error();
}

void setNoDelay(Socket s) {
  int one = 1;
  setsockopt(fdOf(s), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

Error waitSocket(Socket s, bool write, int ms, bool* ready) {
  pollfd p{fdOf(s), static_cast<short>(write ? POLLOUT : POLLIN), 0};
  // poll also counts a hang-up or a socket error as ready, so the recv or send that follows gets
  // to report it.
  int n = poll(&p, 1, ms);
  *ready = n > 0;
  if (n < 0 && errno != EINTR) return errnoError("poll", errno);
  return Error();
}

Error recvSome(Socket s, void* buf, size_t n, size_t* got, bool* retry) {
  ssize_t r = recv(fdOf(s), buf, n, 0);
  *retry = r < 0 && retryable(errno);
  if (r >= 0) *got = static_cast<size_t>(r);
  if (r < 0 && !*retry) return errnoError("", errno);
  return Error();
}

Error sendSome(Socket s, const void* data, size_t n, size_t* sent, bool* retry) {
  // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; otherwise SIGPIPE would
  // by default end the process.
  ssize_t w = send(fdOf(s), data, n, MSG_NOSIGNAL);
  *retry = w < 0 && retryable(errno);
  if (w >= 0) *sent = static_cast<size_t>(w);
  if (w < 0 && !*retry) return errnoError("", errno);
  return Error();
}

Error shutdownWrite(Socket s) {
  if (shutdown(fdOf(s), SHUT_WR) != 0) return errnoError("shutdown", errno);
  return Error();
}

Error closeSocket(Socket s) {
  if (close(fdOf(s)) != 0) return errnoError("close", errno);
  return Error();
}

Error listenOn(const SockAddr& a, int backlog, std::string_view what, Socket* out) {
  int fd = socket(sa(a)->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errnoError("socket", errno);
  int one = 1;
  // Lets a restarted listener bind its port while old connections still sit in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(fd, sa(a), static_cast<socklen_t>(a.len)) != 0 || listen(fd, backlog) != 0 || setNonBlocking(fd)) {
    int e = errno;
    close(fd);
    return errnoError(Sprintf("listen on %s", what), e);
  }
  *out = static_cast<Socket>(fd);
  return Error();
}

Error localAddr(Socket s, SockAddr* out) {
  socklen_t len = sizeof out->storage;
  if (getsockname(fdOf(s), reinterpret_cast<sockaddr*>(out->storage), &len) != 0)
    return errnoError("getsockname", errno);
  out->len = static_cast<int>(len);
  return Error();
}

Error acceptOne(Socket listener, Socket* out, SockAddr* peer, bool* retry) {
  socklen_t len = sizeof peer->storage;
  // Both flags are set as the descriptor is made. ECONNABORTED, a client that left while queued,
  // counts as a retry below, so one lost client does not stop the listener.
  int fd = accept4(fdOf(listener), reinterpret_cast<sockaddr*>(peer->storage), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
  *retry = fd < 0 && (retryable(errno) || errno == ECONNABORTED);
  if (fd < 0) return *retry ? Error() : errnoError("accept", errno);
  peer->len = static_cast<int>(len);
  *out = static_cast<Socket>(fd);
  setNoDelay(*out);
  return Error();
}

}  // namespace netinternal

Error LookupHost(const std::string& host, std::vector<std::string>* addrs) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one answer per address, not one per socket type
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0) return Error::New(rc == EAI_SYSTEM ? strerror(errno) : gai_strerror(rc));
  // Cleared after the lookup has succeeded, so a failed one leaves the caller's list alone.
  addrs->clear();
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    char text[INET6_ADDRSTRLEN] = "";
    if (ai->ai_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, text, sizeof text);
    } else if (ai->ai_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, text, sizeof text);
    } else {
      continue;
    }
    addrs->push_back(text);
  }
  freeaddrinfo(res);
  return Error();
}

}  // namespace support
