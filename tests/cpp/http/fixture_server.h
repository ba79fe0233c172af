// The scripted test server (tests/servers/fixture_server.py) as a child process, for C++ tests of
// any folder: start it, script its replies, read back the requests it got, stop it.
//
// Control calls go over a blocking socket of their own, never through the client under test, so
// they work inside or outside a coroutine. See the server's docstring for the reply format.
// Other test folders include it as "../http/fixture_server.h"; it needs the KELDRUN_SOURCE_DIR
// definition that every test binary gets, and links nothing beyond keldrun_json.
//
//   keldrun::testing::FixtureServer server;
//   server.script(R"([{"status": 429, "body": "{\"error\": \"slow down\"}"}])");
//   ... post to server.url("/v1/chat") ...
//   json::Value seen = server.requests();  // [{"method", "path", "headers", "body", ...}]
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "json/value.h"

extern char** environ;

namespace keldrun::testing {

class FixtureServer {
 public:
  FixtureServer() {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("fixture server: pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string script = std::string(KELDRUN_SOURCE_DIR) + "/tests/servers/fixture_server.py";
    char python[] = "python3";
    char* argv[] = {python, script.data(), nullptr};
    const int spawned = posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
      close(out[0]);
      throw std::runtime_error("fixture server: cannot start python3");
    }
    // The first line is the port.
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) {
      stop();
      throw std::runtime_error("fixture server: no port on its first line");
    }
  }
  ~FixtureServer() { stop(); }
  FixtureServer(const FixtureServer&) = delete;
  FixtureServer& operator=(const FixtureServer&) = delete;

  int port() const noexcept { return port_; }
  std::string url(std::string_view path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  // Appends replies (a JSON list) to the queue.
  void script(std::string_view replies_json) { expect_ok(call("POST", "/__script", replies_json)); }
  // The requests received so far, oldest first.
  json::Value requests() {
    std::string text = expect_ok(call("GET", "/__requests", ""));
    auto parsed = json::parse(text);
    if (!parsed) throw std::runtime_error("fixture server: unreadable /__requests");
    return *parsed;
  }
  // Lets `count` waits named `name` go on.
  void signal(std::string_view name = "go", int count = 1) {
    expect_ok(call(
        "POST", "/__signal",
        "{\"name\": \"" + std::string(name) + "\", \"count\": " + std::to_string(count) + "}"));
  }
  // Forgets replies, requests, signals and the barrier.
  void reset() { expect_ok(call("POST", "/__reset", "")); }

  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  struct Reply {
    int status = 0;
    std::string body;
  };
  // One request on a fresh connection, answered whole (the server's own answers carry a length).
  Reply call(std::string_view method, std::string_view path, std::string_view body) const {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd);
      throw std::runtime_error("fixture server: cannot connect");
    }
    std::string req = std::string(method) + " " + std::string(path) +
                      " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
    for (size_t sent = 0; sent < req.size();) {
      const ssize_t n = send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    std::string answer;
    char buf[65536];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, n);
    close(fd);
    Reply reply;
    const size_t space = answer.find(' ');
    const size_t split = answer.find("\r\n\r\n");
    if (space == std::string::npos || split == std::string::npos) {
      throw std::runtime_error("fixture server: malformed control answer");
    }
    reply.status = std::atoi(answer.c_str() + space + 1);
    reply.body = answer.substr(split + 4);
    return reply;
  }

 private:
  static std::string expect_ok(Reply reply) {
    if (reply.status != 200) {
      throw std::runtime_error("fixture server: control call failed: " + reply.body);
    }
    return std::move(reply.body);
  }

  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace keldrun::testing
