// A small keep-alive HTTP/1.1 server for the client benchmarks, fast enough that the clients are
// what is measured. Listens on 127.0.0.1 (port 0) and prints its port on the first line.
//
//   POST /fixed  a fixed JSON body, at once, with Content-Length;
//   POST /slow   after 100 ms, a chunked stream of a few server-sent events.
//
// One thread per connection: the clients under test keep one connection (round trips) or open
// a hundred at once (fan-out); either way a blocking thread per socket is the least work per
// request.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

namespace {

constexpr std::string_view kFixed =
    R"({"id":"r-1","object":"chat.completion","choices":[{"index":0,"message":{"role":"assistant","content":"Hello there."},"finish_reason":"stop"}],"usage":{"prompt_tokens":9,"completion_tokens":3,"total_tokens":12}})";

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

size_t content_length(std::string_view head) {
  size_t pos = 0;
  while ((pos = head.find("\r\n", pos)) != std::string_view::npos) {
    pos += 2;
    if (head.size() - pos >= 15 && strncasecmp(head.data() + pos, "content-length:", 15) == 0) {
      return std::strtoul(head.data() + pos + 15, nullptr, 10);
    }
  }
  return 0;
}

std::string chunk(std::string_view data) {
  char size[16];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return std::string(size) + std::string(data) + "\r\n";
}

void serve(int fd) {
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::string buffer;
  char data[65536];
  const std::string fixed =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
      std::to_string(kFixed.size()) + "\r\n\r\n" + std::string(kFixed);
  for (;;) {
    size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = recv(fd, data, sizeof data, 0);
      if (n <= 0) {
        close(fd);
        return;
      }
      buffer.append(data, static_cast<size_t>(n));
    }
    const size_t total = end + 4 + content_length(std::string_view(buffer).substr(0, end + 2));
    while (buffer.size() < total) {
      const ssize_t n = recv(fd, data, sizeof data, 0);
      if (n <= 0) {
        close(fd);
        return;
      }
      buffer.append(data, static_cast<size_t>(n));
    }
    const bool slow = buffer.compare(0, 10, "POST /slow") == 0;
    buffer.erase(0, total);
    bool ok;
    if (slow) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::string reply =
          "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: "
          "chunked\r\n\r\n";
      for (int i = 0; i < 5; ++i) {
        reply += chunk(R"(data: {"choices":[{"index":0,"delta":{"content":"token"}}]})"
                       "\n\n");
      }
      reply += chunk("data: [DONE]\n\n") + "0\r\n\r\n";
      ok = send_all(fd, reply);
    } else {
      ok = send_all(fd, fixed);
    }
    if (!ok) break;
  }
  close(fd);
}

}  // namespace

int main() {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 1024) != 0) {
    std::perror("listen");
    return 1;
  }
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::printf("%d\n", ntohs(addr.sin_port));
  std::fflush(stdout);
  for (;;) {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    std::thread(serve, fd).detach();
  }
}
